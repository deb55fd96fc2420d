/*
 * Runs the delete, download and upload jobs against the fixture's server and checks what the job
 * reports, what requests the server recorded and which files lie on both sides afterwards. The
 * server's files are in the fixture's m_files folder, the client's in m_local. A test starts the
 * server through StartFiles, may then tell it to stop, refuse or answer in a set way, runs a job,
 * and reads the requests back through Calls and SentBlocks. Such orders to the server come after
 * StartFiles, and where a table needs new settings or counts from zero, its cases start the server
 * and Close it again. After a cut or refused transfer the tests Connect anew before the next job.
 */
#include "InetFixture.h"

#include "rudiv/src/applayer/TAJobTFS.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace inettest;
using loopkit::tagINETREQUEST;
using loopkit::tagINETSETTINGS;

namespace {

// The process's mask of new files for the life of the object.
class ScopedUmask {
public:
    // umask sets the new mask and returns the old one in a single call, so the value to put back
    // is caught here. The mask belongs to the whole process and so also governs files created on
    // other threads.
    explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
    ~ScopedUmask() { umask(m_old); }
    // A copy would put the old mask back a second time, perhaps while another object's mask is
    // still meant to hold.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

} // namespace

namespace {

// The same size gives the same bytes in every run. The i / 7 term breaks the 256-byte cycle that i
// * 131 alone would have: bytes 1000 apart differ by 70 or 71 modulo 256, so two neighbouring
// 1000-byte blocks written in the wrong order show up in a comparison.
std::string Pattern(size_t nSize)
{
    std::string data(nSize, '\0');
    for (size_t i = 0; i < nSize; ++i)
        data[i] = char((i * 131 + i / 7) & 0xFF);
    return data;
}

// Replaces the content of an existing file in place, so another hard link to it sees the new bytes
// too. The folder must exist already. The stream's destructor flushes and closes, so the data can
// be read once the call returns.
void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(data.data(), std::streamsize(data.size()));
}

// A missing file reads as an empty string, just like an empty one; tests that care about the
// difference ask std::filesystem::exists as well.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Reads four bytes, lowest first, as one number: 05 00 00 00 gives 5. There is no bounds check, so
// nAt + 3 must lie inside the bytes. The cast to unsigned char keeps a byte of 0x80 or more from
// being sign-extended over the higher bits.
uint32_t Le(const std::string& bytes, size_t nAt)
{
    uint32_t nValue = 0;
    // Counts 3, 2, 1, 0: the test looks at i before the decrement, so the unsigned counter ends
    // the loop without wrapping into the body.
    for (size_t i = 4; i-- > 0;)
        nValue = nValue << 8 | (unsigned char)bytes[nAt + i];
    return nValue;
}

struct InetFileTest : InetFixture
{
    // Sets encryption level 1 on the identity, a level at which an ordinary call goes out
    // enciphered. Only against that does the check that transfers travel with cipher 0 mean
    // something.
    void StartFiles(const tagINETSETTINGS& settings = tagINETSETTINGS())
    {
        Start(settings);
        Identity()->SetEncryptLv(1);
        Connect();
    }
    std::string Local(const std::string& name) { return m_local.path(name); }
    std::string Remote(const std::string& name) { return m_files.path(name); }
    // TFSParam takes the server's name first and the local one second, for downloads and uploads
    // alike.
    tagOUTCOME Download(const char* lpszClass, const std::string& remote, const std::string& local)
    {
        return Run(lpszClass, [&](kiv::rudiv::IJob* pJob) { pJob->Set("TFSParam", remote.c_str(), local.c_str()); });
    }
    tagOUTCOME Upload(const std::string& remote, const std::string& local, int nRetry = 3)
    {
        return Run("CTAJob_TFSUpLoadEx", [&](kiv::rudiv::IJob* pJob) {
            pJob->Set("TFSParam", remote.c_str(), local.c_str(), 1);
            pJob->Set("RetryCount", nRetry);
        });
    }
    // A windowed upload with overwrite on; the server path the job then reports, into a buffer of nRoom bytes
    // (filled with '#' beforehand), comes back in reported, and the whole buffer afterwards in buffer.
    tagOUTCOME UploadReporting(const std::string& remote, const std::string& local, std::string& reported,
                               unsigned nRoom = 300, std::string* pBuffer = nullptr)
    {
        // Uses NewJob and not Run, because the server path has to be read from the job after it
        // has ended and before Release.
        kiv::rudiv::IJob* pJob = NewJob("CTAJob_TFSUpLoadEx");
        if (!pJob)
            return {};
        pJob->Set("TFSParam", remote.c_str(), local.c_str(), 1);
        pJob->Execute();
        const tagOUTCOME outcome = Outcome(pJob);
        // The marker bytes show afterwards how far the job wrote. nRoom must not exceed these 300
        // bytes, as it is what the job is told it may fill.
        std::string buffer(300, '#');
        // Goes in as the room and comes back as the length of the path copied: 300 becomes 13 for
        // "srv|in|up.bin".
        unsigned nPath = nRoom;
        pJob->Get("TFSServerPath", buffer.data(), &nPath);
        pJob->Release();
        // The length the job gives back is capped at the buffer's size, so a wrong one fails a
        // comparison and does not read past the end.
        reported.assign(buffer.data(), std::min<size_t>(nPath, buffer.size()));
        if (pBuffer)
            *pBuffer = buffer;
        return outcome;
    }
    // The block lengths of the upload requests, in sending order.
    std::vector<size_t> SentBlocks()
    {
        // Blocks that were sent again are counted again. What is left of a request body after
        // taking off 18 bytes is the block's data, so a body of 1018 bytes counts as 1000.
        std::vector<size_t> blocks;
        for (const tagINETREQUEST& request : m_pServer->Requests(9803))
            if (request.m_frame.m_strOptions == std::string("KIVDFS.UpLoadBody") + '\0')
                blocks.push_back(request.m_frame.m_strBody.size() - 18);
        return blocks;
    }
    // The zero byte behind the name is part of the comparison; without it a name would also find
    // the calls whose names merely begin with it, as KIVDFS.DownLoad would find KIVDFS.DownLoadEX.
    // The requests come back as copies in the order recorded, and at(0) on an empty result throws,
    // which fails the test.
    std::vector<tagINETREQUEST> Calls(const std::string& name)
    {
        std::vector<tagINETREQUEST> found;
        for (const tagINETREQUEST& request : m_pServer->Requests(9803))
            if (request.m_frame.m_strOptions.compare(0, name.size() + 1, name + '\0') == 0)
                found.push_back(request);
        return found;
    }
    TempDir m_local;
};

} // namespace

