// Resource packages as servers send them, served through the resolver: the first byte chooses the path asked for,
// the rest is the package, lying in the home folder where the package list names it.
//
// What must hold: a file is either not served or has a length no larger than the resolver's cap; asked again with a
// smaller buffer it gives the same length, and with a buffer it fits in the same length or -1 (a member that reads
// shorter than it declares).

#include "SessionManager/LocalServices/CFileSecurityMag.h"

#include "fuzz/FuzzInput.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string& Home()
{
    static const std::string home = [] {
        std::string path = fuzz::ownFolder("fuzz_resource_packages");
        path.pop_back(); // the package list's paths start with '/'
        std::filesystem::create_directories(path + "/res");
        return path;
    }();
    return home;
}

constexpr const char* kPaths[] = {"/res/manifest.json", "/res/img/a.png", "/res/a.txt", "/res/code/x.js",
                                  "/res/sub/deep/b.bin", "/res/img/../a.txt"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::string path = Home() + kPaths[in.byte() % std::size(kPaths)];
    FILE* file = fopen((Home() + "/res/res.zip").c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(fwrite(in.rest(), 1, in.restSize(), file) == in.restSize());
    fclose(file);

    static CFileSecurityMag mag;
    static const bool ready = (mag.Init(Home().c_str(), "", "/res", "", nullptr), true);
    (void)ready;
    mag.FreeAllCache();

    const int32_t nLength = mag.GetFile(path.c_str(), nullptr, 0);
    FUZZ_CHECK(nLength >= -1 && nLength <= static_cast<int32_t>(CFileSecurityMag::kMaxMemberLength));
    if (nLength < 0)
        return 0;
    // A member that fits is read: one that reads shorter than it declares gives -1 instead.
    char small[16];
    const int32_t nSmall = mag.GetFile(path.c_str(), small, sizeof small);
    FUZZ_CHECK(nSmall == nLength || (nSmall == -1 && nLength <= static_cast<int32_t>(sizeof small)));
    // Whole files up to a few MiB: a larger one costs its length in every run.
    if (nLength > 4 * 1024 * 1024)
        return 0;
    std::vector<char> buffer(static_cast<size_t>(nLength) + 1);
    const int32_t nWhole = mag.GetFile(path.c_str(), buffer.data(), nLength + 1);
    FUZZ_CHECK(nWhole == nLength || nWhole == -1); // -1: the member does not read as long as it declares
    return 0;
}
