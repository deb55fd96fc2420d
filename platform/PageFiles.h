#pragma once
// What the home's web pages may touch of the home folder (Caches/home). The home also holds the session core's
// configuration, its key files, the root keys it trusts and the device identity; pages, and the transfers they
// start, reach only their data folder "tmp/" and, to read, their own folder "webApp/". Paths are judged after
// ".", ".." and every link that exists are resolved, and the resolved path is the one to use.

#include <QString>

#include <optional>

namespace platform {

// The absolute path with ".", ".." and every link that exists resolved, in the order the system follows them; a
// part that does not exist yet is kept as written. Empty for a relative path or one through a dangling link.
QString resolvedPath(const QString& path);

// The resolved path when it lies strictly inside the folder (itself resolved); nothing otherwise.
std::optional<QString> resolvedInside(const QString& path, const QString& folder);

enum class PageFileUse { Read, Write };

// The resolved absolute path when the pages may use it so: strictly inside the home's "tmp/", or, to read, its
// "webApp/"; nothing for anything else of the home (or outside it), nothing when either folder is itself a
// link elsewhere, and, to read, nothing for a file with more than one name (a hard link).
std::optional<QString> pageFile(const QString& home, const QString& path, PageFileUse use);

} // namespace platform
