/*
 * Plays the server side of a session protocol over HTTP whose bodies begin with a 20-byte inner
 * header and whose calls are 3DES-encrypted. Start makes the key pair and signs the public key
 * before the listening base class starts. Serve parses a request, lets Answer build the reply,
 * records the request and then sends. A connection begins with the default key; a successful Shake
 * replaces it with the session key for the calls that follow. Settings and recorded requests are
 * shared by all connections under m_mutex, while each tagCONNECTION belongs to one Serve call.
 */
#include "peers/transport/Http5xhServer.h"

#include "peers/transport/LoopRootKey.h"

#include "rorezavo/textcodec.h"
#include "security/CDes3.h"
#include "security/TPKI.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace loopkit {

namespace {

constexpr size_t kInner = 20;
constexpr size_t kBlock = 24;

// Bytes past the end count as zero, so a truncated inner header still gives a number instead of
// reading out of range.
uint32_t ReadLe32(const std::string& bytes, size_t nAt)
{
    uint32_t n = 0;
    for (size_t i = 0; i < 4 && nAt + i < bytes.size(); ++i)
        n |= uint32_t(static_cast<unsigned char>(bytes[nAt + i])) << (8 * i);
    return n;
}

// The value of the Content-Length line, whatever its case and blanks; 0 without one.
unsigned ContentLength(const std::string& head)
{
    size_t nAt = 0;
    // The search starts at the first CRLF, so the request line itself is not compared. strtoul
    // skips the blanks after the colon.
    while ((nAt = head.find("\r\n", nAt)) != std::string::npos) {
        nAt += 2;
        if (strncasecmp(head.c_str() + nAt, "Content-Length:", 15) == 0)
            return unsigned(std::strtoul(head.c_str() + nAt + 15, nullptr, 10));
    }
    return 0;
}

std::string UrlText(const std::string& bytes)
{
    // Room for the padded Base64 text and a NUL: 10 bytes give 10 / 3 * 4 + 8 = 20, where the text
    // takes 16.
    std::vector<char> base64(bytes.size() / 3 * 4 + 8);
    if (Base64Encode(bytes.data(), int(bytes.size()), base64.data(), int(base64.size())) <= 0)
        return {};
    // Percent-encoding can turn one character into three.
    std::vector<char> url(base64.size() * 3 + 1);
    const int n = UrlEncode(base64.data(), url.data(), long(url.size()));
    return n > 0 ? std::string(url.data(), size_t(n)) : std::string();
}

// Reverses UrlText: URL decoding first, then Base64. The result is empty when either step fails or
// yields nothing.
std::string FromUrlText(const std::string& text)
{
    std::vector<char> base64(text.size() + 1);
    if (URL_Decode(text.c_str(), base64.data(), long(base64.size())) <= 0)
        return {};
    std::vector<unsigned char> bytes(base64.size() + 1);
    const int n = Base64DecodeBinary(base64.data(), bytes.data(), int(bytes.size()));
    return n > 0 ? std::string(reinterpret_cast<const char*>(bytes.data()), size_t(n)) : std::string();
}

// Cuts off the zero padding that a decrypted payload still carries; a text without a NUL is
// returned whole.
std::string UpToNul(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

} // namespace

// Start fills this before any connection is served. Answer and Shake read it without m_mutex, so
// it must not change while the server runs.
struct CHttp5xhServer::tagKEYS {
    int eType;
    int nBits;
    int nIndex = 0;
    tagPUBLICKEY pub{};
    tagPRIVATEKEY pri{};
    CLoopRootKey root;
    std::string signature;    // the root's, of the public key
    std::string badSignature; // the root's, of the key with one bit changed
};

struct CHttp5xhServer::tagCONNECTION {
    int nIndex = 0;
    std::string strKey; // the 3DES key of the connection: the default until a shake
};

std::string Answer5xhBody(const std::string& payload, uint32_t dwSerial, uint64_t nSessionId, bool bEncrypted)
{
    std::string body(kInner, '\0');
    // Byte 3 tells whether the payload is encrypted. The serial goes to bytes 5 to 8 and the
    // session id to 9 to 16, low byte first: serial 0x01020304 becomes 04 03 02 01. The other
    // header bytes stay zero.
    body[3] = bEncrypted ? 1 : 0;
    for (int i = 0; i < 4; ++i)
        body[5 + i] = char(dwSerial >> (8 * i));
    for (int i = 0; i < 8; ++i)
        body[9 + i] = char(nSessionId >> (8 * i));
    return body + payload;
}

std::string Answer5xhHttp(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Des3Encrypt24(const std::string& key, const std::string& plain)
{
    std::string data = plain;
    // Rounds up to whole 24-byte blocks with zeros: 25 bytes become 48, 24 stay 24 and none stay
    // none. The original length is not stored, so the reader has to deal with the trailing zeros.
    data.resize((data.size() + kBlock - 1) / kBlock * kBlock, '\0');
    CDes3 des(key.c_str(), CDes3::ALGO_D3DES);
    if (!data.empty() && !des.Encrypt(reinterpret_cast<unsigned char*>(data.data()), int(data.size())))
        return {};
    return data;
}

// The plain text keeps its zero padding. An empty result means a size that is no multiple of 24, a
// failed decryption or simply an empty input.
std::string Des3Decrypt24(const std::string& key, const std::string& cipher)
{
    std::string data = cipher;
    CDes3 des(key.c_str(), CDes3::ALGO_D3DES);
    if (data.size() % kBlock != 0 || (!data.empty() && !des.Decrypt(reinterpret_cast<unsigned char*>(data.data()),
                                                                     int(data.size()))))
        return {};
    return data;
}

CHttp5xhServer::CHttp5xhServer(int ePKIType, int nKeyBits) : m_pKeys(std::make_unique<tagKEYS>())
{
    m_pKeys->eType = ePKIType;
    m_pKeys->nBits = nKeyBits;
}

CHttp5xhServer::~CHttp5xhServer()
{
    Stop();
}

bool CHttp5xhServer::Start()
{
    m_pKeys->nIndex = TPKI::GuessKeyIndex(m_pKeys->eType, m_pKeys->nBits);
    // The index has to be valid before keys are generated with it, and the keys must exist before
    // the root signs them; a failure in any step leaves the server not started.
    if (m_pKeys->nIndex < 0 ||
        TPKI::GenerateKeysEx(&m_pKeys->pub, &m_pKeys->pri, m_pKeys->eType, m_pKeys->nIndex, 0, 0) != 0 ||
        !m_pKeys->root.Valid())
        return false;
    const int nKey = TPKI::CalcKeyLen(m_pKeys->eType, m_pKeys->nIndex, true);
    // The second pass flips the lowest bit of the key's first byte before signing. That signature
    // is genuine but covers a different key, so it does not match the public key that is sent.
    for (std::string* pSignature : {&m_pKeys->signature, &m_pKeys->badSignature}) {
        std::string key(reinterpret_cast<const char*>(m_pKeys->pub.cbData), size_t(nKey));
        if (pSignature == &m_pKeys->badSignature)
            key[0] = char(key[0] ^ 1);
        *pSignature = m_pKeys->root.Sign(key);
        if (pSignature->empty())
            return false;
    }
    return CLoopServer::Start();
}

void CHttp5xhServer::SetScript(Script script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script = std::move(script);
}

void CHttp5xhServer::SetCallHandler(CallHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callHandler = std::move(handler);
}

void CHttp5xhServer::SetLoad(uint32_t nNow, uint32_t nMax)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nLoadNow = nNow;
    m_nLoadMax = nMax;
}

// Applies to connections served from now on; one already open keeps the key it copied at its
// start.
void CHttp5xhServer::SetDefaultKey(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strDefaultKey = key;
}

// Read at each shake, so a connection that has already shaken keeps its earlier key until it
// shakes again.
void CHttp5xhServer::SetSessionKey(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strSessionKey = key;
}

void CHttp5xhServer::SetSessionId(uint64_t nSessionId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nSessionId = nSessionId;
}

// The key length depends on the index that Start chooses, so Start must have succeeded first.
std::string CHttp5xhServer::PublicKeyText() const
{
    return UrlText(std::string(reinterpret_cast<const char*>(m_pKeys->pub.cbData),
                               size_t(TPKI::CalcKeyLen(m_pKeys->eType, m_pKeys->nIndex, true))));
}

std::string CHttp5xhServer::PublicKeyBase64() const
{
    const int nKey = TPKI::CalcKeyLen(m_pKeys->eType, m_pKeys->nIndex, true);
    std::vector<char> base64(size_t(nKey) / 3 * 4 + 8);
    Base64Encode(m_pKeys->pub.cbData, nKey, base64.data(), int(base64.size()));
    return base64.data();
}

void CHttp5xhServer::SetKeySignature(KeySignature eSignature)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eSignature = eSignature;
}

