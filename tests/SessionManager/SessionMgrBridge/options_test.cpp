// The bridge's option switches, market questions and text files over the real core's package file service: the
// file read at the first size or again at its own, cut at a zero byte, refused when it is not UTF-8 or not served.
#include "BridgeRig.h"

#include "util/MarketType.h"

#include <gtest/gtest.h>

using namespace bridgetest;

namespace {

// Each row gives a query and the whole map expected back, so a surplus key fails the comparison as
// surely as a wrong value. Unknown or missing message types must give an empty map.
TEST(BridgeOptions, MarketQuestionsAnswerByMessageTypeAndAnythingElseGivesNothing)
{
    App();
    SessionMgr mgr;
    SessionMgrBridge bridge(&mgr);
    const QVariantMap none;
    struct Case {
        QVariantMap ask;
        QVariantMap answer;
    };
    // PARAM0 counts the same as the number 4 or the text "4", while the message type is matched by
    // case: "getscjc" gets nothing. The SCJC and first TYPE answers are computed with the util
    // functions themselves, so those rows check that the bridge passes values through, not what
    // the values are.
    const std::vector<Case> cases = {
        {{{"MSGTYPE", "GETSCJC"}, {"PARAM0", 4}}, {{"SCJC", QString::fromStdString(GetSCJc(4))}}},
        {{{"MSGTYPE", "GETSCJC"}, {"PARAM0", "4"}}, {{"SCJC", QString::fromStdString(GetSCJc(4))}}},
        {{{"MSGTYPE", "GETBIGSCTYPE"}, {"PARAM0", 1}, {"PARAM1", "600000"}},
         {{"TYPE", QVariant::fromValue(static_cast<quint64>(GetBigSCType(1)))}}},
        {{{"MSGTYPE", "GETBIGSCTYPE"}, {"PARAM0", 999}}, {{"TYPE", QVariant::fromValue(quint64(0))}}},
        {{{"MSGTYPE", "GETBREEDTYPESTR"}, {"PARAM0", 0}, {"PARAM1", "159001"}}, {{"TYPE", "JYSJJ"}}},
        {{{"MSGTYPE", "GETBREEDTYPESTR"}, {"PARAM0", -1}, {"PARAM1", "00700"}}, {{"TYPE", "HKGG"}}},
        {{{"MSGTYPE", "getscjc"}, {"PARAM0", 4}}, none},
        {{{"PARAM0", 4}}, none},
        {{}, none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bridge.GetOption(c.ask), c.answer) << c.ask.value("MSGTYPE").toString().toStdString();
}

// The steps run in order on one bridge, so each expected flag depends on the steps before it:
// "UNKNOWN" expects true only because the set message came first.
TEST(BridgeOptions, ForceLevelOneFlagFollowsItsTwoMessagesAndOthersLeaveIt)
{
    App();
    SessionMgr mgr;
    SessionMgrBridge bridge(&mgr);
    const std::vector<std::pair<QString, bool>> steps = {
        {"SETFORCETARGETL1", true}, {"UNKNOWN", true},          {"CLEARCACHE", true},
        {"", true},                 {"UNSETFORCETARGETL1", false}, {"SETFORCETARGETL1", true}};
    for (const auto& [type, expected] : steps) {
        // Without a started core the cloud and cache messages find nothing and do nothing.
        bridge.SetOption({{"MSGTYPE", type}});
        // Sent after every step, so it is tried with the flag both set and cleared and must change
        // neither.
        bridge.SetOption({{"MSGTYPE", "ZXGAUTOSYNC_CHANGE"}});
        EXPECT_EQ(bridge.ForceTargetL1(), expected) << type.toStdString();
    }
}

TEST(BridgeOptions, PackageFilesAreReadWholeAtEitherSizeCutAtAZeroByteAndRefusedWhenNotText)
{
    App();
    UserRoot root;
    root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user","FileSecurityList":"/web"}})");
    // The two sizes lie on either side of a boundary: 102400 bytes, and one byte more. The odd
    // last "c" of the longer file would be missing from the text if the read stopped at 102400.
    const std::string at = std::string(102400, 'a');
    const std::string over = std::string(102400, 'b') + "c";
    const std::string large = std::string(300000, 'd');
    const struct {
        const char* name;
        std::string bytes;
        std::optional<QString> text; // nullopt: no text
    } files[] = {
        {"at.txt", at, QString::fromStdString(at)},
        {"over.txt", over, QString::fromStdString(over)},
        {"large.txt", large, QString::fromStdString(large)},
        {"zero.txt", std::string("before\0after", 12), QStringLiteral("before")},
        {"zero_over.txt", std::string(102401, 'e').replace(5, 1, 1, '\0'), QStringLiteral("eeeee")},
        {"utf8.txt", "\xe8\xa1\x8c\xe6\x83\x85", QStringLiteral("行情")},
        {"gbk.txt", "\xd0\xd0\xc7\xe9", std::nullopt},
        {"leading_zero.txt", std::string("\0x", 2), std::nullopt},
        {"empty.txt", "", std::nullopt},
    };
    for (const auto& file : files)
        root.WriteHome(std::string("web/") + file.name, file.bytes);
    // This file really exists, so a null answer for it further down comes from its folder not
    // being listed and not from a missing file.
    root.WriteHome("other/unlisted.txt", "not served");

    SessionMgr mgr;
    SessionMgrBridge bridge(&mgr);
    EXPECT_TRUE(bridge.GetFileFromDataService(QString::fromStdString(root.Home() + "/web/at.txt")).isNull())
        << "no service before the core starts";
    // Fatal on failure, because without a started core the rows that expect no text would pass for
    // the wrong reason.
    ASSERT_TRUE(bridge.Init(QStringLiteral("1.00")));
    for (const auto& file : files) {
        const QString text = bridge.GetFileFromDataService(QString::fromStdString(root.Home() + "/web/" + file.name));
        if (file.text) {
            EXPECT_EQ(text, *file.text) << file.name;
        } else {
            EXPECT_TRUE(text.isNull()) << file.name;
        }
    }
    // The third path starts inside the listed folder but leads to the existing unlisted file, so
    // comparing the start of the path alone would not be enough to refuse it.
    for (const std::string& path : {root.Home() + "/web/missing.txt", root.Home() + "/other/unlisted.txt",
                                     root.Home() + "/web/../other/unlisted.txt", std::string("/etc/hostname")})
        EXPECT_TRUE(bridge.GetFileFromDataService(QString::fromStdString(path)).isNull()) << path;
}

} // namespace
