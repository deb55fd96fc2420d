// Transport records from the model's pools, and the error texts.

#include "mlang/mlang.h"
#include "skepsock/vizuerrors.h"
#include "skepsock/EngineManager.h"
#include "skepsock/vizumodel.h"
#include "skepsock/vizupeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Pack texts of the test: "T<id>".
const char* TestText(DWORD nId)
{
    // The returned pointer leads into this thread's one string, so it holds only until the next
    // call on the same thread; a caller has to copy the text before asking for another.
    static thread_local std::string text;
    text = "T" + std::to_string(nId);
    return text.c_str();
}

// The using-declarations take over the base constructors and make SetNextTransactionId callable
// from a test, which lets the id counter be put right before its wrap.
class TestModel : public CVizuCliModel {
public:
    using CVizuCliModel::CVizuCliModel;
    using CVizuCliModel::SetNextTransactionId;
};

// Pairs a fresh manager and model with a text source that answers "T<id>", so a test can tell
// which pack id was asked for without loading a language pack.
class VizuRecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitEngineManager(m_manager));
        m_pModel = new TestModel(&m_manager, 0);
        SetVizuTextSource(TestText);
    }
    void TearDown() override
    {
        // The source is set apart from the model and would outlast it; with TestText still in
        // place, the shipped-pack test below would read "T<id>" instead of the real texts.
        SetVizuTextSource(nullptr);
        delete m_pModel;
    }

    // An unknown pool name gives ~0u rather than 0, so a misspelled or renamed pool fails the
    // "nothing left" checks instead of passing them.
    DWORD PoolUsing(const char* lpszName)
    {
        tagHEAPUSING infos[64];
        const int nCount = m_manager.GetHeapPoolUsingInfos(infos, 64);
        for (int i = 0; i < nCount; ++i)
            if (std::string(infos[i].m_szName) == lpszName)
                return infos[i].m_dwUsingUnits;
        return ~0u;
    }
    UINT SpreadUsing(int nClass)
    {
        UINT nUsing = 0;
        m_manager.GetSpreadBufUsing(nClass, &nUsing, nullptr, nullptr);
        return nUsing;
    }
    std::string Format(DWORD eKind, DWORD nCode, const char* lpszText = nullptr, int nSize = 128)
    {
        // The buffer starts out dirty so that the cases expecting "" prove the text was really
        // cleared. The result is copied into the std::string before sz goes away. nSize may be
        // smaller than the buffer to test truncation, but must not exceed 128.
        char sz[128] = "dirty";
        return VizuFormatErrorStr(m_pModel, eKind, nCode, lpszText, sz, nSize);
    }

    CSysRSManager m_manager;
    TestModel* m_pModel = nullptr;
};

// Receives the offset within the registered range, not the code: with the range starting at 100,
// code 103 arrives as 3 and gives "ext3", while 107 arrives as 7 and is declined.
BOOL NothingFor7(DWORD nOffset, char* lpszBuffer, int nSize)
{
    if (nOffset == 7)
        return FALSE;
    snprintf(lpszBuffer, size_t(nSize), "ext%u", unsigned(nOffset));
    return TRUE;
}

} // namespace

