/*
 * Carries out file jobs against a server: delete, plain download, resumable download, windowed
 * upload and chained upload. A job takes its paths and options through _set, checks the remote
 * path and sends a packed request from OnJobStart, then reads the answers in
 * OnJobTransactionProcess. Downloads take the first frame as a head and later ones as blocks for a
 * part file, which replaces the target once its MD5 matches. The windowed upload tracks queued and
 * unanswered blocks under one lock, while the chained upload has a client filter start a new job
 * whenever the previous one ends.
 */
#include "rudiv/src/applayer/TAJobTFS.h"

#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAClient.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer/InetRequest.h"
#include "rorezavo/fileinside.h"
#include "rorezavo/sidefile.h"
#include "security/Md5.h"
#include "skepsock/vizumodel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

using namespace inetjob;

namespace {

constexpr int kErrTransfer = 10003;
constexpr uint16_t kDownload = 3502;
constexpr uint16_t kUploadHead = 3503;
constexpr uint16_t kUploadBlock = 3504;
constexpr uint16_t kDelete = 3505;
constexpr uint16_t kResumable = 3506;
// Result byte, 32 digest characters, 8-byte size and 2-byte block count make 1 + 32 + 8 + 2 = 43.
// The resumable download asks for 47, which also guarantees the block size at bytes 43 and 44.
constexpr unsigned kHeadMinimum = 43;
constexpr unsigned kHeadMinimumEx = 47;
constexpr unsigned kUploadHeadBody = 337;
// Command 2, handle 8, block index 4 and data length 4 give 18 bytes; the file data follows at
// that offset in both kinds of upload.
constexpr unsigned kBlockHead = 18;
constexpr unsigned kServerPathEnd = 397;
// The windowed upload holds block offsets in 32 bits, so a file of 4 GiB or more is refused before
// its offsets could wrap.
constexpr uint64_t kTooBig = 1ULL << 32;
constexpr size_t kDigestRead = 4096;

// Reads nSize bytes, lowest first, by starting at the highest: 34 12 in memory gives 0x12, then
// 0x12 << 8 | 0x34 = 0x1234. Working bytewise needs no alignment of lpAt. The caller has to have
// checked that nSize bytes are there.
uint64_t GetLe(const unsigned char* lpAt, unsigned nSize)
{
    uint64_t nValue = 0;
    for (unsigned i = nSize; i-- > 0;)
        nValue = nValue << 8 | lpAt[i];
    return nValue;
}

} // namespace

