#pragma once
// A loopback server of the Inet client's family-11 conversation: touch (9901) with a server key signed by a root
// key made at start (the root's public key is written as "<OEM name>.pfx" into a given folder), key handshake
// (9902) that hands out a session key, named calls (9803) answered by name in one or several frames with routing
// values, the account check, redirect (9908, 9918), version (9909), loader (9900), keep-alive and logout, and a
// "KIVDFS." file service over a folder. Requests are read in whatever cipher the client chose (connection key,
// session key); answers go back in the request's cipher. Everything the client sent is kept, deciphered, unless
// the settings say nobody will ask. On cue it pushes a frame (route 200, roam 201, chain 202) to every open
// connection.

#include "peers/transport/Family11Server.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace loopkit {

// One frame of a named call's answer.
struct tagINETFRAME {
    std::string m_strBody;
    std::string m_strOptions; // e.g. {"RI":"R7"}; empty: none
    int32_t m_nErrorCode = 0; // non-zero: a server error record with this code and m_strBody as its text
};

struct tagINETSETTINGS {
    std::string strOEMName = "QHROOT";
    // The Blowfish key every connection starts with, before a touch brings one of its own.
    std::string strFixedBlowfishKey;
    int nPkiType = 0;       // the server key's type and size index, as announced in the touch answer
    int nKeyIndex = 2;
    int nSessionAlgo = 9;   // session cipher id
    int nDigestAlgo = 1;    // MD5
    bool bDigestPlain = true;
    bool bDigestCipher = false;
    bool bSignKey = true;         // false: an empty signature
    bool bBadSignature = false;   // the signature of other bytes
    bool bGarbleSessionKey = false; // a session key that deciphers to nothing
    uint32_t dwServerTime = 1700000000;
    uint32_t dwMaxLoad = 1000;
    uint32_t dwCurLoad = 10;
    unsigned nLoaderAnswer = 30; // bytes of the loader answer
    // File service: the largest upload block named in the head answer (0 leaves the field out) and whether the
    // server path follows (the store's own name of the file, "srv|" and its path, which later calls may use); the
    // block size of downloads; MD5 texts in lower case.
    uint32_t dwUploadMaxBlock = 65536;
    bool bUploadServerPath = true;
    uint32_t dwDownloadBlock = 1000;
    bool bLowerCaseMD5 = false;
    // Every request is kept for Requests() and Redirects(); a server nobody asks (a benchmark, a long-running
    // peer) turns this off and keeps nothing.
    bool bKeepRequests = true;
};

// A request as the client meant it: deciphered and inflated, with the cipher code it came in (and, in the frame, the
// compression code it came with).
struct tagINETREQUEST {
    tagFRAME11 m_frame;
    uint8_t m_cCipher = 0; // 0 plain, 1 session, 2 Blowfish
};

class CInetServer : public CLoopServer {
public:
    using CallScript = std::function<std::vector<tagINETFRAME>(const std::string& strBody, const std::string& strRI)>;
    // A raw command's answer: 1 sends strAnswer, 0 sends nothing, -1 closes the connection.
    using RawScript = std::function<int(const std::string& strBody, std::string& strAnswer)>;

    // The root key is made here and written into the folder (ending in '/') as "<OEM name>.pfx"; the file
    // service works inside fileFolder (ending in '/'; empty: none).
    explicit CInetServer(const std::string& rootFolder, const tagINETSETTINGS& settings = tagINETSETTINGS(),
                         const std::string& fileFolder = std::string());
    ~CInetServer() override;

