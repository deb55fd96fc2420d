#pragma once
// A stand-in session, job, host and quote maintainer for the answer cache, and request and answer bodies of the
// quote functions it knows. The session behaves as the session manager's does around its hooks: a job the send hook
// does not take goes to the "server" (sent), a finished job the receive hook does not consume reaches the caller
// (delivered), and the cache's own answers arrive as delivered jobs.

#include "SessionManager/LocalServices/CDataCache.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The count starts at 1 for the creator, and the Release that brings it to zero deletes the
// object. A job on the stack must therefore not be released down to zero.
class FakeJob : public ICacheJob {
public:
    FakeJob(std::string strClassName, int32_t nReqNo, std::string body, int32_t nTarget = 0)
        : m_strClassName(std::move(strClassName)), m_nReqNo(nReqNo), m_nTarget(nTarget), m_body(std::move(body))
    {
    }
    // The function is carried by the name, such as "User:Info", and the request number stays 0.
    // The caller owns the one reference.
    static FakeJob* Named(const std::string& strName, const std::string& body)
    {
        FakeJob* pJob = new FakeJob("CTAJob_InetTQL", 0, body);
        pJob->m_strName = strName;
        return pJob;
    }

    std::string GetClassName() override { return m_strClassName; }
    int32_t GetReqNo() override { return m_nReqNo; }
    void SetReqNo(int32_t nReqNo) override { m_nReqNo = nReqNo; }
    int32_t GetTarget() override { return m_nTarget; }
    void SetTarget(int32_t nTarget) override { m_nTarget = nTarget; }
    std::string GetName() override { return m_strName; }
    void SetName(const std::string& strName) override { m_strName = strName; }
    std::string GetBody() override { return m_body; }
    void SetBody(const std::string& body) override { m_body = body; }
    uint64_t GetJobData() override { return m_nJobData; }
    // The flag is reported apart from the text, so a job data string set to empty differs from one
    // that was not set.
    bool GetJobDataString(std::string& strText) override
    {
        strText = m_strJobDataString;
        return m_bHasJobDataString;
    }
    void SetJobDataString(const std::string& strText) override
    {
        m_strJobDataString = strText;
        m_bHasJobDataString = true;
    }
    void GetError(std::string& strInfo, int32_t& nCode, int32_t& nType) override
    {
        strInfo = m_strErrInfo;
        nCode = m_nErrCode;
        nType = m_nErrType;
    }
    void SetError(const std::string& strInfo, int32_t nCode, int32_t nType) override
    {
        m_strErrInfo = strInfo;
        m_nErrCode = nCode;
        m_nErrType = nType;
    }
    void AddRef() override { ++m_nRefs; }
    void Release() override
    {
        // Decrement and test form one atomic step, so when several threads release the job, one of
        // them sees zero and deletes it.
        if (--m_nRefs == 0)
            delete this;
    }

    std::string m_strClassName;
    int32_t m_nReqNo;
    int32_t m_nTarget;
    std::string m_body;
    std::string m_strName;
    // A non-zero default lets a test see that a copy took over the caller's job data.
    uint64_t m_nJobData = 77;
    uint32_t m_nType = 0;
    std::string m_strJobDataString;
    bool m_bHasJobDataString = false;
    std::string m_strErrInfo;
    int32_t m_nErrCode = 0;
    int32_t m_nErrType = 0;
    std::atomic<int> m_nRefs{1};
};

class FakeSession : public ICacheSession {
public:
    explicit FakeSession(CDataCache& cache, std::string strAccount = "acct")
        : m_cache(cache), m_strAccount(std::move(strAccount))
    {
    }
    // Jobs still unanswered carry the reference taken in Execute. The loop runs over m_outstanding
    // and not m_sent, because answered jobs remain in m_sent although their reference is gone.
    ~FakeSession() override
    {
        for (FakeJob* pJob : m_outstanding)
            pJob->Release();
    }

    bool IsConnected() override { return m_bConnected; }
    std::string GetSessionName() override { return m_strName; }
    std::string GetAccountID() override { return m_strAccount; }
    // The new job has request number 0 and an empty body, which the caller has to fill in.
    // Clearing m_bCanCopy makes creation fail with null.
    ICacheJob* CreateJob(const std::string& strClassName, uint64_t nJobData, uint32_t nType) override
    {
        if (!m_bCanCopy)
            return nullptr;
        FakeJob* pJob = new FakeJob(strClassName, 0, "");
        pJob->m_nJobData = nJobData;
        pJob->m_nType = nType;
        return pJob;
    }
    int Execute(ICacheJob* pJob) override
    {
        // The hook runs before the mutex is taken, because the cache may call PushAnswer from
        // inside it and that locks the same non-recursive mutex. Execute returns 0 either way, so
        // a test learns from m_sent whether the job went out.
        if (m_cache.OnSendBefore(this, pJob) == 0) {
            pJob->AddRef(); // the server holds it until it answers
            std::lock_guard<std::mutex> hold(m_mutex);
            m_sent.push_back(static_cast<FakeJob*>(pJob));
            m_outstanding.insert(static_cast<FakeJob*>(pJob));
        }
        return 0;
    }
    void PushAnswer(ICacheJob* pJob) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // No reference is taken here; the list serves to compare pointers and to count.
        m_delivered.push_back(static_cast<FakeJob*>(pJob));
    }
    // The server's answer to a sent job: through the receive hook, then to the caller unless consumed.
    void Answer(FakeJob* pJob, const std::string& body, int32_t nErrCode = 0)
    {
        // Body and error go into the request's own job object before the hook runs, since the
        // cache reads the answer from there.
        pJob->m_body = body;
        pJob->m_nErrCode = nErrCode;
        if (nErrCode)
            pJob->m_strErrInfo = "server error";
        // This hook too runs unlocked, as it may deliver parked jobs through PushAnswer. A
        // non-zero result means the cache kept the answer for itself.
        if (m_cache.OnRecvAfter(this, pJob) == 0) {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_delivered.push_back(pJob);
        }
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            // Erasing finds the job once, so a second Answer for it releases nothing. The inner
            // scope ends before Release, which may delete the job.
            if (!m_outstanding.erase(pJob))
                return; // answered once already
        }
        pJob->Release();
    }
    // Compares addresses, so it stays valid for a job that has already been deleted.
    bool WasDelivered(FakeJob* pJob)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (FakeJob* p : m_delivered)
            if (p == pJob)
                return true;
        return false;
    }

    CDataCache& m_cache;
    std::string m_strAccount;
    std::string m_strName = "HQSession";
    bool m_bConnected = true;
    bool m_bCanCopy = true;
    std::mutex m_mutex;
    std::vector<FakeJob*> m_sent;
    std::vector<FakeJob*> m_delivered;
    std::set<FakeJob*> m_outstanding;
};