// The name goes in with one backslash and one slash, and both must arrive as bars. The body has a
// fixed size of 259 bytes: two leading bytes, 256 for the zero-terminated path, and a last byte
// that carries the job's second TFSParam argument.
TEST_F(InetFileTest, DeleteSendsTheRemotePathWithBarsAndReportsTheServersAnswer)
{
    StartFiles();
    std::filesystem::create_directories(Remote("dir/sub"));
    WriteFile(Remote("dir/sub/a.txt"), "x");
    const tagOUTCOME deleted =
        Run("CTAJob_TFSDelete", [](kiv::rudiv::IJob* pJob) { pJob->Set("TFSParam", "dir\\sub/a.txt", 1); });
    EXPECT_EQ(deleted.nErrType, 0) << deleted.strErrInfo;
    EXPECT_FALSE(std::filesystem::exists(Remote("dir/sub/a.txt")));
    const std::string body = Calls("KIVDFS.Delete").at(0).m_frame.m_strBody;
    ASSERT_EQ(body.size(), 259u);
    EXPECT_EQ(body.substr(0, 2), std::string("\xB1\x0D", 2));
    // Thirteen characters and the terminating zero make the 14 bytes compared.
    EXPECT_EQ(body.substr(2, 14), std::string("dir|sub|a.txt") + '\0');
    EXPECT_EQ(body[258], 1);

    // The server is asked and says no, so this request is the second one recorded; the count at
    // the end of the test relies on it.
    const tagOUTCOME missing =
        Run("CTAJob_TFSDelete", [](kiv::rudiv::IJob* pJob) { pJob->Set("TFSParam", "dir/none", 0); });
    EXPECT_EQ(missing.nErrCode, 10003);
    EXPECT_EQ(missing.strErrInfo, "Delete File Failed");
    // A remote name with a control character never leaves.
    const tagOUTCOME control =
        Run("CTAJob_TFSDelete", [](kiv::rudiv::IJob* pJob) { pJob->Set("TFSParam", "dir/a\nb", 0); });
    EXPECT_EQ(control.nErrCode, 10003);
    EXPECT_EQ(Calls("KIVDFS.Delete").size(), 2u);
}

