// The trading client: versions, mirrors and the vault, long values, machine information, states and the
// reconnection reasons, job factories, and dictionaries in the entry-point and branch caches.

#include "tests/rudiv/dediz/TcFixture.h"

#include <sstream>

using namespace tcfix;

namespace {

// Splits a text at each semicolon and keeps the empty fields, so that a field's index stays its
// position in the text: "a;;b" gives "a", "" and "b". An empty text gives no fields at all.
std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> fields;
    std::stringstream in(text);
    std::string field;
    while (std::getline(in, field, ';'))
        fields.push_back(field);
    // getline reports no field after a closing delimiter, so the last empty one is added by hand:
    // "a;" gives "a" and "", where the loop alone would stop at one.
    if (!text.empty() && text.back() == ';')
        fields.push_back("");
    return fields;
}

// Calls one of the client's text getters through a member pointer. The answer becomes a
// std::string while the local buffer still exists, so it may point into that buffer.
std::string Slot(char* (CTcClient::*get)(char*, int), CTcClient* pClient)
{
    char buffer[256];
    return (pClient->*get)(buffer, sizeof(buffer));
}

class TcClientTest : public ModelTest {};

} // namespace

TEST(TcClientTables, VersionTexts)
{
    struct Case {
        const char* text;
        WORD word;
        WORD release;
    } cases[] = {{"6.41.1024", 0x0629, 1024}, {"5.3", 0x0503, 0}, {"7", 0x0700, 0}, {"", 0x0000, 0},
                 {"5.12.7.9", 0x050C, 7}};
    for (const Case& c : cases) {
        // Both outputs start away from zero, so a parse that leaves one untouched shows: "5.3" has
        // no release part and must still turn the 1 into 0.
        float fVersion = -1;
        WORD wRelease = 1;
        ParseTcVersion(c.text, fVersion, wRelease);
        EXPECT_EQ(TcVersionWord(fVersion), c.word) << c.text;
        EXPECT_EQ(wRelease, c.release) << c.text;
    }
}

TEST_F(TcClientTest, MirrorsAnswerFromTheirRoot)
{
    CTcClient* pRoot = NewClient();
    CTcClient* pMirror = Model().MirrorClient(0, pRoot);
    m_clients.push_back(pMirror);
    // Without versions of their own, clients speak with the model's base version.
    EXPECT_EQ(pMirror->GetClientType(), 14);
    EXPECT_EQ(pMirror->GetClientVer(), 0x050C);
    EXPECT_EQ(pMirror->GetCliType(), 12);
    EXPECT_EQ(pMirror->GetVipTermFlag(), 0);
    pRoot->SetClientVersion(3, "6.41.1024");
    pRoot->SetCliType(5);
    pRoot->SetVipTermFlag(1);
    pRoot->SetSecurityInfo(9, "sec");
    pRoot->SetCertificateInfo("cert-id");
    // The mirror is given a version of its own, but its getters go on answering with the root's:
    // type 3, 0x0629 (6.41) and release 1024.
    pMirror->SetClientVersion(4, "1.1.1");
    EXPECT_EQ(pMirror->GetClientType(), 3);
    EXPECT_EQ(pMirror->GetClientVer(), 0x0629);
    EXPECT_EQ(pMirror->GetReleaseVer(), 1024);
    EXPECT_EQ(pMirror->GetCliType(), 5);
    EXPECT_EQ(pMirror->GetVipTermFlag(), 1);
    EXPECT_EQ(pMirror->GetSecurityType(), 9);
    // The address is compared, not the content: the mirror hands out the root's own set, so a
    // change made through either is seen by both. Once the root's set is replaced by null, the
    // mirror answers null too.
    EXPECT_EQ(pMirror->GetParameterSet(), &pRoot->m_ParameterSet);
    pRoot->SetParameterSet(nullptr);
    EXPECT_EQ(pMirror->GetParameterSet(), nullptr);
    // The vault: a mirror's account also goes to its parent, and a mirror reads the root's slots.
    pMirror->SetClientAccount(8, "10086", "jy-pass", "tx-pass");
    EXPECT_STREQ(pRoot->m_szUID, "10086");
    EXPECT_EQ(Slot(&CTcClient::GetJymm, pMirror), "jy-pass");
    EXPECT_EQ(Slot(&CTcClient::GetTxmm, pMirror), "tx-pass");
    EXPECT_EQ(Slot(&CTcClient::GetSecurityData, pMirror), "sec");
    EXPECT_EQ(Slot(&CTcClient::GetCertificateInfo, pMirror), "cert-id");
    // The root's slot changes after the mirror stored its account. The mirror must follow at once,
    // and the text it was given itself, "jy-pass", no longer passes the check.
    pRoot->SetJymm("changed");
    EXPECT_EQ(Slot(&CTcClient::GetJymm, pMirror), "changed");
    EXPECT_TRUE(pMirror->CheckJymm("changed", false));
    EXPECT_FALSE(pMirror->CheckJymm("jy-pass", false));
    // With this flag in the root's long value 0, the check refuses even "changed", the text it has
    // just accepted.
    pRoot->SetClientLong(0, TCCLIENT_FLAG_NOJYMM);
    EXPECT_FALSE(pMirror->CheckJymm("changed", false));
    // The certificate and its parameter reach the transport from the root.
    tagSSLCERT cert;
    tagSSLPARAM param;
    EXPECT_TRUE(Model().GetSSLCertAndParam(pMirror, &cert, &param));
    EXPECT_STREQ(cert.m_szCertName, "cert-id");
    EXPECT_FALSE(Model().GetSSLCertAndParam(nullptr, &cert, &param));
}

