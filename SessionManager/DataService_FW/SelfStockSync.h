#pragma once
// The decisions and codecs of one self-stock synchronisation task, free of sessions and files: which accounts
// synchronise, download or upload by versions (manual) or by change times (automatic), whether a downloaded text
// is compressed, and the Base64-of-zlib form of downloads and uploads with its size limits.

#include <cstddef>
#include <ctime>
#include <string>

// The items of a pass: 0 a stock list, 1 the group list "blocknew.cfg", 2 a personalized file.
enum SelfStockTaskType : int {
    TaskType_StockList = 0,
    TaskType_GroupList = 1,
    TaskType_Personalized = 2,
};

constexpr size_t kDownloadBufferSize = 65536;       // downloaded text, and its Base64-decoded bytes
constexpr size_t kInflateBufferSize = 65536;        // an inflated item
constexpr size_t kInflateBufferSizeLarge = 1048576; // an inflated "PriCS.dat"
constexpr size_t kPlainUploadMax = 1023;            // lists up to this size go plain
constexpr size_t kInlineUploadLimit = 6145;         // from this encoded size on, no inline upload

// "VOV:QueryVer" / "VOV:QueryPersonalizedVer", "VOV:DownSelfStock" / "VOV:DownPersonalized", "VOV:UpSelfStock" /
// "VOV:UpPersonalized" by the step "QueryVer", "Down" or "UP"; "VOV:QueryVer" for any other step.
const char* GetProName(int nType, const char* lpszStep);

// Guests ("guest"), ids beginning with "E" or "G" or "NA:", and the default cloud user never synchronise.
bool IsSyncAccount(const char* lpszUserID);

enum class SyncAction {
    Upload,
    Download,
};

// By versions: different or no local version follows the forced upload; equal versions download when merging,
// else upload when something changed locally.
SyncAction ManualSyncDecision(const std::string& localVer, const std::string& serverVer, int nMergeDown,
                              bool bLocalChange, bool bForcedUp);

// By change times, when auto-sync is on and nothing is merged.
enum class AutoSyncCase {
    ServerNewer,    // download, the merge cleared
    LocalChanged,   // upload
    NothingChanged, // download
};
struct tagAutoSyncInput {
    time_t tServer = 0; // the server's last change, 0 when unknown
    time_t tLocal = 0;  // the local last change
    std::string serverVer;
    std::string localVer;
    int nChange = 0;
    int nSync = 0;
    bool bLocalFileHasData = false; // the file exists and the content is not empty
};
AutoSyncCase AutoSyncDecision(const tagAutoSyncInput& input);

// Whether a downloaded text is Base64 of zlib data: always for types 1 and 2; for lists of 16 characters or more
// unless the first 15 hold "\r\n" and IFZip is not 1; for shorter lists only with IFZip 1.
bool IsCompressedDownload(int nType, const std::string& text, int nIFZip);

enum class DecodeResult {
    Ok,
    Base64TooLong, // the decoded bytes do not fit their 65536-byte buffer
    InflateFailed, // broken zlib data, or more than the output buffer holds
};
// Base64-decodes into 65536 bytes and inflates into nOutputSize bytes.
DecodeResult DecodeDownload(const std::string& text, size_t nOutputSize, std::string& out);

enum class EncodeResult {
    Plain,       // sent as it is (small lists, or compression failed)
    Compressed,  // content is now Base64 of zlib data followed by one zero byte
    LongerThanContent, // the Base64 text would not fit in the content's own size: nothing to send
};
// Lists of up to 1023 bytes stay plain; larger lists stored compressed and every group list or personalized file
// are compressed into (n + 12) x 1.01 bytes. An empty content stays empty.
EncodeResult EncodeUpload(std::string& content, int nType, bool& bZip);

enum class UploadRoute {
    Inline,       // in the request itself
    Empty,        // nothing to send: the empty-upload option decides
    FileTransfer, // a group list or personalized file sent by file transfer first
    TooLarge,     // a stock list that no request can carry
};
UploadRoute UploadRouteOf(size_t nEncodedSize, int nType);
