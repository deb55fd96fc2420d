// The push link over the real core and the loopback Inet server, which stands for both clusters: the backstage
// cluster answering "ACL.checkuser" and "SSO:applysso", and the push cluster "10000" answering touch and the
// announcement (raw command 10200). Pushes put on the push link's session must reach the caller's sink.

#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/DataService_FW/CTPMSvc.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/SessionManager/CKIVSSManager.h"
#include "tests/SessionManager/DataService_FW/SelfStockRig.h"
#include "tests/SessionManager/support/InetHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace qhtest;
using kiv::mobile::ISession;

namespace {

// Drives CTPMSvc through its whole login chain and checks what it sends, stores and forwards.
// Commit leads to the user check and the SSO request on the backstage link, then to the
// announcement on the push link; the announcement's answer brings a device token, which is stored
// in "datacache.json" and, if the answer asks for it, reported through the backstage link. The
// server scripts record each request under one mutex, and the tests read copies under the same
// mutex. Because the chain runs asynchronously, tests wait for a condition before they look at its
// results.
constexpr uint64_t kNewToken = 0x0102030405060708ULL;
// The seventh field is the machine id. Its 40 characters are more than the 31 that are sent, so
// the tests can see the cut.
const std::string kMachine = "f0;f1;f2;f3;f4;f5;MACHINE-0123456789-0123456789-0123456789;f7;f8;f9;f10;f11;f12;7.1.0";

// A fresh home, server and core for each test. The service is created by the test itself, mostly
// through Start, because what is stored or scripted beforehand changes the course of the login.
class TpmLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(inet.ready);
        // Both clusters lead to the one server.
        std::string xml = InetEngineXml({inet.relay->Port()}, "7");
        // The engine text is made a second time for cluster "10000", and its cluster element is
        // moved into the group of the first text, just before the closing tag. Both elements carry
        // the same relay port.
        const std::string push = InetEngineXml({inet.relay->Port()}, "10000");
        const size_t from = push.find("<Cluster ");
        xml.insert(xml.find("</ClusterGroup>"), push.substr(from, push.find("</ClusterGroup>") - from));
        inet.home.Write("syscfg/rudiv.xml", xml);
        info.machineInfo = kMachine;
        RegisterAllRudivClasses();
        ASSERT_EQ(core.Init(&info), 0);

