#pragma once
// The login form, the one view of the login window. In its first mode (at launch) the user either logs in for
// quotes only ("独立行情") or chooses "行情+交易" and fills in the trade fields; in its second mode (after the main
// window has opened) only the trade fields are offered. It reads the first broker configuration and the saved
// login choices of the client model through the data hub, runs the quote login itself (EULoginQuote.cpp) and
// reports to the application delegate (showBodyDelegate). Its alerts go through the alert service. Main thread
// only.
//
// The trade login (EULoginTrade.cpp) checks the input, seals the passwords in the hub, connects to the ordinary or
// credit trade site, runs the key exchange and sends the login; its answers (EULoginTradeReplies.cpp) fill the
// client model and end in the quote login (first mode) or the delegate's afterLogin (second mode). A login the
// server accepted but the form then abandons is logged out again, so no half login survives.

#include "client/protocol/EGetData.h"
#include "client/trade_session/KivT2EEEx.h"
#include "client/records/BrokerConfig.h"
#include "ui/kit/ControlDelegates.h"
#include "ui/kit/EUBase.h"
#include "ui/kit/KivKeyboard.h"
#include "ui/kit/showBodyDelegate.h"

#include <QMap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class CustomCellBackground;
class CustomSecureTextField;
class CustonComboBox;
class CustonTextField;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class customTextFieldFormatter;

class EULogin : public EUBase, public asynclogindelegate, public getFocusDelegate, public SSLDelegate {
    Q_OBJECT
public:
    // Combo box and field tags.
    enum Tag : qint32 {
        kTagAccountType = 1,
        kTagAccount = 2,
        kTagSecureMode = 3,
        kTagPassword = 4,
        kTagPictureDigits = 5,
        kTagAuthPass = 6,
        kTagBranch = 7,
    };
    // Trade request indexes whose answers the form handles.
    enum TradeIndex : qint32 {
        kLoginRequest = 1,
        kHolderRequest = 2,
        kCheckRequest = 101,
        kNoticeRequest = 128,
    };
    // Tags of the form's alerts (they name the focus step after the alert).
    enum AlertTag : qint32 {
        kAlertAccount = 0,
        kAlertAccountLength = 1,
        kAlertPassword = 2,
        kAlertNoDigits = 3,
        kAlertWrongDigits = 4,
        kAlertAuthPass = 5,
        kAlertNoSite = 6,
        kAlertLink = 7,
        kAlertServer = 8,
    };
    // The setting that holds the firm's risk-assessment page shown by TLZQLogin.
    static constexpr const char* kRiskAssessmentSetting = "Login/RiskAssessmentPage";
    static QString riskAssessmentPage();
    // A code-list page that adds no codes is asked for again at most this often before the login fails.
    static constexpr int kEmptyPageRetries = 3;
    static constexpr qint32 kPageSize = 500;

