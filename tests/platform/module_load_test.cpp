// Loading a module at run time: files that are missing, are no library or are a library but no plugin are each
// skipped with their reason, and the caller gets every reason instead of a crash.

#include "platform/ModuleLoad.h"
#include "support/GarbageModule.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

namespace {

// The file of a shared library this program has loaded (a real library, but no plugin).
QString loadedLibraryFile(const void* symbol)
{
    Dl_info info{};
    return dladdr(symbol, &info) && info.dli_fname ? QString::fromLocal8Bit(info.dli_fname) : QString();
}

TEST(ModuleLoad, EveryFileThatDoesNotLoadIsNamedWithItsReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("garbage.so"));
    ASSERT_TRUE(writeGarbageModule(garbage));
    const QString missing = dir.filePath(QStringLiteral("absent/module.so"));
    const QString library = loadedLibraryFile(reinterpret_cast<const void*>(&qVersion));
    ASSERT_FALSE(library.isEmpty());

    const struct {
        const char* name;
        QStringList files;
        QStringList reasons; // each must be in the error
    } cases[] = {
        {"nothing to try", {}, {QStringLiteral("no module to load")}},
        {"missing", {missing}, {missing + QStringLiteral(": no such file")}},
        {"not a library", {garbage}, {garbage}},
        {"a library but no plugin", {library}, {library}},
        {"all of them", {missing, garbage, library}, {missing, garbage, library}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        QString error = QStringLiteral("stale");
        QObject* root = platform::loadModuleRoot(
            c.files, [&asked](QObject*) { return ++asked > 0; }, QStringLiteral("not ours"), &error);
        EXPECT_EQ(root, nullptr);
        EXPECT_EQ(asked, 0) << "no root object to judge";
        for (const QString& reason : c.reasons)
            EXPECT_TRUE(error.contains(reason)) << error.toStdString();
        EXPECT_EQ(error.count(QStringLiteral("; ")), qMax<qsizetype>(0, c.files.size() - 1)) << error.toStdString();
    }
}

} // namespace
