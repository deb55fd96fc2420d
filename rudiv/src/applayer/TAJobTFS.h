#pragma once
// File transfer over named calls ("KIVDFS.*", transfer codes 3502 to 3506 first in every body): deleting a server
// file, downloading one in one answer of many frames (the plain download appends blocks as they come, the
// resumable one places them and keeps a 72-byte "<local>.cfg" side file to go on after an interruption), and
// uploading one with a window of block requests in flight, failed blocks sent again up to a retry limit.
// Remote paths travel with '/' and '\' as '|' in 256-byte fields; MD5s as 32 hexadecimal digits.

#include "rudiv/src/TAClient.h"
#include "rudiv/src/applayer/TAJobNamedCall.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The size of the file (0 when it cannot be opened) and of an open stream (its position kept; 0 without one).
uint64_t FileSize(const char* lpszPath);
uint64_t FileSize(FILE* pFile);
FILE* rudiv_fopen(const char* lpszPath, const char* lpszMode);

namespace tfs {

constexpr unsigned kPathField = 256;
constexpr unsigned kMd5Text = 32;

// '/' and '\' become '|'.
std::string RemoteForm(const char* lpszPath);
// False for a path with control characters or one that is empty.
bool IsSoundRemotePath(const std::string& path);
bool IsMd5Text(const unsigned char* lpText, size_t nLength);
// The upper-case MD5 text of the stream from its start (4096-byte reads); false on a read error.
bool Md5OfStream(FILE* pFile, std::string& text);

// The resume record of the side file, in the host's byte order.
struct tagRESUME {
    char szMd5[33];
    char cbReserved1[7];
    uint64_t nFileSize;
    uint64_t nReceived;
    uint32_t nBlockCount;
    uint32_t nNextBlock;
    uint32_t nBlockSize;
    uint32_t nReserved2;
};
static_assert(sizeof(tagRESUME) == 72);

// A download head: result, MD5 text, size, block count and (resumable form) block size.
struct tagDOWNHEAD {
    uint8_t cResult = 0;
    std::string strMd5;
    uint64_t nFileSize = 0;
    uint32_t nBlockCount = 0;
    uint32_t nBlockSize = 0;
};
// False when shorter than nMinimum.
bool ParseDownloadHead(const unsigned char* lpBody, unsigned nLength, unsigned nMinimum, tagDOWNHEAD& head);
// A block frame: index, data and its length; false when the frame is shorter than its data.
bool ParseBlock(const unsigned char* lpBody, unsigned nLength, uint32_t& nIndex, const unsigned char*& lpData,
                uint32_t& nData);

} // namespace tfs

// The transfer jobs' shared keys and path fields.
class CTATFSJob : public CTAJob_InetTQL
{
    DECLARE_RTCLASS(CTATFSJob)
    ~CTATFSJob() override;

    // "TFSParamRemotePath", "TFSParamLocalPath", "TFSParamLocalFolder"; the rest is the named call's.
    void _set(const char* lpszKey, va_list args) override;

protected:
    // Fails the job (10003) when the remote path is unusable.
    bool CheckRemotePath();
    void PutPath(unsigned char* lpField) const;
    void ClearAnswer();
    void CloseFile();
    // Where a download's blocks go until the whole file is checked and renamed over the local path.
    std::string PartPath() const { return m_strLocal + ".part"; }
    // The 337-byte upload head of the open file (its MD5 read from the start); the job fails with the text when
    // the file cannot be read.
    bool BuildUploadHead(unsigned char* lpBody, uint8_t cCover, uint64_t nFileSize, uint32_t nBlockSize,
                         uint32_t dwFlag, const char* lpszReadError);

    // The local files: with a local folder set, the local path is a name inside it and every file is opened,
    // replaced, renamed and removed through the folder (rorezavo/fileinside.h), so that no link on the way and no
    // second name of a file leads the transfer elsewhere; without one, by path as given.
    FILE* OpenLocal(const std::string& name, const char* lpszMode) const;
    bool ReplaceLocal(const std::string& name, const void* lpData, size_t nLength) const;
    bool RemoveLocal(const std::string& name) const;
    // Puts a verified download in place (flushed, renamed over the target, the folder flushed); closes the stream.
    bool CommitLocal(const std::string& part, const std::string& target);

    std::string m_strRemote;
    std::string m_strLocal;
    std::string m_strFolder;
    FILE* m_pFile = nullptr;
};

class CTAJob_TFSDelete : public CTATFSJob
{
    DECLARE_RTCLASS(CTAJob_TFSDelete)
    CTAJob_TFSDelete();
    ~CTAJob_TFSDelete() override;

    // "TFSParam" (remote path, cache-only), "TFSParamOnlyCache".
    void _set(const char* lpszKey, va_list args) override;
    void OnJobStart(bool bResume) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

    uint8_t m_cCacheOnly = 0;
};

// The download jobs read every answer frame themselves.
class CTATFSDownJob : public CTATFSJob
{
    DECLARE_RTCLASS(CTATFSDownJob)
    // "TFSParam" (remote, local).
    void _set(const char* lpszKey, va_list args) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

protected:
    // One frame's body; false when the job has failed.
    virtual bool OnFrame(const unsigned char* lpBody, unsigned nLength) = 0;
};