TEST_F(TcClientTest, CertificateModeAdjustsToTheDevice)
{
    CTcClient* pClient = NewClient();
    // The mode asked for is not always the one stored; the device type decides. Type 1 keeps 12,
    // while types 2 and 6 turn 12 into 1. Type 4 turns 2 into 1 and 6 into 4.
    struct Case {
        int type, mode, expected;
    } cases[] = {{2, 12, 1}, {8, 14, 2}, {4, 2, 1}, {4, 6, 4}, {1, 12, 12}, {6, 12, 1}};
    for (const Case& c : cases) {
        pClient->SetCertificateParam(enumSSLDEVICETYPE(c.type), enumSSLDEVICEMODE(c.mode));
        EXPECT_EQ(int(pClient->m_SSLParam.m_nDeviceMode), c.expected) << c.type << "," << c.mode;
    }
}

TEST_F(TcClientTest, LongValuesAndMachineInformation)
{
    CTcClient* pClient = NewClient();
    // An index out of range is harmless: writing value 5 is refused, and reading value -1 gives 0.
    EXPECT_FALSE(pClient->SetClientLong(5, 1));
    EXPECT_EQ(pClient->GetClientLong(-1), 0u);
    const std::string token(100, 't');
    // Value 4 takes the address of a text, not a number. Reading it gives the address of a text of
    // at most 63 characters, so the 100 characters here come back cut, from storage other than the
    // caller's string.
    EXPECT_TRUE(pClient->SetClientLong(4, uint64_t(uintptr_t(token.c_str()))));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pClient->GetClientLong(4))), token.substr(0, 63));

    char info[2048];
    // The count is asserted because the checks below index up to 22, which would run past the end
    // of a shorter list. The last field is empty, so it is counted only because Fields adds the
    // one after a closing semicolon.
    const std::vector<std::string> fields = Fields(pClient->GetMachineInfo(nullptr, info, sizeof(info)));
    ASSERT_EQ(fields.size(), 23u);
    EXPECT_EQ(fields[0], "");
    EXPECT_EQ(fields[1], Model().m_szComputerName);
    EXPECT_EQ(fields[11], Model().m_szMachineGuid);
    EXPECT_EQ(fields[12], "");
    EXPECT_EQ(fields[21], "");
    EXPECT_EQ(fields[22], "");
    // Field 21 names the proxy host and is empty without one. The ordinary proxy is still set when
    // the second kind is added, so the last check shows that the second one takes precedence.
    Model().SetProxy(1, "proxy.host", 8080, false, "", "", "", false, "");
    EXPECT_EQ(Fields(pClient->GetMachineInfo(nullptr, info, sizeof(info)))[21], "proxy.host");
    Model().SetKivProxy(2, "kiv.host", 81);
    EXPECT_EQ(Fields(pClient->GetMachineInfo(nullptr, info, sizeof(info)))[21], "kiv.host");
    // A machine text of the application's replaces the generated one, cut to the buffer.
    const std::string own = "own machine text";
    // Long value 1 is the address of the application's text. A buffer of 8 leaves room for 7
    // characters and the terminator, hence "own mac".
    pClient->SetClientLong(1, uint64_t(uintptr_t(own.c_str())));
    EXPECT_STREQ(pClient->GetMachineInfo(nullptr, info, 8), "own mac");
}

