// The decisions of a synchronisation task and the codecs of its downloads and uploads. OpenSSL's Base64 and zlib
// itself are the oracles of the encoded forms.

#include "SessionManager/DataService_FW/SelfStockSync.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

// Checks the pure functions behind a self-stock synchronisation against tables and against
// encodings made independently by OpenSSL and zlib. The helpers form two opposite chains: Deflate
// then OracleBase64 builds what DecodeDownload must unpack, and OracleUnbase64 then Inflate
// unpacks what EncodeUpload has built. StockList supplies text that compresses well and Noise
// supplies bytes that do not, so a test can choose which way the encoder goes. The decision tests
// walk tables of inputs and name the failing row in their message. No state is shared between
// tests.
std::string OracleBase64(const std::string& bytes)
{
    // Base64 writes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a zero
    // terminator that its return value leaves out. For 4 bytes that is 4 * 2 + 1 = 9 places, of
    // which 8 are returned.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

// Takes unbroken Base64 text and returns the bytes, or an empty string when OpenSSL rejects the
// text.
std::string OracleUnbase64(const std::string& text)
{
    std::vector<unsigned char> out(text.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0)
        return {};
    // "QQ==" is reported as 3 bytes; its two padding signs bring n down to 1, the real length.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --n; // EVP_DecodeBlock counts the padding as bytes
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

std::string Deflate(const std::string& bytes)
{
    // compressBound gives the worst-case size, so compress cannot run out of room even for input
    // that grows.
    std::vector<unsigned char> out(compressBound(static_cast<uLong>(bytes.size())));
    // Goes in as the capacity of the buffer and comes out as the number of bytes written.
    uLongf n = static_cast<uLongf>(out.size());
    EXPECT_EQ(compress(out.data(), &n, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size())),
              Z_OK);
    return std::string(reinterpret_cast<char*>(out.data()), n);
}

// The size must be at least the length of the original bytes, otherwise uncompress fails for lack
// of room. A failure returns a marker text, so that a comparison with the expected content fails
// visibly.
std::string Inflate(const std::string& bytes, size_t size)
{
    std::vector<unsigned char> out(size);
    uLongf n = static_cast<uLongf>(size);
    if (uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size())) !=
        Z_OK)
        return "<broken>";
    return std::string(reinterpret_cast<char*>(out.data()), n);
}

// Each full line has 9 characters, such as "1600000\r\n". The list is cut to the exact size, so
// its last line may be incomplete: 1023 bytes come from 114 lines (1026 characters) less the last
// 3.
std::string StockList(size_t size)
{
    std::string list;
    for (int i = 0; list.size() < size; ++i)
        list += "1" + std::to_string(600000 + i) + "\r\n";
    list.resize(size);
    return list;
}

