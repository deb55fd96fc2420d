#pragma once
// Notes a widget's paints, as "paint", in a list the test also writes its own steps to, so that the order of the
// two can be checked. Install it as the widget's event filter.

#include <QEvent>
#include <QObject>
#include <QStringList>

class PaintLog : public QObject {
public:
    explicit PaintLog(QStringList& log) : m_log(log) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            m_log << QStringLiteral("paint");
        return false;
    }

private:
    QStringList& m_log;
};
