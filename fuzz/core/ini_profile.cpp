// The INI profile functions on a file made from the input, in a folder of its own under the home folder of the
// target. The input is the file's text up to the first NUL byte, then a script of writes, removals and reads.
//
// What must hold: reads stay within their buffers and terminate them; every key written reads back as the value
// the reader gives for it, at once and after the cache has been saved and dropped (so after a load from disk); and
// whatever the file held reads the same after a save and a load again.

#include "rorezavo/pathfile.h"
#include "rorezavo/profile.h"

#include "CoreFuzz.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kFile[] = "case/fuzz.ini"; // relative: resolved against the home folder
const char kLineSpace[] = " \t\r\n\v\f\x1A";

fuzz::ScratchFolder* g_home = nullptr;

std::string trimLeft(const std::string& text)
{
    const size_t first = text.find_first_not_of(kLineSpace);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string trim(const std::string& text)
{
    const std::string left = trimLeft(text);
    return left.substr(0, left.find_last_not_of(kLineSpace) + 1);
}

// Names are compared trimmed and without regard to the case of ASCII letters.
std::string nameKey(const std::string& name)
{
    std::string key = trim(name);
    for (char& ch : key)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return key;
}

bool readable(const std::string& name)
{
    return !trim(name).empty();
}

// What the reader gives for a value that was written: the value as a load of the file gives it (trimmed), without
// matching quotes.
std::string readBack(const std::string& written)
{
    std::string value = trim(written);
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return value;
}

std::vector<char>& bigBuffer()
{
    static std::vector<char> buffer(1 << 16);
    return buffer;
}

std::string read(const std::string& section, const std::string& key)
{
    std::vector<char>& buffer = bigBuffer();
    const DWORD n = clibGetPrivateProfileString(section.c_str(), key.c_str(), "", buffer.data(),
                                                static_cast<DWORD>(buffer.size()), kFile);
    FUZZ_CHECK(n < buffer.size() && buffer[n] == '\0');
    return std::string(buffer.data(), n);
}

std::vector<std::string> splitList(const std::vector<char>& buffer, DWORD n)
{
    std::vector<std::string> items;
    for (DWORD at = 0; at < n;) {
        const std::string item(buffer.data() + at);
        items.push_back(item);
        at += static_cast<DWORD>(item.size()) + 1;
    }
    return items;
}

// Everything a caller can list: the section names and the entries of each.
std::vector<std::vector<std::string>> readAll()
{
    std::vector<char>& buffer = bigBuffer();
    const DWORD size = static_cast<DWORD>(buffer.size());
    std::vector<std::vector<std::string>> all;
    for (const std::string& name : splitList(buffer, clibGetPrivateProfileSectionNames(buffer.data(), size, kFile))) {
        all.push_back({name});
        const DWORD n = clibGetPrivateProfileSection(name.c_str(), buffer.data(), size, kFile);
        for (const std::string& entry : splitList(buffer, n))
            all.back().push_back(entry);
    }
    return all;
}

void dropCache()
{
    FUZZ_CHECK(!clibWritePrivateProfileString(nullptr, nullptr, nullptr, kFile));
}

// The values written so far, by section and key names as the reader compares them.
class Expected {
public:
    void set(const std::string& section, const std::string& key, const std::string& value)
    {
        m_values[{nameKey(section), nameKey(key)}] = {section, key, value};
    }
    // Removals may uncover a later duplicate of the file: what was removed is no longer checked.
    void forget(const std::string& section, const std::string* key)
    {
        for (auto it = m_values.begin(); it != m_values.end();) {
            const bool match = it->first.first == nameKey(section) && (!key || it->first.second == nameKey(*key));
            it = match ? m_values.erase(it) : std::next(it);
        }
    }
    void check() const
    {
        for (const auto& [names, entry] : m_values)
            FUZZ_CHECK(read(entry.section, entry.key) == readBack(entry.value));
    }

private:
    struct Entry {
        std::string section, key, value;
    };
    std::map<std::pair<std::string, std::string>, Entry> m_values;
};

// Reads into buffers of the sizes the script asks for: never past them, always terminated.
void smallReads(fuzz::Input& in)
{
    const std::string section = fuzz::takeText(in, 64);
    const std::string key = fuzz::takeText(in, 64);
    const DWORD size = in.byte() % 40;
    std::vector<char> buffer(size + (size == 0), 'x');
    const unsigned char nulls = in.byte();
    const char* keyArg = nulls & 1 ? key.c_str() : nullptr;
    const char* sectionArg = nulls & 2 ? section.c_str() : nullptr; // none: the section names
    DWORD n = clibGetPrivateProfileString(sectionArg, keyArg, "default ", buffer.data(), size, kFile);
    if (size > 0)
        FUZZ_CHECK(n < size && buffer[n] == '\0');
    n = clibGetPrivateProfileSection(section.c_str(), buffer.data(), size, kFile);
    if (size > 0)
        FUZZ_CHECK(n < size && buffer[n] == '\0');
    n = clibGetPrivateProfileSectionNames(buffer.data(), size, kFile);
    if (size > 0)
        FUZZ_CHECK(n < size && buffer[n] == '\0');
    clibGetPrivateProfileInt(section.c_str(), key.c_str(), 7, kFile);
    unsigned char bytes[16];
    clibGetPrivateProfileStruct(section.c_str(), key.c_str(), bytes, in.byte() % sizeof bytes, kFile);
}

void writeString(fuzz::Input& in, Expected& expected)
{
    const std::string section = fuzz::takeText(in, 64);
    const std::string key = fuzz::takeText(in, 64);
    const std::string value = fuzz::takeText(in, 128);
    if (!clibWritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), kFile))
        return;
    if (readable(section) && readable(key)) {
        expected.set(section, key, value);
        FUZZ_CHECK(read(section, key) == readBack(value));
    }
}

