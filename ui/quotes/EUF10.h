#pragma once
// The company-information view: the quote server's titled sections of a security as up to sixteen tabs in two
// rows across the top (70-point columns from the centre line) and the chosen section's text below. Opening a
// security asks for its section list (4211); the list's arrival asks for the first section's text (4212);
// space and delete walk through every section. Server texts are shown as plain text.

#include "client/records/ChartRecords.h"
#include "ui/kit/ControlDelegates.h"
#include "ui/kit/EUBase.h"

#include <QList>
#include <QRectF>

class CustonTextView;
class QLabel;

class EUF10 : public EUBase, public getFocusDelegate {
    Q_OBJECT
public:
    static constexpr int kTabs = 16;

    EUF10(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);

    void setFrame(const QRect& frame);
    // Shows the company information of a security; the previous security's tabs and text are cleared at once.
    void getF10Data(const QString& code, qint32 market, bool reloadFlag);
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override;
    void dealSelectedTitleChange(qint32 index);
    void layoutTitle();
    void dealKeyBoardEvent(QKeyEvent* event) override;
    // The section a click at a point of the view chooses, by its column from the centre line; none outside the
    // tab strip.
    std::optional<qint32> sectionAt(const QPointF& point) const;

    void getFocus(qint32) override {}
    void getEnter(qint32) override {}
    void getEsc(qint32) override {}
    void getKeyUp(QKeyEvent* event) override { dealKeyBoardEvent(event); }

    QRectF viewRect;
    QList<F10Title_Unit> titleValue;
    qint32 selectIndex = 0;
    QString textValue;

    static QColor chosenColor() { return QColor::fromRgbF(1, 80.0f / 255, 80.0f / 255); }
    static QColor tabColor() { return QColor::fromRgbF(34.0f / 255, 1, 1); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The sixteen tabs, tags 0 to 15, each named "titleArray", and the section's text, named "textView".
    QList<QLabel*> titleArray;
    CustonTextView* textView = nullptr;

    void requestSection(qint32 index);
    void colourTabs();
    void showText(const QString& text);
};
