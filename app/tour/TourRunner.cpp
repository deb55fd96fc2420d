#include "app/tour/TourRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QHash>
#include <QHeaderView>
#include <QSet>
#include <QTableView>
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

bool pagePainted(const QImage& picture, const QRect& area, const QColor& background, QString& detail)
{
    const QRect inside = area.intersected(picture.rect());
    int samples = 0, paper = 0, ink = 0;
    for (int y = inside.top(); y <= inside.bottom(); y += 4)
        for (int x = inside.left(); x <= inside.right(); x += 4) {
            const QColor c = picture.pixelColor(x, y);
            ++samples;
            paper += c == background;
            ink += c.lightness() < 96;
        }
    detail = QStringLiteral("the page is not painted: %1% of the web view shows its background, %2 dark points")
                 .arg(samples ? paper * 100 / samples : 0)
                 .arg(ink);
    return samples > 0 && paper * 2 > samples && ink > 0;
}

QRect partOnScreen(const QWidget* widget, const QWidget* window)
{
    if (!widget || !window || !widget->isVisible() || (widget != window && !window->isAncestorOf(widget)))
        return QRect();
    const QRect visible = widget->visibleRegion().boundingRect();
    return visible.isEmpty() ? QRect() : QRect(widget->mapTo(window, visible.topLeft()), visible.size());
}

QList<QRect> rowsOnScreen(const QTableView* table, const QWidget* window, QString& detail)
{
    QList<QRect> rows;
    detail = QStringLiteral("the table is not shown");
    if (!table || !table->model())
        return rows;
    // The header counts the rows the table was told of; the model may already answer more.
    const int held = table->model()->rowCount();
    const int taken = table->verticalHeader()->count();
    detail = QStringLiteral("the table has taken in %1 of its model's %2 rows").arg(taken).arg(held);
    if (held == 0 || taken != held)
        return rows;
    const QRect shown = partOnScreen(table->viewport(), window);
    const QPoint origin = table->viewport()->mapTo(window, QPoint(0, 0));
    const int width = qMin(table->horizontalHeader()->length(), table->viewport()->width());
    for (int r = 0; r < taken; ++r) {
        const QRect row(origin + QPoint(0, table->rowViewportPosition(r)), QSize(width, table->rowHeight(r)));
        if (table->isRowHidden(r) || row.isEmpty() || !shown.contains(row))
            break;
        rows.append(row);
    }
    detail = QStringLiteral("the window shows %1 of the table's %2 rows whole (%3 x %4 of the table in sight)")
                 .arg(rows.size())
                 .arg(taken)
                 .arg(shown.width())
                 .arg(shown.height());
    return rows;
}

bool inked(const QImage& picture, const QRect& area)
{
    const QRect inside = area.intersected(picture.rect());
    if (inside.isEmpty())
        return false;
    QHash<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[picture.pixel(x, y)];
    QRgb paper = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            most = it.value(), paper = it.key();
    // Text differs from its background by far more than a light grid line from white.
    int ink = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (qAbs(qGray(it.key()) - qGray(paper)) > 80)
            ink += it.value();
    return ink >= 3;
}

bool rowsInked(const QImage& picture, const QList<QRect>& rows, QString& detail)
{
    detail = QStringLiteral("no rows to see");
    if (rows.isEmpty())
        return false;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (!inked(picture, rows[i])) {
            detail = QStringLiteral("row %1 of %2 is blank in the picture").arg(i + 1).arg(rows.size());
            return false;
        }
    detail = QStringLiteral("%1 rows drawn").arg(rows.size());
    return true;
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
    QString failed;
    for (const Step& step : steps) {
        ++index;
        // Whether the step puts back what was changed, as things stand when it starts: it runs to its end.
        const bool puttingBack = step.putsBack && step.putsBack();
        if ((!failed.isEmpty() || m_signal != 0) && !puttingBack) {
            // Ended by a signal between two steps: the run names the one it did not come to.
            if (failed.isEmpty())
                failed = step.name;
            continue;
        }
        if (step.start)
            step.start();
        QString detail;
        bool ended = false;
        bool cut = false;
        bool ok = waitUntil(
            [&] {
                if (step.check(detail))
                    return true;
                ended = step.stopped && step.stopped();
                // A signal ends the wait of any step but one that puts back.
                cut = !ended && m_signal != 0 && !puttingBack;
                return ended || cut;
            },
            step.limitMs);
        ok = ok && !ended && !cut;
        if (cut)
            detail = QStringLiteral("ended by signal %1 (%2)").arg(m_signal).arg(detail);
        // Views lay out what they were handed on their next turn (a table its new rows): the turns already due run
        // before the picture.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        QWidget* window = step.window ? step.window() : nullptr;
        // A page is painted a moment after it has loaded: the picture is taken once the window shows something,
        // and what the step asks of it.
        QImage picture;
        QString shown;
        const auto pictureHolds = [&] {
            if (step.picture)
                picture = step.picture();
            else if (window)
                picture = window->grab().toImage();
            return showsSomething(picture) && (!step.shows || step.shows(picture, shown));
        };
        const bool pictured = waitUntil(pictureHolds, ok ? step.limitMs : 0);
        QString file;
        const bool saved = savePicture(picture, index, step.name, file);
        const bool unanswered = !ok || (step.shows && !pictured && showsSomething(picture));
        const bool unpictured = !saved || !showsSomething(picture);
        if (unanswered || unpictured) {
            const QString failure = unanswered ? (ok ? shown : detail)
                                    : saved    ? QStringLiteral("the window stayed blank")
                                               : QStringLiteral("no picture could be saved");
            m_out << "FAIL " << index << " " << step.name << ": " << failure << "\n";
            m_out.flush();
            if (failed.isEmpty())
                failed = step.name;
            continue;
        }
        m_out << "ok   " << index << " " << step.name << ": " << detail << " [" << QFileInfo(file).fileName()
              << "]\n";
        m_out.flush();
    }
    return failed;
}

} // namespace tour
