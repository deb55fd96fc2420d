#pragma once
// A channel: a named, preconfigured group of clients that the engine keeps running by itself, for callers that
// want a ready client of a named service. An RPC channel opens one client per connection slot ("CN") of every host
// of its cluster, each on a single-host cluster of its own; an Inet channel holds one client for the whole cluster.
// The engine starts and stops the channels with itself, lets them restart failed clients from its heartbeat and
// hands out one of their clients by name, round robin or least loaded.
//
// The client and cluster lists are filled once, while the engine is configured, and only read afterwards.

#include "rudiv/src/EngineConfig.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CRIZaduze;
class CTACluster;
class CTAClient;

class CTAChannel
{
public:
    enum : int32_t
    {
        kKindNone = 0,
        kKindRPC = 1,
        kKindINet = 2,
    };
    enum : int32_t
    {
        kRoundRobin = 0,
        kLeastLoaded = 1,
    };
    static constexpr uint16_t knClientDefType = 40;
    static constexpr const char* kStrClientDefVer = "1.1.009";
    static constexpr const char* kStrClientDefOEM = "kiv";
    static constexpr uint16_t knRpcClientType = 120;

    CTAChannel(CRIZaduze* pEngine, int64_t tNow);
    ~CTAChannel();
    CTAChannel(const CTAChannel&) = delete;
    CTAChannel& operator=(const CTAChannel&) = delete;

    // Configure from the host element's attributes.
    void SetRPCClient(const RudivAttributes& host);
    void SetINetClient(const RudivAttributes& host);

    void Start();
    void Shutdown();
    // Every check interval (seconds) asks each client whether it is ready, which restarts a failed one.
    void CheckClient(int64_t tNow, uint32_t nInterval);
    // A ready client, or null; the caller adds the reference it hands out.
    CTAClient* QueryClient();
    // Releases every client and deletes the owned clusters.
    void Release();

    int32_t GetKind() const { return m_nKind; }
    int32_t GetBalanceMode() const { return m_nBalanceMode; }
    const std::vector<CTAClient*>& Clients() const { return m_clients; }
    const std::vector<std::unique_ptr<CTACluster>>& Clusters() const { return m_clusters; }

private:
    CTACluster* FindCluster(const RudivAttributes& host);

    CRIZaduze* m_pEngine;
    std::vector<CTAClient*> m_clients;
    std::vector<std::unique_ptr<CTACluster>> m_clusters;
    int32_t m_nKind = kKindNone;
    int32_t m_nBalanceMode = kRoundRobin;
    std::atomic<int32_t> m_nCounter{0};
    std::atomic<int64_t> m_tLastCheck;
};