TEST_F(InetFileTest, DownloadsCheckTheFileAgainstTheHeadsMd5)
{
    struct tagCASE
    {
        const char* lpszName;
        const char* lpszClass;
        size_t nSize;
        // Makes the server write its digest in lower-case letters. The plain job compares the text
        // letter by letter and fails, the resumable one takes either case.
        bool bLowerCase;
        // Tells a missing remote file from an empty one, since both have size 0 here; the jobs
        // report them with different texts.
        bool bPresent;
        int nErrCode;
        const char* lpszErr;
    };
    const tagCASE cases[] = {
        {"plain, four blocks", "CTAJob_TFSDownLoad", 3005, false, true, 0, ""},
        {"plain, one block", "CTAJob_TFSDownLoad", 700, false, true, 0, ""},
        {"plain, lower-case digest", "CTAJob_TFSDownLoad", 3005, true, true, 10003, "DownLoad File Failed"},
        {"plain, missing file", "CTAJob_TFSDownLoad", 0, false, false, 10003, "DownLoad File Failed, Result"},
        {"plain, empty file", "CTAJob_TFSDownLoad", 0, false, true, 10003, "DownLoad File Failed, FileSize"},
        {"resumable, four blocks", "CTAJob_TFSDownLoadEx", 3005, false, true, 0, ""},
        {"resumable, lower-case digest", "CTAJob_TFSDownLoadEx", 3005, true, true, 0, ""},
        {"resumable, missing file", "CTAJob_TFSDownLoadEx", 0, false, false, 10003, "DownLoad File Failed, 1"},
        {"resumable, empty file", "CTAJob_TFSDownLoadEx", 0, false, true, 10003, "DownLoad File Failed, 0"},
    };
    // Mask 022 would let a file created with the usual 0666 come out as 0644, so the 0600 found
    // below must come from the job itself.
    const ScopedUmask mask(022);
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        tagINETSETTINGS settings;
        settings.bLowerCaseMD5 = c.bLowerCase;
        StartFiles(settings);
        const std::string data = Pattern(c.nSize);
        // Clears what an earlier case may have left; otherwise a missing-file case could find a
        // file to download.
        std::filesystem::remove(Remote("f.bin"));
        if (c.bPresent)
            WriteFile(Remote("f.bin"), data);
        // What the local file held before: a failed download leaves it so.
        WriteFile(Local("f.bin"), "the file as it was");
        // The sizes are read from the job after it has run, so it is created by hand and released
        // only after the two Get calls.
        kiv::rudiv::IJob* pJob = NewJob(c.lpszClass);
        ASSERT_NE(pJob, nullptr);
        pJob->Set("TFSParam", "f.bin", Local("f.bin").c_str());
        pJob->Execute();
        const tagOUTCOME outcome = Outcome(pJob);
        // Starts at -1, which no expected size equals, so a job that leaves the number unwritten
        // fails the check.
        int nFull = -1, nCurrent = -1;
        pJob->Get("TFSFullSize", &nFull);
        pJob->Get("TFSCurrSize", &nCurrent);
        pJob->Release();
        EXPECT_EQ(outcome.nErrCode, c.nErrCode) << outcome.strErrInfo;
        EXPECT_EQ(outcome.strErrInfo, c.lpszErr);
        if (c.nErrCode == 0) {
            EXPECT_TRUE(ReadFile(Local("f.bin")) == data);
            // A download is the user's alone, whatever the mask of new files would allow.
            struct stat info{};
            ASSERT_EQ(stat(Local("f.bin").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            EXPECT_EQ(nFull, int(c.nSize));
            // The plain download tells its progress by whole block shares.
            const int nBlocks = int((c.nSize + 999) / 1000);
            // For 3005 bytes in four blocks the plain job ends at 3005 / 3 * 3 = 3003, as the
            // integer division drops the rest; the resumable job gives 3005. A single block is
            // taken out first because nBlocks - 1 would then divide by zero.
            EXPECT_EQ(nCurrent, strcmp(c.lpszClass, "CTAJob_TFSDownLoad") || nBlocks == 1
                                    ? int(c.nSize)
                                    : int(c.nSize) / (nBlocks - 1) * (nBlocks - 1));
            EXPECT_FALSE(std::filesystem::exists(Local("f.bin.cfg")));
            // Transfers travel plain whatever the identity asks for.
            EXPECT_EQ(m_pServer->Requests(9803).back().m_cCipher, 0);
        } else {
            EXPECT_EQ(ReadFile(Local("f.bin")), "the file as it was");
        }
        // Holds for successes and failures alike: in none of these cases is there anything to
        // resume, so the part file must go.
        EXPECT_FALSE(std::filesystem::exists(Local("f.bin.part")));
        Close();
    }
}

// The server cuts the first download after five of ten blocks. The part file and the 72-byte
// record beside it must then be enough for a new job to ask for the rest only, and both the record
// and the request are read byte by byte.
TEST_F(InetFileTest, AnInterruptedResumableDownloadGoesOnFromItsSideFile)
{
    const ScopedUmask mask(022);
    StartFiles();
    const std::string data = Pattern(9500); // ten blocks of 1000 bytes
    WriteFile(Remote("big.bin"), data);
    m_pServer->StopDownloadAfter(5);
    const tagOUTCOME cut = Download("CTAJob_TFSDownLoadEx", "big.bin", Local("big.bin"));
    EXPECT_NE(cut.nErrType, 0);
    const std::string side = ReadFile(Local("big.bin.cfg"));
    ASSERT_EQ(side.size(), 72u);
    EXPECT_EQ(Le(side, 60), 5u);  // next block
    EXPECT_EQ(Le(side, 56), 10u); // block count
    // Five whole blocks of 1000 bytes have arrived, which agrees with the next block being number
    // 5, counted from 0.
    EXPECT_EQ(Le(side, 48), 5000u);
    EXPECT_FALSE(std::filesystem::exists(Local("big.bin"))) << "nothing takes the local name before it is whole";
    // The part kept for the resume is the user's alone, as its record is.
    for (const char* name : {"big.bin.part", "big.bin.cfg"}) {
        struct stat info{};
        ASSERT_EQ(stat(Local(name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }

    // Zero lifts the limit again; the new connection is made before the second job is run.
    m_pServer->StopDownloadAfter(0);
    Connect();
    // The same local name leads the job back to big.bin.part and big.bin.cfg.
    const tagOUTCOME resumed = Download("CTAJob_TFSDownLoadEx", "big.bin", Local("big.bin"));
    EXPECT_EQ(resumed.nErrType, 0) << resumed.strErrInfo;
    // The last request is the resumed one. Its final eight bytes are the block to start from and
    // the block count, so 290 + 4 + 4 gives the 298 bytes.
    const std::string request = Calls("KIVDFS.DownLoadEX").back().m_frame.m_strBody;
    ASSERT_EQ(request.size(), 298u);
    EXPECT_EQ(Le(request, 290), 5u);
    EXPECT_EQ(Le(request, 294), 10u);
    EXPECT_TRUE(ReadFile(Local("big.bin")) == data);
    EXPECT_FALSE(std::filesystem::exists(Local("big.bin.cfg")));
}

// A record counts only if it fits the part file beside it. Both ways of not fitting must end in a
// full download starting at block 0, not in an error.
TEST_F(InetFileTest, AResumeRecordThatDoesNotFitTheLocalFileStartsAfresh)
{
    StartFiles();
    const std::string data = Pattern(9500);
    WriteFile(Remote("big.bin"), data);
    m_pServer->StopDownloadAfter(5);
    Download("CTAJob_TFSDownLoadEx", "big.bin", Local("big.bin"));
    ASSERT_EQ(ReadFile(Local("big.bin.cfg")).size(), 72u);
    // The record speaks of 5000 bytes while the part now holds 4000. Going on from block 5 would
    // leave a hole of 1000 bytes in the file.
    std::filesystem::resize_file(Local("big.bin.part"), 4000);
    m_pServer->StopDownloadAfter(0);
    Connect();
    const tagOUTCOME again = Download("CTAJob_TFSDownLoadEx", "big.bin", Local("big.bin"));
    EXPECT_EQ(again.nErrType, 0) << again.strErrInfo;
    EXPECT_EQ(Le(Calls("KIVDFS.DownLoadEX").back().m_frame.m_strBody, 290), 0u);
    EXPECT_TRUE(ReadFile(Local("big.bin")) == data);
    // A side file of another size is no record at all.
    WriteFile(Local("big.bin.cfg"), std::string(71, '\x05'));
    // The record is 71 bytes long where a real one has 72. Were its bytes of 5 believed, the
    // request would not start at block 0.
    EXPECT_EQ(Download("CTAJob_TFSDownLoadEx", "big.bin", Local("big.bin")).nErrType, 0);
    EXPECT_EQ(Le(Calls("KIVDFS.DownLoadEX").back().m_frame.m_strBody, 290), 0u);
}

// A resumed download whose whole file does not match the digest: the file that was there before stays, and the
// part file and the record go, so the next download starts afresh.
TEST_F(InetFileTest, AResumedDownloadThatFailsItsDigestKeepsTheFileThatWasThere)
{
    StartFiles();
    WriteFile(Remote("big.bin"), Pattern(9500));
    WriteFile(Local("big.bin"), "the file as it was");
    m_pServer->StopDownloadAfter(5);
    Download("CTAJob_TFSDownLoadEx", "big.bin", Local("big.bin"));
    std::string part = ReadFile(Local("big.bin.part"));
    ASSERT_EQ(part.size(), 5000u);
    // Changes one byte of the first block and leaves the length at 5000, so the record still fits
    // and the download resumes. Only the digest over the whole file can then find the damage.
    part[10] ^= 0x55;
    WriteFile(Local("big.bin.part"), part);
    m_pServer->StopDownloadAfter(0);
    Connect();
    const tagOUTCOME again = Download("CTAJob_TFSDownLoadEx", "big.bin", Local("big.bin"));
    EXPECT_EQ(again.strErrInfo, "DownLoad File Failed, 213");
    // The finished part must be checked before it takes the local name, or the older file would
    // already be lost here.
    EXPECT_EQ(ReadFile(Local("big.bin")), "the file as it was");
    EXPECT_FALSE(std::filesystem::exists(Local("big.bin.part")));
    EXPECT_FALSE(std::filesystem::exists(Local("big.bin.cfg")));
}

// A transfer named inside a folder (the pages' data folder) reaches only that folder's own files: a second name of a
// file elsewhere planted as the part file, the resume record or the file to send is refused, and that file keeps its
// bytes; a link in place of a folder on the way is not followed.
TEST_F(InetFileTest, TransfersInsideAFolderTakeNoSecondNameOfAFileElsewhere)
{
    const std::string secret = "the user's key file";
    TempDir outside;
    const std::string target = outside.path("key.ini");
    const std::filesystem::path folder = Local("home");
    std::filesystem::create_directories(folder / "tmp");
    // The folder is set before TFSParam, and the local name is then given relative to it.
    const auto download = [&](const char* lpszClass, const char* lpszName) {
        return Run(lpszClass, [&](kiv::rudiv::IJob* pJob) {
            pJob->Set("TFSParamLocalFolder", folder.c_str());
            pJob->Set("TFSParam", "big.bin", lpszName);
        });
    };
    StartFiles();
    WriteFile(Remote("big.bin"), Pattern(9500));
    struct tagCASE
    {
        const char* lpszName;
        const char* lpszClass;
        const char* lpszPlanted; // the name inside the folder made a second name of the target
        bool bRecord;            // a resume record that points into the part file
    };
    const tagCASE cases[] = {
        {"plain download's part file", "CTAJob_TFSDownLoad", "tmp/big.bin.part", false},
        {"resumable download's part file", "CTAJob_TFSDownLoadEx", "tmp/big.bin.part", false},
        {"resumed part file", "CTAJob_TFSDownLoadEx", "tmp/big.bin.part", true},
        {"resume record", "CTAJob_TFSDownLoadEx", "tmp/big.bin.cfg", false},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        // Each case begins with an empty tmp folder, so no link, part or record of the case before
        // has a say in the result.
        std::filesystem::remove_all(folder / "tmp");
        std::filesystem::create_directories(folder / "tmp");
        if (c.bRecord) {
            // A real interrupted download leaves its part and record; the part is then swapped for the link.
            m_pServer->StopDownloadAfter(5);
            download(c.lpszClass, "tmp/big.bin");
            m_pServer->StopDownloadAfter(0);
            Connect();
            ASSERT_TRUE(std::filesystem::exists(folder / "tmp/big.bin.cfg"));
            // Only the part is removed. The record stays and still points five blocks in, so the
            // next job has every reason to write into whatever now bears the part's name.
            std::filesystem::remove(folder / c.lpszPlanted);
        }
        WriteFile(target, secret);
        // link makes a hard link: the planted name is an ordinary file to look at, no symbolic
        // link, and writing or truncating through it would change the target itself. It fails if
        // the name already exists, hence the removal above.
        ASSERT_EQ(link(target.c_str(), (folder / c.lpszPlanted).c_str()), 0);
        download(c.lpszClass, "tmp/big.bin");
        EXPECT_TRUE(ReadFile(target) == secret) << "the file elsewhere kept its bytes";
        Connect();
    }
    // Sending: the file to send a second name of the target, or reached through a linked folder.
    WriteFile(target, secret);
    std::filesystem::remove_all(folder / "tmp");
    std::filesystem::create_directories(folder / "tmp");
    ASSERT_EQ(link(target.c_str(), (folder / "tmp/up.bin").c_str()), 0);
    // The name linked/key.ini stays inside the folder as text and has no dot-dot step; only
    // following the link leads out.
    std::filesystem::create_directory_symlink(outside.dir(), folder / "linked");
    for (const char* lpszName : {"tmp/up.bin", "linked/key.ini"}) {
        SCOPED_TRACE(lpszName);
        // The requests of the earlier round are still recorded, so the check compares with the
        // count taken just before the job.
        const size_t nBefore = SentBlocks().size();
        const tagOUTCOME sent = Run("CTAJob_TFSUpLoadEx", [&](kiv::rudiv::IJob* pJob) {
            pJob->Set("TFSParamLocalFolder", folder.c_str());
            pJob->Set("TFSParam", "up.bin", lpszName, 1);
        });
        EXPECT_NE(sent.nErrType, 0);
        EXPECT_EQ(SentBlocks().size(), nBefore) << "nothing of the file went out";
        Connect();
    }
}

// The block length is the smallest of the limits that apply: the server's named maximum, or 2046
// bytes when it names none, and at most 65024 for the request buffer. So 70000 bytes under a
// maximum of 1048576 go as 65024 and 4976, and 3000 bytes with no maximum as 2046 and 954.
TEST_F(InetFileTest, WindowedUploadsCutTheFileByTheSmallerBlockLimit)
{
    struct tagCASE
    {
        const char* lpszName;
        uint32_t dwServerMax; // 0: the head answer names none
        size_t nSize;
        std::vector<size_t> blocks;
    };
    const tagCASE cases[] = {
        {"three full blocks", 3584, 3 * 3584, {3584, 3584, 3584}},
        {"one byte more", 3584, 3 * 3584 + 1, {3584, 3584, 3584, 1}},
        {"server's 1000-byte blocks", 1000, 2500, {1000, 1000, 500}},
        {"no largest block named", 0, 3000, {2046, 954}},
        {"request buffer limit", 1u << 20, 70000, {65024, 4976}},
        {"empty file", 3584, 0, {}},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        tagINETSETTINGS settings;
        settings.dwUploadMaxBlock = c.dwServerMax;
        StartFiles(settings);
        const std::string data = Pattern(c.nSize);
        WriteFile(Local("up.bin"), data);
        std::string reported;
        const tagOUTCOME outcome = UploadReporting("in/up.bin", Local("up.bin"), reported);
        EXPECT_EQ(outcome.nErrType, 0) << outcome.strErrInfo;
        std::vector<size_t> sent = SentBlocks();
        // The table lists the blocks from largest to smallest, and sorting makes the comparison
        // independent of the order in which the window sent them.
        std::sort(sent.begin(), sent.end(), std::greater<size_t>());
        EXPECT_EQ(sent, c.blocks);
        EXPECT_TRUE(ReadFile(Remote("in/up.bin")) == data);
        // The server that names no largest block is also expected to give the path without the
        // leading srv part.
        EXPECT_EQ(reported, c.dwServerMax ? "srv|in|up.bin" : "in|up.bin");
        const std::string head = Calls("KIVDFS.UpLoadHead").at(0).m_frame.m_strBody;
        ASSERT_EQ(head.size(), 337u);
        EXPECT_EQ(head[2], 1);
        // One closing call is expected even for the empty file, which sends no block at all.
        EXPECT_EQ(Calls("KIVDFS.UpLoadOver").size(), 1u);
        Close();
    }
}

// The closing call's final answer ends a windowed upload once every block is answered, whatever its body says; a
// server that refuses the file answers with its error record, which fails the upload.
TEST_F(InetFileTest, TheClosingAnswerEndsTheUploadUnlessItIsAnErrorRecord)
{
    struct tagCASE
    {
        const char* lpszName;
        // The frame the server gives back in place of its own closing answer: the body comes first
        // and the error code last, and a code of 0 makes it an ordinary answer.
        loopkit::tagINETFRAME closing;
        int nErrCode;
    };
    const tagCASE cases[] = {
        {"empty body", {"", "", 0}, 0},
        {"body starting with 1", {std::string(1, '\1'), "", 0}, 0},
        {"error record", {"not stored", "", -6}, -6},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        StartFiles();
        // Has to follow StartFiles, which starts the server that is given the answer.
        m_pServer->SetCallFrames("KIVDFS.UpLoadOver", {c.closing});
        WriteFile(Local("up.bin"), Pattern(5000));
        const tagOUTCOME outcome = Upload("up.bin", Local("up.bin"));
        EXPECT_EQ(outcome.nErrCode, c.nErrCode) << outcome.strErrInfo;
        EXPECT_EQ(outcome.nErrType != 0, c.nErrCode != 0);
        // An error record ends the job at once; the closing call is not repeated.
        EXPECT_EQ(Calls("KIVDFS.UpLoadOver").size(), 1u);
        Close();
    }
}

// The server path goes into the caller's buffer only as far as the room the caller gives.
TEST_F(InetFileTest, TheServerPathIsCutToTheRoomGiven)
{
    StartFiles();
    WriteFile(Local("up.bin"), Pattern(100));
    for (const unsigned nRoom : {0u, 5u}) {
        SCOPED_TRACE(nRoom);
        std::string reported, buffer;
        const tagOUTCOME outcome = UploadReporting("in/up.bin", Local("up.bin"), reported, nRoom, &buffer);
        ASSERT_EQ(outcome.nErrType, 0) << outcome.strErrInfo;
        EXPECT_EQ(reported, std::string("srv|in|up.bin").substr(0, nRoom));
        EXPECT_EQ(buffer.substr(nRoom), std::string(300 - nRoom, '#')) << "nothing written past the room";
    }
}

// Three spellings of one file must come back as the same reported name, and that name must work
// unchanged in both downloads and in the delete. The third spelling already begins with srv, which
// must not be put in front twice.
TEST_F(InetFileTest, TheNameTheStoreReportsForAnUploadFetchesAndDeletesThatFile)
{
    struct tagCASE
    {
        const char* lpszName;
        const char* lpszRemote;
    };
    const tagCASE cases[] = {
        {"plain path", "in/up.bin"},
        {"leading and doubled slashes", "/in//up.bin"},
        {"a name the store reported", "srv/in/up.bin"},
    };
    const std::string data = Pattern(2500);
    WriteFile(Local("up.bin"), data);
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        StartFiles();
        // Without this a file stored by the case before would satisfy the content check even if
        // nothing was uploaded.
        std::filesystem::remove_all(Remote("in"));
        std::string reported;
        const tagOUTCOME up = UploadReporting(c.lpszRemote, Local("up.bin"), reported);
        ASSERT_EQ(up.nErrType, 0) << up.strErrInfo;
        EXPECT_EQ(reported, "srv|in|up.bin");
        EXPECT_TRUE(ReadFile(Remote("in/up.bin")) == data);

        for (const char* lpszClass : {"CTAJob_TFSDownLoad", "CTAJob_TFSDownLoadEx"}) {
            SCOPED_TRACE(lpszClass);
            // Both download jobs write to the same name, so the first one's file must not stand in
            // for the second one's.
            std::filesystem::remove(Local("down.bin"));
            const tagOUTCOME down = Download(lpszClass, reported, Local("down.bin"));
            EXPECT_EQ(down.nErrType, 0) << down.strErrInfo;
            EXPECT_TRUE(ReadFile(Local("down.bin")) == data);
        }
        const tagOUTCOME deleted = Run("CTAJob_TFSDelete", [&](kiv::rudiv::IJob* pDelete) {
            pDelete->Set("TFSParam", reported.c_str(), 0);
        });
        EXPECT_EQ(deleted.nErrType, 0) << deleted.strErrInfo;
        EXPECT_FALSE(std::filesystem::exists(Remote("in/up.bin")));
        Close();
    }

    // A name in the store's form still cannot reach a file beside the store.
    StartFiles();
    WriteFile(Local("secret.bin"), "secret");
    // The local folder's own last name with the file behind it, so that a dot-dot step out of the
    // store's folder would lead to the file.
    const std::string beside = std::filesystem::path(Local("")).parent_path().filename().string() + "|secret.bin";
    for (const std::string& remote : {"srv|..|" + beside, "..|" + beside, "srv|srv|..|..|" + beside}) {
        SCOPED_TRACE(remote);
        const tagOUTCOME down = Download("CTAJob_TFSDownLoad", remote, Local("down.bin"));
        // The text is the one a missing file gives, so the name is answered as if nothing were
        // there.
        EXPECT_EQ(down.strErrInfo, "DownLoad File Failed, Result");
    }
}

TEST_F(InetFileTest, RefusedBlocksAreSentAgainUntilTheRetryLimitInARow)
{
    struct tagCASE
    {
        const char* lpszName;
        // Block numbers from 0, one entry for each refusal: {1, 1} refuses block 1 twice.
        std::vector<uint32_t> failing;
        int nErrCode;
        std::string strErr;
    };
    // The limit counts refusals in a row over different blocks too: 0, 1 and 2 refused once each
    // end the upload. No RetryCount is set on this job, so the 3 in the error text is its own
    // default.
    const tagCASE cases[] = {
        {"one refusal", {1}, 0, ""},
        {"two refusals of one block", {1, 1}, 0, ""},
        {"three in a row", {0, 1, 2}, 10003, "UpLoad File Failed! 1, retry count=3"},
    };
    for (const tagCASE& c : cases) {
        SCOPED_TRACE(c.lpszName);
        tagINETSETTINGS settings;
        settings.dwUploadMaxBlock = 1000;
        StartFiles(settings);
        m_pServer->FailUploadBlocks(c.failing);
        const std::string data = Pattern(5000);
        WriteFile(Local("up.bin"), data);
        // One block in flight at a time, so that refusals come in a known order.
        const tagOUTCOME outcome = Run("CTAJob_TFSUpLoadEx", [&](kiv::rudiv::IJob* pJob) {
            pJob->Set("TFSParam", "up.bin", Local("up.bin").c_str(), 0);
            pJob->Set("RateControl", 1);
        });
        EXPECT_EQ(outcome.nErrCode, c.nErrCode) << outcome.strErrInfo;
        EXPECT_EQ(outcome.strErrInfo, c.strErr);
        if (c.nErrCode == 0) {
            EXPECT_TRUE(ReadFile(Remote("up.bin")) == data);
            // 5000 bytes in blocks of 1000 take five requests, and each refusal adds one: six and
            // seven here.
            EXPECT_EQ(SentBlocks().size(), 5 + c.failing.size());
        }
        Close();
    }
}

// A maximum of 0 that is named differs from none being named: the latter falls back to 2046-byte
// blocks, while the former must fail before any block goes out, as blocks of no bytes could never
// carry the file.
TEST_F(InetFileTest, AHeadAnswerNamingNoRoomFailsTheUpload)
{
    tagINETSETTINGS settings;
    settings.dwUploadMaxBlock = 0;
    StartFiles(settings);
    // A head answer of 13 bytes that names a largest block of 0.
    m_pServer->SetCall("KIVDFS.UpLoadHead", [](const std::string&, const std::string&) {
        return std::vector<loopkit::tagINETFRAME>{{std::string(13, '\0'), "", 0}};
    });
    WriteFile(Local("up.bin"), Pattern(100));
    const tagOUTCOME outcome = Upload("up.bin", Local("up.bin"));
    EXPECT_EQ(outcome.nErrCode, 10003);
    EXPECT_EQ(outcome.strErrInfo, "UpLoad File Failed, largest block 0");
    EXPECT_TRUE(SentBlocks().empty());
}

// Checks the helper functions alone, with no server: a digest must be exactly 32 hexadecimal
// characters in either letter case, and a block's stated length must fit the bytes that came with
// it.
TEST(InetFileFormsTest, PathsAndDigestTextsAreCheckedBeforeUse)
{
    EXPECT_EQ(tfs::RemoteForm("a/b\\c"), "a|b|c");
    EXPECT_TRUE(tfs::IsSoundRemotePath("a|b"));
    EXPECT_FALSE(tfs::IsSoundRemotePath(""));
    EXPECT_FALSE(tfs::IsSoundRemotePath(std::string("a\x01", 2)));
    const std::string good = "0123456789abcdefABCDEF0123456789";
    EXPECT_TRUE(tfs::IsMd5Text(reinterpret_cast<const unsigned char*>(good.data()), 32));
    EXPECT_FALSE(tfs::IsMd5Text(reinterpret_cast<const unsigned char*>(good.data()), 31));
    const std::string bad = "0123456789abcdefABCDEF012345678g";
    EXPECT_FALSE(tfs::IsMd5Text(reinterpret_cast<const unsigned char*>(bad.data()), 32));
    // Index 1 and a stated length of 3, lowest byte first, but only two data bytes follow: 8 + 3
    // passes the 10 bytes present. The second array states 2 and fits exactly.
    const unsigned char block[] = {1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b'};
    uint32_t nIndex = 0, nData = 0;
    const unsigned char* lpData = nullptr;
    EXPECT_FALSE(tfs::ParseBlock(block, sizeof block, nIndex, lpData, nData));
    EXPECT_TRUE(tfs::ParseBlock(block, sizeof block + 0, nIndex, lpData, nData) == false);
    const unsigned char whole[] = {1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'};
    ASSERT_TRUE(tfs::ParseBlock(whole, sizeof whole, nIndex, lpData, nData));
    EXPECT_EQ(nIndex, 1u);
    EXPECT_EQ(nData, 2u);
    tfs::tagDOWNHEAD head;
    const std::string shortHead(42, '\0');
    EXPECT_FALSE(tfs::ParseDownloadHead(reinterpret_cast<const unsigned char*>(shortHead.data()), 42, 43, head));
}
