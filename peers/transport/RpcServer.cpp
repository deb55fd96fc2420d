/*
 * Reads framed requests from each connection, logs them and sends back scripted or built-in
 * answers. A frame is a 14-byte head, then options and body; the body is decrypted if needed and
 * trimmed before Answer picks the reply by request number. For request 4565 it parses the body and
 * runs the script stored under the call's name. The call table, request log and connection map
 * share m_mutex, while a write lock per connection keeps pushes from other threads out of the
 * middle of a reply.
 */
#include "peers/transport/RpcServer.h"

#include "security/CBlowfish.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace loopkit {

namespace {

constexpr size_t kHead = 14;
constexpr uint8_t kPushMsgType = 2;
constexpr uint8_t kCipherBlowfish = 2;

// Goes from the highest byte down, so the bytes 34 12 (hex) read with size 2 give 0x1234.
// Positions past the end count as zero; nSize above 4 would lose the high bytes.
uint32_t GetLe(const std::string& bytes, size_t nAt, size_t nSize)
{
    uint32_t nValue = 0;
    for (size_t i = nSize; i-- > 0;)
        nValue = nValue << 8 | (nAt + i < bytes.size() ? (unsigned char)bytes[nAt + i] : 0u);
    return nValue;
}

// A reader over bytes that refuses anything past their end.
struct tagREADER {
    // Held by reference, so the string must outlive the reader; ParseCall keeps each section in a
    // variable for this.
    const std::string& bytes;
    size_t nAt = 0;
    // Once false it stays false and each later read yields zero or an empty string, so a caller
    // can read all fields and check once at the end.
    bool bGood = true;

    uint32_t Number(size_t nSize)
    {
        if (!bGood || nAt + nSize > bytes.size())
            return bGood = false, 0;
        const uint32_t nValue = GetLe(bytes, nAt, nSize);
        nAt += nSize;
        return nValue;
    }
    std::string Raw(size_t nSize)
    {
        if (!bGood || nAt + nSize > bytes.size())
            return bGood = false, std::string();
        std::string raw = bytes.substr(nAt, nSize);
        nAt += nSize;
        return raw;
    }
    std::string Text()
    {
        // The terminator is required: text that runs to the end of the bytes without a zero byte
        // fails the reader.
        const size_t nEnd = bGood ? bytes.find('\0', nAt) : std::string::npos;
        if (nEnd == std::string::npos)
            return bGood = false, std::string();
        std::string text = bytes.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        return text;
    }
    std::string Section() { return Raw(Number(2)); }
};

} // namespace

