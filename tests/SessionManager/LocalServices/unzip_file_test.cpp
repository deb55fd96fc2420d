// The zip reader over archives written by minizip's writer, whole and damaged.

#include "SessionManager/LocalServices/CUnzipFileEx.h"
#include "ZipWriter.h"
#include "rorezavo/TempDir.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Repeatable test data: the same seed gives the same bytes, since the sequence of mt19937 is fixed
// by the C++ standard. Only the values 0 to spread - 1 occur, so a spread of 16 carries 4 bits a
// byte and deflates to roughly half, while the full 256 hardly shrinks.
std::string Noise(size_t size, unsigned seed, int spread = 256)
{
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& ch : out)
        ch = static_cast<char>(random() % spread);
    return out;
}

// The whole current member through the reader, in pieces of the given size.
std::string ReadMember(CUnzipFileEx& zip, uint32_t piece = 5000)
{
    std::string out;
    std::string buffer(piece, '\0');
    int n;
    // Both 0 at the end and -1 on an error stop the loop. The caller gets what came until then and
    // has to tell the two apart by the size, GetLastError or the result of CloseCurrentFile.
    while ((n = zip.ReadCurrentFile(buffer.data(), piece)) > 0)
        out.append(buffer.data(), static_cast<size_t>(n));
    return out;
}

class UnzipFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.valid()); }
    // Writes the archive into the test's own folder and returns its path. It uses EXPECT_TRUE
    // because gtest's fatal ASSERT macros need a function that returns void.
    std::string Make(const std::string& name, const std::vector<ZipMember>& members, const char* comment = nullptr)
    {
        const std::string path = m_dir.path(name);
        EXPECT_TRUE(WriteZip(path, members, comment));
        return path;
    }
    TempDir m_dir;
};

} // namespace

TEST_F(UnzipFileTest, StoredAndDeflatedMembersReadBackExactly)
{
    const std::string text = Noise(100000, 1, 16); // compressible, several 16 KiB input reads
    const std::string random = Noise(40000, 2);
    const std::string path = Make("a.zip", {{"deflated.txt", text, Z_DEFLATED, "LOCALX"},
                                            {"stored.bin", random, 0, ""},
                                            {"empty", "", 0, ""}},
                                  "the comment");
    // Both ways of opening must give the same results, so every check runs for each.
    for (bool preload : {false, true}) {
        CUnzipFileEx zip;
        ASSERT_TRUE(zip.Open(path.c_str(), preload));
        // The refused second Open must not disturb the archive already open, which the rest of the
        // loop goes on reading.
        EXPECT_FALSE(zip.Open(path.c_str(), preload)) << "a reader serves one archive";
        CUnzipFileEx::tagUnzGlobalInfo global;
        ASSERT_TRUE(zip.GetGlobalInfo(&global));
        EXPECT_EQ(global.number_entry, 3u);
        EXPECT_EQ(global.size_comment, 11u);
        char comment[32] = {};
        EXPECT_EQ(zip.GetGlobalComment(comment, sizeof comment), 11);
        EXPECT_STREQ(comment, "the comment");
        // A buffer that is too small gets as much as fits, and the count of bytes copied comes
        // back, not the full length of 11.
        EXPECT_EQ(zip.GetGlobalComment(comment, 3), 3);

        ASSERT_TRUE(zip.LocateFile("deflated.txt"));
        EXPECT_EQ(zip.GetCurrentFileLen(), text.size());
        CUnzipFileEx::tagUnzFileInfo info;
        char name[64];
        ASSERT_TRUE(zip.GetCurrentFileInfo(&info, name, sizeof name));
        EXPECT_STREQ(name, "deflated.txt");
        EXPECT_EQ(info.compression_method, static_cast<uint32_t>(Z_DEFLATED));
        ASSERT_TRUE(zip.OpenCurrentFile());
        // Without a buffer the call returns the size of the field, 6 for "LOCALX". With a buffer
        // of 4 it copies and returns 4. The member must be open: the call gives -1 otherwise.
        EXPECT_EQ(zip.GetLocalExtrafield(nullptr, 0), 6);
        char extra[8] = {};
        EXPECT_EQ(zip.GetLocalExtrafield(extra, 4), 4);
        EXPECT_EQ(std::string(extra, 4), "LOCA");
        EXPECT_EQ(zip.Tell(), 0);
        // Compared inside EXPECT_TRUE, so a failure does not print 100000 bytes.
        EXPECT_TRUE(ReadMember(zip) == text);
        EXPECT_TRUE(zip.IsEOF());
        // The position counts uncompressed bytes handed out, not bytes read from the archive.
        EXPECT_EQ(zip.Tell(), static_cast<int64_t>(text.size()));
        EXPECT_TRUE(zip.CloseCurrentFile());

        ASSERT_TRUE(zip.LocateFile("stored.bin"));
        ASSERT_TRUE(zip.OpenCurrentFile());
        std::string whole(random.size() + 500, '\0');
        EXPECT_EQ(zip.ReadCurrentFile(whole.data(), static_cast<uint32_t>(whole.size())),
                  static_cast<int>(random.size()))
            << "asking for more than the member gives the member";
        EXPECT_TRUE(whole.substr(0, random.size()) == random);
        EXPECT_EQ(zip.ReadCurrentFile(whole.data(), 10), 0);
        EXPECT_EQ(zip.ReadCurrentFile(nullptr, 10), 0);
        EXPECT_TRUE(zip.CloseCurrentFile());

        // A member of no bytes still opens, gives nothing and passes its checksum when closed.
        ASSERT_TRUE(zip.LocateFile("empty"));
        ASSERT_TRUE(zip.OpenCurrentFile());
        EXPECT_EQ(ReadMember(zip), "");
        EXPECT_TRUE(zip.CloseCurrentFile());
        EXPECT_EQ(zip.GetLastError(), 0);
        zip.Close();
        EXPECT_TRUE(zip.IsClosed());
    }
}