bool CHttp5xhServer::WriteRoot(const std::string& path) const
{
    return m_pKeys->root.WritePublic(path);
}

std::string CHttp5xhServer::DefaultKey() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strDefaultKey;
}

std::vector<tag5XHREQUEST> CHttp5xhServer::Received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

bool CHttp5xhServer::WaitReceived(size_t nCount, int nWaitMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count covers every request since the server was created, so the wait returns at once
    // when enough are already in. It gives false when the time runs out first.
    return m_cond.wait_for(lock, std::chrono::milliseconds(nWaitMs), [&] { return m_received.size() >= nCount; });
}

void CHttp5xhServer::Serve(int hSocket)
{
    tagCONNECTION connection;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connection.nIndex = m_nConnections++;
        connection.strKey = m_strDefaultKey;
    }
    for (;;) {
        tag5XHREQUEST request;
        if (!RecvUntil(hSocket, request.m_strHead, "\r\n\r\n"))
            return;
        const size_t nLine = request.m_strHead.find("\r\n");
        const std::string line = request.m_strHead.substr(0, nLine);
        const size_t nPath = line.find(' ');
        const size_t nVersion = line.rfind(' ');
        // Takes what lies between the first and the last blank: "GET /a HTTP/1.1" gives "/a". With
        // fewer than two blanks the path is left unset.
        if (nPath != std::string::npos && nVersion > nPath)
            request.m_strPath = line.substr(nPath + 1, nVersion - nPath - 1);
        request.m_nContentLength = ContentLength(request.m_strHead);
        std::string body;
        if (request.m_nContentLength > 0 && !RecvExact(hSocket, body, request.m_nContentLength))
            return;
        // A body shorter than 20 bytes leaves a short inner header and an empty payload.
        request.m_strInner = body.substr(0, kInner);
        request.m_strPayload = body.size() > kInner ? body.substr(kInner) : std::string();
        request.m_nConnection = connection.nIndex;
        // Answer also decrypts the payload and fills in the call fields of the request, so it must
        // run before the request is recorded.
        const tag5XHREPLY reply = Answer(request, connection);
        {
            // Recording before sending means that a client holding its answer can count on finding
            // the request in Received.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(request);
        }
        m_cond.notify_all();
        if (reply.m_nDelayMs > 0 && !PauseUnlessStopping(reply.m_nDelayMs))
            return;
        // A reply without bytes sends nothing, which lets a script stay silent or just close.
        if (!reply.m_strBytes.empty() && !SendAll(hSocket, reply.m_strBytes))
            return;
        if (reply.m_bClose)
            return;
    }
}

