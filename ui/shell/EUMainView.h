#pragma once
// The main window's content view, as far as the shell drives it: a stand-in until the screens arrive. It answers
// the screens' requests, the trade panel's buttons and the keys by recording them and showing the last screen
// request; the trade panel it shows is an empty strip. The application delegate and the window controller talk
// to it exactly as to the full view.

#include "ui/shell/EUBase.h"
#include "ui/shell/KivWeak.h"
#include "ui/shell/OperDelegates.h"
#include "ui/shell/TradeDelegate.h"
#include "ui/shell/showBodyDelegate.h"

#include <QList>
#include <QSizeF>
#include <QStringList>

#include <memory>

class MyWindowController;
class StockArray;

class EUMainView : public EUBase, public OperProcessDelegate, public OperVOVDelegate, public TradeDelegate {
    Q_OBJECT
public:
    // One screen request as it arrived: quote (getHQProcess) or trade (getTradeProcess).
    struct ScreenRequest {
        bool trade = false;
        QString gpcode;
        qint32 setcode = 0;
        qint32 typeID = 0;
        qint32 pareOne = 0;
        qint32 paraTwo = 0;
        QString pareThree;
        bool operator==(const ScreenRequest&) const = default;
    };
    // One key as it arrived.
    struct KeyStroke {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };

    EUMainView(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~EUMainView() override;

    bool tradeShowFlag = false;
    bool fastWTShowFlag = false;
    bool tradeChangeSizeShowFlag = false;
    qint32 currFunc = -1;
    QRectF viewRect;

    showBodyDelegate* showDelegate() const { return m_showDelegate.get(); }
    void setShowDelegate(showBodyDelegate* delegate) { m_showDelegate = delegate; }
    MyWindowController* controllerDelegate() const { return m_controller; }
    void setControllerDelegate(MyWindowController* controller) { m_controller = controller; }

    // Shows or hides the trade panel for the current trade state.
    void dealTradeViewShow();
    void OnScreenSizeChange(float width, float height) override;

    // OperProcessDelegate
    qint32 getHQCurrFunc() override { return currFunc; }
    qint32 getTradeCurrFunc() override { return 0; }
    void getHQProcess(const QString& gpcode, qint32 setcode, qint32 typeID, qint32 pareOne,
                      qint32 paraTwo) override;
    void getKeyBoardEvent(QKeyEvent* event) override;
    void getTradeProcess(const QString& gpcode, qint32 setcode, qint32 typeID, qint32 pareOne, qint32 paraTwo,
                         const QString& pareThree) override;
    void getTheTitleName(const QString& name) override;
    void getTheGridType() override {}
    std::optional<StockInfo> getNextStockInfo(const QString& gpcode, qint32 setcode) override;
    std::optional<StockInfo> getPreStockInfo(const QString& gpcode, qint32 setcode) override;
    void closeKeyBoard() override {}
    void startReconnect() override { calls << QStringLiteral("startReconnect"); }

    // OperVOVDelegate over the user's self-selected list, read from its file on first use. A change is saved at
    // once; when the save fails the list goes back to what the file holds and the change is refused.
    bool addStock(const QString& gpcode, qint32 setcode) override;
    bool stockIsIn(const QString& gpcode, qint32 setcode) override;
    bool deleteStock(const QString& gpcode, qint32 setcode) override;
    QString getCurrStock() override;
    QString getCurrStock2(qint32 first, qint32 num) override;
    qint32 GetVovNum() override;
    qint32 GetVovNum2() override;
    void refreshVovData() override { calls << QStringLiteral("refreshVovData"); }
    QString getStockCode(qint32 first, qint32 num, qint32 index) override;

    // TradeDelegate
    void minButtonClick() override;
    void closeButtonClick() override;
    void lockButtonClick() override;
    void unlockButtonClick() override { calls << QStringLiteral("unlockButtonClick"); }
    void changeSizeButtonClick(qint32 flag) override;
    void tradeDBPHZunlockscreen() override { calls << QStringLiteral("tradeDBPHZunlockscreen"); }
    void tradeDBPHZinputGDDM() override { calls << QStringLiteral("tradeDBPHZinputGDDM"); }

    // What the view was asked, in order.
    QList<ScreenRequest> requests;
    QList<KeyStroke> keys;
    QStringList calls;
    QList<QSizeF> sizes; // every size report
    bool tradePanelShown() const { return m_tradePanelShown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StockArray& vov();
    // Saves the list; on failure the list is put back as it was.
    bool commitVov(const QStringList& before);

    std::unique_ptr<StockArray> m_vov;
    KivWeak<showBodyDelegate> m_showDelegate;
    MyWindowController* m_controller = nullptr;
    bool m_tradePanelShown = false;
};
