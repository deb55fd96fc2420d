#pragma once
// A loopback server of the RPC client's family-11 conversation: touch (4561), session key (4562), login (4563)
// with an optional account, keep-alive (4560), remote calls (4565) answered by call name in one or several
// frames or with an error record, the loader (9900) and logout (9906). On cue it pushes X7 frames (route 200,
// roam 201, chain 202) to every open connection, or to a call's connection right before the call's answer.
// Everything the client sent is kept. The helpers below build push bodies and read a call's request
// as the server sees them.

#include "peers/transport/Family11Server.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace loopkit {

namespace rpcwire {

std::string Le(uint64_t nValue, size_t nSize);
std::string Text(const std::string& text); // the text and a NUL
std::string Section(const std::string& bytes); // 16-bit length, then the bytes

// The user section of a call, field by field as the client writes it.
struct tagRPCUSER {
    std::string strDevice;
    std::string strEtherAddr = std::string(16, '\0');
    std::string strMac = std::string(6, '\0');
    std::string strBuildName;
    uint16_t wClientType = 0;
    uint32_t dwClientVer = 0;
    uint16_t wEntryPoint = 0;
    uint8_t cZoneID = 0;
    uint32_t dwUOrgID = 0;
    std::string strUOrg;
    std::string strUID;
    uint32_t dwRoleID = 0;
    std::string strUName;
    uint32_t dwAccessCode = 0;
    std::string strInetAddr = std::string(16, '\0');
    uint32_t dwServerID = 0;
    uint32_t dwSessionID = 0;
    uint32_t dwSocketID = 0;
};
std::string UserBytes(const tagRPCUSER& user, bool bWithSocketId = true);

// A call's request: options (domain, name, zone, entry point, organisation) and body (user section, call section,
// the caller's body). False when a part is missing.
struct tagRPCCALL {
    std::string strOptDomain, strOptName;
    uint8_t cOptZone = 0;
    uint16_t wOptEntryPoint = 0;
    uint32_t dwOptUOrgID = 0;
    std::string strUserSection;
    tagRPCUSER user;
    uint8_t cFromExtern = 0;
    std::string strDomain, strAP;
    uint8_t cCallType = 0, cPartition = 0, cMSFlag = 0;
    std::string strName;
    uint32_t dwCodePage = 0;
    std::string strRI;
    std::string strBody;
};
bool ParseCall(const std::string& options, const std::string& body, tagRPCCALL& call);

// X7 push bodies: the headers, and the routing sections clients of type 99 and above read.
std::string RouteHeader(uint32_t dwType, uint32_t dwOption = 0); // route and roam
std::string ChainHeader(uint32_t dwLink, uint32_t dwType, uint32_t dwOption = 0);
// A route section: AP text, a user section (empty; or flag and its fields), description, pushing level.
std::string RouteRouting(const std::string& ap, const std::string& userSection, const std::string& desc,
                         uint32_t dwLevel);
std::string RoamRouting(uint32_t dwNode, uint32_t dwSession, uint32_t dwOrgID, const std::string& uid,
                        const std::string& cmdDesc, uint32_t dwLevel);
// A chain section whose sub-section holds the flag and, behind it, either the user or the command.
std::string ChainRouting(bool bUser, uint32_t dwOrgID, const std::string& uid, const std::string& cmdDesc,
                         uint32_t dwLevel);

} // namespace rpcwire

// One frame of a call's answer, or a push sent before the answer.
struct tagRPCFRAME {
    std::string m_strBody;
    std::string m_strOptions;  // e.g. {"RI":"R7"}; empty: none
    int32_t m_nErrorCode = 0;  // non-zero: a server error record with this code and m_strBody as its text
    uint16_t m_wPushReq = 0;   // non-zero: a push frame (200, 201, 202) with m_strBody as its body
};

// The three kinds of frame.
tagRPCFRAME RpcAnswer(const std::string& body, const std::string& options = std::string());
tagRPCFRAME RpcError(int32_t nCode, const std::string& text);
tagRPCFRAME RpcPush(uint16_t wReqNo, const std::string& body);

struct tagRPCSETTINGS {
    std::string strAddress = std::string(12, '\0') + std::string("\x7F\x00\x00\x01", 4); // told in touch answers
    uint32_t dwMaxLoad = 1000;
    uint32_t dwCurLoad = 10;
    int32_t nTouchError = 0;   // non-zero: the touch is answered with this error
    bool bBareAnswers = false; // touch and session-key answers without a body
    int32_t nLoginError = 0;   // non-zero: every login is refused with it
    std::string strAccount;    // non-empty: only this login id with strPassword is let in
    std::string strPassword;
    std::string strBlowfishKey; // the key every connection starts with: requests under it are read
};

class CRpcServer : public CLoopServer {
public:
    using CallScript = std::function<std::vector<tagRPCFRAME>(const rpcwire::tagRPCCALL& call, uint32_t dwTransId)>;

    explicit CRpcServer(const tagRPCSETTINGS& settings = tagRPCSETTINGS()) : m_settings(settings) {}
    ~CRpcServer() override { Stop(); }

    // Answers for a call name; other calls echo their caller's body in one frame.
    void SetCall(const std::string& strName, CallScript script);
    void SetCallFrames(const std::string& strName, const std::vector<tagRPCFRAME>& frames);
    // Sends a push frame (200, 201 or 202) to every open connection; the number of connections reached.
    int Push(uint16_t wReqNo, const std::string& body);
    // Every request so far, in order (all connections).
    std::vector<tagFRAME11> Requests();
    std::vector<tagFRAME11> Requests(uint16_t wReqNo);

protected:
    void Serve(int hSocket) override;

private:
    struct tagCONN;
    std::vector<tagFRAMEREPLY> Answer(const tagFRAME11& request);

    tagRPCSETTINGS m_settings;
    std::mutex m_mutex; // guards everything below
    std::map<std::string, CallScript> m_calls;
    std::vector<tagFRAME11> m_requests;
    std::map<int, std::shared_ptr<tagCONN>> m_conns;
};

} // namespace loopkit
