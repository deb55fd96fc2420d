#pragma once
// The investor-suitability window "风险测评": a fixed window hosting the home page "sdx/fxcp.html". It closes only
// once the assessment was completed (the page's "kivCloseMacDialog") or abandoned (the user confirms closing), and
// tells its delegate which with "kivSDXCheckOK" or "kivSDXCheckErr". The creator may run it in a modal session,
// which ends when the window closes. Main thread only.

#include "ui/kit/KivWeak.h"
#include "ui/kit/KivWindow.h"
#include "ui/shell/KivWebRecords.h"

#include <QPointer>

#include <memory>

class KivWebViewController;

class LoginSDXWindowController : public KivWindowController, public KivVCProtocol1 {
    Q_OBJECT
public:
    // initWithMyWindow: creates the window and the page controller, shows the window and loads the page.
    explicit LoginSDXWindowController(EGetData* hub, QObject* parent = nullptr);
    ~LoginSDXWindowController() override;

    void OnPushVC(const QVariantMap& message) override;
    // Whether the window may close now; otherwise the question is asked and the answer acted on.
    bool windowShouldClose();
    void windowWillClose() override;
    // The answer of the closing question: 1000 continue, 1001 close.
    void sheetDidEnd(qint32 returnCode);

    KivWindow* mainWindow() const { return window(); }
    KivWebViewController* fxcpvc() const { return m_fxcpvc; }
    KivVCProtocol1* vcdelegate() const { return m_vcdelegate.get(); }
    void setVcdelegate(KivVCProtocol1* delegate) { m_vcdelegate = delegate; }
    // The window runs in the creator's modal session, ended on close.
    void setSessionCode(bool modal) { m_sessionCode = modal; }
    bool sessionCode() const { return m_sessionCode; }
    bool checkOk() const { return m_checkok; }

private:
    void send(const char* type);

    std::unique_ptr<KivWindow> m_window;
    QPointer<KivWebViewController> m_fxcpvc;
    KivWeak<KivVCProtocol1> m_vcdelegate;
    bool m_checkok = false;
    bool m_sessionCode = false;
};
