/*
 * Works out, without keeping state, what one synchronisation item should do and how its bytes
 * travel. A version or change-time decision gives the direction. For a download,
 * IsCompressedDownload tells whether DecodeDownload is needed; for an upload, EncodeUpload
 * rewrites the content and its flag in place, and UploadRouteOf then judges the encoded size, not
 * the original one.
 */
#include "SessionManager/DataService_FW/SelfStockSync.h"

#include "rorezavo/textcodec.h"

#include <cstring>
#include <vector>
#include <zlib.h>

namespace {

constexpr size_t kPlainProbe = 15; // a plain list shows a line end within its first 15 characters

} // namespace

const char* GetProName(int nType, const char* lpszStep)
{
    const bool bList = nType == TaskType_StockList;
    const std::string step = lpszStep ? lpszStep : "";
    if (step == "Down")
        return bList ? "VOV:DownSelfStock" : "VOV:DownPersonalized";
    if (step == "UP")
        return bList ? "VOV:UpSelfStock" : "VOV:UpPersonalized";
    if (step == "QueryVer")
        return bList ? "VOV:QueryVer" : "VOV:QueryPersonalizedVer";
    // Any step outside the three ends here, null included, and the type no longer matters. The
    // match is exact: "Up" is not "UP".
    return "VOV:QueryVer";
}

bool IsSyncAccount(const char* lpszUserID)
{
    const std::string id = lpszUserID ? lpszUserID : "";
    // rfind at position 0 tests only the start, so "E12" is refused and "aE12" passes. A null id
    // is read as empty and passes.
    return id != "guest" && id.rfind('E', 0) != 0 && id.rfind('G', 0) != 0 &&
           id.find("KivAssistantDefaultCloudUser") == std::string::npos && id.rfind("NA:", 0) != 0;
}

SyncAction ManualSyncDecision(const std::string& localVer, const std::string& serverVer, int nMergeDown,
                              bool bLocalChange, bool bForcedUp)
{
    // An empty local version counts as different even when the server's is empty too. bLocalChange
    // is not looked at here, so without bForcedUp a local edit does not prevent the download.
    if (localVer.empty() || localVer != serverVer)
        return bForcedUp ? SyncAction::Upload : SyncAction::Download;
    // Merging outranks the forced upload: with "7" on both sides a nonzero nMergeDown downloads
    // even when bForcedUp is set.
    if (nMergeDown != 0)
        return SyncAction::Download;
    return bLocalChange || bForcedUp ? SyncAction::Upload : SyncAction::Download;
}

AutoSyncCase AutoSyncDecision(const tagAutoSyncInput& input)
{
    // A later server time is not enough: times 200 and 100 with equal versions fall through to the
    // local flags.
    if (input.tServer > input.tLocal && input.tServer != 0 && input.serverVer != input.localVer)
        return AutoSyncCase::ServerNewer;
    if (input.nChange == 1 && input.nSync == 0 && input.bLocalFileHasData)
        return AutoSyncCase::LocalChanged;
    return AutoSyncCase::NothingChanged;
}

bool IsCompressedDownload(int nType, const std::string& text, int nIFZip)
{
    if (nType != TaskType_StockList)
        return true;
    if (text.size() <= kPlainProbe)
        return nIFZip == 1;
    // "1600000\r\n0000001\r\n" shows its line end at offset 7 and is plain, unless IFZip is 1.
    return text.substr(0, kPlainProbe).find("\r\n") == std::string::npos || nIFZip == 1;
}

DecodeResult DecodeDownload(const std::string& text, size_t nOutputSize, std::string& out)
{
    std::vector<unsigned char> packed(kDownloadBufferSize);
    const int nPacked = Base64DecodeBinary(text.c_str(), packed.data(), static_cast<int>(packed.size()));
    if (nPacked < 0)
        return DecodeResult::Base64TooLong;
    std::vector<unsigned char> plain(nOutputSize);
    uLongf nPlain = static_cast<uLongf>(plain.size());
    // nPlain goes in as the capacity and comes back as the inflated length, so assign must use it,
    // not plain.size().
    if (uncompress(plain.data(), &nPlain, packed.data(), static_cast<uLong>(nPacked)) != Z_OK)
        return DecodeResult::InflateFailed;
    out.assign(reinterpret_cast<const char*>(plain.data()), nPlain);
    return DecodeResult::Ok;
}

EncodeResult EncodeUpload(std::string& content, int nType, bool& bZip)
{
    const size_t n = content.size();
    if (n <= kPlainUploadMax)
        bZip = false;
    if (!((n > kPlainUploadMax && bZip) || nType != TaskType_StockList))
        return EncodeResult::Plain;
    bZip = true;
    // The buffer the server's side has always allowed; data that does not shrink into it goes plain.
    std::vector<unsigned char> packed(static_cast<size_t>(static_cast<double>(n + 12) * 1.01));
    uLongf nPacked = static_cast<uLongf>(packed.size());
    if (compress(packed.data(), &nPacked, reinterpret_cast<const Bytef*>(content.data()),
                 static_cast<uLong>(n)) != Z_OK) {
        bZip = false;
        return EncodeResult::Plain;
    }
    // Four characters for each started group of three bytes, plus one: 100 packed bytes need 34 x
    // 4 + 1 = 137.
    const size_t nTextSize = (nPacked + 2) / 3 * 4 + 1;
    std::vector<char> text(nTextSize);
    const int nText = Base64Encode(packed.data(), static_cast<int>(nPacked), text.data(), static_cast<int>(nTextSize));
    if (nText < 0 || static_cast<size_t>(nText) > n)
        return EncodeResult::LongerThanContent;
    // The content is replaced only after the last check, so the returns above leave it unchanged.
    content.assign(text.data(), static_cast<size_t>(nText));
    content.push_back('\0');
    return EncodeResult::Compressed;
}

UploadRoute UploadRouteOf(size_t nEncodedSize, int nType)
{
    if (nEncodedSize < kInlineUploadLimit)
        return nEncodedSize ? UploadRoute::Inline : UploadRoute::Empty;
    return nType == TaskType_StockList ? UploadRoute::TooLarge : UploadRoute::FileTransfer;
}