    // initWithData:theData:
    EULogin(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~EULogin() override;

    // ---- selections: indexes into the first broker configuration's lists, none when absent
    std::optional<qint32> m_pyyb;
    std::optional<qint32> m_ploginmode;
    std::optional<qint32> m_psecuremode;
    qint32 nyybindex = 0;
    QRect boxRect; // tradeBox's frame as built (unflipped, in the form)

    // ---- state
    bool m_bLoginFlag = false; // a login runs: the controls are disabled
    bool m_bbusy = false;      // a trade-login request is in progress
    qint32 m_nfirstindex = -1, m_ncurindex = -1;
    std::unique_ptr<KivT2EEEx> m_t2ee;
    // The server accepted the login of the attempt that runs; cleared when the attempt ends either way.
    bool m_bloginAnswerOk = false;
    bool loginType = false;  // NO in the first mode, YES once the main window exists
    bool initHQFlag = false; // the quote login has completed
    bool alertFlag = false;  // an alert of this form is up
    bool bshowFlag = false;  // the login window is on screen

    showBodyDelegate* showDelegate() const { return m_showDelegate.get(); }
    void setShowDelegate(showBodyDelegate* delegate) { m_showDelegate = delegate; }

    // The first broker configuration, none when the client model has none.
    const JyConfig* brokerConfig() const;

    // ---- the form
    void onViewWillAppear();
    void InitLoginset();
    void enableAllButton();
    void disableAllbutton();
    void startanimate();
    void stopanimate();
    bool IsCanQueryOther() const { return !m_bbusy; }
    void cancelButtonClick();
    void txSetClick();
    void OnSaveZhClick() {}
    void tradeLoginTimeOut() {}

    // ---- trade login (EULoginTrade.cpp)
    virtual void doneButtonClick();
    void doasynclogin();
    void xydoasynclogin();
    // The input checks in order, then the kept login record filled; false with an alert when a check fails.
    bool doLogin();
    void doasynclogin4();
    void DoAfterFindBest() override;
    void doasynclogin2();
    void StartLogin(bool ok) override;
    void doAfterLoginFailed();
    qint32 SetVirtualYybID();
    void initT2ee();

    // ---- trade login replies (EULoginTradeReplies.cpp)
    using EUBase::OnReceiveData;
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override;
    void dologinsuccess();
    // A message of a web page hosted for the login. Only the page the form itself loaded (setLoginPage) is
    // heard, and "kivSDXCheckOK" only completes an attempt whose login the server has accepted.
    void OnPushVC(const QVariantMap& message, QObject* page);
    void setLoginPage(QObject* page) { m_loginPage = page; }
    void TLZQLogin(qint32 code);

    // Combo boxes: data source and selection, by tag.
    qint32 numberOfItemsInComboBox(qint32 tag) const;
    QString comboBoxObjectValueForItemAtIndex(qint32 tag, qint32 index) const;
    void comboBoxSelectionDidChange(qint32 tag, qint32 index);
    void OnProcessAccount();

    // Alerts: every alert of the form carries a tag that names the focus step after it.
    void showFormAlert(const QString& text, qint32 tag);
    void handleResult(qint32 result, qint32 tag);
    void dealErrorFocus(const QString& tag);

    // getFocusDelegate
    void getFocus(qint32 tag) override;
    void getEnter(qint32 tag) override;
    void getEsc(qint32) override {}
    void getKeyUp(QKeyEvent*) override {}

    // ---- quote login (EULoginQuote.cpp)
    void initHQPara();
    void initTradePara();
    void getBaseInfo();
    void getSoftVerInfo();
    void DoAfterFindHqBest() override;
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override;
    // The quote servers' minute of the day now, from the local clock and the offset of the host base data.
    qint32 serverMinuteOfDay() const;

    QString tipText() const;
    // The widget that gets the keyboard focus when the window is active.
    QWidget* firstResponder() const { return m_firstResponder; }
    void makeFirstResponder(QWidget* widget);

signals:
    // The status line has changed.
    void tipChanged(const QString& text);

private:
    // ---- controls, built once; each carries its member's name as its object name (nameControls)
    QPushButton* hqButton = nullptr;
    QPushButton* txSetButton = nullptr;
    QLabel* loginTypeLabel = nullptr;
    QLabel* showTips = nullptr;
    QLabel* logoView = nullptr;
    QFrame* tradeBox = nullptr;
    QComboBox* zhlx_Combobox = nullptr;
    QComboBox* yyb_Combobox = nullptr; // only when the configuration lists login modes and branches
    CustonComboBox* account_Combobox = nullptr;
    QComboBox* aqfs_Combobox = nullptr;
    QCheckBox* saveAccount = nullptr;
    CustomSecureTextField* password_Text = nullptr;
    CustonTextField* yz_Text = nullptr;
    CustonTextField* authpass_Text = nullptr;
    CustomCellBackground* m_yzmview = nullptr;
    QPushButton* doneButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* tradeButtonnew = nullptr;
    customTextFieldFormatter* formatter = nullptr;  // digits only: the picture digits
    customTextFieldFormatter* formatter1 = nullptr; // digits and letters: the account

    void buildControls();
    void nameControls();
    void setInputEnabled(bool enabled);
    void placeModeButtons(bool shown);
    void selectSecureMode(qint32 savedType, bool fromSaved);
    void swapSecureFields();
    // The security mode asks for the authentication password rather than the picture digits.
    bool authPassMode() const;
    void showLoginMode(qint32 index);
    void selectBranch(qint32 index);
    void setTip(const QString& text);
    // A rectangle given from the lower-left corner of a parent of the given height, as the widget's geometry.
    static QRect flipped(qreal x, qreal y, qreal w, qreal h, qreal parentHeight);

    // Trade login steps.
    void startTradeLogin(bool credit);
    const TradeSiteInfo* tradeSites() const; // the list the credit flag chooses
    bool pictureCheckMode() const;
    // A new picture and empty digits, in picture-check mode.
    void refreshPicture();
    // Controls enabled, "行情+交易" off, "独立行情" on, not busy.
    void resetForm();
    // Ends an attempt the server had accepted without completing it: logs the trade session out.
    void abandonLogin();
    void onLoginAnswer(ParseRecv* parser);
    void onHolderAnswer(ParseRecv* parser);
    void onCheckAnswer(ParseRecv* parser);
    void onNoticeAnswer(ParseRecv* parser);
    void storeLoginChoices();
    void showServerError(const ParseRecv& parser);
    // What the form says when the holder or check query got no answer.
    static QString noHolderAnswerText(const ParseRecv& parser);

    // Quote login steps.
    void quoteFailure(qint32 status);
    void failQuoteLogin(const QString& text);
    // "连接行情主站失败......", with the quote site that could not be reached when the quote client knows it.
    QString unreachableText() const;
    void requestCodePage(qint32 setcode, qint32 offset);
    void onCodePage(const HqResultData& result);
    void onVersion(const HqResultData& result);
    void finishQuoteLogin();

    KivWeak<showBodyDelegate> m_showDelegate;
    QWidget* m_firstResponder = nullptr;
    // The control that held the keyboard when the controls were disabled for a login: it has it again when they
    // are enabled, as if disabling had never moved it.
    KivKeyboardReturn m_keyboardReturn;
    QPointer<QObject> m_loginPage;
    int m_emptyPages = 0;
};