TEST_F(TcClientTest, StateChangesAndFailureCount)
{
    CTcClient* pClient = NewClient();
    EXPECT_EQ(pClient->GetClientState(), TCSTATE_NOCONNECTION);
    // Setting the state a client already has is no change and makes no second report.
    pClient->SetClientState(TCSTATE_LOGGINGIN);
    pClient->SetClientState(TCSTATE_LOGGINGIN);
    EXPECT_EQ(Model().Reports("status").size(), 1u);
    // Each entry into state 8 counts as a failure, and passing through 5 or 2 in between does not
    // clear the count, so it ends at 3. Only the login below sets it back to 0.
    for (DWORD state : {8u, 5u, 8u, 2u, 8u})
        pClient->SetClientState(state);
    EXPECT_EQ(pClient->GetReconnectFailCount(), 3);
    pClient->SetClientState(TCSTATE_LOGGEDIN);
    EXPECT_EQ(pClient->GetReconnectFailCount(), 0);
    const auto reports = Model().Reports("status");
    // One report for logging in, five from the loop and one for the login make seven. A report
    // carries the old state in a and the new one in b.
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_EQ(reports.back().a, TCSTATE_RECONNFAILED);
    EXPECT_EQ(reports.back().b, TCSTATE_LOGGEDIN);
    EXPECT_EQ(reports.back().client, pClient);
}

TEST_F(TcClientTest, ReconnectionReasons)
{
    CTcClient* pClient = NewClient();
    RecordingModel& model = Model();
    // The rows run in order on one client and one model, so what a setup changes stays in force
    // for the rows after it. The row that sets only m_bReconnOnCtrl relies on the row before it
    // for m_bReconnBeforeCall, and the second row for reason 4 relies on the first having used up
    // the count. Moving or inserting a row can change later results.
    struct Case {
        DWORD reason;
        DWORD state;
        std::function<void()> setup;
        bool expected;
    } cases[] = {
        {0, 2, [&] { model.m_bReconnOnClosed = 0; }, false},
        {0, 3, [&] { model.m_bReconnOnClosed = 1; }, true},
        {0, 4, [&] { model.m_bReconnOnClosed = 1; }, false},
        {1, 3, [&] {}, false},
        {1, 2, [&] { pClient->ResetReconnectDelayCount(time(nullptr) - 10); }, true},
        {1, 2, [&] { pClient->ResetReconnectDelayCount(time(nullptr)); }, false},
        {2, 8, [&] { model.m_bReconnBeforeCall = 1; }, true},
        {2, 8, [&] { model.m_bReconnBeforeCall = 0; }, false},
        {2, 5, [&] { model.m_bReconnBeforeCall = 1, model.m_bReconnOnCtrl = 0; }, false},
        {2, 5, [&] { model.m_bReconnOnCtrl = 1; }, true},
        {3, 8, [&] {}, true},
        {3, 0, [&] {}, false},
        {4, 2, [&] { pClient->AddReconnectDelayCount(); }, true},
        {4, 2, [&] {}, false}, // the count was consumed
        {5, 4, [&] { pClient->AddReconnectDelayCount(); }, false},
        {6, 2, [&] { pClient->AddReconnectDelayCount(); }, false},
    };
    for (const Case& c : cases) {
        // The setup goes first and the state second, so each question is asked with the row's
        // switches and state both in place.
        c.setup();
        pClient->SetClientState(c.state);
        EXPECT_EQ(pClient->IsReconnectRequired(c.reason, time(nullptr)), c.expected)
            << "reason " << c.reason << " state " << c.state;
    }
    // The timer gives up after the failure limit.
    pClient->ResetReconnectDelayCount(0);
    // The two states alternate because a repeated state is not a change; each round thus adds one
    // real failure.
    for (int i = 0; i < 3; ++i) {
        pClient->SetClientState(TCSTATE_LOST);
        pClient->SetClientState(TCSTATE_RECONNFAILED);
    }
    EXPECT_FALSE(pClient->IsReconnectRequired(TCRECONN_TIMER, time(nullptr)));
    // A limit of 0 means no limit: with the same state and the same failures, the timer may try
    // again. This also shows that the limit alone caused the refusal above.
    model.m_nReconnFailLimit = 0;
    EXPECT_TRUE(pClient->IsReconnectRequired(TCRECONN_TIMER, time(nullptr)));
}

