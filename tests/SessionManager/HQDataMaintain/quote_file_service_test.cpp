// The quote file service: a file's length and MD5 text from the server, then the cached copy or a download in
// pieces of 30,000 bytes, kept under "HQFileCache/" and delivered to the caller under its id.
#include "SessionManager/Base/ServiceHelpers.h"
#include "SessionManager/HQDataMaintain/CHQFileSvc.h"
#include "security/Md5.h"
#include "tests/SessionManager/HQDataMaintain/HQServiceRig.h"
#include "tests/support/IconvOracle.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

using namespace hqtest;

namespace {

std::string InfoAnswer(int32_t length, const std::string& md5, bool terminated = true)
{
    std::string ans(9, '\0');
    std::memcpy(&ans[4], &length, 4);
    ans += md5;
    if (terminated)
        ans.push_back('\0');
    return ans;
}

std::string PieceAnswer(const std::string& bytes, int32_t count = -1)
{
    std::string ans(8, '\0');
    const int32_t n = count < 0 ? static_cast<int32_t>(bytes.size()) : count;
    std::memcpy(&ans[4], &n, 4);
    return ans + bytes;
}

std::string FileOf(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

std::string Md5(const std::string& bytes, bool bUpper = false)
{
    char digest[33];
    kiv::MD5_Buffer(bytes.data(), bytes.size(), digest);
    std::string text = digest;
    if (bUpper)
        for (char& ch : text)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return text;
}

template <typename T>
T At(const std::string& bytes, size_t at)
{
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

struct QuoteFiles : ::testing::Test {
    void SetUp() override
    {
        core = std::make_unique<RigCore>("{}");
        svc = std::make_unique<CHQFileSvc>(&core->client, core.get());
    }
    void TearDown() override
    {
        svc.reset();
        core.reset();
    }
    // Registers and commits the file under the id.
    int Fetch(const char* name, uint64_t id)
    {
        svc->SetOpt("DownFile", name, 0, id);
        return svc->Commit(id, "", 0);
    }
    // Answers the request last sent with this body.
    void AnswerLast(const std::string& body)
    {
        FakeJob* job = core->session.Sent().back();
        job->Set("Body", body.data(), static_cast<unsigned>(body.size()));
        tagEventInfo event{16, &core->session, job};
        EXPECT_EQ(svc->OnRecvAfter(&core->session, &event), 1);
    }
    // Serves a download of these bytes piece by piece; the number of piece requests.
    int ServePieces(const std::string& file)
    {
        int pieces = 0;
        while (core->session.Sent().back()->Int("ReqNo") == 4631 && pieces < 10) {
            const std::string req = core->session.Sent().back()->Body();
            EXPECT_EQ(req.size(), 114u);
            EXPECT_EQ(At<int32_t>(req, 10), 30000);
            const size_t pos = static_cast<size_t>(At<int32_t>(req, 6));
            const size_t before = core->session.Sent().size();
            pieces++;
            AnswerLast(PieceAnswer(file.substr(std::min(pos, file.size()), 30000)));
            if (core->session.Sent().size() == before)
                break;
        }
        return pieces;
    }
    std::vector<RigEvent> Delivered()
    {
        std::vector<RigEvent> out;
        for (const RigEvent& event : core->session.Events())
            if (event.job->Text("Name") == "Local:HQFileSvc")
                out.push_back(event);
        return out;
    }

    std::unique_ptr<RigCore> core;
    std::unique_ptr<CHQFileSvc> svc;
};

TEST_F(QuoteFiles, DownloadInPiecesThenTheCachedCopy)
{
    struct Case {
        const char* name;
        size_t size;
        int pieces;
    };
    // A download ends on the first piece that is not a full one: a file of whole pieces ends with an empty one.
    const Case cases[] = {{"cfg/a.dat", 60000, 3}, {"b.dat", 60001, 3}, {"small.txt", 100, 1}, {"w.dat", 30000, 2}};
    uint64_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = FileOf(c.size);
        ASSERT_EQ(Fetch(c.name, ++id), 0);
        const std::string info = core->session.Sent().back()->Body();
        ASSERT_EQ(info.size(), 106u);
        EXPECT_EQ(At<int16_t>(info, 0), 4629);
        EXPECT_STREQ(info.c_str() + 6, c.name);
        EXPECT_EQ(core->session.Sent().back()->Int("Target"), 0);
        AnswerLast(InfoAnswer(static_cast<int32_t>(c.size), Md5(file, true)));
        EXPECT_EQ(ServePieces(file), c.pieces);
        auto delivered = Delivered();
        ASSERT_FALSE(delivered.empty());
        EXPECT_EQ(delivered.back().job->jobData, id);
        EXPECT_EQ(delivered.back().job->Body(), file);
        std::string cached;
        ASSERT_TRUE(ReadWholeFile(cached, (core->homeDir + "HQFileCache/" + c.name).c_str()));
        EXPECT_EQ(cached, file);

        // Again, the server's MD5 in small letters: only the information request, then the cached bytes.
        const size_t sentBefore = core->session.Sent().size();
        ASSERT_EQ(Fetch(c.name, ++id), 0);
        AnswerLast(InfoAnswer(static_cast<int32_t>(c.size), Md5(file)));
        EXPECT_EQ(core->session.Sent().size(), sentBefore + 1);
        delivered = Delivered();
        EXPECT_EQ(delivered.back().job->jobData, id);
        EXPECT_EQ(delivered.back().job->Body(), file);
    }
    ILocalCfg* info = core->GetMoreCfg("HQFileInfo.json", ILocalCfg::CfgType_Json, core->GetCachePath(), false);
    EXPECT_EQ(info->GetItemAttribute("cfg|a.dat", "FileLen", -1, true), 60000);
}

// The recorded length decides whether the copy on the disk is still the one recorded.
TEST_F(QuoteFiles, CachedCopyOfAnotherLengthIsFetchedAgain)
{
    const std::string file = FileOf(100);
    ASSERT_EQ(Fetch("small.txt", 1), 0);
    AnswerLast(InfoAnswer(100, Md5(file)));
    ServePieces(file);
    ASSERT_TRUE(std::filesystem::exists(core->homeDir + "HQFileCache/small.txt"));
    uint64_t id = 1;
    for (const std::string& changed : {std::string("cut"), FileOf(101)}) {
        SCOPED_TRACE(changed.size());
        std::ofstream(core->homeDir + "HQFileCache/small.txt", std::ios::binary | std::ios::trunc) << changed;
        ASSERT_EQ(Fetch("small.txt", ++id), 0);
        AnswerLast(InfoAnswer(100, Md5(file)));
        EXPECT_EQ(core->session.Sent().back()->Int("ReqNo"), 4631);
        ServePieces(file);
        EXPECT_EQ(Delivered().back().job->Body(), file);
    }
}

// Short answers were once zero-padded to the announced length, written and recorded under the server's MD5, and
// every later request was served that copy. Whatever does not bring the file whole ends with an error and stores
// nothing.
TEST_F(QuoteFiles, DownloadsThatDoNotBringTheFileStoreNothing)
{
    const std::string file = FileOf(45000);
    const std::string head = file.substr(0, 30000);
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string md5;
    };
    const Case cases[] = {
        {"the last piece short", {PieceAnswer(head), PieceAnswer(file.substr(30000, 100))}, Md5(file)},
        {"an empty piece before the end", {PieceAnswer(head), PieceAnswer("")}, Md5(file)},
        {"a short first piece", {PieceAnswer(file.substr(0, 53))}, Md5(file)},
        {"a piece announcing more than it holds", {PieceAnswer(head.substr(0, 100), 30000)}, Md5(file)},
        {"a piece past the file", {PieceAnswer(head), PieceAnswer(FileOf(20000))}, Md5(file)},
        {"full pieces past the file", {PieceAnswer(head), PieceAnswer(head)}, Md5(file)},
        {"a negative count", {std::string("\0\0\0\0\xfd\xff\xff\xff", 8) + head}, Md5(file)},
        {"no count", {std::string(5, '\0')}, Md5(file)},
    };
    uint64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Fetch("f.dat", ++id), 0);
        AnswerLast(InfoAnswer(static_cast<int32_t>(file.size()), c.md5));
        for (const std::string& piece : c.pieces) {
            ASSERT_EQ(core->session.Sent().back()->Int("ReqNo"), 4631);
            AnswerLast(piece);
        }
        const auto delivered = Delivered();
        ASSERT_FALSE(delivered.empty());
        EXPECT_EQ(delivered.back().job->jobData, id);
        EXPECT_EQ(delivered.back().job->Int("ErrType"), -1);
        EXPECT_EQ(delivered.back().job->Text("ErrInfo"), Iconv("GBK", "UTF-8", "文件下载不完整"));
        EXPECT_FALSE(std::filesystem::exists(core->homeDir + "HQFileCache/f.dat"));
    }
    ILocalCfg* info = core->GetMoreCfg("HQFileInfo.json", ILocalCfg::CfgType_Json, core->GetCachePath(), false);
    char md5[64] = {};
    info->GetItemAttribute("f.dat", "LocalMD5", md5, sizeof md5, -1, true);
    EXPECT_STREQ(md5, "") << "nothing recorded";
}

