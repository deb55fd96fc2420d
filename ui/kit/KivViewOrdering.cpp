#include "ui/kit/KivViewOrdering.h"

#include <QWidget>

namespace {

void adopt(QWidget* container, QWidget* view)
{
    if (view->parentWidget() != container) {
        const bool explicitlyHidden =
            view->testAttribute(Qt::WA_WState_ExplicitShowHide) && view->testAttribute(Qt::WA_WState_Hidden);
        view->setParent(container);
        // Re-parenting hides a widget; an added view is shown with its container unless it was hidden on purpose.
        view->setVisible(!explicitlyHidden);
    }
}

bool isSibling(QWidget* container, QWidget* view, QWidget* relaview)
{
    return relaview != nullptr && relaview != view && relaview->parentWidget() == container;
}

} // namespace

void bringSubviewToFront(QWidget* container, QWidget* view, QWidget* relaview)
{
    if (view == nullptr || container == nullptr) {
        return;
    }
    adopt(container, view);
    if (isSibling(container, view, relaview)) {
        // There is no "stack above": go directly under the sibling, then move the sibling directly under us.
        view->stackUnder(relaview);
        relaview->stackUnder(view);
    } else {
        view->raise();
    }
}

void sendSubviewToBack(QWidget* container, QWidget* view, QWidget* relaview)
{
    if (view == nullptr || container == nullptr) {
        return;
    }
    adopt(container, view);
    if (isSibling(container, view, relaview)) {
        view->stackUnder(relaview);
    } else {
        view->lower();
    }
}
