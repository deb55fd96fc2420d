#pragma once
// What the home's web pages may touch of the home folder (Caches/home). The home also holds the session core's
// configuration, its key files, the root keys it trusts and the device identity; pages, and the transfers they
// start, reach only their data folder "tmp/" and, to read, their own folder "webApp/". Paths are judged after
// ".", ".." and every link that exists are resolved, and the resolved path is the one to use.

#include <QByteArray>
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

// The one way the pages' files are opened (the runtime's clibOpenInside): the name, relative to the folder, is
// reached from the folder's descriptor without following a link, and what was opened must be a regular file with one
// name. The bytes (at most maxSize of them, else nothing), or nothing when it cannot be had so.
std::optional<QByteArray> readFileInside(const QString& folder, const QString& relative, qint64 maxSize);

// A name the pages give, relative to the home, made plain ("." and ".." applied to the text): nothing when it is
// absolute, leaves the home, or lies outside "tmp/" (and, to read, "webApp/").
std::optional<QString> pageFileName(const QString& name, PageFileUse use);
// The page file's bytes, read through the one open above; nothing for a name pageFileName refuses.
std::optional<QByteArray> readPageFile(const QString& home, const QString& name, qint64 maxSize);
// Replaces the page file (under "tmp/" only; missing folders made) through the home's descriptor: a link or a
// second name in its place is replaced, never written through. False with error (an errno value) on any failure.
bool writePageFile(const QString& home, const QString& name, const QByteArray& bytes, int* error = nullptr);

} // namespace platform