class CTAJob_TFSDownLoad : public CTATFSDownJob
{
    DECLARE_RTCLASS(CTAJob_TFSDownLoad)
    CTAJob_TFSDownLoad();
    ~CTAJob_TFSDownLoad() override;

    // "TFSCurrSize", "TFSFullSize".
    void _get(const char* lpszKey, va_list args) override;
    void OnJobStart(bool bResume) override;

protected:
    bool OnFrame(const unsigned char* lpBody, unsigned nLength) override;

private:
    bool Fail(const char* lpszText);

    std::string m_strMd5;
    uint64_t m_nFileSize = 0;
    uint64_t m_nWritten = 0;
    uint32_t m_nLastBlock = 0;
    uint32_t m_nCurrentBlock = 0;
    bool m_bFailed = false;
};

class CTAJob_TFSDownLoadEx : public CTATFSDownJob
{
    DECLARE_RTCLASS(CTAJob_TFSDownLoadEx)
    CTAJob_TFSDownLoadEx();
    // Keeps the resume record when the download stopped part-way.
    ~CTAJob_TFSDownLoadEx() override;

    void _get(const char* lpszKey, va_list args) override;
    void OnJobStart(bool bResume) override;
    void OnJobFinished() override;

protected:
    bool OnFrame(const unsigned char* lpBody, unsigned nLength) override;

private:
    bool Fail(unsigned nResult);
    // Closes the file and writes the side file when the download stopped part-way.
    void KeepRecord();
    std::string SidePath() const { return m_strLocal + ".cfg"; }
    void ResetRecord();

    tfs::tagRESUME m_record{};
    bool m_bExpectHead = true;
    bool m_bInProgress = false;
};

class CTAJob_TFSUpLoadEx : public CTATFSJob
{
    DECLARE_RTCLASS(CTAJob_TFSUpLoadEx)
    CTAJob_TFSUpLoadEx();
    ~CTAJob_TFSUpLoadEx() override;

    // "TFSParam" (remote, local, overwrite), "TFSParamCover", "TFSParamFlag", "RetryCount", "RateControl".
    void _set(const char* lpszKey, va_list args) override;
    // "TFSCurrSize", "TFSFullSize", "TFSServerPath" (buffer, length in and out).
    void _get(const char* lpszKey, va_list args) override;
    void OnJobStart(bool bResume) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

    struct tagBLOCK {
        uint32_t nOffset;
        uint32_t nLength;
        uint32_t nIndex;
    };
    static constexpr uint32_t kDefaultBlock = 2046;

private:
    // Handles one answer; false when the job has failed.
    bool OnAnswer(tagSKEPTRANSACTION* pTrans, const unsigned char* lpBody, unsigned nLength);
    // Sends the next block, or the closing call once every block is answered.
    void SendNext();
    bool SendPart(const char* lpszName, const unsigned char* lpBody, unsigned nBody, unsigned char cWish,
                  const tagBLOCK* pBlock);

    std::recursive_mutex m_lock; // answers of several transactions may come on several threads
    std::string m_strServerPath;
    uint8_t m_cCover = 0;
    uint32_t m_dwFlag = 0;
    uint32_t m_nBlockSize = 0;
    uint64_t m_nFileSize = 0;
    bool m_bExpectHead = true;
    bool m_bHandle = false;
    uint64_t m_nHandle = 0;
    uint32_t m_nRetry = 3;
    uint32_t m_nWindow = 13;
    uint32_t m_nFailures = 0;
    uint32_t m_nSent = 0;
    uint32_t m_nReceived = 0;
    bool m_bClosingSent = false;
    DWORD m_dwClosingTrans = 0;
    std::deque<tagBLOCK> m_toSend;
    std::map<DWORD, tagBLOCK> m_awaiting; // by transaction id
};

// The upload as a chain of jobs on an Inet client: this job (made the main one by "TFSParam") sends the head, and
// its chain entry on the client, there while the chain runs, makes one job per 2,046-byte block and then the
// closing call; the client delivers the main job with the last step's outcome.
class CTAJob_TFSUpLoad : public CTATFSJob
{
    DECLARE_RTCLASS(CTAJob_TFSUpLoad)
    CTAJob_TFSUpLoad();
    ~CTAJob_TFSUpLoad() override;

    // "TFSParam" (remote, local, overwrite; makes the job the main one), "TFSParamCover".
    void _set(const char* lpszKey, va_list args) override;
    void OnJobStart(bool bResume) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

    static int JobFilterProc(void* pUserData, kiv::rudiv::IJob* pJob, kiv::rudiv::IJob** ppNext);
    static constexpr uint32_t kBlockLength = 2046;

private:
    // The job's client when it is an Inet client.
    CTAClient* InetClient() const;
    int NextStep(kiv::rudiv::IJob** ppNext);
    // Takes the chain entry off when the job goes before its completion.
    void RemoveFilter();

    bool m_bStep = true;
    bool m_bFilterInstalled = false;
    uint8_t m_cCover = 0;
    uint32_t m_nNextBlock = 0;
    std::vector<unsigned char> m_Buffer;
    uint64_t m_nFileSize = 0;
    uint64_t m_nSentBytes = 0;
    uint64_t m_nHandle = 0;
};
