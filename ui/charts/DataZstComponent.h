#pragma once
// The intraday chart of the single-stock screen: one trading day of a stock or index minute by minute on a fixed
// axis of 240 minutes (09:30-11:30, 13:00-15:00), with the price, average and volume lines, price labels laid out
// symmetrically about the previous close, percentage labels, the title strip, a crosshair cursor whose minute the
// detail box shows, and, for a STAR stock after the close, the button of the after-hours chart.
//
// Layout in the chart's bottom-left coordinates: margins of 60 left and right, a time strip 17 high at the bottom,
// the title strip titleHeight high at the top, 15 sections between (5 volume, 10 price). The host creates it,
// loads a day (showMinute), keeps it current (refreshMinute) and passes it keys and mouse events. It sends no
// requests of its own. Main thread only.

#include "client/records/ChartRecords.h"
#include "client/records/SinHqInfo.h"
#include "ui/charts/KivKcbPhZst.h"
#include "ui/kit/EUBase.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <optional>

class CrossView;
class DataDetailComponent;
class KivNSImageView;

// Told to show the user's own marks on the chart; the screen that hosts the chart has none to show.
class MineDelegate {
public:
    virtual ~MineDelegate() = default;
    virtual void showMineInfo() = 0;
};

class DataZstComponent : public EUBase {
    Q_OBJECT
public:
    // The host passes a title height of 40 and font sizes of 15.
    DataZstComponent(const QRect& frame, EGetData* theData, float titleHeight, float titleFont, float btnFont,
                     QWidget* parent = nullptr);
    ~DataZstComponent() override;

    bool dataFlag = false;
    bool moveFlag = false; // while set a double click neither shows nor hides the cursor
    float m_dMaxPrice = 0;
    float m_dMinPrice = 0;
    float m_dPriceStep = 0;
    qint32 m_dMaxVol = 0;
    qint32 m_lVolStep = 0;
    qint32 viewWidth = 0;
    qint32 viewHeight = 0;
    float perSecHeight = 0;
    float perSecWidth = 0;
    std::optional<SinHqInfo> currInfo;
    QList<Minute_Unit> m_MinuteData; // slot order, index 0 the 09:30 slot
    QStringList hyTitleArray;        // industry names, set by the host
    QStringList timeTitleArray;
    // The cross and the minute's detail box (a child only while shown).
    CrossView* zstCross() const { return m_zstCross; }
    DataDetailComponent* detailComponent() const { return m_detailComponent; }
    float titleHeight = 0;
    float dateHeight = 17;
    float titleFont = 0;
    float btnFont = 0;
    qint32 cursor = 0;
    bool detailShowFlag = false;
    // The STAR board's after-hours mark over the chart.
    KivNSImageView* kcbphView() const { return m_kcbphview; }
    QRectF m_kcbphviewrect;
    bool m_kcbflag = false;
    bool haveMineFlag = false;
    bool slideFlag = false;
    // The host's delegates, kept for it; the chart calls none of them. Not owned.
    MineDelegate* mineDelegate = nullptr;
    QObject* detailDelegate = nullptr;
    QObject* myslideDelegate = nullptr;
    void setMineDelegate(MineDelegate* delegate) { mineDelegate = delegate; }

    void setFrame(const QRect& frame);
    void showMinute(const QList<Minute_Unit>& minutes, const SinHqInfo& info);
    // False when the host must reload the day (no minutes held, or the quote lies two or more minutes ahead).
    bool refreshMinute(const SinHqInfo& info, qint32 nowHour, qint32 nowMinute);
    void calIt();
    // pOrv 1 a price, 0 a volume; the y in the chart's bottom-left coordinates.
    float getYFromValue(qint32 pOrv, float value) const;
    void dealKeyBoardEvent(QKeyEvent* event) override;
    void showCrossInfo(float x);
    void showCrossInfoWithCursor(qint32 index);
    void showzstDetail(qint32 index);
    void dismissDetailComponent();
    void ResetKcbPhView();
    void OnKcbPhView();
    // The width of one minute slot.
    float slotWidth() const { return (float(viewWidth) - 120) / 240; }
    // The price format's decimal count ("%.Nf" of dataPre, clamped).
    qint32 priceDecimals() const;
    // The price axis's labels and the change axis's, from 4 steps below the previous close to 5 above it: each
    // whole in its box and no two alike.
    QStringList priceAxisTexts() const;
    QStringList percentAxisTexts() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    CrossView* m_zstCross = nullptr;
    DataDetailComponent* m_detailComponent = nullptr;
    KivNSImageView* m_kcbphview = nullptr;
    QPointer<KivKcbPhZst> m_kcbphzstview; // shown in its own window, never a child of the chart

    void layOut();
    bool crossShown() const;
    // The snapshot names a previous close, about which the axes stand.
    bool hasClose() const;
    qint32 cursorFromX(float x) const;
    void moveCrossTo(float x);
    void setKcbFlag();
    void drawGrid(QPainter& painter) const;
    void drawLines(QPainter& painter) const;
    void drawLabels(QPainter& painter) const;
};
