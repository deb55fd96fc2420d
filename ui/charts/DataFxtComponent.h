#pragma once
// The K-line chart of the single-stock screen: the bars of one stock for one period and adjustment mode, the
// visible window over them, the price and volume scales of that window, the merge of older bars, the live update
// of the newest bar from the quote snapshots, the indicator in use and the highest and lowest price labels.
//
// The chart is a view over its model: what the model asks of the view (a redraw, the crosshair, the detail panel)
// goes through protected hooks, which a test may override to watch them. The layout (setFrame) places the three
// panes in bottom-left coordinates (y grows upwards): the K-line pane of six sections, the volume pane and the
// indicator pane of two sections and a caption row each, the title rows on top and a date row at the bottom.
// Main thread only.

#include "client/records/ChartRecords.h"
#include "client/records/SinHqInfo.h"
#include "ui/charts/DataFXTDelegate.h"
#include "ui/charts/indicators/CalcZb.h"
#include "ui/kit/EUBase.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

class CrossView;
class QComboBox;
class DataFxtDetailComponent;
class DataFxtDrawView;

class DataFxtComponent : public EUBase {
    Q_OBJECT
public:
    // The model alone, with no layout (eGetData, the data hub whose trading sessions place the minute bars, unset).
    explicit DataFxtComponent(QWidget* parent = nullptr);
    // The chart laid out in the frame; the single-stock screen passes 20, 17, 30, 15, 15. It is not registered
    // for replies: the screen requests its bars.
    DataFxtComponent(const QRect& frame, EGetData* theData, float titleHeight, float dateHeight, float btnHeight,
                     float titleFont, float btnFont, QWidget* parent = nullptr);
    ~DataFxtComponent() override;

    // ---- data
    std::optional<SinHqInfo> currInfo;
    QList<Analyse_Unit> m_AnalyseData; // oldest first
    QList<zb_Unit> m_ZbData;           // one per bar, rebuilt by the indicator computations
    CalcZb myCalcZb;
    qint32 m_ReadNum = 0;     // bars held; also where the next request for older bars starts
    qint32 m_PerReadNum = 280;
    qint32 theOffset = 0;     // the server's position of the last block, kept for the screen
    bool isAllData = false;   // the server has no older bars
    bool moreFxtFlag = false; // a request for older bars is outstanding
    bool dataFlag = false;    // bars have been loaded; nothing is drawn before
    qint32 periodIndex = 4;   // 0..3 minutes (5, 15, 30, 60), 4 day, 5 week, 6 month
    qint32 zbIndex = 0;       // indicator of the indicator pane, 0..20
    qint32 fqFlag = 0;        // price adjustment: 0 none, 1 forward, 2 backward
    qint32 drawIndex = 2;     // entry of drawNumArray shown after a load
    QStringList drawNumArray;
    QStringList periodArray;
    QStringList zbArray;
    DataFXTDelegate* myDelegate = nullptr; // the host screen, not owned
    QStringList positionArray;             // SAR's direction per bar

    // ---- window and scales
    qint32 m_DrawNum = 0;
    qint32 m_LeftNum = 0;
    qint32 cursor = 0;
    float dPer = 0;        // slot of one bar
    float m_dWidth = 0;    // body of a bar
    float m_dDistance = 0; // gap between bars
    float m_MaxPrice = 0;
    float m_MinPrice = 0;
    qint32 m_MaxVol = 0;
    float fVolUnit = 0; // 10, 100, 1000 or 10000 once set
    float m_PricePerUnit = 0;
    qint32 m_MaxIndex = 0;
    qint32 m_MinIndex = 0;
    float m_MaxZb = 0;
    float m_MinZb = 0;
    float oriAmount = 0; // day amount and volume at the last load or weekly/monthly update
    float oriVol = 0;
    qint16 m_nZoomfreshConunt = 0;

    // ---- layout, set by the layout code
    float drawWidth = 0;
    float m_fPerUnitHeight = 0; // the K-line pane is 6 units high
    QRectF kLineRect;           // y grows upwards from the bottom edge
    QRectF volRect;
    QRectF zbRect;
    QRectF leftDetailRect;  // the detail panel's places, away from the crosshair
    QRectF rightDetailRect;
    float dateHeight = 0;
    float titleHeight = 0;
    float btnHeight = 0;
    float titleFont = 0;
    float btnFont = 0;
    float viewWidth = 0;
    float viewHeight = 0;
    float perSecHeight = 0;
    float perSecWidth = 0;
    qint16 m_nShowStyle = 0;
    QRectF InfoRect; // set only by setShowStyle
    // The cross, the bar's detail box (a child only while shown) and the drawing layer over the chart.
    CrossView* fxtCross() const { return m_fxtCross; }
    DataFxtDetailComponent* detailView() const { return m_detailView; }
    DataFxtDrawView* drawView() const { return m_drawView; }
    struct AxisLabel {
        QString text;
        QRectF frame;
    };
    QList<AxisLabel> axisArray; // 0-5 prices, 6-7 volumes, 8 the volume unit, 9-11 indicator values
    // The captions over the panes, each on a black ground; frames in bottom-left coordinates.
    struct Caption {
        QString text;
        QRectF frame;
        QColor color;
        float fontSize = 13;
    };
    Caption nameField; // the stock and period (titleText)
    Caption pMA5, pMA10, pMA20;
    Caption vol1, vol2, vol3;
    Caption zb1, zb2, zb3, zb4;