// The fixed seed yields the same bytes on every run, which keeps the size of their compressed
// form, and so the expected results, stable.
std::string Noise(size_t size)
{
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

// Type 0 selects the stock-list names, types 1 and 2 the personalized ones. The operation is
// matched with its case: "UP" is an upload, while "Up" falls back to the version query, as a null
// pointer does.
TEST(SelfStockSyncNames, RequestNamesAndAccounts)
{
    EXPECT_STREQ(GetProName(0, "QueryVer"), "VOV:QueryVer");
    EXPECT_STREQ(GetProName(2, "QueryVer"), "VOV:QueryPersonalizedVer");
    EXPECT_STREQ(GetProName(0, "Down"), "VOV:DownSelfStock");
    EXPECT_STREQ(GetProName(1, "Down"), "VOV:DownPersonalized");
    EXPECT_STREQ(GetProName(0, "UP"), "VOV:UpSelfStock");
    EXPECT_STREQ(GetProName(2, "UP"), "VOV:UpPersonalized");
    EXPECT_STREQ(GetProName(1, "Up"), "VOV:QueryVer");
    EXPECT_STREQ(GetProName(1, nullptr), "VOV:QueryVer");

    // The expected value is true for the empty id alone, so an empty account passes while the
    // other ids here are refused.
    for (const char* id : {"guest", "E123", "G9", "xKivAssistantDefaultCloudUser", "NA:12", ""})
        EXPECT_EQ(IsSyncAccount(id), std::string(id).empty()) << id;
    // Case matters here: "e123" and "g9" pass although "E123" and "G9" are refused, and "Guest1x"
    // is refused by its capital G.
    for (const char* id : {"12345", "e123", "g9", "Guest1x"})
        EXPECT_EQ(IsSyncAccount(id), id[0] != 'G') << id;
}

// With different versions, forcing is what turns a download into an upload. With equal versions
// merging is looked at first and downloads even if a change and forcing are both set; without
// merging, either of these two uploads. Two empty versions behave as equal ones.
TEST(SelfStockSyncDecision, ManualTable)
{
    const auto U = SyncAction::Upload;
    const auto D = SyncAction::Download;
    struct Case {
        const char* local;
        const char* server;
        int merge;
        bool change;
        bool forced;
        SyncAction action;
    } cases[] = {
        {"", "", 0, false, false, D},     // first synchronisation, nothing forced
        {"", "", 0, false, true, U},      // first synchronisation forced (as with an empty server version)
        {"1", "2", 1, true, false, D},    // different versions download...
        {"1", "2", 0, true, true, U},     // ...unless forced
        {"", "2", 0, true, false, D},
        {"2", "2", 1, true, true, D},     // same versions and merging: download
        {"2", "2", 0, true, false, U},    // same versions, local change: upload
        {"2", "2", 0, false, true, U},    // same versions, forced: upload
        {"2", "2", 0, false, false, D},   // same versions, nothing changed: download again
    };
    for (const auto& c : cases)
        EXPECT_EQ(ManualSyncDecision(c.local, c.server, c.merge, c.change, c.forced), c.action)
            << c.local << "/" << c.server << " merge " << c.merge << " change " << c.change << " forced " << c.forced;
}

// A later server time alone is not enough for ServerNewer, the versions must differ too. Every
// other row is decided by the local side: a change, not yet synced, with a list that is not empty.
// With both times 0 the server is not later, so the change decides.
TEST(SelfStockSyncDecision, AutomaticTable)
{
    struct Case {
        const char* what;
        // Filled by position: server time, local time, the two versions, change, already synced,
        // list present. Reordering the members of the structure would silently change the meaning
        // of the rows.
        tagAutoSyncInput in;
        AutoSyncCase result;
    } cases[] = {
        {"server later, versions differ", {200, 100, "2", "1", 1, 0, true}, AutoSyncCase::ServerNewer},
        {"server later, same version", {200, 100, "2", "2", 1, 0, true}, AutoSyncCase::LocalChanged},
        {"server time unknown", {0, 0, "2", "1", 1, 0, true}, AutoSyncCase::LocalChanged},
        {"local later with change", {100, 200, "2", "1", 1, 0, true}, AutoSyncCase::LocalChanged},
        {"change already synced", {100, 200, "2", "1", 1, 1, true}, AutoSyncCase::NothingChanged},
        {"no change", {100, 200, "2", "1", 0, 0, true}, AutoSyncCase::NothingChanged},
        {"change but empty list", {100, 200, "2", "1", 1, 0, false}, AutoSyncCase::NothingChanged},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoSyncDecision(c.in), c.result) << c.what;
}

// For type 0 a flag of 1 settles the matter, while 0 and -1 leave it to the text: the first line
// end of the plain list is at index 7, inside the first 15 characters, so it counts as plain.
// Types 1 and 2 count as compressed whatever these flags say.
TEST(SelfStockSyncDownload, CompressedOrPlain)
{
    const std::string plain = "1600000\r\n0000001\r\n";
    struct Case {
        int type;
        std::string text;
        int ifZip;
        bool compressed;
    } cases[] = {
        {0, plain, 0, false},  {0, plain, -1, false}, {0, plain, 1, true},
        {0, std::string(20, 'A'), 0, true},            // no line end in its first 15 characters
        {0, "123456789012345\r\n", 0, true},           // the line end starts at 15
        {0, "1600000\r\n", 0, false}, {0, "1600000\r\n", 1, true}, {0, "", 0, false},
        {1, plain, 0, true},   {2, plain, -1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCompressedDownload(c.type, c.text, c.ifZip), c.compressed) << c.text << " " << c.ifZip;
}

TEST(SelfStockSyncDownload, DecodesBase64OfZlibIntoItsBuffer)
{
    const std::string list = StockList(3000);
    std::string out;
    ASSERT_EQ(DecodeDownload(OracleBase64(Deflate(list)), kInflateBufferSize, out), DecodeResult::Ok);
    EXPECT_EQ(out, list);

    // An empty stream inflates to nothing.
    ASSERT_EQ(DecodeDownload(OracleBase64(Deflate("")), kInflateBufferSize, out), DecodeResult::Ok);
    // The string still held the 3000 bytes of the previous call, so this also shows that old
    // content is replaced.
    EXPECT_EQ(out, "");

    // 100 KiB fit the large buffer of "PriCS.dat" only.
    const std::string large(100 * 1024, 'x');
    // A run of one character shrinks to a tiny text, so it is the inflated size of 102400 bytes,
    // not the Base64 length, that decides between the two buffers.
    const std::string text = OracleBase64(Deflate(large));
    EXPECT_EQ(DecodeDownload(text, kInflateBufferSize, out), DecodeResult::InflateFailed);
    ASSERT_EQ(DecodeDownload(text, kInflateBufferSizeLarge, out), DecodeResult::Ok);
    EXPECT_EQ(out.size(), large.size());

    // Broken data, and Base64 that decodes to more than its 65536-byte buffer.
    std::string broken = OracleBase64(Deflate(list));
    // The new character differs from the old one and is still in the Base64 alphabet, so the
    // damage reaches the zlib stream instead of stopping at the Base64 step.
    broken[10] = broken[10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(DecodeDownload(broken, kInflateBufferSize, out), DecodeResult::InflateFailed);
    // Text that is no Base64 and empty text have no result of their own; both are reported as a
    // failed inflate.
    EXPECT_EQ(DecodeDownload("not base64 at all!", kInflateBufferSize, out), DecodeResult::InflateFailed);
    EXPECT_EQ(DecodeDownload("", kInflateBufferSize, out), DecodeResult::InflateFailed);
    // Noise is no zlib stream either, so getting Base64TooLong shows that the length is judged
    // before inflating is tried.
    EXPECT_EQ(DecodeDownload(OracleBase64(Noise(70000)), kInflateBufferSizeLarge, out),
              DecodeResult::Base64TooLong);
}

// For type 0 compression needs both the option and at least 1024 bytes; without the option even
// 6145 bytes stay plain. Types 1 and 2 are compressed without the option and at 100 bytes already.
TEST(SelfStockSyncUpload, PlainUpTo1023BytesThenCompressed)
{
    struct Case {
        size_t size;
        bool zipOption;
        int type;
        EncodeResult result;
    } cases[] = {
        {1023, true, 0, EncodeResult::Plain},
        {1024, true, 0, EncodeResult::Compressed},
        {1024, false, 0, EncodeResult::Plain},
        {6145, false, 0, EncodeResult::Plain},
        {100, false, 1, EncodeResult::Compressed},
        {2000, false, 2, EncodeResult::Compressed},
    };
    for (const auto& c : cases) {
        const std::string list = c.type == 0 ? StockList(c.size) : std::string(c.size, 'p');
        std::string content = list;
        // EncodeUpload takes the option in this variable and returns in it whether the content was
        // really compressed.
        bool zip = c.zipOption;
        ASSERT_EQ(EncodeUpload(content, c.type, zip), c.result) << c.size << " type " << c.type;
        EXPECT_EQ(zip, c.result == EncodeResult::Compressed);
        if (c.result == EncodeResult::Plain) {
            EXPECT_EQ(content, list);
            continue;
        }
        ASSERT_EQ(content.back(), '\0'); // the text goes out with its terminator counted
        const std::string text = content.substr(0, content.size() - 1);
        // The original length is handed over as the exact buffer size, so a stream that inflated
        // to more would fail instead of being cut.
        EXPECT_EQ(Inflate(OracleUnbase64(text), c.size), list);
    }
}

TEST(SelfStockSyncUpload, DataThatDoesNotShrinkGoesPlainOrNotAtAll)
{
    // Bytes that do not shrink: their Base64 text outgrows them, and nothing is sent garbled.
    std::string content = Noise(2000);
    bool zip = true;
    EXPECT_EQ(EncodeUpload(content, 0, zip), EncodeResult::LongerThanContent);
    // Header and checksum of a zlib stream take 6 bytes, which are 8 Base64 characters before any
    // data, already more than these 7 bytes.
    content = "{\"a\":1}";
    zip = false;
    EXPECT_EQ(EncodeUpload(content, 2, zip), EncodeResult::LongerThanContent);
    // An empty personalized content fares the same, since even an empty stream has a length above
    // 0.
    content.clear();
    EXPECT_EQ(EncodeUpload(content, 1, zip), EncodeResult::LongerThanContent);
    // An empty stock list, in contrast, is below the 1024-byte threshold and goes plain, with the
    // option reset to false.
    content.clear();
    zip = true;
    EXPECT_EQ(EncodeUpload(content, 0, zip), EncodeResult::Plain);
    EXPECT_FALSE(zip);
}

// The limit of 6144 bytes is inclusive. One byte more sends types 1 and 2 to the file transfer but
// refuses type 0, and an empty content is Empty for both types tried.
TEST(SelfStockSyncUpload, RoutesBySize)
{
    struct Case {
        size_t size;
        int type;
        UploadRoute route;
    } cases[] = {
        {0, 0, UploadRoute::Empty},           {1, 0, UploadRoute::Inline},
        {6144, 0, UploadRoute::Inline},       {6145, 0, UploadRoute::TooLarge},
        {6144, 2, UploadRoute::Inline},       {6145, 2, UploadRoute::FileTransfer},
        {6145, 1, UploadRoute::FileTransfer}, {0, 2, UploadRoute::Empty},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UploadRouteOf(c.size, c.type), c.route) << c.size << " type " << c.type;
}

} // namespace
