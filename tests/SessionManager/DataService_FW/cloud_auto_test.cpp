// The cloud service's download answers applied to real files and status records, its automatic side (download of
// everything, upload of everything, the server's change push, the two-second walk) over a session that keeps its
// jobs, with the server time and the local clock under the test's control.

#include "SessionManager/Base/LocalText.h"
#include "CloudRig.h"

#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "security/Md5.h"
#include "rorezavo/textcodec.h"
#include "support/FullDisk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace cloudtest;

using RowFields = std::vector<std::pair<std::string, std::string>>;

// The length is passed explicitly, so the copy does not stop at a zero byte inside the text.
std::string ZText(const TClibStr& text)
{
    return std::string(static_cast<const char*>(text), static_cast<size_t>(text.GetLength()));
}

// The text goes in as a C string, so it ends at its first zero byte. Binary data such as group
// records has to be turned into Base64 before it comes here, as PackedGroups does.
std::string Packed(const std::string& text)
{
    return ZText(ChangeStrToZipBase64(text.c_str()));
}

// Group records of blocknew.cfg: the name at 0, the code at 50.
std::string Groups(const std::vector<std::pair<std::string, std::string>>& groups)
{
    // The buffer starts out zeroed at its full size, so the bytes SetGroupRecord leaves alone are
    // zero and two lists built from the same pairs compare equal byte for byte.
    std::string bytes(groups.size() * kGroupRecordSize, '\0');
    for (size_t i = 0; i < groups.size(); ++i)
        SetGroupRecord(bytes, i, groups[i].first, groups[i].second);
    return bytes;
}

// The group list as a download row carries it: Base64 packed as zlib in Base64.
std::string PackedGroups(const std::string& bytes)
{
    // Base64 needs 4 characters for every 3 bytes, so twice the size plus 8 leaves room to spare.
    // For 300 bytes that is 400 characters in a buffer of 608. The zero fill also ends the text,
    // which Packed reads as a C string.
    std::vector<char> base64(bytes.size() * 2 + 8, '\0');
    Base64Encode(bytes.data(), static_cast<int>(bytes.size()), base64.data(), static_cast<int>(base64.size()));
    return Packed(base64.data());
}

// Builds the Content field of a download row. An empty file name leaves FileName out altogether,
// which is the form the group list and an untitled row use here.
std::string ContentJson(const std::string& fileName, const std::string& data)
{
    CloudJson content;
    if (!fileName.empty())
        content.Text("FileName", fileName);
    return content.Text("Data", data).Str();
}

// Builds one row of a download answer. Storage 1 goes with plain Data and 4 with Data made by
// Packed or PackedGroups. The id defaults to "id-" plus the title, so a test can tell from a
// record which row it came from; a row without a title needs its own id.
RowFields CloudRow(int dataType, const std::string& title, const std::string& content, const std::string& version,
                int64_t cloudTime, int storage = 1, const std::string& dataID = "")
{
    return {{"DataType", std::to_string(dataType)},
            {"Content", content},
            {"DataID", dataID.empty() ? "id-" + title : dataID},
            {"Version", version},
            {"Title", title},
            {"Explain", GbkText("板块信息")},
            {"StorageType", std::to_string(storage)},
            {"CloudDate", CloudTimeText(cloudTime)}};
}

class CloudAuto : public CloudService {
protected:
    // The result of the read is dropped, so a caller cannot tell a failed read from an empty file.
    // Tests that care whether a file is there ask std::filesystem instead.
    std::string ReadUserFile(const std::string& name)
    {
        std::string bytes;
        ReadWholeFile(bytes, UserFile(name).c_str());
        return bytes;
    }
    // Takes the notices out under their lock and leaves the list empty, so each call returns what
    // has arrived since the one before. Call it once per step and keep the result.
    std::vector<std::string> AppNotices()
    {
        std::lock_guard<std::mutex> hold(core.info.lock);
        return std::exchange(core.info.notices, {});
    }
    // Marks the first run as over. Without it a download merges the cloud's lists into the local
    // ones, as the first-run test shows, and the expected file contents would differ.
    void NotFirstRun() { Cfg()->SetItemAttribute("Public", "FistRun", 1, -1, true); }
    // A download-all task answered with the rows.
    void Download(int force, const std::vector<RowFields>& rows, int ret = 0)
    {
        // This fixed title stands for the whole download instead of one item, and it comes back in
        // the TipInfo of every notice checked below. The force value goes in as a bare JSON
        // number.
        const std::string desc =
            R"({"Title":"XXXXDownAllDataXXXXX","DataType":7,"FroceDownAll":)" + std::to_string(force) + "}";
        // A failing ASSERT leaves this helper but not the test that called it, so the test goes on
        // and later failures there may only follow from this one.
        ASSERT_EQ(svc->AddSyncTask(desc.c_str(), 2), 0);
        FakeJob* job = Next();
        ASSERT_NE(job, nullptr);
        ASSERT_EQ(job->Text("Name"), "SHARE:queryclouddetail");
        // The request is answered at once on the calling thread, so files, records and notices can
        // be checked as soon as Download returns. A nonzero ret carries the text "busy".
        Answer(job, AnswerBody("SHARE:queryclouddetail", ret, ret ? "busy" : "", rows));
    }
    std::vector<std::string> PendingNames()
    {
        std::vector<std::string> names;
        for (FakeJob* job : core.session.Pending())
            names.push_back(job->Text("Name") + " " + Fields(job)["Title"]);
        return names;
    }
    // Sets the four attributes that a download weighs against its row. DataID is left alone, so
    // finding one later proves that the row reached the record.
    void SetRecord(const std::string& key, int change, int sync, int64_t changed, const std::string& version)
    {
        SetAttr(key, "Change", std::to_string(change));
        SetAttr(key, "Sync", std::to_string(sync));
        SetAttr(key, "LastChangeTime", std::to_string(changed));
        SetAttr(key, "serverver", version);
    }
};

