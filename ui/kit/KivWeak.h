#pragma once
// A delegate held weakly: views and windows do not own the objects they report to. When the object behind the
// interface is a QObject its end is noticed and the delegate reads as absent from then on, so a call through a
// gone delegate does nothing; an object that is not a QObject must outlive the holder, as its owner does.

#include <QObject>
#include <QPointer>

template <class Interface>
class KivWeak {
public:
    KivWeak() = default;
    KivWeak(Interface* object) { set(object); } // NOLINT: assigned like a plain pointer

    void set(Interface* object)
    {
        m_object = object;
        m_tracker = dynamic_cast<QObject*>(object);
        m_tracked = m_tracker != nullptr;
    }
    KivWeak& operator=(Interface* object)
    {
        set(object);
        return *this;
    }

    // The delegate, or null when none was set or it has gone.
    Interface* get() const { return m_tracked && !m_tracker ? nullptr : m_object; }
    Interface* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    Interface* m_object = nullptr;
    QPointer<QObject> m_tracker;
    bool m_tracked = false;
};
