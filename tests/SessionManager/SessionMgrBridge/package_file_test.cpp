// Text files out of a zip package through the bridge and the core's package file service: read at the first size
// or again at their own, cut at a zero byte, refused when not UTF-8, missing or outside the package.
#include "BridgeRig.h"

#include "tests/SessionManager/LocalServices/ZipWriter.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

TEST(BridgePackageFiles, FilesOfAZipPackageAreReadWholeAtEitherSize)
{
    App();
    UserRoot root;
    root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user","ZipPackageList":"/res"}})");
    const std::string at(102400, 'a');
    const std::string over = std::string(102400, 'b') + "c";
    const struct {
        const char* name;
        std::string bytes;
        std::optional<QString> text; // nullopt: no text
    } files[] = {
        {"at.txt", at, QString::fromStdString(at)},
        {"over.txt", over, QString::fromStdString(over)},
        {"zero.txt", std::string("before\0after", 12), QStringLiteral("before")},
        {"zero_over.txt", std::string(102401, 'e').replace(3, 1, 1, '\0'), QStringLiteral("eee")},
        {"utf8.txt", "\xe8\xa1\x8c\xe6\x83\x85", QStringLiteral("行情")},
        {"gbk.txt", "\xd0\xd0\xc7\xe9", std::nullopt},
        {"empty.txt", "", std::nullopt},
    };
    std::vector<ZipMember> members;
    for (const auto& file : files)
        members.push_back({file.name, file.bytes, file.bytes.size() % 2 ? 0 : Z_DEFLATED, ""});
    std::filesystem::create_directories(root.Home() + "/res/pkg");
    ASSERT_TRUE(WriteZip(root.Home() + "/res/pkg/pkg.zip", members));

    SessionMgr mgr;
    SessionMgrBridge bridge(&mgr);
    ASSERT_TRUE(bridge.Init(QStringLiteral("1.00")));
    for (const auto& file : files) {
        const QString text = bridge.GetFileFromDataService(QString::fromStdString(root.Home() + "/res/pkg/" + file.name));
        if (file.text) {
            EXPECT_EQ(text.size(), file.text->size()) << file.name;
            EXPECT_EQ(text, *file.text) << file.name;
        } else {
            EXPECT_TRUE(text.isNull()) << file.name;
        }
    }
    for (const std::string& path : {root.Home() + "/res/pkg/missing.txt", root.Home() + "/res/other/at.txt",
                                     root.Home() + "/res/pkg/../pkg/at.txt/x"})
        EXPECT_TRUE(bridge.GetFileFromDataService(QString::fromStdString(path)).isNull()) << path;
}

} // namespace