// The cloud's copy wins when there is no local change, when there is no local file, or when the
// row is both later than the local change and of another version. NEWER passes with t + 100
// against t and v2 against v1; SAMEV has the same time but fails on v1 against v1.
TEST_F(CloudAuto, AutomaticDownloadKeepsNewerLocalFilesAndTakesNewerCloudOnes)
{
    svc->SetOpt("AutoSyncPriData", 1);
    NotFirstRun();
    const int64_t t = 1700000000;
    struct {
        const char* code;
        int change;
        int64_t cloudTime;
        const char* version;
        bool localFile;
        bool cloudWins;
    } rows[] = {
        {"OLDER", 1, t - 100, "v2", true, false},  // local change after the cloud's: kept, re-marked
        {"NEWER", 1, t + 100, "v2", true, true},   // cloud newer with a new version: overwritten
        {"SAMEV", 1, t + 100, "v1", true, false},  // version already seen, local change pending: kept
        {"NOFILE", 1, t + 100, "v1", false, true}, // nothing local to keep: written
        {"CLEAN", 0, t - 100, "v1", true, true},   // no local change: the cloud's copy
    };
    std::vector<RowFields> answer;
    for (const auto& row : rows) {
        const std::string key = std::string(row.code) + "_3";
        // Sync is the opposite of Change: a row with change 1 starts with Sync 0, and CLEAN starts
        // with Change 0 and Sync 1.
        SetRecord(key, row.change, 1 - row.change, t, "v1");
        if (row.localFile)
            WriteUserFile(std::string(row.code) + ".blk", "local\r\n");
        answer.push_back(CloudRow(3, row.code, ContentJson(std::string(row.code) + ".blk", "cloud\r\n"), row.version,
                                  row.cloudTime));
    }
    // A sixth row that must not be applied, although its version is new and its time is later. It
    // leaves no file, no DataID and no notice, yet it still counts in the TotalItem of 6.
    answer.push_back(CloudRow(3, "jy_wdcc", ContentJson("jy_wdcc.blk", "cloud\r\n"), "v9", t + 100));
    Download(0, answer);
    for (const auto& row : rows) {
        const std::string key = std::string(row.code) + "_3";
        EXPECT_EQ(ReadUserFile(std::string(row.code) + ".blk"), row.cloudWins ? "cloud\r\n" : "local\r\n")
            << row.code;
        EXPECT_EQ(Attr(key, "Change"), row.cloudWins ? "0" : "1") << row.code;
        EXPECT_EQ(Attr(key, "Sync"), row.cloudWins ? "1" : "0") << row.code;
        // The id and the version come from the row even when the local file is kept. The file's
        // contents and the Change and Sync marks are what depend on who wins.
        EXPECT_EQ(Attr(key, "DataID"), std::string("id-") + row.code) << row.code;
        EXPECT_EQ(Attr(key, "serverver"), row.version) << row.code;
        char md5[33] = {};
        // The hash covers the 7 bytes written to the file, five letters and the line end, and not
        // the JSON around them. A kept local file gets no LastSyncMD5.
        kiv::MD5_Buffer("cloud\r\n", 7, md5);
        EXPECT_EQ(Attr(key, "LastSyncMD5"), row.cloudWins ? md5 : "") << row.code;
        // The cloud's copy was just written: a change notice for it right away is its own echo.
        EXPECT_EQ(svc->DownTime(key) != 0, row.cloudWins) << row.code;
    }
    EXPECT_FALSE(std::filesystem::exists(UserFile("jy_wdcc.blk")));
    EXPECT_EQ(Attr("jy_wdcc_3", "DataID"), "");

    const auto notices = AppNotices();
    ASSERT_EQ(notices.size(), std::size(rows));
    // A notice is the text "100 " followed by JSON, so the object starts at offset 4. The first
    // one is for OLDER: rows are reported in answer order, and a row whose local file was kept is
    // reported too.
    CoreJsonRef first = CoreJsonRef::Parse(notices[0].substr(4));
    EXPECT_EQ(notices[0].substr(0, 4), "100 ");
    EXPECT_EQ(first.Member("DataType").Int(), 3);
    EXPECT_EQ(first.Member("TotalItem").Int(), 6);
    EXPECT_EQ(first.Member("Title").String(), "OLDER");
    EXPECT_EQ(first.Member("TipInfo").String(), GbkText("板块[XXXXDownAllDataXXXXX]同步成功"));
    int done = 0;
    svc->GetOpt("LoginSyncCmp", &done);
    EXPECT_EQ(done, 1);
    const auto local = Notices();
    EXPECT_NE(std::find(local.begin(), local.end(), GbkText("Local:CloudDownAll|同步完成|0|")), local.end());
}

// Neither block has a local file or an entry in a group list, so force value 1 has to create a
// group for each. The group takes the row's Explain as its name, unless that is the plain
// description, in which case the title is used.
TEST_F(CloudAuto, AForcedDownloadCreatesUnknownBlocksUnderTheirNames)
{
    svc->SetOpt("AutoSyncPriData", 1);
    NotFirstRun();
    core.withSelfStock = true;
    const int64_t t = 1700000000;
    // This row differs from the plain one in its Explain text, which is replaced below so that the
    // created group must carry that name and not BKNAMED.
    RowFields named = CloudRow(3, "BKNAMED", ContentJson("BKNAMED.blk", "1600000\r\n"), "v1", t);
    for (auto& [field, value] : named) {
        if (field == "Explain")
            value = GbkText("我的板块");
    }
    // The server's texts are GBK: the plain block description gives the block's own title as its name.
    Download(1, {CloudRow(3, "BKPLAIN", ContentJson("BKPLAIN.blk", "1600000\r\n"), "v1", t), named});
    std::vector<std::string> created;
    // Take returns all calls made to the self-stock service. Only group creations matter here;
    // "CreateGroup " is 12 characters long, so the name starts at offset 12.
    for (const std::string& call : core.selfStock.Take()) {
        if (call.rfind("CreateGroup ", 0) == 0)
            created.push_back(call.substr(12));
    }
    EXPECT_EQ(created, (std::vector<std::string>{"BKPLAIN", GbkText("我的板块")}));
}