TEST_F(VizuRecordsTest, ErrorTextsFollowTheirTables)
{
    // The kind 2 ids don't simply follow the code: 22, 23 and 24 give 20283, 20285 and 20284. Code
    // 999 shares the text of 29, and 1500 is shown less 1000 as "SSLError=500". A caller's text
    // wins over the table and gets "(kind,code)" appended; kinds 0 and 7 without a text yield an
    // empty string.
    struct Case {
        DWORD eKind;
        DWORD nCode;
        const char* lpszText;
        const char* lpszWanted;
    } cases[] = {
        {2, 0, nullptr, "T20261"},      {2, 22, nullptr, "T20283"},     {2, 23, nullptr, "T20285"},
        {2, 24, nullptr, "T20284"},     {2, 27, nullptr, "T20289"},     {2, 28, nullptr, "T20290"},
        {2, 29, nullptr, "T20291"},     {2, 999, nullptr, "T20291"},    {2, 1500, nullptr, "SSLError=500"},
        {2, 2500, nullptr, "ssl not support"},                          {1, 17007, nullptr, "<SYS:17007>"},
        {2, 12, "boom", "boom(2,12)"},  {7, 12, nullptr, ""},           {0, 0, nullptr, ""},
    };
    for (const Case& test : cases)
        EXPECT_EQ(Format(test.eKind, test.nCode, test.lpszText), test.lpszWanted) << test.eKind << "," << test.nCode;
    // The size counts the terminator: 1 leaves room for nothing else, and 4 keeps three
    // characters, "<SY".
    EXPECT_EQ(Format(2, 12, nullptr, 1), "");
    EXPECT_EQ(Format(1, 17007, nullptr, 4), "<SY");
    EXPECT_EQ(Format(2, 2500, nullptr, 4), "ssl");

    // A registered range decides for its codes; one that writes nothing falls back to the table.
    m_pModel->RegisterExtendErrors(100, 110, NothingFor7);
    EXPECT_EQ(Format(2, 103), "ext3");
    EXPECT_EQ(Format(2, 107), "T20291");
    // Registering null for the same range takes the handler away, so 103 falls back to the table's
    // T20291.
    m_pModel->RegisterExtendErrors(100, 110, nullptr);
    EXPECT_EQ(Format(2, 103), "T20291");

    char sz[16];
    EXPECT_STREQ(VizuCopyPackText(VizuOvlEvtTextId(57), sz, sizeof(sz)), "T20247");
    auto* pPeer = new CVizuPeer(m_pModel);
    EXPECT_STREQ(pPeer->GetVizuOvlEvtStr(99, sz, sizeof(sz)), "T20254");
    EXPECT_STREQ(pPeer->GetVizuPeerStateStr(2), "T20257");
    EXPECT_STREQ(pPeer->GetVizuErrorStr(2, 1500, nullptr, sz, sizeof(sz)), "SSLError=500");
    tagSKEPTRANSACTION* pRaw = pPeer->DbgAllocRawTransaction(5, __FILE__, __LINE__);
    ASSERT_NE(pRaw, nullptr);
    EXPECT_EQ(pRaw->m_eType, SKEPTT_REQUEST);
    EXPECT_EQ(pRaw->m_dwPeerId, pPeer->m_dwPeerId);
    m_pModel->DbgReleaseVizuOvl(pRaw, __FILE__, __LINE__);
    pPeer->DbgReleasePeerInstance(__FILE__, __LINE__);
    // Event 64 gets the same id as event 99 above, the shared text for events without one of their
    // own.
    EXPECT_EQ(VizuOvlEvtTextId(64), 20254u);
    EXPECT_EQ(VizuPeerStateTextId(3), 20258u);
    EXPECT_EQ(VizuPeerStateTextId(4), 20259u);
}