    // ---- texts the view shows
    struct PriceLabel {
        QString text;
        QRectF frame;
    };
    QString titleText;         // stock name with the period
    PriceLabel m_maxpriceLabel; // tag 23
    PriceLabel m_minpriceLabel; // tag 24

    // ---- layout and drawing
    void setFrame(const QRect& frame);
    // Section 1 and above: the y of a price; 0 and below: the height of a volume above the volume pane's bottom.
    float getYPos(float value, qint32 secNum) const;
    // Writes the texts of the axis labels.
    void drawAxis();
    // Fills and places the captions for the bar at the cursor and, while the crosshair shows, the detail panel.
    void drawCaption();
    // Section 2: the indicator pane's range scale, as a distance below its bottom; section 1: the scale about its
    // middle line, as a height above its bottom; otherwise 0.
    float getZBYPos(float value, qint32 secNum) const;

    // Lays the panes out by a style: 0 from the left edge, 1 against the right edge (panes 2 narrower); other styles
    // keep them. The panes are given top-down and kept, like every rectangle of the chart, from the bottom. Nothing
    // calls it, so m_nShowStyle stays 0.
    void setShowStyle(qint16 style);

    // ---- interaction
    // The distance between two points, the differences taken in 32-bit float; nothing calls it.
    static float distanceBetweenTwoPoints(QPointF from, QPointF to);
    // Actions that do nothing; nothing calls them.
    void hisClickAction(qint32) {}
    void dealTheDirection(qint32) {}
    void OnActionDateOk(qint32, qint32) {}
    bool moveFlag = false; // the pointer moved since the last mouse-down
    qint16 m_nLeftPos = 0;
    qint16 m_nStartPosX = 0;
    qint16 nSelectIndex = 0;
    void dealKeyBoardEvent(QKeyEvent* event) override;
    void periodClickAction(qint32 tag);
    void zbClickAction(qint32 tag);
    // 0 none, 1 forward, 2 backward (with a note that the newest bar is then not kept current).
    void fqClickAction(qint32 tag);
    void OnActionOk(qint32 value);
    void showFxtDetail();
    void hideFxtDetail();

    // ---- called by the host screen
    // A new load: the bars replace the held ones only while m_ReadNum is 0.
    void showAnalyse(const QList<Analyse_Unit>& bars, const SinHqInfo& snapshot);
    // Older bars that end where the held ones start.
    void updateKLine(const QList<Analyse_Unit>& bars);
    // Keeps the newest bar current from a quote snapshot of date (yyyymmdd) at hour:minute; always true.
    bool refreshAnalyse(const SinHqInfo& snapshot, qint32 nowDate, qint32 nowHour, qint32 nowMinute);

    // ---- window, scales and labels
    void prepareData();
    void calData();
    void calDataEx();
    void calDataZoom();
    void calIt();
    void DisplayIt();
    void changeZb(qint32 index);
    void clearMaxMinPrice();
    void drawMaxMinPrice();
    // Index of the newest bar of that date and time, searching backwards; -1 without one.
    qint32 getTodayCursor(qint32 date, qint32 nowMinute) const;
    // The y of a price in the K-line pane.
    float priceY(float price) const;

    // ---- averages and indicators over the bars
    void calMA();
    void calVol();
    void calZB();

protected:
    virtual void requestRedraw();
    virtual void showDetail(const SinHqInfo& snapshot, qint32 period);
    virtual bool crossShown() const;
    virtual void hideCross();
    virtual void moveCross(QPointF point);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    CrossView* m_fxtCross = nullptr;
    DataFxtDetailComponent* m_detailView = nullptr;
    DataFxtDrawView* m_drawView = nullptr;
    // The indicator, period and adjustment pop-ups; their item indexes are the tags. Each carries its member's
    // name as its object name.
    QComboBox* zbButton = nullptr;
    QComboBox* zqButton = nullptr;
    QComboBox* fqButton = nullptr;

    void layOut();
    void layoutLabel();
    void placeCaptions();
    void placeButtons();
    QList<Caption*> captions();
    void drawCaptions(QPainter& painter) const;
    void placeCrossOnCursor(float x);
    void placeCrossOnBar();
    qint32 barUnder(float x) const;
    void drawFrames(QPainter& painter) const;
    void drawKLine(QPainter& painter) const;
    void drawVol(QPainter& painter);
    void drawZb(QPainter& painter);
    void drawBARLine(QPainter& painter) const;
    float barX(qint32 position) const { return m_dWidth * 0.5f + float(position) * dPer; }
    void sizeSlots(qint32 fewBars);
    void refreshMinuteBar(const SinHqInfo& q, qint32 nowDate, qint32 nowHour, qint32 nowMinute);
    void refreshDayBar(const SinHqInfo& q, qint32 nowDate);
    void refreshLongBar(const SinHqInfo& q, qint32 nowDate);
};
