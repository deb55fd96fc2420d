/*
 * Cleans up, splits and joins path text written with either kind of slash, and does the file work
 * that goes with it: creating folders, copying, deleting and extending PATH. The text functions
 * copy their input into a std::string, edit the copy and write it back through CopyOut, which cuts
 * and terminates. ConvertAbsolutePathAt hands the joined path to Normalise, while TrimPathAtEx
 * picks the base and leaves the rest to TrimPathEx. The home folder and the default result of
 * GetModulePath sit in two static buffers without a lock, so set the home folder before other
 * threads read it. DeleteDirInfo depends on that setting, since it empties only folders below
 * home.
 */
#include "rorezavo/pathfile.h"

#include "rorezavo/sidefile.h"

#include "rorezavo/clibdebug.h"
#include "rorezavo/fieldparse.h"
#include "rorezavo/gnu2win.h"
#include "rorezavo/textreplace.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Longest text that fits a MAX_PATH buffer together with its terminator.
constexpr size_t kPathChars = MAX_PATH - 1;

// Empty means not set, in which case clibGetHomeDir falls back to the swap folder.
char g_szHomeDir[MAX_PATH];
// Shared by all GetModulePath calls that pass no buffer, so the next such call overwrites the text
// a previous one returned.
char g_szModulePath[MAX_PATH];

bool IsSeparator(char ch)
{
    return ch == '/' || ch == '\\';
}

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

std::string Cut(std::string text, size_t nMax)
{
    if (text.size() > nMax)
        text.resize(nMax);
    return text;
}

// Null gives an empty string. The length is taken with strnlen, so no more than nMax characters
// are read and longer text is cut.
std::string FromText(const char* lpszText, size_t nMax = kPathChars)
{
    return lpszText ? std::string(lpszText, strnlen(lpszText, nMax)) : std::string();
}

// nSize counts the terminator, so at most nSize - 1 characters are copied; a null buffer or a size
// below 1 writes nothing. The text is a separate string, which lets callers write back into the
// buffer they read from.
void CopyOut(char* lpszOutput, int nSize, const std::string& text)
{
    if (!lpszOutput || nSize < 1)
        return;
    const size_t length = std::min(text.size(), static_cast<size_t>(nSize - 1));
    memcpy(lpszOutput, text.data(), length);
    lpszOutput[length] = '\0';
}

std::string TrimBlanks(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Both leading characters must be the same separator: "//" and "\\" count, a mixed pair does not.
// Text shorter than two characters compares unequal.
bool StartsNetwork(const std::string& text)
{
    return text.compare(0, 2, "//") == 0 || text.compare(0, 2, "\\\\") == 0;
}

size_t LastSeparator(const std::string& text)
{
    return text.find_last_of("/\\");
}

// Drops blanks written before a separator and skips blanks after it.
std::string CompactAroundSeparators(const std::string& text, const char* lpszSeparators)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        out += ch;
        if (strchr(lpszSeparators, ch)) {
            // The separator is taken off again for a moment so that the blanks before it are at
            // the end of the string and can be popped: "a / b" becomes "a/b".
            out.pop_back();
            while (!out.empty() && IsBlank(out.back()))
                out.pop_back();
            out += ch;
            while (i + 1 < text.size() && IsBlank(text[i + 1]))
                ++i;
        }
    }
    return out;
}

// Removes the last segment written after `floor` together with its '/'. A kept climbing segment ("..") is not
// removed, so that a path that climbs above its relative base keeps climbing.
bool Climb(std::string& out, size_t floor)
{
    if (out.size() <= floor || out.back() != '/')
        return false;
    size_t segment = floor;
    // The search starts before the closing '/', so it finds the separator in front of the last
    // segment. With "/a/b/" and floor 1 it finds index 2, the segment starts at 3, and the text
    // shrinks to "/a/".
    if (out.size() >= 2) {
        const size_t slash = out.find_last_of('/', out.size() - 2);
        if (slash != std::string::npos && slash + 1 > floor)
            segment = slash + 1;
    }
    const std::string name = out.substr(segment, out.size() - 1 - segment);
    if (name.empty() || (name.size() >= 2 && name.find_first_not_of('.') == std::string::npos))
        return false;
    out.resize(segment);
    return true;
}