// NotFirstRun is left out on purpose: the merging checked here belongs to the first run. The same
// answer carries a stock list, the group list and a block that the local group list already names.
TEST_F(CloudAuto, FirstRunMergesStockListsAndGroupListsAndReMarksUnknownGroups)
{
    svc->SetOpt("AutoSyncPriData", 1);
    core.withSelfStock = true;
    const int64_t t = 1700000000;
    WriteUserFile("BKS.blk", "1600000\r\n1600001\r\n");
    // Each group plays one part: BKS is known on both sides, LOC1 only here, and JY_WDCC is named
    // by the server in a row of its own.
    WriteUserFile("blocknew.cfg", Groups({{"Mine", "BKS"}, {"Local", "LOC1"}, {"Wdcc", "JY_WDCC"}}));
    SetAttr("JY_WDCC_3", "file", "JY_WDCC.blk");
    // The four lines cover a stock both sides have, a new one, and two lengths on either side of
    // the limit: 14 characters, which is dropped, and 13, which is kept.
    const std::string cloudList = "1600001\r\n1600002\r\n12345678901234\r\n1234567890123\r\n";
    const std::string cloudGroups = Groups({{"Mine", "bks"}, {"Cloud", "BK02"}});
    Download(0, {CloudRow(3, "BKS", ContentJson("BKS.blk", cloudList), "v1", t),
                 CloudRow(2, "blocknew.cfg", ContentJson("", PackedGroups(cloudGroups)), "v1", t, 4),
                 CloudRow(3, "JY_WDCC", ContentJson("JY_WDCC.blk", "x\r\n"), "v1", t)});
    // A, B + B, C: A, B, C; a line of 14 characters never joins, one of 13 does.
    EXPECT_EQ(ReadUserFile("BKS.blk"), "1600000\r\n1600001\r\n1600002\r\n1234567890123\r\n");
    // The merged file holds more than the cloud's copy, so the block has to be marked as changed
    // for the next upload.
    EXPECT_EQ(Attr("BKS_3", "Change"), "1");
    // Group lists merged by code (ignoring case): only the cloud's unknown group is appended.
    const std::string merged = ReadUserFile("blocknew.cfg");
    // Three local groups plus one from the cloud make 4. The cloud's "bks" matches the local BKS
    // and adds nothing, and BK02 goes to the end at index 3, so local records keep their places
    // and spelling.
    ASSERT_EQ(GroupRecordCount(merged), 4u);
    EXPECT_EQ(GroupRecordCode(merged, 3), "BK02");
    EXPECT_EQ(GroupRecordCode(merged, 0), "BKS");
    EXPECT_EQ(Attr("blocknew.cfg_2", "Change"), "1");
    // Groups the server did not name go up again; JY_WDCC was named, so it stays as it was.
    EXPECT_EQ(Attr("LOC1_3", "Change"), "1");
    // No LOC1.blk was written in this test: the file name in the record is made from the group's
    // code.
    EXPECT_EQ(Attr("LOC1_3", "file"), "LOC1.blk");
    EXPECT_EQ(Attr("JY_WDCC_3", "Change"), "");
    // The download itself ends the first run, so the next one follows the ordinary rules.
    EXPECT_EQ(Cfg()->GetItemAttribute("Public", "FistRun", -1, false), 1);
    const auto calls = core.selfStock.Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "InvalidVOVCacheData"), calls.end());
}

// Each row merges the same two cloud groups into another local list. The codes decide what is
// added, while the bytes decide whether the result is marked for upload: a list with the same
// codes but other names keeps its local bytes and is marked "1".
TEST_F(CloudAuto, EmptyLocalGroupListBecomesTheCloudsAndEqualListsStayUnmarked)
{
    svc->SetOpt("AutoSyncPriData", 1);
    const std::string cloudGroups = Groups({{"A", "BK01"}, {"B", "BK02"}});
    struct {
        const char* what;
        std::string local;
        const char* change;
    } rows[] = {
        {"empty local", "", "1"},               // bytes differ: marked for upload
        {"same bytes", cloudGroups, "0"},       // nothing to send back
        {"same codes, other names", Groups({{"X", "BK01"}, {"Y", "BK02"}}), "1"},
    };
    for (const auto& row : rows) {
        clock += 4; // past the previous row's own download
        // Clears the records and the first-run mark, which live in the same configuration, so no
        // row sees what the one before it left behind.
        Cfg()->SetAllCfg("{}");
        WriteUserFile("blocknew.cfg", row.local);
        Download(1, {CloudRow(2, "blocknew.cfg", ContentJson("", PackedGroups(cloudGroups)), "v1", 1700000000, 4)});
        const std::string file = ReadUserFile("blocknew.cfg");
        EXPECT_EQ(GroupRecordCount(file), 2u) << row.what;
        EXPECT_EQ(file, row.local.empty() ? cloudGroups : row.local) << row.what;
        EXPECT_EQ(Attr("blocknew.cfg_2", "Change"), row.change) << row.what;
        // Next gives back the same job until it is answered, so calling it once in the condition
        // and again in the body handles one job per pass. Answering it lets the next queued
        // request out.
        while (Next()) // the manual merge's upload run and the re-marked groups are not looked at here
            Answer(Next(), AnswerBody("SHARE:clouddata", 0, "", {{{"DataID", "x"}}}));
    }
}

// An indicator goes to the application as a notice and not into a file of the user. Its title is
// split at the underscore: "MA_2" becomes title MA with nSet "2", and "KDJ", which has no suffix,
// gets nSet "0".
TEST_F(CloudAuto, IndicatorsAreOnlyNotified)
{
    NotFirstRun();
    const std::string ma = R"({"acCode":"MA","nSet":2})";
    // The two rows carry Data in its two forms: a JSON object put straight into the content, and a
    // packed text under storage type 4 that has to be unpacked before it is passed on.
    Download(0, {CloudRow(0, "MA_2", CloudJson().Node("Data", CoreJsonRef::Parse(ma).get()).Str(), "v1", 1700000000),
                 CloudRow(0, "KDJ", CloudJson().Text("Data", Packed("packed")).Str(), "v1", 1700000000, 4)});
    const auto notices = AppNotices();
    ASSERT_EQ(notices.size(), 2u);
    struct {
        const char* nSet;
        const char* title;
        std::string data;
    } expected[] = {{"2", "MA", ma}, {"0", "KDJ", "packed"}};
    for (size_t i = 0; i < 2; ++i) {
        CoreJsonRef notice = CoreJsonRef::Parse(notices[i].substr(4));
        EXPECT_EQ(notice.Member("nSet").String(), expected[i].nSet);
        EXPECT_EQ(notice.Member("Title").String(), expected[i].title);
        const std::string data = notice.Member("Data").String();
        // The object is compared in compact form because its spacing may change on the way; the
        // packed text has to come back exactly.
        if (i == 0)
            EXPECT_EQ(JsonCompactText(CoreJsonRef::Parse(data).get()), JsonCompactText(CoreJsonRef::Parse(ma).get()));
        else
            EXPECT_EQ(data, expected[i].data);
        EXPECT_EQ(notice.Member("TipInfo").String(), GbkText("指标[XXXXDownAllDataXXXXX]同步成功"));
    }
    // The record's key keeps the whole title, with the data type after it: MA_2 of type 0 is
    // MA_2_0, even though the notice splits the title.
    EXPECT_EQ(Attr("MA_2_0", "DataID"), "id-MA_2");
    EXPECT_EQ(Attr("KDJ_0", "Sync"), "1");
}