        // The scripts are set before any test commits, so the first request of the chain already
        // finds its answer. "K77" comes back later in the device report.
        Answer("ACL.checkuser", 0, {{"KIVID", "K77"}, {"ZH", "Z1"}});
        Answer("SSO:applysso", 0, {{"Token", "SSO-TOKEN"}});
        Answer("PUL:update_device_info", 0, {});
        Answer("X:marker", 0, {});
        inet.server->SetRaw(10200, [this](const std::string& body, std::string& answer) {
            std::lock_guard<std::mutex> hold(lock);
            announcements.push_back(body);
            // The answer has 74 bytes: the token in bytes 0 to 7, the device-report flag in byte
            // 73, and zeros between them.
            answer.assign(74, '\0');
            // Lowest byte first: answer[0] becomes 0x08 and answer[7] becomes 0x01.
            for (size_t i = 0; i < 8; ++i)
                answer[i] = static_cast<char>((kNewToken >> (8 * i)) & 0xFF);
            answer[73] = static_cast<char>(reportDevice ? 1 : 0);
            return 1;
        });
    }
    void TearDown() override
    {
        // The service holds a pointer to the core, so it has to go before the core is shut down.
        svc.reset();
        core.Exit();
        inet.server->Stop(); // its connections end before the records their scripts fill go
    }
    // Scripts one named call. A ret other than 0 makes a refusal with an error text, and an empty
    // row makes an answer without rows. The body is built once and captured by value, so it
    // outlives this method.
    void Answer(const std::string& name, int ret, const std::vector<std::pair<std::string, std::string>>& row)
    {
        const std::string body =
            selfstocktest::AnswerBody("ACL:checkuser", ret, ret ? "refused" : "", row.empty() ? std::vector<std::vector<std::pair<std::string, std::string>>>{} : std::vector<std::vector<std::pair<std::string, std::string>>>{row});
        inet.server->SetCall(name, [this, name, body](const std::string& request, const std::string&) {
            std::lock_guard<std::mutex> hold(lock);
            calls.emplace_back(name, request);
            return std::vector<loopkit::tagINETFRAME>{{body, "", 0}};
        });
    }
    // Returns copies in order of arrival, so the caller can examine them without holding the lock
    // while the server goes on recording.
    std::vector<std::string> Calls(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> out;
        for (const auto& [called, body] : calls)
            if (called == name)
                out.push_back(body);
        return out;
    }
    // Returns once the push link is logged in. The session pointer is tested first because it may
    // still be null while the backstage part of the chain runs.
    void Start(const char* lpszRunParam)
    {
        svc = std::make_unique<CTPMSvc>(nullptr, &core);
        svc->SetOpt("RunParam", lpszRunParam);
        // The address of the sink travels as a plain integer, so the sink must outlive the
        // service; the fixture holds both.
        ASSERT_EQ(svc->Commit(reinterpret_cast<uint64_t>(&sink), "", 0), 0);
        ASSERT_TRUE(waiter.Until([&] { return svc->TPMSession() && svc->TPMSession()->IsLogin(); }));
    }
    std::string Cached()
    {
        // 32 places are enough for any 64-bit number in decimal, which has at most 20 digits. The
        // zeroed buffer reads as an empty text if nothing is written to it.
        char value[32] = {};
        core.GetMoreCfg("datacache.json", kiv::mobile::ILocalCfg::CfgType_Json, core.GetCachePath(), false)
            ->GetItemAttribute("TPM", "DeviceToken", value, sizeof value, -1, true);
        return value;
    }
    // Puts an event of that type with a fresh push-typed job on the push link's session.
    void Inject(int nType)
    {
        ISession* pTPM = svc->TPMSession();
        kiv::rudiv::IJob* pJob = pTPM->CreateJob("CTAJob_InetTQL", 0, 5);
        // The name marks the origin of the event, so that RepostedEvents can tell a forwarded push
        // from a forwarded answer.
        pJob->Set("Name", nType == 23 ? "push" : "answer");
        kiv::mobile::tagEventInfo event{nType, pTPM, pJob};
        pTPM->PushEvent(event, false);
        // Gives back the reference held since CreateJob. Events taken from a queue carry a
        // reference of their own, which RepostedEvents releases.
        pJob->Release();
    }
    // Events of the push link re-posted into the manager's queue (the link's own go to its own queue), by type
    // and job name (jobs released).
    std::vector<std::string> RepostedEvents()
    {
        std::vector<std::string> out;
        auto* pManager = static_cast<CKIVSSManager*>(core.GetSessionManager());
        kiv::mobile::tagEventInfo event{};
        // Empties the whole queue. Events of other sessions are left out of the result, but their
        // jobs are released as well.
        while (pManager->PopEvent(event)) {
            if (event.pSession == svc->TPMSession() && event.pJob) {
                const char* lpszName = nullptr;
                // The name is copied into the result before the job is released, since the pointer
                // belongs to the job.
                event.pJob->Get("Name", &lpszName);
                out.push_back(std::to_string(event.nEventType) + " " + (lpszName ? lpszName : ""));
            }
            if (event.pJob)
                event.pJob->Release();
            // Clears the job pointer just released, so that it cannot be taken for part of the
            // next event.
            event = {};
        }
        return out;
    }

    // Vendor 12 and application 34 are found again in the SSO request and in the announcement.
    // This member stands first because info is built from its home directory.
    InetHome inet{SessionInetSettings(), R"({"Public":{"UserPath":"user","VendorId":12,"AppId":34}})"};
    TestAppInfo info{inet.home};
    CAppCore core;
    SessionWaiter waiter;
    // Stands for the caller: the service gets its address in Commit, and its count shows how many
    // notices arrived.
    SessionWaiter sink;
    std::unique_ptr<CTPMSvc> svc;

    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> calls;
    std::vector<std::string> announcements;
    // Read by the announcement script when the request comes in, so a test has to set it before
    // Start.
    bool reportDevice = true;
};

