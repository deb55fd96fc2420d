#pragma once
// The tour's steps over a launched application delegate, in the order a customer meets the screens: the login
// window, quotes, charts, company information, the keyboard wizard, a web page, the session core's roads, trading
// with the demo account, the suitability window, the status window and the settings sheet.

#include "app/tour/TourRunner.h"
#include "platform/AlertService.h"
#include "ui/shell/KivWebRecords.h"

#include <QImage>
#include <QStringList>

#include <memory>
#include <vector>

class kivMacAppDelegate;
class LoginSDXWindowController;
class ETradePasswordView;

namespace tour {

class CoreRoad;

// The outcomes a web window hands back to its creator.
class OutcomeRecorder : public KivVCProtocol1 {
public:
    QStringList messages;
    void OnPushVC(const QVariantMap& message) override
    {
        messages << message.value(QStringLiteral("MSGTYPE")).toString();
    }
};

} // namespace tour

namespace tour {

class Tour {
public:
    explicit Tour(QTextStream& out);
    ~Tour();

    std::vector<Step> steps();

    // The tour's answers to the client's alerts: each is kept in alerts and confirmed. The one after
    // pictureNextAlert() is shown as the client's own alert box, pictured over the main window while it is up, and
    // then confirmed with its default button.
    qint32 alert(const QString& text);
    qint32 alertChoice(const platform::AlertChoice& alert);
    // Windows of the tour's own (the suitability window) go before the delegate.
    void closeWindows();

    kivMacAppDelegate* delegate = nullptr;
    QStringList alerts; // every alert raised, in order
    long peakBeforeWebKiB = 0;

private:
    // The road through the session core, made once the application has its bridge; null without one.
    CoreRoad* coreRoad();
    void addTradeSteps(std::vector<Step>& all);

    // Types the demo account (unless the form shows it), the password and the picture's digits into the login
    // window and presses 登 录; again: after a refusal, over what the fields hold.
    void typeTradeLogin(const QString& password, bool again);
    // The login was refused after that many alerts: the site told why and the form no longer runs it.
    bool loginRefused(qsizetype alertsBefore) const;
    // Opens the password form from the function tree; answers it once it is shown, else null.
    ETradePasswordView* openPasswordForm();
    // Sends a trade password change from the password form, once a change still awaited has its answer.
    void sendPasswordChange(ETradePasswordView* form, const QString& from, const QString& to);
    // The answer to a password change among the alerts raised since alertsBefore; empty while none came.
    QString passwordChangeAnswer(qsizetype alertsBefore) const;
    // Whether the answer says the change was made and the form has let go of the passwords (else the detail says
    // it has not).
    bool passwordChanged(const QString& answer, QString& detail) const;
    static bool changeRefused(const QString& answer);

    void pictureNextAlert();
    // Pictures the alert box once it is up, then presses its default button; from inside the box's own loop.
    void answerWhenUp();
    // Whether the armed alert was pictured and says what it should; the detail is its text.
    bool alertPictured(const QString& expected, QString& detail) const;

    QTextStream& m_out;
    QString m_code;      // the stock the tour opened
    qint32 m_setcode = 0;
    int m_drawNumBefore = 0;
    int m_loginsOk = 0;
    int m_observer = 0;
    bool m_sessionConnected = false;
    QString m_sessionError;
    QString m_loginGaveUp; // why the trade login typed nothing; empty while it did
    QString m_loginWay;    // how it logged in: the account typed, or the remembered one kept
    QString m_orderNumber;
    bool m_passwordChangeSent = false; // the site may hold the tour's own trade password: it is to be put back
    bool m_ownPasswordTried = false;   // the demo password was refused: the login tried the tour's own
    qsizetype m_alertsAtOwnTry = 0;
    bool m_demoPutBackSent = false;    // logged in with the tour's own password, the demo one asked back
    qsizetype m_alertsAtPutBack = 0;
    qsizetype m_alertsBefore = 0;
    QStringList m_pageOutcome;
    OutcomeRecorder m_outcome;
    int m_pageLoaded = 0; // 1 loaded, -1 failed
    std::unique_ptr<LoginSDXWindowController> m_sdx;
    std::unique_ptr<CoreRoad> m_road;
    bool m_quoteAsked = false;
    QString m_groupStocks;
    bool m_pictureArmed = false;
    QImage m_alertPicture;
    QString m_alertText;
};

} // namespace tour
