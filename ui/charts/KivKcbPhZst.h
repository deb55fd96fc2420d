#pragma once
// The after-hours chart of a STAR-board stock: yellow volume bars per minute from 15:04 on, the volume scale, the
// last price and the number of ticks. Unlike the other charts it asks the quote server for its own data
// (function 4643): registered with the quote client, it repeats the request every 5 seconds while its alpha is
// not 0 and it is shown; hiding it (its window closing) stops the requests. Top-left coordinates. Main thread only.

#include "client/protocol/AsyncReceiver.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>

class EGetData;

// One tick of the after-hours reply.
struct TickInfo2 {
    qint64 second = 0; // seconds; only the remainder within the hour is used
    float nowPrice = 0;
    quint32 nowVol = 0;
    qint64 volinstock_dif = 0;
    qint32 inOutFlag = 0;
    qint32 minute = 0;
    qint8 hkttflag = 0;
    qint8 hkinoutflag = 0;
};

class KivKcbPhZst : public QWidget, public AsyncReceiver {
    Q_OBJECT
public:
    // Registers with the data hub's quote client (when there is one).
    KivKcbPhZst(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~KivKcbPhZst() override;

    static constexpr qint32 kFunc = 4643;
    static constexpr int kBodySize = 40;
    static constexpr int kReplyHead = 54; // reply header, market, code, reserve and the count
    static constexpr int kTickSize = 18;

    QMutex dataCondition; // guards m_phzstarr
    QRect m_rect;
    QPointer<QTimer> m_timer; // the 5-second request timer while running
    int pollInterval = 5000;  // milliseconds
    float m_titleheight = 35;
    float m_fleftblank = 50;
    float m_frightblank = 10;
    float m_ftimeheight = 25;
    float perSecWidth = 0;
    qint64 m_nmaxvol = 0;
    std::array<qint64, 35> m_nphvol{};
    float m_flastprice = 0;
    qint32 m_ntickcount = 0;
    qint32 m_nlastminute = 0;
    qint16 m_setcode = 0;
    qint32 windindex = 0;
    qint32 m_nxsflag = 2;
    EGetData* eGetData = nullptr;
    QString m_zqdm;
    QList<TickInfo2> m_phzstarr;

    float alphaValue() const { return m_alpha; }
    void setAlphaValue(float value);

    void setFrame(const QRect& frame);
    void viewWilAppear();
    void viewWilDisAppear();
    void ProcessTimerInfo();
    void OnTime();
    void FetchPhzstInfo();
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override;
    using AsyncReceiver::OnReceiveData;
    void ShowPhzst(const QList<TickInfo2>& ticks);

    // The 40-byte request body for a market and code.
    static QByteArray requestBody(qint16 setcode, const QString& code);
    // The ticks of a reply body from offset 0 of the reply (header included); records past its end are not read.
    static QList<TickInfo2> parseTicks(const QByteArray& reply);
    // The ticks summed per minute of the hour, as the chart shows them.
    struct TickCounts {
        std::array<qint64, 35> perMinute{};
        qint32 lastMinute = 0; // the largest minute used plus 1, at most 31
        qint64 maxVol = 0;     // the largest minute volume
        qint32 count = 0;
        float lastPrice = 0;
    };
    static TickCounts countTicks(const QList<TickInfo2>& ticks);
    // The scale top of the largest minute volume.
    static qint64 scaleTop(qint64 maxVol);
    // The number of 3-minute time sections from minute 4 up to the last minute; at least 1.
    qint32 sections() const;
    // The time texts of the axis: "15:04", then one per further section.
    QStringList timeLabels() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void clearCounts();
    float m_alpha = 1;
};
