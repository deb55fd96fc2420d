#include "rorezavo/profile.h"

#include "rorezavo/userfile.h"

#include "rorezavo/filestamp.h"
#include "rorezavo/gnu2win.h"
#include "rorezavo/pathfile.h"
#include "rorezavo/sidefile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

const char kDefaultFile[] = "win.ini";
const char kLineSpace[] = " \t\r\n\v\f\x1A"; // white space and ^Z

std::string TrimLeft(const std::string& text, const char* lpszSet = kLineSpace)
{
    const size_t first = text.find_first_not_of(lpszSet);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimRight(const std::string& text, const char* lpszSet = kLineSpace)
{
    const size_t last = text.find_last_not_of(lpszSet);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string Trim(const std::string& text)
{
    return TrimRight(TrimLeft(text));
}

bool SameName(const std::string& name, const char* lpszName)
{
    return strcasecmp(Trim(name).c_str(), Trim(lpszName).c_str()) == 0;
}

// A name as look-ups compare it: without its leading and trailing white space and ^Z. No copy is made.
std::string_view TrimmedView(std::string_view text)
{
    const size_t first = text.find_first_not_of(kLineSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kLineSpace) - first + 1);
}

char FoldCase(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Hash and equality of trimmed names without regard to ASCII letter case, as SameName compares them; both take
// string views, so that a look-up needs no copy of the name it looks for.
struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const
    {
        size_t hash = 14695981039346656037ULL; // FNV-1a
        for (char ch : name)
            hash = (hash ^ static_cast<unsigned char>(FoldCase(ch))) * 1099511628211ULL;
        return hash;
    }
};

struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (FoldCase(a[i]) != FoldCase(b[i]))
                return false;
        return true;
    }
};

// Trimmed name to the position of the first section or key that carries it.
using NameIndex = std::unordered_map<std::string, size_t, FoldedHash, FoldedEqual>;

bool HasLineBreak(const char* lpszText)
{
    return lpszText && strpbrk(lpszText, "\r\n");
}

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
    ~CriticalSectionLock() { LeaveCriticalSection(&m_cs); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};

// Exact text, found without a copy of the name looked for.
struct ExactHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// Copies one value, cut at nSize - 1; a value in matching quotes loses them (the closing one only when it fits).
DWORD CopyValue(LPSTR lpszBuffer, DWORD nSize, const std::string& value, bool bRemoveQuotes)
{
    if (!lpszBuffer || nSize == 0)
        return 0;
    const size_t room = nSize - 1;
    std::string text = value;
    if (bRemoveQuotes && text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
        text.erase(0, 1);
        if (text.size() <= room)
            text.pop_back();
    }
    const size_t length = std::min(text.size(), room);
    memcpy(lpszBuffer, text.data(), length);
    lpszBuffer[length] = '\0';
    return static_cast<DWORD>(length);
}

// NUL-separated texts ended by an extra NUL; when the buffer is too small the last text is cut and followed by
// two NULs, and the result is nSize - 2.
DWORD CopyList(LPSTR lpszBuffer, DWORD nSize, const std::vector<std::string>& items)
{
    if (!lpszBuffer || nSize == 0)
        return 0;
    if (items.empty()) {
        lpszBuffer[0] = '\0';
        if (nSize > 1)
            lpszBuffer[1] = '\0';
        return 0;
    }
    std::string all;
    for (const std::string& item : items) {
        all += item;
        all += '\0';
    }
    all += '\0';
    if (all.size() <= nSize) {
        memcpy(lpszBuffer, all.data(), all.size());
        return static_cast<DWORD>(all.size() - 1);
    }
    if (nSize < 2) {
        lpszBuffer[0] = '\0';
        return 0;
    }
    memcpy(lpszBuffer, all.data(), nSize - 2);
    lpszBuffer[nSize - 2] = '\0';
    lpszBuffer[nSize - 1] = '\0';
    return nSize - 2;
}

int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

} // namespace

struct tagPROFILEKEY {
    std::string name;
    bool hasValue = false;
    std::string value;
};

