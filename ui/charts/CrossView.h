#pragma once
// The crosshair overlay of the two charts: a transparent view of the chart's size laid over it that draws a white
// vertical and horizontal line through the cursor while shown. Layout 1 is the intraday chart's (one area between
// a bottom time strip 17 high and a top title strip); layout 2 the K-line chart's, with its three pane rectangles.
// The owner moves, shows and hides it and calls refreshShow after each change; it computes nothing of its own.
// Positions and rectangles are in the charts' bottom-left coordinates. Mouse events fall through to the chart
// underneath (a right click opens the chart's menu). Main thread only.

#include <QRectF>
#include <QWidget>

class CrossView : public QWidget {
    Q_OBJECT
public:
    CrossView(const QRectF& frame, float perRowHeight, QWidget* parent = nullptr);

    float xPos = 0;
    float yPos = 0;
    float perRowHeight = 0; // kept for the owner; drawing does not use it
    float viewWidth = 0;
    float titleHeight = 0;
    bool showFlag = false;
    qint32 typeFlag = 0; // 1 intraday chart, 2 K-line chart
    QRectF topRect;      // layout 2: the K-line, volume and indicator panes
    QRectF midRect;
    QRectF btmRect;

    void setXPos(float x) { xPos = x; }
    void setYPos(float y) { yPos = y; }
    void setPerRowHeight(float h) { perRowHeight = h; }
    void setTitleHeight(float h) { titleHeight = h; }
    void setShowFlag(bool shown) { showFlag = shown; }
    void setTypeFlag(qint32 type) { typeFlag = type; }
    void setTopRect(const QRectF& r) { topRect = r; }
    void setMidRect(const QRectF& r) { midRect = r; }
    void setBtmRect(const QRectF& r) { btmRect = r; }

    // Takes the new frame (in the parent's coordinates) and its width, and redraws.
    void setFrame(const QRectF& frame);
    // Redraws the whole overlay.
    void refreshShow();

protected:
    void paintEvent(QPaintEvent* event) override;
};
