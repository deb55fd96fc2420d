// The upgrade service on the rig's core and session, answers handed to it directly: the query's fields, the
// five-hour rule for vanished files, error and empty answers, a framework package, malformed raw blocks and a file
// whose size changes under its download, and the small helpers.
#include "SessionManager/DataService_Util/CUpgradeService.h"
#include "SessionManager/Base/LocalText.h"
#include "security/Md5.h"
#include "tests/SessionManager/DataService_FW/SelfStockRig.h"
#include "tests/SessionManager/DataService_Util/UtilRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace kiv::mobile;
using hqtest::FakeJob;

namespace {

// Exercises the upgrade service without a network. Rig joins a core with its own home folder, a
// recording session and the service, whose clock stands still at kNow. Commit leaves request jobs
// in the session, where Queries and RawJobs find them; Answer and Raw then play the server by
// calling OnRecvAfter, which has acted by the time it returns, so results are checked without
// waiting. Records that a test needs must be in the cache before Commit or Answer, since the
// query's fields and the resume offset come from them.
constexpr const char* kQuery = "VersionAdm2:QueryUpgradeInfo";
// Ages in the tests are subtracted from this fixed time, so the five-hour rule does not depend on
// the real clock.
constexpr int64_t kNow = 1'700'000'000;

class UpgradeInfo : public utilrig::RecordingAppInfo {
public:
    const char* GetTmpDir() override { return tmp.c_str(); }
    const char* GetMachineInfo() override { return machine.c_str(); }
    // Ends with a slash, as file names are appended to it directly.
    std::string tmp;
    std::string machine = "1;iPhone;a;b;c;13900000000;g";
};

class UpgradeCore : public utilrig::UtilCore {
public:
    UpgradeCore() : UtilCore("{}")
    {
        // The folder has to exist before a test or the service writes a package into it; it lies
        // in the base class's home folder, which is known by now.
        info.tmp = homeDir + "tmp/";
        std::filesystem::create_directories(info.tmp);
    }
    IAppInfo* GetAppInfo() override { return &info; }
    const char* GetDeviceName() override { return device.c_str(); }
    // The cache that the tests fill and the service reads and updates, so a value stored here
    // takes part in the next run.
    ILocalCfg* Cache() { return GetMoreCfg("datacache.json", ILocalCfg::CfgType_Json, GetCachePath(), false); }

    UpgradeInfo info;
    std::string device = "iPhone";
};

struct Rig {
    // The clock is replaced before any Commit, so every time the service takes from it equals
    // kNow.
    Rig() : client(&session), service(&client, &core) { service.SetClock([] { return kNow; }); }
    // Fields of every query request sent so far.
    std::vector<std::map<std::string, std::string>> Queries()
    {
        std::vector<std::map<std::string, std::string>> out;
        for (FakeJob* job : session.Sent())
            if (job->className == "CTAJob_InetTQL")
                out.push_back(selfstocktest::RequestFields(kQuery, job->Body()));
        return out;
    }
    // The download requests sent so far. The pointers are to the session's own jobs, not to
    // copies.
    std::vector<FakeJob*> RawJobs()
    {
        std::vector<FakeJob*> out;
        for (FakeJob* job : session.Sent())
            if (job->className == "CTAJob_RAW")
                out.push_back(job);
        return out;
    }
    // "name content code text" of every notice.
    std::vector<std::string> Notices()
    {
        // Covers every event the session has recorded, without filtering or removing any, so a
        // second call returns the earlier notices again.
        std::vector<std::string> out;
        for (const hqtest::RigEvent& event : session.Events()) {
            std::string body = event.job->Body();
            std::vector<unsigned char> bytes(body.begin(), body.end());
            CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
            char szContent[512] = {}, szText[128] = {};
            if (answer.CreateStructToHostRead("", bytes.data(), static_cast<unsigned>(bytes.size()))) {
                answer.MoveToLine(1);
                answer.GetItemValueFromKey("Content", szContent, sizeof szContent);
                answer.GetErrmsg(szText, sizeof szText);
            }
            // The 6 drops "Local:" from the name. An empty error text leaves a space at the end,
            // which is why expected strings end in "0 ".
            out.push_back(event.job->Text("Name").substr(6) + " " + szContent + " " +
                          std::to_string(answer.GetReturnNo()) + " " + szText);
        }
        return out;
    }
    // Plays the server's answer to the query; a nonzero nReturn turns it into an error with the
    // text "no upgrade".
    void Answer(const std::vector<std::vector<std::pair<std::string, std::string>>>& rows, int nReturn = 0)
    {
        const std::string body = selfstocktest::AnswerBody(kQuery, nReturn, nReturn ? "no upgrade" : "", rows);
        service.OnRecvAfter(nullptr, "CTAJob_InetTQL", kQuery, body.data(), static_cast<unsigned>(body.size()), 0);
    }
    // Hands over one raw answer, head included, exactly as given, so a test can pass in broken
    // ones.
    void Raw(const std::string& body)
    {
        service.OnRecvAfter(nullptr, "CTAJob_RAW", nullptr, body.data(), static_cast<unsigned>(body.size()), 0);
    }