// The record of a copy changed before its write was checked: a copy that cannot be written keeps the old record.
TEST_F(QuoteFiles, CopyThatCannotBeWrittenIsDeliveredButNotRecorded)
{
    const std::string first = FileOf(100), second = FileOf(120);
    ASSERT_EQ(Fetch("w.dat", 1), 0);
    AnswerLast(InfoAnswer(100, Md5(first)));
    ServePieces(first);
    // A folder where the copy goes: the write fails.
    const std::string copy = core->homeDir + "HQFileCache/w.dat";
    ASSERT_TRUE(std::filesystem::remove(copy));
    ASSERT_TRUE(std::filesystem::create_directory(copy));
    std::ofstream(copy + "/inside") << "x";
    ASSERT_EQ(Fetch("w.dat", 2), 0);
    AnswerLast(InfoAnswer(120, Md5(second)));
    ServePieces(second);
    EXPECT_EQ(Delivered().back().job->Body(), second);
    ILocalCfg* info = core->GetMoreCfg("HQFileInfo.json", ILocalCfg::CfgType_Json, core->GetCachePath(), false);
    char md5[64] = {};
    info->GetItemAttribute("w.dat", "LocalMD5", md5, sizeof md5, -1, true);
    EXPECT_EQ(std::string(md5), Md5(first));
    EXPECT_EQ(info->GetItemAttribute("w.dat", "FileLen", -1, true), 100);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(core->homeDir + "HQFileCache"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"w.dat"}) << "no side file left behind";
}

