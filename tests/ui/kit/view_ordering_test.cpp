/*
 * Checks that views are raised and lowered among their siblings as asked. Each test gets a fresh
 * container with children a to d and reads the result from the container's child list, which Qt
 * keeps in stacking order. Within a test every call starts from the order the previous one left.
 */
#include "ui/kit/KivViewOrdering.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The children of a widget in stacking order, bottom first, by object name.
QString order(const QWidget& container)
{
    QStringList names;
    // The list can hold objects that are not widgets; those have no place in the stacking.
    for (QObject* child : container.children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) {
            names << w->objectName();
        }
    }
    return names.join(QLatin1Char(','));
}

class ViewOrdering : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"a", "b", "c", "d"}) {
            auto* w = new QWidget(&container);
            w->setObjectName(QString::fromLatin1(name));
        }
        // A child counts as visible only inside a shown container, which the check of an added
        // view needs.
        container.show();
    }
    QWidget* child(const char* name) { return container.findChild<QWidget*>(QString::fromLatin1(name)); }

    QWidget container;
};

TEST_F(ViewOrdering, FrontAndBackAmongAllSiblings)
{
    bringSubviewToFront(&container, child("b"));
    EXPECT_EQ(order(container), "a,c,d,b");
    sendSubviewToBack(&container, child("d"));
    EXPECT_EQ(order(container), "d,a,c,b");
}

TEST_F(ViewOrdering, RelativeToASibling)
{
    // Directly above c, not on top: d stays above it.
    bringSubviewToFront(&container, child("a"), child("c"));
    EXPECT_EQ(order(container), "b,c,a,d");
    sendSubviewToBack(&container, child("d"), child("c"));
    EXPECT_EQ(order(container), "b,d,c,a");
}

TEST_F(ViewOrdering, NullViewChangesNothingAndANewViewIsAddedOnTop)
{
    bringSubviewToFront(&container, nullptr);
    sendSubviewToBack(&container, nullptr, child("a"));
    EXPECT_EQ(order(container), "a,b,c,d");

    // Created without a parent; the call must adopt it, and the container then deletes it.
    auto* added = new QWidget;
    added->setObjectName(QStringLiteral("new"));
    bringSubviewToFront(&container, added);
    EXPECT_EQ(added->parentWidget(), &container);
    EXPECT_EQ(order(container), "a,b,c,d,new");
    // Qt leaves a child added to a shown parent hidden until it is shown.
    EXPECT_TRUE(added->isVisible());

    auto* below = new QWidget;
    below->setObjectName(QStringLiteral("low"));
    sendSubviewToBack(&container, below, child("b"));
    EXPECT_EQ(order(container), "a,low,b,c,d,new");
}

} // namespace
