// The default error table and the folder names of account ids.
#include "SessionManager/Base/DataServiceBase.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

TEST(DefErrTable, NumbersOfEitherSignReadTheirRow)
{
    struct Case {
        int number;
        int32_t code;
        std::string message;
    };
    const Case cases[] = {
        {0, 0, "成功"},
        {7, -11, "请求超时!"},
        {-7, -11, "请求超时!"},
        {19, -1506, "正在登陆,请稍后"},
        {20, -1507, "未初始化"},
        {22, -1702, "保存配置失败"},
        {-22, -1702, "保存配置失败"},
        // Past the table: the magnitude comes back as the code, with the "no such error" text.
        {23, 23, "无此错误信息"},
        {30, 30, "无此错误信息"},
        {-30, 30, "无此错误信息"},
        {INT_MIN, INT_MIN, "无此错误信息"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(GetDefErrCode(c.number), c.code);
        EXPECT_EQ(GetDefErrMsg(c.number), c.message);
    }
}

TEST(UserFolderName, SeparatorsAndControlBytesCannotLeaveTheUsersFolder)
{
    struct Case {
        std::string id;
        std::string folder;
    };
    const Case cases[] = {
        {"10086", "10086"},
        {"..", ".."}, // stays inside: the folder is "user_.."
        {"../../etc", "..%2F..%2Fetc"},
        {"a\\..\\b", "a%5C..%5Cb"},
        {std::string("a\tb\x7f"), "a%09b%7F"},
        {"\xd5\xc5\xc8\xfd", "\xd5\xc5\xc8\xfd"}, // GBK text passes as it is
    };
    for (const Case& c : cases) {
        char out[96];
        CMBClient::UserFolderName(c.id.c_str(), out, sizeof out);
        EXPECT_EQ(out, c.folder) << c.id;
    }
    // An escape that does not fit whole is left out, never cut in the middle.
    char small[5];
    CMBClient::UserFolderName("ab/c", small, sizeof small);
    EXPECT_STREQ(small, "ab");
}