TEST_F(TcClientTest, JobFactories)
{
    // The test reconnects its lost client itself and reads the state the failure leaves behind.
    ModelWithoutTimerReconnects();
    CTcClient* pClient = NewClient();
    struct Made {
        CTcJob* job;
        DWORD kind;
        DWORD flags;
    };
    CTcParameterSet params;
    params.SetParameter(120, "10086");
    // The kind of a request follows from its flags: raw call, simple call or, with neither,
    // function call. The factories for site search, login and logout add TCJOBF_NORECONNECT
    // themselves. Elements of a braced list are evaluated from left to right, and the check for
    // rising serial numbers below depends on that.
    std::vector<Made> made = {
        {pClient->FindBestSite(1, 0), TCJOB_FINDBESTSITE, TCJOBF_NORECONNECT},
        {pClient->TraderLogin(&params, 2, TCJOBF_HELD), TCJOB_LOGIN, TCJOBF_HELD | TCJOBF_NORECONNECT},
        {pClient->TraderLogout(nullptr, 3, 0), TCJOB_LOGOUT, TCJOBF_NORECONNECT},
        {pClient->SendRequest(77, 0, 4, VIZUJOB_SYNC, &params, 4, TCJOBF_RAWCALL), TCJOB_RAWCALL, TCJOBF_RAWCALL},
        {pClient->SendRequest(77, 0, 4, VIZUJOB_SYNC, &params, 4, TCJOBF_SIMPCALL), TCJOB_SIMPCALL, TCJOBF_SIMPCALL},
        {pClient->SendRequest(77, 1, 106, VIZUJOB_SYNC, &params, 4, 0), TCJOB_FUNCCALL, 0},
    };
    DWORD lastSn = 0;
    for (const Made& m : made) {
        ASSERT_NE(m.job, nullptr);
        EXPECT_EQ(m.job->m_dwKind, m.kind);
        EXPECT_EQ(m.job->m_dwJobFlags, m.flags);
        EXPECT_EQ(m.job->GetTcClient(), pClient);
        EXPECT_GT(m.job->m_dwJobSn, lastSn);
        lastSn = m.job->m_dwJobSn;
        // A held job waits for its resume; the others were let go (and may have ended already).
        if (m.flags & TCJOBF_HELD)
            EXPECT_EQ(m.job->m_nSuspend.load(), 1);
        else
            EXPECT_LE(m.job->m_nSuspend.load(), 0);
    }
    EXPECT_EQ(made[5].job->m_dwCallerTag, 77u);
    EXPECT_EQ(made[5].job->m_wFuncId, 106);
    EXPECT_EQ(made[5].job->m_ResultSet.GetParameters().GetUsedLength(), params.GetUsedLength());
    // The test keeps its reference to each job until here, since the checks above read jobs that
    // may have ended already.
    for (const Made& m : made)
        m.job->DbgReleaseJobInstance(__FILE__, __LINE__);

    // Reconnecting needs a lost connection and no peer.
    EXPECT_EQ(pClient->Reconnect(nullptr, 0, 0), nullptr);
    pClient->SetClientState(TCSTATE_LOST);
    CTcJob* pJob = pClient->Reconnect(nullptr, 0, 0);
    ASSERT_NE(pJob, nullptr);
    EXPECT_EQ(pJob->m_dwKind, TCJOB_RECONNECT);
    // It runs at once and fails (no site group): the client is left in a lost state.
    EXPECT_TRUE(pJob->WaitForCompletion(10000));
    EXPECT_EQ(pClient->GetClientState(), TCSTATE_RECONNFAILED);
    pJob->DbgReleaseJobInstance(__FILE__, __LINE__);
    // The client is still in a failed state, in which the manual reconnection further down
    // succeeds, so the two refusals here come from the peer alone.
    CTcPeer* pPeer = NewPeer();
    pClient->SetPeerOfClient(pPeer, &pClient->m_lock);
    EXPECT_EQ(pClient->Reconnect(nullptr, 0, 0), nullptr);
    EXPECT_FALSE(pClient->ReconnectManual(nullptr));
    pClient->SetPeerOfClient(nullptr, &pClient->m_lock);
    // A manual reconnection reports its reason and takes the parameters given as the client's own
    // set.
    EXPECT_TRUE(pClient->ReconnectManual(&params));
    EXPECT_EQ(Model().Reports("reconnect").back().a, TCRECONN_MANUAL);
    EXPECT_EQ(pClient->m_ParameterSet.GetUsedLength(), params.GetUsedLength());
}

