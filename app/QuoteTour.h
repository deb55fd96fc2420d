#pragma once
// After the quote login, and until the quote screens exist, the client shows what they would: the first page of
// the Shanghai and Shenzhen A-share list sorted by rise, the best bid and ask of its first stock, and the sections
// of that stock's company information.

#include "client/protocol/AsyncReceiver.h"
#include "client/protocol/EGetData.h"

#include <QObject>
#include <QString>

class QuoteTour : public QObject, public AsyncReceiver {
    Q_OBJECT
public:
    explicit QuoteTour(EGetData& hub, QObject* parent = nullptr);
    void start();
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override;

signals:
    void line(const QString& text);
    void finished(bool ok);

private:
    EGetData& m_hub;
    qint32 m_windIndex = 0;
    QString m_code;
};
