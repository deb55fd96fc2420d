#pragma once
// A view's control found as a user-facing test knows it: by the name the view gives it, among all its children.
// A missing or differently typed control fails the test and gives null.

#include <QLatin1String>
#include <QObject>

#include <gtest/gtest.h>

template <class T>
T* namedControl(const QObject& view, const char* name)
{
    T* found = view.findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(found) << "no control named " << name;
    return found;
}
