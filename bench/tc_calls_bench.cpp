// Trading calls of a logged-in client against a loopback trading site, and the dictionary download:
// - TcFunctionCall/<pages>: one function call whose answer comes in that many pages (calls per second).
// - TcDictionaryAssembly: a 1 MiB dictionary taken in 4,000-byte chunks, checked and installed (bytes per second).

#include "bench/RatioReport.h"
#include "TradeBenchSite.h"

#include "ix/CIXDict.h"
#include "peers/transport/TradeServer.h"
#include "rudiv/src/applayer-5x/dediz/TcClient.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-5x/dediz/TcJob.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"
#include "security/Md5.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using loopkit::CTradeSite;
using loopkit::tagTRADECALLANSWER;
using loopkit::tagTRADEREQUEST;
using loopkit::tagTRADESITE;

using namespace tradebench;

// The logged-in client and its site, shared by both benchmarks. The site's handler captures this
// and reads pages on each call, so the object must stay at one address and outlive the site's
// traffic.
struct Bench {
    std::unique_ptr<CTcCliModel> model;
    std::unique_ptr<CTradeSite> site;
    CTcClient* client = nullptr;
    std::string pages[2][10]; // 1 page, 10 pages of 20 rows

    // The order matters: the model is set up first, then the answers are prepared, then the site
    // starts, and only then is the client pointed at it and logged in.
    Bench()
    {
        model = std::make_unique<CTcCliModel>(benchFolder("tc_calls_bench").c_str(), nullptr, "Org", "Uid", 0, 14, 1);
        char szError[256] = {};
        if (!model->InitInstance(szError, sizeof(szError)))
            std::fprintf(stderr, "model: %s\n", szError);
        model->m_bServerKeySignRequired = 0;
        model->m_bFindBestSite = 0;
        model->m_bInitQueryOn = 0;
        CTcPeer* pKeyed = model->CreatePeer(0, false);
        const std::string login = PackDict({{100, {120, 134, 125, 123, 138, 1248, 1214, 1303, 1216, 1206, 1203}},
                                            {101, {1212, 120, 122, 125, 1248, 110}}});
        const std::string funcs = PackDict({{112, kCallFields}, {113, {1250}}, {200, kCallFields}, {201, {7, 8}}});
        tagTRADESITE s = PlainSite(pKeyed, login, funcs);
        for (int nShape = 0; nShape < 2; ++nShape) {
            const int nPages = nShape ? 10 : 1;
            for (int p = 0; p < nPages; ++p) {
                // The head line carries the row total of the whole answer and, except on the last
                // page, the name of the next one. With ten pages, the first begins "0||200||P2|"
                // and the tenth "0||200|||"; the single page begins "0||20|||".
                std::string text = "0||" + std::to_string(nPages * 20) + "||" +
                                   (p + 1 < nPages ? "P" + std::to_string(p + 2) : std::string()) + "|\r\n";
                for (int r = 0; r < 20; ++r)
                    text += "row" + std::to_string(p * 20 + r) + "|" + std::to_string(r) + "|\r\n";
                pages[nShape][p] = text;
            }
        }
        // Plays the trading site. Functions 100 and 112 get fixed one-row answers; every other
        // function gets the prepared pages.
        s.m_call = [this](uint16_t wFunc, int nPage, const tagTRADEREQUEST& r) -> tagTRADECALLANSWER {
            if (wFunc == 100)
                return {0, "0||1|||\r\n12|10086|Bench|1|S|F|\r\n"};
            if (wFunc == 112)
                return {0, "0||1|||\r\nCK|\r\n"};
            // The page count rides on the call's option byte (the branch id low byte is 0): 10 pages when the
            // parameter set asked for them, which shows in the request.
            const bool bTen = r.m_strBody.find("TEN") != std::string::npos;
            // The remainder keeps the index inside the chosen shape: page 13 of the ten-page shape
            // reads slot 3, and the one-page shape reads slot 0 whatever the number.
            return {0, pages[bTen ? 1 : 0][std::min(nPage % (bTen ? 10 : 1), 9)]};
        };
        pKeyed->DbgReleasePeerInstance(__FILE__, __LINE__);
        // Started before AddSite, which needs the port the site listens on.
        site = std::make_unique<CTradeSite>(s);
        site->Start();
        model->AddSiteGroup(1, "bench", false);
        model->AddSite(1, 1, "site", "127.0.0.1", site->Port(), 0, 0, enumTCPTUNNELMODE(0));
        client = model->CreateClient(0);
        client->SetGrpID(1);
        client->SetClientAccount(8, "10086", "jy", "tx");
        // The login is waited for here, so its cost falls outside the timed loops. The job's error
        // fields are read before it is released.
        CTcJob* pJob = client->TraderLogin(nullptr, 0, 0);
        pJob->WaitForCompletion(30000);
        if (pJob->m_nErrType != 0)
            std::fprintf(stderr, "login: %d %s (%s)\n", pJob->m_nErrCode, pJob->m_szErrInfo, pJob->m_szStepText);
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
};

// Built on first use and then kept: the framework may run a benchmark function several times while
// it settles the iteration count, and those runs share one login. It is never deleted, so no
// teardown happens at exit.
Bench& B()
{
    static Bench* b = new Bench;
    return *b;
}

void TcFunctionCall(benchmark::State& state)
{
    Bench& b = B();
    const bool bTen = state.range(0) == 10;
    CTcParameterSet params;
    // This text is what the site's handler searches the request body for when it picks the
    // ten-page or the one-page answer.
    params.SetParameter(121, bTen ? "TEN" : "ONE");
    for (auto _ : state) {
        b.site->ResetPages();
        CTcJob* pJob = b.client->SendRequest(1, 1, 200, VIZUJOB_SYNC, &params, 0, TCJOBF_NORECONNECT);
        pJob->WaitForCompletion(30000);
        // Each page holds 20 rows, so 20 or 200 must have arrived; a call that lost a page is
        // reported as an error instead of counting as a fast one.
        if (pJob->m_nErrType != 0 || pJob->m_ResultSet.GetRowsReceived() != int(state.range(0)) * 20)
            state.SkipWithError(pJob->m_szErrInfo);
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time, because the calling thread spends much of a call waiting for the job and its CPU time
// would miss that.
BENCHMARK(TcFunctionCall)->Arg(1)->Arg(10)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The chunks of the download, fed to the job as the site's answers would come.
void TcDictionaryAssembly(benchmark::State& state)
{
    Bench& b = B();
    static const std::string dict = PackDict({{200, kCallFields}, {201, {7, 8}}}, 1u << 20);
    tagMD5BIN digest{};
    // One digest over the whole dictionary; every chunk repeats it at its head.
    kiv::MD5Bin_Buffer(reinterpret_cast<const BYTE*>(dict.data()), DWORD(dict.size()), &digest);
    CTcPeer* pPeer = b.client->GetTcPeer();
    for (auto _ : state) {
        b.client->SetClientState(TCSTATE_LOGGINGIN);
        // The job is made directly, not through TraderLogin, so the loop below can hand it the
        // chunks itself and no site takes part in the timing.
        auto* pJob = new CTcJob(b.model.get(), b.client, TCJOB_LOGIN, 0, TCJOBF_HELD, 0, nullptr);
        pJob->SetOwnerOfJob(b.client, pPeer);
        pJob->m_DictState.cFuncType = 2;
        // The last chunk may be short, as substr stops at the end: exactly 1 MiB would make 262
        // full chunks and one of 576 bytes.
        for (size_t at = 0; at < dict.size(); at += 4000) {
            const std::string chunk = dict.substr(at, 4000);
            // Chunk layout: 16 bytes of digest, then total size, offset and chunk length as 32-bit
            // numbers, then the data. A full chunk thus has a body of 4,028 bytes.
            std::string body(reinterpret_cast<const char*>(&digest), 16);
            body += Le32(uint32_t(dict.size())) + Le32(uint32_t(at)) + Le32(uint32_t(chunk.size())) + chunk;
            tagSKEPTRANSACTION* pTalking =
                pPeer->DbgAllocTcTalking(TCTALK_DICT, 3014, SPREADBUF_SMALL, 0, 0, __FILE__, __LINE__);
            // The buffer must hold the answer head and the body before the copy, and m_pBuf is
            // read only after the resize, which may move it. The body starts at TC_ANS_HEAD, and
            // m_dwPacker counts the body alone.
            b.model->ResizeMsgBufEx(pTalking->m_pAnsMsg, DWORD(TC_ANS_HEAD + body.size()), 0);
            std::memcpy(pTalking->m_pAnsMsg->m_pBuf + TC_ANS_HEAD, body.data(), body.size());
            pTalking->m_pAnsMsg->m_dwPacker = DWORD(body.size());
            bool bRepeat = false;
            pJob->recv_get_dict(pTalking, bRepeat);
            pPeer->DbgDiscardTcTalking(pTalking, __FILE__, __LINE__);
        }
        if (pJob->m_nErrType != 0)
            state.SkipWithError(pJob->m_szErrInfo);
        pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    }
    // The client is shared with TcFunctionCall, so the logging-in state set for each job is put
    // back to logged in.
    b.client->SetClientState(TCSTATE_LOGGEDIN);
    // Counts dictionary bytes only, without the 28 bytes in front of each chunk.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dict.size()));
}
BENCHMARK(TcDictionaryAssembly)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
