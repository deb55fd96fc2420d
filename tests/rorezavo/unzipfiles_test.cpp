/*
 * Checks archive extraction into a temporary folder: what is written, what is refused, and what is
 * left after a failure. BuildArchive writes small zip files with minizip, including hostile names
 * and link entries; the tests extract them and inspect the disk. UnZipFiles is expected to keep
 * the files extracted before an entry that fails and to write none after it. Several tests count
 * the names in the destination at the end, which also catches leftover partial files.
 */
#include "rorezavo/unzipfiles.h"

#include "rorezavo/TempDir.h"
#include "support/FullDisk.h"

#include <gtest/gtest.h>

#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    std::string data;
    bool stored = false; // no compression, so that the test can find the bytes in the archive
    bool link = false;   // a link entry as made on a Unix host; the data is its target
};

// Writes the entries in the given order, which the tests rely on. The ASSERT macros return from
// the function they stand in, so it must be void, and a failure here does not by itself stop the
// calling test.
void BuildArchive(const std::string& path, const std::vector<Entry>& entries)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const Entry& entry : entries) {
        zip_fileinfo info{};
        uLong madeBy = 0;
        if (entry.link) {
            // Zip keeps the Unix mode in the upper 16 bits of the external attributes. The 3 in
            // the high byte of madeBy names Unix as the host, which tells a reader to take those
            // bits as a mode; 20 is format version 2.0.
            info.external_fa = static_cast<uLong>(S_IFLNK | 0777) << 16;
            madeBy = (3 << 8) | 20;
        }
        // Method 0 stores the bytes as they are. The negative window size asks zlib for raw
        // deflate data without its own header, as zip entries need.
        ASSERT_EQ(zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                          entry.stored ? 0 : Z_DEFLATED, entry.stored ? 0 : Z_DEFAULT_COMPRESSION, 0,
                                          -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// The bytes repeat every 251 positions, which does not divide 4096, so a block of that size
// written twice or left out changes the content. The first values are 7 and 138.
std::string Pattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + 7) % 251);
    return data;
}

} // namespace