namespace rpcwire {

// The inverse of GetLe: Le(0x1234, 2) gives the bytes 34 12 (hex). Bits above nSize bytes are
// dropped, and nSize must not exceed 8.
std::string Le(uint64_t nValue, size_t nSize)
{
    std::string bytes;
    for (size_t i = 0; i < nSize; ++i)
        bytes += char((nValue >> (8 * i)) & 0xFF);
    return bytes;
}

std::string Text(const std::string& text)
{
    return text + std::string(1, '\0');
}

// The two-byte length does not count itself, and limits the content to 65535 bytes.
std::string Section(const std::string& bytes)
{
    return Le(bytes.size(), 2) + bytes;
}

// The field order must match what ParseCall reads. The two addresses and the MAC have no length or
// terminator and are cut but not padded, so they must hold at least 16, 16 and 6 bytes or the
// fields after them shift. ParseCall also reads the socket id, so it returns false for a section
// built without it.
std::string UserBytes(const tagRPCUSER& u, bool bWithSocketId)
{
    std::string bytes = Text(u.strDevice) + u.strEtherAddr.substr(0, 16) + u.strMac.substr(0, 6) +
                        Text(u.strBuildName) + Le(u.wClientType, 2) + Le(u.dwClientVer, 4) + Le(u.wEntryPoint, 2) +
                        Le(u.cZoneID, 1) + Le(u.dwUOrgID, 4) + Text(u.strUOrg) + Text(u.strUID) + Le(u.dwRoleID, 4) +
                        Text(u.strUName) + Le(u.dwAccessCode, 4) + u.strInetAddr.substr(0, 16) +
                        Le(u.dwServerID, 4) + Le(u.dwSessionID, 4);
    return bWithSocketId ? bytes + Le(u.dwSocketID, 4) : bytes;
}

// Each section gets its own reader, so a bad length inside one cannot run into the next. The
// fields are filled as far as they can be read even when the result is false, and bytes left over
// at the end of a section are ignored.
bool ParseCall(const std::string& options, const std::string& body, tagRPCCALL& call)
{
    tagREADER opt{options};
    const std::string head = opt.Section();
    tagREADER h{head};
    call.strOptDomain = h.Text();
    call.strOptName = h.Text();
    call.cOptZone = uint8_t(h.Number(1));
    call.wOptEntryPoint = uint16_t(h.Number(2));
    call.dwOptUOrgID = h.Number(4);
    tagREADER in{body};
    call.strUserSection = in.Section();
    tagREADER u{call.strUserSection};
    tagRPCUSER& user = call.user;
    user.strDevice = u.Text();
    user.strEtherAddr = u.Raw(16);
    user.strMac = u.Raw(6);
    user.strBuildName = u.Text();
    user.wClientType = uint16_t(u.Number(2));
    user.dwClientVer = u.Number(4);
    user.wEntryPoint = uint16_t(u.Number(2));
    user.cZoneID = uint8_t(u.Number(1));
    user.dwUOrgID = u.Number(4);
    user.strUOrg = u.Text();
    user.strUID = u.Text();
    user.dwRoleID = u.Number(4);
    user.strUName = u.Text();
    user.dwAccessCode = u.Number(4);
    user.strInetAddr = u.Raw(16);
    user.dwServerID = u.Number(4);
    user.dwSessionID = u.Number(4);
    user.dwSocketID = u.Number(4);
    const std::string callSection = in.Section();
    tagREADER c{callSection};
    call.cFromExtern = uint8_t(c.Number(1));
    call.strDomain = c.Text();
    call.strAP = c.Text();
    call.cCallType = uint8_t(c.Number(1));
    call.cPartition = uint8_t(c.Number(1));
    call.cMSFlag = uint8_t(c.Number(1));
    call.strName = c.Text();
    call.dwCodePage = c.Number(4);
    // These two values are not kept, but must be read to bring the reader to the text after them.
    c.Number(4);
    c.Number(4);
    call.strRI = c.Text();
    call.strBody = in.Section();
    return opt.bGood && h.bGood && in.bGood && u.bGood && c.bGood;
}

std::string RouteHeader(uint32_t dwType, uint32_t dwOption)
{
    return Le(dwType, 4) + Le(dwOption, 4);
}

std::string ChainHeader(uint32_t dwLink, uint32_t dwType, uint32_t dwOption)
{
    return Le(dwLink, 4) + Le(dwType, 4) + Le(dwOption, 4);
}

// The user section gets its length here, so it is passed without one.
std::string RouteRouting(const std::string& ap, const std::string& userSection, const std::string& desc,
                         uint32_t dwLevel)
{
    return Section(Text(ap) + Section(userSection) + Text(desc) + Le(dwLevel, 4));
}

std::string RoamRouting(uint32_t dwNode, uint32_t dwSession, uint32_t dwOrgID, const std::string& uid,
                        const std::string& cmdDesc, uint32_t dwLevel)
{
    return Section(Le(dwNode, 4) + Le(dwSession, 4) + Le(dwOrgID, 4) + Text(uid) + Text(cmdDesc) + Le(dwLevel, 4));
}

std::string ChainRouting(bool bUser, uint32_t dwOrgID, const std::string& uid, const std::string& cmdDesc,
                         uint32_t dwLevel)
{
    // Only one form's arguments are used: organisation and uid for a user, description and level
    // otherwise. The result is wrapped twice: for a user with uid "ab" the content is 1 + 4 + 3 =
    // 8 bytes, the inner section 10 and the outer one 12.
    const std::string sub = bUser ? Le(1, 1) + Le(dwOrgID, 4) + Text(uid) : Le(0, 1) + Text(cmdDesc) + Le(dwLevel, 4);
    return Section(Section(sub));
}

} // namespace rpcwire

tagRPCFRAME RpcAnswer(const std::string& body, const std::string& options)
{
    tagRPCFRAME frame;
    frame.m_strBody = body;
    frame.m_strOptions = options;
    return frame;
}

// The code must not be 0, since Answer takes a frame with code 0 for a normal answer.
tagRPCFRAME RpcError(int32_t nCode, const std::string& text)
{
    tagRPCFRAME frame;
    frame.m_strBody = text;
    frame.m_nErrorCode = nCode;
    return frame;
}

// The number must not be 0, which Answer takes to mean that the frame is no push.
tagRPCFRAME RpcPush(uint16_t wReqNo, const std::string& body)
{
    tagRPCFRAME frame;
    frame.m_strBody = body;
    frame.m_wPushReq = wReqNo;
    return frame;
}

// Shared between the serving thread and Push, so the write lock stays alive while Push still holds
// its copy of the pointer.
struct CRpcServer::tagCONN {
    int hSocket = -1;
    std::mutex writeLock;
    CBlowfish blowfish;
    bool bBlowfish = false;
};