// The run-time class of a transfer job, and a constructor that names its call and sets its flags (and a
// destructor that logs, for the classes without one of their own).
#define QH_TFS_JOB_MADE(class_name, base_name, call_name, composite, no_encrypt)                               \
    IMPLEMENT_RTCLASS(class_name, base_name)                                                                       \
    class_name::class_name()                                                                                       \
    {                                                                                                              \
        Log(LOG_LV_DEBUG, #class_name "()");                                                                       \
        SetCallName(call_name);                                                                                    \
        m_bComposite = composite;                                                                                  \
        m_bNoEncrypt = no_encrypt;                                                                                 \
    }
#define QH_TFS_JOB_CLASS(class_name, base_name, call_name, composite, no_encrypt)                              \
    QH_TFS_JOB_MADE(class_name, base_name, call_name, composite, no_encrypt)                                       \
    class_name::~class_name() { Log(LOG_LV_DEBUG, "~" #class_name "()"); }

// ---------------------------------------------------------------------------------------------------------------
// File helpers

uint64_t FileSize(const char* lpszPath)
{
    struct stat info {};
    // Returns 0 for a null path, a missing file and anything but a regular file, so a caller
    // cannot tell these from an empty file.
    return lpszPath && stat(lpszPath, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

uint64_t FileSize(FILE* pFile)
{
    struct stat info {};
    // Counts what has reached the file, not what still waits in the stream's buffer. A null or
    // failing stream gives 0.
    return pFile && fstat(fileno(pFile), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Downloads and their resume records are the user's alone, as every file of the home is.
FILE* rudiv_fopen(const char* lpszPath, const char* lpszMode)
{
    return lpszPath && lpszMode ? clibOpenPrivateFile(lpszPath, lpszMode) : nullptr;
}

// Puts a verified download in place: its bytes flushed to the disk, the part file renamed over the target and the
// folder's record of it flushed. Until then the target keeps what it held. The stream is closed in every case.
bool CommitPart(FILE*& pFile, const std::string& part, const std::string& target)
{
    if (!pFile)
        return false;
    // The order matters: fflush hands the stream's buffer to the system, fsync puts it on the
    // disk, and only then may the rename give it the target's name. Renaming first could leave the
    // target incomplete after a crash.
    bool bOk = fflush(pFile) == 0 && fsync(fileno(pFile)) == 0;
    // fclose stands first in the condition so that it runs even when the flush failed; the pointer
    // is then cleared so that no later CloseFile closes the stream again.
    bOk = fclose(pFile) == 0 && bOk;
    pFile = nullptr;
    if (!bOk || rename(part.c_str(), target.c_str()) != 0)
        return false;
    const size_t slash = target.rfind('/');
    // The folder is the part before the last slash: "/a/b" gives "/a", "/b" gives "/" and a bare
    // "b" gives ".". The temporary string from substr lives until the call has returned, so its
    // c_str stays valid.
    return clibSyncFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash).c_str());
}

namespace tfs {

// Both kinds of slash become the bar used in requests: "a/b\c" is sent as "a|b|c". Null becomes an
// empty path, which IsSoundRemotePath then refuses.
std::string RemoteForm(const char* lpszPath)
{
    std::string path = lpszPath ? lpszPath : "";
    std::replace(path.begin(), path.end(), '/', '|');
    std::replace(path.begin(), path.end(), '\\', '|');
    return path;
}

bool IsSoundRemotePath(const std::string& path)
{
    // The cast keeps bytes from 0x80 up, such as those of UTF-8 names, out of the control range;
    // as a signed char they would be negative and so count as below 0x20.
    return !path.empty() && std::none_of(path.begin(), path.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

bool IsMd5Text(const unsigned char* lpText, size_t nLength)
{
    // Capital and small hex digits both pass. The length is compared before the bytes are read, so
    // a wrong length touches no text.
    return lpText && nLength == kMd5Text && std::all_of(lpText, lpText + nLength, [](unsigned char c) {
        return isxdigit(c) != 0;
    });
}

bool Md5OfStream(FILE* pFile, std::string& text)
{
    // Digests the whole stream whatever its position was. The seek is also what allows reading
    // from a stream just written to. Afterwards the position is at the end, so a caller that wants
    // to read the data again must rewind.
    if (!pFile || fseek(pFile, 0, SEEK_SET) != 0)
        return false;
    kiv::tagMD5CONTEXT context;
    kiv::MD5_Init(&context);
    std::vector<unsigned char> buffer(kDigestRead);
    size_t nRead = 0;
    while ((nRead = fread(buffer.data(), 1, buffer.size(), pFile)) > 0)
        kiv::MD5_Update(&context, buffer.data(), static_cast<unsigned>(nRead));
    // fread returns 0 at the end of the file and on an error alike; without this test a file read
    // in part would get a digest that looks complete. The caller's text is untouched on failure.
    if (ferror(pFile))
        return false;
    unsigned char digest[16];
    kiv::MD5_Final(digest, &context);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text.clear();
    // High half first, in capitals: the byte 0xA7 becomes "A7", and 16 bytes become 32 characters.
    for (unsigned char c : digest) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return true;
}

bool ParseDownloadHead(const unsigned char* lpBody, unsigned nLength, unsigned nMinimum, tagDOWNHEAD& head)
{
    // The head is reset first, so a refused answer leaves no figures of an earlier one. The
    // caller's minimum can raise the needed length but not bring it below 43, the end of the
    // fields read without a further test.
    head = tagDOWNHEAD();
    if (!lpBody || nLength < nMinimum || nLength < kHeadMinimum)
        return false;
    head.cResult = lpBody[0];
    head.strMd5.assign(reinterpret_cast<const char*>(lpBody + 1), kMd5Text);
    head.nFileSize = GetLe(lpBody + 33, 8);
    head.nBlockCount = static_cast<uint32_t>(GetLe(lpBody + 41, 2));
    // An answer of 43 or 44 bytes is accepted but has no whole block size, which then counts as 0.
    // The resumable download needs the value and refuses 0.
    head.nBlockSize = nLength >= 45 ? static_cast<uint32_t>(GetLe(lpBody + 43, 2)) : 0;
    return true;
}

bool ParseBlock(const unsigned char* lpBody, unsigned nLength, uint32_t& nIndex, const unsigned char*& lpData,
                uint32_t& nData)
{
    if (!lpBody || nLength < 8)
        return false;
    nIndex = static_cast<uint32_t>(GetLe(lpBody, 4));
    nData = static_cast<uint32_t>(GetLe(lpBody + 4, 4));
    // The sum is made in 64 bits because a length close to the 32-bit limit would wrap: 0xFFFFFFFC
    // + 8 would become 4 and pass as fitting. Bytes after the announced data are tolerated.
    if (static_cast<uint64_t>(nData) + 8 > nLength)
        return false;
    // Points into the message body instead of copying, so the data has to be used before the
    // message chain is freed.
    lpData = lpBody + 8;
    return true;
}

} // namespace tfs

// ---------------------------------------------------------------------------------------------------------------
// Shared keys

IMPLEMENT_RTCLASS_ABSTRACT(CTATFSJob, CTAJob_InetTQL)

CTATFSJob::~CTATFSJob()
{
    CloseFile();
}

void CTATFSJob::_set(const char* lpszKey, va_list args)
{
    // The key decides which arguments are read and of what type, so the caller's list has to match
    // it. Nothing is taken from args until a key has matched, so the base class can still read an
    // unknown key's values from the start. A null path is stored as an empty string.
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "TFSParamRemotePath") == 0)
        m_strRemote = tfs::RemoteForm(va_arg(args, const char*));
    else if (strcmp(lpszName, "TFSParamLocalPath") == 0)
        m_strLocal = va_arg(args, const char*) ?: "";
    else if (strcmp(lpszName, "TFSParamLocalFolder") == 0)
        m_strFolder = va_arg(args, const char*) ?: "";
    else
        CTAJob_InetTQL::_set(lpszKey, args);
}

bool CTATFSJob::CheckRemotePath()
{
    // The abort is signalled here, so the OnJobStart methods just return on false. They ask before
    // opening local files, which keeps a bad remote path from creating or truncating a part file.
    if (tfs::IsSoundRemotePath(m_strRemote))
        return true;
    SignalJobAbortOnAppError(kErrTransfer, "%s", "Bad Remote Path");
    return false;
}

void CTATFSJob::PutPath(unsigned char* lpField) const
{
    // The field is zero-filled first so that a short path is padded and no stack bytes are sent. A
    // path as long as the field or longer is cut to it and then has no closing zero.
    memset(lpField, 0, tfs::kPathField);
    memcpy(lpField, m_strRemote.data(), std::min<size_t>(m_strRemote.size(), tfs::kPathField));
}

void CTATFSJob::ClearAnswer()
{
    // Drops the pointers without freeing anything behind them.
    m_pOption = m_pBody = nullptr;
    m_nOption = m_nBody = 0;
}

bool CTATFSJob::BuildUploadHead(unsigned char* lpBody, uint8_t cCover, uint64_t nFileSize, uint32_t nBlockSize,
                                uint32_t dwFlag, const char* lpszReadError)
{
    std::string digest;
    // The digest leaves the stream at its end, hence the second seek. The chained upload depends
    // on it, because it reads its blocks one after another without seeking.
    if (!tfs::Md5OfStream(m_pFile, digest) || fseek(m_pFile, 0, SEEK_SET) != 0) {
        SignalJobAbortOnAppError(kErrTransfer, "%s", lpszReadError);
        return false;
    }
    // Layout: command at 0, cover byte at 2, path at 3, digest at 259, file size at 291, block
    // count at 299 and flag at 303. What lies after byte 304 stays zero.
    memset(lpBody, 0, kUploadHeadBody);
    PutLe(lpBody, kUploadHead, 2);
    lpBody[2] = cCover;
    PutPath(lpBody + 3);
    memcpy(lpBody + 259, digest.data(), tfs::kMd5Text);
    PutLe(lpBody + 291, nFileSize, 8);
    // Rounds up so that a short last block counts: 2500 bytes in blocks of 1000 give 3499 / 1000 =
    // 3, while 2000 bytes give 2. An empty file gives 0.
    PutLe(lpBody + 299, (nFileSize + nBlockSize - 1) / nBlockSize, 4);
    PutLe(lpBody + 303, dwFlag & 0xFFFF, 2);
    return true;
}

FILE* CTATFSJob::OpenLocal(const std::string& name, const char* lpszMode) const
{
    if (m_strFolder.empty())
        return rudiv_fopen(name.c_str(), lpszMode);
    // Inside a folder the file is opened by flags, so the stream modes in use are translated by
    // hand and other modes are refused. O_TRUNC has to be given here because fdopen does not
    // truncate, not even for "wb+".
    int nFlags = O_RDONLY;
    if (strcmp(lpszMode, "rb+") == 0)
        nFlags = O_RDWR;
    else if (strcmp(lpszMode, "wb+") == 0)
        nFlags = O_RDWR | O_CREAT | O_TRUNC;
    else if (strcmp(lpszMode, "rb") != 0)
        return nullptr;
    const int fd = clibOpenInside(m_strFolder.c_str(), name.c_str(), nFlags);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor and fclose closes it. On failure it still belongs
    // to this method and would leak without the close.
    FILE* pFile = fdopen(fd, lpszMode);
    if (!pFile)
        close(fd);
    return pFile;
}

bool CTATFSJob::ReplaceLocal(const std::string& name, const void* lpData, size_t nLength) const
{
    return m_strFolder.empty() ? clibReplaceFile(name.c_str(), lpData, nLength)
                               : clibReplaceFileInside(m_strFolder.c_str(), name.c_str(), lpData, nLength);
}

bool CTATFSJob::RemoveLocal(const std::string& name) const
{
    return m_strFolder.empty() ? remove(name.c_str()) == 0 : clibRemoveInside(m_strFolder.c_str(), name.c_str());
}

bool CTATFSJob::CommitLocal(const std::string& part, const std::string& target)
{
    // Both ways take the open part stream from m_pFile and leave that null, whether or not the
    // rename succeeds. Callers can therefore remove the part file after a failure without closing
    // it first.
    if (m_strFolder.empty())
        return CommitPart(m_pFile, part, target);
    if (!m_pFile)
        return false;
    bool bOk = fflush(m_pFile) == 0 && fsync(fileno(m_pFile)) == 0;
    bOk = fclose(m_pFile) == 0 && bOk;
    m_pFile = nullptr;
    // The rename depends on the flush, sync and close before it, so a part file whose data did not
    // reach the disk never takes the target's name.
    return bOk && clibRenameInside(m_strFolder.c_str(), part.c_str(), target.c_str());
}

void CTATFSJob::CloseFile()
{
    if (m_pFile)
        fclose(m_pFile);
    m_pFile = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Delete

QH_TFS_JOB_CLASS(CTAJob_TFSDelete, CTATFSJob, "KIVDFS.Delete", false, false)

void CTAJob_TFSDelete::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    // The two values are read in the order the caller passes them, path and then number. Any
    // nonzero number is folded to 1, which goes out as the last byte of the request.
    if (strcmp(lpszName, "TFSParam") == 0) {
        m_strRemote = tfs::RemoteForm(va_arg(args, const char*));
        m_cCacheOnly = va_arg(args, int) != 0;
    } else if (strcmp(lpszName, "TFSParamOnlyCache") == 0) {
        m_cCacheOnly = va_arg(args, int) != 0;
    } else {
        CTATFSJob::_set(lpszKey, args);
    }
}

void CTAJob_TFSDelete::OnJobStart(bool)
{
    if (!CheckRemotePath())
        return;
    // Command 2, path 256 and flag 1 make 259 bytes. The array needs no clearing, since the three
    // writes cover it and PutPath pads its own field.
    unsigned char body[259];
    PutLe(body, kDelete, 2);
    PutPath(body + 2);
    body[258] = m_cCacheOnly;
    StartNamedCall(body, sizeof body);
}

void CTAJob_TFSDelete::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    CTAJob_InetTQL::OnJobTransactionProcess(pPeer, pTrans);
    // The base class has dealt with the messages by now. The answer is judged only once it is
    // complete and the job has not already ended with an error.
    if (IsFinished() || !m_bCompleteWhenProcessed)
        return;
    // Success is exactly one byte with the value 0. The length is tested first, so m_pBody is not
    // read when the answer is empty, and the verdict is taken before ClearAnswer drops the
    // pointer.
    const char* lpszError = m_nBody != 1 ? "Data is Error" : m_pBody[0] != 0 ? "Delete File Failed" : nullptr;
    ClearAnswer();
    if (lpszError) {
        // Withdrawn before the abort, so that a refused delete is not also completed as a success.
        m_bCompleteWhenProcessed = false;
        SignalJobAbortOnAppError(kErrTransfer, "%s", lpszError);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Downloads

IMPLEMENT_RTCLASS_ABSTRACT(CTATFSDownJob, CTATFSJob)

void CTATFSDownJob::_set(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "TFSParam") == 0) {
        m_strRemote = tfs::RemoteForm(va_arg(args, const char*));
        m_strLocal = va_arg(args, const char*) ?: "";
        return;
    }
    CTATFSJob::_set(lpszKey, args);
}

void CTATFSDownJob::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    // Blocks that arrived before the connection failed are still written: a resumable download goes on from them.
    int nErrType = 0, nErrCode = 0;
    char szText[sizeof m_szErrInfo] = {};
    // A failed link is only noted here, with its code and text. It is signalled after the loop,
    // and only if no message ended the job before that.
    const bool bLinkFailed = !OnTransactionStateCheck(pTrans, pPeer, nErrType, nErrCode, szText, sizeof szText);
    tagSKEPMSG* pChain = pPeer && pTrans ? pPeer->PumpMsgFromTransaction(pTrans, false) : nullptr;
    for (tagSKEPMSG* pMsg = pChain; pMsg && !IsFinished(); pMsg = pMsg->m_pNext) {
        if (!OnMsgUnpackAndCheck(pTrans, pPeer, pMsg, nErrType, nErrCode, szText, sizeof szText)) {
            SignalJobAbort(nErrType, nErrCode, "%s", szText);
            break;
        }
        unsigned char* lpOptions = nullptr;
        unsigned char* lpBody = nullptr;
        unsigned nOptions = 0, nBody = 0;
        if (!pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nBody))
            lpBody = nullptr, nBody = 0;
        m_nFragNo = static_cast<int>(pMsg->m_dwLevel);
        // False means that OnFrame has already signalled the abort with its own text, so the loop
        // stops without adding an error.
        if (!OnFrame(lpBody, nBody))
            break;
        CallJobNotify();
        // A level of 100 or more marks the final message of the answer; completion is requested,
        // and nothing behind it in the chain is read.
        if (pMsg->m_dwLevel >= 100) {
            m_wLastCmdNo = pMsg->m_wReqNo;
            m_bCompleteWhenProcessed = true;
            break;
        }
    }
    // The frames point into these messages, so the chain is freed only after the loop, including
    // when it was left early.
    if (pChain)
        m_pModel->FreeMsgLink(pChain);
    if (bLinkFailed && !IsFinished())
        SignalJobAbort(nErrType, nErrCode, "%s", szText);
    // A job ended by an abort must not be completed a second time as a success.
    if (IsFinished())
        m_bCompleteWhenProcessed = false;
    ClearAnswer();
}

QH_TFS_JOB_CLASS(CTAJob_TFSDownLoad, CTATFSDownJob, "KIVDFS.DownLoad", true, true)

void CTAJob_TFSDownLoad::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "TFSCurrSize") == 0) {
        // An estimate from the last block's number, not a count of bytes. With a size of 1000,
        // last block 3 and current block 2 it gives 1000 / 3 * 2 = 666. A single-block file would
        // divide by zero and reports its full size instead.
        const uint64_t nCurrent =
            m_nLastBlock == 0 ? m_nFileSize : m_nFileSize / m_nLastBlock * m_nCurrentBlock;
        *va_arg(args, int*) = static_cast<int>(nCurrent);
    } else if (strcmp(lpszName, "TFSFullSize") == 0) {
        *va_arg(args, int*) = static_cast<int>(m_nFileSize & 0xFFFFFFFF);
    } else {
        CTATFSDownJob::_get(lpszKey, args);
    }
}