void remove(fuzz::Input& in, Expected& expected, bool bWholeSection)
{
    const std::string section = fuzz::takeText(in, 64);
    const std::string key = bWholeSection ? std::string() : fuzz::takeText(in, 64);
    clibWritePrivateProfileString(section.c_str(), bWholeSection ? nullptr : key.c_str(), nullptr, kFile);
    expected.forget(section, bWholeSection ? nullptr : &key);
}

void writeSection(fuzz::Input& in, Expected& expected)
{
    const std::string section = fuzz::takeText(in, 64);
    std::string entries;
    std::vector<std::pair<std::string, std::string>> accepted;
    for (int count = in.byte() % 4; count > 0; --count) {
        const std::string entry = fuzz::takeText(in, 128);
        if (entry.empty())
            continue;
        entries += entry;
        entries += '\0';
        const size_t equals = entry.find('=');
        const std::string name = trim(entry.substr(0, equals));
        if (equals != std::string::npos && entry.find_first_of("\r\n") == std::string::npos && name.compare(0, 1, "["))
            accepted.emplace_back(name, entry.substr(equals + 1));
    }
    entries += '\0';
    clibWritePrivateProfileSection(section.c_str(), entries.c_str(), kFile);
    if (!readable(section) || section.find_first_of("\r\n") != std::string::npos)
        return;
    // The section now holds the accepted entries, in order; a name given twice reads as its first value.
    expected.forget(section, nullptr);
    for (auto it = accepted.rbegin(); it != accepted.rend(); ++it)
        if (readable(it->first))
            expected.set(section, it->first, it->second);
}

void writeStruct(fuzz::Input& in, Expected& expected)
{
    const std::string section = fuzz::takeText(in, 64);
    const std::string key = fuzz::takeText(in, 64);
    unsigned char data[16];
    const UINT size = in.byte() % sizeof data;
    for (UINT i = 0; i < size; ++i)
        data[i] = in.byte();
    if (!clibWritePrivateProfileStruct(section.c_str(), key.c_str(), data, size, kFile) || !readable(section) ||
        !readable(key))
        return;
    // The value is the bytes and their sum modulo 256 in upper-case hexadecimal.
    std::vector<char> text(2 * size + 3);
    unsigned int sum = 0;
    for (UINT i = 0; i < size; ++i) {
        snprintf(text.data() + 2 * i, 3, "%02X", data[i]);
        sum += data[i];
    }
    snprintf(text.data() + 2 * size, 3, "%02X", sum & 0xFF);
    expected.set(section, key, text.data());
    unsigned char back[sizeof data + 1];
    FUZZ_CHECK(clibGetPrivateProfileStruct(section.c_str(), key.c_str(), back, size, kFile));
    FUZZ_CHECK(memcmp(back, data, size) == 0);
    FUZZ_CHECK(!clibGetPrivateProfileStruct(section.c_str(), key.c_str(), back, size + 1, kFile));
}

// What the cache gives is what the file gives once loaded again.
void reload(const Expected& expected)
{
    const auto cached = readAll();
    expected.check();
    dropCache();
    FUZZ_CHECK(readAll() == cached);
    expected.check();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_home = new fuzz::ScratchFolder;
    if (!g_home->valid())
        std::abort();
    clibSetHomeDir(g_home->dir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string folder = g_home->path("case");
    mkdir(folder.c_str(), 0700);
    fuzz::Input in(data, size);
    const std::string text = fuzz::takeText(in, size);
    {
        FILE* file = fopen(g_home->path(kFile).c_str(), "wb");
        FUZZ_CHECK(file != nullptr);
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }

    // The file as loaded, then saved with one more key and loaded again: nothing else changed.
    const auto loaded = readAll();
    Expected expected;
    FUZZ_CHECK(clibWritePrivateProfileString("fuzz", "written", " 'value' ", kFile));
    expected.set("fuzz", "written", " 'value' ");
    reload(expected);
    auto withoutOwn = [](std::vector<std::vector<std::string>> all) {
        std::erase_if(all, [](const auto& section) { return nameKey(section[0]) == "fuzz"; });
        return all;
    };
    FUZZ_CHECK(withoutOwn(readAll()) == withoutOwn(loaded));

    for (int step = 0; step < 16 && in.restSize() > 0; ++step) {
        switch (in.byte() % 7) {
        case 0:
            writeString(in, expected);
            break;
        case 1:
            remove(in, expected, false);
            break;
        case 2:
            remove(in, expected, true);
            break;
        case 3:
            writeSection(in, expected);
            break;
        case 4:
            writeStruct(in, expected);
            break;
        case 5:
            smallReads(in);
            break;
        default:
            reload(expected);
            break;
        }
    }
    reload(expected);
    dropCache();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
