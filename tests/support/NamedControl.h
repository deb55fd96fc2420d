#pragma once
// A view's control found as a user-facing test knows it: by the name the view gives it, among all its children.
// A missing or differently typed control fails the test and gives null.

#include <QLatin1String>
#include <QList>
#include <QObject>

#include <gtest/gtest.h>

template <class T>
T* namedControl(const QObject& view, const char* name)
{
    T* found = view.findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(found) << "no control named " << name;
    return found;
}

// A view's controls that share a name (a row of tabs, say), in the order the view made them. None fails the test.
template <class T>
QList<T*> namedControls(const QObject& view, const char* name)
{
    const QList<T*> found = view.findChildren<T*>(QLatin1String(name));
    EXPECT_FALSE(found.isEmpty()) << "no controls named " << name;
    return found;
}