void CTAJob_TFSDownLoad::OnJobStart(bool)
{
    if (!CheckRemotePath())
        return;
    // The blocks go to a part file beside the target, which keeps what it held until the whole file is checked.
    m_pFile = OpenLocal(PartPath(), "wb+");
    if (!m_pFile) {
        SignalJobAbortOnAppError(kErrTransfer, "DownLoad Failed. OpenFile %s", m_strLocal.c_str());
        return;
    }
    // Command 2 and path 256 are followed by 32 bytes left zero.
    unsigned char body[290] = {};
    PutLe(body, kDownload, 2);
    PutPath(body + 2);
    StartNamedCall(body, sizeof body);
}

bool CTAJob_TFSDownLoad::Fail(const char* lpszText)
{
    // The flag makes any later frame fail as well. The stream is closed and the part file removed
    // before the abort is signalled, and false is returned so that OnFrame can pass it straight
    // on.
    m_bFailed = true;
    CloseFile();
    RemoveLocal(PartPath());
    SignalJobAbortOnAppError(kErrTransfer, "%s", lpszText);
    return false;
}

bool CTAJob_TFSDownLoad::OnFrame(const unsigned char* lpBody, unsigned nLength)
{
    if (!lpBody || nLength == 0 || m_bFailed)
        return Fail("Data is Error");
    // A file size of 0 doubles as the sign that the head has not come yet. That is why a head
    // announcing size 0 has to be refused: the next block would otherwise be read as a head.
    if (m_nFileSize == 0) {
        tfs::tagDOWNHEAD head;
        // Tested before the head is parsed, because a refusal may be shorter than a whole head and
        // should be reported by its result, not as malformed data.
        if (nLength >= 1 && lpBody[0] != 0)
            return Fail("DownLoad File Failed, Result");
        if (!tfs::ParseDownloadHead(lpBody, nLength, kHeadMinimum, head))
            return Fail("Data is Error");
        if (head.nFileSize == 0 || head.nBlockCount == 0)
            return Fail("DownLoad File Failed, FileSize");
        if (!tfs::IsMd5Text(lpBody + 1, tfs::kMd5Text))
            return Fail("DownLoad File Failed, MD5");
        m_strMd5 = head.strMd5;
        m_nFileSize = head.nFileSize;
        // Block numbers start at 0, so a count of 3 makes 2 the last one. The count was checked
        // above, as 0 would wrap here.
        m_nLastBlock = head.nBlockCount - 1;
        return true;
    }
    // The tests run from left to right: the parse has to succeed before its outputs are used, and
    // the write comes last so that a refused block puts nothing in the file.
    uint32_t nIndex = 0, nData = 0;
    const unsigned char* lpData = nullptr;
    // Blocks go in arrival order; one named outside the head's count or size is not part of this file.
    if (!tfs::ParseBlock(lpBody, nLength, nIndex, lpData, nData) || nIndex > m_nLastBlock ||
        m_nWritten + nData > m_nFileSize || !m_pFile || fwrite(lpData, 1, nData, m_pFile) != nData)
        return Fail("DownLoad File Failed");
    m_nCurrentBlock = nIndex;
    m_nWritten += nData;
    // The arrival of the last number ends the file. Whether the blocks before it were complete and
    // in order is left to the digest.
    if (nIndex != m_nLastBlock)
        return true;
    std::string digest;
    const bool bSame = fflush(m_pFile) == 0 && tfs::Md5OfStream(m_pFile, digest) && digest == m_strMd5;
    // CommitLocal closes the stream whatever the outcome. If it fails, or the digest differs, Fail
    // removes the part file, and the job never opened the target itself.
    return (bSame && CommitLocal(PartPath(), m_strLocal)) || Fail("DownLoad File Failed");
}