// Every row fails in its own way: content that is not JSON, a file name with a folder in it, a
// title that cannot serve as a name, or data that does not unpack. A refused row must leave file,
// record and notices as they were.
TEST_F(CloudAuto, BadRowsChangeNothing)
{
    NotFirstRun();
    WriteUserFile("keep.blk", "local\r\n");
    WriteUserFile("blocknew.cfg", Groups({{"A", "BK01"}}));
    const int64_t t = 1700000100;
    Download(0, {
                    CloudRow(3, "BK01", "{not json", "v1", t),
                    CloudRow(3, "EVIL", ContentJson("../evil.blk", "x\r\n"), "v1", t),
                    CloudRow(3, "EVIL2", ContentJson("sub/evil.blk", "x\r\n"), "v1", t),
                    CloudRow(3, "a*b", ContentJson("ab.blk", "x\r\n"), "v1", t),
                    CloudRow(3, "..", ContentJson("dots.blk", "x\r\n"), "v1", t),
                    CloudRow(3, "keep", ContentJson("keep.blk", "!!not packed!!"), "v1", t, 4),
                    CloudRow(2, "blocknew.cfg", ContentJson("", "!!not packed!!"), "v1", t, 4),
                });
    // Data that cannot be unpacked must not be written as an empty or partial file: the block and
    // the group list still hold what was there before.
    EXPECT_EQ(ReadUserFile("keep.blk"), "local\r\n");
    EXPECT_EQ(GroupRecordCount(ReadUserFile("blocknew.cfg")), 1u);
    EXPECT_FALSE(std::filesystem::exists(core.info.userDir + "../evil.blk"));
    // Here the row's file name is harmless and it is the title, a*b or .., that gets the row
    // refused. Both values have to pass.
    EXPECT_FALSE(std::filesystem::exists(UserFile("ab.blk")));
    EXPECT_FALSE(std::filesystem::exists(UserFile("dots.blk")));
    for (const char* key : {"BK01_3", "EVIL_3", "keep_3", "blocknew.cfg_2"})
        EXPECT_EQ(Attr(key, "DataID"), "") << key;
    EXPECT_TRUE(AppNotices().empty());

    // A repairable content: quoted braces around the object.
    Download(0, {CloudRow(3, "BK01", R"("{"FileName":"BK01.blk","Data":"fixed"}")", "v1", t)});
    EXPECT_EQ(ReadUserFile("BK01.blk"), "fixed");
}

// A download of everything that ends in an error adds one to the count of failed first syncs and
// is no longer in flight, so the timer can ask again. The following good answer, even with no
// rows, sets the count back to 0.
TEST_F(CloudAuto, ErrorAnswersCountFailedFirstSyncs)
{
    Download(0, {}, -4);
    EXPECT_EQ(svc->FirstSyncFailures(), 1u);
    EXPECT_FALSE(svc->FirstSyncInFlight());
    EXPECT_EQ(Cfg()->GetItemAttribute("Public", "FistRun", -1, false), 1);
    // The notice joins the server's text and its return code: "busy" and -4 become busy(-4).
    EXPECT_EQ(Notices().back(), "Local:CloudSvc|0|-1|busy(-4)");
    Download(0, {});
    EXPECT_EQ(svc->FirstSyncFailures(), 0u);
}

// Force value 2 makes the cloud's own group list decide. Blocks it does not name are deleted in
// the cloud by their ids, but they are still written to disk here, so no local data is lost.
TEST_F(CloudAuto, ForcedFullDownloadDeletesBlocksTheCloudsGroupListLacks)
{
    NotFirstRun();
    // Two records that no row of the answer names. STALE_3 must go, while the self-stock record
    // vov_1 must survive the clean-up.
    SetAttr("vov_1", "DataID", "v");
    SetAttr("STALE_3", "DataID", "s");
    // The list names BK01 alone, so of the rows below BK09, BK08 and the one without a title are
    // to be deleted.
    const std::string groups = Groups({{"A", "BK01"}});
    const int64_t t = 1700000100;
    // The group list is not the first row: the block before it is checked all the same.
    Download(2, {CloudRow(3, "BK09", ContentJson("BK09.blk", "nine\r\n"), "v1", t),
                 CloudRow(2, "blocknew.cfg", ContentJson("", PackedGroups(groups)), "v1", t, 4),
                 CloudRow(3, "BK01", ContentJson("BK01.blk", "one\r\n"), "v1", t),
                 CloudRow(3, "BK08", ContentJson("BK08.blk", "eight\r\n"), "v1", t),
                 CloudRow(3, "", ContentJson("", ""), "v1", t, 1, "untitled")});
    // Applied locally all the same.
    EXPECT_EQ(ReadUserFile("BK09.blk"), "nine\r\n");
    EXPECT_EQ(ReadUserFile("blocknew.cfg"), groups);
    // Records the answer does not name are gone; the self-stock record stays.
    EXPECT_EQ(Attr("STALE_3", "DataID"), "");
    EXPECT_EQ(Attr("vov_1", "DataID"), "v");
    std::vector<std::string> deleted;
    // Each answer lets the next delete out, so the ids are gathered in sending order, which is the
    // order of the rows. The first request of another kind ends the loop.
    while (FakeJob* job = Next()) {
        if (job->Text("Name") != "SHARE:deleteclouddata")
            break;
        deleted.push_back(Fields(job)["DataID"]);
        Answer(job, AnswerBody("SHARE:deleteclouddata", 0, "", {}));
    }
    EXPECT_EQ(deleted, (std::vector<std::string>{"id-BK09", "id-BK08", "untitled"}));
}