// Copies the text segment by segment into out, folding runs of separators and acting on dot
// segments. A run of n dots followed by '/' climbs n - 1 levels, so "/a/b/../c" gives "/a/c" and
// "./" vanishes. Dots that start a longer name, or end the text, are copied unchanged.
std::string Normalise(const std::string& text)
{
    size_t start = 0;
    // For a network path the server name and the separator after it are copied untouched and form
    // the floor, so no ".." can remove the server: in "//srv/share" the editable part starts at
    // index 6.
    if (StartsNetwork(text)) {
        const size_t server = text.find_first_of("/\\", 2);
        start = server == std::string::npos ? text.size() : server + 1;
    } else if (!text.empty() && (text[0] == '/' || (text.size() > 1 && text[1] == '/'))) {
        start = 1;
    }
    // A name of one character before the first '/' is left as it is, but ".." may still climb over it.
    const size_t floor = start == 1 && text[0] != '/' ? 0 : start;
    std::string rest = text.substr(start);
    for (char& ch : rest)
        if (ch == '\\')
            ch = '/';

    std::string out = text.substr(0, start);
    size_t i = 0;
    while (i < rest.size()) {
        const char ch = rest[i];
        if (ch == '/') {
            while (i < rest.size() && rest[i] == '/')
                ++i;
            if (!out.empty() && out.back() != '/')
                out += '/';
            continue;
        }
        // Dots count as a segment only at its start. The size test covers the very beginning,
        // where out may be empty or end in a backslash kept from a network prefix.
        if (ch == '.' && (out.size() <= start || out.back() == '/')) {
            size_t end = i;
            while (end < rest.size() && rest[end] == '.')
                ++end;
            if (end < rest.size() && rest[end] == '/') {
                size_t levels = end - i - 1;
                while (levels > 0 && Climb(out, floor))
                    --levels;
                // Levels that could not be climbed are written back as one dot more than their
                // number. "a/.../b" asks for two levels: the first removes "a/", the second finds
                // nothing, and "../b" remains.
                if (levels > 0) {
                    out.append(levels + 1, '.');
                    out += '/';
                }
                i = end + 1;
                continue;
            }
            out.append(rest, i, end - i);
            i = end;
            continue;
        }
        out += ch;
        ++i;
    }
    return out;
}

