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
#include <QTimer>

#include <cstring>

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

    // One client per user's folders: a second start brings the first forward and ends, before it reads or writes
    // anything of the user's.
    platform::SingleInstance instance(platform::UserFolders::applicationSupportDirectory(), [&out] {
        out << "another start asked this client to come forward\n";
        out.flush();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window->raise();
            window->activateWindow();
        }
    });
    if (!instance.isFirst() && instance.otherRunning()) {
        out << "qinghe is running already on these folders: it was asked to come forward\n";
        return 0;
    }
    if (!instance.isFirst()) {
        // A file system without locks: the client runs, as it did before there was a lock.
        out << "the instance lock could not be taken (" << instance.error() << ")\n";
    } else {
        // Side files of writes a kill cut short: no other client writes these folders now.
        for (const QString& folder : {platform::UserFolders::applicationSupportDirectory(),
                                      platform::UserFolders::cachesDirectory()})
            clibRemoveStaleSideFiles(QFile::encodeName(folder).constData(), 6);
    }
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

    // Alerts are reported here too; without a screen nobody could confirm them, so they count as confirmed.
    const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                          QGuiApplication::platformName() == QLatin1String("minimal");
    platform::setAlertHandler([&out, headless](const QString& text) {
        out << "alert: " << text << "\n";
        out.flush();
        return headless ? 1 : showKivAlert(text);
    });
    platform::setAlertChoiceHandler([&out, headless](const platform::AlertChoice& alert) {
        out << "alert: " << alert.message << " " << alert.informativeText << "\n";
        out.flush();
        return headless ? 0 : showKivAlertChoice(alert);
    });

    // The delegate owns the session core once the home archive is ready, and ends it before the application goes.
    kivMacAppDelegate delegate;
    delegate.makeSessionBridge = [] { return std::make_unique<SessionBridgeAdapter>(); };
    KivWebHost::setShared(&delegate);
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    // The home archive is unpacked in the background while the login window is up.
    delegate.OnUnZip();
    // Ending the process by signal goes the way of the 退出 item, so that trading is logged out and nothing is lost.
    QuitSignals quitSignals([&out, &delegate](int signal) {
        out << "signal " << signal << ": quitting\n";
        out.flush();
        delegate.quitApplication();
    });
    EULogin* login = delegate.loginView();
    QObject::connect(login, &EULogin::tipChanged, [&out](const QString& text) {
        if (text.isEmpty())
            return;
        out << "  " << text << "\n";
        out.flush();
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
    if (screenshot.isEmpty())
        return app.exec();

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
    return loopResult != 0 ? loopResult : exitCode;
}
