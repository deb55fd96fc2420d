#include "platform/PageFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// A home as the client unpacks and the core fills it: the pages' folders beside the core's configuration, key
// file, device identity, root keys and user folders, with links planted towards them.
class PageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = QFileInfo(dir.path()).canonicalFilePath();
        home = root + QStringLiteral("/home");
        for (const char* file : {"syscfg.json", "syscfg/rudiv.xml", "qinghe-Engine.cu.ini", "system.uid",
                                 "Certificate/HQ.pfx", "user/user_guest/system.uid", "tmp/mine.txt",
                                 "webApp/app/page.html", "outside.txt"})
            put(QString::fromUtf8(file));
        ASSERT_TRUE(QFile::link(home + QStringLiteral("/qinghe-Engine.cu.ini"), home + QStringLiteral("/tmp/key")));
        ASSERT_TRUE(QFile::link(home + QStringLiteral("/syscfg"), home + QStringLiteral("/tmp/cfg")));
        ASSERT_TRUE(QFile::link(home + QStringLiteral("/Certificate"), home + QStringLiteral("/webApp/certs")));
        ASSERT_TRUE(QFile::link(home + QStringLiteral("/webApp/app"), home + QStringLiteral("/tmp/pages")));
        ASSERT_TRUE(QFile::link(home + QStringLiteral("/tmp/mine.txt"), home + QStringLiteral("/user/mine")));
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere/x"), home + QStringLiteral("/tmp/dangling")));
        // Second names of the core's files, which no path tells from their first.
        ASSERT_EQ(::link(QFile::encodeName(home + QStringLiteral("/syscfg.json")).constData(),
                         QFile::encodeName(home + QStringLiteral("/tmp/hard")).constData()), 0);
        ASSERT_EQ(::link(QFile::encodeName(home + QStringLiteral("/system.uid")).constData(),
                         QFile::encodeName(home + QStringLiteral("/webApp/app/hard.html")).constData()), 0);
    }

    void put(const QString& name)
    {
        const QString path = (name == QLatin1String("outside.txt") ? root : home) + QLatin1Char('/') + name;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    QTemporaryDir dir;
    QString root, home;
};

