#pragma once
// The trade panel's password change: the trade password (request 13) or the fund password (request 127), typed
// as at most six digits into three fields, checked here, then sent through the hub. A changed trade password
// replaces the one the hub keeps sealed since the login, so the lock check compares against the new one. Every
// answer ends the busy state. Main thread only.

#include "ui/kit/ControlDelegates.h"
#include "ui/kit/EUBase.h"

#include <QRect>
#include <QStringList>

class CustomSecureTextField;
class QComboBox;
class QLabel;
class QPushButton;
class customTextFieldFormatter;

class ETradePasswordView : public EUBase, public getFocusDelegate {
    Q_OBJECT
public:
    // Field tags.
    enum Tag : qint32 { kTagOld = 1, kTagNew = 2, kTagConfirm = 3 };
    // Alert tags: the focus step after the alert.
    enum AlertTag : qint32 {
        kFocusOld = 0,
        kFocusNew = 1,
        kFocusConfirm = 2,
        kClearNew = 3,
        kChanged = 4,
        kRefused = 5,
    };
    static constexpr qint32 kMaxDigits = 6;
    static constexpr qint16 kTradePasswordRequest = 13;
    static constexpr qint16 kFundPasswordRequest = 127;

    // initWithFrame: the view alone.
    explicit ETradePasswordView(QWidget* parent = nullptr);
    // initWithData:theData: registers with the trade client and builds the controls.
    ETradePasswordView(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);

    const QStringList& m_xgmmlxArr() const { return m_names; }
    void setM_xgmmlxArr(const QStringList& names) { m_names = names; }
    const QStringList& m_xgmmlxArrDM() const { return m_codes; }
    void setM_xgmmlxArrDM(const QStringList& codes) { m_codes = codes; }

    void setFrame(const QRect& frame);
    void dealOutLook();
    void onviewWillAppear();
    void doneButtonClick();
    void doXGMM();
    void doXGMM1();
    using EUBase::OnReceiveData;
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override;
    void handleResult(qint32 result, qint32 tag);
    // Gives the field at fault the keyboard, its text selected for the retyping.
    void dealErrorFocus(const QString& tag);
    void startanimate();
    void stopanimate();
    bool IsCanQueryOther() const { return !m_bbusy; }
    void disableAllText();
    void enableAllText();
    void cleanscreen();

    // getFocusDelegate: only Return acts.
    void getFocus(qint32) override {}
    void getEnter(qint32 tag) override;
    void getEsc(qint32) override {}
    void getKeyUp(QKeyEvent*) override {}

    qint32 numberOfItemsInComboBox() const { return qint32(m_names.size()); }
    QString comboBoxObjectValueForItemAtIndex(qint32 index) const;
    void comboBoxSelectionDidChange(qint32 index);

    // The widget that last got the keyboard focus from the view; none after makeFirstResponder(nullptr).
    QWidget* firstResponder() const { return m_firstResponder; }
    void makeFirstResponder(QWidget* widget);

private:
    void dealErrorFocusStep(const QString& tag);
    QRect viewRect;
    QLabel* showTipsLabel = nullptr;
    QLabel* oldPasswordLabel = nullptr;
    QLabel* newPasswordLabel = nullptr;
    QLabel* newPasswordConfirmLabel = nullptr;
    QLabel* xzmmlxLabel = nullptr;
    CustomSecureTextField* oldPasswordText = nullptr;
    CustomSecureTextField* newPasswordText = nullptr;
    CustomSecureTextField* newPasswordConfirmText = nullptr;
    QComboBox* xgmmxlComboBox = nullptr;
    QPushButton* doneButton = nullptr;
    bool m_bbusy = false;
    bool alertFlag = false;
    // The new trade password of the change on its way, and of the one told unknown whose answer may still come:
    // what the client keeps for its relogins once the server says it took it, whatever the fields hold by then.
    QString m_sentTradePassword;
    QString m_unknownTradePassword;
    qint32 nxgmmlx = 0; // 0 trade password, 1 fund password

    void buildControls();
    void showAlert(const QString& text, qint32 tag, bool setFlag = true);
    bool fundPassword() const { return nxgmmlx == 1; }

    customTextFieldFormatter* m_formatter = nullptr;
    QStringList m_names;
    QStringList m_codes;
    QWidget* m_firstResponder = nullptr;
};