// A push returns its own type number, or 0 when the text is not a JSON object, whether or not
// anything was done about it. The table holds pushes that must not start a request.
TEST_F(CloudAuto, ChangePushes)
{
    core.withSelfStock = true;
    struct {
        const char* what;
        bool autoSync;
        std::string body;
        int result;
    } rows[] = {
        {"not json", true, "{oops", 0},
        {"json null", true, "null", 0},
        {"another type", true, R"({"type":3,"content":{}})", 3},
        {"auto-sync off", false, R"({"type":4,"content":{"DataType":3,"Title":"BK01"}})", 4},
        {"no content", true, R"({"type":4})", 4},
    };
    for (const auto& row : rows) {
        svc->SetOpt("AutoSyncPriData", row.autoSync ? 1 : 0);
        EXPECT_EQ(svc->DataChangePush(row.body.c_str(), static_cast<int>(row.body.size())), row.result) << row.what;
        EXPECT_TRUE(core.session.Pending().empty()) << row.what;
    }
    svc->SetOpt("AutoSyncPriData", 1);
    // Throws away the calls recorded so far, so the checks below see those of the next pushes
    // alone.
    core.selfStock.Take();

    // The echo of this client's own upload, then the same push two seconds later.
    const std::string vov = R"({"type":4,"content":{"DataType":1,"GroupName":"vov","DeleteFlag":0}})";
    // Marks the self-stock list as just handled, as an upload from here would. A push for it
    // within the same second is taken as the echo and leaves the service untouched, though it
    // still returns 4.
    svc->SetOpt("SetSyncDataKey", "vov", 1);
    EXPECT_EQ(svc->DataChangePush(vov.c_str(), static_cast<int>(vov.size())), 4);
    EXPECT_TRUE(core.selfStock.Take().empty());
    clock += 2;
    EXPECT_EQ(svc->DataChangePush(vov.c_str(), static_cast<int>(vov.size())), 4);
    const auto calls = core.selfStock.Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GroupName 0"), calls.end());
    EXPECT_EQ(calls.back(), "Commit");

    // A changed block is downloaded by its id.
    const std::string block =
        R"({"type":4,"content":{"DataType":3,"Title":"BK01","DataID":"d1","FileName":"BK01.blk"}})";
    EXPECT_EQ(svc->DataChangePush(block.c_str(), static_cast<int>(block.size())), 4);
    FakeJob* job = Next();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->Text("Name"), "SHARE:queryclouddetail");
    EXPECT_EQ(Fields(job)["DataID"], "d1");
    // QueryType 0 asks for a single item by id; the download of everything sends 1.
    EXPECT_EQ(Fields(job)["QueryType"], "0");
    Answer(job, AnswerBody("SHARE:queryclouddetail", 0, "", {}));
    while (Next())
        Answer(Next(), AnswerBody(Next()->Text("Name"), 0, "", {}));
}

