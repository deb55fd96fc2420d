/*
 * Test doubles that answer the quote client's questions from plain public fields and record what
 * the client does to them. A test sets the fields, drives the client, then reads back the
 * deliveries, the names of the view calls and the number of site changes. The hub double picks its
 * login site from a list through one index: dealChangeNextHqSite advances it, while asking for the
 * next site leaves it alone.
 */
#pragma once
// Stand-ins for the data hub, the main view and a screen, as the quote client sees them.

#include "client/protocol/AsyncReceiver.h"
#include "client/protocol/CommDelegate.h"
#include "client/protocol/QuoteMenuDelegate.h"

#include <QList>
#include <QStringList>

#include <functional>

struct Delivery {
    qint32 funcId = 0;
    qint32 reqIndex = 0;
    HqResultData result;
};

class RecordingReceiver : public AsyncReceiver {
public:
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override
    {
        // The entry is stored before the callback runs, so a callback that inspects deliveries
        // already finds its own. It receives a reference into the list, which holds only until the
        // list is changed.
        deliveries.append({funcId, reqIndex, result});
        if (onDelivery) {
            onDelivery(deliveries.last());
        }
    }

    QList<Delivery> deliveries;
    std::function<void(const Delivery&)> onDelivery;
};

class FakeDataHub : public QuoteCommDelegate {
public:
    bool IsNetWorkOk() override { return networkOk; }
    bool IsHttpProxyWork() override { return proxyOn; }
    QString getHttpProxyAddress() override { return proxyAddress; }
    QString getHttpProxyPort() override { return proxyPort; }
    QString getHttpProxyUsername() override { return proxyUser; }
    QString getHttpProxyPassword() override { return proxyPassword; }

    std::optional<TradeSite> GetHqLoginSite(bool) override
    {
        if (sites.isEmpty()) {
            return std::nullopt;
        }
        // The modulo keeps an index set past the end usable: with three sites, current 4 picks
        // site 1.
        return sites.at(current % sites.size());
    }
    std::optional<TradeSite> getNextHqLoginSite() override
    {
        // A lone site would wrap round to itself, so fewer than two sites means there is no next
        // one.
        if (sites.size() < 2) {
            return std::nullopt;
        }
        return sites.at((current + 1) % sites.size());
    }
    void dealChangeNextHqSite() override
    {
        // Counted even when the index cannot move, so a test sees the attempt with one site or
        // none.
        ++siteChanges;
        if (sites.size() >= 2) {
            current = (current + 1) % sites.size();
        }
    }
    qint32 getHourDiff() override { return hourDiff; }
    qint32 getMinuteDiff() override { return minuteDiff; }
    qint32 getSecondDiff() override { return secondDiff; }
    bool IsReplyReadable(qint16 funcId, const QByteArray& reply) override
    {
        return !readable || readable(funcId, reply);
    }

    void addSite(const QString& ip, qint32 port)
    {
        TradeSite site;
        site.ip = ip;
        site.nport = port;
        sites.append(site);
    }

    bool networkOk = true;
    bool proxyOn = false;
    QString proxyAddress;
    QString proxyPort;
    QString proxyUser;
    QString proxyPassword;
    QList<TradeSite> sites;
    int current = 0;
    int siteChanges = 0;
    qint32 hourDiff = 0;
    qint32 minuteDiff = 0;
    qint32 secondDiff = 0;
    std::function<bool(qint16, const QByteArray&)> readable; // none: every reply is readable
};

class FakeMainView : public QuoteMenuDelegate {
public:
    void afterReconnRefresh() override { calls << QStringLiteral("afterReconnRefresh"); }
    void reloadAtNextRefresh() override { calls << QStringLiteral("reloadAtNextRefresh"); }
    void showConnTips() override { calls << QStringLiteral("showConnTips"); }
    void showInitConnTips() override { calls << QStringLiteral("showInitConnTips"); }

    // Matches the whole recorded name, so a misspelt one quietly counts 0.
    qsizetype count(const char* name) const { return calls.count(QString::fromLatin1(name)); }

    QStringList calls;
};
