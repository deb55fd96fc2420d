#pragma once
// The tour's steps in their order: each starts something through the application's own entry points, then waits
// (by effect, within its limit) until its check holds, saves a picture of its window and prints one line. The
// first step that cannot complete ends the run and is named.

#include <QImage>
#include <QString>
#include <QTextStream>

#include <functional>
#include <vector>

class QWidget;

namespace tour {

struct Step {
    Step(QString name, std::function<void()> start, std::function<bool(QString& detail)> check,
         std::function<QWidget*()> window, int limitMs = 60000, std::function<bool()> stopped = {})
        : name(std::move(name)), start(std::move(start)), check(std::move(check)), window(std::move(window)),
          limitMs(limitMs), stopped(std::move(stopped))
    {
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
};

// Runs the event loop until done holds or the limit has passed; answers whether it held.
bool waitUntil(const std::function<bool()>& done, int limitMs);

// The process's peak resident memory so far, in KiB.
long peakMemoryKiB();

// Whether the picture shows something: more than one colour in a sample of its pixels.
bool showsSomething(const QImage& picture);

class Runner {
public:
    Runner(const QString& folder, QTextStream& out) : m_folder(folder), m_out(out) {}

    // Runs the steps in order; answers the name of the first that failed, empty when all passed.
    QString run(const std::vector<Step>& steps);

private:
    bool savePicture(const QImage& picture, int index, const QString& name, QString& file);

    QString m_folder;
    QTextStream& m_out;
};

} // namespace tour