// A deletion push removes the named block's file and tells the application. Indicator titles are
// split into title and nSet as they are on download; for a block nSet reads as empty.
TEST_F(CloudAuto, DeletionPushes)
{
    svc->SetOpt("AutoSyncPriData", 1);
    // Three names that would tell a careless match apart: BK011 starts like BK01, and all three
    // would fit the title "*" if it were taken as a pattern.
    WriteUserFile("BK01.blk", "x");
    WriteUserFile("BK011.blk", "x");
    WriteUserFile("other.blk", "x");
    struct {
        std::string body;
        const char* title;
        const char* nSet;
    } rows[] = {
        {R"({"type":4,"content":{"DataType":3,"Title":"BK01","DeleteFlag":1}})", "BK01", ""},
        {R"({"type":4,"content":{"DataType":3,"Title":"*","DeleteFlag":1}})", "*", ""},
        {R"({"type":4,"content":{"DataType":0,"Title":"MA_2","DeleteFlag":1}})", "MA", "2"},
        {R"({"type":4,"content":{"DataType":0,"Title":"KDJ","DeleteFlag":1}})", "KDJ", "0"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(svc->DataChangePush(row.body.c_str(), static_cast<int>(row.body.size())), 4) << row.body;
        const auto notices = AppNotices();
        ASSERT_EQ(notices.size(), 1u) << row.body;
        CoreJsonRef content = CoreJsonRef::Parse(notices[0].substr(4));
        EXPECT_EQ(content.Member("Title").String(), row.title);
        EXPECT_EQ(content.Member("nSet").String(), row.nSet);
    }
    // Exactly the named block's file, never a pattern.
    EXPECT_FALSE(std::filesystem::exists(UserFile("BK01.blk")));
    EXPECT_TRUE(std::filesystem::exists(UserFile("BK011.blk")));
    EXPECT_TRUE(std::filesystem::exists(UserFile("other.blk")));
    // The deleted block's key counts as just handled, so the delete it causes here is not sent.
    SetAttr("BK01_3", "DataID", "d1");
    // The clock has not moved since the push, so the delete task is turned away with 1 instead of
    // being accepted with 0.
    EXPECT_EQ(svc->AddSyncTask(R"({"Title":"BK01","DataType":3})", 3), 1);
}

// A walk takes changes that have rested for a while on the server's clock. An age of 1 second is
// too fresh and 3 is enough. It passes over kinds it does not upload, blocks missing from the
// group list and items that have failed three times.
TEST_F(CloudAuto, TimerWalkQueuesSettledChanges)
{
    core.withSelfStock = true;
    svc->SetOpt("AutoSyncPriData", 1);
    const uint32_t timer = svc->TimerID();
    const int64_t now = core.session.serverNow.load();
    WriteUserFile("blocknew.cfg", Groups({{"A", "BK01"}}));
    WriteUserFile("p.cfg", "pc");
    WriteUserFile("BK01.blk", "one");
    // The indicator is saved by its own task, whose upload is lost on the way: the walk must find that copy (this
    // core's cache folder is not the temporary folder).
    ASSERT_EQ(svc->AddSyncTask(R"({"Title":"","DataType":0,"Content":{"acCode":"MA","nSet":2}})", 0), 0);
    FakeJob* lost = Next();
    ASSERT_NE(lost, nullptr);
    // Kept for comparison: the walk has to send the very same content again from the saved copy,
    // since the task that brought it is over.
    const std::string firstContent = Fields(lost)["Content"];
    Answer(lost, "", 7, "timed out");
    ASSERT_EQ(Attr("MA_2_0", "Change"), "1");
    ASSERT_EQ(Attr("MA_2_0", "SyncFailTimes"), "1");
    // Marks an item as changed the given number of seconds ago by the server's clock.
    // SyncFailTimes is not touched, so MA_2_0 keeps its one failure and is still tried again,
    // unlike FAILED_4 with three.
    auto change = [&](const std::string& key, int64_t age, const std::string& file) {
        SetAttr(key, "Change", "1");
        SetAttr(key, "Sync", "0");
        SetAttr(key, "LastChangeTime", std::to_string(now - age));
        SetAttr(key, "file", file);
    };
    change("p_4", 1, "p.cfg");
    change("BK01_3", 3, "BK01.blk");
    change("NOBLOCK_3", 3, "NOBLOCK.blk"); // not a block of the group list
    change("x_7", 30, "x.cfg");            // a kind the walk does not upload
    change("MA_2_0", 3, "ZBSJXXXXXXMA_2.blk");
    change("vov_1", 3, "");
    change("FAILED_4", 30, "p.cfg");
    SetAttr("FAILED_4", "SyncFailTimes", "3");
    SetAttr("GONE_3", "DelFlag", "1");
    SetAttr("GONE_3", "DataID", "g1");

    svc->OnTime(timer);
    EXPECT_EQ(PendingNames().size(), 1u); // one request out, the rest queued
    const auto calls = core.selfStock.Take();
    // The self-stock list goes up through its own service and not as a cloud request, so vov_1
    // does not appear among the requests sent.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "FroceUp 1"), calls.end());
    // Starts at 1 so that the 0 checked below must come from GetOpt: the batch is still running
    // while requests wait.
    int batch = 1;
    svc->GetOpt("OnTimeBatchCmp", &batch);
    EXPECT_EQ(batch, 0);
    std::vector<std::string> sent;
    while (FakeJob* job = Next()) {
        // Title and DataID are joined because the expected uploads show just a title and the
        // delete just an id, so one line identifies either kind.
        sent.push_back(job->Text("Name") + " " + Fields(job)["Title"] + Fields(job)["DataID"]);
        if (Fields(job)["Title"] == "MA_2") {
            EXPECT_EQ(Fields(job)["Content"], firstContent);
            EXPECT_EQ(Attr("MA_2_0", "Change"), "1"); // marked until the upload is answered
        }
        Answer(job, AnswerBody(job->Text("Name"), 0, "", {{{"DataID", "n"}}}));
    }
    // In the order of the status records; the indicator's came first.
    EXPECT_EQ(sent, (std::vector<std::string>{"SHARE:clouddata MA_2", "SHARE:clouddata BK01",
                                              "SHARE:deleteclouddata g1"}));
    EXPECT_EQ(Attr("MA_2_0", "Change"), "0");
    EXPECT_EQ(Attr("MA_2_0", "Sync"), "1");
    svc->GetOpt("OnTimeBatchCmp", &batch);
    EXPECT_EQ(batch, 1);
    int local = 0;
    svc->GetOpt("LocalChange", &local);
    EXPECT_EQ(local, 1); // p_4 is still pending

    // Two seconds on, the item changed a second ago has settled; the refused delete is asked for again.
    core.session.serverNow += 2;
    SetAttr("GONE_3", "DelFlag", "1");
    SetAttr("GONE_3", "DataID", "g1");
    svc->OnTime(timer);
    sent.clear();
    while (FakeJob* job = Next()) {
        sent.push_back(job->Text("Name") + " " + Fields(job)["Title"] + Fields(job)["DataID"]);
        Answer(job, AnswerBody(job->Text("Name"), 0, "", {{{"DataID", "n"}}}));
    }
    EXPECT_NE(std::find(sent.begin(), sent.end(), "SHARE:clouddata p"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "SHARE:deleteclouddata g1"), sent.end());
    // An upload of x_7 would read "SHARE:clouddata x", so the search for a space and an x catches
    // it if the walk ever takes that kind.
    for (const auto& line : sent)
        EXPECT_EQ(line.find(" x"), std::string::npos) << line;

    // Nothing pending any more: the walk clears the change flag.
    Cfg()->SetAllCfg("{}");
    svc->OnTime(timer);
    svc->GetOpt("LocalChange", &local);
    EXPECT_EQ(local, 0);
    // Another timer's id does nothing.
    SetAttr("GONE_3", "DelFlag", "1");
    SetAttr("GONE_3", "DataID", "g1");
    svc->OnTime(timer + 100);
    EXPECT_TRUE(core.session.Pending().empty());
}

// One first request and three retries make four in all. Each pass answers the request that is out
// with an error, checks the count, and lets the timer send the next one.
TEST_F(CloudAuto, TimerRetriesTheFirstSyncThreeTimes)
{
    svc->SetOpt("AutoSyncPriData", 1);
    const uint32_t timer = svc->TimerID();
    ASSERT_EQ(svc->DownAllData(true, 0, nullptr), 0);
    for (uint32_t expected = 1; expected <= 3; ++expected) {
        FakeJob* job = Next();
        ASSERT_NE(job, nullptr) << expected;
        EXPECT_EQ(job->Text("Name"), "SHARE:queryclouddetail");
        Answer(job, AnswerBody("SHARE:queryclouddetail", -1, "down", {}));
        EXPECT_EQ(svc->FirstSyncFailures(), expected);
        svc->OnTime(timer);
    }
    int done = 0;
    svc->GetOpt("LoginSyncCmp", &done);
    EXPECT_EQ(done, 1); // given up at the third failure, with that retry still out
    FakeJob* last = Next();
    ASSERT_NE(last, nullptr);
    Answer(last, AnswerBody("SHARE:queryclouddetail", -1, "down", {}));
    EXPECT_EQ(svc->FirstSyncFailures(), 4u);

    // Above three the timer does nothing.
    svc->SetOpt("ConnectExit");
    // Client, login kind and auto-sync are set again after ConnectExit, so what keeps the timer
    // idle is the count of 4 failures and not an unset option.
    svc->SetOpt("SetCurClient", static_cast<IMBClient*>(&core.client));
    svc->SetOpt("AnonyClient", 0);
    svc->SetOpt("AutoSyncPriData", 1);
    svc->OnTime(svc->TimerID());
    EXPECT_TRUE(core.session.Pending().empty());
}

// A full upload sends the group list first and then each block it names, in list order, and ends
// in a single notice for the whole batch.
TEST_F(CloudAuto, UploadEverything)
{
    // No group file: nothing to send, and the notice comes at once, telling that the group list was refused.
    svc->UpAllData(false, false);
    auto notices = Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), GbkText("Local:UpAllData|设置参数失败|-1|"));
    EXPECT_EQ(svc->TaskCount(), 0u);
    int batch = 0;
    svc->GetOpt("OnTimeBatchCmp", &batch);
    // With nothing queued the batch counts as finished at once, so a waiting caller is not held
    // up.
    EXPECT_EQ(batch, 1);

    core.withSelfStock = true;
    // The list names three groups and all three have files, but jy_wdcc is left out: the group
    // list, BK01 and BK02 make the 3 tasks expected below.
    WriteUserFile("blocknew.cfg", Groups({{"A", "BK01"}, {"W", "jy_wdcc"}, {"B", "BK02"}}));
    for (const char* code : {"BK01", "BK02", "jy_wdcc"})
        WriteUserFile(std::string(code) + ".blk", "stocks");
    // Notices keeps what it has returned before, unlike AppNotices, so this size marks where the
    // notices of the next run begin.
    const size_t before = Notices().size();
    svc->UpAllData(true, false);
    // A second run while this one goes on is refused.
    svc->UpAllData(false, false);
    // Still 3 after the second call, which shows that the refused run added nothing to the queue.
    EXPECT_EQ(svc->TaskCount(), 3u);
    EXPECT_EQ(core.selfStock.Take().back(), "Commit");
    std::vector<std::string> titles;
    while (FakeJob* job = Next()) {
        auto fields = Fields(job);
        titles.push_back(fields["Title"] + "/" + fields["Application"]);
        Answer(job, UploadAnswer("id", "1", ""));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"blocknew.cfg/0", "BK01/0", "BK02/0"}));
    notices = Notices();
    EXPECT_EQ(std::count(notices.begin() + static_cast<long>(before), notices.end(), GbkText("Local:UpAllData|板块同步完成|0|")),
              1);

    // Firm 1 marks the last item of the batch.
    core.qsid = 1;
    svc->UpAllData(false, false);
    // Overwritten on every pass, so after the loop it holds the last request, the one that must
    // carry "End" instead of "0".
    std::string last;
    while (FakeJob* job = Next()) {
        last = Fields(job)["Title"] + "/" + Fields(job)["Application"];
        Answer(job, UploadAnswer("id", "1", ""));
    }
    EXPECT_EQ(last, "BK02/End");
}