struct tagPROFILESECTION {
    std::string name;
    bool header = true;     // false for the lines before the first header
    std::string suffix;     // text after the header's last ']', written back so that a save loses nothing
    std::vector<tagPROFILEKEY> keys;
};

struct tagPROFILEPATH {
    std::string path;
    size_t hash = 0; // of the path, so that the cached files are told apart without comparing paths
};

// Resolving a name is string work that would cost more than the look-up itself, so each name given is resolved
// once for the home folder it was resolved against; another home folder forgets them all.
struct tagPROFILENAMES {
    static constexpr size_t kMost = 256; // names a program uses are few; a stream of new ones only refills this

    std::string home;
    std::unordered_map<std::string, tagPROFILEPATH, ExactHash, std::equal_to<>> byName;
};

struct tagPROFILEFILE {
    std::string path;
    size_t pathHash = 0;
    std::vector<tagPROFILESECTION> sections;
    // From the first header without ']' to the end, kept as it was and written back: a typo in one header must not
    // wipe the rest of the file at the next save.
    std::string tail;
    bool changed = false;
    tagFileStamp stamp;

    // Look-ups go through an index of the names, so that they cost the same in a file of ten keys or of ten
    // thousand. It describes the sections and keys as they stand: whatever adds a section or a key at the end
    // records it with AddedSection or AddedKey, whatever removes or reorders one calls Reshaped, and the index is
    // built again on the next look-up.
    tagPROFILESECTION* FindSection(const char* lpszName)
    {
        if (!lpszName)
            return nullptr;
        const std::string_view name = TrimmedView(lpszName);
        if (name.empty())
            return nullptr;
        Index();
        const auto found = m_sectionIndex.find(name);
        return found == m_sectionIndex.end() ? nullptr : &sections[found->second];
    }

    tagPROFILEKEY* FindKey(const char* lpszSection, const char* lpszKey)
    {
        tagPROFILESECTION* section = FindSection(lpszSection);
        return section && lpszKey ? FindKeyIn(*section, lpszKey) : nullptr;
    }

    // The first key of that name in a section that FindSection found.
    tagPROFILEKEY* FindKeyIn(tagPROFILESECTION& section, const char* lpszKey)
    {
        Index();
        const NameIndex& keys = m_keyIndex[static_cast<size_t>(&section - sections.data())];
        const auto found = keys.find(TrimmedView(lpszKey));
        return found == keys.end() ? nullptr : &section.keys[found->second];
    }

    // The first section of that name, or a new one at the end (named without its leading white space).
    tagPROFILESECTION* FindOrAddSection(const char* lpszName)
    {
        if (tagPROFILESECTION* section = FindSection(lpszName))
            return section;
        sections.emplace_back();
        sections.back().name = TrimLeft(lpszName);
        AddedSection();
        return &sections.back();
    }

    // A section was appended to the sections.
    void AddedSection()
    {
        if (!m_indexed)
            return;
        const size_t position = sections.size() - 1;
        m_keyIndex.emplace_back();
        for (size_t k = 0; k < sections[position].keys.size(); ++k)
            m_keyIndex.back().emplace(TrimmedView(sections[position].keys[k].name), k);
        IndexSectionName(position);
    }

    // A key was appended to the section's keys.
    void AddedKey(const tagPROFILESECTION& section)
    {
        if (!m_indexed)
            return;
        const size_t position = static_cast<size_t>(&section - sections.data());
        m_keyIndex[position].emplace(TrimmedView(section.keys.back().name), section.keys.size() - 1);
    }

    // Sections or keys were removed.
    void Reshaped() { m_indexed = false; }