tag5XHREPLY CHttp5xhServer::Answer(tag5XHREQUEST& request, tagCONNECTION& connection)
{
    const uint32_t dwSerial = ReadLe32(request.m_strInner, 5);
    // Byte 17 of the inner header chooses the separator of the answer's fields; when it is missing
    // or zero, '|' is used.
    const char cSeparator = request.m_strInner.size() > 17 && request.m_strInner[17] ? request.m_strInner[17] : '|';
    const std::string sep(1, cSeparator);
    const std::string& path = request.m_strPath;
    const bool bShake = path == "/Session.dll?CMD=sslshake";
    // The path with FUNCTYPE=0 and FUNCID=0 is not treated as a call: its payload is not decrypted
    // and its answer goes out in clear.
    const bool bCall = path.rfind("/Trade.dll?", 0) == 0 && path != "/Trade.dll?FUNCTYPE=0&FUNCID=0";
    // The key is the connection's current one. A payload that does not decrypt becomes empty: a
    // shake then fails, while a call goes on with an empty body.
    if (bShake || bCall)
        request.m_strPayload = Des3Decrypt24(connection.strKey, request.m_strPayload);
    if (bCall) {
        const std::string text = request.m_strPayload;
        // Parsing stops at the first mismatch, and the numbers not reached keep their earlier
        // values.
        sscanf(text.c_str(), "FUNCTYPE=%d&FUNCID=%d&BRANCHID=%d", &request.m_nFuncType, &request.m_nFuncID,
               &request.m_nBranchID);
        const size_t nBranch = text.find("&BRANCHID=");
        // The search starts behind the '&' of "&BRANCHID=". From
        // "FUNCTYPE=1&FUNCID=2&BRANCHID=3&abc" the parameters are everything through the last '&',
        // and the body is "abc".
        const size_t nEnd = nBranch == std::string::npos ? nBranch : text.find('&', nBranch + 1);
        if (nEnd != std::string::npos) {
            request.m_strParams = text.substr(0, nEnd + 1);
            std::string rest = text.substr(nEnd + 1);
            // Removes the block padding; zeros that ended the body itself go with it.
            while (!rest.empty() && rest.back() == '\0')
                rest.pop_back();
            request.m_strBody = rest;
        }
    }
    // Copied under the lock but run outside it, so a script or handler may call the setters or
    // Received without deadlocking, and one replaced meanwhile lives until its call returns.
    Script script;
    CallHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        script = m_script;
        handler = m_callHandler;
    }
    tag5XHREPLY reply;
    // A script that returns false hands the request to the built-in answers. A delay or close it
    // has already set still applies, because only the bytes are overwritten below.
    if (script && script(request, reply))
        return reply;
    std::string text;
    if (path == "/Session.dll?CMD=sslbalance") {
        std::lock_guard<std::mutex> lock(m_mutex);
        text = "I" + sep + "0" + sep + "now=" + std::to_string(m_nLoadNow) + "&max=" + std::to_string(m_nLoadMax);
    } else if (path == "/Trade.dll?FUNCTYPE=0&FUNCID=0") {
        text = "I|0|ok";
    } else if (path.rfind("/Session.dll?CMD=ssltouch", 0) == 0) {
        text = "I|0|type=" + std::to_string(m_pKeys->nBits) + "&pkey=" + PublicKeyText() +
               "&spki=" + std::to_string(m_pKeys->eType);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_eSignature != KeySignature::None)
            text += "&sign=" + UrlText(m_eSignature == KeySignature::Good ? m_pKeys->signature : m_pKeys->badSignature);
    } else if (bShake) {
        text = Shake(request, connection);
    } else if (bCall) {
        const std::string answer = handler ? handler(request) : "0" + sep + request.m_strBody;
        uint64_t nSessionId;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            nSessionId = m_nSessionId;
        }
        // Encrypted with the default key before a shake and with the session key after one, the
        // same key that decrypted the request.
        reply.m_strBytes =
            Answer5xhHttp(Answer5xhBody(Des3Encrypt24(connection.strKey, answer), dwSerial, nSessionId, true));
        return reply;
    } else {
        reply.m_strBytes = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
        return reply;
    }
    reply.m_strBytes = Answer5xhHttp(Answer5xhBody(text, dwSerial));
    return reply;
}

