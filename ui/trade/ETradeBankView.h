#pragma once
// The bank transfer panel of the trade window: transfers between a linked bank account and the fund account
// (modes 10 and 11), the bank balance (13), and fund consolidation or transfers between the customer's own fund
// accounts (14). The frame gives it its mode (tag) and frame, then onviewWillAppear. Layout coordinates are the
// panel's own with the origin at the bottom left, rows from the top; frameFromBottom reads a control's place back
// in those terms. Alerts and confirmations go through the platform alert service; their answers come back through
// handleResult. Both password fields are emptied after every answer, on a trade lock and whenever the panel
// clears, and no password is ever logged. Main thread only.

#include "client/records/BankFundRecords.h"
#include "ui/kit/ControlDelegates.h"
#include "ui/kit/EUBase.h"

#include <QPointer>
#include <QStringList>

#include <optional>

class CustonTextField;
class CustomSecureTextField;
class KivLastField;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class customTextFieldFormatter;

class ETradeBankView : public EUBase, public getFocusDelegate {
    Q_OBJECT
public:
    // initWithData:theData: registers with the trade client's registry and keeps the index in tradeindex.
    ETradeBankView(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~ETradeBankView() override;

    // Modes.
    static constexpr qint32 kBankToSecurities = 10;
    static constexpr qint32 kSecuritiesToBank = 11;
    static constexpr qint32 kBankBalance = 13;
    static constexpr qint32 kFundAccounts = 14;

    qint32 tag() const { return m_tag; }
    void setTag(qint32 value) { m_tag = value; }
    void setFrame(const QRect& frame);

    void onviewWillAppear();
    void dealOutLook();
    void cleanscreen();
    void cleardsdata();
    // The lock screen covers the trade window: nothing typed as a password stays behind it.
    void OnTradeLock();
    bool IsCanQueryOther() const { return !m_bbusy; }
    void startanimate();
    void stopanimate();

    void doneButtonClick();
    void doneButtonClickZJGJ();
    void doneButtonClickDZJZZ();

    qint32 numberOfItemsInComboBox(const QComboBox* combo) const;
    QString comboBoxObjectValueForItemAtIndex(const QComboBox* combo, qint32 index) const;
    // The fund accounts a combo of the multi-account form offers.
    QStringList offeredFundAccounts(const QComboBox* combo) const;
    // The destination combo again, after the source changed.
    void reloadDestinations();
    void comboBoxSelectionDidChange(QComboBox* combo);
    void controlTextDidChange();

    void getFocus(qint32 tag) override;
    void getEnter(qint32 tag) override;
    void getEsc(qint32 tag) override;
    void getKeyUp(QKeyEvent* event) override;

    // result 1 "确定", 0 "取消" (or closed).
    void handleResult(qint64 result, qint32 alertTag);
    void dealErrorFocus(const QString& tagText);

    qint32 GetBzIndex(const QString& name) const;
    qint32 GetZzfxIndex(const QString& text) const;

    // ---- requests and answers
    void doYzzz2();
    void doYzzz4();
    void QueryYhye();
    void QueryYhye2();
    void refreshpage2();
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override;
    using EUBase::OnReceiveData;

    // A control's frame with the origin at the bottom left of the panel; an empty rectangle when it is hidden.
    QRect frameFromBottom(const QWidget* control) const;

    // The chosen bank link: the first one at appearance, then the one the user picks in the bank combo.
    const std::optional<Yhxxmx>& pyhmx() const { return m_pyhmx; }

    // ---- state a host sets
    bool m_bselbz = false; // the user chooses the currency
    // The serial-number balance polling: the tries left and the bank's serial number.
    qint32 nyhyecount = 0;
    QString stryhlsh;

private:
    std::optional<Yhxxmx> m_pyhmx;
    QRect viewRect;
    bool m_bbusy = false;
    qint32 nZJZZ = 0; // 11 consolidation, 12 transfer between accounts
    // The field the trader was in when the transfer was asked: a question about it cancelled gives the keyboard back
    // there.
    KivLastField* m_lastField = nullptr;
    QPointer<QWidget> m_sentFrom;
    // The inputs a request that moves money went out with, and those of the last one told unknown: its late success
    // empties the amount only while the panel still holds them, not what the user has typed since.
    struct MoneyInputs {
        qint32 reqIndex = 0;
        qint32 mode = 0;
        QString bank, from, to, currency, amount;
        bool operator==(const MoneyInputs&) const = default;
    };
    MoneyInputs shownInputs(qint32 reqIndex) const;
    std::optional<MoneyInputs> m_sentMove;
    std::optional<MoneyInputs> m_unknownMove;
    QStringList moneyTypeArray;
    QStringList zzfxArray;

    // ---- controls
    QLabel* zzfsLabel = nullptr;
    QComboBox* zzfsComboBox = nullptr;
    QLabel* xzyhLabel = nullptr;
    QComboBox* xzyhComboBox = nullptr;
    QLabel* zjmmLabel = nullptr;
    CustomSecureTextField* zjmmText = nullptr;
    QLabel* yhmmLabel = nullptr;
    CustomSecureTextField* yhmmText = nullptr;
    QLabel* zzjeLabel = nullptr;
    CustonTextField* zzjeText = nullptr;
    QLabel* zzjehzText = nullptr;
    QLabel* xzbzLabel = nullptr;
    QComboBox* xzbzComboBox = nullptr;
    QLabel* yhyeLabel = nullptr;
    QLineEdit* yhyeText = nullptr;
    QLabel* zczhLabel = nullptr;
    QComboBox* zczhComboBox = nullptr;
    QLabel* zrzhLabel = nullptr;
    QComboBox* zrzhComboBox = nullptr;
    QPushButton* doneButton = nullptr;
    QPushButton* doneButton1 = nullptr;
    QPushButton* doneButton2 = nullptr;

    const YhxxInfo* links() const;
    // The link the bank combo names.
    std::optional<Yhxxmx> bankComboLink() const;
    void sendSerialBalance(qint32 reqIndex);
    void place(QWidget* control, const QRect& fromBottom);
    void hide(QWidget* control);
    void placeRow(QWidget* label, QWidget* input, qint32 y);
    void showBankLink(QComboBox* combo, const QString& text);
    void layOutPasswords(qint32 rule, qint32& y, QWidget* after);
    void emptyTexts();
    void emptyPasswords();
    void reloadCombos();
    qint32 passwordRule() const;
    qint32 currencyIndex(const Yhxxmx& link) const;
    // Shows a message (title "提示", button "确定") and hands the answer to handleResult.
    void showMessage(const QString& text, qint32 alertTag);
    void confirm(const QString& title, const QString& text, qint32 alertTag);
    void secondStep();
    void multiAccountClick(qint32 action);
    void secondStepMultiAccount();
    void sendBalanceQuery();
    void later(int milliseconds, std::function<void()> work);

    qint32 m_tag = 0;
    customTextFieldFormatter* m_amountFormatter = nullptr;
    QList<QWidget*> m_rowControls;
};
