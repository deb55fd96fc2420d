#pragma once
// The login form, the one view of the login window. In its first mode (at launch) the user either logs in for
// quotes only ("独立行情") or chooses "行情+交易" and fills in the trade fields; in its second mode (after the main
// window has opened) only the trade fields are offered. It reads the first broker configuration and the saved
// login choices of the client model through the data hub, runs the quote login itself (EULoginQuote.cpp) and
// reports to the application delegate (showBodyDelegate). Its alerts go through the alert service. Main thread
// only.

#include "client/protocol/EGetData.h"
#include "client/records/BrokerConfig.h"
#include "ui/shell/ControlDelegates.h"
#include "ui/shell/EUBase.h"
#include "ui/shell/showBodyDelegate.h"

#include <QMap>
#include <QRect>
#include <QString>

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

class EULogin : public EUBase, public asynclogindelegate, public getFocusDelegate {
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
    // A code-list page that adds no codes is asked for again at most this often before the login fails.
    static constexpr int kEmptyPageRetries = 3;
    static constexpr qint32 kPageSize = 500;

    // initWithData:theData:
    EULogin(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~EULogin() override;

    // ---- controls, built once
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
    // The trade login's start; it needs the trade login screens and does nothing until they exist.
    virtual void doneButtonClick() {}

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
    void DoAfterFindBest() override {}
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override;
    // The quote servers' minute of the day now, from the local clock and the offset of the host base data.
    qint32 serverMinuteOfDay() const;

    QString tipText() const;
    // The widget that gets the keyboard focus when the window is active.
    QWidget* firstResponder() const { return m_firstResponder; }

signals:
    // The status line has changed.
    void tipChanged(const QString& text);

private:
    void buildControls();
    void setInputEnabled(bool enabled);
    void placeModeButtons(bool shown);
    void selectSecureMode(qint32 savedType, bool fromSaved);
    void swapSecureFields();
    // The security mode asks for the authentication password rather than the picture digits.
    bool authPassMode() const;
    void showLoginMode(qint32 index);
    void selectBranch(qint32 index);
    void setTip(const QString& text);
    void makeFirstResponder(QWidget* widget);
    // A rectangle given from the lower-left corner of a parent of the given height, as the widget's geometry.
    static QRect flipped(qreal x, qreal y, qreal w, qreal h, qreal parentHeight);

    // Quote login steps.
    void quoteFailure(qint32 status);
    void failQuoteLogin(const QString& text);
    void requestCodePage(qint32 setcode, qint32 offset);
    void onCodePage(const HqResultData& result);
    void onVersion(const HqResultData& result);
    void finishQuoteLogin();

    KivWeak<showBodyDelegate> m_showDelegate;
    QWidget* m_firstResponder = nullptr;
    int m_emptyPages = 0;
};