// Opens the client's public key with the server's private key, then seals the session key with
// that client key, so only the client can read it. Any step that fails returns the same error text
// and leaves the connection's key as it was.
std::string CHttp5xhServer::Shake(const tag5XHREQUEST& request, tagCONNECTION& connection)
{
    const std::string failed = "E|-1|shake";
    const std::string text = UpToNul(request.m_strPayload);
    if (text.rfind("skey=", 0) != 0)
        return failed;
    std::string cipher = FromUrlText(text.substr(5));
    const tagKEYS& keys = *m_pKeys;
    std::vector<unsigned char> buffer(cipher.begin(), cipher.end());
    // PrivateBuf works in place: the buffer holds the cipher on entry and the plain text on
    // return, so it gets spare room while the cipher's length is passed separately. The session
    // key is sealed the same way below.
    buffer.resize(buffer.size() + 4096);
    const int nPlain = TPKI::PrivateBuf(keys.eType, buffer.data(), int(cipher.size()), int(buffer.size()), &keys.pri);
    if (nPlain <= 0)
        return failed;
    // The client's public key, Base64 of its record.
    std::string clientBase64(reinterpret_cast<const char*>(buffer.data()), size_t(nPlain));
    std::vector<unsigned char> clientKey(clientBase64.size() + 1);
    const int nClientKey = Base64DecodeBinary(clientBase64.c_str(), clientKey.data(), int(clientKey.size()));
    if (nClientKey <= 0 || size_t(nClientKey) > sizeof(tagPUBLICKEY))
        return failed;
    tagPUBLICKEY clientPub{};
    memcpy(clientPub.cbData, clientKey.data(), size_t(nClientKey));
    std::string session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session = m_strSessionKey;
    }
    std::vector<unsigned char> sealed(session.begin(), session.end());
    sealed.resize(sealed.size() + 4096);
    const int nSealed =
        TPKI::PublicBuf(keys.eType, sealed.data(), int(session.size()), int(sealed.size()), &clientPub);
    if (nSealed <= 0)
        return failed;
    // Switched only after sealing has worked. The shake's own answer is not 3DES-encrypted, so the
    // new key first matters for the next request.
    connection.strKey = session;
    const char cSeparator = request.m_strInner.size() > 17 && request.m_strInner[17] ? request.m_strInner[17] : '|';
    const std::string sep(1, cSeparator);
    return "I" + sep + "0" + sep + "Key=" + UrlText(std::string(reinterpret_cast<const char*>(sealed.data()),
                                                                  size_t(nSealed)));
}

} // namespace loopkit
