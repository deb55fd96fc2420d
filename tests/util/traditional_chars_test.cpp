#include "util/TraditionalChars.h"

#include "platform/Bundle.h"
#include "platform/UserFolders.h"
#include "util/BridgeText.h"
#include "util/KivUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The map is loaded once per process, so each scenario runs in a child process of its own and reports by its exit
// code which check failed (0: all held).
namespace {

std::string Gbk(const char* utf8) { return strUtf8ToGBK(utf8); }

void WriteMap(const QString& path, const std::string& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::_Exit(90);
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

#define CHILD_CHECK(code, condition) \
    do {                             \
        if (!(condition))            \
            std::_Exit(code);        \
    } while (0)

void LoadedMapScenario()
{
    QTemporaryDir root;
    platform::UserFolders::setRoot(root.path());
    // 國 for 国, a second line for 国 (a conflict, reported and ignored), a four-byte line (skipped), 發 for 发, then
    // an over-long line that ends the loading before 門 for 门.
    const std::string map = Gbk("國国") + "\r\n" + Gbk("囯国") + "\r\n" + Gbk("後后") + "\n" + Gbk("發发") + "\r\n" +
                            "0123456789\n" + Gbk("門门") + "\n";
    WriteMap(KivUtil::GetHomePath() + QStringLiteral("/misc/FT2JT.dat"), map);
    const QString report = root.path() + QStringLiteral("/stdout.txt");
    CHILD_CHECK(20, std::freopen(QFile::encodeName(report).constData(), "w", stdout) != nullptr);
    KivUtil::InitJTFTDict();
    std::fflush(stdout);
    QFile reported(report);
    CHILD_CHECK(21, reported.open(QIODevice::ReadOnly));
    CHILD_CHECK(22, reported.readAll() == QByteArray::fromStdString("有冲突:" + Gbk("囯国") + "\n"));

    CHILD_CHECK(1, KivUtil::JT2FT(QStringLiteral("中国发展")) == QStringLiteral("中國發展"));
    CHILD_CHECK(2, KivUtil::JT2FT(QStringLiteral("后门")) == QStringLiteral("后门"));
    CHILD_CHECK(3, KivUtil::JT2FT(QStringLiteral("a\U0001F600")) == std::nullopt);
    CHILD_CHECK(4, KivUtil::JT2FT(QString()) == std::nullopt);
    CHILD_CHECK(5, KivUtil::F(QStringLiteral("国")) == QStringLiteral("国")); // flag off
    KivUtil::SetFTFlag(true);
    CHILD_CHECK(6, KivUtil::GetFTFlag());
    CHILD_CHECK(7, KivUtil::F(QStringLiteral("国")) == QStringLiteral("國"));
    CHILD_CHECK(8, KivUtil::F(QStringLiteral("a\U0001F600")) == QStringLiteral("a\U0001F600"));

    // GBK text: a lone lead byte at the end becomes 0; FF FF is left alone.
    const std::string text = "x" + Gbk("国") + "\xFF\xFF" + "\xB9";
    std::string out(text.size(), '#');
    CHILD_CHECK(9, JT2FT(text.c_str(), out.data()) == text.size());
    CHILD_CHECK(10, out == "x" + Gbk("國") + "\xFF\xFF" + std::string(1, '\0'));
    unsigned char pair[2];
    const unsigned char ff[2] = {0xFF, 0xFF};
    CHILD_CHECK(11, regular_tranf_simple(ff, pair) == 0 && pair[0] == 0xFF && pair[1] == 0xFF);
    // The market type names came with the map.
    CHILD_CHECK(12, KivUtil::GetMarketDes(QStringLiteral("HSI"), 27) == QStringLiteral("香港指数"));
    std::_Exit(0);
}

void MissingMapScenario()
{
    QTemporaryDir root;
    QTemporaryDir resources;
    platform::UserFolders::setRoot(root.path());
    platform::Bundle::setResourceRoot(resources.path());
    KivUtil::InitJTFTDict();
    CHILD_CHECK(1, KivUtil::JT2FT(QStringLiteral("中国")) == QStringLiteral("中国"));
    // A map placed afterwards is not read: the map loads once.
    WriteMap(KivUtil::GetHomePath() + QStringLiteral("/misc/FT2JT.dat"), Gbk("國国") + "\n");
    KivUtil::InitJTFTDict();
    CHILD_CHECK(2, KivUtil::JT2FT(QStringLiteral("中国")) == QStringLiteral("中国"));
    std::_Exit(0);
}

// The map the application ships (generated from OpenCC's character table), found among the resources when the
// home folder has none.
void ShippedMapScenario()
{
    QTemporaryDir root;
    platform::UserFolders::setRoot(root.path());
    platform::Bundle::setResourceRoot(QStringLiteral(QH_SOURCE_RESOURCES));
    KivUtil::InitJTFTDict();
    struct Pair {
        const char16_t* simplified;
        const char16_t* traditional;
    } pairs[] = {
        {u"国", u"國"}, {u"发", u"發"}, {u"门", u"門"}, {u"龙", u"龍"}, {u"书", u"書"}, {u"买卖", u"買賣"},
        {u"涨跌", u"漲跌"}, {u"东方", u"東方"}, {u"后", u"後"}, {u"面", u"面"}, {u"股票", u"股票"},
    };
    int code = 1;
    for (const Pair& p : pairs) {
        const QString simplified = QString::fromUtf16(p.simplified);
        const QString traditional = QString::fromUtf16(p.traditional);
        // Simplified text becomes traditional; traditional text, already there, stays as it is.
        CHILD_CHECK(code++, KivUtil::JT2FT(simplified) == traditional);
        CHILD_CHECK(code++, KivUtil::JT2FT(traditional) == traditional);
    }
    std::_Exit(0);
}

// A pipe in the home's place of the map (nothing at its other end) is neither waited on nor read: the shipped map
// serves, and the pipe stays where it is. The alarm ends a child that waits.
void PipeInTheHomeScenario()
{
    alarm(10);
    QTemporaryDir root;
    platform::UserFolders::setRoot(root.path());
    platform::Bundle::setResourceRoot(QStringLiteral(QH_SOURCE_RESOURCES));
    const QString map = KivUtil::GetHomePath() + QStringLiteral("/misc/FT2JT.dat");
    CHILD_CHECK(1, QDir().mkpath(QFileInfo(map).path()));
    CHILD_CHECK(2, mkfifo(QFile::encodeName(map).constData(), 0600) == 0);
    KivUtil::InitJTFTDict();
    CHILD_CHECK(3, KivUtil::JT2FT(QStringLiteral("国")) == QStringLiteral("國"));
    struct stat st{};
    CHILD_CHECK(4, lstat(QFile::encodeName(map).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    std::_Exit(0);
}

// The loader itself, given a pipe: it returns without a map rather than wait.
void PipeGivenToTheLoaderScenario()
{
    alarm(10);
    QTemporaryDir root;
    const QByteArray pipe = QFile::encodeName(root.filePath(QStringLiteral("FT2JT.dat")));
    CHILD_CHECK(1, mkfifo(pipe.constData(), 0600) == 0);
    init_map_array(pipe.constData());
    CHILD_CHECK(2, KivUtil::JT2FT(QStringLiteral("国")) == QStringLiteral("国"));
    std::_Exit(0);
}

} // namespace

TEST(TraditionalChars, APipeInPlaceOfTheMapIsNotWaitedOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(PipeInTheHomeScenario(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(PipeGivenToTheLoaderScenario(), ::testing::ExitedWithCode(0), "");
}

TEST(TraditionalChars, TheShippedMapConvertsWellKnownPairs)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ShippedMapScenario(), ::testing::ExitedWithCode(0), "");
}

TEST(TraditionalChars, MapConvertsSimplifiedCharacters)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LoadedMapScenario(), ::testing::ExitedWithCode(0), "");
}

TEST(TraditionalChars, NoMapLeavesTextAlone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MissingMapScenario(), ::testing::ExitedWithCode(0), "");
}