// Both options are set once before the loop, so what changes between the rows is the firm. For 16
// the OID and the machine text go along, for 15 both fields are empty, and AppendParam is sent
// either way.
TEST_F(CloudAuto, FirmSixteenSendsTheOidWithTheMachine)
{
    WriteUserFile("a.cfg", "x");
    svc->SetOpt("OID", "oid-7");
    svc->SetOpt("AppendParam", "extra");
    struct {
        int32_t firm;
        const char* oid;
        const char* machine;
    } rows[] = {{16, "oid-7", "a;b;c"}, {15, "", ""}};
    for (const auto& row : rows) {
        core.qsid = row.firm;
        // Both rows upload the same item; ten seconds keep the second upload well apart from the
        // first.
        clock += 10;
        ASSERT_EQ(svc->AddSyncTask(R"({"Title":"a","DataType":4,"FileName":"a.cfg"})", 0), 0);
        FakeJob* job = Next();
        ASSERT_NE(job, nullptr);
        auto fields = Fields(job);
        EXPECT_EQ(fields["OID"], row.oid) << row.firm;
        EXPECT_EQ(fields["MachineInfo"], row.machine) << row.firm;
        EXPECT_EQ(fields["AppendParam"], "extra") << row.firm;
        Answer(job, UploadAnswer("id", "5", ""));
    }
}


// Three threads work on one service: this one runs the timer, one answers requests and one
// delivers change pushes. Every item must end up synchronised and with its own id, however their
// steps interleave.
TEST_F(CloudAuto, TimerWalksWhileAnswersAndPushesArriveOnOtherThreads)
{
    svc->SetOpt("AutoSyncPriData", 1);
    const uint32_t timer = svc->TimerID();
    constexpr int kItems = 12;
    // A minute old, so all twelve changes have settled and the very first walk may take them.
    const int64_t old = core.session.serverNow.load() - 60;
    for (int i = 0; i < kItems; ++i) {
        const std::string name = "f" + std::to_string(i);
        WriteUserFile(name + ".cfg", "bytes of " + name);
        SetAttr(name + "_4", "Change", "1");
        SetAttr(name + "_4", "Sync", "0");
        SetAttr(name + "_4", "LastChangeTime", std::to_string(old));
        SetAttr(name + "_4", "file", name + ".cfg");
    }
    auto synced = [&] {
        for (int i = 0; i < kItems; ++i)
            if (Attr("f" + std::to_string(i) + "_4", "Sync") != "1")
                return false;
        return true;
    };
    std::atomic<bool> done{false};
    // This is the one thread that answers, so a job it got from Next is not answered by another in
    // between. The id is built from the job's own title, so an answer filed under the wrong item
    // shows up in the final check.
    std::thread engine([&] {
        while (!done) {
            FakeJob* job = Next();
            if (!job) {
                std::this_thread::yield();
                continue;
            }
            const std::string name = job->Text("Name");
            AnswerKeptJob(*svc, core.session, job,
                          name == "SHARE:clouddata" ? UploadAnswer("ID-" + Fields(job)["Title"], "1", "")
                                                    : AnswerBody(name, 0, "", {}));
        }
    });
    // The pushes name f0 with the same id its upload answer gives, and a download they cause is
    // answered without rows. The expected record of f0 is therefore the same whichever comes
    // first.
    std::thread pushes([&] {
        const std::string push = R"({"type":4,"content":{"DataType":4,"Title":"f0","DataID":"ID-f0"}})";
        for (int i = 0; i < 50 && !done; ++i)
            svc->DataChangePush(push.c_str(), static_cast<int>(push.size()));
    });
    while (!synced()) {
        svc->OnTime(timer);
        std::this_thread::yield();
    }
    // Must be set before the joins: the engine loop runs until it sees this flag, and joining
    // first would wait forever.
    done = true;
    engine.join();
    pushes.join();
    for (int i = 0; i < kItems; ++i)
        EXPECT_EQ(Attr("f" + std::to_string(i) + "_4", "DataID"), "ID-f" + std::to_string(i));
}