QH_TFS_JOB_MADE(CTAJob_TFSDownLoadEx, CTATFSDownJob, "KIVDFS.DownLoadEX", true, true)

CTAJob_TFSDownLoadEx::~CTAJob_TFSDownLoadEx()
{
    Log(LOG_LV_DEBUG, "~CTAJob_TFSDownLoadEx()");
    // Covers a job destroyed without OnJobFinished. After a normal end the record is already
    // saved, and the cleared flag keeps it from being written again.
    KeepRecord();
}

void CTAJob_TFSDownLoadEx::OnJobFinished()
{
    // Before the caller hears of the outcome, so that a new job with the same paths finds the record.
    KeepRecord();
    CTATFSDownJob::OnJobFinished();
}

void CTAJob_TFSDownLoadEx::KeepRecord()
{
    // The part file is closed before the record is written, so the blocks the record counts have
    // left the stream's buffer by then.
    CloseFile();
    // The flag is set only by a block written in this job that was not the last. A job that
    // resumed but got no new block therefore leaves the earlier record and part file as they are.
    if (!m_bInProgress) {
        // A part file that never received a block holds nothing to resume.
        if (m_record.nReceived == 0)
            RemoveLocal(PartPath());
        return;
    }
    m_bInProgress = false;
    ReplaceLocal(SidePath(), &m_record, sizeof m_record);
}

void CTAJob_TFSDownLoadEx::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    // Includes the bytes that earlier jobs fetched, because a resumed job starts from the saved
    // record.
    if (strcmp(lpszName, "TFSCurrSize") == 0)
        *va_arg(args, int*) = static_cast<int>(m_record.nReceived);
    else if (strcmp(lpszName, "TFSFullSize") == 0)
        *va_arg(args, int*) = static_cast<int>(m_record.nFileSize & 0xFFFFFFFF);
    else
        CTATFSDownJob::_get(lpszKey, args);
}

void CTAJob_TFSDownLoadEx::ResetRecord()
{
    memset(m_record.szMd5, 0, sizeof m_record.szMd5);
    m_record.nFileSize = m_record.nReceived = 0;
    m_record.nBlockCount = m_record.nNextBlock = m_record.nBlockSize = 0;
}