TEST_F(QuoteFiles, FailuresEndWithAnErrorAnswer)
{
    struct Case {
        const char* name;
        std::string file;
        std::string answer;
    };
    const Case cases[] = {
        {"one byte", "a.dat", std::string(1, '\0')},
        {"length 0", "a.dat", InfoAnswer(0, "abc")},
        {"shorter than its length field", "a.dat", std::string(6, '\x01')},
        {"a negative length", "a.dat", InfoAnswer(-5, "abc")},
        // Outside the home but inside the test's own folder, where whatever is written there is found.
        {"an absolute name", core->home.path("x"), InfoAnswer(10, "abc")},
        {"a name leaving the cache", "../x", InfoAnswer(10, "abc")},
        {"a name leaving the home", "../../x", InfoAnswer(10, "abc")},
    };
    uint64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Fetch(c.file.c_str(), ++id), 0);
        const size_t sent = core->session.Sent().size();
        AnswerLast(c.answer);
        EXPECT_EQ(core->session.Sent().size(), sent) << "nothing more is asked";
        // A download asked for all the same is served, so that whatever it writes is found below.
        if (core->session.Sent().size() != sent)
            ServePieces(FileOf(10));
        auto delivered = Delivered();
        ASSERT_FALSE(delivered.empty());
        EXPECT_EQ(delivered.back().job->jobData, id);
        EXPECT_EQ(delivered.back().job->Int("ErrType"), -1);
        EXPECT_EQ(delivered.back().job->Text("ErrInfo"), Iconv("GBK", "UTF-8", "文件不存在"));
    }
    // Whatever escaped the cache lands in the home or beside it, both inside the test's own folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(core->home.dir()))
        EXPECT_NE(entry.path().filename(), "x") << entry.path();

    EXPECT_EQ(svc->Commit(999, "", 0), 1) << "an id never registered";
}

