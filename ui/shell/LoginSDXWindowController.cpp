/*
 * Runs the assessment page in its own window and lets that window close only once m_checkok is
 * set. The page reports completion through OnPushVC, which passes the result to the delegate and
 * closes the window. A close by the user goes from the window's closeEvent to windowShouldClose,
 * which refuses it and asks a question; sheetDidEnd then acts on the answer. Both ways set
 * m_checkok before calling close(), because that call comes back through the same check.
 */
#include "ui/shell/LoginSDXWindowController.h"

#include "platform/AlertService.h"
#include "ui/shell/KivWebViewController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QTimer>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.ui.shell.debug" on.
Q_LOGGING_CATEGORY(lcSdx, "qh.ui.shell", QtInfoMsg)
} // namespace

namespace {

constexpr qint32 kContinue = 1000;
constexpr qint32 kClose = 1001;

// The window asks its controller before it closes.
class SDXWindow : public KivWindow {
public:
    using KivWindow::KivWindow;
    LoginSDXWindowController* controller = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (controller && !controller->windowShouldClose()) {
            event->ignore();
            return;
        }
        KivWindow::closeEvent(event);
    }
};

QRect contentRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect frame = screen ? screen->geometry() : QRect();
    // Only a starting place: on a 1920 x 1080 screen it gives (710, 380), and the constructor then
    // centres the window in the available area.
    return QRect(frame.width() / 2 - 250, frame.height() / 2 - 160, 750, 600);
}


} // namespace

LoginSDXWindowController::LoginSDXWindowController(EGetData* hub, QObject* parent)
    : KivWindowController(new SDXWindow(contentRect(), false), hub, parent), m_window(window())
{
    static_cast<SDXWindow*>(m_window.get())->controller = this;
    m_window->setWindowTitle(QStringLiteral("风险测评"));
    m_fxcpvc = new KivWebViewController(hub, QStringLiteral("sdx/fxcp.html"));
    m_fxcpvc->setVcdelegate(this);
    m_window->makeKeyAndOrderFront();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect centred = m_window->geometry();
        centred.moveCenter(screen->availableGeometry().center());
        m_window->move(centred.topLeft());
    }
    m_window->setContentView(m_fxcpvc->view());
}

LoginSDXWindowController::~LoginSDXWindowController()
{
    if (m_window) {
        // The window outlives this body, as m_window is destroyed after it; a close event arriving
        // then must not find a controller that is half gone.
        static_cast<SDXWindow*>(m_window.get())->controller = nullptr;
        m_window->setDelegate(nullptr);
    }
}

void LoginSDXWindowController::send(const char* type)
{
    if (KivVCProtocol1* delegate = m_vcdelegate.get())
        delegate->OnPushVC({{QStringLiteral("MSGTYPE"), QString::fromLatin1(type)}});
}

void LoginSDXWindowController::OnPushVC(const QVariantMap& message)
{
    if (message.value(QStringLiteral("MSGTYPE")).toString() != QLatin1String("kivSDXCheckOK"))
        return;
    m_checkok = true;
    send("kivSDXCheckOK");
    m_window->close();
}

bool LoginSDXWindowController::windowShouldClose()
{
    if (m_checkok)
        return true;
    // The question runs once the close request has returned, as a sheet would.
    QTimer::singleShot(0, this, [this] {
        platform::AlertChoice sheet;
        sheet.message = QStringLiteral("提示");
        sheet.informativeText = QStringLiteral("是否关闭适当性评测窗口？");
        sheet.defaultButton = QStringLiteral("继续评测");
        sheet.alternateButton = QStringLiteral("关闭");
        // Result 1 is the default button, so continuing is the answer to it alone; every other
        // result closes.
        sheetDidEnd(platform::showAlertChoice(sheet) == 1 ? kContinue : kClose);
    });
    return false;
}

void LoginSDXWindowController::sheetDidEnd(qint32 returnCode)
{
    qCDebug(lcSdx, "returnCode %ld", static_cast<long>(returnCode));
    // The page may have finished while the question was up; its result has then been sent and must
    // not be followed by kivSDXCheckErr.
    if (returnCode != kClose || m_checkok)
        return;
    // Here the flag means that closing is permitted, not that the assessment was completed, so
    // checkOk() is true after an abandoned one too.
    m_checkok = true;
    send("kivSDXCheckErr");
    m_window->close();
}

void LoginSDXWindowController::windowWillClose()
{
    qCDebug(lcSdx, "windowWillClose");
    if (m_fxcpvc)
        m_fxcpvc->setVcdelegate(nullptr);
    if (m_sessionCode) {
        // Cleared before the session ends, so a second call cannot end it twice.
        m_sessionCode = false;
        m_window->endModalSession();
    }
}