TEST_F(TcClientTest, DictionariesLiveInTheCaches)
{
    CTcClient* pClient = NewClient();
    // The broker id with the entry point, or with the branch, selects the cache. The second client
    // below sets the same three values to reach the same data.
    pClient->SetQsid(88, "QS");
    pClient->SetEntryPointID(5);
    pClient->m_dwBranchId = 9;
    const std::string dict = "not a real dictionary, kept as bytes";
    const BYTE* p = reinterpret_cast<const BYTE*>(dict.data());
    pClient->UpdateLoginDict(p, DWORD(dict.size()));
    for (BYTE type = 0; type < 6; ++type)
        pClient->UpdateDict(type, p, DWORD(dict.size()));
    // All types received the same bytes, so this one digest also serves further down to check type
    // 3 as read back by the other client.
    const tagMD5BIN before = pClient->m_amd5Dicts[0];
    pClient->UpdateDict(6, p, DWORD(dict.size())); // no such type: nothing changes
    EXPECT_EQ(std::memcmp(&pClient->m_amd5Dicts[0], &before, sizeof(before)), 0);
    pClient->UpdateUrgent(nullptr, 3, 4, "urgent", nullptr, "third");
    pClient->UpdateTradeCcf(reinterpret_cast<const BYTE*>("[a]\nb=1\n"), 8);

    // Each storage obtained by a query is given back with ReleaseCacheStorage once it has been
    // read.
    CTcCacheStorage* pBranch = Model().QueryCacheOfBranch(88, 9);
    ASSERT_NE(pBranch, nullptr);
    // A dictionary's tag is its type plus 6, so types 0 to 3 fill tags 6 to 9 and type 4 would be
    // tag 10.
    for (BYTE tag = 6; tag <= 9; ++tag)
        EXPECT_EQ(pBranch->GetDataLength(tag), dict.size()) << int(tag);
    EXPECT_EQ(pBranch->GetDataLength(10), CTcCacheStorage::kAbsent); // types 4 and 5 are never cached
    EXPECT_EQ(pBranch->GetData(0, 0), 3u);
    EXPECT_EQ(pBranch->GetDataLength(3), 1u);
    EXPECT_EQ(pBranch->GetDataLength(5), 8u);
    Model().ReleaseCacheStorage(pBranch);

    // A later load reads them back; one under other code pages empties the cache first.
    CTcClient* pOther = NewClient();
    pOther->SetQsid(88, "QS");
    pOther->SetEntryPointID(5);
    pOther->m_dwBranchId = 9;
    EXPECT_TRUE(pOther->LoadCacheOfBranch());
    EXPECT_EQ(std::memcmp(&pOther->m_amd5Dicts[3], &before, sizeof(before)), 0);
    EXPECT_EQ(pOther->m_acbDicts[4], 0u);
    EXPECT_EQ(pOther->m_adwUrgent[1], 4u);
    EXPECT_EQ(pOther->m_strUrgent[2], "third");
    EXPECT_EQ(pOther->m_strTradeCcf, "[a]\nb=1\n");
    EXPECT_TRUE(pOther->LoadCacheOfEntryPoint());
    EXPECT_EQ(std::memcmp(&pOther->m_md5LoginDict, &pClient->m_md5LoginDict, 16), 0);
    // The load still returns true when the code pages differ; what shows the emptied cache is the
    // zero length and the empty text.
    pOther->SetRemoteCodePage(950, 950);
    EXPECT_TRUE(pOther->LoadCacheOfBranch());
    EXPECT_EQ(pOther->m_acbDicts[0], 0u);
    EXPECT_TRUE(pOther->m_strUrgent[0].empty());
    EXPECT_TRUE(pOther->LoadCacheOfBranch()); // the cache now carries these code pages and stays
    CTcCacheStorage* pAgain = Model().QueryCacheOfBranch(88, 9);
    EXPECT_EQ(pAgain->GetData(224, 0), 950u);
    Model().ReleaseCacheStorage(pAgain);
}