TEST_F(UnzipFileTest, NamesAreIndexedWhileSearching)
{
    // The entries m0 to m49 stand in the directory in that order, which the read counts below rely
    // on. The two long names lie on either side of the longest name LocateFile accepts.
    std::vector<ZipMember> members;
    for (int i = 0; i < 50; ++i)
        members.push_back({"m" + std::to_string(i), "data " + std::to_string(i), 0, ""});
    members.push_back({std::string(255, 'n'), "255", 0, ""});
    members.push_back({std::string(256, 'n'), "256", 0, ""});
    const std::string path = Make("many.zip", members);

    CUnzipFileEx zip(path.c_str());
    ASSERT_FALSE(zip.IsClosed());
    // The number of reads on the input measures what a search costs.
    const auto reads = [&] { return zip.GetInput().GetReadCount(); };

    uint64_t before = reads();
    ASSERT_TRUE(zip.GoToFirstFile());
    // Going to the first entry reads one directory header, so this is the unit for the counts
    // below.
    const uint64_t oneHeader = reads() - before;
    ASSERT_GT(oneHeader, 0u);

    before = reads();
    // m40 is the 41st entry, so a walk from the start costs far more than ten headers.
    ASSERT_TRUE(zip.LocateFile("m40"));
    EXPECT_GT(reads() - before, 10 * oneHeader) << "the first search walks the directory";
    before = reads();
    ASSERT_TRUE(zip.LocateFile("m40"));
    EXPECT_EQ(reads() - before, oneHeader) << "a name once seen is one header read";
    before = reads();
    // m3 was passed on the way to m40, so its position is already known.
    ASSERT_TRUE(zip.LocateFile("m3"));
    EXPECT_EQ(reads() - before, oneHeader) << "names passed on the way were indexed too";
    ASSERT_TRUE(zip.OpenCurrentFile());
    EXPECT_EQ(ReadMember(zip), "data 3");
    zip.CloseCurrentFile();

    // Makes m1 current before the misses, so that the check below can tell whether a miss puts the
    // current entry back.
    ASSERT_TRUE(zip.LocateFile("m1"));
    // This first miss walks to the end of the directory. From then on every name is indexed, so
    // even "other", which was not asked for before, can be refused without reading.
    EXPECT_FALSE(zip.LocateFile("nope"));
    before = reads();
    EXPECT_FALSE(zip.LocateFile("nope"));
    EXPECT_FALSE(zip.LocateFile("other"));
    EXPECT_EQ(reads() - before, 0u) << "a miss after a complete walk reads nothing";
    char name[16];
    // The info pointer may be null when just the name is wanted.
    ASSERT_TRUE(zip.GetCurrentFileInfo(nullptr, name, sizeof name));
    EXPECT_STREQ(name, "m1") << "a miss restores the current entry";

    EXPECT_FALSE(zip.LocateFile("M1", false)) << "names compare case-sensitively whatever the flag";
    EXPECT_TRUE(zip.LocateFile(std::string(255, 'n').c_str()));
    EXPECT_EQ(zip.GetLastError(), 0);
    // The archive does hold this entry, but a name of 256 characters is refused with -102, where
    // the one of 255 was found.
    EXPECT_FALSE(zip.LocateFile(std::string(256, 'n').c_str()));
    EXPECT_EQ(zip.GetLastError(), -102);

    CUnzipFileEx fresh(path.c_str());
    // Indexes the directory up front, so even the first search, for an entry far from the start,
    // costs one header read.
    fresh.create_map_file_info();
    before = fresh.GetInput().GetReadCount();
    EXPECT_TRUE(fresh.LocateFile("m49"));
    EXPECT_EQ(fresh.GetInput().GetReadCount() - before, oneHeader);
    // m49 was found through the index without a walk, so this goes to m0 and not to m49.
    ASSERT_TRUE(fresh.GoToLastLocateFile());
    ASSERT_TRUE(fresh.GetCurrentFileInfo(nullptr, name, sizeof name));
    EXPECT_STREQ(name, "m0") << "the index leaves the last located entry where the walk left it";
}

