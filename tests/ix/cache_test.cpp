/*
 * Checks how values travel between answers, the cache, the cookie buffer and the next request.
 * Answers are read from text, their cookies or flagged columns are saved, and a request writer
 * then fills its columns from what was saved. The expected request text shows which ids were taken
 * and in which order. TraceCapture confirms the message when a save or a fill is refused.
 */
#include "ix/IxDatasetFixtures.h"
#include "ix/IxDictFixtures.h"
#include "ix/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string CacheValue(CWtCache& cache, unsigned short id)
{
    unsigned char value[64];
    unsigned short length = 0;
    if (!cache.GetCacheItemAsBinary(id, sizeof(value), value, &length))
        return "<none>";
    return std::string(reinterpret_cast<char*>(value), length);
}

} // namespace

TEST(IxCache, AnswerCookiesGoToCacheAndCookieBuffer)
{
    const std::string answer = "IX,SPEC=802,STRUCT=T\r\n0||1|5=x&junk&7=yz&=|\r\n1|\r\nv|\r\n";
    CWtCache cache;
    IxReader withCache(answer, nullptr, &cache);
    ASSERT_TRUE(withCache.Open()); // the open saves them
    EXPECT_EQ(CacheValue(cache, 5), "x");
    EXPECT_EQ(CacheValue(cache, 7), "yz");
    EXPECT_EQ(CacheValue(cache, 0), "");

    unsigned char records[64] = {};
    std::vector<unsigned char> text(answer.begin(), answer.end());
    // The last argument is the number of bytes already used: 0 here, as the save is to fill the
    // buffer, and the full size where a test hands in finished records.
    CIXCommon ds(nullptr, records, sizeof(records), 0);
    ASSERT_TRUE(ds.CreateStructToNodeRead("T", text.data(), static_cast<unsigned>(text.size())));
    ASSERT_TRUE(ds.SaveCookiesFields());
    // A record is a two-byte id, a two-byte length and the value, so "x", "yz" and an empty value
    // take 4 + 1, 4 + 2 and 4 + 0 bytes.
    EXPECT_EQ(ds.m_dwCookieBufUsed, 5u + 6u + 4u);
    EXPECT_EQ(records[0], 5);
    EXPECT_EQ(records[2], 1);
    EXPECT_EQ(records[4], 'x');
    TraceCapture trace;
    EXPECT_FALSE(ds.SaveCookiesFields()); // the same ids again
    EXPECT_TRUE(trace.Contains("CIXCommon::SaveCookiesFields:缓存字段ID重复"));
}

TEST(IxCache, CachedColumnsOfAnAnswerFillTheNextRequest)
{
    CIXDict dict;
    // The last argument sets the cache flag: fields 2 and 3 have it, field 1 does not.
    const tagFIELDINFO fields[] = {MakeField(1, "plain"), MakeField(2, "cached", 0, 10, 1), MakeField(3, "also", 0, 10, 1)};
    ASSERT_TRUE(dict.RegisterFieldInfos(fields, 3, false));
    const unsigned short answerIds[] = {1, 2};
    const unsigned short requestIds[] = {1, 2, 3};
    ASSERT_TRUE(dict.RegisterStruct(11, answerIds, 2, false));
    ASSERT_TRUE(dict.RegisterStruct(12, requestIds, 3, false));

    CWtCache cache;
    unsigned char other[] = "other";
    ASSERT_TRUE(cache.SetCacheItemAsBinary(1, other, 5)); // not a cached column of the request
    IxReader answer("0||1|||\r\nnot|kept|\r\n", &dict, &cache);
    ASSERT_TRUE(answer.ds.CreateStructToHostRead(static_cast<unsigned short>(11), answer.bytes.data(),
                                                 static_cast<unsigned>(answer.bytes.size())));
    // A host-read open is a request form: saving needs an answer's return line.
    EXPECT_FALSE(answer.ds.SaveCacheFields());
    // The same text opened as a node read counts as an answer, so its flagged column can be saved.
    IxReader reply("0||1|||\r\nnot|kept|\r\n", &dict, &cache);
    ASSERT_TRUE(reply.Open(11));
    ASSERT_TRUE(reply.ds.SaveCacheFields());
    EXPECT_EQ(CacheValue(cache, 2), "kept");

    // A dictionary-form request takes only its cache-flagged columns.
    std::vector<unsigned char> buffer(256);
    CIXCommon request(&dict, &cache);
    ASSERT_TRUE(request.CreateStructToNodeWrite(static_cast<unsigned short>(12), buffer.data(), 256));
    ASSERT_TRUE(request.InitBuffer());
    ASSERT_TRUE(request.SetCacheAndCookiesItems());
    ASSERT_TRUE(request.AddEOL());
    ASSERT_TRUE(request.SetEOR());
    // Column 1 stays empty although the cache holds "other" for it, column 2 takes "kept", and
    // column 3 is flagged but has nothing cached.
    EXPECT_EQ(TextOf(request), "|kept||\r\n");
}

TEST(IxCache, SelfDescribingRequestTakesEveryCachedAndCookieId)
{
    CWtCache cache;
    unsigned char a[] = "A";
    ASSERT_TRUE(cache.SetCacheItemAsBinary(3, a, 1));
    // Cookie buffer records: id 4 "bb", id 5 "c".
    unsigned char records[] = {4, 0, 2, 0, 'b', 'b', 5, 0, 1, 0, 'c'};
    std::vector<unsigned char> buffer(256);
    CIXCommon ds(nullptr, records, sizeof(records), sizeof(records));
    ds.SetCache(&cache);
    ASSERT_TRUE(ds.CreateStructToNodeWrite("S", buffer.data(), 256));
    ASSERT_TRUE(ds.InitBuffer());
    ASSERT_TRUE(ds.SetCacheAndCookiesItems());
    ASSERT_TRUE(ds.AddEOL());
    ASSERT_TRUE(ds.SetEOR());
    // With no dictionary the request lists its own ids: 3 from the cache, then 4 and 5 from the
    // cookie records. SPEC is written in decimal, and 2322 is 0x912.
    EXPECT_EQ(TextOf(ds), "IX,SPEC=2322,STRUCT=S\r\n3|4|5|\r\nA|bb|c|\r\n");

    TraceCapture trace;
    // Three bytes cannot hold even the four of a record's id and length.
    unsigned char broken[] = {4, 0, 9};
    CIXCommon bad(nullptr, broken, sizeof(broken), sizeof(broken));
    ASSERT_TRUE(bad.CreateStructToNodeWrite("S", buffer.data(), 256));
    ASSERT_TRUE(bad.InitBuffer());
    EXPECT_FALSE(bad.SetCacheAndCookiesItems());
    EXPECT_TRUE(trace.Contains("CIXCommon::SetCacheAndCookiesItems:缓存缓冲区异常"));
}