TEST_F(TcClientTest, DictionariesAreReadInTheServersCodePageForTheLanguages)
{
    CIXDict server(1, 7);
    tagFIELDINFO field{};
    field.FieldID = 120;
    field.DataType = 10;
    field.DispFlag = 2;
    std::strcpy(field.FieldName, "\xB9\xC9\xC6\xB1"); // GBK
    // The field is registered before the structure, which refers to it by its id, 120.
    ASSERT_TRUE(server.RegisterFieldInfos(&field, 1, false));
    const unsigned short fields[] = {120};
    ASSERT_TRUE(server.RegisterStruct(100, fields, 1, false));
    std::vector<unsigned char> packed(1 << 16);
    unsigned int nUsed = 0;
    ASSERT_TRUE(server.ExportToBuf(packed.data(), unsigned(packed.size()), 4, 0, nUsed));

    CTcClient* pClient = NewClient();
    pClient->SetQsid(88, "QS");
    // The two remote pages differ on purpose: were the text page 936 used for a dictionary, the
    // comparison with 950 would fail.
    pClient->SetRemoteCodePage(936, 950);
    Model().m_dwLangCodePage = 65001;
    EXPECT_TRUE(pClient->LoadCacheOfEntryPoint()); // the cache takes these code pages
    pClient->UpdateLoginDict(packed.data(), nUsed);
    pClient->UpdateScntrLoginDict(packed.data(), nUsed);
    pClient->UpdateDict(0, packed.data(), nUsed);
    // Source: the remote dictionary code page (not the text one); target: the model's language code page.
    auto pagesOf = [](CTcDict* pDict) {
        // A missing dictionary leaves the pair at zero, so the comparison fails with a message
        // instead of the test crashing. A dictionary that was found is released after its pages
        // are read.
        std::pair<uint32_t, uint32_t> pages{0, 0};
        if (pDict) {
            pages = {pDict->GetDict()->m_nDictCodePage, pDict->GetDict()->m_nLocalCodePage};
            EXPECT_NE(pDict->GetDict()->FindBuildinFieldInfo(120), nullptr);
            pDict->ReleaseDictInterface();
        }
        return pages;
    };
    const std::pair<uint32_t, uint32_t> expected{950, 65001};
    EXPECT_EQ(pagesOf(pClient->QueryLoginDict(false)), expected);
    EXPECT_EQ(pagesOf(pClient->QueryLoginDict(true)), expected);
    EXPECT_EQ(pagesOf(pClient->QueryDict(0)), expected);
    // Read back from the entry-point cache, the same pages.
    EXPECT_TRUE(pClient->LoadCacheOfEntryPoint());
    EXPECT_EQ(pagesOf(pClient->QueryLoginDict(false)), expected);
    // Only EXPECT checks stand between the change to 65001 and this line, so it is reached even if
    // one fails. An ASSERT in between would leave the test before the page is set back.
    Model().m_dwLangCodePage = 936;
}
