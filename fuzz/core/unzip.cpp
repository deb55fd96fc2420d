// Zip extraction: the input is the archive, extracted into a fresh destination folder deep inside a scratch folder
// of its own. The destination already holds two links that lead out of it, one to a folder and one to a file.
//
// What must hold, whatever the archive: nothing is made, changed or removed outside the destination (each folder
// on the way up holds exactly what it held before, the links' targets are untouched), the links are still the
// links they were, and the extraction made no link of its own.

#include "rorezavo/unzipfiles.h"

#include "CoreFuzz.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

const char kTrapText[] = "outside";

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.insert(entry.path().filename().string());
    return names;
}

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// No link anywhere below the folder except the two that were put there.
void checkNoNewLinks(const fs::path& dest)
{
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dest, fs::directory_options::none, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink())
            continue;
        const std::string relative = it->path().lexically_relative(dest).string();
        FUZZ_CHECK(relative == "door" || relative == "file-link");
    }
    FUZZ_CHECK(!error);
    FUZZ_CHECK(fs::is_symlink(dest / "door") && fs::read_symlink(dest / "door") == "../../../../trap");
    FUZZ_CHECK(fs::is_symlink(dest / "file-link") && fs::read_symlink(dest / "file-link") == "../../../../trap/target");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ScratchFolder scratch;
    FUZZ_CHECK(scratch.valid());
    const fs::path base = scratch.dir();
    // base/archive.zip, base/trap/target, base/l1/l2/box/dest: three levels above the destination to catch a
    // name that climbs out of it.
    {
        std::ofstream(base / "archive.zip", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                      static_cast<std::streamsize>(size));
    }
    const fs::path dest = base / "l1" / "l2" / "box" / "dest";
    fs::create_directories(dest);
    fs::create_directory(base / "trap");
    std::ofstream(base / "trap" / "target") << kTrapText;
    chmod((base / "trap" / "target").c_str(), 0644);
    fs::create_directory_symlink("../../../../trap", dest / "door");
    fs::create_symlink("../../../../trap/target", dest / "file-link");

    // The destination with and without its trailing separator.
    const std::string destination = dest.string() + (size % 2 ? "/" : "");
    UnZipFiles((base / "archive.zip").c_str(), destination.c_str());

    FUZZ_CHECK(namesIn(base) == (std::set<std::string>{"archive.zip", "trap", "l1"}));
    FUZZ_CHECK(namesIn(base / "l1") == std::set<std::string>{"l2"});
    FUZZ_CHECK(namesIn(base / "l1" / "l2") == std::set<std::string>{"box"});
    FUZZ_CHECK(namesIn(base / "l1" / "l2" / "box") == std::set<std::string>{"dest"});
    FUZZ_CHECK(namesIn(base / "trap") == std::set<std::string>{"target"});
    FUZZ_CHECK(contents(base / "trap" / "target") == kTrapText);
    struct stat st{};
    FUZZ_CHECK(stat((base / "trap" / "target").c_str(), &st) == 0 && (st.st_mode & 07777) == 0644);
    FUZZ_CHECK(contents(base / "archive.zip").size() == size);
    checkNoNewLinks(dest);
    return 0;
}