void CTAJob_TFSDownLoadEx::OnJobStart(bool)
{
    if (!CheckRemotePath())
        return;
    // The record is saved and loaded as raw bytes, so the whole structure is cleared, any padding
    // included.
    memset(&m_record, 0, sizeof m_record);
    if (FILE* pSide = OpenLocal(SidePath(), "rb")) {
        // Only a whole record whose figures agree with each other resumes anything.
        const bool bWhole = fread(&m_record, sizeof m_record, 1, pSide) == 1 && fgetc(pSide) == EOF;
        fclose(pSide);
        const tfs::tagRESUME& r = m_record;
        // Blocks before the last are full, so the byte count must follow from the block number:
        // next block 3 with block size 1000 needs exactly 3000 received. The next block must also
        // lie below the block count, so a record with nothing left to fetch is refused. The
        // product is made in 64 bits.
        const bool bSound = bWhole && tfs::IsMd5Text(reinterpret_cast<const unsigned char*>(r.szMd5), tfs::kMd5Text) &&
                            r.nReceived <= r.nFileSize && r.nNextBlock < r.nBlockCount && r.nBlockSize > 0 &&
                            r.nReceived == static_cast<uint64_t>(r.nNextBlock) * r.nBlockSize;
        if (!bSound)
            ResetRecord();
    }
    // The blocks go to a part file beside the target, which keeps what it held until the whole file is checked;
    // the part file stays between jobs, so an interrupted download resumes in it.
    if (m_record.nReceived != 0) {
        m_pFile = OpenLocal(PartPath(), "rb+");
        // The part file must hold at least the bytes the record claims, or the result would have a
        // gap. A longer one is accepted, since blocks are written at their own offsets and the
        // file is cut to size at the end.
        if (!m_pFile) {
            ResetRecord();
        } else if (FileSize(m_pFile) < m_record.nReceived) {
            ResetRecord();
            CloseFile();
        }
    }
    // Reached without a record, with an unsound one and with a part file that does not fit it. All
    // three start again from an emptied part file.
    if (m_record.nReceived == 0) {
        CloseFile();
        m_pFile = OpenLocal(PartPath(), "wb+");
        if (!m_pFile) {
            SignalJobAbortOnAppError(kErrTransfer, "DownLoad Failed. OpenFile %s", m_strLocal.c_str());
            return;
        }
    }
    // Command 2, path 256, digest 32, next block 4 and block count 4 make 298. A fresh download
    // sends the last three as zeros; a resumed one sends what its record holds.
    unsigned char body[298] = {};
    PutLe(body, kResumable, 2);
    PutPath(body + 2);
    memcpy(body + 258, m_record.szMd5, tfs::kMd5Text);
    PutLe(body + 290, m_record.nNextBlock, 4);
    PutLe(body + 294, m_record.nBlockCount, 4);
    StartNamedCall(body, sizeof body);
}

bool CTAJob_TFSDownLoadEx::Fail(unsigned nResult)
{
    // The number in the text tells where it failed: the server's result byte or 0 for a bad head,
    // 254 for a block out of order or range, 250 for a failed seek or write, and 213 when the
    // finished file cannot be sized, verified or put in place.
    SignalJobAbortOnAppError(kErrTransfer, "DownLoad File Failed, %u", nResult);
    return false;
}

bool CTAJob_TFSDownLoadEx::OnFrame(const unsigned char* lpBody, unsigned nLength)
{
    if (!lpBody || nLength == 0) {
        SignalJobAbortOnAppError(kErrTransfer, "%s", "Data Error");
        return false;
    }
    if (m_bExpectHead) {
        tfs::tagDOWNHEAD head;
        if (lpBody[0] != 0 || !tfs::ParseDownloadHead(lpBody, nLength, kHeadMinimumEx, head))
            return Fail(lpBody[0]);
        // A block size of 0 has to be refused because offsets are block number times size, and
        // every block would land at the start of the file.
        if (head.nFileSize == 0 || head.nBlockCount == 0 || head.nBlockSize == 0 ||
            !tfs::IsMd5Text(lpBody + 1, tfs::kMd5Text))
            return Fail(0);
        // The head comes on a resumed download too. It replaces the digest and figures but leaves
        // the next block and the received bytes alone, so writing goes on where the record
        // stopped. The final digest covers old and new blocks together.
        memcpy(m_record.szMd5, head.strMd5.data(), tfs::kMd5Text);
        m_record.szMd5[tfs::kMd5Text] = 0;
        m_record.nFileSize = head.nFileSize;
        m_record.nBlockCount = head.nBlockCount;
        m_record.nBlockSize = head.nBlockSize;
        m_bExpectHead = false;
        return true;
    }
    uint32_t nIndex = 0, nData = 0;
    const unsigned char* lpData = nullptr;
    // Blocks must come strictly in turn, which keeps the received bytes in step with the block
    // number. The end is checked too: in a file of 2500 with block size 1000, block 2 starts at
    // 2000 and may bring at most 500 bytes.
    if (nLength < 9 || !tfs::ParseBlock(lpBody, nLength, nIndex, lpData, nData) || nIndex != m_record.nNextBlock ||
        static_cast<uint64_t>(nIndex) * m_record.nBlockSize + nData > m_record.nFileSize)
        return Fail(254);
    if (!m_pFile || fseeko(m_pFile, static_cast<off_t>(static_cast<uint64_t>(nIndex) * m_record.nBlockSize), SEEK_SET) != 0 ||
        fwrite(lpData, 1, nData, m_pFile) != nData)
        return Fail(250);
    // Counted only after the write succeeded, so a saved record does not claim a block that failed
    // to be written.
    ++m_record.nNextBlock;
    m_record.nReceived += nData;
    if (nIndex + 1 != m_record.nBlockCount) {
        m_bInProgress = true;
        return true;
    }
    // A resumed file that was longer before ends at its true size.
    const bool bSized =
        fflush(m_pFile) == 0 && ftruncate(fileno(m_pFile), static_cast<off_t>(m_record.nFileSize)) == 0;
    std::string digest;
    const bool bSame = bSized && tfs::Md5OfStream(m_pFile, digest) && strcasecmp(digest.c_str(), m_record.szMd5) == 0;
    // With the last block in, there is nothing left to resume. The record goes before the outcome
    // is known, so a file with a wrong digest is fetched from the beginning next time.
    m_bInProgress = false;
    RemoveLocal(SidePath());
    if (bSame && CommitLocal(PartPath(), m_strLocal))
        return true;
    // Only the part file goes; the target keeps what it held before this download.
    CloseFile();
    RemoveLocal(PartPath());
    return Fail(213);
}

// ---------------------------------------------------------------------------------------------------------------
// Windowed upload

QH_TFS_JOB_CLASS(CTAJob_TFSUpLoadEx, CTATFSJob, "KIVDFS.UpLoadHead", true, true)

void CTAJob_TFSUpLoadEx::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "TFSParam") == 0) {
        m_strRemote = tfs::RemoteForm(va_arg(args, const char*));
        m_strLocal = va_arg(args, const char*) ?: "";
        // Only the low byte counts: 1 means cover, while 256 has a low byte of 0 and does not.
        m_cCover = (va_arg(args, int) & 0xFF) != 0;
    } else if (strcmp(lpszName, "TFSParamCover") == 0) {
        m_cCover = (va_arg(args, int) & 0xFF) != 0;
    } else if (strcmp(lpszName, "TFSParamFlag") == 0) {
        m_dwFlag = static_cast<uint32_t>(va_arg(args, int));
    } else if (strcmp(lpszName, "RetryCount") == 0) {
        m_nRetry = static_cast<uint32_t>(va_arg(args, int));
    } else if (strcmp(lpszName, "RateControl") == 0) {
        m_nWindow = static_cast<uint32_t>(va_arg(args, int));
    } else {
        CTATFSJob::_set(lpszKey, args);
    }
}