TEST_F(VizuRecordsTest, TransactionsGetTheMessagesAndIdsOfTheirKind)
{
    // The buffer columns are true only where the message itself exists. A request has both
    // messages but no buffers, a receive has an answer with a buffer but no id, and a link has
    // nothing but an id.
    struct Case {
        enumSKEPTRANSACTIONTYPE eType;
        bool bReq, bReqBuffer, bAns, bAnsBuffer, bId;
    } cases[] = {
        {SKEPTT_PLAIN, false, false, false, false, false},  {SKEPTT_CONNECT, true, true, true, true, true},
        {SKEPTT_ACCEPT, true, true, true, true, true},      {SKEPTT_RECEIVE, false, false, true, true, false},
        {SKEPTT_REQUEST, true, false, true, false, true},   {SKEPTT_TUNNELOUT, true, false, false, false, true},
        {SKEPTT_PUSH, false, false, true, false, true},     {SKEPTT_LINK, false, false, false, false, true},
    };
    for (const Case& test : cases) {
        tagSKEPTRANSACTION* p = m_pModel->DbgAllocTransaction(9, test.eType, 44, __FILE__, __LINE__);
        ASSERT_NE(p, nullptr) << test.eType;
        EXPECT_EQ(p->m_eType, test.eType);
        EXPECT_EQ(p->m_nRefs, 1);
        EXPECT_EQ(p->m_dwPeerId, 9u);
        EXPECT_EQ(p->m_dwCallerValue, 44u);
        EXPECT_GT(p->m_tAlloc, 0u);
        EXPECT_EQ(p->m_pReqMsg != nullptr, test.bReq) << test.eType;
        EXPECT_EQ(p->m_pAnsMsg != nullptr, test.bAns) << test.eType;
        if (p->m_pReqMsg) {
            EXPECT_EQ(p->m_pReqMsg->m_pBuf != nullptr, test.bReqBuffer) << test.eType;
            EXPECT_EQ(p->m_pReqMsg->m_dwLevel, 100u);
        }
        if (p->m_pAnsMsg) {
            EXPECT_EQ(p->m_pAnsMsg->m_pBuf != nullptr, test.bAnsBuffer) << test.eType;
        }
        EXPECT_EQ(p->m_dwTransId != 0, test.bId) << test.eType;
        // The count is 1 here, so this single release must return the record with its messages and
        // buffers; the zero pool counts after the loop depend on it.
        m_pModel->DbgReleaseVizuOvl(p, __FILE__, __LINE__);
    }
    // Signals and user messages have pools of their own.
    EXPECT_EQ(m_pModel->DbgAllocTransaction(1, SKEPTT_SIGNAL, 0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(m_pModel->DbgAllocTransaction(1, SKEPTT_MESSAGE, 0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(PoolUsing("vizu-transaction"), 0u);
    EXPECT_EQ(PoolUsing("vizu-msg"), 0u);
    EXPECT_EQ(SpreadUsing(SPREADBUF_SMALL), 0u);
}

TEST_F(VizuRecordsTest, IdsAreConsecutiveAndNeverZero)
{
    tagSKEPTRANSACTION* a = m_pModel->DbgAllocTransaction(1, SKEPTT_REQUEST, 0, __FILE__, __LINE__);
    tagSKEPTRANSACTION* b = m_pModel->DbgAllocTransaction(1, SKEPTT_REQUEST, 0, __FILE__, __LINE__);
    EXPECT_EQ(b->m_dwTransId, a->m_dwTransId + 1);
    // The counter is put on its last value: c takes 0xFFFFFFFF and d gets 1, because 0 is what
    // transactions without an id carry. Requests and links draw from the same counter.
    m_pModel->SetNextTransactionId(0xFFFFFFFF);
    tagSKEPTRANSACTION* c = m_pModel->DbgAllocTransaction(1, SKEPTT_REQUEST, 0, __FILE__, __LINE__);
    tagSKEPTRANSACTION* d = m_pModel->DbgAllocTransaction(1, SKEPTT_LINK, 0, __FILE__, __LINE__);
    EXPECT_EQ(c->m_dwTransId, 0xFFFFFFFFu);
    EXPECT_EQ(d->m_dwTransId, 1u);
    for (tagSKEPTRANSACTION* p : {a, b, c, d})
        m_pModel->DbgReleaseVizuOvl(p, __FILE__, __LINE__);
}

TEST_F(VizuRecordsTest, TheLastReleaseReturnsWholeChainsAndTheText)
{
    tagSKEPTRANSACTION* p = m_pModel->DbgAllocTransaction(1, SKEPTT_REQUEST, 0, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr);
    // Each join appends at the end of the chain, so two joins behind the request's own message
    // make three.
    CVizuCliModel::JoinMsgLink(p->m_pReqMsg, m_pModel->AllocMsgEx(100));
    CVizuCliModel::JoinMsgLink(p->m_pReqMsg, m_pModel->AllocMsg(SPREADBUF_SMALL));
    ASSERT_NE(p->m_pReqMsg->m_pNext->m_pNext, nullptr);
    EXPECT_EQ(PoolUsing("vizu-msg"), 4u); // three in the request chain, one answer
    CVizuCliModel::SetTransactionState(p, SKEPFS_FAILED, SKEPEK_TRANSPORT, 13, "first");
    CVizuCliModel::SetTransactionState(p, SKEPFS_CANCELLED, SKEPEK_TRANSPORT, 19, "");
    // An empty text drops the earlier one and leaves null, not an empty string. "late" is then set
    // so that the last release has a text to free.
    EXPECT_EQ(p->m_pszErrText, nullptr);
    CVizuCliModel::SetTransactionState(p, SKEPFS_TIMEDOUT, SKEPEK_TRANSPORT, 20, "late");
    EXPECT_STREQ(p->m_pszErrText, "late");
    m_pModel->DbgAddRefVizuOvl(p, __FILE__, __LINE__);
    m_pModel->DbgReleaseVizuOvl(p, __FILE__, __LINE__);
    EXPECT_EQ(PoolUsing("vizu-transaction"), 1u); // one reference left
    m_pModel->DbgReleaseVizuOvl(p, __FILE__, __LINE__);
    EXPECT_EQ(PoolUsing("vizu-transaction"), 0u);
    EXPECT_EQ(PoolUsing("vizu-msg"), 0u);
    for (int nClass = SPREADBUF_SMALL; nClass <= SPREADBUF_SWAP; ++nClass)
        EXPECT_EQ(SpreadUsing(nClass), 0u) << nClass;

    tagSKEPMESSAGE* pMessage = m_pModel->DbgAllocVizuMessage(__FILE__, __LINE__);
    tagSKEPSIGNAL* pSignal = m_pModel->DbgAllocVizuSignal(59, __FILE__, __LINE__);
    EXPECT_EQ(pMessage->m_eType, SKEPTT_MESSAGE);
    EXPECT_EQ(pSignal->m_eType, SKEPTT_SIGNAL);
    EXPECT_EQ(pSignal->m_eIoEvent, 59u);
    EXPECT_EQ(PoolUsing("vizu-message"), 1u);
    EXPECT_EQ(PoolUsing("vizu-signal"), 1u);
    m_pModel->DbgReleaseVizuOvl(pMessage, __FILE__, __LINE__);
    m_pModel->DbgReleaseVizuOvl(pSignal, __FILE__, __LINE__);
    EXPECT_EQ(PoolUsing("vizu-message"), 0u);
    EXPECT_EQ(PoolUsing("vizu-signal"), 0u);
}

TEST_F(VizuRecordsTest, MessageBuffersGrowAndShrinkKeepingTheirBytes)
{
    tagSKEPMSG* pMsg = m_pModel->AllocMsgEx(0);
    ASSERT_NE(pMsg, nullptr);
    EXPECT_EQ(pMsg->m_pBuf, nullptr);
    EXPECT_EQ(pMsg->m_eBufType, SPBUFT_NULL);
    // The third argument is how many old bytes to keep: 0 while there is no buffer yet, then 10 so
    // that the digits survive the move to the larger one.
    ASSERT_TRUE(m_pModel->EnlargeMsg(pMsg, 10, 0));
    memcpy(pMsg->m_pBuf, "0123456789", 10);
    ASSERT_TRUE(m_pModel->EnlargeMsg(pMsg, 200000, 10));
    EXPECT_GE(pMsg->m_nBufSize, 200000u);
    EXPECT_EQ(memcmp(pMsg->m_pBuf, "0123456789", 10), 0);
    ASSERT_TRUE(m_pModel->ShortenMsg(pMsg, 10));
    EXPECT_LT(pMsg->m_nBufSize, 200000u);
    EXPECT_EQ(memcmp(pMsg->m_pBuf, "0123456789", 10), 0);
    m_pModel->FreeMsg(pMsg);
    EXPECT_EQ(PoolUsing("vizu-msg"), 0u);
    // Growing and shrinking may pass through several buffer classes, so each class is checked for
    // a buffer left behind.
    for (int nClass = SPREADBUF_SMALL; nClass <= SPREADBUF_SWAP; ++nClass)
        EXPECT_EQ(SpreadUsing(nClass), 0u) << nClass;
}

TEST(VizuPackTexts, TheShippedPackHasEveryTextTheTransportAsksFor)
{
    CMLangMngr manager;
    _mlangInitializeStatic(&manager, nullptr, "rudiv", 10240);
    _mlangSetLangPackFile(&manager, QH_SOURCE_DIR "/resources/rudiv.lng");
    std::vector<DWORD> ids;
    for (DWORD nId = 20090; nId <= 20099; ++nId)
        ids.push_back(nId);
    // The upper bounds are inclusive, and 64 here, like 29 for the error codes below, also brings
    // in the shared fallback text.
    for (DWORD nEvent = 0; nEvent <= 64; ++nEvent)
        ids.push_back(VizuOvlEvtTextId(nEvent));
    for (DWORD nState = 0; nState <= 4; ++nState)
        ids.push_back(VizuPeerStateTextId(nState));
    for (DWORD nCode = 0; nCode <= 29; ++nCode)
        ids.push_back(VizuErrorTextId(nCode));
    ids.push_back(20300);
    ids.push_back(20302);
    char sz[256];
    for (DWORD nId : ids)
        EXPECT_STRNE(VizuCopyPackText(nId, sz, sizeof(sz)), "") << nId;
    // Kind 2 codes read their pack texts: "事务已取消" (cancelled) in GB 18030.
    EXPECT_STREQ(VizuFormatErrorStr(nullptr, 2, 19, nullptr, sz, sizeof(sz)), "\xCA\xC2\xCE\xF1\xD2\xD1\xC8\xA1\xCF\xFB");
    // The pack text comes back as stored, with its %d still unfilled; putting in the number is
    // left to the caller.
    EXPECT_STREQ(VizuCopyPackText(20300, sz, sizeof(sz)), "\xB4\xB4\xBD\xA8\xCD\xEA\xB3\xC9\xB6\xCB\xBF\xDA\xCA\xA7\xB0\xDC\xA3\xA8\xB4\xED\xCE\xF3%d\xA3\xA9");
    // The manager is a local variable, so the static pointer to it has to be cleared before the
    // test returns.
    _mlangInitializeStatic(nullptr, nullptr, nullptr, 0);
}