TEST(UnZipFiles, ExtractsATree)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    // One file of exactly 4096 bytes and one a byte longer, to test the edge of a block of that
    // size.
    const std::string full = Pattern(4096);
    const std::string oneMore = Pattern(4097);
    // c/d has no folder entry of its own, so the parents must be made on the way. A backslash
    // separates folders like a slash, and empty and '.' parts drop out: ./g//h.txt lands in
    // g/h.txt.
    BuildArchive(tmp.path("tree.zip"), {{"a/", ""},
                                        {"a/b.txt", "hello"},
                                        {"c/d/e.bin", full, true},
                                        {"f.bin", oneMore},
                                        {"empty.txt", ""},
                                        {"x\\y.txt", "back"},
                                        {"./g//h.txt", "dots"}});
    fs::create_directory(tmp.path("out"));
    // Already there, so the entry must replace it; the mode check further down covers this file
    // too.
    tmp.write("out/f.bin", "old contents");

    ASSERT_TRUE(UnZipFiles(tmp.path("tree.zip").c_str(), (tmp.dir() + "out/").c_str()));
    EXPECT_TRUE(fs::is_directory(tmp.path("out/a")));
    EXPECT_EQ(tmp.read("out/a/b.txt"), "hello");
    EXPECT_EQ(tmp.read("out/c/d/e.bin"), full);
    EXPECT_EQ(tmp.read("out/f.bin"), oneMore);
    EXPECT_TRUE(fs::exists(tmp.path("out/empty.txt")));
    EXPECT_EQ(fs::file_size(tmp.path("out/empty.txt")), 0u);
    EXPECT_EQ(tmp.read("out/x/y.txt"), "back");
    EXPECT_EQ(tmp.read("out/g/h.txt"), "dots");
    for (const char* name : {"out/a/b.txt", "out/f.bin", "out/empty.txt"}) {
        struct stat st{};
        ASSERT_EQ(stat(tmp.path(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name << ": extracted files are the user's alone";
    }

    // A destination without its separator names the same folder.
    fs::create_directory(tmp.path("plain"));
    EXPECT_TRUE(UnZipFiles(tmp.path("tree.zip").c_str(), tmp.path("plain").c_str()));
    EXPECT_EQ(tmp.read("plain/a/b.txt"), "hello");
}

TEST(UnZipFiles, RefusesMissingAndBrokenInputs)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    BuildArchive(tmp.path("empty.zip"), {});
    fs::create_directory(tmp.path("out"));
    EXPECT_TRUE(UnZipFiles(tmp.path("empty.zip").c_str(), tmp.path("out").c_str()));
    EXPECT_TRUE(fs::is_empty(tmp.path("out")));

    EXPECT_FALSE(UnZipFiles(tmp.path("missing.zip").c_str(), tmp.path("out").c_str()));
    // The destination must exist beforehand: the call fails and does not create it.
    EXPECT_FALSE(UnZipFiles(tmp.path("empty.zip").c_str(), tmp.path("nowhere").c_str()));
    EXPECT_FALSE(fs::exists(tmp.path("nowhere")));
    tmp.write("text.zip", "this is not an archive");
    EXPECT_FALSE(UnZipFiles(tmp.path("text.zip").c_str(), tmp.path("out").c_str()));
    EXPECT_FALSE(UnZipFiles(nullptr, tmp.path("out").c_str()));
}

TEST(UnZipFiles, NamesNeverLeaveTheDestination)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    // An absolute name inside the test's own folder: one a broken check followed is found there, whoever runs it,
    // and no file of another's elsewhere decides the verdict.
    const std::string absolute = tmp.path("absolute.txt");
    // Parent parts are tried with both separators, also behind a folder name, together with
    // absolute and drive-letter forms. "sub/.." would not climb out, but it names the destination
    // itself rather than a file in it.
    const std::string names[] = {"../x.txt", "a/../../x.txt", "a\\..\\..\\x.txt", "sub/..", absolute,
                                 "\\x.txt", "C:\\x.txt", "c:x.txt"};
    for (const std::string& name : names) {
        const std::string archive = tmp.path("bad.zip");
        fs::remove(archive);
        BuildArchive(archive, {{"ok.txt", "ok"}, {name, "escaped"}});
        // Emptied each round, so that ok.txt is known to come from this archive.
        fs::remove_all(tmp.path("out"));
        fs::create_directories(tmp.path("out"));
        EXPECT_FALSE(UnZipFiles(archive.c_str(), tmp.path("out").c_str())) << name;
        EXPECT_EQ(tmp.read("out/ok.txt"), "ok") << name; // entries before the refused one stay
        EXPECT_FALSE(fs::exists(tmp.path("x.txt"))) << name;
        EXPECT_FALSE(fs::exists(absolute)) << name;
    }
    int files = 0;
    // Backslashes are ordinary characters in Linux file names, so an entry could end up under its
    // literal name; the walk would find that too. Files left beside out by an earlier round would
    // still be there to be counted.
    for (const auto& entry : fs::recursive_directory_iterator(tmp.dir())) {
        if (entry.is_regular_file())
            ++files;
        EXPECT_EQ(entry.path().filename().string().find("x.txt"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(files, 2); // the archive and out/ok.txt
}

TEST(UnZipFiles, LinksAreNeitherMadeNorFollowed)
{
    TempDir tmp;
    TempDir outside;
    ASSERT_TRUE(tmp.valid() && outside.valid());
    fs::create_directory(tmp.path("out"));
    // If the link were made, the next entry would be written through it into outside. The link is
    // skipped without failing the call.
    Entry link{"lnk", outside.dir(), false, true};
    BuildArchive(tmp.path("link.zip"), {link, {"lnk/inside.txt", "through the link?"}, {"after.txt", "after"}});
    EXPECT_TRUE(UnZipFiles(tmp.path("link.zip").c_str(), tmp.path("out").c_str()));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(tmp.path("out/lnk"))));
    EXPECT_EQ(tmp.read("out/lnk/inside.txt"), "through the link?"); // a plain folder of its own
    EXPECT_EQ(tmp.read("out/after.txt"), "after");
    EXPECT_TRUE(fs::is_empty(outside.dir()));

    // A link already in the destination is not followed, neither as a folder nor as the file itself.
    fs::create_directory_symlink(outside.dir(), tmp.path("out/door"));
    BuildArchive(tmp.path("door.zip"), {{"door/x.txt", "escaped"}});
    EXPECT_FALSE(UnZipFiles(tmp.path("door.zip").c_str(), tmp.path("out").c_str()));
    // The target does not exist yet; following the link would create it in outside.
    fs::create_symlink(outside.path("target.txt"), tmp.path("out/file-link"));
    BuildArchive(tmp.path("file.zip"), {{"file-link", "escaped"}});
    EXPECT_FALSE(UnZipFiles(tmp.path("file.zip").c_str(), tmp.path("out").c_str()));
    EXPECT_TRUE(fs::is_empty(outside.dir()));
}

TEST(UnZipFiles, ACorruptedEntryFails)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    const std::string marker = "CORRUPT-ME-0123456789";
    BuildArchive(tmp.path("bad.zip"), {{"good.txt", "good"}, {"bad.txt", marker, true}, {"later.txt", "later"}});
    std::string bytes = tmp.read("bad.zip");
    const size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    // Turns the second 'R' into 'r'. The size stays right, so only the checksum of the entry gives
    // the change away.
    bytes[at + 3] ^= 0x20;
    tmp.write("bad.zip", bytes);

    fs::create_directory(tmp.path("out"));
    tmp.write("out/bad.txt", "previous");
    EXPECT_FALSE(UnZipFiles(tmp.path("bad.zip").c_str(), tmp.path("out").c_str()));
    EXPECT_EQ(tmp.read("out/good.txt"), "good");
    // No unchecked data takes the entry's name, and the file that was there stays.
    EXPECT_EQ(tmp.read("out/bad.txt"), "previous");
    // Extraction stops at the bad entry, so the one after it is not written. The count of 2 leaves
    // no room for a temporary file.
    EXPECT_FALSE(fs::exists(tmp.path("out/later.txt")));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path("out")), {}), 2);
}