// A row whose file cannot be written must leave no id, no hash and no synchronised mark, or the
// item would pass for up to date. The rows after it are still applied.
TEST_F(CloudAuto, AFileThatCannotBeWrittenStaysUnsynchronised)
{
    NotFirstRun();
    std::filesystem::create_directories(UserFile("BUSY.blk")); // a folder where the file should go
    SetAttr("BUSY_3", "Change", "1");
    SetAttr("BUSY_3", "Sync", "0");
    Download(0, {CloudRow(3, "BUSY", ContentJson("BUSY.blk", "cloud\r\n"), "v1", 1700000100),
                 CloudRow(3, "FINE", ContentJson("FINE.blk", "fine\r\n"), "v1", 1700000100)});
    EXPECT_EQ(Attr("BUSY_3", "Sync"), "0");
    EXPECT_EQ(Attr("BUSY_3", "DataID"), "");
    EXPECT_EQ(Attr("BUSY_3", "LastSyncMD5"), "");
    EXPECT_EQ(Attr("FINE_3", "Sync"), "1"); // the other rows go on
    EXPECT_EQ(ReadUserFile("FINE.blk"), "fine\r\n");
    const auto notices = Notices();
    ASSERT_FALSE(notices.empty());
    // The last local notice names the file that failed, even though the row after it was written
    // without trouble.
    EXPECT_EQ(notices.back(), GbkText("Local:CloudSvc|0|-1|写入文件失败(BUSY.blk)"));
}

// A full disk while the cloud's list is merged in: the user's list stays as it was, never cut or emptied, and the
// item is not marked synchronised.
TEST_F(CloudAuto, AFullDiskLeavesTheUsersListWhole)
{
    NotFirstRun();
    WriteUserFile("BKS.blk", "1600000\r\n1600001\r\n");
    SetAttr("BKS_3", "Change", "1");
    SetAttr("BKS_3", "Sync", "0");
    {
        // The limit of 0 bytes lasts as long as this object. The inner braces end it before the
        // checks, so they run under normal conditions.
        FullDisk disk(0);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        Download(0, {CloudRow(3, "BKS", ContentJson("BKS.blk", "1600002\r\n"), "v1", 1700000100)});
    }
    EXPECT_EQ(ReadUserFile("BKS.blk"), "1600000\r\n1600001\r\n");
    EXPECT_EQ(Attr("BKS_3", "Sync"), "0");
    // Gathers every name in the folder that begins with BKS.blk, so a leftover such as BKS.blk.tmp
    // would be listed next to the real file.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(UserFile("BKS.blk")).parent_path()))
        if (entry.path().filename().string().rfind("BKS.blk", 0) == 0)
            left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"BKS.blk"}) << "no side file is left behind";
}

// Commit stores the id it is given and starts the download of everything. Until the link closes,
// further calls and logins must not start another: the request out stays the single one, and after
// its answer a new login sends nothing.
TEST_F(CloudAuto, DownloadOfEverythingRunsOncePerLogin)
{
    svc->SetOpt("AutoSyncPriData", 1);
    EXPECT_EQ(svc->Commit(5, "", 0), 0);
    EXPECT_EQ(svc->CommitID(), 5u);
    ASSERT_EQ(core.session.Pending().size(), 1u);
    auto fields = Fields(Next());
    EXPECT_EQ(fields["QueryType"], "1");
    EXPECT_EQ(fields["DataType"], "0,2,3,5");
    // Already under way, and a batch is running: neither a second nor a forced one starts.
    EXPECT_EQ(svc->DownAllData(true, 0, nullptr), 1);
    // Force value 1 does not get past a running download either; the return value 1 means that
    // nothing was started.
    EXPECT_EQ(svc->DownAllData(true, 1, nullptr), 1);
    svc->OnSessionLoginSuccess(&core.session);
    EXPECT_EQ(core.session.Pending().size(), 1u);
    Answer(Next(), AnswerBody("SHARE:queryclouddetail", 0, "", {}));
    int done = 0;
    svc->GetOpt("LoginSyncCmp", &done);
    EXPECT_EQ(done, 1);

    // Logged in again on the same link: nothing new until the link has closed.
    svc->OnSessionLoginSuccess(&core.session);
    EXPECT_TRUE(core.session.Pending().empty());
    // Reports the link as closed, which clears the once-per-login state. The login after it is
    // then treated as a new one and asks for everything again.
    kiv::mobile::tagEventInfo closed{20, &core.session, nullptr};
    svc->OnRecvAfter(&core.session, &closed);
    svc->OnSessionLoginSuccess(&core.session);
    ASSERT_EQ(core.session.Pending().size(), 1u);
    EXPECT_EQ(Fields(Next())["QueryType"], "1");
    // Answers the last request so that the test does not end with a download still under way.
    Answer(Next(), AnswerBody("SHARE:queryclouddetail", 0, "", {}));
}

} // namespace
