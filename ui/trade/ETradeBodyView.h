#pragma once
// The right-hand part of the trade panel: owns the order form, the query grid, the cancel view, the bank view and
// the password view, and shows one of them (or the order form beside the query grid) for each trade function the
// main view routes to it. Before a bank function it makes sure the client model holds today's bank links, asking
// the trade server (query 3) when neither the model nor the day's cache has them; while order entry is on show it
// refreshes the form's quote every 10 seconds. Main thread only.

#include "ui/kit/EUBase.h"
#include "ui/trade/ETradeWTView.h"

#include <QString>
#include <QStringList>
#include <QTimer>

class ETradeBankView;
class ETradePasswordView;
class ETradeUserInfoView;
class ETradeWTCancelView;

class ETradeBodyView : public EUBase, public BodyDelegate {
    Q_OBJECT
public:
    // Registers with the hub's trade client; the hub outlives the body.
    ETradeBodyView(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~ETradeBodyView() override;

    // The views the body shows: the order form, the query grid, the cancel grid, the bank and the password view.
    ETradeWTView* wtView() const { return m_wtView; }
    ETradeUserInfoView* userInfo() const { return m_userInfo; }
    ETradeWTCancelView* wtCancel() const { return m_wtCancel; }
    ETradeBankView* bankView() const { return m_bankView; }
    ETradePasswordView* passwordView() const { return m_passwordView; }
    qint32 currFunc = 0;
    bool breadyhxxflag2 = false; // a bank-list query has just ended: the next bank request goes ahead
    bool readYHXXFLag = false;   // a bank-list query is in flight
    qint32 bakFunc = 0;          // the bank function waiting for the list

    // How long the order form's quote waits between refreshes while order entry is on show.
    int refreshIntervalMs = 10000;

    // The texts by value: opening a function empties the query rows a caller may have taken the code from.
    void dealTradeProcess(QString gpcode, qint32 setcode, qint32 typeID, qint32 pareOne, qint32 paraTwo,
                          QString pareThree);
    void clearAllView();
    void cleandata();
    void dealTradeShow();
    void dealViewSize();

    void getRefreshTradeData();
    bool refreshPending() const { return m_refreshTimer.isActive(); }
    void getXJHKDataFromServer();
    void getDBPHZ_GDDM();

    bool IsNeedQueryYhInfo();
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override;
    void doasyncsuc();
    void doasyncfail();
    void doyzzz();

    void OnWtSuccess() override;
    void dayOrdersOpenedByTheForm() override;

    // The suitability notice kept at login, once, on the first use; nothing calls it yet.
    void popAlertInfo();
    // Fills the welcome panel (made on first use) with the greeting and the client's last login; nothing shows
    // the panel yet.
    void configWelComeView(int width, int height);
    // The texts the welcome panel shows: the greeting, then the last login's way, time, address and note.
    QStringList welcomeTexts() const;
    // The name of a login-way code; the empty text for an unknown code.
    static QString getloginLXBy(const QString& code);

    // The views that hold a frame in the body now.
    bool isShown(const QWidget* view) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The child views; each carries its member's name as its object name.
    ETradeWTView* m_wtView = nullptr;
    ETradeUserInfoView* m_userInfo = nullptr;
    ETradeWTCancelView* m_wtCancel = nullptr;
    ETradeBankView* m_bankView = nullptr;
    ETradePasswordView* m_passwordView = nullptr;
    QWidget* m_WelComeView = nullptr;

    void place(QWidget* view, const QRect& fromBottom);
    // A list shown takes the keyboard; the function tree that opened it takes it back.
    static void listTakesKeyboard(QWidget* table);
    void endBankQuery();

    QTimer m_refreshTimer;
};