// A server length up to 64 MiB starts the download; one byte more is refused before anything is asked or held,
// with the service's own text in GBK as the caller reads it.
TEST_F(QuoteFiles, AnnouncedLengthIsCappedAt64MiB)
{
    struct Case {
        int32_t length;
        bool asked;
    };
    const Case cases[] = {{CHQFileSvc::kMaxFileLength, true}, {CHQFileSvc::kMaxFileLength + 1, false},
                          {INT32_MAX, false}};
    uint64_t id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ASSERT_EQ(Fetch("big.dat", ++id), 0);
        AnswerLast(InfoAnswer(c.length, "abc"));
        ASSERT_FALSE(core->session.Sent().empty());
        EXPECT_EQ(core->session.Sent().back()->Int("ReqNo"), c.asked ? 4631 : 4629);
        if (c.asked) {
            EXPECT_TRUE(Delivered().empty() || Delivered().back().job->jobData != id);
            continue;
        }
        ASSERT_FALSE(Delivered().empty());
        EXPECT_EQ(Delivered().back().job->jobData, id);
        EXPECT_EQ(Delivered().back().job->Int("ErrType"), -1);
        EXPECT_EQ(Delivered().back().job->Text("ErrInfo"), Iconv("GBK", "UTF-8", "文件不存在"));
    }
}

// The service compares the server's fingerprint text and computes none of its own: the bytes delivered and
// recorded are those the server sent, under the text it gave.
TEST_F(QuoteFiles, FingerprintIsTheServersText)
{
    const std::string file = FileOf(100);
    for (const std::string& md5 : {std::string("not-a-digest"), std::string()}) {
        SCOPED_TRACE(md5);
        ASSERT_EQ(Fetch("m.dat", 7), 0);
        AnswerLast(InfoAnswer(100, md5));
        EXPECT_EQ(ServePieces(file), 1);
        ASSERT_FALSE(Delivered().empty());
        EXPECT_EQ(Delivered().back().job->Int("ErrType"), 0);
        EXPECT_EQ(Delivered().back().job->Body(), file);
    }
    // A copy recorded under a text is served again under the same text in capitals.
    ASSERT_EQ(Fetch("m.dat", 8), 0);
    AnswerLast(InfoAnswer(100, "ABC"));
    ServePieces(file);
    const size_t sent = core->session.Sent().size();
    ASSERT_EQ(Fetch("m.dat", 9), 0);
    AnswerLast(InfoAnswer(100, "abc"));
    EXPECT_EQ(core->session.Sent().size(), sent + 1) << "only the information request";
    EXPECT_EQ(Delivered().back().job->jobData, 9u);
    EXPECT_EQ(Delivered().back().job->Body(), file);
}

// A piece larger than asked for is taken while it stays within the announced length, and ends the download.
TEST_F(QuoteFiles, PieceOfAnotherSizeEndsTheDownload)
{
    const std::string file = FileOf(45000);
    ASSERT_EQ(Fetch("l.dat", 5), 0);
    AnswerLast(InfoAnswer(45000, Md5(file)));
    const size_t sent = core->session.Sent().size();
    AnswerLast(PieceAnswer(file));
    EXPECT_EQ(core->session.Sent().size(), sent);
    ASSERT_FALSE(Delivered().empty());
    EXPECT_EQ(Delivered().back().job->Body(), file);
}

TEST_F(QuoteFiles, PieceMayCarryMoreThanItAnnounces)
{
    ASSERT_EQ(Fetch("p.dat", 3), 0);
    AnswerLast(InfoAnswer(100, Md5(FileOf(100)), false)); // an MD5 text without its zero is read within the answer
    AnswerLast(PieceAnswer(FileOf(150), 100));
    const auto delivered = Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].job->Body(), FileOf(100));
}

} // namespace