// Puts together size bytes from position at, lowest first: 0C 00 00 00 gives 12. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended over the higher ones. The range
// must lie within the string and size must not exceed 8.
uint64_t ReadLe(const std::string& bytes, size_t at, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

TEST_F(TpmLinkTest, TheLoginChainRunsAndPushesReachTheCallersSink)
{
    EXPECT_EQ(CTPMSvc(nullptr, &core).Commit(0, "", 0), 1); // no sink: nothing is started
    Start(R"({"Token":"T1","OID":"O1","ClustreID":"7"})");

    auto check = Calls("ACL.checkuser");
    ASSERT_EQ(check.size(), 1u);
    auto fields = selfstocktest::RequestFields("ACL.checkuser", check[0] + std::string(1, '\0'));
    EXPECT_EQ(fields["LoginType"], "2");
    EXPECT_EQ(fields["Token"], "T1");
    EXPECT_EQ(fields["SSOMode"], "2");
    EXPECT_EQ(fields["OID"], "O1");
    auto sso = Calls("SSO:applysso");
    ASSERT_EQ(sso.size(), 1u);
    fields = selfstocktest::RequestFields("SSO:applysso", sso[0] + std::string(1, '\0'));
    EXPECT_EQ(fields["LoginType"], "10");
    // The first 31 characters of the 40-character machine id.
    EXPECT_EQ(fields["MachineID"], "MACHINE-0123456789-0123456789-0");
    EXPECT_EQ(fields["VendorID"], "12");
    EXPECT_EQ(fields["AppID"], "34");

    std::string announced;
    {
        // The block ends before Calls is used again, because Calls locks the same mutex, which is
        // not recursive.
        std::lock_guard<std::mutex> hold(lock);
        ASSERT_EQ(announcements.size(), 1u);
        announced = announcements[0];
    }
    // Layout of the record: machine id in 33 bytes filled up with zeros, vendor at 33, application
    // at 37, stored token at 41, and the SSO token from 49 in 65 bytes filled up with zeros, 114
    // bytes in all.
    ASSERT_EQ(announced.size(), CTPMSvc::kAnnounceSize);
    EXPECT_EQ(announced.substr(0, 33), std::string("MACHINE-0123456789-0123456789-0") + std::string(2, '\0'));
    EXPECT_EQ(ReadLe(announced, 33, 4), 12u);
    EXPECT_EQ(ReadLe(announced, 37, 4), 34u);
    EXPECT_EQ(ReadLe(announced, 41, 8), 0u); // no token stored yet
    EXPECT_EQ(announced.substr(49), std::string("SSO-TOKEN") + std::string(56, '\0'));

    // The new token is kept and read back.
    EXPECT_EQ(Cached(), std::to_string(kNewToken));
    EXPECT_EQ(svc->DeviceToken(), kNewToken);
    // The report may arrive after the login is complete, so its absence right after Start would
    // prove nothing.
    ASSERT_TRUE(waiter.Until([&] { return Calls("PUL:update_device_info").size() == 1; }));
    const std::string expected =
        R"([{"KIVID":"K77","OID":"O1","PTYPE":2,"PTOKEN":")" + std::to_string(kNewToken) + R"("}])";
    // Both texts go through the same parser and writer, so spacing does not affect the comparison.
    EXPECT_EQ(JsonCompactText(CoreJsonRef::Parse(Calls("PUL:update_device_info")[0]).get()),
              JsonCompactText(CoreJsonRef::Parse(expected).get()));
    EXPECT_EQ(svc->Commit(reinterpret_cast<uint64_t>(&sink), "", 0), 0); // running already

    ISession* pSwap = nullptr;
    svc->GetOpt("GetPushSession", &pSwap);
    ASSERT_NE(pSwap, nullptr);
    EXPECT_NE(pSwap, svc->TPMSession());
    // Notices may have reached the sink during the login, so the pushes are counted from here.
    const int before = sink.Count();
    // The event of type 16 lies between two pushes; were it forwarded, it would appear in the
    // exact list expected below.
    Inject(23);
    Inject(16);
    Inject(23);
    ASSERT_TRUE(waiter.Until([&] { return sink.Count() >= before + 2; }));
    EXPECT_EQ(RepostedEvents(), (std::vector<std::string>{"23 push", "23 push"}));
}

TEST_F(TpmLinkTest, AStoredTokenIsAnnouncedAndNoDeviceReportUnlessAsked)
{
    // Stored before the login, so that the announcement carries 99 in place of the 0 sent when
    // nothing is stored.
    core.GetMoreCfg("datacache.json", kiv::mobile::ILocalCfg::CfgType_Json, core.GetCachePath(), false)
        ->SetItemAttribute("TPM", "DeviceToken", "99", -1, true);
    reportDevice = false;
    Start(R"({"Token":"T2","OID":"O2","ClustreID":"7"})");
    {
        std::lock_guard<std::mutex> hold(lock);
        ASSERT_EQ(announcements.size(), 1u);
        EXPECT_EQ(ReadLe(announcements[0], 41, 8), 99u);
    }
    // A later call on the backstage link arrives after anything sent before it.
    ISession* pBackstage = svc->BackstageSession();
    ASSERT_NE(pBackstage, nullptr);
    kiv::rudiv::IJob* pJob = pBackstage->CreateJob("CTAJob_InetTQL", 0, 5);
    pJob->Set("Name", "X:marker");
    pJob->Set("Body", "m", 1u);
    pBackstage->Execute(pJob);
    pJob->Release();
    ASSERT_TRUE(waiter.Until([&] { return Calls("X:marker").size() == 1; }));
    EXPECT_TRUE(Calls("PUL:update_device_info").empty());
    // The new token replaces the stored 99 even though no device report was asked for.
    EXPECT_EQ(Cached(), std::to_string(kNewToken));
}

// Feeds bad answers straight into the handlers of a service that is already logged in. Each row
// must end the login of its own link and leave the other one alone.
TEST_F(TpmLinkTest, RefusedOrShortAnswersAbortTheLogin)
{
    Start(R"({"Token":"T1","OID":"O1","ClustreID":"7"})");
    ISession* pTPM = svc->TPMSession();
    ISession* pBackstage = svc->BackstageSession();
    const std::string refused = selfstocktest::AnswerBody("ACL:checkuser", -9, "refused", {});
    // The short answer lacks just the flag byte at index 73. It is filled with ones, so a token
    // wrongly taken from it would differ from kNewToken and show in the checks after the loop.
    struct {
        const char* what;
        bool backstage; // which login is aborted
        std::function<void()> answer;
    } rows[] = {
        {"announcement answer of 73 bytes", false, [&] { svc->TPMAnnounceAns(std::string(73, '\1')); }},
        {"SSO refused", false, [&] { svc->ApplyTPMSSOAns(refused.data(), static_cast<unsigned>(refused.size()), 0); }},
        {"SSO failed", false, [&] { svc->ApplyTPMSSOAns("", 0, 7); }},
        {"check-user refused", true,
         [&] {
             // Builds the answer as the link would deliver it, a job under the call's name inside
             // an event of type 16. The refusal comes in the body; the failed call below has an
             // error type and no body.
             kiv::rudiv::IJob* pJob = pBackstage->CreateJob("CTAJob_InetTQL", 0, 2);
             pJob->Set("Name", "ACL.checkuser");
             pJob->Set("Body", refused.data(), static_cast<unsigned>(refused.size()));
             kiv::mobile::tagEventInfo event{16, pBackstage, pJob};
             svc->Backstage().LoginStage(event);
             pJob->Release();
         }},
        {"check-user failed", true,
         [&] {
             kiv::rudiv::IJob* pJob = pBackstage->CreateJob("CTAJob_InetTQL", 0, 2);
             pJob->Set("Name", "ACL.checkuser");
             pJob->Set("ErrType", 7);
             kiv::mobile::tagEventInfo event{16, pBackstage, pJob};
             svc->Backstage().LoginStage(event);
             pJob->Release();
         }},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(pTPM->IsLogin() && pBackstage->IsLogin()) << row.what;
        row.answer();
        EXPECT_EQ(pBackstage->IsLogin(), !row.backstage) << row.what;
        EXPECT_EQ(pTPM->IsLogin(), row.backstage) << row.what;
        // Marks both links as logged in again, because the next row requires that state before it
        // starts.
        pTPM->CommitLoginSuccess();
        pBackstage->CommitLoginSuccess();
    }
    EXPECT_EQ(Cached(), std::to_string(kNewToken)); // the short answer kept nothing
    EXPECT_EQ(svc->DeviceToken(), kNewToken);
}

// The service reads the key "ClustreID". With "ClusterID" in its place Commit still succeeds and
// the backstage session exists, but its cluster stays empty.
TEST_F(TpmLinkTest, TheClusterIsReadOnlyUnderItsOwnSpelling)
{
    svc = std::make_unique<CTPMSvc>(nullptr, &core);
    svc->SetOpt("RunParam", R"({"Token":"T1","ClusterID":"7"})");
    // Start is not used here since it waits for a login; the session and its option can be checked
    // as soon as Commit returns.
    EXPECT_EQ(svc->Commit(reinterpret_cast<uint64_t>(&sink), "", 0), 0);
    ASSERT_NE(svc->BackstageSession(), nullptr);
    // Starts with a character that is not zero, so the empty text below proves that the option was
    // really written.
    char cluster[16] = {'x'};
    svc->BackstageSession()->GetOpt("ClusterID", cluster, static_cast<int>(sizeof cluster));
    EXPECT_STREQ(cluster, "");
}

} // namespace