TEST(UnZipFiles, AFullDiskLeavesTheFilesThatWereThere)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    // Built before the limit applies, and 64 KiB once unpacked, well over the 4096 bytes given to
    // FullDisk.
    BuildArchive(tmp.path("big.zip"), {{"big.dat", Pattern(64 * 1024)}});
    fs::create_directory(tmp.path("out"));
    tmp.write("out/big.dat", "previous");
    {
        // The inner block ends the life of disk before the results are read.
        FullDisk disk(4096);
        if (!disk.active())
            GTEST_SKIP() << "file size limit cannot be set";
        EXPECT_FALSE(UnZipFiles(tmp.path("big.zip").c_str(), tmp.path("out").c_str()));
    }
    EXPECT_EQ(tmp.read("out/big.dat"), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path("out")), {}), 1);
}

// A name or path too long to keep is refused, never cut: two long names that share their first 259 characters
// would otherwise land on one file, the later overwriting the earlier.
TEST(UnZipFiles, LongNamesAreRefused)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    fs::create_directory(tmp.path("out"));
    // Measured on the canonical path, so that a link in the temporary folder's own path does not
    // distort the length.
    const std::string root = fs::canonical(tmp.path("out")).string() + "/";
    // Leaves at least two characters for the name; a root longer than 259 would make the unsigned
    // subtraction below wrap.
    ASSERT_LT(root.size(), 259u - 1);
    // Fills the path to exactly 259 characters: a root of 20 leaves 239.
    const std::string fits(259 - root.size(), 'n');
    BuildArchive(tmp.path("fits.zip"), {{fits, "fits"}});
    ASSERT_TRUE(UnZipFiles(tmp.path("fits.zip").c_str(), tmp.path("out").c_str()));
    EXPECT_EQ(tmp.read("out/" + fits), "fits");

    struct Case {
        const char* what;
        std::string name;
    };
    // Both one-character extensions make a path of 260. Cut at 259 they would name the existing
    // file, which is why its content is checked after each try.
    const Case cases[] = {
        {"a path one past the limit", fits + "x"},
        {"a name of 300 characters", std::string(300, 'n')},
        {"two names cut to the same", fits + "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildArchive(tmp.path("long.zip"), {{c.name, "long"}});
        EXPECT_FALSE(UnZipFiles(tmp.path("long.zip").c_str(), tmp.path("out").c_str()));
        EXPECT_EQ(tmp.read("out/" + fits), "fits") << "nothing was written over the file of the shorter name";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path("out")), {}), 1);
    // A destination longer than a path may be is refused too.
    EXPECT_FALSE(UnZipFiles(tmp.path("fits.zip").c_str(), (tmp.path("out") + "/" + std::string(300, 'd')).c_str()));
}

