#pragma once
// A drawing layer of the K-line chart's full size that is kept dormant: it draws only while dataFlag is set,
// and nothing sets it. Its two mappings read the chart's scales. Main thread only.

#include <QWidget>

class DataFxtComponent;

class DataFxtDrawView : public QWidget {
    Q_OBJECT
public:
    explicit DataFxtDrawView(const QRect& frame, QWidget* parent = nullptr);

    DataFxtComponent* m_pparent = nullptr; // the chart, not owned
    bool dataFlag = false;

    void setFrame(const QRect& frame) { setGeometry(frame); }
    void drawTheView() { update(); }
    // secNum 1 and above: the y of a price in the K-line pane; 0 and below: the height of a volume.
    float getYPos(float value, qint32 secNum) const;
    // secNum 2: the indicator pane's y of a value; 1: the middle-based y; otherwise 0.
    float getZBYPos(float value, qint32 secNum) const;
    void drawKLine(QPainter&) {}
    void drawVol(QPainter&) {}
    void drawZb(QPainter&) {}
    void drawBARLine(QPainter&) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};