void CTAJob_TFSUpLoadEx::_get(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    // Progress may be asked for while answers are changing the queue and the sizes; the lock makes
    // the figures belong together. It is recursive, so a notification raised while it is held can
    // call back in.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (strcmp(lpszName, "TFSCurrSize") == 0) {
        // Unanswered blocks count as sent, and the queued ones are taken as full. For 2500 bytes
        // in blocks of 1000, two queued blocks give 500. With all three queued 3000 exceeds the
        // size, and the test yields 0 instead of wrapping.
        const uint64_t nLeft = static_cast<uint64_t>(m_nBlockSize) * m_toSend.size();
        *va_arg(args, int*) = static_cast<int>(m_nFileSize > nLeft ? m_nFileSize - nLeft : 0);
    } else if (strcmp(lpszName, "TFSFullSize") == 0) {
        *va_arg(args, int*) = static_cast<int>(m_nFileSize & 0xFFFFFFFF);
    } else if (strcmp(lpszName, "TFSServerPath") == 0) {
        // The length given is the buffer's room and is never written past: a longer path is cut to it, and a
        // caller giving 0 gets nothing.
        char* lpszBuffer = va_arg(args, char*);
        unsigned* pnLength = va_arg(args, unsigned*);
        const std::string& path = m_strServerPath.empty() ? m_strRemote : m_strServerPath;
        if (lpszBuffer && pnLength) {
            // No closing zero is written; the caller has to use the returned length.
            const unsigned nCopy = std::min<unsigned>(*pnLength, static_cast<unsigned>(path.size()));
            memcpy(lpszBuffer, path.data(), nCopy);
            *pnLength = nCopy;
        }
    } else {
        CTATFSJob::_get(lpszKey, args);
    }
}

void CTAJob_TFSUpLoadEx::OnJobStart(bool)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!CheckRemotePath())
        return;
    m_pFile = OpenLocal(m_strLocal, "rb");
    if (!m_pFile) {
        SignalJobAbortOnAppError(kErrTransfer, "%s", "Can Not Open File");
        return;
    }
    m_nFileSize = FileSize(m_pFile);
    const uint32_t nBuffer = m_pEngine ? m_pEngine->GetSpreadBufMax() : 0;
    if (nBuffer <= 511) {
        SignalJobAbortOnAppError(kErrTransfer, "%s", "ReqBufSize is illegal");
        return;
    }
    if (m_nFileSize >= kTooBig) {
        SignalJobAbortOnAppError(kErrTransfer, "%s", "File is too big");
        return;
    }
    m_nBlockSize = nBuffer - 512;
    unsigned char body[kUploadHeadBody];
    if (!BuildUploadHead(body, m_cCover, m_nFileSize, m_nBlockSize, m_dwFlag, "fread failed"))
        return;
    // The head call counts as sent, just as its answer will count as received. The two totals are
    // later compared for the window and for the end of the upload.
    m_nSent = 1;
    StartNamedCall(body, sizeof body);
}

bool CTAJob_TFSUpLoadEx::OnAnswer(tagSKEPTRANSACTION* pTrans, const unsigned char* lpBody, unsigned nLength)
{
    if (m_bExpectHead) {
        // The result byte and the 8-byte handle need 9 bytes, so anything shorter cannot open an
        // upload and only its first byte is reported.
        if (nLength <= 8) {
            SignalJobAbortOnAppError(TAJOB_ERR_UNPACK, "UpLoad File Failed! %u", static_cast<unsigned>(lpBody[0]));
            return false;
        }
        if (lpBody[0] != 0) {
            SignalJobAbortOnAppError(kErrTransfer, "%s", "UpLoad File Failed");
            return false;
        }
        m_nHandle = GetLe(lpBody + 1, 8);
        // The server's largest block is optional, at bytes 9 to 12. A value of 0 is refused
        // because the size is a divisor below.
        const uint32_t nLargest = nLength >= 13 ? static_cast<uint32_t>(GetLe(lpBody + 9, 4)) : kDefaultBlock;
        if (nLargest == 0) {
            SignalJobAbortOnAppError(kErrTransfer, "%s", "UpLoad File Failed, largest block 0");
            return false;
        }
        if (nLength >= kServerPathEnd)
            m_strServerPath.assign(reinterpret_cast<const char*>(lpBody + 13),
                                   strnlen(reinterpret_cast<const char*>(lpBody + 13), tfs::kPathField));
        m_bHandle = true;
        ++m_nReceived;
        m_bExpectHead = false;
        // The smaller of both limits is used to cut the file. With 2500 bytes and a size of 1000
        // the queue gets offset 0 length 1000, offset 1000 length 1000, and offset 2000 length
        // 500. An empty file queues nothing, so SendNext goes straight to the closing call.
        m_nBlockSize = std::min(m_nBlockSize, nLargest);
        const uint64_t nFull = m_nFileSize / m_nBlockSize;
        for (uint64_t i = 0; i < nFull; ++i)
            m_toSend.push_back({static_cast<uint32_t>(i * m_nBlockSize), m_nBlockSize, static_cast<uint32_t>(i)});
        if (m_nFileSize % m_nBlockSize)
            m_toSend.push_back({static_cast<uint32_t>(nFull * m_nBlockSize),
                                static_cast<uint32_t>(m_nFileSize % m_nBlockSize), static_cast<uint32_t>(nFull)});
        Log(LOG_LV_DEBUG, "CTAJob_TFSUpLoadEx, File Block=%u", static_cast<unsigned>(m_toSend.size()));
        return true;
    }
    // Refused blocks count as answered too, because this total frees a place in the window. A
    // repeated block is counted again when it is sent.
    ++m_nReceived;
    auto found = m_awaiting.find(pTrans ? pTrans->m_dwTransId : 0);
    if (lpBody[0] != 0) {
        // Counts failures in a row, since a success sets it back to 0. With a retry count of 3 the
        // third refusal in succession ends the upload.
        if (++m_nFailures >= m_nRetry) {
            SignalJobAbortOnAppError(kErrTransfer, "UpLoad File Failed! %u, retry count=%u",
                                     static_cast<unsigned>(lpBody[0]), m_nFailures);
            return false;
        }
        // Goes to the back of the queue and will be sent under a new transaction. The old entry is
        // erased only below, after its block has been copied from it.
        if (found != m_awaiting.end())
            m_toSend.push_back(found->second);
    } else {
        m_nFailures = 0;
    }
    if (found != m_awaiting.end())
        m_awaiting.erase(found);
    return true;
}