    void Parse(const std::string& data)
    {
        size_t position = 0;
        while (position < data.size()) {
            const size_t start = position;
            size_t end = data.find('\n', position);
            if (end == std::string::npos)
                end = data.find('\r', position);
            position = end == std::string::npos ? data.size() : end + 1;
            const std::string line = Trim(data.substr(start, position - start));
            if (line.empty())
                continue;
            if (line[0] == '[') {
                const size_t close = line.rfind(']');
                if (close == std::string::npos) {
                    tail = data.substr(start);
                    return;
                }
                tagPROFILESECTION section;
                section.name = line.substr(1, close - 1);
                section.suffix = line.substr(close + 1);
                sections.push_back(std::move(section));
                continue;
            }
            tagPROFILEKEY key;
            const size_t equals = line.find('=');
            if (equals == std::string::npos) {
                key.name = line;
            } else {
                key.name = TrimRight(line.substr(0, equals));
                key.hasValue = true;
                key.value = TrimLeft(line.substr(equals + 1));
            }
            if (sections.empty()) {
                sections.emplace_back();
                sections.back().header = false;
            }
            // A line of a bare '=' right after another one in the same section is dropped.
            std::vector<tagPROFILEKEY>& keys = sections.back().keys;
            if (key.name.empty() && !keys.empty() && keys.back().name.empty())
                continue;
            keys.push_back(std::move(key));
        }
    }

    std::string Serialise() const
    {
        std::string text;
        for (const tagPROFILESECTION& section : sections) {
            if (section.header)
                text += "[" + section.name + "]" + section.suffix + "\r\n";
            for (const tagPROFILEKEY& key : section.keys) {
                text += key.name;
                if (key.hasValue)
                    text += "=" + key.value;
                text += "\r\n";
            }
        }
        return text + tail;
    }

private:
    // A section whose trimmed name is empty is never found by name; otherwise the first of a name wins.
    void IndexSectionName(size_t position)
    {
        const std::string_view name = TrimmedView(sections[position].name);
        if (!name.empty())
            m_sectionIndex.emplace(name, position);
    }

    void Index()
    {
        if (m_indexed)
            return;
        m_sectionIndex.clear();
        m_keyIndex.assign(sections.size(), NameIndex());
        for (size_t s = 0; s < sections.size(); ++s) {
            IndexSectionName(s);
            NameIndex& keys = m_keyIndex[s];
            keys.reserve(sections[s].keys.size());
            for (size_t k = 0; k < sections[s].keys.size(); ++k)
                keys.emplace(TrimmedView(sections[s].keys[k].name), k);
        }
        m_indexed = true;
    }

    bool m_indexed = false;
    NameIndex m_sectionIndex;
    std::vector<NameIndex> m_keyIndex; // one per section, in the same order
};

CProfileAccess::CProfileAccess() : m_names(std::make_unique<tagPROFILENAMES>())
{
    InitializeCriticalSection(&m_cs);
}

CProfileAccess::~CProfileAccess()
{
    for (auto& file : m_files)
        if (file && file->changed)
            Save(*file);
    DeleteCriticalSection(&m_cs);
}

CProfileAccess& CProfileAccess::Instance()
{
    static CProfileAccess access;
    return access;
}