    // False when the keys could not be made or the root not written.
    bool Ready() const { return m_bReady; }
    const std::string& RootPath() const { return m_strRootPath; }
    // Answers for a call name; unnamed calls echo their body in one frame.
    void SetCall(const std::string& strName, CallScript script);
    void SetCallFrames(const std::string& strName, const std::vector<tagINETFRAME>& frames);
    // Answers for a raw command number; other numbers echo their body.
    void SetRaw(uint16_t wReqNo, RawScript script);
    // Answers for a redirected function (9908, 9918) by its number, the request body in; unknown functions echo
    // the body. A frame with an error code answers with the server's error record.
    using FunctionScript = std::function<std::vector<tagINETFRAME>(const std::string& strBody)>;
    void SetFunction(uint16_t wFunction, FunctionScript script);
    // The redirected requests of a function so far, in order.
    std::vector<tagINETREQUEST> Redirects(uint16_t wFunction);
    // The account check passes for this account id and password only (empty id: any account passes).
    void SetAccount(const std::string& strAID, const std::string& strPassword);
    // Upload blocks with these indexes are refused (result 1) once each time they come, as often as listed.
    void FailUploadBlocks(const std::vector<uint32_t>& indexes);
    // A download closes the connection after this many block frames (0: never).
    void StopDownloadAfter(uint32_t nBlocks);
    // Sends a push frame (200, 201 or 202) with this body to every open connection, in the cipher of the
    // connection's latest request as an answer would be; the number of connections reached.
    int Push(uint16_t wReqNo, const std::string& body);
    // The connections open now (those a push would reach).
    int Connections();
    // Every request so far, in order (all connections); none when the settings keep none.
    std::vector<tagINETREQUEST> Requests();
    std::vector<tagINETREQUEST> Requests(uint16_t wReqNo);

protected:
    void Serve(int hSocket) override;

private:
    struct tagCONN;
    struct tagUPLOAD {
        std::string strPath;
        std::string strMD5;
        uint64_t nSize = 0;
        std::map<uint32_t, std::string> blocks;
    };
    std::vector<tagFRAMEREPLY> Answer(tagCONN& conn, const tagFRAME11& request);
    std::vector<tagFRAMEREPLY> Touch(tagCONN& conn, const tagFRAME11& request);
    std::vector<tagFRAMEREPLY> Shake(tagCONN& conn, const tagFRAME11& request);
    std::vector<tagFRAMEREPLY> NamedCall(tagCONN& conn, const tagFRAME11& request);
    std::vector<tagFRAMEREPLY> Redirect(tagCONN& conn, const tagFRAME11& request);
    std::vector<tagFRAMEREPLY> Frames(tagCONN& conn, const tagFRAME11& request,
                                      const std::vector<tagINETFRAME>& frames);
    std::vector<tagFRAMEREPLY> FileCall(tagCONN& conn, const tagFRAME11& request, const std::string& strName);
    std::vector<tagFRAMEREPLY> Download(tagCONN& conn, const tagFRAME11& request, bool bResumable);
    std::vector<tagFRAMEREPLY> UploadBlock(tagCONN& conn, const tagFRAME11& request);
    std::vector<tagFRAMEREPLY> UploadOver(tagCONN& conn, const tagFRAME11& request);
    tagFRAMEREPLY Reply(tagCONN& conn, const tagFRAME11& answer);
    // The folder's file for a remote path in '|' form or a name the store reported, or empty when it would leave
    // the folder.
    std::string LocalPath(const std::string& strRemote) const;

    tagINETSETTINGS m_settings;
    std::string m_strFileFolder;
    std::string m_strRootPath;
    bool m_bReady = false;
    struct tagKEYS;
    std::unique_ptr<tagKEYS> m_pKeys;
    std::mutex m_mutex; // guards everything below
    std::map<std::string, CallScript> m_calls;
    std::map<uint16_t, RawScript> m_raws;
    std::map<uint16_t, FunctionScript> m_functions;
    std::string m_strAID;
    std::string m_strPassword;
    std::multiset<uint32_t> m_failBlocks;
    uint32_t m_nStopAfter = 0;
    uint64_t m_nNextHandle = 0x1122334455660001ULL;
    std::map<uint64_t, tagUPLOAD> m_uploads;
    std::vector<tagINETREQUEST> m_requests;
    std::map<int, std::shared_ptr<tagCONN>> m_conns; // the open connections, for pushes
};

} // namespace loopkit
