// The self-stock service over real files in a temporary user folder: its group and stock options with their edge
// cases and refusals, and synchronisation passes whose requests a scripted session answers through the service's
// own dispatcher.

#include "SessionManager/Base/LocalText.h"
#include "SelfStockRig.h"

#include "SessionManager/Base/JsonRef.h"
#include "SessionManager/DataService_FW/SelfStockLists.h"
#include "SessionManager/XLog.h"
#include "rorezavo/TempDir.h"
#include "rorezavo/textcodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sys/mount.h>
#include <thread>

namespace {

using namespace selfstocktest;

// The name is spelled as GBK bytes, two per character, because group records hold GBK while the
// Chinese literals further down go through GbkText. Left without a code, a group of this name gets
// the code "ZX".
const char kZiXuan[] = "\xd7\xd4\xd1\xa1"; // GBK, initials "ZX"

// Ends each given line with "\r\n", the form in which the service writes its list files.
// Lines({"0000001", "2#000002"}) is 7 + 2 + 8 + 2 = 19 bytes, and no lines at all give an empty
// string.
std::string Lines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

// Runs one service against a scripted application core. A test starts a pass with Commit, takes
// the waiting request from Next, and hands the reply back through Answer, which calls the
// service's dispatcher on the test's own thread. Serve repeats those two steps until nothing
// waits. The service reads and writes real files below core.info.userDir, so a test can prepare
// them with Write and compare them with Read.
class SelfStockService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flag is static and so outlives each service. A test that leaves it set would make
        // the next test's service drop its cache at an unexpected moment, so it is cleared before
        // the service is built.
        CSelfStockDS::s_bInvalidVOVCacheData = false;
        svc = std::make_unique<CSelfStockDS>(&core.client, &core);
        // The scripted cloud works on the status store of the current service. A test that
        // replaces svc has to repeat this line, or the cloud would go on using the store it got
        // from the service just destroyed.
        core.cloud.cfg = svc->StatusCfg();
    }

    // The name is appended without a separator, so userDir has to end with one. UserFile("")
    // therefore gives the folder itself, which the full-disk test mounts over.
    std::string UserFile(const std::string& name) const { return core.info.userDir + name; }
    void Write(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream closes at the end of the statement, so the bytes have reached the
        // file before the next line of the test runs. The service is not told: a list it has
        // already cached may need "InvalidVOVCacheData", the static flag or a new service before
        // the change is seen. Binary mode leaves "\r\n" and "\n" as given.
        std::ofstream(UserFile(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const
    {
        // A file that cannot be opened reads as an empty string, the same as an empty file. Where
        // the difference matters, the test asks Exists as well.
        std::ifstream in(UserFile(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(UserFile(name)); }
    // The names of the copies of the file kept aside in the user folder.
    std::vector<std::string> AsideCopies(const std::string& name) const
    {
        // A copy is recognised by the start of its name, "<name>.unreadable-", whatever follows.
        // The directory is listed in no fixed order, so tests index the result only after
        // asserting that it holds a single name.
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(core.info.userDir))
            if (entry.path().filename().string().rfind(name + ".unreadable-", 0) == 0)
                aside.push_back(entry.path().filename().string());
        return aside;
    }
    std::string Status(const std::string& item, const char* key)
    {
        // The buffer starts as zeros, so an attribute that the lookup does not fill in reads as an
        // empty string. Tests compare with "" to say that a mark was not set.
        char text[256] = {};
        svc->StatusCfg()->GetItemAttribute(CSelfStockDS::StatusPath(item.c_str()).c_str(), key, text, sizeof text,
                                           -1, false);
        return text;
    }
    void SetStatus(const std::string& item, const char* key, const std::string& value)
    {
        svc->StatusCfg()->SetItemAttribute(CSelfStockDS::StatusPath(item.c_str()).c_str(), key, value.c_str(), -1,
                                           true);
    }
    std::vector<std::string> Marks()
    {
        // Picks the change marks out of the cloud's call record, in call order. "SetPriInfo " is
        // 11 characters with its blank, so substr(11) leaves the arguments, such as "vov_1 1 0
        // vov.blk". The record grows until core.cloud.Clear(), which tests call to look at the
        // marks of one step alone.
        std::vector<std::string> marks;
        for (const auto& call : core.cloud.Calls())
            if (call.rfind("SetPriInfo", 0) == 0)
                marks.push_back(call.substr(11));
        return marks;
    }

    // Answers a kept job through the service's dispatcher, as the session would.
    void Answer(FakeJob* job, const std::string& body, int errType = 0, const std::string& errInfo = "")
    {
        // Body, error type and error text have to be on the job before the dispatcher sees it.
        // errType reports a failure of the job itself; an error the server reports travels inside
        // the body, as AnswerBody builds it, and the service treats the two differently.
        job->SetBody("Body", body);
        job->ints["ErrType"] = errType;
        job->texts["ErrInfo"] = errInfo;
        // The job is counted as answered before the dispatcher runs, since the service can send
        // its next request from inside that call. Tests rely on this order: they call Next
        // straight after Answer and expect the follow-up request.
        ++core.session.answered;
        tagEventInfo event{16, &core.session, job};
        EXPECT_EQ(svc->OnRecvAfter(&core.session, &event), 1);
    }
    FakeJob* Next()
    {
        // Looks at the oldest unanswered request without taking it off, so a second call gives the
        // same job until Answer has counted it. With nothing waiting the result is null, which
        // ends the loop in Serve.
        auto pending = core.session.Pending();
        return pending.empty() ? nullptr : pending.front();
    }
    // Query, download and upload requests share the class CTAJob_InetTQL and differ in their
    // "Name" text. A job of another class, such as CTAJob_TFSUpLoadEx, goes by its class name.
    std::string NameOf(FakeJob* job) { return job->className == "CTAJob_InetTQL" ? job->Text("Name") : job->className; }
    std::map<std::string, std::string> Fields(FakeJob* job) { return RequestFields(job->Text("Name"), job->Body()); }

    // Answers every request as the script says (by request name) until none is left; the names in order.
    std::vector<std::string> Serve(const std::function<std::string(FakeJob*, const std::string&)>& script)
    {
        std::vector<std::string> names;
        // The limit of 50 ends the loop when a service keeps sending requests, so that the test
        // fails on its comparisons instead of hanging. The script supplies the body alone and the
        // job always counts as successful here; a test that needs a failed job calls Answer
        // itself.
        for (FakeJob* job = Next(); job && names.size() < 50; job = Next()) {
            names.push_back(NameOf(job));
            Answer(job, script(job, names.back()));
        }
        return names;
    }
    // The last local answer: name, code and text.
    std::string LocalAnswer()
    {
        std::lock_guard<std::mutex> hold(core.session.lock);
        if (core.session.pushed.empty())
            return "<none>";
        FakeJob* job = core.session.pushed.back();
        return job->Text("Name") + " " + std::to_string(job->ints["ErrType"]) + " " + job->Text("ErrInfo");
    }

    // Declared before svc on purpose: members are destroyed in reverse order, so the service goes
    // first, while the client and core it holds pointers to still exist.
    RigAppCore core;
    std::unique_ptr<CSelfStockDS> svc;
};

// Groups and stocks.

TEST_F(SelfStockService, GroupsAreCreatedListedRenamedAndRefused)
{
    // An empty code asks the service to derive one from the initials of the name. The second call
    // derives "ZX" again and is refused because a record already has it, not because the name
    // repeats.
    EXPECT_EQ(svc->SetOpt("CreateGroup", kZiXuan, ""), 0);
    EXPECT_EQ(svc->SetOpt("CreateGroup", kZiXuan, ""), -1); // same initials
    EXPECT_EQ(svc->SetOpt("CreateGroup", "Any", "vov"), -1);  // reserved, any case
    EXPECT_EQ(svc->SetOpt("CreateGroup", "Any", "HQGGZJLL"), -1);
    for (const char* bad : {"a/b", "..", "x*", "q?", "a\\b", "c\x01"})
        EXPECT_EQ(svc->SetOpt("CreateGroup", "Bad", bad), -1) << bad;
    EXPECT_EQ(svc->SetOpt("CreateGroup", "Kj", "kj"), 0);
    const std::string file = Read("blocknew.cfg");
    // Two records of 120 bytes: the refused calls before and between the two successful ones left
    // nothing in the file. The marks below show the same, one for each group created.
    ASSERT_EQ(file.size(), 240u);
    EXPECT_EQ(GroupRecordCode(file, 0), "ZX");
    EXPECT_EQ(GroupRecordName(file, 1), "Kj");
    EXPECT_EQ(Marks(), (std::vector<std::string>{"blocknew.cfg_2 1 0 blocknew.cfg", "blocknew.cfg_2 1 0 blocknew.cfg"}));

    char out[256] = "untouched";
    EXPECT_EQ(svc->SetOpt("GetAllGroup", out, static_cast<int>(sizeof out)), 0);
    std::vector<tagGroupEntry> groups;
    ASSERT_TRUE(ParseGroupList(out, groups));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, kZiXuan);
    EXPECT_EQ(groups[1].code, "kj");

    // Renaming moves the list under the new initials; a name whose initials are taken is refused.
    EXPECT_EQ(svc->SetOpt("AddVOV", "ZX", "600000", 1), 0);
    // "Kj" gives the initials "KJ", and the second group's code "kj" counts as the same code
    // because case is ignored. The refused rename leaves "ZX" and its list in place for the next
    // line.
    EXPECT_EQ(svc->SetOpt("ReNameGroup", kZiXuan, "Kj"), -1);
    EXPECT_EQ(svc->SetOpt("ReNameGroup", kZiXuan, "Ab"), 0);
    EXPECT_EQ(GroupRecordCode(Read("blocknew.cfg"), 0), "AB");
    EXPECT_EQ(Read("AB.blk"), Lines({"1600000"}));
    EXPECT_FALSE(Exists("ZX.blk"));

    // "SetAllGroup": "[]" and text that does not parse change nothing; codes that are no bare names neither.
    const std::string before = Read("blocknew.cfg");
    svc->SetOpt("SetAllGroup", "[]");
    svc->SetOpt("SetAllGroup", "[{\"Name\":");
    svc->SetOpt("SetAllGroup", R"([{"Name":"a","GroupName":"../x"}])");
    EXPECT_EQ(Read("blocknew.cfg"), before);
    svc->SetOpt("SetAllGroup", R"([{"Name":"n1","GroupName":"c1"}])");
    // An accepted list replaces the whole group file rather than adding to it: the two earlier
    // records are gone and one of 120 bytes is left.
    EXPECT_EQ(Read("blocknew.cfg").size(), 120u);
    EXPECT_EQ(GroupRecordCode(Read("blocknew.cfg"), 0), "c1");
}

TEST_F(SelfStockService, GroupListGivesInitialsForCodesThatAreNotAscii)
{
    std::string file;
    // The name has initials but the stored code is two bytes outside ASCII. Listing the groups
    // puts "ZX" in the code's place and also writes it back, so a call that looks like a plain
    // read changes the group file.
    SetGroupRecord(file, 0, kZiXuan, "\xb0\xa1");
    Write("blocknew.cfg", file);
    char out[256] = {};
    EXPECT_EQ(svc->SetOpt("GetAllGroup", out, static_cast<int>(sizeof out)), 0);
    EXPECT_NE(std::string(out).find("\"ZX\""), std::string::npos) << out;
    EXPECT_EQ(GroupRecordCode(Read("blocknew.cfg"), 0), "ZX");

    // Without records the output stays as it was; a short buffer gets a cut, terminated text.
    Write("blocknew.cfg", "");
    // The file was emptied behind the service's back, and the records listed above are still
    // cached. Without this call the next listing would show the old group.
    svc->SetOpt("InvalidVOVCacheData");
    char kept[8] = "kept";
    // The call reports success although it writes nothing, so a caller has to prepare the buffer
    // itself to recognise that there are no groups.
    EXPECT_EQ(svc->SetOpt("GetAllGroup", kept, static_cast<int>(sizeof kept)), 0);
    EXPECT_STREQ(kept, "kept");
}

TEST_F(SelfStockService, DeletingAGroupRemovesItsExactFilesOnly)
{
    // The group is created as "ab" and deleted as "AB" below, so the record must be found without
    // regard to case, and the list files of both spellings must go.
    ASSERT_EQ(svc->SetOpt("CreateGroup", "Ab", "ab"), 0);
    Write("ab.blk", "1\r\n");
    Write("AB.blk", "2\r\n");
    Write("abc.blk", "3\r\n");
    // A star is a legal character in a file name here. The file tells whether the deletion treats
    // names as text: a pattern match on "a*" would remove it together with "abc.blk".
    Write("a*.blk", "4\r\n");
    core.cloud.autoSync = 1;
    EXPECT_EQ(svc->SetOpt("DelGroup", "AB"), 0);
    EXPECT_EQ(Read("blocknew.cfg"), "");
    EXPECT_FALSE(Exists("ab.blk"));
    EXPECT_FALSE(Exists("AB.blk"));
    EXPECT_TRUE(Exists("abc.blk"));
    EXPECT_TRUE(Exists("a*.blk"));
    std::string task;
    // Keeps the last sync task handed to the cloud. "AddSyncTask " is 12 characters with its
    // blank, so what remains is the JSON text. Its title is the code as the caller gave it, "AB",
    // not "ab" as the record held it.
    for (const auto& call : core.cloud.Calls())
        if (call.rfind("AddSyncTask ", 0) == 0)
            task = call.substr(12);
    CoreJsonRef parsed = CoreJsonRef::Parse(task.c_str());
    EXPECT_EQ(parsed.Member("Title").String(), "AB");
    EXPECT_EQ(parsed.Member("DataType").Int(), 3);

    // A pattern is no group code.
    EXPECT_EQ(svc->SetOpt("DelGroup", "a*"), 0);
    EXPECT_TRUE(Exists("a*.blk"));
    EXPECT_TRUE(Exists("abc.blk"));
}

// A group file garbled on disk: binary junk and an entry cut at the end ("1600" of "1600000"). The junk is dropped
// and the cut entry too (it must not read as the stock "600" of market 1); the file as it was is kept aside for the
// user, which the core's log tells at its default level; the group reads its whole lines and takes an addition.
TEST_F(SelfStockService, AGarbledGroupFileKeepsItsWholeLinesAndTakesAdditions)
{
    TempDir logs;
    XLog::GlobalLogInit(XLOG_ERR, logs.path("").c_str(), "DataModule.log", false);
    // The length 12 is given because the junk contains zero bytes, at which a plain literal would
    // end. It counts five bytes up to the second zero, four letters, the escape byte and the line
    // end.
    const std::string garbled = Lines({"0000001"}) + std::string("\x00\x01\xfe\xff\x00junk\x1b\r\n", 12) +
                                Lines({"2#000002"}) + "1600";
    Write("ZX.blk", garbled);
    char out[256] = "untouched";
    EXPECT_EQ(svc->SetOpt("GetAllVOV", "ZX", out, static_cast<int>(sizeof out)), 0);
    // The log is closed before it is read further down, so that the message about the copy is in
    // the file by then. The logger is global and writes into this test's own temporary folder.
    g_globallog.Exit();
    EXPECT_STREQ(out, R"([["0","000001"],["2","000002"]])");
    // Listing the group was enough to rewrite the file: cleaning happens when a list is loaded,
    // not when it is next changed. The original bytes must therefore already be in the copy
    // checked below.
    EXPECT_EQ(Read("ZX.blk"), Lines({"0000001", "2#000002"}));
    const std::vector<std::string> aside = AsideCopies("ZX.blk");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(Read(aside[0]), garbled);
    const std::string log = logs.read("DataModule.log");
    EXPECT_NE(log.find("已另存为 " + UserFile(aside[0])), std::string::npos) << log;

    EXPECT_EQ(svc->SetOpt("AddVOV", "ZX", "600000", 1), 0);
    EXPECT_EQ(svc->SetOpt("GetAllVOV", "ZX", out, static_cast<int>(sizeof out)), 0);
    EXPECT_STREQ(out, R"([["1","600000"],["0","000001"],["2","000002"]])");
    EXPECT_EQ(Read("ZX.blk"), Lines({"1600000", "0000001", "2#000002"}));
    // Read as a line, the cut "1600" would be market 1 with the code "600". The entry must not
    // exist, and the additions and reads since the first load must not have produced a second copy
    // either.
    EXPECT_EQ(svc->SetOpt("ExistVOV", "ZX", "600", 1), 0);
    EXPECT_EQ(AsideCopies("ZX.blk").size(), 1u);
}

// Lists written with "\r\n", with "\n" alone or without a last line end read the same whole entries; an entry cut
// short at the end of the file ("1600" of "1600000") is dropped, never read as market 1's "600", while a line the
// writer ended ("1600\r\n", as it writes a code of three characters) is the entry it says. Only a list that lost
// something is kept aside. An addition keeps every earlier entry.
TEST_F(SelfStockService, EveryLineEndReadsTheSameWholeEntries)
{
    const std::string two = R"(["0","000001"],["2","000002"])";
    const std::string withShort = R"(["0","000001"],["1","600"],["2","000002"])";
    const struct {
        const char* code;
        std::string file;
        std::string listed; // the entries before the addition, without the brackets; empty for an empty list
        bool aside;
        std::string after; // the file after the addition of "1600000"
    } cases[] = {
        {"CRLF", Lines({"0000001", "2#000002"}), two, false, Lines({"1600000", "0000001", "2#000002"})},
        {"LF", "0000001\n2#000002\n", two, false, Lines({"1600000", "0000001", "2#000002"})},
        {"NOEND", "0000001\r\n2#000002", two, false, Lines({"1600000", "0000001", "2#000002"})},
        {"CUTALONE", "1600", "", true, Lines({"1600000"})},
        {"CUTEND", "0000001\r\n2#000002\r\n1600", two, true, Lines({"1600000", "0000001", "2#000002"})},
        {"SHORTMID", Lines({"0000001", "1600", "2#000002"}), withShort, false,
         Lines({"1600000", "0000001", "1600", "2#000002"})},
        {"SHORTLF", "0000001\n1600\n2#000002\n", withShort, false, Lines({"1600000", "0000001", "1600", "2#000002"})},
        {"EIGHT", "110004350\n 0 000001\t\n", R"(["1","10004350"],["0","000001"])", false,
         Lines({"1600000", "110004350", "0000001"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Each case uses a list name of its own, so the service loads the file freshly and no
        // cached list from the case before can hide what the reader does.
        const std::string name = std::string(c.code) + ".blk";
        Write(name, c.file);
        char out[256] = "";
        const int nListed = svc->SetOpt("GetAllVOV", c.code, out, static_cast<int>(sizeof out));
        // A list without entries gives 1 and leaves the buffer alone, while 0 means that entries
        // were written. "CUTALONE" is the case that ends up empty, since its one line is dropped.
        EXPECT_EQ(nListed, c.listed.empty() ? 1 : 0);
        EXPECT_EQ(out, c.listed.empty() ? std::string() : "[" + c.listed + "]");
        const std::vector<std::string> aside = AsideCopies(name);
        ASSERT_EQ(aside.size(), c.aside ? 1u : 0u);
        if (c.aside) {
            EXPECT_EQ(Read(aside[0]), c.file);
        }
        EXPECT_EQ(svc->SetOpt("AddVOV", c.code, "600000", 1), 0);
        // The addition goes to the front, and the rest is written in the cleaned form. In "EIGHT"
        // the line " 0 000001\t" has become "0000001", while "110004350" stays market 1 with an
        // eight-character code.
        EXPECT_EQ(Read(name), c.after);
        EXPECT_EQ(svc->SetOpt("GetAllVOV", c.code, out, static_cast<int>(sizeof out)), 0);
        EXPECT_EQ(out, R"([["1","600000"])" + (c.listed.empty() ? std::string() : "," + c.listed) + "]");
    }
}

// A garbled list whose whole lines cannot be written (a full disk) stays readable where it was, and the user is told
// once, however many lists fail; once there is room, the next change keeps a copy aside and is written.
TEST_F(SelfStockService, AGarbledListOnAFullDiskStaysWhereItWasAndIsToldOnce)
{
    const std::string folder = UserFile("");
    // Mounting needs privileges that a normal test run may lack, so the test is skipped rather
    // than failed without them. The 64 KiB file system covers the user folder, and everything
    // written from here on lands in it.
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=65536,mode=0700") != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    // Set up only after the mount succeeded, this unmounts at every way out of the test, including
    // the early return of a failed ASSERT. It runs before the fixture's members are destroyed, and
    // MNT_DETACH works even if a file in the folder is still open.
    struct Unmount {
        std::string folder;
        ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
    } unmount{folder};
    const std::string garbled = Lines({"0000001", "2#000002"}) + "1600";
    Write("ZX.blk", garbled);
    Write("AB.blk", "0000003\r\n\x01\r\n");
    {
        // Up to 64 blocks of 4,096 bytes are offered, 256 KiB against a size of 64 KiB, so the
        // loop ends at the first failed write and the disk is full. The lists were written before
        // this, and the inner scope closes the filler.
        std::ofstream filler(UserFile(".filler"), std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
        }
    }
    char out[256] = "";
    EXPECT_EQ(svc->SetOpt("GetAllVOV", "ZX", out, static_cast<int>(sizeof out)), 0);
    EXPECT_STREQ(out, R"([["0","000001"],["2","000002"]])");
    EXPECT_EQ(Read("ZX.blk"), garbled) << "the list stays where it was";
    EXPECT_EQ(svc->SetOpt("GetAllVOV", "AB", out, static_cast<int>(sizeof out)), 0);
    EXPECT_STREQ(out, R"([["0","000003"]])");
    EXPECT_EQ(Read("AB.blk"), "0000003\r\n\x01\r\n");
    // The third read meets the same trouble as the first. With the failure of "AB" in between, it
    // shows that the single report holds across lists and across repeated reads.
    EXPECT_EQ(svc->SetOpt("GetAllVOV", "ZX", out, static_cast<int>(sizeof out)), 0);
    {
        std::lock_guard<std::mutex> hold(core.info.lock);
        ASSERT_EQ(core.info.saveFailures.size(), 1u) << "told once";
        EXPECT_EQ(core.info.saveFailures[0].first, "\xd7\xd4\xd1\xa1\xb9\xc9"); // "自选股"
        EXPECT_EQ(core.info.saveFailures[0].second, ENOSPC);
    }
    // A change while the disk is full is not written either, and leaves the list as it was.
    EXPECT_EQ(svc->SetOpt("AddVOV", "ZX", "600000", 1), -1);
    EXPECT_EQ(Read("ZX.blk"), garbled);

    std::filesystem::remove(UserFile(".filler"));
    EXPECT_EQ(svc->SetOpt("AddVOV", "ZX", "600000", 1), 0);
    EXPECT_EQ(Read("ZX.blk"), Lines({"1600000", "0000001", "2#000002"}));
    const std::vector<std::string> aside = AsideCopies("ZX.blk");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(Read(aside[0]), garbled);
}

TEST_F(SelfStockService, StocksAddedListedCountedAndRemoved)
{
    EXPECT_EQ(svc->SetOpt("AddVOV", "vov", "600000", 1), 0);
    EXPECT_EQ(Read("vov.blk"), "1600000\r\n");
    core.cloud.Clear();
    EXPECT_EQ(svc->SetOpt("AddVOV", "vov", "600000", 1), 0); // present: nothing written, nothing marked
    EXPECT_TRUE(Marks().empty());
    EXPECT_EQ(svc->SetOpt("AddVOV", "vov", "000001", 2), 0);
    // A new entry goes to the front. Markets 0 and 1 stand directly before the code, as in
    // "1600000", while other markets are set off by "#", as in "2#000001".
    EXPECT_EQ(Read("vov.blk"), Lines({"2#000001", "1600000"}));
    EXPECT_EQ(Marks(), (std::vector<std::string>{"vov_1 1 0 vov.blk"}));
    EXPECT_EQ(svc->SetOpt("ExistVOV", "vov", "000001", 2), 1);
    EXPECT_EQ(svc->SetOpt("ExistVOV", "vov", "000001", 1), 0);

    char out[256] = "untouched";
    EXPECT_EQ(svc->SetOpt("GetAllVOV", "vov", out, static_cast<int>(sizeof out)), 0);
    EXPECT_STREQ(out, R"([["2","000001"],["1","600000"]])");
    // Eight bytes hold seven characters and the terminator, so the JSON is cut to [["2"," and the
    // call still returns 0. A caller cannot tell a cut text from a whole one by the result.
    char small[8] = {};
    EXPECT_EQ(svc->SetOpt("GetAllVOV", "vov", small, static_cast<int>(sizeof small)), 0);
    EXPECT_STREQ(small, "[[\"2\",\"");
    char empty[16] = "untouched";
    EXPECT_EQ(svc->SetOpt("GetAllVOV", "none", empty, static_cast<int>(sizeof empty)), 1);
    EXPECT_STREQ(empty, "untouched");

    int32_t count = -1;
    // An empty market list means no filter and counts both entries; "[1]" counts the one of market
    // 1. Text that does not parse gives -1 and leaves count as the caller set it.
    EXPECT_EQ(svc->SetOpt("GetGroupItemNum", "vov", "[]", &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(svc->SetOpt("GetGroupItemNum", "vov", "[1]", &count), 0);
    EXPECT_EQ(count, 1);
    count = -1;
    EXPECT_EQ(svc->SetOpt("GetGroupItemNum", "vov", "[1", &count), -1);
    EXPECT_EQ(count, -1);

    // A batch skips what the list already has and appends the rest at the end, unlike a single
    // addition, which goes to the front. Here 600000 is present, so "0000002" is the one new line.
    EXPECT_EQ(svc->SetOpt("AddVovArr", "vov", R"([[1,"600000"],[0,"000002"]])"), 0);
    EXPECT_EQ(Read("vov.blk"), Lines({"2#000001", "1600000", "0000002"}));
    EXPECT_EQ(svc->SetOpt("AddVovArr", "vov", "not json"), -1);
    EXPECT_EQ(svc->SetOpt("DelVOV", "vov", "600000", 1), 0);
    EXPECT_EQ(Read("vov.blk"), Lines({"2#000001", "0000002"}));
    EXPECT_EQ(svc->SetOpt("SetAllVOV", "vov", R"([[1,"600000"],[2,"000001"]])"), 0);
    EXPECT_EQ(Read("vov.blk"), Lines({"1600000", "2#000001"}));
    EXPECT_EQ(svc->SetOpt("SetAllVOV", "vov", "{"), -1);
    EXPECT_EQ(Read("vov.blk"), Lines({"1600000", "2#000001"}));
    EXPECT_EQ(svc->SetOpt("DelAllVOV", "vov"), 0);
    EXPECT_EQ(Read("vov.blk"), "");

    // "CopyGroup" appends the source's missing lines to the target without marking it.
    Write("a.blk", Lines({"1600000", "0000001"}));
    Write("b.blk", Lines({"0000001"}));
    core.cloud.Clear();
    // The first code is the target and the second the source. Of the source's two lines the target
    // already has "0000001", so "1600000" alone is appended.
    EXPECT_EQ(svc->SetOpt("CopyGroup", "b", "a"), 0);
    EXPECT_EQ(Read("b.blk"), Lines({"0000001", "1600000"}));
    EXPECT_TRUE(Marks().empty());
}

// Every entry is found, deleted and added by its whole line, never as text inside another: market numbers that end
// in another's (12 and 2, 48 and 8, 26 and 6), lines with blanks or tabs, which are the entries they read as, and
// codes that are no entry (empty, or carrying a blank or a line end). Each case starts from its own file; the file
// after the step is compared whole.
TEST_F(SelfStockService, EntriesAreFoundAddedAndDeletedByTheirWholeLines)
{
    enum class Op { Exist, Del, Add, AddArr };
    struct Case {
        const char* name;
        std::string file;
        Op op;
        int market;
        std::string code;
        int result;
        std::string after;
    } cases[] = {
        {"exists: 12#600000 is not 2#600000", Lines({"12#600000"}), Op::Exist, 2, "600000", 0, Lines({"12#600000"})},
        {"exists: 48#600000 is not 8#600000", Lines({"48#600000"}), Op::Exist, 8, "600000", 0, Lines({"48#600000"})},
        {"exists: the whole line", Lines({"12#600000", "2#600000"}), Op::Exist, 2, "600000", 1,
         Lines({"12#600000", "2#600000"})},
        {"delete: the next entry stays", Lines({"12#600000", "1600001"}), Op::Del, 2, "600000", 0,
         Lines({"12#600000", "1600001"})},
        {"delete: the entry itself, not two others merged", Lines({"12#600000", "0000001", "2#600000"}), Op::Del, 2,
         "600000", 0, Lines({"12#600000", "0000001"})},
        {"delete: 26#600000 is not 6#600000", Lines({"26#600000", "0000001"}), Op::Del, 6, "600000", 0,
         Lines({"26#600000", "0000001"})},
        {"delete: only the first of two", Lines({"0000001", "1600000", "1600000"}), Op::Del, 1, "600000", 0,
         Lines({"0000001", "1600000"})},
        {"add: beside 12#600000", Lines({"12#600000"}), Op::Add, 2, "600000", 0, Lines({"2#600000", "12#600000"})},
        {"add several: beside 12#600000", Lines({"12#600000"}), Op::AddArr, 2, "600000", 0,
         Lines({"12#600000", "2#600000"})},
        {"exists: a blank in the line", Lines({"1 600000", "0000001"}), Op::Exist, 1, "600000", 1,
         Lines({"1600000", "0000001"})},
        {"delete: a tab in the line", Lines({"0000001", "2\t#\t600000"}), Op::Del, 2, "600000", 0, Lines({"0000001"})},
        {"delete: blanks round the line", Lines({" 1 600000 ", "0000001"}), Op::Del, 1, "600000", 0,
         Lines({"0000001"})},
        {"add: listed with a blank", Lines({"1 600000", "0000001"}), Op::Add, 1, "600000", 0,
         Lines({"1600000", "0000001"})},
        {"add several: listed with a tab", Lines({"0\t000001"}), Op::AddArr, 0, "000001", 0, Lines({"0000001"})},
        {"exists: no empty code", Lines({"0000001"}), Op::Exist, 1, "", 0, Lines({"0000001"})},
        {"delete: no empty code", Lines({"0000001"}), Op::Del, 1, "", 0, Lines({"0000001"})},
        {"add: no empty code", Lines({"0000001"}), Op::Add, 1, "", -1, Lines({"0000001"})},
        {"add: no code with a line end", Lines({"0000001"}), Op::Add, 1, "600000\r\n0000002", -1,
         Lines({"0000001"})},
        {"add several: no code with a blank", Lines({"0000001"}), Op::AddArr, 1, "600 000", -1, Lines({"0000001"})},
        {"add: no # in a code of market 1", Lines({"0000001"}), Op::Add, 1, "#600000", -1, Lines({"0000001"})},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case its own list, "w0", "w1" and so on, which keeps the cached
        // list of one case away from the next.
        const std::string code = "w" + std::to_string(nCase++);
        const std::string name = code + ".blk";
        Write(name, c.file);
        int result = -9;
        switch (c.op) {
        case Op::Exist: result = svc->SetOpt("ExistVOV", code.c_str(), c.code.c_str(), c.market); break;
        case Op::Del: result = svc->SetOpt("DelVOV", code.c_str(), c.code.c_str(), c.market); break;
        case Op::Add: result = svc->SetOpt("AddVOV", code.c_str(), c.code.c_str(), c.market); break;
        case Op::AddArr: {
            // The JSON is put together without escaping, so the code of an AddArr case must not
            // contain a quote or a control character. The code with a line end is therefore tested
            // through the single addition.
            const std::string json = "[[" + std::to_string(c.market) + ",\"" + c.code + "\"]]";
            result = svc->SetOpt("AddVovArr", code.c_str(), json.c_str());
            break;
        }
        }
        // Deletion returns 0 whether or not the entry was there, so for those cases the comparison
        // of the file on the next line is what tells them apart. It also covers lookups, which
        // rewrite lines with blanks when the list is loaded.
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Read(name), c.after);
        EXPECT_TRUE(AsideCopies(name).empty()) << "no entry was lost, so nothing is set aside";
    }

    // The list reads each entry once after a new start: an entry kept with a blank is the one an addition finds.
    Write("vov.blk", Lines({"1 600000", "0\t000001"}));
    EXPECT_EQ(svc->SetOpt("AddVOV", "vov", "600000", 1), 0);
    EXPECT_EQ(svc->SetOpt("AddVOV", "vov", "000001", 0), 0);
    // A new service starts without cached lists and has to read the file, which shows what was
    // really written. make_unique builds it before the assignment destroys the old one, so the
    // cloud's pointer is renewed on the next line.
    svc = std::make_unique<CSelfStockDS>(&core.client, &core);
    core.cloud.cfg = svc->StatusCfg();
    char out[256] = {};
    EXPECT_EQ(svc->SetOpt("GetAllVOV", "vov", out, static_cast<int>(sizeof out)), 0);
    EXPECT_STREQ(out, R"([["1","600000"],["0","000001"]])");
    EXPECT_EQ(svc->SetOpt("DelVOV", "vov", "600000", 1), 0);
    EXPECT_EQ(Read("vov.blk"), Lines({"0000001"}));
}

// A code too long for a whole line (at most kStockLineMax characters) is refused: a line cut short loses its line
// end and runs into the entry after it, which the reader then drops too.
TEST_F(SelfStockService, ACodeTooLongForALineNeverTakesItsNeighbourAlong)
{
    struct Case {
        const char* name;
        int market;
        size_t length; // of the code
    } cases[] = {
        {"longest that fits", 1, kStockLineMax - 1},
        {"one too long", 1, kStockLineMax},
        {"marked, one too long", 2, kStockLineMax - 1},
        {"far too long", 1, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string code(c.length, '9');
        // Formatting a one-character code and taking off 3, for that character and the line end,
        // leaves the length of the market part: "19\r\n" gives 1 and "2#9\r\n" gives 2. With a
        // code of kStockLineMax - 1 characters, market 1 just reaches the limit and market 2 is
        // one over it.
        const bool fits = FormatStockLine(c.market, "9").size() - 3 + c.length <= kStockLineMax;
        Write("vov.blk", Lines({"1600000", "0000001"}));
        svc = std::make_unique<CSelfStockDS>(&core.client, &core);
        core.cloud.cfg = svc->StatusCfg();
        EXPECT_EQ(svc->SetOpt("AddVOV", "vov", code.c_str(), c.market), fits ? 0 : -1);
        EXPECT_EQ(svc->SetOpt("ExistVOV", "vov", code.c_str(), c.market), fits ? 1 : 0);
        // The batch pairs the long code with a good one and is accepted or refused as a whole:
        // when the long code does not fit, "000002" is not added either. When it fits, it is
        // already listed from the single addition and is not added twice.
        const std::string json = "[[" + std::to_string(c.market) + ",\"" + code + "\"],[0,\"000002\"]]";
        EXPECT_EQ(svc->SetOpt("AddVovArr", "vov", json.c_str()), fits ? 0 : -1);
        // "0000001" stands behind the long entry and is deleted to force another write. A damaged
        // line would then show up as a missing neighbour when the file is read again.
        EXPECT_EQ(svc->SetOpt("DelVOV", "vov", "000001", 0), 0);

        // What a new start reads from the file: every entry the user kept, the long one only when it fits.
        svc = std::make_unique<CSelfStockDS>(&core.client, &core);
        core.cloud.cfg = svc->StatusCfg();
        char out[1024] = {};
        EXPECT_EQ(svc->SetOpt("GetAllVOV", "vov", out, static_cast<int>(sizeof out)), 0);
        const std::string added = R"([")" + std::to_string(c.market) + R"(",")" + code + R"("],)";
        EXPECT_EQ(out, fits ? "[" + added + R"(["1","600000"],["0","000002"]])" : std::string(R"([["1","600000"]])"));
        const std::string file = Read("vov.blk");
        EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
    }
}

TEST_F(SelfStockService, ListLimitsAndCappedLists)
{
    std::string full;
    // Each line is 9 bytes, so the loop stops after 723 lines at 6,507 bytes, just past 6,500. The
    // codes are 600000 plus the size so far, which makes them all different. The addition then
    // returns 1 and leaves the file alone.
    while (full.size() <= 6500)
        full += "1" + std::to_string(600000 + full.size()) + "\r\n";
    Write("vov.blk", full);
    EXPECT_EQ(svc->SetOpt("AddVOV", "vov", "688001", 1), 1);
    EXPECT_EQ(Read("vov.blk"), full);

    // A batch that passes the limit is not written and leaves the cached list as it was.
    std::string big = "[";
    // 800 entries of 9 bytes would make 7,200 bytes, over the limit. The lookup of "300000" after
    // the refusal checks the cached list, which has to stay as it was just like the file.
    for (int i = 0; i < 800; ++i)
        big += (i ? "," : "") + std::string("[1,\"") + std::to_string(300000 + i) + "\"]";
    big += "]";
    Write("kj.blk", Lines({"0000001"}));
    EXPECT_EQ(svc->SetOpt("AddVovArr", "kj", big.c_str()), 1);
    EXPECT_EQ(Read("kj.blk"), Lines({"0000001"}));
    EXPECT_EQ(svc->SetOpt("ExistVOV", "kj", "300000", 1), 0);

    // "zjll" keeps to about 500 bytes and is never marked, nor is "JY_WDCC".
    std::string capped;
    for (int i = 0; i < 50; ++i)
        capped += "2#" + std::to_string(100010 + i) + "\r\n";
    ASSERT_EQ(capped.size(), 500u);
    Write("zjll.blk", capped);
    core.cloud.Clear();
    EXPECT_EQ(svc->SetOpt("AddVOV", "zjll", "600000", 1), 0);
    // The new 9-byte line brings 500 bytes to 509, so the last 10-byte entry is dropped and 499
    // remain. The trimming takes the oldest entry at the end, not the one just added at the front.
    const std::string trimmed = Read("zjll.blk");
    EXPECT_EQ(trimmed, "1600000\r\n" + capped.substr(0, 490));
    EXPECT_EQ(svc->SetOpt("AddVOV", "JY_WDCC", "600000", 1), 0);
    EXPECT_TRUE(Marks().empty());
}

TEST_F(SelfStockService, BadNamesAndUnwritableFilesChangeNothing)
{
    for (const char* bad : {"../vov", "a/b", "*", "x?", "..", "\x1b"}) {
        EXPECT_EQ(svc->SetOpt("AddVOV", bad, "600000", 1), -1) << bad;
        EXPECT_EQ(svc->SetOpt("SetAllVOV", bad, R"([[1,"600000"]])"), -1) << bad;
        EXPECT_EQ(svc->SetOpt("ExistVOV", bad, "600000", 1), -1) << bad;
        EXPECT_EQ(svc->SetOpt("CopyGroup", "vov", bad), -1) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(core.homeDir + "vov.blk"));

    // A list file that cannot be replaced: -1, nothing marked, and the cache keeps what the file holds.
    std::filesystem::create_directory(UserFile("kj.blk"));
    core.cloud.Clear();
    EXPECT_EQ(svc->SetOpt("AddVOV", "kj", "600000", 1), -1);
    EXPECT_EQ(svc->SetOpt("ExistVOV", "kj", "600000", 1), 0);
    EXPECT_EQ(svc->SetOpt("CreateGroup", "n", "kj"), 0);
    std::filesystem::remove(UserFile("blocknew.cfg"));
    std::filesystem::create_directory(UserFile("blocknew.cfg"));
    EXPECT_EQ(svc->SetOpt("CreateGroup", "m", "mm"), -1);
    // One mark for four attempts at a change: the group "kj" was created while its file was still
    // writable. A failed write must not leave a mark, or the cloud would be told of a change that
    // did not happen.
    EXPECT_EQ(Marks(), (std::vector<std::string>{"blocknew.cfg_2 1 0 blocknew.cfg"}));
}

// Passes.

TEST_F(SelfStockService, SinglePassDownloadsMergesAndUploadsTheList)
{
    Write("vov.blk", Lines({"0300001", "1600000"}));
    // Turning compression off lets the upload be compared as plain text below. The service then
    // also sends "0" as IFZip.
    svc->SetOpt("Zip", 0);
    ASSERT_EQ(svc->Commit(5, "sync", 0), 0);
    // A second pass is refused while one is under way and does not disturb it. The same call
    // succeeds at the end of the test, once the local answer has gone out.
    EXPECT_EQ(svc->Commit(6, "again", 0), -1);

    FakeJob* query = Next();
    ASSERT_TRUE(query);
    EXPECT_EQ(NameOf(query), "VOV:QueryVer");
    auto fields = Fields(query);
    EXPECT_EQ(fields["KIVID"], "10086");
    EXPECT_EQ(fields["GroupName"], "vov");
    EXPECT_EQ(fields["Version"], "");
    Answer(query, VersionRows("VOV:QueryVer", {{"vov", "5"}}));
    EXPECT_EQ(Status("vov", "CurServerVer"), "5");
    EXPECT_EQ(Status("vov", "CurSvcUpdateTime"), "2026-01-02 03:04:05");
    EXPECT_EQ(Status("vov", "Zip"), "0");

    FakeJob* down = Next();
    ASSERT_TRUE(down);
    EXPECT_EQ(NameOf(down), "VOV:DownSelfStock");
    EXPECT_EQ(Fields(down)["GroupName"], "vov");
    Answer(down, DownRow("VOV:DownSelfStock", "vov", Lines({"1600000", "0000001"}), 0));
    // The merge keeps the local order and appends what the server has in addition, here "0000001";
    // "1600000" is in both and stays where it was. Because the result differs from what the server
    // sent, an upload of the merged list follows.
    EXPECT_EQ(Read("vov.blk"), Lines({"0300001", "1600000", "0000001"}));
    EXPECT_EQ(Status("vov", "serverver"), "7");
    EXPECT_EQ(Status("vov", "DeviceName"), "phone");

    FakeJob* up = Next();
    ASSERT_TRUE(up);
    EXPECT_EQ(NameOf(up), "VOV:UpSelfStock");
    fields = Fields(up);
    EXPECT_EQ(fields["SelfStock"], Lines({"0300001", "1600000", "0000001"}));
    EXPECT_EQ(fields["IFZip"], "0");
    EXPECT_EQ(fields["DeviceName"], "rigbox");
    EXPECT_NE(fields["Remark"].find("\"FileName\""), std::string::npos);
    Answer(up, UpRow("VOV:UpSelfStock", "vov"));
    EXPECT_EQ(Status("vov", "serverver"), "8");
    EXPECT_EQ(LocalAnswer(), GbkText("Local:SelfStockDS 0 数据同步完成"));
    EXPECT_FALSE(core.info.notices.empty());
    EXPECT_EQ(core.info.notices.front(), "100 {\"DataType\":1}");
    EXPECT_EQ(svc->Commit(7, "", 0), 0); // the pass is over
}

// A list the user edited by hand, with "\n" alone at its line ends, blanks or no last line end: the download merges
// into it each stock it lacks, once, and the stocks it lists are not listed a second time.
TEST_F(SelfStockService, AHandEditedListTakesOnlyTheStocksItLacksFromADownload)
{
    const std::string server = Lines({"1600000", "0000001"});
    const char* const expected = R"([["0","300001"],["1","600000"],["0","000001"]])";
    struct Case {
        const char* name;
        std::string local;
    } cases[] = {
        {"line feeds", "0300001\n1600000\n"},
        {"line feeds, no last line end", "0300001\n1600000"},
        {"line feeds and blanks", "0 300001 \n1600000\t\n"},
        {"line ends of both kinds", "0300001\r\n1600000\n"},
        {"the writer's line ends", Lines({"0300001", "1600000"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("vov.blk", c.local);
        // The service still has the previous case's list cached, and the file was rewritten past
        // it. Without the flag the pass would merge into the old list.
        CSelfStockDS::s_bInvalidVOVCacheData = true;
        svc->SetOpt("Zip", 0);
        ASSERT_EQ(svc->Commit(1, "", 0), 0);
        Serve([&](FakeJob*, const std::string& name) {
            if (name == "VOV:QueryVer")
                return VersionRows(name, {{"vov", "5"}});
            return name == "VOV:DownSelfStock" ? DownRow(name, "vov", server, 0) : UpRow(name, "vov");
        });
        char out[256] = {};
        EXPECT_EQ(svc->SetOpt("GetAllVOV", "vov", out, static_cast<int>(sizeof out)), 0);
        EXPECT_STREQ(out, expected);
        // One delete takes the stock off the list.
        EXPECT_EQ(svc->SetOpt("DelVOV", "vov", "600000", 1), 0);
        EXPECT_EQ(svc->SetOpt("ExistVOV", "vov", "600000", 1), 0);
        // The pass has recorded a server version. Clearing it lets the next case start like a
        // first synchronisation, so that each spelling of the list goes through the same download
        // and merge.
        SetStatus("vov", "serverver", "");
    }
}

TEST_F(SelfStockService, ThreeTasksWithOneServerErrorStillEndWell)
{
    svc->SetOpt("MergeDown", 0);
    ASSERT_EQ(svc->Commit(1, "", 0), 0);
    int downloads = 0;
    const auto names = Serve([&](FakeJob* job, const std::string& name) {
        if (name == "VOV:QueryVer")
            return VersionRows(name, {{"vov", "1"}, {"g1", "1"}, {"g2", "1"}}); // two groups only the server knows
        const std::string group = Fields(job)["GroupName"];
        // The second download, for "g1", is refused inside an otherwise successful answer. That
        // ends its own task: "g2" is still fetched, "g1.blk" is not created, and the pass as a
        // whole reports 0.
        if (++downloads == 2)
            return AnswerBody(name, -3, "服务器忙", {});
        return DownRow(name, group, Lines({"1600000"}), 0);
    });
    EXPECT_EQ(names, (std::vector<std::string>{"VOV:QueryVer", "VOV:DownSelfStock", "VOV:DownSelfStock",
                                               "VOV:DownSelfStock"}));
    EXPECT_EQ(Read("g2.blk"), Lines({"1600000"}));
    EXPECT_FALSE(Exists("g1.blk"));
    EXPECT_EQ(LocalAnswer(), GbkText("Local:SelfStockDS 0 数据同步完成"));
}

TEST_F(SelfStockService, FailedJobEndsThePassAndMarksEveryItem)
{
    SetStatus("vov", "SyncFailTimes", "2");
    ASSERT_EQ(svc->Commit(1, "", 0), 0);
    Answer(Next(), VersionRows("VOV:QueryVer", {{"vov", "1"}, {"kj", "1"}}));
    EXPECT_EQ(svc->PassItems(), (std::vector<std::string>{"vov", "kj"}));
    core.cloud.Clear();
    // Here the job itself fails, with error type 7, and that ends the whole pass. Both items are
    // marked as changed and their failure counts go up, "vov" from 2 to 3 and "kj" from none to 1,
    // although only one request was out. The item list is emptied so that the next Commit is
    // accepted.
    Answer(Next(), "", 7, "作业已超时");
    EXPECT_EQ(Marks(), (std::vector<std::string>{"vov_1 1 0 vov.blk", "kj_3 1 0 kj.blk"}));
    EXPECT_EQ(Status("vov", "SyncFailTimes"), "3");
    EXPECT_EQ(Status("kj", "SyncFailTimes"), "1");
    EXPECT_EQ(Status("vov", "Change"), "1");
    EXPECT_EQ(Status("vov", "Sync"), "0");
    EXPECT_EQ(LocalAnswer(), "Local:SelfStockDS 7 作业已超时");
    EXPECT_TRUE(svc->PassItems().empty());
    EXPECT_EQ(svc->Commit(2, "", 0), 0);
}

TEST_F(SelfStockService, CompressedDownloadIsMergedAndUploadedCompressed)
{
    const std::string server = ShanghaiLines(0, 150);
    const std::string local = ShanghaiLines(100, 250);
    Write("vov.blk", local);
    ASSERT_EQ(svc->Commit(1, "", 0), 0);
    std::string uploaded, ifZip;
    Serve([&](FakeJob* job, const std::string& name) {
        if (name == "VOV:QueryVer")
            return VersionRows(name, {{"vov", "3"}});
        if (name == "VOV:DownSelfStock")
            return DownRow(name, "vov", ZipBase64(server), 1);
        auto fields = Fields(job);
        uploaded = fields["SelfStock"];
        ifZip = fields["IFZip"];
        return UpRow(name, "vov");
    });
    // The ranges overlap in 100 to 149. The local lines come first, then the server's 0 to 99 in
    // their own order, so every stock appears once.
    const std::string merged = local + ShanghaiLines(0, 100);
    EXPECT_EQ(Read("vov.blk"), merged);
    EXPECT_EQ(ifZip, "1");
    // The upload is compared after unpacking, since the compressed bytes depend on the compressor
    // and say nothing about the list.
    EXPECT_EQ(UnzipBase64(uploaded), merged);
    EXPECT_EQ(LocalAnswer(), GbkText("Local:SelfStockDS 0 数据同步完成"));
}

TEST_F(SelfStockService, DownloadsThatDoNotDecodeEndTheTask)
{
    // Each content fails at a different step: the base64 text, the size after inflating (70,000
    // bytes against 65,536), and the inflating itself, where 60,000 characters decode to 45,000
    // bytes that are no compressed data. All give the same answer and leave the local list
    // untouched.
    struct Case {
        std::string content;
        int ifZip;
        const char* answer;
    } cases[] = {
        {"!!!not base64 and no line end!!!", 1, "Local:SelfStockDS -1 解压失败"},
        {ZipBase64(std::string(70000, 'x')), 1, "Local:SelfStockDS -1 解压失败"},  // inflates past 64 KiB
        {std::string(60000, 'Q'), 1, "Local:SelfStockDS -1 解压失败"},             // decodes, does not inflate
    };
    for (const auto& c : cases) {
        Write("vov.blk", Lines({"0000001"}));
        ASSERT_EQ(svc->Commit(1, "", 0), 0);
        Serve([&](FakeJob*, const std::string& name) {
            return name == "VOV:QueryVer" ? VersionRows(name, {{"vov", "3"}}) : DownRow(name, "vov", c.content, c.ifZip);
        });
        EXPECT_EQ(LocalAnswer(), GbkText(c.answer)) << c.content.substr(0, 20);
        EXPECT_EQ(Read("vov.blk"), Lines({"0000001"}));
    }
}

TEST_F(SelfStockService, FirstSyncWithoutServerVersionUploadsAndTooLargeListsAreHeldBack)
{
    Write("vov.blk", Lines({"1600000"}));
    svc->SetOpt("MergeDown", 0);
    ASSERT_EQ(svc->Commit(1, "", 0), 0);
    auto names = Serve([&](FakeJob*, const std::string& name) {
        // The query succeeds but returns no rows, so the server knows no version of the list.
        // There is nothing to download and the upload follows directly.
        return name == "VOV:QueryVer" ? AnswerBody(name, 0, "", {}) : UpRow(name, "vov");
    });
    EXPECT_EQ(names, (std::vector<std::string>{"VOV:QueryVer", "VOV:UpSelfStock"}));

    // 6,144 bytes go inline; from 6,145 on a list is held back with "ExceedMax".
    svc->SetOpt("Zip", 0);
    for (size_t size : {6144u, 6145u}) {
        std::string list = std::string(size - 2, '1') + "\r\n";
        Write("vov.blk", list);
        ASSERT_EQ(svc->Commit(1, "", 0), 0);
        std::string sent;
        names = Serve([&](FakeJob* job, const std::string& name) {
            if (name == "VOV:QueryVer")
                return AnswerBody(name, 0, "", {});
            sent = Fields(job)["SelfStock"];
            return UpRow(name, "vov");
        });
        if (size == 6144) {
            EXPECT_EQ(sent, list);
            EXPECT_EQ(Status("vov", "ExceedMax"), "");
        } else {
            // The held-back list produces no request after the version query. The pass still ends
            // with code 0, and it is the text and the "ExceedMax" status that tell the user.
            EXPECT_EQ(names.size(), 1u);
            EXPECT_EQ(Status("vov", "ExceedMax"), "1");
            EXPECT_EQ(LocalAnswer(), GbkText("Local:SelfStockDS 0 您的自选股数量超过限制，请删除部分后重试"));
        }
    }
    // A held-back list stops later downloads.
    Write("vov.blk", Lines({"1"}));
    svc->SetOpt("MergeDown", 1);
    SetStatus("vov", "serverver", "9");
    ASSERT_EQ(svc->Commit(1, "", 0), 0);
    Serve([&](FakeJob*, const std::string& name) {
        return name == "VOV:QueryVer" ? VersionRows(name, {{"vov", "9"}}) : DownRow(name, "vov", Lines({"2"}), 0);
    });
    EXPECT_EQ(LocalAnswer(), GbkText("Local:SelfStockDS -1 有历史数据上传未完成,放弃同步"));
}

TEST_F(SelfStockService, AccountsWithoutSynchronisation)
{
    for (const char* id : {"guest", "E123", "G9", "xKivAssistantDefaultCloudUser", "NA:1"}) {
        svc->SetOpt("UserID", id);
        ASSERT_EQ(svc->Commit(1, "", 0), 0);
        const auto names = Serve([&](FakeJob*, const std::string& name) { return VersionRows(name, {{"vov", "1"}}); });
        // The version query still goes out for these accounts, and the pass stops at its answer: a
        // row for "vov" leads to no download. The result code is 0, so a caller has to read the
        // text to notice.
        EXPECT_EQ(names, (std::vector<std::string>{"VOV:QueryVer"})) << id;
        EXPECT_EQ(LocalAnswer(), GbkText("Local:SelfStockDS 0 账户异常")) << id;
    }
}

TEST_F(SelfStockService, QueryThatCannotGoOutEndsThePass)
{
    core.clientFound = false;
    ASSERT_EQ(svc->Commit(1, "", 0), 0);
    EXPECT_EQ(Next(), nullptr);
    EXPECT_EQ(LocalAnswer(), GbkText("Local:SelfStockDS -1 自选股服务异常,请退出重试"));
    core.clientFound = true;
    // A pass whose first request could not be sent must clean up after itself. If it stayed marked
    // as under way, this Commit would return -1.
    EXPECT_EQ(svc->Commit(2, "", 0), 0);
    EXPECT_NE(Next(), nullptr);
}

TEST_F(SelfStockService, PersonalizedItemsAndBadNamesFromTheServer)
{
    std::string groups;
    SetGroupRecord(groups, 0, "local", "loc");
    Write("blocknew.cfg", groups);
    Write("PriGS.dat", "settings");
    // A large settings file that still shrinks: it goes by file transfer.
    std::mt19937 random(3);
    std::string large;
    while (large.size() < 100000)
        large += "0123456789abcdef"[random() % 16];
    Write("PriCS.dat", large);
    svc->SetOpt("IfSyncPri", 1);
    ASSERT_EQ(svc->Commit(1, "", 0), 0);
    EXPECT_EQ(svc->PassItems(), (std::vector<std::string>{"vov", "blocknew.cfg", "loc", "PriGS.dat", "PriCS.dat"}));

    std::string remote, fid, localFile;
    std::string serverGroups;
    SetGroupRecord(serverGroups, 0, "remote", "rem");
    SetGroupRecord(serverGroups, 1, "evil", "../evil");
    const auto names = Serve([&](FakeJob* job, const std::string& name) -> std::string {
        if (name == "VOV:QueryVer")
            return VersionRows(name, {{"vov", "1"}, {"../x", "1"}, {"a/b", "1"}});
        // "blocknew.cfg" has a server version and is downloaded; the two settings files have none
        // and are uploaded. One query covers all three, which the count of request names checks
        // later.
        if (name == "VOV:QueryPersonalizedVer")
            return VersionRows(name, {{"blocknew.cfg", "1"}, {"PriGS.dat", ""}, {"PriCS.dat", ""}});
        const std::string group = Fields(job)["GroupName"];
        if (name == "VOV:DownPersonalized")
            return AnswerBody(name, 0, "",
                              {{{"Version", "2"}, {"Personalized", ZipBase64(serverGroups)}, {"GroupName", group},
                                {"Remark", "{\"FileName\":\"../../blocknew.cfg\"}"}}});
        if (name == "CTAJob_TFSUpLoadEx") {
            remote = job->Text("TFSRemote");
            localFile = job->Text("TFSLocal");
            return std::string();
        }
        // Keeps the FID of the last such upload. Settings files go out in the order of the pass,
        // so this is that of "PriCS.dat", and it has to equal the remote name of the file transfer
        // before it.
        if (name == "VOV:UpPersonalized")
            fid = Fields(job)["FID"];
        if (name == "VOV:DownSelfStock")
            return DownRow(name, group, Lines({"1600000"}), 0);
        return UpRow(name, group);
    });
    // No task for names that are no bare names; the group list's evil record is refused, the other created.
    EXPECT_EQ(std::count(names.begin(), names.end(), "VOV:QueryPersonalizedVer"), 1);
    const std::string cfg = Read("blocknew.cfg");
    ASSERT_EQ(GroupRecordCount(cfg), 2u);
    EXPECT_EQ(GroupRecordCode(cfg, 1), "rem");
    EXPECT_FALSE(std::filesystem::exists(core.homeDir + "blocknew.cfg"));
    EXPECT_EQ(remote, "memtrans|10086_PriCS.dat.dat");
    EXPECT_EQ(fid, remote);
    std::ifstream sentFile(localFile, std::ios::binary);
    const std::string sent((std::istreambuf_iterator<char>(sentFile)), std::istreambuf_iterator<char>());
    // c_str() ends the text at the first zero byte, so a terminator stored in the file would not
    // disturb the comparison. The transferred file holds the compressed text in base64, not the
    // raw settings.
    EXPECT_EQ(UnzipBase64(sent.c_str()), large);
    EXPECT_EQ(LocalAnswer(), GbkText("Local:SelfStockDS 0 数据同步完成"));
}

TEST_F(SelfStockService, PendingChangesDecideOnlyWithTheChangeMarkOrAutoSync)
{
    // Same versions, no merge: a pending "Change" uploads only when the bridge passed the change mark.
    struct Case {
        int changeMark;
        const char* change;
        const char* request;
    } cases[] = {
        {1, "1", "VOV:UpSelfStock"},
        {0, "1", "VOV:DownSelfStock"},
        {1, "0", "VOV:DownSelfStock"},
    };
    Write("vov.blk", Lines({"1600000"}));
    for (const auto& c : cases) {
        svc->SetOpt("GroupName", "vov", c.changeMark);
        svc->SetOpt("MergeDown", 0);
        SetStatus("vov", "serverver", "4");
        SetStatus("vov", "Change", c.change);
        ASSERT_EQ(svc->Commit(1, "", 0), 0);
        const auto names = Serve([&](FakeJob* job, const std::string& name) {
            if (name == "VOV:QueryVer")
                return VersionRows(name, {{"vov", "4"}});
            if (name == "VOV:DownSelfStock") {
                // With a pending change that the bridge did not mark, the service asks with an
                // empty version, as if it had no copy. Without one it sends "4", the version it
                // has recorded.
                EXPECT_EQ(Fields(job)["Version"], std::string(c.change) == "1" ? "" : "4");
                return DownRow(name, "vov", Lines({"1600000"}), 0, "4");
            }
            return UpRow(name, "vov", "4");
        });
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[1], c.request) << c.changeMark << " " << c.change;
    }
}

TEST_F(SelfStockService, RefusedUploadCountsAFailureAndTellsTheCloud)
{
    Write("vov.blk", Lines({"1600000"}));
    SetStatus("vov", "SyncFailTimes", "4");
    // The forced upload goes out although the server reports a version, which would otherwise lead
    // to a download first. The refusal, 12, comes inside the body and raises the failure count
    // from 4 to 5.
    svc->SetOpt("FroceUp", 1);
    ASSERT_EQ(svc->Commit(1, "", 0), 0);
    Serve([&](FakeJob*, const std::string& name) {
        return name == "VOV:QueryVer" ? VersionRows(name, {{"vov", "1"}}) : AnswerBody(name, 12, "拒绝", {});
    });
    EXPECT_EQ(Status("vov", "SyncFailTimes"), "5");
    EXPECT_EQ(LocalAnswer(), "Local:SelfStockDS 12 拒绝");
    const auto calls = core.cloud.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetSyncDataKey vov"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "PutSyncDataKey "), calls.end());

    // A failed group deletion is no failure of the pass.
    ASSERT_EQ(svc->Commit(2, "", 0), 0);
    // The error of a group deletion is taken, but the pass goes on: "vov" is still among its
    // items, where a failed query or download would have emptied the list.
    EXPECT_TRUE(svc->OnRecvError(nullptr, "CTAJob_InetTQL", "VOV.DeleteStockGroup", 7, "x", 0));
    EXPECT_EQ(svc->PassItems(), (std::vector<std::string>{"vov"}));
}

TEST_F(SelfStockService, SelfStockListReadsTheListAndStartsAPass)
{
    Write("kj.blk", Lines({"1600000"}));
    char out[64] = {};
    EXPECT_EQ(svc->GetOpt("SelfStockList", "kj", out, static_cast<int>(sizeof out)), 0);
    EXPECT_STREQ(out, Lines({"1600000"}).c_str());
    // Reading the list through this option also starts a pass, without a Commit. That is why the
    // same call is refused right afterwards.
    EXPECT_EQ(NameOf(Next()), "VOV:QueryVer");
    EXPECT_EQ(svc->GetOpt("SelfStockList", "kj", out, static_cast<int>(sizeof out)), -1); // a pass is under way
    EXPECT_EQ(svc->GetOpt("SelfStockList", "../kj", out, static_cast<int>(sizeof out)), -1);
    EXPECT_EQ(svc->GetOpt("Other"), 1);
}

TEST_F(SelfStockService, OptionsAndAnswersFromSeveralThreads)
{
    // The pass is started before the threads, so its query is waiting when Serve begins. Serve
    // runs on the test's thread, so answers, additions and listings reach the service at the same
    // time.
    ASSERT_EQ(svc->Commit(1, "", 0), 0);
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            svc->SetOpt("AddVOV", "vov", std::to_string(600000 + i).c_str(), 1);
    });
    std::thread reader([&] {
        // The buffer belongs to the reader thread and is large enough: 201 entries of about 15
        // characters are some 3,000 bytes. The 200 additions make 1,800 bytes of list, well below
        // the limit.
        char out[8192];
        for (int i = 0; i < 200; ++i)
            svc->SetOpt("GetAllVOV", "vov", out, static_cast<int>(sizeof out));
    });
    Serve([&](FakeJob*, const std::string& name) {
        return name == "VOV:QueryVer" ? VersionRows(name, {{"vov", "1"}}) : DownRow(name, "vov", Lines({"0000001"}), 0);
    });
    writer.join();
    reader.join();
    int32_t count = 0;
    // Both threads have ended, and dropping the cache makes the count come from the file. The
    // check asks for one entry at least: it shows that the file still reads as a list, not how
    // many additions it holds.
    svc->SetOpt("InvalidVOVCacheData");
    EXPECT_EQ(svc->SetOpt("GetGroupItemNum", "vov", "[]", &count), 0);
    EXPECT_GE(count, 1);
}

} // namespace
