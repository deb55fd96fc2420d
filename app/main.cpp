// Entry point of the client: the application delegate opens the login window, and the quote login opens the
// main window. With --screenshot FILE the client runs offscreen, logs in to the quote site by itself, saves a
// picture of the main window (or of the login window when the login fails) and ends.

#include "app/Version.h"
#include "app/SessionBridgeAdapter.h"
#include "app/QuitSignals.h"
#include "app/WindowPicture.h"
#include "app/kivMacAppDelegate.h"
#include "platform/AlertService.h"
#include "platform/KeyStore.h"
#include "platform/SingleInstance.h"
#include "platform/UserFolders.h"
#if defined(QH_HAVE_SECRET_SERVICE)
#include "platform/KeyringStore.h"
#endif
#include "ui/login/EULogin.h"
#include "ui/kit/AlertBox.h"
#include "ui/kit/FirstFrame.h"
#include "ui/kit/KivBundleImage.h"
#include "ui/shell/KivWebEngineLoader.h"
#include "rorezavo/sidefile.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// The picture of a window as it is on screen now.
bool savePicture(QWidget* window, const QString& file, QTextStream& out)
{
    if (!window || !windowPicture(window).save(file)) {
        out << "could not save the picture to " << file << "\n";
        return false;
    }
    out << "picture saved: " << file << "\n";
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QString screenshot;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0) {
            if (i + 1 >= argc) {
                QTextStream(stderr) << "usage: qinghe [--screenshot FILE]\n";
                return 2;
            }
            screenshot = QString::fromLocal8Bit(argv[i + 1]);
        }
    }
    // A picture needs no desktop: the window system runs offscreen.
    if (!screenshot.isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");

    kivweb::prepareApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qinghe"));
    QApplication::setApplicationVersion(QStringLiteral(QH_VERSION));

    QTextStream out(stdout);
    out << "qinghe " << QH_VERSION << "\n";
    out.flush();

    // Later starts are answered by an event loop: the application's once its login window is on screen, and before
    // that an alert's own while it is up (a settings file found damaged at start), so that a later start brings
    // forward an alert that waits for its user, rather than wait for the user to answer it and then name the client
    // hung. Set once this start holds the folders; cleared once the application's loop takes the calls.
    platform::SingleInstance* startAnswersInAlerts = nullptr;
    int startAlertsUp = 0;
    const auto answeringWhileUp = [&startAnswersInAlerts, &startAlertsUp](const std::function<int()>& show) {
        platform::SingleInstance* const instance = startAnswersInAlerts;
        if (instance && startAlertsUp++ == 0)
            instance->takeCalls();
        const int answer = show();
        // A call that comes after the alert and before a loop runs again waits in the later start, not here.
        if (instance && --startAlertsUp == 0 && startAnswersInAlerts)
            instance->stopTakingCalls();
        return answer;
    };

    // Alerts are reported here too; without a screen nobody could confirm them, so they count as confirmed.
    const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                          QGuiApplication::platformName() == QLatin1String("minimal");
    platform::setAlertHandler([&out, headless, &answeringWhileUp](const QString& text) {
        out << "alert: " << text << "\n";
        out.flush();
        return headless ? 1 : answeringWhileUp([&text] { return showKivAlert(text); });
    });
    platform::setAlertChoiceHandler([&out, headless, &answeringWhileUp](const platform::AlertChoice& alert) {
        out << "alert: " << alert.message << " " << alert.informativeText << "\n";
        out.flush();
        return headless ? 0 : answeringWhileUp([&alert] { return showKivAlertChoice(alert); });
    });

    // A folder the client cannot name exactly would be another folder beside the user's, with none of their files.
    if (const QString inexact = platform::UserFolders::inexactFolderName(); !inexact.isEmpty()) {
        platform::showAlert(QStringLiteral("文件夹名 %1 不是 UTF-8 文字，程序无法准确找到这个文件夹，不能启动。"
                                           "请改用 UTF-8 文字的文件夹名后再启动。")
                                .arg(inexact));
        return 1;
    }

    // One client per user's folders: a second start brings the first forward and ends, before it reads or writes
    // anything of the user's. Both folders are locked: the session core keeps its lists in the caches folder. A first
    // still starting (or ending) is waited for. On a screen a first that keeps the start waiting (stopped, hung,
    // busy, or another program holding its lock) is waited for as long as the user likes, with a box that says so
    // and goes by itself when the first answers or ends; without one, a first that does not answer ends the start
    // and one that takes no calls is given two minutes.
    using Wait = platform::SingleInstance::Wait;
    const auto startedWaiting = std::chrono::steady_clock::now();
    std::unique_ptr<KivWaitBox> waitBox;
    bool waitGivenUp = false;
    const auto waitOn = [&](const QString& folder, Wait why) {
        if (headless)
            return why == Wait::Starting && std::chrono::steady_clock::now() - startedWaiting < std::chrono::minutes(2);
        if (!waitBox) {
            const QString text =
                QStringLiteral("另一个客户端正在使用文件夹 %1，暂时没有响应（可能正在启动或退出，或已停止、正忙）。"
                               "正在等它恢复或结束，之后自动继续。")
                    .arg(folder);
            out << "waiting box: " << text << "\n";
            out.flush();
            waitBox = std::make_unique<KivWaitBox>(text);
        }
        waitBox->serve();
        waitGivenUp = waitBox->givenUp();
        return !waitGivenUp;
    };
    std::chrono::milliseconds answerWithin = platform::SingleInstance::kAnswerWithin;
#if defined(QH_ANSWER_WITHIN)
    // Test builds: how long this start gives a first to answer, in milliseconds, where the variable says so, so that
    // tests whose first runs on (a busy machine may stop it past a second) do not hang on the machine's speed.
    {
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("QH_ANSWER_WITHIN_MS", &ok);
        if (ok && ms > 0)
            answerWithin = std::chrono::milliseconds(ms);
    }
#endif
    platform::SingleInstance instance({platform::UserFolders::applicationSupportDirectory(),
                                       platform::UserFolders::cachesDirectory()},
                                      [&out] {
        out << "another start asked this client to come forward\n";
        out.flush();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window->raise();
            window->activateWindow();
        }
    }, [&out](const QString& folder) {
        out << "qinghe is starting or ending on these folders (" << folder << "): waiting for it\n";
        out.flush();
    }, waitOn, answerWithin);
    if (waitBox) {
        waitBox.reset();
        out << "waiting box: gone\n";
        out.flush();
    }
    using State = platform::SingleInstance::State;
    switch (instance.state()) {
    case State::Raised:
        out << "qinghe is running already on these folders (" << instance.folder()
            << "): it was asked to come forward and did\n";
        return 0;
    case State::Unreachable:
        out << "qinghe is running already on these folders (" << instance.folder() << "), but could not be reached: "
            << instance.error() << "\n";
        out.flush();
        // The user gave the wait up in its box, which said all the alert would.
        if (waitGivenUp)
            return 1;
        platform::showAlert(QStringLiteral("另一个客户端正在使用文件夹 %1，但没有响应（可能已停止或正忙）。"
                                           "请等它恢复，或结束它后再启动。")
                                .arg(instance.folder()));
        return 1;
    case State::Refused:
        platform::showAlert(instance.error());
        return 1;
    case State::First:
        startAnswersInAlerts = &instance;
        break;
    }
