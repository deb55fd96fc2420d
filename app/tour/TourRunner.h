#pragma once
// The tour's steps in their order: each starts something through the application's own entry points, then waits
// (by effect, within its limit) until its check holds, saves a picture of its window and prints one line. The
// first step that cannot complete ends the run and is named; only the steps that put back what the run changed on
// the servers run after it.

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QTextStream>

#include <functional>
#include <vector>

class QTableView;
class QWidget;

namespace tour {

struct Step {
    Step(QString name, std::function<void()> start, std::function<bool(QString& detail)> check,
         std::function<QWidget*()> window, int limitMs = 60000, std::function<bool()> stopped = {})
        : name(std::move(name)), start(std::move(start)), check(std::move(check)), window(std::move(window)),
          limitMs(limitMs), stopped(std::move(stopped))
    {
    }
    // A step whose picture is not a window's: a dialog the step pictured while it was up.
    static Step ofPicture(QString name, std::function<void()> start, std::function<bool(QString& detail)> check,
                          std::function<QImage()> picture, int limitMs = 60000)
    {
        Step step(std::move(name), std::move(start), std::move(check), {}, limitMs);
        step.picture = std::move(picture);
        return step;
    }

    QString name;
    // Starts the step; may be empty when the step only waits for something already under way.
    std::function<void()> start;
    // Holds once the step's answer is there; it fills the line's detail (what is shown, or what is still missing).
    std::function<bool(QString& detail)> check;
    // The window the picture is taken of.
    std::function<QWidget*()> window;
    int limitMs = 60000;
    // Holds once the step has ended without its answer (a refused login): the step fails without waiting on.
    std::function<bool()> stopped;
    // Instead of the window's: the picture the step took itself.
    std::function<QImage()> picture;
    // When given, the picture must show this (the step's content painted, not only its frame); the picture is taken
    // again until it does, within the step's limit, and the step fails with the detail if it never does.
    std::function<bool(const QImage& picture, QString& detail)> shows;
    // A step that puts back what earlier steps changed on the servers (a password) runs also after a step before it
    // failed, when this holds (the change may have been made); the other steps after a failure do not run.
    std::function<bool()> putsBack;
};

// Runs the event loop until done holds or the limit has passed; answers whether it held.
bool waitUntil(const std::function<bool()>& done, int limitMs);

// The process's peak resident memory so far, in KiB.
long peakMemoryKiB();

// Whether the picture shows something: more than one colour in a sample of its pixels.
bool showsSomething(const QImage& picture);

// Whether the area of the picture shows a page painted over the background colour: most of it that colour and some
// dark ink on it. A view left blank, or only a toolbar above it, fails; the detail says what was seen.
bool pagePainted(const QImage& picture, const QRect& area, const QColor& background, QString& detail);

// The part of the widget the window shows, in the window's coordinates: its own area less what the widgets around
// it cut off. Empty when the widget is hidden.
QRect partOnScreen(const QWidget* widget, const QWidget* window);

// The table's rows as the window shows them: from the first row down, the area in the window of each row that the
// table has taken in (a model's rows count only once the table has been told of them) and that the window shows
// whole. Empty, with the detail, when the table has not taken in the model's rows, is shorter than the rows it
// holds, or shows none of them.
QList<QRect> rowsOnScreen(const QTableView* table, const QWidget* window, QString& detail);

// Whether the area of the picture shows ink, as text drawn on its background: a few points whose lightness differs
// clearly from that of the area's commonest colour. A blank area, or one crossed only by light grid lines, fails.
bool inked(const QImage& picture, const QRect& area);

// Whether each of the rows of the picture shows ink; the detail names the first that does not.
bool rowsInked(const QImage& picture, const QList<QRect>& rows, QString& detail);

class Runner {
public:
    Runner(const QString& folder, QTextStream& out) : m_folder(folder), m_out(out) {}

    // Runs the steps in order, after a failure only those that put something back; answers the name of the first
    // that failed, empty when all passed.
    QString run(const std::vector<Step>& steps);

    // The run is to end (a signal): the step under way stops waiting and fails, unless it is one that puts back
    // what the run changed; then only those run, each within its own limit. From the main thread.
    void interrupt(int signal) { m_signal = signal; }
    // The signal that ended the run; 0 when none did.
    int endedBy() const { return m_signal; }

private:
    bool savePicture(const QImage& picture, int index, const QString& name, QString& file);

    QString m_folder;
    QTextStream& m_out;
    int m_signal = 0;
};

} // namespace tour