namespace {

// Through a temporary file beside the target and a rename, so that the file is never seen half-written. False
// with bRefused set when the folder does not take the temporary file.
bool ReplaceFile(const std::string& target, const struct stat* pOld, const std::string& text, bool& bRefused)
{
    CSideFile file;
    bRefused = !file.Open(target.c_str(), pOld ? (pOld->st_mode & 07777) : CLIB_FILE_MODE);
    return !bRefused && file.Write(text.data(), text.size()) && file.Commit();
}

// For a writable file in a folder that takes no new files: the text goes over the old one, and what is left of
// the old one is cut off only once the new text is in place.
bool RewriteInPlace(const std::string& target, const std::string& text)
{
    const int fd = clibOpenUserFile(target.c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool written = clibWriteAll(fd, text.data(), text.size()) &&
                   ftruncate(fd, static_cast<off_t>(text.size())) == 0 && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    return written;
}

} // namespace

bool CProfileAccess::Save(tagPROFILEFILE& file)
{
    // The temporary file goes beside the real target, so that a link stays a link and the rename stays on one
    // file system.
    std::string target = file.path;
    char szReal[PATH_MAX];
    if (realpath(file.path.c_str(), szReal))
        target = szReal;
    struct stat old{};
    const bool existed = stat(target.c_str(), &old) == 0;
    if (existed && access(target.c_str(), W_OK) != 0)
        return false; // a read-only file stays as it is

    const std::string text = file.Serialise();
    bool refused = false;
    if (!ReplaceFile(target, existed ? &old : nullptr, text, refused) &&
        !(refused && existed && RewriteInPlace(target, text)))
        return false;
    file.changed = false;
    file.stamp = clibFileStamp(file.path.c_str());
    return true;
}

const tagPROFILEPATH& CProfileAccess::Resolve(LPCSTR lpszFile)
{
    const char* home = clibGetHomeDir();
    const std::string_view name = lpszFile ? lpszFile : kDefaultFile;
    if (m_names->home != home) {
        m_names->byName.clear();
        m_names->home = home;
    } else if (const auto found = m_names->byName.find(name); found != m_names->byName.end()) {
        return found->second;
    }
    if (m_names->byName.size() >= tagPROFILENAMES::kMost)
        m_names->byName.clear();
    char szPath[MAX_PATH] = {};
    ConvertAbsolutePathAt(home, name.data(), szPath, MAX_PATH);
    tagPROFILEPATH resolved;
    resolved.path = szPath;
    resolved.hash = ExactHash()(resolved.path);
    return m_names->byName.emplace(std::string(name), std::move(resolved)).first->second;
}

bool CProfileAccess::Flush(const tagPROFILEPATH& path)
{
    for (auto& file : m_files) {
        if (file && file->pathHash == path.hash && file->path == path.path) {
            const bool saved = !file->changed || Save(*file);
            file.reset();
            return saved;
        }
    }
    return true;
}

tagPROFILEFILE* CProfileAccess::Open(const tagPROFILEPATH& path, bool bWrite)
{
    const char* lpszPath = path.path.c_str();
    int found = -1;
    for (int i = 0; i < kFiles; ++i) {
        if (m_files[i] && m_files[i]->pathHash == path.hash && m_files[i]->path == path.path) {
            found = i;
            break;
        }
    }
    if (found > 0) {
        if (m_files[found]->changed)
            Save(*m_files[found]);
        std::rotate(m_files, m_files + found, m_files + found + 1);
        found = 0;
    }
    const tagFileStamp now = clibFileStamp(lpszPath);
    if (found == 0) {
        if (now.exists && m_files[0]->stamp == now)
            return m_files[0].get();
        // Changed by someone else: what is on disk wins. Unsaved changes never outlive the call that made them.
        m_files[0].reset();
    }

    int fd = clibOpenUserFile(lpszPath, O_RDONLY);
    if (fd < 0 && errno == ENOENT && bWrite)
        fd = clibOpenUserFile(lpszPath, O_RDWR | O_CREAT, CLIB_FILE_MODE);
    if (fd < 0)
        return nullptr;
    struct stat st{};
    std::string data;
    bool complete = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (complete) {
        char chunk[65536];
        for (;;) {
            const ssize_t count = read(fd, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                complete = false;
            if (count <= 0)
                break;
            data.append(chunk, static_cast<size_t>(count));
        }
    }
    close(fd);
    // A file that cannot be read whole is not cached, so that no save can replace it with what was missed.
    if (!complete)
        return nullptr;

    if (m_files[0]) {
        auto& last = m_files[kFiles - 1];
        if (last && last->changed)
            Save(*last);
        last.reset();
        std::rotate(m_files, m_files + kFiles - 1, m_files + kFiles);
    }
    auto file = std::make_unique<tagPROFILEFILE>();
    file->path = path.path;
    file->pathHash = path.hash;
    file->Parse(data);
    file->stamp = clibFileStamp(st);
    m_files[0] = std::move(file);
    return m_files[0].get();
}

DWORD CProfileAccess::GetString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefault, LPSTR lpszBuffer,
                                DWORD nSize, LPCSTR lpszFile)
{
    CriticalSectionLock lock(m_cs);
    const std::string fallback = lpszDefault ? TrimRight(lpszDefault, " ") : std::string();
    if (!lpszBuffer || nSize == 0)
        return 0;
    tagPROFILEFILE* file = Open(Resolve(lpszFile), false);
    if (!file)
        return lpszDefault ? CopyValue(lpszBuffer, nSize, fallback, false) : 0;
    if (!lpszSection)
        return GetSectionNames(lpszBuffer, nSize, lpszFile);
    if (lpszKey) {
        const tagPROFILEKEY* key = *lpszKey ? file->FindKey(lpszSection, lpszKey) : nullptr;
        return CopyValue(lpszBuffer, nSize, key && key->hasValue ? key->value : fallback, true);
    }
    if (!*lpszSection) {
        lpszBuffer[0] = '\0';
        return 0;
    }
    std::vector<std::string> names;
    if (const tagPROFILESECTION* section = file->FindSection(lpszSection))
        for (const tagPROFILEKEY& key : section->keys)
            if (key.hasValue && !key.name.empty() && key.name[0] != ';')
                names.push_back(key.name);
    if (names.empty())
        return CopyValue(lpszBuffer, nSize, fallback, true);
    return CopyList(lpszBuffer, nSize, names);
}

DWORD CProfileAccess::GetSection(LPCSTR lpszSection, LPSTR lpszBuffer, DWORD nSize, LPCSTR lpszFile)
{
    CriticalSectionLock lock(m_cs);
    if (!lpszSection || !lpszBuffer)
        return 0;
    std::vector<std::string> entries;
    tagPROFILEFILE* file = Open(Resolve(lpszFile), false);
    if (const tagPROFILESECTION* section = file ? file->FindSection(lpszSection) : nullptr) {
        for (const tagPROFILEKEY& key : section->keys)
            if (!key.name.empty() && key.name[0] != ';')
                entries.push_back(key.hasValue ? key.name + "=" + key.value : key.name);
    }
    return CopyList(lpszBuffer, nSize, entries);
}

DWORD CProfileAccess::GetSectionNames(LPSTR lpszBuffer, DWORD nSize, LPCSTR lpszFile)
{
    CriticalSectionLock lock(m_cs);
    if (!lpszBuffer || nSize == 0)
        return 0;
    std::vector<std::string> names;
    if (tagPROFILEFILE* file = Open(Resolve(lpszFile), false))
        for (const tagPROFILESECTION& section : file->sections)
            if (!section.name.empty())
                names.push_back(section.name);
    return CopyList(lpszBuffer, nSize, names);
}

BOOL CProfileAccess::GetStruct(LPCSTR lpszSection, LPCSTR lpszKey, LPVOID lpData, UINT nSize, LPCSTR lpszFile)
{
    CriticalSectionLock lock(m_cs);
    if (!lpszSection || !lpszKey || (!lpData && nSize > 0))
        return FALSE;
    tagPROFILEFILE* file = Open(Resolve(lpszFile), false);
    const tagPROFILEKEY* key = file ? file->FindKey(lpszSection, lpszKey) : nullptr;
    if (!key || !key->hasValue)
        return FALSE;
    const std::string& text = key->value;
    const size_t digits = 2 * static_cast<size_t>(nSize);
    if (text.size() != digits + 2 && text.size() != digits + 3)
        return FALSE;
    for (char ch : text)
        if (HexDigit(ch) < 0)
            return FALSE;
    auto* bytes = static_cast<unsigned char*>(lpData);
    unsigned int sum = 0;
    for (size_t i = 0; i < nSize; ++i) {
        bytes[i] = static_cast<unsigned char>(HexDigit(text[2 * i]) * 16 + HexDigit(text[2 * i + 1]));
        sum += bytes[i];
    }
    const size_t check = text.size() - 2;
    return (sum & 0xFF) == static_cast<unsigned int>(HexDigit(text[check]) * 16 + HexDigit(text[check + 1]));
}

BOOL CProfileAccess::WriteString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszValue, LPCSTR lpszFile)
{
    CriticalSectionLock lock(m_cs);
    // A copy, which stays valid whatever a nested call resolves.
    const tagPROFILEPATH path = Resolve(lpszFile);
    if (!lpszSection && !lpszKey && !lpszValue) {
        Flush(path);
        return FALSE;
    }
    if (!lpszSection)
        return FALSE;
    // A line break, an '=' in a key or a key that looks like a header would not read back as written.
    if (HasLineBreak(lpszSection) || HasLineBreak(lpszKey) || HasLineBreak(lpszValue))
        return FALSE;
    if (lpszKey && (strchr(lpszKey, '=') || TrimLeft(lpszKey).compare(0, 1, "[") == 0))
        return FALSE;
    tagPROFILEFILE* file = Open(path, true);
    if (!file)
        return FALSE;

    if (!lpszKey) {
        auto& sections = file->sections;
        const auto found = std::find_if(sections.begin(), sections.end(), [&](const tagPROFILESECTION& section) {
            return !section.name.empty() && strcasecmp(section.name.c_str(), lpszSection) == 0;
        });
        if (found != sections.end()) {
            sections.erase(found);
            file->Reshaped();
            file->changed = true;
        }
    } else if (!lpszValue) {
        for (tagPROFILESECTION& section : file->sections) {
            if (section.name.empty() || !SameName(section.name, lpszSection))
                continue;
            const auto key = std::find_if(section.keys.begin(), section.keys.end(),
                                          [&](const tagPROFILEKEY& k) { return SameName(k.name, lpszKey); });
            if (key != section.keys.end()) {
                section.keys.erase(key);
                file->Reshaped();
                file->changed = true;
                break;
            }
        }
    } else {
        tagPROFILESECTION* section = file->FindOrAddSection(lpszSection);
        tagPROFILEKEY* key = file->FindKeyIn(*section, lpszKey);
        // Names and values are kept as a load of the saved file gives them back (every line is trimmed), so that
        // what the cache answers never changes once the file is read again.
        if (!key) {
            section->keys.emplace_back();
            key = &section->keys.back();
            key->name = Trim(lpszKey);
            file->AddedKey(*section);
        }
        const std::string value = Trim(lpszValue);
        if (!key->hasValue || key->value != value) {
            key->hasValue = true;
            key->value = value;
            file->changed = true;
        }
    }
    if (file->changed && !Save(*file)) {
        Flush(path); // drops the unsaved record, so that memory matches the file again
        return FALSE;
    }
    return TRUE;
}