class FakeMaintainer : public ICacheQuoteMaintainer {
public:
    // Zero means subscribed. Entries have the form "code,market", such as "600519,1".
    int IfSubscribeStock(const char* lpszCodeMarket) override { return m_kept.count(lpszCodeMarket) ? 0 : 1; }
    int SubsrcibeNum() override { return static_cast<int>(m_kept.size()); }
    std::set<std::string> m_kept;
};

// The message list has a lock and the refresh counter is atomic, so the cache may call in from
// several threads. The maintainer is borrowed, and null stands for having none.
class FakeHost : public ICacheHost {
public:
    void PostAppMsg(int32_t nCode, const std::string& strText) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_messages.emplace_back(nCode, strText);
    }
    void PostViewRefresh() override { ++m_nRefreshes; }
    ICacheQuoteMaintainer* FindQuoteMaintainer() override { return m_pMaintainer; }

    std::mutex m_mutex;
    std::vector<std::pair<int32_t, std::string>> m_messages;
    std::atomic<int> m_nRefreshes{0};
    ICacheQuoteMaintainer* m_pMaintainer = nullptr;
};

// Writes the low byte first: 4651 is 0x122b, so a width of 2 stores 0x2b, then 0x12. The bytes
// must already exist in the string, and the width may be at most 4, the size of the value.
inline void PutLe(std::string& data, size_t at, uint32_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        data[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A single-stock quote request: market at 2, code at 4.
inline std::string StockRequest(int nFunc, int nMarket, const std::string& strCode)
{
    // The zero filling terminates the code. Up to 28 characters fit behind offset 4 without the
    // body growing past 32 bytes.
    std::string body(32, '\0');
    PutLe(body, 0, static_cast<uint32_t>(nFunc), 2);
    PutLe(body, 2, static_cast<uint32_t>(nMarket), 2);
    body.replace(4, strCode.size(), strCode);
    return body;
}

struct MaskStock {
    int nMarket;
    std::string strCode;
};

// A field-mask request for the stocks: masks at 2 and 6, count at 22, then market and 22-byte code per stock.
inline std::string MaskRequest(uint32_t nFirst, uint32_t nSecond, const std::vector<MaskStock>& stocks)
{
    // Two stocks give 24 + 48 = 72 bytes, with the second market at 48 and its code at 50. A code
    // of 22 characters fills its field and leaves no terminating zero.
    std::string body(24 + 24 * stocks.size(), '\0');
    PutLe(body, 0, 4651, 2);
    PutLe(body, 2, nFirst, 4);
    PutLe(body, 6, nSecond, 4);
    PutLe(body, 22, static_cast<uint32_t>(stocks.size()), 2);
    for (size_t i = 0; i < stocks.size(); ++i) {
        PutLe(body, 24 + 24 * i, static_cast<uint32_t>(stocks[i].nMarket), 2);
        body.replace(26 + 24 * i, stocks[i].strCode.size(), stocks[i].strCode);
    }
    return body;
}

// A field-mask answer: masks at 0 and 4, count at 24, entries of 68 + L bytes from 26.
inline std::string MaskAnswer(uint32_t nFirst, uint32_t nSecond, const std::vector<MaskStock>& stocks)
{
    // Masks 3 and 0x80000000 select 12 bytes, so an entry takes 80 bytes and three stocks make 26
    // + 240 = 266.
    const size_t nEntry = 68 + GetMaskDataLen(nFirst, nSecond);
    std::string body(26 + nEntry * stocks.size(), '\0');
    PutLe(body, 0, nFirst, 4);
    PutLe(body, 4, nSecond, 4);
    PutLe(body, 24, static_cast<uint32_t>(stocks.size()), 2);
    for (size_t i = 0; i < stocks.size(); ++i) {
        const size_t at = 26 + nEntry * i;
        PutLe(body, at, static_cast<uint32_t>(stocks[i].nMarket), 2);
        body.replace(at + 2, stocks[i].strCode.size(), stocks[i].strCode);
        // The filling starts behind the 2-byte market and the 22-byte code. Its letters shift by
        // one from stock to stock, so a test notices when the wrong entry is returned.
        for (size_t j = 24; j < nEntry; ++j)
            body[at + j] = static_cast<char>('a' + (i + j) % 26);
    }
    return body;
}
