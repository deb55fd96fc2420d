#pragma once
// The bar along the bottom of the main window: four index quotes (last value, change, change in per cent) and,
// on the right, the quote connection's text (the site in use, no connection, the server's initialisation
// countdown, a reconnection). It asks for eight index snapshots at once and keeps them in the data hub's
// codeinfo_data, which the quote panel also reads. A double click on an index opens its intraday chart; a click
// on the connection text while no link is up asks the main view to reconnect. Main thread only.

#include "client/records/SinHqInfo.h"
#include "ui/kit/EUBase.h"

class QLabel;

class EUBottom : public EUBase {
    Q_OBJECT
public:
    // Market digit and six-digit code of each index asked for.
    static constexpr const char* kIndexCodes = "19999991999998199999703990010399002039900303990050399006";

    EUBottom(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~EUBottom() override;

    bool dataFlag = false;
    bool initFlag = false;
    bool connFlag = false;
    qint32 theRepeatCount = 0;

    void setTheRepeatCount(qint32 count) { theRepeatCount = count; }
    void setInitFlag(bool flag) { initFlag = flag; }

    void getDpData();
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override;
    void showTips();
    void showInitTips();
    void showRefreshTips();
    void showAfterInitTips();
    void setTips(const QString& text);
    QString tips() const;
    // A click at x in window coordinates, single (1) or double (2).
    void clickAt(qreal x, qint32 clickCount);
    // The text of an index snapshot ("%.2f   %.2f   %.2f%").
    static QString indexText(const SinHqInfo& info);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* tipField = nullptr; // the connection text, named "tipField"
    bool m_doubleClick = false;
};