void CTAJob_TFSUpLoadEx::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (IsFinished() || !CheckAnswerOrAbort(pTrans, pPeer, nullptr))
        return;
    tagSKEPMSG* pChain = pPeer && pTrans ? pPeer->PumpMsgFromTransaction(pTrans, false) : nullptr;
    bool bGoOn = true;
    for (tagSKEPMSG* pMsg = pChain; pMsg && bGoOn; pMsg = pMsg->m_pNext) {
        if (!CheckAnswerOrAbort(pTrans, pPeer, pMsg)) {
            bGoOn = false;
            break;
        }
        unsigned char* lpOptions = nullptr;
        unsigned char* lpBody = nullptr;
        unsigned nOptions = 0, nBody = 0;
        if (!pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nBody))
            lpBody = nullptr, nBody = 0;
        m_nFragNo = static_cast<int>(pMsg->m_dwLevel);
        // The flag is needed beside the number, which means nothing before the closing call
        // exists. Head and blocks are counted as sent and received but the closing call is not, so
        // equal totals mean that no earlier call is still open.
        if (pTrans->m_dwTransId == m_dwClosingTrans && m_bClosingSent) {
            // The closing call's final answer ends the upload once every block is answered; its body is not read
            // (a server that refuses the file answers with its error record, checked above).
            if (pMsg->m_dwLevel > 99 && m_toSend.empty() && m_awaiting.empty() && m_nSent == m_nReceived) {
                m_wLastCmdNo = pMsg->m_wReqNo;
                m_bCompleteWhenProcessed = true;
            }
            bGoOn = false;
            break;
        }
        if (lpBody && nBody) {
            bGoOn = OnAnswer(pTrans, lpBody, nBody);
            ClearAnswer();
            if (bGoOn)
                CallJobNotify();
        }
    }
    if (pChain)
        m_pModel->FreeMsgLink(pChain);
    // Sending waits until the whole chain is handled, so refused blocks are back in the queue. A
    // failed answer or the closing call's answer sends nothing more.
    if (bGoOn)
        SendNext();
}

bool CTAJob_TFSUpLoadEx::SendPart(const char* lpszName, const unsigned char* lpBody, unsigned nBody,
                                  unsigned char cWish, const tagBLOCK* pBlock)
{
    // The call name travels in the options with its closing zero, hence the extra byte.
    const size_t nOptions = strlen(lpszName) + 1;
    if (nOptions > kMaxOptions) {
        SignalJobAbortOnAppError(kErrOptions, "%s", kOptionsTooLarge);
        return false;
    }
    tagREQUEST request;
    request.pPeer = dynamic_cast<CTAPeer*>(m_pOwnerPeer);
    if (request.pPeer)
        request.pTrans = request.pPeer->DbgAllocTATransaction(0, m_wReqNo, SPREADBUF_HUGE,
                                                              static_cast<unsigned char>(nOptions), cWish, __FILE__,
                                                              __LINE__);
    if (request.pTrans && (!request.pPeer->TransactionReqInfo(request.pTrans->m_pReqMsg, request.lpOptions,
                                                              request.nOptions, request.lpBody, request.nRoom) ||
                           request.nRoom <= nBody))
        request.Discard();
    if (!request.pTrans) {
        SignalJobAbortOnAppError(TAJOB_ERR_NO_TRANSACTION, "%s", "UpLoad File Failed");
        return false;
    }
    memcpy(request.lpOptions, lpszName, nOptions);
    memcpy(request.lpBody, lpBody, nBody);
    request.SetBodyLength(nBody);
    // Noted before sending, because OnAnswer finds the block, and the loop above finds the closing
    // call, by this transaction number.
    if (pBlock)
        m_awaiting[request.pTrans->m_dwTransId] = *pBlock;
    else
        m_dwClosingTrans = request.pTrans->m_dwTransId;
    SendTransactionByPeer(request.pTrans, request.pPeer);
    return true;
}

