// The tour program: qinghe-tour DIR [--bundle FOLDER] [--user FOLDER]. It launches the application offscreen as
// main() does, drives it through the entry points its menus and keys use, saves one picture per step into DIR,
// prints one line per step and ends non-zero naming the first step that failed. SIGINT or SIGTERM end it after the
// steps that put the demo site back as the run found it (status 128 + the signal). The bundle folder (the
// application's resources, "resources" beside this program by default) names the sites; the user folder holds the
// home the application unpacks and reads.

#include "app/QuitSignals.h"
#include "app/SessionBridgeAdapter.h"
#include "app/kivMacAppDelegate.h"
#include "app/tour/TourSteps.h"
#include "platform/AlertService.h"
#include "platform/Bundle.h"
#include "platform/UserFolders.h"
#include "ui/shell/KivWebEngineLoader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstring>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define QH_TOUR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QH_TOUR_ASAN 1
#endif
#endif

#ifdef QH_TOUR_ASAN
// The web engine's own code, not ours and not instrumented, frees some objects through a base of another size and
// keeps a few allocations to the end; those two reports are off for this program alone.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n";
}
#endif

namespace {

// A desktop of the usual size.
constexpr int kScreenWidth = 1440;
constexpr int kScreenHeight = 900;

} // namespace

int main(int argc, char* argv[])
{
    QString folder, bundle, user;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--bundle") == 0 && hasValue)
            bundle = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--user") == 0 && hasValue)
            user = QString::fromLocal8Bit(argv[++i]);
        else if (argv[i][0] != '-' && folder.isEmpty())
            folder = QString::fromLocal8Bit(argv[i]);
        else
            folder.clear(), i = argc;
    }
    if (folder.isEmpty()) {
        QTextStream(stderr) << "usage: qinghe-tour DIR [--bundle FOLDER] [--user FOLDER]\n";
        return 2;
    }
    // The offscreen screen of a desktop's size, so that the main window, which takes the screen, has its own size
    // in the pictures rather than the offscreen default of 800 x 800.
    QTemporaryDir screenFolder;
    const QString screenFile = screenFolder.filePath(QStringLiteral("screen.json"));
    QFile screen(screenFile);
    if (!screenFolder.isValid() || !screen.open(QIODevice::WriteOnly) ||
        screen.write(QStringLiteral(R"({"screens": [{"name": "tour", "x": 0, "y": 0, "width": %1, "height": %2,)"
                                    R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                         .arg(kScreenWidth)
                         .arg(kScreenHeight)
                         .toUtf8()) < 0) {
        QTextStream(stderr) << "qinghe-tour: cannot write the offscreen screen's settings\n";
        return 1;
    }
    screen.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screenFile));
    // The web engine's sandbox cannot run as root.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!bundle.isEmpty())
        platform::Bundle::setResourceRoot(QDir(bundle).absolutePath());
    if (!user.isEmpty())
        platform::UserFolders::setRoot(QDir(user).absolutePath());

    kivweb::prepareApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qinghe"));
    QTextStream out(stdout);
    QElapsedTimer clock;
    clock.start();

    tour::Tour run(out);
    // Nobody can answer an alert offscreen: each is kept for the steps and confirmed (a few pictured first).
    platform::setAlertHandler([&run](const QString& text) { return run.alert(text); });
    platform::setAlertChoiceHandler([&run](const platform::AlertChoice& alert) { return run.alertChoice(alert); });

    auto delegate = std::make_unique<kivMacAppDelegate>();
    delegate->makeSessionBridge = [] { return std::make_unique<SessionBridgeAdapter>(); };
    KivWebHost::setShared(delegate.get());
    run.delegate = delegate.get();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    delegate->OnUnZip();

    tour::Runner runner(folder, out);
    // Ctrl+C or a kill: the steps that put back what the run changed on the servers (the demo password) run first,
    // each within its limit; a second signal ends the process at once.
    QuitSignals endSignals([&runner, &out](int signal) {
        out << "signal " << signal << ": ending the tour once the demo site is as it was found\n";
        out.flush();
        runner.interrupt(signal);
    });
    const QString failed = runner.run(run.steps());
    const long webPeak = tour::peakMemoryKiB();
    const QString outcome = runner.endedBy() != 0
                                ? QStringLiteral("tour ended by signal %1 at: %2").arg(runner.endedBy()).arg(failed)
                            : failed.isEmpty() ? QStringLiteral("tour complete")
                                               : QStringLiteral("tour failed at: ") + failed;
    out << outcome << "; " << clock.elapsed() << " ms; peak memory " << run.peakBeforeWebKiB
        << " KiB before web pages, " << webPeak << " KiB with them; pictures in " << folder << "\n";
    out.flush();

    // The session core ends with the delegate, before the application object.
    run.delegate = nullptr;
    KivWebHost::setShared(nullptr);
    run.closeWindows();
    delegate.reset();
    platform::setAlertHandler({});
    platform::setAlertChoiceHandler({});
    // Ended by a signal, the status says so as the shell's would.
    if (runner.endedBy() != 0)
        return 128 + runner.endedBy();
    return failed.isEmpty() ? 0 : 1;
}
