// Reading INI values through the core's profile functions against a std::map of the same file (with the one
// stat of the file that every profile access makes) and against QSettings: 1,000 random keys of a file of 100
// sections of 100 keys, and of a file of one section of 10,000 keys.

#include "rorezavo/profile.h"

#include <QSettings>
#include <QString>

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// One iteration makes all these look-ups, so a reported time divided by 1,000 is the time of one
// value.
constexpr int kLookups = 1000;

struct IniFile {
    std::string path;
    std::vector<std::pair<std::string, std::string>> lookups; // section, key
};

// Writes sections x keys "KeyNNNN=value NNNN" lines into a file of the temporary folder.
IniFile makeFile(int sections, int keys)
{
    // mkdtemp replaces the six X in place, which is why it gets the string's own buffer; the
    // initialiser runs once, so both files land in the same folder. Without a folder there is
    // nothing to measure, hence the abort.
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "profile-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] { std::filesystem::remove_all(folder); });
        return pattern;
    }();
    IniFile file;
    file.path = folder + "/s" + std::to_string(sections) + "k" + std::to_string(keys) + ".ini";
    std::ofstream out(file.path, std::ios::binary);
    for (int s = 0; s < sections; ++s) {
        out << "[Section" << s << "]\r\n";
        // The value holds section and key, so equal key names in different sections still differ:
        // Key7 of Section3 is "value 3.7". The longest values have 12 characters and fit the
        // 64-byte buffers of the look-ups.
        for (int k = 0; k < keys; ++k)
            out << "Key" << k << "=value " << s << '.' << k << "\r\n";
    }
    out.close();
    // The fixed seed makes a build look up the same keys in every run, and all three readers share
    // the list. The modulo keeps both numbers inside what was written, so every look-up is a hit;
    // a pair may occur more than once.
    std::mt19937 random(24);
    for (int i = 0; i < kLookups; ++i)
        file.lookups.emplace_back("Section" + std::to_string(random() % unsigned(sections)),
                                  "Key" + std::to_string(random() % unsigned(keys)));
    return file;
}

const IniFile& file100x100()
{
    static const IniFile file = makeFile(100, 100);
    return file;
}

const IniFile& file1x10000()
{
    static const IniFile file = makeFile(1, 10000);
    return file;
}

void lookupOurs(benchmark::State& state, const IniFile& file)
{
    char value[64];
    for (auto _ : state) {
        for (const auto& [section, key] : file.lookups) {
            // The path goes with every call and no handle is kept here, while the two references
            // load the file once before their loops.
            clibGetPrivateProfileString(section.c_str(), key.c_str(), "", value, sizeof value, file.path.c_str());
            benchmark::DoNotOptimize(value);
        }
    }
}

// The reference: the file read once into maps, then for every value the file's stat (to see whether it changed)
// and two look-ups, the value copied out as the profile functions copy it.
using SectionMap = std::map<std::string, std::map<std::string, std::string>>;

SectionMap readMaps(const std::string& path)
{
    SectionMap sections;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // Null until the first section header, so entries before it are dropped. The pointer stays
    // good while further sections are added, because std::map does not move its elements.
    std::map<std::string, std::string>* current = nullptr;
    while (std::getline(in, line)) {
        // getline removes only the line feed; the carriage return would otherwise stay at the end
        // of every value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '[') {
            // For "[Section7]" the bracket is found at 9, so 8 characters from position 1 give
            // "Section7". A section that appears twice continues the same map.
            current = &sections[line.substr(1, line.find(']') - 1)];
            continue;
        }
        // Only the first equals sign separates, so a value may contain more of them. "Key12=value
        // 3.12" gives "Key12" and "value 3.12", with no blanks trimmed; a repeated key keeps its
        // last value.
        const size_t equals = line.find('=');
        if (current && equals != std::string::npos)
            (*current)[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return sections;
}

void lookupMap(benchmark::State& state, const IniFile& file)
{
    const SectionMap sections = readMaps(file.path);
    char value[64];
    for (auto _ : state) {
        for (const auto& [section, key] : file.lookups) {
            // The time is handed to DoNotOptimize so that the result counts as used; it is not
            // compared with anything, and the maps are never read again.
            struct stat st{};
            stat(file.path.c_str(), &st);
            benchmark::DoNotOptimize(st.st_mtim.tv_nsec);
            // Emptied first, so that a miss would leave an empty text and not the value of the
            // look-up before.
            value[0] = '\0';
            if (const auto s = sections.find(section); s != sections.end())
                if (const auto k = s->second.find(key); k != s->second.end())
                    std::snprintf(value, sizeof value, "%s", k->second.c_str());
            benchmark::DoNotOptimize(value);
        }
    }
}

void lookupQSettings(benchmark::State& state, const IniFile& file)
{
    QSettings settings(QString::fromStdString(file.path), QSettings::IniFormat);
    // QSettings wants one "Section12/Key34" string per value. They are joined and converted ahead
    // of the loop, so only the look-up and the conversion of its result to a QString are timed.
    std::vector<QString> keys;
    for (const auto& [section, key] : file.lookups)
        keys.push_back(QString::fromStdString(section + "/" + key));
    for (auto _ : state) {
        for (const QString& key : keys)
            benchmark::DoNotOptimize(settings.value(key).toString());
    }
}

// The file is an argument, so it is written, if this is its first use, before the look-up function
// starts and outside any timing.
void Ini100x100_ours(benchmark::State& state) { lookupOurs(state, file100x100()); }
void Ini100x100_map(benchmark::State& state) { lookupMap(state, file100x100()); }
void Ini100x100_qsettings(benchmark::State& state) { lookupQSettings(state, file100x100()); }
void Ini1x10000_ours(benchmark::State& state) { lookupOurs(state, file1x10000()); }
void Ini1x10000_map(benchmark::State& state) { lookupMap(state, file1x10000()); }
void Ini1x10000_qsettings(benchmark::State& state) { lookupQSettings(state, file1x10000()); }

BENCHMARK(Ini100x100_ours)->Name("IniLookup100x100/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Ini100x100_map)->Name("IniLookup100x100/map+stat")->Unit(benchmark::kMicrosecond);
BENCHMARK(Ini100x100_qsettings)->Name("IniLookup100x100/QSettings")->Unit(benchmark::kMicrosecond);
BENCHMARK(Ini1x10000_ours)->Name("IniLookup1x10000/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Ini1x10000_map)->Name("IniLookup1x10000/map+stat")->Unit(benchmark::kMicrosecond);
BENCHMARK(Ini1x10000_qsettings)->Name("IniLookup1x10000/QSettings")->Unit(benchmark::kMicrosecond);

} // namespace
