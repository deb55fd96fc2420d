#pragma once
// The main window's content view. It owns the quote screens (grid, single-stock screen, company information, web
// page), the bottom bar with the index quotes, the keyboard wizard, the self-selected list and, after a trade
// login, the trade panel; it shows one screen at a time above the bottom bar and the trade panel between them.
// Every screen change goes through its function-id dispatch; it runs the quote refresh loop, the code-table load
// and the auto-lock check, and turns keys into wizard text and function ids.
//
// Frames are given with the origin at the bottom left of the view, as the layouts are drawn up; they are turned
// into widget geometry when applied. Main thread only.
//
// Sources: EUMainView.cpp (construction, layout, trade panel), EUMainViewDispatch.cpp (function ids),
// EUMainViewTimers.cpp (quote replies, refresh loop, code-table load, auto-lock), EUMainViewKeys.cpp (keys and the
// self-selected list).

#include "client/protocol/QuoteMenuDelegate.h"
#include "ui/kit/EUBase.h"
#include "ui/kit/KivWeak.h"
#include "ui/kit/OperDelegates.h"
#include "ui/kit/TradeDelegate.h"
#include "ui/kit/TradePanel.h"
#include "ui/kit/showBodyDelegate.h"

#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <functional>
#include <memory>

class EUBottom;
class EUF10;
class EUFxt;
class EUGrid;
class EUKey;
class EUMine;
class EUWebView;
class EUZst;
class MyWindowController;
class StockArray;

