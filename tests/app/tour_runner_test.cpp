// The tour's runner over steps of its own: a failure ends the run there, except for the steps that put back what
// the run changed on the servers, which still run when what they put back may have been changed; the run is named
// by its first failure.

#include "app/tour/TourRunner.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A picture that shows something: two colours.
QImage somePicture()
{
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int x = 0; x < 40; ++x)
        picture.setPixel(x, 20, qRgb(0, 0, 0));
    return picture;
}

TEST(TourRunner, AfterAFailureOnlyTheStepsThatPutBackWhatWasChangedRun)
{
    struct Case {
        const char* name;
        bool changeFails;   // the step that changes something on the servers fails after sending it
        bool earlierFails;  // a step before the change fails, so nothing was changed
        std::string failed; // the run's answer
        QStringList ran;
    };
    const Case cases[] = {
        {"all pass", false, false, "", {"before", "change", "between", "put back", "after"}},
        {"the change fails", true, false, "change", {"before", "change", "put back"}},
        {"a step before the change fails", false, true, "before", {"before"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QStringList ran;
        bool changed = false;
        const auto step = [&](const char* name, bool passes, std::function<void()> also = {}) {
            return tour::Step::ofPicture(
                QString::fromLatin1(name),
                [&ran, name, also] {
                    ran << QString::fromLatin1(name);
                    if (also)
                        also();
                },
                [passes](QString& detail) {
                    detail = passes ? QStringLiteral("done") : QStringLiteral("refused");
                    return passes;
                },
                somePicture, 50);
        };
        std::vector<tour::Step> steps;
        steps.push_back(step("before", !c.earlierFails));
        steps.push_back(step("change", !c.changeFails, [&changed] { changed = true; }));
        steps.push_back(step("between", true));
        tour::Step putBack = step("put back", true, [&changed] { changed = false; });
        putBack.putsBack = [&changed] { return changed; };
        steps.push_back(putBack);
        steps.push_back(step("after", true));

        QString out;
        QTextStream stream(&out);
        EXPECT_EQ(tour::Runner(folder.path(), stream).run(steps).toStdString(), c.failed);
        EXPECT_EQ(ran, c.ran);
        EXPECT_FALSE(changed) << "left changed";
        // Every step that ran has its line, under its place in the whole run.
        EXPECT_EQ(out.count(QLatin1Char('\n')), ran.size()) << out.toStdString();
        if (ran.contains(QStringLiteral("put back"))) {
            EXPECT_TRUE(out.contains(QStringLiteral("ok   4 put back: done"))) << out.toStdString();
        }
    }
}

// A signal during the run (Ctrl+C, a kill): the step under way stops waiting, and of the rest only the steps that put
// back what the run changed run, to their own end, a signal during one of them too; the run names the step it ended
// at and the signal.
TEST(TourRunner, ASignalEndsTheRunAfterTheStepsThatPutBack)
{
    struct Case {
        const char* name;
        const char* signalledIn; // the step whose wait the signal comes in
        std::string failed;
        QStringList ran;
    };
    const Case cases[] = {
        {"before the change", "before", "before", {"before"}},
        {"after the change", "between", "between", {"before", "change", "between", "put back"}},
        {"while putting back", "put back", "after", {"before", "change", "between", "put back"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QString out;
        QTextStream stream(&out);
        tour::Runner runner(folder.path(), stream);
        QStringList ran;
        bool changed = false;
        // A step that waits for its answer until a turn after the signal came; the one the signal comes in waits
        // past it (for ever, but for the signal) unless it puts back.
        const auto step = [&](const char* name, std::function<void()> also = {}) {
            const bool signalled = QLatin1String(name) == QLatin1String(c.signalledIn);
            return tour::Step::ofPicture(
                QString::fromLatin1(name),
                [&ran, &runner, name, also, signalled] {
                    ran << QString::fromLatin1(name);
                    if (also)
                        also();
                    if (signalled)
                        QTimer::singleShot(0, [&runner] { runner.interrupt(15); });
                },
                [&runner, signalled, name](QString& detail) {
                    detail = QStringLiteral("waiting");
                    return !signalled || (runner.endedBy() != 0 && QLatin1String(name) == QLatin1String("put back"));
                },
                somePicture, 600000);
        };
        std::vector<tour::Step> steps;
        steps.push_back(step("before"));
        steps.push_back(step("change", [&changed] { changed = true; }));
        steps.push_back(step("between"));
        tour::Step putBack = step("put back", [&changed] { changed = false; });
        putBack.putsBack = [&changed] { return changed; };
        steps.push_back(putBack);
        steps.push_back(step("after"));

        EXPECT_EQ(runner.run(steps).toStdString(), c.failed) << out.toStdString();
        EXPECT_EQ(runner.endedBy(), 15);
        EXPECT_EQ(ran, c.ran);
        EXPECT_FALSE(changed) << "left changed";
        if (c.failed != "after") {
            EXPECT_TRUE(out.contains(QStringLiteral("FAIL %1 %2: ended by signal 15")
                                         .arg(ran.indexOf(QString::fromStdString(c.failed)) + 1)
                                         .arg(QString::fromStdString(c.failed))))
                << out.toStdString();
        }
    }
}

} // namespace