BOOL CProfileAccess::WriteSection(LPCSTR lpszSection, LPCSTR lpszEntries, LPCSTR lpszFile)
{
    CriticalSectionLock lock(m_cs);
    // A copy, which stays valid whatever a nested call resolves.
    const tagPROFILEPATH path = Resolve(lpszFile);
    if (!lpszSection && !lpszEntries) {
        Flush(path);
        return FALSE;
    }
    if (!lpszSection)
        return FALSE;
    if (!lpszEntries)
        return WriteString(lpszSection, nullptr, nullptr, lpszFile);
    if (HasLineBreak(lpszSection))
        return FALSE;
    tagPROFILEFILE* file = Open(path, true);
    if (!file)
        return FALSE;

    for (tagPROFILESECTION& section : file->sections) {
        if (!section.name.empty() && SameName(section.name, lpszSection) && !section.keys.empty()) {
            section.keys.clear();
            file->Reshaped();
            file->changed = true;
        }
    }
    // Found (or made) once: no other section is added while the entries go in, so the place stays valid. A name
    // that is only white space is never found, and each entry makes a section of its own, as it always did.
    tagPROFILESECTION* section = nullptr;
    const bool findable = !TrimmedView(lpszSection).empty();
    BOOL result = TRUE;
    for (const char* entry = lpszEntries; *entry; entry += strlen(entry) + 1) {
        const char* equals = strchr(entry, '=');
        if (!equals)
            continue;
        tagPROFILEKEY key;
        key.name = TrimRight(TrimLeft(std::string(entry, static_cast<size_t>(equals - entry))));
        key.hasValue = true;
        key.value = Trim(equals + 1);
        result = !HasLineBreak(entry) && key.name.compare(0, 1, "[") != 0;
        if (!result)
            continue;
        if (!section || !findable)
            section = file->FindOrAddSection(lpszSection);
        section->keys.push_back(std::move(key));
        file->AddedKey(*section);
        file->changed = true;
    }
    if (file->changed && !Save(*file)) {
        Flush(path);
        return FALSE;
    }
    return result;
}