void CTAJob_TFSUpLoadEx::SendNext()
{
    // At most m_nWindow calls may be unanswered: with a window of 3 and 5 answers in, sending
    // stops once 8 have gone out. The closing call also closes the file, so the null stream keeps
    // it from being sent twice. A call of this method sends one block at most.
    if (IsFinished() || !m_bHandle || !m_pFile || m_nSent >= m_nWindow + m_nReceived)
        return;
    if (!m_toSend.empty()) {
        const tagBLOCK block = m_toSend.front();
        m_toSend.pop_front();
        std::vector<unsigned char> body(kBlockHead + block.nLength);
        PutLe(body.data(), kUploadBlock, 2);
        PutLe(body.data() + 2, m_nHandle, 8);
        PutLe(body.data() + 10, block.nIndex, 4);
        PutLe(body.data() + 14, block.nLength, 4);
        // The position has to be set for each block, because a refused one is sent again after
        // later ones.
        if (fseeko(m_pFile, static_cast<off_t>(block.nOffset), SEEK_SET) != 0) {
            SignalJobAbortOnAppError(kErrTransfer, "%s", "fseek failed");
            return;
        }
        // A short read means the file no longer holds what was announced, so the upload ends
        // instead of sending stale or zero bytes.
        if (fread(body.data() + kBlockHead, 1, block.nLength, m_pFile) != block.nLength) {
            SignalJobAbortOnAppError(kErrTransfer, "%s", "fread failed");
            return;
        }
        if (!SendPart("KIVDFS.UpLoadBody", body.data(), static_cast<unsigned>(body.size()), 0, &block))
            return;
        ++m_nSent;
        Log(LOG_LV_DEBUG, "CTAJob_TFSUpLoad<0x%p>:\tSend Fragment=%u, Send Size=%u", static_cast<void*>(this),
            block.nIndex, block.nLength);
        return;
    }
    // An unanswered block may still be refused and return to the queue, so the closing call has to
    // wait until none is open.
    if (!m_awaiting.empty())
        return;
    unsigned char handle[8];
    PutLe(handle, m_nHandle, 8);
    CTAIdentity* pIdentity = IdentityOf(*this);
    // Set before the send so that the answer is recognised however soon it comes.
    m_bClosingSent = true;
    CloseFile();
    SendPart("KIVDFS.UpLoadOver", handle, sizeof handle, pIdentity ? pIdentity->GetEncryptLv() : 0, nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Chained upload

QH_TFS_JOB_MADE(CTAJob_TFSUpLoad, CTATFSJob, "KIVDFS.UpLoadHead", false, true)

CTAJob_TFSUpLoad::~CTAJob_TFSUpLoad()
{
    Log(LOG_LV_DEBUG, "~CTAJob_TFSUpLoad()");
    // The jobs made for single blocks share this class but install no filter, so only the main job
    // takes one away.
    if (!m_bStep)
        RemoveFilter();
}

void CTAJob_TFSUpLoad::_set(const char* lpszKey, va_list args)
{
    const char* lpszName = lpszKey ? lpszKey : "";
    if (strcmp(lpszName, "TFSParam") == 0) {
        m_strRemote = tfs::RemoteForm(va_arg(args, const char*));
        m_strLocal = va_arg(args, const char*) ?: "";
        m_cCover = (va_arg(args, int) & 0xFF) != 0;
        // Cleared here alone: a job given this key is the main one with a file and a filter, while
        // those made by NextStep only carry a ready body.
        m_bStep = false;
    } else if (strcmp(lpszName, "TFSParamCover") == 0) {
        m_cCover = (va_arg(args, int) & 0xFF) != 0;
    } else {
        CTATFSJob::_set(lpszKey, args);
    }
}

CTAClient* CTAJob_TFSUpLoad::InetClient() const
{
    // Climbs the run-time class chain and compares names, so a class derived from CTAClientMC is
    // accepted too. Any other client, or none, gives null.
    CTAClient* pClient = GetTAClient();
    for (const CRTClass* pClass = pClient ? pClient->GetClassRT() : nullptr; pClass;
         pClass = pClass->m_pfnGetBaseClass ? pClass->m_pfnGetBaseClass() : nullptr)
        if (strcmp(pClass->m_lpszClassName, "CTAClientMC") == 0)
            return pClient;
    return nullptr;
}

void CTAJob_TFSUpLoad::RemoveFilter()
{
    CTAClient* pClient = GetTAClient();
    if (!m_bFilterInstalled || !pClient)
        return;
    // The filter holds a bare pointer to this job and has to be gone before the job is. The flag
    // is cleared first, so a second call does nothing.
    m_bFilterInstalled = false;
    pClient->RemoveJobChain(this);
}

void CTAJob_TFSUpLoad::OnJobStart(bool)
{
    // A step job has its call name and body from NextStep; it needs neither paths nor a file.
    if (m_bStep) {
        StartNamedCall(m_pBody, m_nBody);
        return;
    }
    if (!CheckRemotePath())
        return;
    m_pFile = OpenLocal(m_strLocal, "rb");
    if (!m_pFile) {
        SignalJobAbortOnAppError(kErrTransfer, "%s", "UpLoad File Failed");
        return;
    }
    CTAClient* pClient = InetClient();
    if (!m_pEngine || !pClient) {
        SignalJobAbortOnAppError(kErrTransfer, "%s", "Client is NULL");
        return;
    }
    if (m_pEngine->GetSpreadBufMax() <= 2557) {
        SignalJobAbortOnAppError(kErrTransfer, "%s", "ReqBufSize is illegal");
        return;
    }
    m_nFileSize = FileSize(m_pFile);
    unsigned char body[kUploadHeadBody];
    if (!BuildUploadHead(body, m_cCover, m_nFileSize, kBlockLength, 0, "UpLoad File Failed"))
        return;
    // Installed before the head call goes out, so that the end of this very job already reaches
    // JobFilterProc, which then starts the first block.
    pClient->AddJobChain(this, &CTAJob_TFSUpLoad::JobFilterProc);
    m_bFilterInstalled = true;
    StartNamedCall(body, sizeof body);
}

void CTAJob_TFSUpLoad::OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans)
{
    CTAJob_InetTQL::OnJobTransactionProcess(pPeer, pTrans);
    // Steps are left to the base class. For the main job the complete head answer must hold a zero
    // result and the 8-byte handle, or no block could name its upload.
    if (m_bStep || IsFinished() || !m_bCompleteWhenProcessed)
        return;
    if (!m_pBody || m_nBody <= 8 || m_pBody[0] != 0) {
        m_bCompleteWhenProcessed = false;
        SignalJobAbortOnAppError(kErrTransfer, "%s", "UpLoad File Failed");
        return;
    }
    m_nHandle = GetLe(m_pBody + 1, 8);
    // The allocation also tells JobFilterProc that there are blocks to send; an empty buffer ends
    // the chain.
    m_Buffer.assign(kBlockLength + 19, 0);
}

int CTAJob_TFSUpLoad::NextStep(kiv::rudiv::IJob** ppNext)
{
    unsigned char* lpBuffer = m_Buffer.data();
    // Only the bytes the head announced go out: a file that grew since sends no more, and one that shrank ends the
    // upload as failed instead of sending empty blocks for ever.
    const size_t nWant = static_cast<size_t>(std::min<uint64_t>(kBlockLength, m_nFileSize - m_nSentBytes));
    // Reads on from where the last block ended. With 300 bytes left, 300 are wanted; with none
    // left nothing is read and the closing call is made. The read comes before the new job is
    // created, so a short read leaves no unused job behind.
    const size_t nRead = nWant ? fread(lpBuffer + kBlockHead, 1, nWant, m_pFile) : 0;
    if (nRead != nWant)
        return kErrTransfer;
    CTAClient* pClient = GetTAClient();
    CTAJob* pNew = m_pEngine->CreateJob(pClient, RTCLASS(CTAJob_TFSUpLoad), 0, 0, 0);
    auto* pStep = dynamic_cast<CTAJob_TFSUpLoad*>(pNew);
    if (!pStep)
        return TAJOB_ERR_NO_TRANSACTION;
    PutLe(lpBuffer, kUploadBlock, 2);
    PutLe(lpBuffer + 2, m_nHandle, 8);
    PutLe(lpBuffer + 10, m_nNextBlock++, 4);
    if (nRead > 0) {
        PutLe(lpBuffer + 14, nRead, 4);
        pStep->SetCallName("KIVDFS.UpLoadBody");
        pStep->SetBody(lpBuffer, static_cast<unsigned>(kBlockHead + nRead));
        m_nSentBytes += nRead;
    } else {
        // The closing body is just the handle, so it overwrites the command and handle laid down
        // above.
        PutLe(lpBuffer, m_nHandle, 8);
        pStep->SetCallName("KIVDFS.UpLoadOver");
        pStep->SetBody(lpBuffer, 8);
        // Closing the file and emptying the buffer tell JobFilterProc, when the closing job ends,
        // that nothing is to follow.
        CloseFile();
        m_Buffer.clear();
    }
    *ppNext = pStep->ToIJob();
    return 0;
}

int CTAJob_TFSUpLoad::JobFilterProc(void* pUserData, kiv::rudiv::IJob* pJob, kiv::rudiv::IJob** ppNext)
{
    auto* pMain = static_cast<CTAJob_TFSUpLoad*>(pUserData);
    if (!pMain || !pMain->m_pEngine || !pMain->GetTAClient())
        return kErrTransfer;
    if (!pMain->InetClient()) {
        pMain->SignalJobAbortOnAppError(kErrTransfer, "%s", "Client is NULL");
        return kErrTransfer;
    }
    auto* pDone = dynamic_cast<CTAOriginJob*>(pJob);
    if (!pDone)
        return kErrTransfer;
    // The filter is offered other jobs of the client as well; those are passed on without touching
    // the chain.
    if (!dynamic_cast<CTAJob_TFSUpLoad*>(pDone))
        return TACLIENT_FILTER_PASS;
    // A failed head, block or closing call stops the chain with its own error, and no further job
    // is made.
    if (pDone->m_nErrType != 0)
        return pDone->m_nErrType;
    // Reached after the closing call has ended: returning 0 without setting ppNext lets the chain
    // finish as a success.
    if (!pMain->m_pFile || pMain->m_Buffer.empty()) {
        pMain->ClearAnswer();
        return 0;
    }
    const int nResult = pMain->NextStep(ppNext);
    if (nResult != 0 && pDone->m_nErrType == 0) {
        // The chain ends with the job just done, whose outcome its caller gets: the failure is told there.
        pDone->m_nErrType = VIZUJOB_ERR_APP;
        pDone->m_nErrCode = kErrTransfer;
        snprintf(pDone->m_szErrInfo, sizeof pDone->m_szErrInfo, "%s", "UpLoad File Failed");
    }
    return nResult;
}