class EUMainView : public EUBase,
                   public OperProcessDelegate,
                   public OperVOVDelegate,
                   public TradeDelegate,
                   public SystemMenuDelegate,
                   public QuoteMenuDelegate {
    Q_OBJECT
public:
    static constexpr int kBottomHeight = 20;
    static constexpr int kTradeHeight = 285;
    static constexpr int kKeyWidth = 180;
    static constexpr int kKeyHeight = 220;
    static constexpr int kKeyRightMargin = 210;
    static constexpr int kPageSize = 500;       // codes asked for per code-table page
    static constexpr int kEmptyPageRetries = 3; // a page that brings no codes is asked for again this often
    static constexpr qint32 kReqIndex = 1;

    // The news page of a stock: the address is the setting "newsPageAddress"; the code goes in its query key "zqdm".
    static QString newsPageAddress(const QString& code);

    EUMainView(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~EUMainView() override;

    // The screens it shows, built once (the trade panel after a trade login, until it closes).
    EUGrid* euGrid() const { return m_euGrid; }
    EUZst* euZst() const { return m_euZst; }
    EUFxt* euFxt() const { return m_euFxt; }
    EUBottom* euBottom() const { return m_euBottom; }
    EUF10* euF10() const { return m_euF10; }
    EUKey* euKey() const { return m_euKey; }
    EUWebView* webView() const { return m_webView; }
    EUMine* euMine() const { return m_euMine; }
    TradePanel* tradeView() const { return m_tradeView; }
    // The quote screen shown, which keys reach and the next screen goes back to; none before the first.
    EUBase* currView() const { return m_currView; }
    std::unique_ptr<StockArray> stockArray;
    qint32 currFunc = -1;
    qint32 bakFunc = -1;
    bool keyShowFlag = false;
    bool tradeShowFlag = false;
    bool fastWTShowFlag = false;
    bool tradeChangeSizeShowFlag = false;
    QString searchString;
    bool reloadFlag = false;
    QRectF viewRect;
    std::unique_ptr<QTimer> initRefreshTimer;

    showBodyDelegate* showDelegate() const { return m_showDelegate.get(); }
    void setShowDelegate(showBodyDelegate* delegate) { m_showDelegate = delegate; }
    MyWindowController* controllerDelegate() const { return m_controller; }
    void setControllerDelegate(MyWindowController* controller) { m_controller = controller; }

    // ---- layout and trade panel
    // A frame with the origin at the bottom left, as widget geometry inside this view.
    QRect flipped(const QRectF& frame) const;
    void dealTradeViewShow();
    void dealResizeViewShow();
    void ChangeTradeViewSizeShow(qint32 flag);
    void clearAllView();
    void OnScreenSizeChange(float width, float height) override;
    void closeButtonClick2();

    // TradeDelegate
    void minButtonClick() override;
    void closeButtonClick() override;
    void lockButtonClick() override;
    void unlockButtonClick() override;
    void changeSizeButtonClick(qint32 flag) override;
    void tradeDBPHZunlockscreen() override;
    void tradeDBPHZinputGDDM() override;

    // ---- dispatch (OperProcessDelegate)
    qint32 getHQCurrFunc() override { return currFunc; }
    qint32 getTradeCurrFunc() override;
    void getHQProcess(QString gpcode, qint32 setcode, qint32 typeID, qint32 pareOne, qint32 paraTwo) override;
    void getKeyBoardEvent(QKeyEvent* event) override;
    void getTradeProcess(QString gpcode, qint32 setcode, qint32 typeID, qint32 pareOne, qint32 paraTwo,
                         QString pareThree) override;
    void chooseTradeProcess(QString gpcode, qint32 setcode, qint32 typeID, qint32 pareOne, qint32 paraTwo,
                            QString pareThree) override;
    void openDayOrdersFollowingUnknown() override;
    void getTheTitleName(const QString& name) override;
    void getTheGridType() override;
    std::optional<StockInfo> getNextStockInfo(const QString& gpcode, qint32 setcode) override;
    std::optional<StockInfo> getPreStockInfo(const QString& gpcode, qint32 setcode) override;
    void closeKeyBoard() override { dismissKeyboard(); }
    void startReconnect() override;
    // SystemMenuDelegate
    void showSystemFunc(qint32 flag) override;

    // ---- quote replies and timers
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override;
    void getTheRefreshData();
    void OnAutoLockScreen();
    // Closes the fast-order window, when it is up, as the trade screen locks.
    void closeFastOrderUnderLock();
    void checkTheInitRefresh();
    bool refreshArmed() const { return m_refreshTimer.isActive(); }
    bool autoLockRunning() const { return m_autoLockTimer.isActive(); }
    // QuoteMenuDelegate
    void afterReconnRefresh() override;
    void reloadAtNextRefresh() override;
    void showConnTips() override;
    void showInitConnTips() override;
    void lockScreen();
    void changeSortRefreshTimer() {}

    // ---- keys and the wizard
    void appendKey(const QString& key);
    void delKey();
    void showKeyBoard();
    void dismissKeyboard();
    void checkTheSearch();

    // ---- self-selected list (OperVOVDelegate)
    bool addStock(const QString& gpcode, qint32 setcode) override;
    bool stockIsIn(const QString& gpcode, qint32 setcode) override;
    bool deleteStock(const QString& gpcode, qint32 setcode) override;
    QString getCurrStock() override;
    QString getCurrStock2(qint32 first, qint32 num) override;
    qint32 GetVovNum() override;
    qint32 GetVovNum2() override;
    void refreshVovData() override;
    QString getStockCode(qint32 first, qint32 num, qint32 index) override;
    QString vovSaveFailure() override { return m_vovSaveFailure; }

signals:
    // Every function request from outside the view (menus, keys, screens, the trade panel) as it arrives, before it
    // is acted on, for whoever follows the screen changes.
    void processRequested(bool trade, const QString& gpcode, qint32 setcode, qint32 typeID, qint32 pareOne,
                          qint32 paraTwo, const QString& pareThree);

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    // Layouts: the screens' frame and the wizard's origin y, with or without the normal trade panel.
    void applyLayout(bool tradeShown);
    QList<EUBase*> screens() const;
    void setScreenFrame(EUBase* view, const QRectF& frame);
    // Dispatch helpers. quoteProcess is the quote dispatch itself; the nested steps call it directly.
    void quoteProcess(const QString& gpcode, qint32 setcode, qint32 typeID, qint32 pareOne, qint32 paraTwo);
    void showScreen(EUBase* view, qint32 func);
    void takeCode(const QString& code, qint32 market);
    void openStock(const QString& code, qint32 market, qint32 pareOne, qint32 paraTwo);
    void openWebPage(qint32 func);
    void focusCurrView();
    // F2 and "20": the trade panel shown or hidden, the keyboard going with it.
    void toggleTradePanel();
    // The trade panel shown where it was hidden, for a trade function opened in it.
    void showTradePanel();
    // A trade function asked for; chosen by the user outside the panel, it shows the panel.
    void openTradeProcess(bool chosen, QString code, qint32 market, qint32 typeID, qint32 pareOne, qint32 paraTwo,
                          QString pareThree);
    std::optional<StockInfo> neighbourStock(const QString& code, qint32 market, bool next) const;
    void closeTrade(bool exitMark);
    // Refresh loop and code-table load.
    void armRefresh();
    void cancelRefresh();
    void sendQuote(const QByteArray& body);
    void requestBaseData();
    void requestCodePage(qint32 market, qint32 offset);
    void onBaseData(const HqResultData& result);
    void onCodePage(const HqResultData& result);
    void endCodeLoad();
    // Self-selected list: a failed save puts the list back as the file holds it.
    bool commitVov();
    // Runs one change of the list (an add or a delete) with the list's alerts held for its one message.
    bool changeVov(const std::function<bool()>& change);
    QString m_vovSaveFailure;

    EUGrid* m_euGrid = nullptr;
    EUZst* m_euZst = nullptr;
    EUFxt* m_euFxt = nullptr;
    EUBottom* m_euBottom = nullptr;
    EUF10* m_euF10 = nullptr;
    EUKey* m_euKey = nullptr;
    EUWebView* m_webView = nullptr;
    EUMine* m_euMine = nullptr;
    QPointer<TradePanel> m_tradeView;
    // The depth of event loops when the panel was made: none of its code can wait on the user below that.
    int m_tradeViewLoopLevel = 0;
    QPointer<EUBase> m_currView;
    KivWeak<showBodyDelegate> m_showDelegate;
    MyWindowController* m_controller = nullptr;
    QTimer m_refreshTimer;
    QTimer m_autoLockTimer;
    bool m_searched = false; // searchString holds a search made since the wizard opened
    int m_emptyPages = 0; // code-table pages in a row that brought no codes
};
