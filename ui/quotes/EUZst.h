#pragma once
// The single-stock screen: the intraday or the K-line chart on the left, and a column 210 points wide with the
// quote panel above the tick list on the right. It holds the stock shown and its snapshot, asks the quote server
// for the stock's combined data, hands each part of a reply to the component that shows it, refreshes on the main
// view's timer, and handles the screen's keys, its context menu and the adding of the stock to the self-selected
// list. Replies for a stock other than the one shown are dropped. Main thread only.
//
// Request indexes: 10 and 11 the snapshot (open, refresh); P x 100 + 1 the full load and the information titles,
// + 2 the bars after a change of period or adjustment, + 3 older bars, + 4 the refresh; P the K-line period.

#include "client/records/SinHqInfo.h"
#include "ui/charts/DataFXTDelegate.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/kit/EUBase.h"

#include <QRectF>
#include <QStringList>

#include <optional>

class DataFxtComponent;
class DataHqComponent;
class DataTickComponent;
class DataZstComponent;
class QMenu;

class EUZst : public EUBase, public DataFXTDelegate, public MineDelegate {
    Q_OBJECT
public:
    EUZst(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~EUZst() override;

    qint32 showFlag = 1; // 1 the intraday chart, 2 the K-line chart
    bool financeShowFlag = false;
    bool tickShowFlag = false;                 // kept for a host; the screen reads it nowhere
    OperVOVDelegate* vovDelegate = nullptr;    // kept for a host; the screen uses operVOVDelegate. Not owned
    // The intraday chart's marks: the screen has none to show.
    void showMineInfo() override {}
    bool reloadFlag = false;
    QString gpname;
    QRectF viewRect;
    // The parts of the screen: the intraday chart, the K-line chart, the quote panel and the tick list.
    DataZstComponent* zst() const { return m_zst; }
    DataFxtComponent* fxt() const { return m_fxt; }
    DataHqComponent* hq() const { return m_hq; }
    DataTickComponent* tick() const { return m_tick; }
    std::optional<SinHqInfo> currInfo;
    float m_fhqHeight = 418;

    void setReloadFlag(bool flag) { reloadFlag = flag; }
    void setFrame(const QRect& frame);
    // Fits the quote panel's height to the kind of stock: 397 an index, 460 the STAR board, else 418.
    void ResetFrame();
    void setSwitchInfo(qint32 type);
    void showSwitchInfo(qint32 type);
    void setFxtInfo(qint32 period, qint32 zbIndex);
    void clearScreenInInit();

    // ---- requests and replies
    void getHqData(const QString& code, qint32 market, bool reload);
    void getRefreshData();
    void GetZstFxtHqData();
    void GetZstFxtHqData2();
    void changeFXTPara() override;
    void getMoreFXTData() override;
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override;

    // ---- keys and menu
    void dealKeyBoardEvent(QKeyEvent* event) override;
    void rightMenuAction(qint32 tag);
    void addZixuan();
    void handleResult(qint32 result);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    DataZstComponent* m_zst = nullptr;
    DataFxtComponent* m_fxt = nullptr;
    DataHqComponent* m_hq = nullptr;
    DataTickComponent* m_tick = nullptr;
    QMenu* rightMenu = nullptr; // named "rightMenu"

    void hideCrosses();
    void hideZstCross();
    void hideFxtCross();
    void goToGrid();
    void switchCharts();
    void neighbour(bool next);
    qint32 periodIndex() const;
    void send(const QByteArray& body, qint32 reqIndex);
    QByteArray barsRequest(qint32 flags) const;
    void onSnapshot(qint32 reqIndex, const HqResultData& result);
    void onCombined(qint32 reqIndex, const HqResultData& result);
    void onTitles(const HqResultData& result);
    // Takes the order book of the reply's snapshot into currInfo.
    enum class Merge { NoQuote, OtherStock, Merged };
    Merge mergeBook(const QVariantMap& values);
    // Hands the reply's blocks to the panel, the charts (full load) and the ticks.
    void deliver(const QVariantMap& values, bool fullLoad);
    void refreshCharts();

    QString m_barsCode; // the stock the outstanding request for bars was sent for
};

// The placeholder screen the main view keeps and never shows.
class EUFxt : public EUBase {
    Q_OBJECT
public:
    explicit EUFxt(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override {}
};