TEST_F(UnzipFileTest, BrokenArchivesFailWithTheirCodes)
{
    // good.zip stays whole on disk and is opened again at the end. The damaged variants are made
    // in memory and written under other names.
    const std::string good = ReadBytes(Make("good.zip", {{"a.txt", "hello", 0, ""}, {"b.txt", "world!", 0, ""}}));
    // The patches below count from here: in the end record the disk number is at 4, the entries on
    // this disk at 8, all entries at 10 and the directory offset at 16.
    const size_t end = FindSignature(good, "PK\5\6");
    const size_t central = FindSignature(good, "PK\1\2");
    ASSERT_NE(end, std::string::npos);

    // Each case spoils one thing. The cut leaves 10 of the end record's 22 bytes, and the
    // differing counts are 1 on this disk against 2 in all.
    struct Case {
        const char* name;
        std::string bytes;
    } unopenable[] = {
        {"empty", ""},
        {"four bytes", "PK\5\6"},
        {"no zip", std::string(3000, 'z')},
        {"cut short", good.substr(0, end + 10)},
        {"trailing bytes beyond the window", good + std::string(65536, '\0')},
        {"directory past the end", [&] {
             std::string b = good;
             PutLe32(b, end + 16, static_cast<uint32_t>(b.size() + 100));
             return b;
         }()},
        {"two disks", [&] {
             std::string b = good;
             PutLe16(b, end + 4, 1);
             return b;
         }()},
        {"entry counts differ", [&] {
             std::string b = good;
             PutLe16(b, end + 8, 1);
             return b;
         }()},
    };
    // The reader of one round is gone before the next round writes bad.zip again.
    for (const Case& c : unopenable) {
        WriteBytes(m_dir.path("bad.zip"), c.bytes);
        CUnzipFileEx zip;
        EXPECT_FALSE(zip.Open(m_dir.path("bad.zip").c_str(), false)) << c.name;
        EXPECT_EQ(zip.GetLastError(), -103) << c.name;
        // A failed Open must leave the reader closed, not half open.
        EXPECT_TRUE(zip.IsClosed()) << c.name;
    }
    CUnzipFileEx missing;
    EXPECT_FALSE(missing.Open(m_dir.path("missing.zip").c_str(), true));

    // A comment of the largest size still leaves the end record inside the window.
    std::string longComment(65535 - 22, 'c');
    // The comment of 65513 bytes and the 22 bytes of the end record make 65535 together.
    CUnzipFileEx commented(Make("comment.zip", {{"a", "1", 0, ""}}, longComment.c_str()).c_str());
    EXPECT_FALSE(commented.IsClosed());

    // These archives open and their entry is found, because the damage lies in what is read only
    // when the member is opened. a.txt comes first, so its local header is at 0 with the method at
    // 8; the directory entry has the method at 10. Method 12 is written to both, so it is refused
    // for itself and not for a disagreement.
    struct MemberCase {
        const char* name;
        std::string bytes;
    } unreadable[] = {
        {"local header disagrees", [&] {
             std::string b = good;
             PutLe16(b, 8, 8); // the local header says deflated, the directory stored
             return b;
         }()},
        {"method 12", [&] {
             std::string b = good;
             PutLe16(b, 8, 12);
             PutLe16(b, central + 10, 12);
             return b;
         }()},
        {"no local signature", [&] {
             std::string b = good;
             b[0] = 'X';
             return b;
         }()},
    };
    for (const MemberCase& c : unreadable) {
        WriteBytes(m_dir.path("member.zip"), c.bytes);
        CUnzipFileEx zip(m_dir.path("member.zip").c_str());
        ASSERT_FALSE(zip.IsClosed()) << c.name;
        ASSERT_TRUE(zip.LocateFile("a.txt")) << c.name;
        EXPECT_FALSE(zip.OpenCurrentFile()) << c.name;
        EXPECT_EQ(zip.GetLastError(), -103) << c.name;
        char buffer[8];
        // After the failed open no member is current for reading. The last error is that of the
        // latest call, so -103 gives way to -102.
        EXPECT_EQ(zip.ReadCurrentFile(buffer, 8), -1) << c.name;
        EXPECT_EQ(zip.GetLastError(), -102) << c.name;
    }

    // An open archive without an open member: each call reports failure, and IsEOF is true, so a
    // loop that waits for the end does not run on.
    CUnzipFileEx zip(m_dir.path("good.zip").c_str());
    EXPECT_EQ(zip.Tell(), -1);
    EXPECT_TRUE(zip.IsEOF());
    EXPECT_EQ(zip.GetLastError(), -102);
    EXPECT_EQ(zip.GetLocalExtrafield(nullptr, 0), -1);
    EXPECT_FALSE(zip.CloseCurrentFile());
}

