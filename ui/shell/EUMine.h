#pragma once
// The mine panel: a read-only text area (15 points, olive on black) the main view keeps beside its screens. It is
// made and sized but nothing fills it or shows it; its text area follows its size from its own origin.

#include "ui/kit/ControlDelegates.h"
#include "ui/kit/EUBase.h"

#include <QRectF>
#include <QStringList>

#include <memory>

class CustonTextView;

class EUMine : public EUBase, public getFocusDelegate {
    Q_OBJECT
public:
    EUMine(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~EUMine() override;

    static QColor textColor() { return QColor::fromRgbF(192.0f / 255, 192.0f / 255, 0, 1); }

    void setFrame(const QRect& frame);

    // getFocusDelegate: the panel has nothing to do with its text area's reports.
    void getFocus(qint32) override {}
    void getEnter(qint32) override {}
    void getEsc(qint32) override {}
    void getKeyUp(QKeyEvent*) override {}

    QRectF viewRect;
    QStringList titleInfoArray;
    // The text area, kept off the panel's children: the panel never shows it.
    CustonTextView* textView() const { return m_textView.get(); }
    QString textValue;
    qint32 selectIndex = 0;

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    std::unique_ptr<CustonTextView> m_textView;
};