// Replaces an earlier script of the same name; a call already being answered goes on with the copy
// it took.
void CRpcServer::SetCall(const std::string& strName, CallScript script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls[strName] = std::move(script);
}

void CRpcServer::SetCallFrames(const std::string& strName, const std::vector<tagRPCFRAME>& frames)
{
    SetCall(strName, [frames](const rpcwire::tagRPCCALL&, uint32_t) { return frames; });
}

std::vector<tagFRAME11> CRpcServer::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<tagFRAME11> CRpcServer::Requests(uint16_t wReqNo)
{
    std::vector<tagFRAME11> found;
    // Filters a copy of the log. Requests() takes m_mutex itself, so it must not be held here.
    for (const tagFRAME11& request : Requests())
        if (request.m_wReqNo == wReqNo)
            found.push_back(request);
    return found;
}

namespace {

std::string PushFrame(uint16_t wReqNo, const std::string& body)
{
    tagFRAME11 push;
    push.m_wReqNo = wReqNo;
    push.m_cMsgType = kPushMsgType;
    push.m_strBody = body;
    return Frame11(push);
}

} // namespace

// The connections are copied first and written to without m_mutex, so a peer that does not read
// cannot block the rest of the server through it. The count tells how many sockets took the whole
// frame, not how many clients have read it.
int CRpcServer::Push(uint16_t wReqNo, const std::string& body)
{
    std::vector<std::shared_ptr<tagCONN>> conns;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_conns)
            conns.push_back(entry.second);
    }
    int nReached = 0;
    const std::string frame = PushFrame(wReqNo, body);
    for (const auto& conn : conns) {
        std::lock_guard<std::mutex> lock(conn->writeLock);
        nReached += SendAll(conn->hSocket, frame) ? 1 : 0;
    }
    return nReached;
}

void CRpcServer::Serve(int hSocket)
{
    const int nNoDelay = 1;
    setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nNoDelay, sizeof nNoDelay);
    auto conn = std::make_shared<tagCONN>();
    conn->hSocket = hSocket;
    if (!m_settings.strBlowfishKey.empty()) {
        const std::string& key = m_settings.strBlowfishKey;
        conn->blowfish.InitializeBlowfish(reinterpret_cast<const unsigned char*>(key.data()), short(key.size()));
        conn->bBlowfish = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // From here on Push can reach this connection, even before its first request.
        m_conns[hSocket] = conn;
    }
    for (;;) {
        std::string head, rest;
        if (!RecvExact(hSocket, head, kHead))
            break;
        // One byte of options length and two of body length: 0A in byte 5 and 20 00 in bytes 6 and
        // 7 (hex) mean 10 + 32 = 42 bytes still to read.
        const size_t cbOptions = (unsigned char)head[5];
        const size_t cbBody = GetLe(head, 6, 2);
        if (!RecvExact(hSocket, rest, cbOptions + cbBody))
            break;
        tagFRAME11 request;
        // The first byte packs three values: 0x82 gives type mark 2, compression 0 and encryption
        // 2, which is the Blowfish case below.
        request.m_cTypeMark = (unsigned char)head[0] & 0x0F;
        request.m_cCompression = ((unsigned char)head[0] >> 4) & 3;
        request.m_cEncryption = ((unsigned char)head[0] >> 6) & 3;
        request.m_dwTransId = GetLe(head, 1, 4);
        request.m_nRawLength = int(GetLe(head, 8, 2));
        request.m_wReqNo = uint16_t(GetLe(head, 10, 2));
        request.m_cMsgType = (unsigned char)head[12];
        request.m_cLevel = (unsigned char)head[13];
        request.m_strOptions = rest.substr(0, cbOptions);
        request.m_strBody = rest.substr(cbOptions);
        // This server speaks plain frames only; anything else ends the connection.
        // Bodies come plain or under the connection's Blowfish key (answers go back plain); anything else ends
        // the connection.
        std::string& body = request.m_strBody;
        // Blowfish works on blocks of 8 bytes, so a body of another length cannot be decrypted.
        if (request.m_cEncryption == kCipherBlowfish && !body.empty()) {
            if (!conn->bBlowfish || body.size() % 8 != 0 ||
                !conn->blowfish.Decrypt(reinterpret_cast<unsigned char*>(body.data()), int(body.size())))
                break;
        } else if (request.m_cEncryption != 0) {
            break;
        }
        if (request.m_cCompression)
            break;
        // Cuts off the padding of the last block: a 13-byte body arrives as 16 bytes and is cut
        // back to 13. The minimum keeps a larger stated length from growing the body with zeros.
        request.m_strBody.resize(std::min<size_t>(request.m_strBody.size(), size_t(request.m_nRawLength)));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Logged in decrypted form and before the answer goes out, so whoever has received the
            // answer finds its request in the log.
            m_requests.push_back(request);
        }
        // The script runs before the write lock is taken, so a slow one does not hold up Push; the
        // lock then covers the whole set of replies.
        const std::vector<tagFRAMEREPLY> replies = Answer(request);
        std::lock_guard<std::mutex> lock(conn->writeLock);
        if (!SendReplies(hSocket, replies, [this](int nMs) { return PauseUnlessStopping(nMs); }))
            break;
    }
    // The entry goes before the server closes the socket, so a new connection given the same
    // descriptor number cannot have its entry erased here.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_conns.erase(hSocket);
}