TEST_F(PageFiles, OnlyWhatThePagesOwnIsTheirsToReadAndOnlyTheirDataFolderToWrite)
{
    struct Case {
        const char* path; // relative to the home unless absolute
        const char* read; // the resolved path, relative to the home; null when refused
        const char* write;
    };
    const Case cases[] = {
        {"tmp/mine.txt", "tmp/mine.txt", "tmp/mine.txt"},
        {"tmp/new/later.txt", "tmp/new/later.txt", "tmp/new/later.txt"}, // need not exist yet
        {"user/../tmp/./mine.txt", "tmp/mine.txt", "tmp/mine.txt"},
        {"user/mine", "tmp/mine.txt", "tmp/mine.txt"}, // a link into the data folder is judged where it leads
        {"webApp/app/page.html", "webApp/app/page.html", nullptr},
        {"tmp/pages/page.html", "webApp/app/page.html", nullptr},
        {"syscfg.json", nullptr, nullptr},
        {"syscfg/rudiv.xml", nullptr, nullptr},
        {"qinghe-Engine.cu.ini", nullptr, nullptr},
        {"system.uid", nullptr, nullptr},
        {"user/user_guest/system.uid", nullptr, nullptr},
        {"Certificate/HQ.pfx", nullptr, nullptr},
        {"tmp/../syscfg.json", nullptr, nullptr},
        {"webApp/../system.uid", nullptr, nullptr},
        {"tmp/key", nullptr, nullptr},
        {"tmp/cfg/rudiv.xml", nullptr, nullptr},
        {"tmp/cfg/../syscfg.json", nullptr, nullptr}, // ".." after a link leaves what the link leads to
        {"tmp/pages/../../system.uid", nullptr, nullptr},
        {"tmp/pages/../app/page.html", "webApp/app/page.html", nullptr},
        {"webApp/certs/HQ.pfx", nullptr, nullptr},
        {"tmp/dangling", nullptr, nullptr},
        {"tmp/hard", nullptr, "tmp/hard"}, // a save takes the name, not the file behind it
        {"webApp/app/hard.html", nullptr, nullptr},
        {"tmp", nullptr, nullptr},
        {"tmp/", nullptr, nullptr},
        {"webApp", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"../outside.txt", nullptr, nullptr},
        {"tmp/../../outside.txt", nullptr, nullptr},
        {"/etc/passwd", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString name = QString::fromUtf8(c.path);
        const QString path = name.startsWith(QLatin1Char('/')) ? name : home + QLatin1Char('/') + name;
        const std::optional<QString> read = platform::pageFile(home, path, platform::PageFileUse::Read);
        const std::optional<QString> write = platform::pageFile(home, path, platform::PageFileUse::Write);
        EXPECT_EQ(read, c.read ? std::optional(home + QLatin1Char('/') + QString::fromUtf8(c.read)) : std::nullopt);
        EXPECT_EQ(write, c.write ? std::optional(home + QLatin1Char('/') + QString::fromUtf8(c.write)) : std::nullopt);
    }
    // A name relative to somewhere else, or one with a NUL, names nothing.
    EXPECT_FALSE(platform::pageFile(home, QStringLiteral("tmp/mine.txt"), platform::PageFileUse::Read));
    EXPECT_FALSE(platform::pageFile(home, home + QStringLiteral("/tmp/a") + QChar(u'\0') + QStringLiteral("b"),
                                    platform::PageFileUse::Write));
}

// The pages' folders themselves may not be links elsewhere: whatever they lead to would become the pages'.
TEST_F(PageFiles, APagesFolderThatIsALinkElsewhereGivesNothing)
{
    ASSERT_TRUE(QDir(home + QStringLiteral("/tmp")).removeRecursively());
    ASSERT_TRUE(QDir(home + QStringLiteral("/webApp")).removeRecursively());
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/syscfg"), home + QStringLiteral("/tmp")));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/Certificate"), home + QStringLiteral("/webApp")));
    for (const char* name : {"tmp/rudiv.xml", "tmp/new.txt", "webApp/HQ.pfx"}) {
        SCOPED_TRACE(name);
        const QString path = home + QLatin1Char('/') + QString::fromUtf8(name);
        EXPECT_FALSE(platform::pageFile(home, path, platform::PageFileUse::Read));
        EXPECT_FALSE(platform::pageFile(home, path, platform::PageFileUse::Write));
    }
}

// The home named through a link is the same home.
TEST_F(PageFiles, AHomeNamedThroughALinkIsResolvedFirst)
{
    const QString alias = root + QStringLiteral("/alias");
    ASSERT_TRUE(QFile::link(home, alias));
    EXPECT_EQ(platform::pageFile(alias, alias + QStringLiteral("/tmp/mine.txt"), platform::PageFileUse::Read),
              std::optional(home + QStringLiteral("/tmp/mine.txt")));
    EXPECT_FALSE(platform::pageFile(alias, alias + QStringLiteral("/system.uid"), platform::PageFileUse::Read));
}

TEST_F(PageFiles, ResolvedInsideKeepsToTheFolder)
{
    const QString pages = home + QStringLiteral("/webApp");
    EXPECT_EQ(platform::resolvedInside(pages + QStringLiteral("//app/../app/page.html"), pages),
              std::optional(pages + QStringLiteral("/app/page.html")));
    EXPECT_FALSE(platform::resolvedInside(pages + QStringLiteral("/certs/HQ.pfx"), pages));
    EXPECT_FALSE(platform::resolvedInside(pages + QStringLiteral("/../syscfg.json"), pages));
    EXPECT_FALSE(platform::resolvedInside(pages, pages));
    EXPECT_FALSE(platform::resolvedInside(pages + QStringLiteral("/app/page.html"), root + QStringLiteral("/missing")));
}

} // namespace
