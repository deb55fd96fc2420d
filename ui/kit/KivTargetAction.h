#pragma once
// The target and action of a control that acts as a button. The target is held weakly; the action runs on the
// next turn of the event loop, and only while the target still exists.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

struct KivTargetAction {
    // The action receives the control's argument (the control itself, or null).
    using Action = std::function<void(QObject* argument)>;

    QPointer<QObject> target;
    Action action;

    bool present() const { return target && action; }
    void performLater(QObject* argument) const
    {
        if (!present())
            return;
        QTimer::singleShot(0, target.data(), [action = action, argument = QPointer<QObject>(argument)] {
            action(argument.data());
        });
    }
};