// Keeps the trailing separator, because ConvertAbsolutePathAt puts the base and the path together
// without adding one.
std::string ExecutableFolder()
{
    char szModule[MAX_PATH] = {};
    GetModuleFileName(nullptr, szModule, MAX_PATH);
    std::string path = szModule;
    const size_t slash = LastSeparator(path);
    return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

// The resolved folder, when it lies strictly inside the resolved home folder.
bool ResolveInsideHome(const char* lpszFolder, std::string& resolved)
{
    char szReal[PATH_MAX];
    char szHome[PATH_MAX];
    // Both sides go through realpath, so the comparison below is between paths free of links and
    // dot segments. A folder or home that cannot be resolved is refused.
    if (!lpszFolder || !*lpszFolder || !realpath(lpszFolder, szReal) || !realpath(clibGetHomeDir(), szHome))
        return false;
    struct stat st{};
    if (stat(szReal, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // The added '/' makes the prefix end at a segment boundary. With home "/data/", the folder
    // "/data/x" passes, "/database" differs at the sixth character, and "/data" itself is too
    // short.
    std::string home = szHome;
    if (home != "/")
        home += '/';
    resolved = szReal;
    if (resolved == "/" || resolved.size() <= home.size() || resolved.compare(0, home.size(), home) != 0)
        return false;
    // DeleteContents appends names directly to this text and needs the separator.
    resolved += '/';
    return true;
}

// Entries whose names begin with '.' stay; only real directories are entered, so a link is removed, not followed.
void DeleteContents(const std::string& folder)
{
    _finddata_t data;
    const intptr_t hFind = _findfirst((folder + "*.*").c_str(), &data);
    if (hFind == -1)
        return;
    do {
        // This also skips "." and "..", which would otherwise send the recursion round in circles
        // or up out of the folder.
        if (data.name[0] == '.')
            continue;
        const std::string path = folder + data.name;
        if (data.attrib & FILE_ATTRIBUTE_DIRECTORY) {
            // Contents go first, since a directory has to be empty before it can be removed.
            DeleteContents(path + "/");
            RemoveDirectory(path.c_str());
        } else {
            unlink(path.c_str());
        }
    } while (_findnext(hFind, &data) == 0);
    _findclose(hFind);
}

// The destination's folder with its trailing '/', created.
std::string PrepareFolder(const char* lpszPath)
{
    std::string text = FromText(lpszPath);
    const size_t slash = LastSeparator(text);
    if (slash != std::string::npos)
        text.resize(slash + 1);
    char szFolder[MAX_PATH] = {};
    CopyOut(szFolder, MAX_PATH, text);
    TrimDir(szFolder, MAX_PATH);
    CreateDirs(szFolder);
    return szFolder;
}

void CopyOneFile(const char* lpszFrom, const char* lpszTo, bool bFailIfExists, bool bClearReadOnly)
{
    // The read-only bit is cleared on the destination only, and only after a copy that succeeded;
    // the other attributes are written back as read.
    if (CopyFile(lpszFrom, lpszTo, bFailIfExists) && bClearReadOnly)
        SetFileAttributes(lpszTo, GetFileAttributes(lpszTo) & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

} // namespace

// Stores the folder with a trailing separator. Null or empty text clears the setting, which brings
// the swap folder back.
void clibSetHomeDir(const char* lpszDir)
{
    std::string dir = FromText(lpszDir);
    if (!dir.empty() && !IsSeparator(dir.back()))
        dir += '/';
    // Text that already fills the buffer has no room for the added separator; the previous setting
    // then stays in force.
    if (dir.size() > kPathChars)
        return;
    CopyOut(g_szHomeDir, MAX_PATH, dir);
}

// The pointer leads to the shared buffer, not to a copy, so a later clibSetHomeDir changes the
// text under a caller that kept it.
const char* clibGetHomeDir()
{
    return g_szHomeDir[0] ? g_szHomeDir : clibGetSwapDir();
}

// Joins a relative name below a folder by text alone, without looking at the disk; links are the
// concern of IsPathResolvedInside. Empty and "." segments are dropped, so "/srv" with "a//./b/"
// gives "/srv/a/b/". The inputs must not share the output buffer, which is emptied before they are
// read.
bool JoinPathConfined(const char* lpszFolder, const char* lpszName, char* lpszOutput, int nSize)
{
    if (!lpszOutput || nSize < 1)
        return false;
    // Cleared first, so that any refusal further down leaves an empty result.
    lpszOutput[0] = '\0';
    if (!lpszName || !*lpszName || IsSeparator(lpszName[0]))
        return false;
    if (isalpha(static_cast<unsigned char>(lpszName[0])) && lpszName[1] == ':')
        return false;
    std::string joined = lpszFolder ? lpszFolder : "";
    if (!joined.empty() && !IsSeparator(joined.back()))
        joined += '/';
    bool any = false;
    const char* p = lpszName;
    while (*p) {
        const char* end = p;
        while (*end && !IsSeparator(*end))
            ++end;
        const std::string segment(p, static_cast<size_t>(end - p));
        // Refused wherever it stands, even in "a/../b", which would end up inside the folder
        // again.
        if (segment == "..")
            return false;
        if (!segment.empty() && segment != ".") {
            if (any)
                joined += '/';
            joined += segment;
            any = true;
        }
        p = *end ? end + 1 : end;
    }
    // A name such as "." adds no segment and is refused, so the bare folder is not returned as a
    // result.
    if (!any)
        return false;
    if (IsSeparator(lpszName[strlen(lpszName) - 1]))
        joined += '/';
    // A path that does not fit is refused, not cut, because a cut path would name a different
    // file.
    if (joined.size() > static_cast<size_t>(nSize - 1))
        return false;
    CopyOut(lpszOutput, nSize, joined);
    return true;
}

// The folder must exist, the path need not. With "/srv" present and "/srv/new/x" missing, the loop
// moves "/x" and then "/new" into rest, resolves "/srv" and compares "/srv/new/x" with "/srv/".
bool IsPathResolvedInside(const char* lpszFolder, const char* lpszPath)
{
    char szRoot[PATH_MAX];
    char szReal[PATH_MAX];
    if (!lpszFolder || !lpszPath || !*lpszPath || !realpath(lpszFolder, szRoot))
        return false;
    std::string path = lpszPath;
    // Without this, the first cut at the last '/' would take off an empty name.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // The part that exists is resolved as the system would walk it; the names after it are made later as folders.
    std::string rest;
    while (!realpath(path.c_str(), szReal)) {
        struct stat st{};
        // Only a name that is not there at all is left for later: a link that leads nowhere yet could be
        // pointed anywhere once the folders below it are made.
        if (errno != ENOENT || lstat(path.c_str(), &st) == 0)
            return false;
        const size_t slash = path.rfind('/');
        // Gives up when no parent is left to try: a relative name without '/', or a path whose
        // only remaining '/' is the root.
        if (slash == std::string::npos || slash == 0)
            return false;
        rest = path.substr(slash) + rest;
        path.resize(slash);
    }
    const std::string resolved = std::string(szReal) + rest;
    std::string root = szRoot;
    // The folder itself counts as inside.
    if (resolved == root)
        return true;
    if (root != "/")
        root += '/';
    return resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0;
}

int64_t filelength2(int fd)
{
    // Fails on descriptors that cannot seek, such as pipes. Otherwise the position is remembered
    // and put back, so the caller's next read or write is not disturbed.
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0)
        return -1;
    const off_t end = lseek(fd, 0, SEEK_END);
    lseek(fd, position, SEEK_SET);
    return end;
}

// write may accept only part of the data, so the loop goes on from where it stopped. After a false
// return some of the data may already have been written; a length of zero succeeds without a
// write.
bool clibWriteAll(int fd, const void* lpData, size_t nLength)
{
    const auto* p = static_cast<const char*>(lpData);
    while (nLength > 0) {
        const ssize_t written = write(fd, p, nLength);
        // An interrupted write has stored nothing and is repeated. A result of zero counts as
        // failure below, which keeps the loop from spinning.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        p += written;
        nLength -= static_cast<size_t>(written);
    }
    return true;
}

char* GetModulePath(HMODULE hModule, char* lpszBuffer, int nSize)
{
    // Without a buffer the static one is used and the caller's size is ignored.
    if (!lpszBuffer) {
        lpszBuffer = g_szModulePath;
        nSize = MAX_PATH;
    }
    char szModule[MAX_PATH] = {};
    GetModuleFileName(hModule, szModule, MAX_PATH);
    std::string path = szModule;
    const size_t slash = LastSeparator(path);
    if (slash != std::string::npos)
        path.resize(slash + 1);
    CopyOut(lpszBuffer, nSize, path);
    return lpszBuffer;
}

char* ConvertAbsolutePath(const char* lpszPath, char* lpszOutput, int nSize)
{
    // The temporary string from ExecutableFolder lives until the whole call has finished, so its
    // c_str stays valid throughout.
    return ConvertAbsolutePathAt(ExecutableFolder().c_str(), lpszPath, lpszOutput, nSize);
}

// Strips blanks and one pair of quotes, puts the base in front if the path is relative, then
// normalises: base "/opt/app/" with "..\data\x" gives "/opt/data/x". The base is joined as it is
// and must end in a separator. Input and output may be the same buffer, as the work is done on
// copies.
char* ConvertAbsolutePathAt(const char* lpszBase, const char* lpszPath, char* lpszOutput, int nSize)
{
    if (!lpszOutput || nSize < 1)
        return lpszOutput;
    std::string text = lpszPath ? Cut(lpszPath, static_cast<size_t>(nSize - 1)) : std::string();
    text = TrimBlanks(text);
    if (text.size() > 1 && text.front() == '"' && text.back() == '"')
        text = TrimBlanks(text.substr(1, text.size() - 2));
    text = TrimBlanks(CompactAroundSeparators(text, "/\\:?\";|<>"));

    // A ':' anywhere, as in "c:/x", marks the text as complete already, so the base is not used.
    if (!StartsNetwork(text) && text.find(':') == std::string::npos) {
        const std::string base = lpszBase ? lpszBase : "";
        std::string combined;
        if (!text.empty() && IsSeparator(text[0])) {
            if (StartsNetwork(base)) {
                // The server part of the base: its two separators, the name and the separator after it.
                std::string prefix = base;
                size_t cut = prefix.find('/', 2);
                if (cut != std::string::npos)
                    prefix.resize(cut + 1);
                cut = prefix.find('\\', 2);
                if (cut != std::string::npos)
                    prefix.resize(cut + 1);
                // The separator doubled by this join is folded by Normalise: base "//srv/share/"
                // with "/x" becomes "//srv//x" and then "//srv/x".
                combined = prefix + text;
            } else {
                combined = text;
            }
        } else {
            combined = base + text;
        }
        text = Cut(Cut(combined, kPathChars), static_cast<size_t>(nSize - 1));
    }
    CopyOut(lpszOutput, nSize, Normalise(text));
    return lpszOutput;
}

// Edits in place: backslashes become '/', blanks around '/' and ':' go, and runs of either
// character shrink to one, apart from a leading "//".
char* TrimPath(char* lpszPath, int nSize)
{
    if (!lpszPath || nSize < 1)
        return lpszPath;
    std::string text = TrimBlanks(std::string(lpszPath, strnlen(lpszPath, static_cast<size_t>(nSize - 1))));
    for (char& ch : text)
        if (ch == '\\')
            ch = '/';
    // Must come before runs are folded, since a blank can hide one: "a/ /b" first becomes "a//b"
    // and then "a/b".
    text = CompactAroundSeparators(text, "/:");
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char ch = text[i];
        if (ch != '/' && ch != ':') {
            out += ch;
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] == ch)
            ++end;
        out += ch;
        if (i == 0 && ch == '/' && end - i >= 2)
            out += '/'; // a network path keeps its two leading slashes
        i = end;
    }
    CopyOut(lpszPath, nSize, out);
    return lpszPath;
}

// TrimPath plus a closing '/'. Empty text stays empty, as a lone '/' would turn it into the root.
char* TrimDir(char* lpszPath, int nSize)
{
    if (!TrimPath(lpszPath, nSize) || nSize < 1)
        return lpszPath;
    const size_t length = strlen(lpszPath);
    // Both the '/' and the terminator have to fit. With nSize 8, a length of 6 gets its slash and
    // a length of 7 is left without one.
    if (length > 0 && lpszPath[length - 1] != '/' && static_cast<int>(length) + 1 < nSize) {
        lpszPath[length] = '/';
        lpszPath[length + 1] = '\0';
    }
    return lpszPath;
}

// Cuts after the last separator, so "a/b.txt" becomes "a/". Text without a separator is taken
// whole as a folder name: "abc" becomes "abc/".
char* ConvertToDir(char* lpszPath, int nSize)
{
    if (!lpszPath || nSize < 1)
        return lpszPath;
    char* slash = nullptr;
    for (char* p = lpszPath; *p; ++p)
        if (IsSeparator(*p))
            slash = p;
    if (slash)
        slash[1] = '\0';
    return TrimDir(lpszPath, nSize);
}

// Keeps the final separator, ready for a name to be appended; a bare file name gives an empty
// result.
char* GetFileDir(const char* lpszPath, char* lpszOutput, int nSize)
{
    const std::string path = lpszPath ? lpszPath : "";
    const size_t slash = LastSeparator(path);
    CopyOut(lpszOutput, nSize, slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    return lpszOutput;
}

char* GetFilePathName(const char* lpszPath, char* lpszOutput, int nSize)
{
    const std::string path = FromText(lpszPath);
    const size_t slash = LastSeparator(path);
    CopyOut(lpszOutput, nSize, slash == std::string::npos ? path : path.substr(slash + 1));
    return lpszOutput;
}

// The folder part is removed first, so a dot in a folder name is not taken for the extension. Only
// the last dot counts: "a.tar.gz" gives "a.tar", and ".profile" gives an empty name.
char* GetFileName(const char* lpszPath, char* lpszOutput, int nSize)
{
    const std::string path = FromText(lpszPath);
    const size_t slash = LastSeparator(path);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    CopyOut(lpszOutput, nSize, name);
    return lpszOutput;
}

// The result has no dot: "a.tar.gz" gives "gz". "a" and "a." both give empty text and cannot be
// told apart.
char* GetFileExt(const char* lpszPath, char* lpszOutput, int nSize)
{
    const std::string path = FromText(lpszPath);
    const size_t slash = LastSeparator(path);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    CopyOut(lpszOutput, nSize, dot == std::string::npos ? std::string() : name.substr(dot + 1));
    return lpszOutput;
}

// True for folders as well as files. access follows links, so a link whose target is missing
// counts as absent.
bool IsPathExist(const char* lpszPath)
{
    return lpszPath && access(lpszPath, F_OK) == 0;
}

// Tests by opening for reading, so a file that is there but cannot be opened gives false. The
// second parameter is ignored.
bool IsPathExistEx(const char* lpszPath, bool)
{
    FILE* file = lpszPath ? clibOpenPrivateFile(lpszPath, "rb") : nullptr;
    if (!file)
        return false;
    fclose(file);
    return true;
}

// lstat reports the time of a link itself, not of its target. Zero stands for null or a failed
// lookup.
time_t GetFileModifyTime(const char* lpszPath)
{
    struct stat st{};
    return lpszPath && lstat(lpszPath, &st) == 0 ? st.st_mtime : 0;
}

// The folder is joined to the pattern and to the found names as it stands, so it must end in a
// separator. Matching directories stay, because unlink does not remove them.
void DeleteMatchFile(const char* lpszFolder, const char* lpszPattern)
{
    const std::string folder = lpszFolder ? lpszFolder : "";
    const std::string search = Cut(folder + (lpszPattern ? lpszPattern : ""), kPathChars);
    _finddata_t data;
    const intptr_t hFind = _findfirst(search.c_str(), &data);
    if (hFind == -1)
        return;
    do {
        unlink((folder + data.name).c_str());
    } while (_findnext(hFind, &data) == 0);
    _findclose(hFind);
}

// Empties the folder but leaves the folder itself, and does nothing unless it resolves to a place
// below home.
void DeleteDirInfo(const char* lpszFolder, bool bGuard)
{
    if (!lpszFolder)
        return;
    const size_t length = strlen(lpszFolder);
    // Catches drive roots: in "c:/" the last character but one is ':'.
    if (bGuard && length >= 2 && lpszFolder[length - 2] == ':')
        return;
    // The walk runs over the resolved folder, so a link in the given text cannot lead it elsewhere.
    std::string resolved;
    if (!ResolveInsideHome(lpszFolder, resolved))
        return;
    DeleteContents(resolved);
}

// Same effect as DeleteDirInfo: the contents go and the folder stays.
void DeleteDirs(const char* lpszFolder, bool bGuard)
{
    DeleteDirInfo(lpszFolder, bGuard);
}

// Creates every level in turn by ending the text at each '/' for a moment: "/a/b" makes "/a" and
// then "/a/b". The last name becomes a folder too, so a caller with a file path has to cut the
// file name off first. Results are ignored, since upper levels usually exist already.
void CreateDirs(const char* lpszPath)
{
    char szPath[MAX_PATH] = {};
    CopyOut(szPath, MAX_PATH, FromText(lpszPath));
    ReplaceString(szPath, static_cast<unsigned int>(strlen(szPath)), '\\', '/');
    size_t length = strlen(szPath);
    if (length > 0 && szPath[length - 1] != '/' && length < kPathChars) {
        szPath[length++] = '/';
        szPath[length] = '\0';
    }
    for (size_t i = 0; i < length; ++i) {
        // The leading '/', the one after a drive's ':' and the second of a pair have no new folder
        // name in front of them.
        if (szPath[i] != '/' || i == 0 || szPath[i - 1] == ':' || szPath[i - 1] == '/')
            continue;
        szPath[i] = '\0';
        CreateDirectory(szPath, nullptr);
        szPath[i] = '/';
    }
}

// Without wildcards this copies one file to the destination path. With them, only the folder part
// of the destination is used and found names are appended to it. Names beginning with '.' are
// skipped in the wildcard case.
void CopyMatchFile(const char* lpszSource, const char* lpszDestination, bool bFailIfExists, bool bClearReadOnly)
{
    if (!lpszSource || !lpszDestination)
        return;
    const std::string target = PrepareFolder(lpszDestination);
    std::string source = FromText(lpszSource);
    std::string destination = FromText(lpszDestination);
    for (std::string* text : {&source, &destination})
        for (char& ch : *text)
            if (ch == '\\')
                ch = '/';
    if (source.find_first_of("*?") == std::string::npos) {
        CopyOneFile(source.c_str(), destination.c_str(), bFailIfExists, bClearReadOnly);
        return;
    }
    const std::string folder = PrepareFolder(source.c_str());
    const size_t slash = source.rfind('/');
    const std::string pattern = slash == std::string::npos ? source : source.substr(slash + 1);

    _finddata_t data;
    const intptr_t hFind = _findfirst(source.c_str(), &data);
    if (hFind == -1)
        return;
    do {
        if (data.name[0] == '.')
            continue;
        const std::string from = Cut(folder + data.name, kPathChars);
        const std::string to = Cut(target + data.name, kPathChars);
        if (data.attrib & FILE_ATTRIBUTE_DIRECTORY)
            CopyMatchFile((from + "/" + pattern).c_str(), (to + "/").c_str(), bFailIfExists, bClearReadOnly);
        else
            CopyOneFile(from.c_str(), to.c_str(), bFailIfExists, bClearReadOnly);
    } while (_findnext(hFind, &data) == 0);
    _findclose(hFind);
}

// Appends the library's folder to PATH if it is not found there, then loads the library. The
// change to PATH stays in the process after the call, whether or not the load succeeds.
HMODULE LoadLibraryWithPath(const char* lpszPath)
{
    const std::string path = FromText(lpszPath);
    const size_t slash = LastSeparator(path);
    if (slash != std::string::npos) {
        const std::string folder = path.substr(0, slash);
        // Called with no buffer just to learn how much room the value takes.
        const DWORD needed = GetEnvironmentVariable("PATH", nullptr, 0);
        std::vector<char> value;
        try {
            value.assign(needed + 1 + folder.size() + 1, '\0');
        } catch (const std::bad_alloc&) {
            // value stays empty after a failed allocation, so PATH is left alone and the load is
            // still tried.
            clibReportVerify(__FILE__, __LINE__, "pszPathEnv!=NULL");
        }
        if (!value.empty()) {
            GetEnvironmentVariable("PATH", value.data(), static_cast<DWORD>(value.size()));
            const std::string current = value.data();
            bool present = false;
            for (size_t at = current.find(folder); at != std::string::npos && !folder.empty();
                 at = current.find(folder, at + 1)) {
                const size_t after = at + folder.size();
                // A hit counts only if the entry ends there, so "/opt/lib" is not taken as present
                // because of "/opt/lib64".
                if (after == current.size() || current[after] == ';') {
                    present = true;
                    break;
                }
            }
            if (!present)
                SetEnvironmentVariable("PATH", (current + ";" + folder).c_str());
        }
    }
    return LoadLibrary(lpszPath);
}

void AddEnvironmentSearchPath(const char* lpszFolder)
{
    constexpr size_t kValue = 4096;
    constexpr size_t kWork = 9120;
    constexpr int kFields = 1024;
    char szValue[kValue] = {};
    GetEnvironmentVariable("PATH", szValue, kValue);
    std::vector<char> work(kWork, '\0');
    // The fields are split in a copy, which leaves szValue whole for the new value built below.
    memcpy(work.data(), szValue, strnlen(szValue, kValue - 1));
    std::vector<char*> fields(kFields);
    const int count = ParseStrFields(work.data(), ';', false, fields.data(), kFields);
    const char* folder = lpszFolder ? lpszFolder : "";
    // An entry equal to the folder, ignoring case, leaves PATH unchanged.
    for (int i = 0; i < count; ++i)
        if (strcasecmp(fields[static_cast<size_t>(i)], folder) == 0)
            return;
    std::string value = Cut(std::string(szValue) + ";", kValue - 1);
    value = Cut(value + folder, kValue - 1);
    SetEnvironmentVariable("PATH", value.c_str());
}

// Cleans an absolute path in one separator style: "/a/ b /../c/" gives "/a/c/". Relative text
// returns false, as does a climb too far, and the output is then untouched. A null output buffer
// makes it a pure check.
bool TrimPathEx(const char* lpszPath, char* lpszOutput, unsigned int nSize, bool bWindowsStyle)
{
    if (!lpszPath)
        return false;
    const char separator = bWindowsStyle ? '\\' : '/';
    const std::string path = lpszPath;
    std::string root;
    if (path.size() >= 2 && path[0] == separator && path[1] == separator) {
        root = path.substr(0, 2);
    } else if (!bWindowsStyle) {
        if (path.empty() || path[0] != separator)
            return false;
        root = path.substr(0, 1);
    } else {
        if (path.size() < 2 || path[1] != ':')
            return false;
        root = path.substr(0, 3);
    }

    std::string result;
    size_t position = root.size();
    while (position < path.size()) {
        size_t end = path.find(separator, position);
        if (end == std::string::npos)
            end = path.size();
        std::string segment = path.substr(position, end - position);
        position = end + 1;
        // Empty and blank segments are dropped, which also folds repeated separators; blanks
        // around other segments are trimmed.
        const size_t first = segment.find_first_not_of(" \t\n\v\f\r");
        if (first == std::string::npos)
            continue;
        segment = segment.substr(first, segment.find_last_not_of(" \t\n\v\f\r") - first + 1);
        // Dots count as a climb only with a separator after them; at the end of the text they are
        // kept as a name.
        const bool follows = end < path.size();
        if (follows && segment.find_first_not_of('.') == std::string::npos) {
            // Each dot after the first removes one segment. When result holds no separator to cut
            // at, the whole call fails.
            for (size_t level = 1; level < segment.size(); ++level) {
                const size_t cut = result.rfind(separator);
                if (cut == std::string::npos)
                    return false;
                result.resize(cut);
            }
            continue;
        }
        if (!result.empty())
            result += separator;
        result += segment;
    }
    std::string full = root + result;
    if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1]))
        full[0] = full[1] = '\\';
    // The loop loses a closing separator, so it is restored here if the input had one.
    if (!path.empty() && path.back() == separator && full.back() != separator)
        full += separator;
    if (lpszOutput && nSize > 0)
        CopyOut(lpszOutput, static_cast<int>(std::min<unsigned int>(nSize, INT_MAX)), full);
    return true;
}