namespace {

// Made before main() runs, as the other process-wide objects of the core are.
[[maybe_unused]] CProfileAccess& g_profileAccess = CProfileAccess::Instance();

} // namespace

DWORD clibGetPrivateProfileString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefault, LPSTR lpszBuffer,
                                  DWORD nSize, LPCSTR lpszFile)
{
    return CProfileAccess::Instance().GetString(lpszSection, lpszKey, lpszDefault, lpszBuffer, nSize, lpszFile);
}

int clibGetPrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszKey, int nDefault, LPCSTR lpszFile)
{
    char szValue[30] = {};
    if (clibGetPrivateProfileString(lpszSection, lpszKey, "", szValue, sizeof szValue, lpszFile) == 0)
        return nDefault;
    const long value = strtol(szValue, nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

DWORD clibGetPrivateProfileSection(LPCSTR lpszSection, LPSTR lpszBuffer, DWORD nSize, LPCSTR lpszFile)
{
    return CProfileAccess::Instance().GetSection(lpszSection, lpszBuffer, nSize, lpszFile);
}

DWORD clibGetPrivateProfileSectionNames(LPSTR lpszBuffer, DWORD nSize, LPCSTR lpszFile)
{
    return CProfileAccess::Instance().GetSectionNames(lpszBuffer, nSize, lpszFile);
}

BOOL clibGetPrivateProfileStruct(LPCSTR lpszSection, LPCSTR lpszKey, LPVOID lpData, UINT nSize, LPCSTR lpszFile)
{
    return CProfileAccess::Instance().GetStruct(lpszSection, lpszKey, lpData, nSize, lpszFile);
}

BOOL clibWritePrivateProfileString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszValue, LPCSTR lpszFile)
{
    return CProfileAccess::Instance().WriteString(lpszSection, lpszKey, lpszValue, lpszFile);
}

BOOL clibWritePrivateProfileSection(LPCSTR lpszSection, LPCSTR lpszEntries, LPCSTR lpszFile)
{
    return CProfileAccess::Instance().WriteSection(lpszSection, lpszEntries, lpszFile);
}

BOOL clibWritePrivateProfileStruct(LPCSTR lpszSection, LPCSTR lpszKey, LPCVOID lpData, UINT nSize, LPCSTR lpszFile)
{
    if (!lpszSection && !lpszKey && !lpData)
        return CProfileAccess::Instance().WriteString(nullptr, nullptr, nullptr, lpszFile);
    if (!lpData && nSize > 0)
        return FALSE;
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(lpData);
    std::string text;
    unsigned int sum = 0;
    for (UINT i = 0; i < nSize; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
        sum += bytes[i];
    }
    text += kDigits[(sum >> 4) & 0xF];
    text += kDigits[sum & 0xF];
    return clibWritePrivateProfileString(lpszSection, lpszKey, text.c_str(), lpszFile);
}

DWORD clibGetProfileString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefault, LPSTR lpszBuffer, DWORD nSize)
{
    return clibGetPrivateProfileString(lpszSection, lpszKey, lpszDefault, lpszBuffer, nSize, kDefaultFile);
}

int clibGetProfileInt(LPCSTR lpszSection, LPCSTR lpszKey, int nDefault)
{
    return clibGetPrivateProfileInt(lpszSection, lpszKey, nDefault, kDefaultFile);
}

BOOL clibWriteProfileString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszValue)
{
    return clibWritePrivateProfileString(lpszSection, lpszKey, lpszValue, kDefaultFile);
}

DWORD clibGetProfileSection(LPCSTR lpszSection, LPSTR lpszBuffer, DWORD nSize)
{
    return clibGetPrivateProfileSection(lpszSection, lpszBuffer, nSize, kDefaultFile);
}

BOOL clibWriteProfileSection(LPCSTR lpszSection, LPCSTR lpszEntries)
{
    return clibWritePrivateProfileSection(lpszSection, lpszEntries, kDefaultFile);
}
