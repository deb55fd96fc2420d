#pragma once
// The quote login as the login window runs it: the fastest quote site, the host base data with the server
// clock (4200), the code lists of both markets page by page (4210, 500 codes a page, Shenzhen first, then saved to
// the local cache), and the software version check (4622).

#include "client/protocol/AsyncReceiver.h"
#include "client/protocol/EGetData.h"

#include <QMap>
#include <QObject>
#include <QString>

class QuoteLoginRoad : public QObject, public AsyncReceiver, public asynclogindelegate {
    Q_OBJECT
public:
    static constexpr qint32 kPageSize = 500;

    // Registers with the hub's quote client; the hub outlives the road.
    explicit QuoteLoginRoad(EGetData& hub, QObject* parent = nullptr);
    ~QuoteLoginRoad() override;

    // Starts with the fastest-site search; finished() reports the outcome.
    void start();

    // The version check's answer ("MAJORVER", "MINORVER", "QUITFLAG", "RESULTSTAT").
    const QMap<QString, QString>& version() const { return m_version; }

    void DoAfterFindHqBest() override;
    void DoAfterFindBest() override {}
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override;

signals:
    void step(const QString& text);
    void finished(bool ok, const QString& message);

private:
    enum Request : qint32 { BaseData = 1, CodePage = 2, Version = 3 };
    void requestNextPage();
    void fail(const QString& message);

    EGetData& m_hub;
    qint32 m_windIndex = 0;
    // The codes announced so far per market: the pages' counts come from the server and may add up past
    // anything 16 bits hold.
    qint64 m_szAnnounced = 0;
    qint64 m_shAnnounced = 0;
    bool m_running = false;
    QMap<QString, QString> m_version;
};