#if defined(QH_START_HOLD)
    // Test builds: a start held here, its locks taken and no calls taken yet, for as long as the file the variable
    // names is there, so that tests can start a second beside a first that is still starting.
    if (const QString hold = QFile::decodeName(qgetenv("QH_START_HOLD")); !hold.isEmpty()) {
        out << "start held while " << hold << " is there\n";
        out.flush();
        while (QFile::exists(hold))
            QThread::msleep(20);
    }
#endif
    // Side files of writes a kill cut short: no other client writes the folders this one holds now.
    for (const QString& folder : instance.heldFolders())
        clibRemoveStaleSideFiles(QFile::encodeName(folder).constData(), 6);
    out.flush();

#if defined(QH_HAVE_SECRET_SERVICE)
    // Secrets go to the desktop's keyring where one answers; otherwise the private file store keeps them. Asking
    // the keyring loads its module with the bus libraries and goes over the bus, so it waits for the store's first
    // use, which a launch after the first and its quote login never make.
    platform::setKeyStoreSetUp([] {
        QTextStream(stdout) << (platform::installSecretServiceKeyStore(QApplication::applicationName())
                                    ? "key store: the keyring\n"
                                    : "key store: private files\n");
    });
#endif

    // The delegate owns the session core once the home archive is ready, and ends it before the application goes.
    kivMacAppDelegate delegate;
    delegate.makeSessionBridge = [] { return std::make_unique<SessionBridgeAdapter>(); };
    KivWebHost::setShared(&delegate);
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    // The home archive is unpacked in the background while the login window is up.
    delegate.OnUnZip();
    // Ending the process by signal (a closed terminal among them) goes the way of the 退出 item, so that trading is
    // logged out and nothing is lost, with no box on the way that would hold it.
    QuitSignals quitSignals([&out, &delegate](int signal) {
        out << "signal " << signal << ": quitting\n";
        out.flush();
        delegate.quitAskedBySystem();
    });
    EULogin* login = delegate.loginView();
    QObject::connect(login, &EULogin::tipChanged, [&out](const QString& text) {
        if (text.isEmpty())
            return;
        out << "  " << text << "\n";
        out.flush();
    });

    // Later starts are answered by the event loop: they are taken once it runs and the window they bring forward is on
    // screen, and waited for until then (but while an alert of the start is up).
    afterFirstFrame(delegate.loginWin.get(), [&instance, &startAnswersInAlerts] {
        startAnswersInAlerts = nullptr;
        instance.takeCalls();
    });
    if (screenshot.isEmpty()) {
        // Said once the window is on screen.
        afterFirstFrame(delegate.loginWin.get(), [&out] {
            out << "The login window is open: press 独立行情 to log in for quotes only, or type the account 12345678, "
                   "the password 135790 and the digits of the picture and press 登 录 to log in to trade.\n";
            out.flush();
        });
    }
    // The window icon is read after that first frame too; open windows take it up when it is set.
    afterFirstFrame(delegate.loginWin.get(), [] {
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(kivBundleImage(QStringLiteral("qinghe")))));
    });
    if (screenshot.isEmpty()) {
        const int code = app.exec();
        // What is left of the quit runs without the loop: a later start waits for it to end instead, also while an
        // alert of the quit is up.
        startAnswersInAlerts = nullptr;
        instance.stopTakingCalls();
        return code;
    }

    // The quote login ends in the main window, or fails with the controls enabled again.
    int exitCode = 1;
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const bool ok = delegate.kivwindow != nullptr;
        if (!ok && login->m_bLoginFlag)
            return;
        watch.stop();
        if (!ok)
            out << "quote login failed: " << login->tipText() << "\n";
        // A moment for the main window's first screen to settle before the picture.
        QTimer::singleShot(300, &app, [&, ok] {
            QWidget* window = ok ? static_cast<QWidget*>(delegate.kivwindow.get())
                                 : static_cast<QWidget*>(delegate.loginWin.get());
            exitCode = savePicture(window, screenshot, out) && ok ? 0 : 1;
            out.flush();
            app.quit();
        });
    });
    QTimer::singleShot(60'000, &app, [&] {
        out << "quote login: no answer within a minute\n";
        savePicture(delegate.loginWin.get(), screenshot, out);
        out.flush();
        app.exit(1);
    });
    out << "Quote login:\n";
    out.flush();
    login->initHQPara(); // as 独立行情 does
    watch.start();
    const int loopResult = app.exec();
    startAnswersInAlerts = nullptr;
    instance.stopTakingCalls();
    return loopResult != 0 ? loopResult : exitCode;
}