    // The order counts: client needs session, and service needs both client and core, so service
    // is built last and destroyed first.
    UpgradeCore core;
    hqtest::RigSession session{"S"};
    hqtest::RigClient client;
    CUpgradeService service;
};

// Lowest byte first: Le(70000, 4) gives 70 11 01 00.
std::string Le(uint32_t nValue, size_t nBytes)
{
    std::string out;
    for (size_t i = 0; i < nBytes; ++i)
        out += static_cast<char>((nValue >> (8 * i)) & 0xFF);
    return out;
}

// By default a raw download with update type 1, no promised size and no MD5, so a test sets just
// what its case depends on.
std::vector<std::pair<std::string, std::string>> Row(const std::string& name, const std::string& file, int nType = 1,
                                                     int nVersionST = 1, const std::string& md5 = "")
{
    return {{"PKGType", std::to_string(nType)}, {"PKGName", name},  {"PKGFileName", file}, {"PKGMD5", md5},
            {"UnZipPath", ""},                  {"PKGSize", "0"},  {"UpType", "1"},       {"LastestVersion", "3"},
            {"URLType", "0"},                   {"UNZip", ""},     {"VersionST", std::to_string(nVersionST)}};
}

// Pins the file name rule and the byte layout of a raw request: name fields of 16 and 32 bytes,
// offset 4, length 2, then the hash head of 4 + 16, which makes 74.
TEST(UpgradeService, FileNamesAndTheRawRequest)
{
    // Everything up to the last slash or backslash is dropped, and name and extension are joined
    // with a dot even when there is no extension, so "noext" gives "noext." and an empty path
    // gives ".".
    const std::pair<const char*, const char*> names[] = {
        {"a.zip", "a.zip"},   {"dir/a.zip", "a.zip"}, {"h:8080/p/a.zip", "a.zip"}, {"x\\y\\b.tar.gz", "b.tar.gz"},
        {"noext", "noext."}, {"", "."},              {"dir/", "."},
    };
    for (const auto& [path, expected] : names)
        EXPECT_EQ(CUpgradeService::GetFileNameEx(path), expected) << path;

    CUpgradeService::tagHashHead hash;
    // Four different bytes, so a wrong byte order would show.
    hash.m_dwSize = 0x01020304;
    for (int i = 0; i < 16; ++i)
        hash.m_md5[i] = static_cast<unsigned char>(0xA0 + i);
    const std::string body = CUpgradeService::RawRequest("Update", std::string(40, 'f'), 61440, hash);
    ASSERT_EQ(body.size(), 74u);
    EXPECT_EQ(body.substr(0, 16), std::string("Update") + std::string(10, '\0'));
    EXPECT_EQ(body.substr(16, 32), std::string(31, 'f') + '\0') << "the file name is cut to 31 characters";
    EXPECT_EQ(body.substr(48, 4), Le(61440, 4));
    // This is the block length, which RawRequest sets by itself; it equals the offset above just
    // because this example passes 61440 there. It fits the 2-byte field, whose limit is 65535.
    EXPECT_EQ(body.substr(52, 2), Le(61440, 2));
    EXPECT_EQ(body.substr(54, 4), Le(0x01020304, 4));
    EXPECT_EQ(body.substr(58, 16), std::string(reinterpret_cast<const char*>(hash.m_md5), 16));
}

TEST(UpgradeService, QueryFieldsFollowTheStoredRecordsAndTheDevice)
{
    struct Case {
        const char* name;
        std::string device;
        std::string storedPhone;
        std::string phone;
    };
    // A stored number wins over the machine's sixth field, and the device name KIVW suppresses the
    // number although the machine info still holds one.
    const Case cases[] = {
        {"machine's sixth field", "iPhone", "", "13900000000"},
        {"stored number", "iPhone", "13500000000", "13500000000"},
        {"KIVW sends none", "KIVW", "", ""},
        {"kivw in any case", "kIvW", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.core.device = c.device;
        ILocalCfg* pCache = rig.core.Cache();
        if (!c.storedPhone.empty())
            pCache->SetItemAttribute("UserData", "PhoneNum", c.storedPhone.c_str(), -1, false);
        pCache->SetItemAttribute("UserData", "Account", "acct", -1, false);
        pCache->SetItemAttribute("Region", "region", "R", -1, false);
        pCache->SetItemAttribute("Region", "country", "CN", -1, false);
        pCache->SetItemAttribute(("Upgrade/" + c.device).c_str(), "CurFrameworkVer", "F9", -1, true);
        rig.service.SetOpt("ExpandParam", 1, 1);
        EXPECT_EQ(rig.service.Commit(3, "", 0), 0);
        const auto queries = rig.Queries();
        ASSERT_EQ(queries.size(), 1u);
        // The copy is not const because operator[] may insert; a field the request lacks therefore
        // reads as an empty string.
        std::map<std::string, std::string> fields = queries[0];
        EXPECT_EQ(fields["PhoneNum"], c.phone);
        EXPECT_EQ(fields["DeviceName"], c.device);
        EXPECT_EQ(fields["ClientVer"], "F9") << "the device's own record gives the framework version";
        EXPECT_EQ(fields["ModuleInfo"], "") << "the device's record is no module";
        EXPECT_EQ(fields["GetFrame"], "1");
        EXPECT_EQ(fields["Account"], "acct");
        EXPECT_EQ(fields["Area"], "R");
        EXPECT_EQ(fields["Country"], "CN");
        EXPECT_EQ(fields["MachineInfo"], rig.core.info.machine);
    }
}

TEST(UpgradeService, AVanishedFileWithinFiveHoursIsReportedWithoutItsMD5)
{
    struct Case {
        const char* name;
        int64_t age;
        bool present;
        std::string reported;
    };
    // The MD5 is dropped when the file is gone and the download ended less than five hours ago, so
    // the module is reported as if not installed. After a longer time the absence no longer
    // matters, and a file that is present keeps its MD5 at once.
    const Case cases[] = {
        {"missing 4 hours after", 4 * 3600, false, ""},
        {"missing 6 hours after", 6 * 3600, false, "M1"},
        {"present 1 hour after", 3600, true, "M1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ILocalCfg* pCache = rig.core.Cache();
        pCache->SetItemAttribute("Upgrade/mod", "CurMD5", "M1", -1, false);
        // The record holds a folder, but the file is looked for as mod.zip directly in tmp.
        pCache->SetItemAttribute("Upgrade/mod", "FileName", "sub/mod.zip", -1, false);
        // For the 4-hour case this is 1700000000 - 14400 = 1699985600.
        pCache->SetItemAttribute("Upgrade/mod", "DownCPLTime", std::to_string(kNow - c.age).c_str(), -1, true);
        if (c.present)
            std::ofstream(rig.core.info.tmp + "mod.zip") << "x";
        rig.service.SetOpt("ExpandParam", 1, 0);
        rig.service.Commit(1, "", 0);
        ASSERT_EQ(rig.Queries().size(), 1u);
        // A module whose MD5 was cleared is still listed, as "mod,;".
        EXPECT_EQ(rig.Queries()[0]["ModuleInfo"], "mod," + c.reported + ";");
        char sz[16] = {};
        pCache->GetItemAttribute("Upgrade/mod", "CurMD5", sz, sizeof sz, -1, true);
        EXPECT_EQ(std::string(sz), c.reported) << "a cleared MD5 is saved";
    }
}

TEST(UpgradeService, ErrorAndEmptyAnswersAndTheFrameworkPackage)
{
    {
        SCOPED_TRACE("error answer");
        Rig rig;
        rig.service.SetOpt("ExpandParam", 1, 0);
        rig.service.Commit(1, "", 0);
        rig.Answer({}, -3);
        // The answer's own code and text are passed on, and no download starts.
        EXPECT_EQ(rig.Notices(), (std::vector<std::string>{"UpgradeService {} -3 no upgrade"}));
        EXPECT_TRUE(rig.RawJobs().empty());
    }
    {
        SCOPED_TRACE("no rows");
        Rig rig;
        rig.service.SetOpt("ExpandParam", 1, 0);
        rig.service.Commit(1, "", 0);
        rig.Answer({});
        // An answer without rows ends the run at once with an empty package list, without
        // UPDS_Start.
        EXPECT_EQ(rig.Notices(), (std::vector<std::string>{R"(UPDS_Done {"UpdateState":0,"PkgList":""} 0 )"}));
    }
    {
        SCOPED_TRACE("framework package first");
        const std::string data = "framework";
        char szMD5[33] = {};
        kiv::MD5_Buffer(data.data(), data.size(), szMD5);
        // The row carries the MD5 as hex but the block's head needs it as 16 raw bytes, so each
        // pair of digits is converted.
        std::string md5Bin;
        for (int i = 0; i < 16; ++i)
            md5Bin += static_cast<char>(std::stoi(std::string(szMD5 + 2 * i, 2), nullptr, 16));
        Rig rig;
        rig.service.SetOpt("ExpandParam", 1, 1);
        rig.service.Commit(1, "", 0);
        // Type 0 with VersionST 2 marks the framework package here; the second row shows that
        // reading stops after it.
        rig.Answer({Row("frame", "frame.zip", 0, 2, szMD5), Row("other", "other.zip")});
        EXPECT_EQ(rig.service.PackageCount(), 1u) << "the rows after it are not read";
        ASSERT_EQ(rig.RawJobs().size(), 1u);
        EXPECT_EQ(rig.RawJobs()[0]->Int("CmdNo"), 9911);
        EXPECT_EQ(rig.RawJobs()[0]->Body().substr(16, 9), std::string("frame.zip"));
        // The whole 9-byte file comes in one block, so total size and block length are equal and
        // the download is complete after a single answer.
        rig.Raw(Le(static_cast<uint32_t>(data.size()), 4) + md5Bin + Le(static_cast<uint32_t>(data.size()), 2) + data);
        EXPECT_EQ(rig.Notices(),
                  (std::vector<std::string>{R"(UPDS_progress {"FName":"frame.zip","FSize":9,"AlreadDownLen":9} 0 )",
                                            R"(UPDS_Done {"UpdateState":0,"PkgList":"frame.zip,"} 0 )"}))
            << "no UPDS_Start for a framework package";
        char sz[40] = {};
        rig.core.Cache()->GetItemAttribute("Upgrade/frame", "CurFrameworkVer", sz, sizeof sz, -1, true);
        // For the framework package the MD5 is stored as its version; the case of the hex digits
        // is left open.
        EXPECT_STRCASEEQ(sz, szMD5);
        EXPECT_TRUE(std::filesystem::exists(rig.core.info.tmp + "frame.zip")) << "kept, not installed";
    }
}

TEST(UpgradeService, MalformedBlocksAndASizeChangeEndThePackage)
{
    const std::string md5(16, '\x11');
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::vector<std::string> notices;
    };
    const std::string fail = GbkText("文件下载失败");
    // A good first block of a 70000-byte file. The last two cases need it, since they contradict
    // what has already been stored.
    const std::string block = Le(70000, 4) + md5 + Le(61440, 2) + std::string(61440, 'a');
    // The head is 22 bytes, so 21 is one short; the second answer announces 10 bytes but holds 3.
    // These two post UPDS_Done before the error. A changed size, or a block that ends at 61440 +
    // 9000 = 70440 in a file of 70000, posts the error alone.
    const Case cases[] = {
        {"shorter than a head", {std::string(21, '\0')},
         {R"(UPDS_Done {"UpdateState":0,"PkgList":"p.zip,"} 0 )", "UpgradeService {} -1 " + fail}},
        {"shorter than its length", {Le(10, 4) + md5 + Le(10, 2) + "abc"},
         {R"(UPDS_Done {"UpdateState":0,"PkgList":"p.zip,"} 0 )", "UpgradeService {} -1 " + fail}},
        {"size changes", {block, Le(80000, 4) + md5 + Le(5, 2) + "bbbbb"},
         {R"(UPDS_progress {"FName":"p.zip","FSize":70000,"AlreadDownLen":61440} 0 )",
          "UpgradeService {} -1 " + fail}},
        {"past the end", {block, Le(70000, 4) + md5 + Le(9000, 2) + std::string(9000, 'c')},
         {R"(UPDS_progress {"FName":"p.zip","FSize":70000,"AlreadDownLen":61440} 0 )",
          "UpgradeService {} -1 " + fail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.service.SetOpt("ExpandParam", 1, 0);
        rig.service.Commit(1, "", 0);
        rig.Answer({Row("p", "p.zip")});
        for (const std::string& answer : c.answers)
            rig.Raw(answer);
        std::vector<std::string> notices = rig.Notices();
        ASSERT_FALSE(notices.empty());
        notices.erase(notices.begin()); // UPDS_Start
        EXPECT_EQ(notices, c.notices);
        EXPECT_EQ(rig.service.PackageCount(), 0u) << "the run is over";
        // The partial file must go too, or a later run could resume from bytes that do not belong
        // together.
        EXPECT_FALSE(std::filesystem::exists(rig.core.info.tmp + "p.zip"));
        char sz[8] = {};
        rig.core.Cache()->GetItemAttribute("Upgrade/p", "AlreadyDownLen", sz, sizeof sz, -1, true);
        // The attribute may be absent or reset to 0; both make the next download start from the
        // beginning.
        EXPECT_TRUE(std::string(sz) == "" || std::string(sz) == "0") << sz;
    }
}

TEST(UpgradeService, OptionsAndABusyCommit)
{
    Rig rig;
    int nTarget = 5;
    EXPECT_EQ(rig.service.GetOpt("Target", &nTarget), 0);
    EXPECT_EQ(nTarget, 5) << "nothing is written";
    EXPECT_EQ(rig.service.GetOpt("Other"), 1);
    // With a file name given this way the run skips the query and asks for that file directly.
    EXPECT_EQ(rig.service.SetOpt("Param", 1, "given.zip", "1.2.3"), 0);
    EXPECT_EQ(rig.service.Commit(1, "", 0), 0);
    ASSERT_EQ(rig.RawJobs().size(), 1u);
    // Compares one byte beyond the name, so the zero that ends it is checked as well.
    EXPECT_EQ(rig.RawJobs()[0]->Body().substr(16, 10), std::string("given.zip") + '\0');
    // No answer has been handed over, so the first run is still waiting. The second Commit must
    // neither start another nor send a request.
    EXPECT_EQ(rig.service.Commit(2, "", 0), 1) << "busy";
    EXPECT_EQ(rig.RawJobs().size(), 1u);
    EXPECT_TRUE(rig.Queries().empty());
}

TEST(UpgradeService, AStoredLengthThatCannotBeResumedFromStartsAtZero)
{
    struct Case {
        const char* name;
        int stored;
        uint32_t from;
    };
    // Of the stored lengths, only 4 lies within the 10-byte package and is used as the offset; the
    // other two fall back to 0.
    const Case cases[] = {{"within the package", 4, 4}, {"past the package", 999999, 0}, {"negative", -5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ILocalCfg* pCache = rig.core.Cache();
        // Hash and FileLen agree with the row below, so the stored length alone decides whether
        // the download resumes.
        pCache->SetItemAttribute("Upgrade/p", "Hash", "00112233445566778899AABBCCDDEEFF", -1, false);
        pCache->SetItemAttribute("Upgrade/p", "AlreadyDownLen", c.stored, -1, false);
        pCache->SetItemAttribute("Upgrade/p", "FileLen", 10, -1, true);
        // Four bytes on disk, matching the stored length in the first case.
        std::ofstream(rig.core.info.tmp + "p.zip") << "1234";
        rig.service.SetOpt("ExpandParam", 1, 0);
        rig.service.Commit(1, "", 0);
        auto row = Row("p", "p.zip", 1, 1, "00112233445566778899AABBCCDDEEFF");
        for (auto& field : row)
            if (field.first == "PKGSize")
                field.second = "10";
        rig.Answer({row});
        ASSERT_EQ(rig.RawJobs().size(), 1u);
        // Bytes 48 to 51 of the request are the offset.
        EXPECT_EQ(rig.RawJobs()[0]->Body().substr(48, 4), Le(c.from, 4));
    }
}

} // namespace
