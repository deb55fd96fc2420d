#pragma once
// The login view, as far as the window flow needs it: a stand-in until the login screens arrive. It runs the
// quote login (fastest site, host data, code lists, version check) when its button is pressed and then tells
// the application delegate (afterInit); it has no trade login. Its state and the calls it was given are kept for
// the window flow's tests.

#include "ui/login/QuoteLoginRoad.h"
#include "ui/shell/EUBase.h"
#include "ui/shell/showBodyDelegate.h"

#include <QStringList>

#include <memory>

class QLabel;
class QPushButton;

class EULogin : public EUBase {
    Q_OBJECT
public:
    EULogin(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~EULogin() override;

    bool loginType = false; // NO for the login at launch, YES once the main window exists
    bool bshowFlag = false; // the login window is shown

    showBodyDelegate* showDelegate() const { return m_showDelegate.get(); }
    void setShowDelegate(showBodyDelegate* delegate) { m_showDelegate = delegate; }

    void onViewWillAppear();
    void enableAllButton();
    // Reloads the login settings of the first broker configuration and takes its firm id.
    void InitLoginset();
    // The quote login button.
    void startQuoteLogin();
    bool quoteLoginRunning() const { return m_running; }
    QString tipText() const;

    QStringList calls; // onViewWillAppear, enableAllButton, InitLoginset, in order

signals:
    // Each step of the quote login, and its end.
    void loginStep(const QString& text);
    void quoteLoginFinished(bool ok, const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setTip(const QString& text);

    KivWeak<showBodyDelegate> m_showDelegate;
    std::unique_ptr<QuoteLoginRoad> m_road;
    QLabel* m_tip = nullptr;
    QPushButton* m_quoteButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    bool m_running = false;
};