std::vector<tagFRAMEREPLY> CRpcServer::Answer(const tagFRAME11& request)
{
    auto one = [&](const tagFRAME11& frame) { return std::vector<tagFRAMEREPLY>{{Frame11(frame)}}; };
    const std::string& body = request.m_strBody;
    switch (request.m_wReqNo) {
    case 4561:
        if (m_settings.nTouchError)
            return one(Error11(request, m_settings.nTouchError, "touch refused"));
        return one(Answer11(request, m_settings.bBareAnswers ? std::string()
                                                             : m_settings.strAddress + std::string(4, '\0')));
    case 4562:
        return one(Answer11(request, m_settings.bBareAnswers ? std::string() : m_settings.strAddress));
    case 4563: {
        // The id and password fields are 16 bytes wide; c_str() ends the copy at the first zero
        // byte, so "joe" followed by 13 zeros equals "joe".
        const std::string id = body.substr(4, 16).c_str();
        const std::string password = body.size() >= 36 ? body.substr(20, 16).c_str() : std::string();
        if (m_settings.nLoginError)
            return one(Error11(request, m_settings.nLoginError, "login refused"));
        // With no account set, any id and password are accepted.
        if (!m_settings.strAccount.empty() && (id != m_settings.strAccount || password != m_settings.strPassword))
            return one(Error11(request, -100, "bad account"));
        return one(Answer11(request, std::string(1, '\0')));
    }
    case 4565:
        // The one case that goes on below the switch; the others return their single answer.
        break;
    case 9900:
        return one(Answer11(request, std::string(1, '\0') + rpcwire::Le(m_settings.dwMaxLoad, 4) +
                                         rpcwire::Le(m_settings.dwCurLoad, 4) + std::string(21, '\0')));
    default:
        // Keep-alives, logouts and anything else: the body back.
        return one(Answer11(request, body.empty() ? std::string(1, '\0') : body));
    }
    rpcwire::tagRPCCALL call;
    if (!rpcwire::ParseCall(request.m_strOptions, body, call))
        return one(Error11(request, -1, "bad call"));
    // Copied under the lock and run outside it, so a script may itself call SetCall, Requests or
    // Push without a deadlock.
    CallScript script;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_calls.find(call.strName);
        if (found != m_calls.end())
            script = found->second;
    }
    if (!script)
        return one(Answer11(request, call.strBody));
    const std::vector<tagRPCFRAME> frames = script(call, request.m_dwTransId);
    // Counted ahead because the last answer is marked by its level; pushes do not count. A script
    // that gives no frames leaves the request unanswered.
    size_t nAnswers = 0;
    for (const tagRPCFRAME& frame : frames)
        nAnswers += frame.m_wPushReq ? 0 : 1;
    std::vector<tagFRAMEREPLY> replies;
    size_t nAnswer = 0;
    for (const tagRPCFRAME& frame : frames) {
        if (frame.m_wPushReq) {
            replies.push_back({PushFrame(frame.m_wPushReq, frame.m_strBody)});
            continue;
        }
        ++nAnswer;
        tagFRAME11 answer = frame.m_nErrorCode ? Error11(request, frame.m_nErrorCode, frame.m_strBody)
                                               : Answer11(request, frame.m_strBody);
        // Three answers get levels 0, 1 and 100. An error gets 100 wherever it stands, and in long
        // runs the level stays at 99 until the last answer, so 100 is kept for a final one.
        answer.m_cLevel = uint8_t(nAnswer == nAnswers || frame.m_nErrorCode ? 100 : std::min<size_t>(nAnswer - 1, 99));
        answer.m_strOptions = frame.m_strOptions;
        replies.push_back({Frame11(answer)});
    }
    return replies;
}

} // namespace loopkit