// One entry put back over a broken file: only that file changes, and names that would leave the destination, links,
// folders and entries the archive does not hold extract nothing.
TEST(UnZipFile, ExtractsOnlyTheNamedFileEntry)
{
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    // The link, the folder and ../outside.txt are really in the archive, so their refusal below
    // cannot come from a failed lookup.
    BuildArchive(tmp.path("home.zip"), {{"home/syscfg.json", "{\"Public\":{}}"},
                                        {"home/syscfg/rudiv.xml", "<RIZaduze/>"},
                                        {"home/webApp/a.html", "a"},
                                        {"home/link", "/etc/passwd", false, true},
                                        {"home/dir/", ""},
                                        {"../outside.txt", "outside"}});
    fs::create_directories(tmp.path("out/home/syscfg"));
    // Broken by cutting it short. The other file differs from its archived form, so an unwanted
    // overwrite would show.
    tmp.write("out/home/syscfg/rudiv.xml", "<RIZa");
    tmp.write("out/home/syscfg.json", "mine");

    ASSERT_TRUE(UnZipFile(tmp.path("home.zip").c_str(), "home/syscfg/rudiv.xml", tmp.path("out").c_str()));
    EXPECT_EQ(tmp.read("out/home/syscfg/rudiv.xml"), "<RIZaduze/>");
    EXPECT_EQ(tmp.read("out/home/syscfg.json"), "mine") << "other entries are left alone";
    EXPECT_FALSE(fs::exists(tmp.path("out/home/webApp")));
    struct stat st{};
    ASSERT_EQ(stat(tmp.path("out/home/syscfg/rudiv.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Refused {
        const char* entry;
        const char* why;
    };
    const Refused refused[] = {
        {"home/missing.json", "not in the archive"},
        {"HOME/SYSCFG.JSON", "names compare with their case"},
        {"home/link", "a link"},
        {"home/dir/", "a folder"},
        {"../outside.txt", "leaves the destination"},
        {"", "no name"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.why);
        EXPECT_FALSE(UnZipFile(tmp.path("home.zip").c_str(), r.entry, tmp.path("out").c_str()));
    }
    EXPECT_FALSE(fs::exists(tmp.path("outside.txt")));
    EXPECT_FALSE(fs::exists(tmp.path("out/home/link")));
    // A missing archive or destination folder also fails, and the file in out keeps its text.
    EXPECT_FALSE(UnZipFile(tmp.path("none.zip").c_str(), "home/syscfg.json", tmp.path("out").c_str()));
    EXPECT_FALSE(UnZipFile(tmp.path("home.zip").c_str(), "home/syscfg.json", tmp.path("nowhere").c_str()));
    EXPECT_EQ(tmp.read("out/home/syscfg.json"), "mine");
}