TEST_F(UnzipFileTest, CrcIsCheckedOnlyAfterAWholeRead)
{
    // The member is stored, not deflated, so its bytes can be found in the archive and a changed
    // one can only be noticed by the checksum.
    const std::string data = Noise(3000, 3);
    std::string bytes = ReadBytes(Make("crc.zip", {{"s.bin", data, 0, ""}}));
    const size_t at = bytes.find(data.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    // Flipping one bit is sure to change the byte. It lies at 1000, beyond the 100 bytes of the
    // partial read.
    bytes[at + 1000] = static_cast<char>(bytes[at + 1000] ^ 0x40);
    WriteBytes(m_dir.path("crc.zip"), bytes);

    CUnzipFileEx zip(m_dir.path("crc.zip").c_str());
    ASSERT_TRUE(zip.LocateFile("s.bin"));
    ASSERT_TRUE(zip.OpenCurrentFile());
    char part[100];
    EXPECT_EQ(zip.ReadCurrentFile(part, sizeof part), 100);
    EXPECT_TRUE(zip.CloseCurrentFile()) << "a partial read is not checked";

    // The member can be opened again without another LocateFile, and reading starts over: all 3000
    // bytes come.
    ASSERT_TRUE(zip.OpenCurrentFile());
    // The read itself reports nothing wrong and gives the full size. Only closing shows the
    // damage, so a caller has to check the result of CloseCurrentFile before using the data.
    EXPECT_EQ(ReadMember(zip).size(), data.size());
    EXPECT_FALSE(zip.CloseCurrentFile());
    EXPECT_EQ(zip.GetLastError(), -105);
}

TEST_F(UnzipFileTest, DamagedDeflateDataEndsTheReadWithWhatCame)
{
    // Only eight values occur, so the text deflates well but still leaves tens of thousands of
    // bytes, enough room for damage in the middle.
    const std::string text = Noise(200000, 4, 8);
    const std::string good = ReadBytes(Make("d.zip", {{"d.txt", text, Z_DEFLATED, ""}}));
    const size_t data = 30 + 5; // local header and name
    const size_t central = FindSignature(good, "PK\1\2");

    // A first block of the reserved type: nothing comes out.
    std::string bytes = good;
    // Deflate reads from the lowest bit: 0x07 is the last-block flag followed by the type 3, which
    // the format reserves.
    bytes[data] = 0x07;
    WriteBytes(m_dir.path("d.zip"), bytes);
    {
        CUnzipFileEx zip(m_dir.path("d.zip").c_str());
        ASSERT_TRUE(zip.LocateFile("d.txt"));
        ASSERT_TRUE(zip.OpenCurrentFile());
        char buffer[1000];
        EXPECT_EQ(zip.ReadCurrentFile(buffer, sizeof buffer), -1);
        EXPECT_NE(zip.GetLastError(), 0);
        zip.CloseCurrentFile();
    }

    // Damage half-way: the read stops early with an intact beginning, or runs on and fails its checksum.
    bytes = good;
    // The range lies half-way between the start of the data and the directory, so both headers
    // stay whole and the member still opens. The pattern changes with i, so it is not one repeated
    // byte.
    for (size_t i = (data + central) / 2; i < (data + central) / 2 + 200; ++i)
        bytes[i] = static_cast<char>(0x5a ^ i);
    WriteBytes(m_dir.path("d.zip"), bytes);
    CUnzipFileEx zip(m_dir.path("d.zip").c_str());
    ASSERT_TRUE(zip.LocateFile("d.txt"));
    ASSERT_TRUE(zip.OpenCurrentFile());
    const std::string got = ReadMember(zip, 64 * 1024);
    ASSERT_LE(got.size(), text.size());
    // Which branch runs depends on how the decoder takes the damaged bits, and both outcomes are
    // accepted. Wrong data must never pass as whole, either by an error or by the checksum.
    if (got.size() < text.size()) {
        EXPECT_TRUE(got == text.substr(0, got.size())) << "what came before the damage is intact";
        EXPECT_NE(zip.GetLastError(), 0);
        zip.CloseCurrentFile();
    } else {
        EXPECT_FALSE(got == text);
        EXPECT_FALSE(zip.CloseCurrentFile());
        EXPECT_EQ(zip.GetLastError(), -105);
    }
}

TEST_F(UnzipFileTest, AnArchiveOfNoEntriesOpensEmpty)
{
    // Nothing but a whole end record, as a zip tool writes an empty archive.
    WriteBytes(m_dir.path("none.zip"), std::string("PK\5\6", 4) + std::string(18, '\0'));
    // The file is 22 bytes long: the signature and 18 zeros, so both counts, the offset and the
    // comment length are 0.
    for (bool bPreload : {false, true}) {
        SCOPED_TRACE(bPreload);
        CUnzipFileEx zip;
        ASSERT_TRUE(zip.Open(m_dir.path("none.zip").c_str(), bPreload));
        EXPECT_EQ(zip.GetLastError(), 0);
        EXPECT_FALSE(zip.IsClosed());
        CUnzipFileEx::tagUnzGlobalInfo info{};
        // Set to something other than 0, so the check shows that GetGlobalInfo wrote the count.
        info.number_entry = 7;
        zip.GetGlobalInfo(&info);
        EXPECT_EQ(info.number_entry, 0u);
        // With no entry to stand on, searching, moving on and opening must all return false while
        // the archive stays open.
        EXPECT_FALSE(zip.LocateFile("a.txt"));
        EXPECT_FALSE(zip.GoToNextFile());
        EXPECT_FALSE(zip.OpenCurrentFile());
        zip.Close();
        EXPECT_TRUE(zip.IsClosed());
    }
    // With a comment, which is then all there is to read.
    std::string record = std::string("PK\5\6", 4) + std::string(16, '\0') + std::string("\x05\0", 2) + "hello";
    // The comment length stands at offset 20, after the signature and 16 zeros. The pieces are
    // built with explicit lengths, because they contain zeros that would end a C string.
    WriteBytes(m_dir.path("commented-none.zip"), record);
    CUnzipFileEx zip(m_dir.path("commented-none.zip").c_str());
    ASSERT_FALSE(zip.IsClosed());
    // The buffer is not cleared, so the comparison below also shows that a comment that fits is
    // ended with a zero.
    char comment[16];
    EXPECT_EQ(zip.GetGlobalComment(comment, sizeof comment), 5);
    EXPECT_STREQ(comment, "hello");
    // An end record that claims entries, or a comment longer than the file, is no empty archive.
    record[8] = 1;
    // Both counts are set to 1 so that they agree. The archive is then refused for the entry that
    // is not there, not for differing counts.
    record[10] = 1;
    WriteBytes(m_dir.path("claims.zip"), record);
    CUnzipFileEx claims;
    EXPECT_FALSE(claims.Open(m_dir.path("claims.zip").c_str(), false));
    EXPECT_EQ(claims.GetLastError(), -103);
    // The record announces 9 bytes of comment and 2 follow.
    WriteBytes(m_dir.path("short.zip"),
               std::string("PK\5\6", 4) + std::string(16, '\0') + std::string("\x09\0", 2) + "hi");
    CUnzipFileEx cut;
    EXPECT_FALSE(cut.Open(m_dir.path("short.zip").c_str(), true));
    EXPECT_EQ(cut.GetLastError(), -103);
}