// Edits lpszPath in place, and leaves it unchanged when the result is false. All slashes are first
// turned to the chosen style, so the tests below look for one separator only.
bool TrimPathAtEx(char* lpszPath, unsigned int nSize, const char* lpszBase, bool bWindowsStyle)
{
    if (!lpszPath || nSize == 0)
        return false;
    const char separator = bWindowsStyle ? '\\' : '/';
    const char other = bWindowsStyle ? '/' : '\\';
    std::string path(lpszPath, strnlen(lpszPath, nSize - 1));
    std::string base = lpszBase ? lpszBase : "";
    for (char& ch : path)
        if (ch == other)
            ch = separator;
    for (char& ch : base)
        if (ch == other)
            ch = separator;

    const bool network = path.size() >= 2 && path[0] == separator && path[1] == separator;
    const bool absolute =
        bWindowsStyle ? (path.size() >= 2 && path[1] == ':') : (!path.empty() && path[0] == separator);
    std::string full;
    if (network || absolute) {
        full = path;
    } else {
        if (base.empty())
            return false;
        // In Windows style the base must carry a drive, so a network base is refused.
        if (bWindowsStyle && base.size() >= 2 && base[1] != ':')
            return false;
        // A path from the root of the drive borrows only the drive: "\x" with base "c:\app\" gives
        // "c:\x".
        if (bWindowsStyle && !path.empty() && path[0] == separator) {
            if (base.size() < 2)
                return false;
            full = base.substr(0, 2) + path;
        } else {
            if (base.back() != separator)
                return false;
            full = base + path;
        }
    }
    // full is a separate string, so lpszPath can serve as the output.
    return TrimPathEx(full.c_str(), lpszPath, nSize, bWindowsStyle);
}
