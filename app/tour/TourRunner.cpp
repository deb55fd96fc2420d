#include "app/tour/TourRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

namespace tour {

bool waitUntil(const std::function<bool()>& done, int limitMs)
{
    if (done())
        return true;
    // The loop runs the answers' events; the check runs again after each short turn of it.
    QDeadlineTimer deadline(limitMs);
    QEventLoop loop;
    QTimer turn;
    turn.setInterval(20);
    bool held = false;
    QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
        held = done();
        if (held || deadline.hasExpired())
            loop.quit();
    });
    turn.start();
    loop.exec();
    return held;
}

long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool showsSomething(const QImage& picture)
{
    if (picture.isNull())
        return false;
    QSet<QRgb> colours;
    const int stepX = qMax(1, picture.width() / 64);
    const int stepY = qMax(1, picture.height() / 64);
    for (int y = 0; y < picture.height(); y += stepY)
        for (int x = 0; x < picture.width(); x += stepX) {
            colours.insert(picture.pixel(x, y));
            if (colours.size() > 1)
                return true;
        }
    return false;
}

bool Runner::savePicture(const QImage& picture, int index, const QString& name, QString& file)
{
    if (picture.isNull())
        return false;
    QString slug = name;
    slug.replace(QLatin1Char(' '), QLatin1Char('-'));
    file = QDir(m_folder).filePath(QStringLiteral("%1-%2.png").arg(index, 2, 10, QLatin1Char('0')).arg(slug));
    return picture.save(file);
}

QString Runner::run(const std::vector<Step>& steps)
{
    QDir().mkpath(m_folder);
    int index = 0;
    for (const Step& step : steps) {
        ++index;
        if (step.start)
            step.start();
        QString detail;
        bool ended = false;
        bool ok = waitUntil(
            [&] {
                if (step.check(detail))
                    return true;
                ended = step.stopped && step.stopped();
                return ended;
            },
            step.limitMs);
        ok = ok && !ended;
        QWidget* window = step.window ? step.window() : nullptr;
        // A page is painted a moment after it has loaded: the picture is taken once the window shows something.
        QImage picture;
        if (window)
            waitUntil([&] { return showsSomething(picture = window->grab().toImage()); }, ok ? step.limitMs : 0);
        QString file;
        const bool saved = savePicture(picture, index, step.name, file);
        if (!ok) {
            m_out << "FAIL " << index << " " << step.name << ": " << detail << "\n";
            m_out.flush();
            return step.name;
        }
        if (!saved || !showsSomething(picture)) {
            m_out << "FAIL " << index << " " << step.name << ": "
                  << (saved ? "the window stayed blank" : "no picture could be saved") << "\n";
            m_out.flush();
            return step.name;
        }
        m_out << "ok   " << index << " " << step.name << ": " << detail << " [" << QFileInfo(file).fileName()
              << "]\n";
        m_out.flush();
    }
    return QString();
}

} // namespace tour
