/*
 * Plays the server's side of a framed binary protocol. Serve reads frames from one socket,
 * deciphers and inflates them, and passes each to Answer, which picks a handler by request number;
 * Reply enciphers what goes back. Touch sets the Blowfish key that Shake needs, and Shake sets up
 * the session cipher for the requests after it. Each connection's lock covers its cipher state and
 * its sending, while m_mutex guards the tables shared by all connections. Where both are needed at
 * once, the connection's lock is taken first.
 */
#include "peers/transport/InetServer.h"

#include "peers/transport/LoopRootKey.h"

#include "rorezavo/randombytes.h"
#include "security/CBlowfish.h"
#include "security/Md5.h"
#include "security/THashRender.h"
#include "security/TPKI.h"
#include "security/TSessionRender.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace loopkit {

namespace {

// The head holds the mark, compression and cipher bits in byte 0, the transaction id at 1, the
// option length at 5, the body length at 6, the raw length at 8, the request number at 10, the
// message type at 12 and the level at 13.
constexpr size_t kHead = 14;
constexpr int kSignHash = 7; // the hash id of the client's proof
// The cipher numbers as they stand in the top two bits of a frame's first byte; zero is plain.
constexpr uint8_t kCipherSession = 1;
constexpr uint8_t kCipherBlowfish = 2;
// The first part of the names the file store reports for its uploads: its own root.
constexpr const char* kStoreRoot = "srv";

// A remote path in '|' form as the store's own name of the file: its parts joined by '|', empty ones dropped, a
// leading store root dropped too, so that a reported name and the path it came from name the same file. Empty
// when the path names no file or would leave the store.
std::string StoreName(const std::string& strRemote)
{
    std::string name;
    bool bFirst = true;
    std::stringstream parts(strRemote);
    for (std::string part; std::getline(parts, part, '|');) {
        if (part.empty())
            continue;
        // One such part refuses the whole path rather than being skipped, since dropping it would
        // name a different file.
        if (part == "." || part == "..")
            return {};
        // Only the first non-empty part can be the root: "|srv|a||b.txt" becomes "a|b.txt", while
        // "a|srv|b" stays as it is.
        if (bFirst && part == kStoreRoot) {
            bFirst = false;
            continue;
        }
        bFirst = false;
        name += (name.empty() ? "" : "|") + part;
    }
    return name;
}

// Little-endian, up to 4 bytes. Bytes past the end read as zero, so a caller that must tell a
// missing field from a zero one has to check the size itself.
uint32_t Le(const std::string& bytes, size_t nAt, size_t nSize)
{
    uint32_t nValue = 0;
    for (size_t i = nSize; i-- > 0;)
        nValue = nValue << 8 | (nAt + i < bytes.size() ? (unsigned char)bytes[nAt + i] : 0u);
    return nValue;
}

uint64_t Le64(const std::string& bytes, size_t nAt)
{
    // Read in two halves because Le holds only 32 bits; the upper half is widened before the shift
    // so that its bits are not lost.
    return uint64_t(Le(bytes, nAt, 4)) | uint64_t(Le(bytes, nAt + 4, 4)) << 32;
}

void Put(std::string& bytes, uint64_t nValue, size_t nSize)
{
    for (size_t i = 0; i < nSize; ++i)
        bytes += char((nValue >> (8 * i)) & 0xFF);
}

void PutBuffer(std::string& bytes, const std::string& data)
{
    // The length takes 2 bytes, so data of more than 65,535 bytes would not match its prefix.
    Put(bytes, data.size(), 2);
    bytes += data;
}

// A 16-bit-length field at the cursor; false when it passes the end.
bool TakeBuffer(const std::string& bytes, size_t& nAt, std::string& data)
{
    // The cursor and the output change only on success. Shake uses this twice over, as the field
    // it takes from the body holds further fields of the same form.
    if (nAt + 2 > bytes.size())
        return false;
    const size_t nLength = Le(bytes, nAt, 2);
    if (nAt + 2 + nLength > bytes.size())
        return false;
    data = bytes.substr(nAt + 2, nLength);
    nAt += 2 + nLength;
    return true;
}

std::string Field(const std::string& bytes, size_t nAt, size_t nSize)
{
    std::string text = nAt < bytes.size() ? bytes.substr(nAt, nSize) : std::string();
    // nSize is the field's greatest width; the text ends at the first NUL or, without one, at that
    // width.
    return text.substr(0, text.find('\0'));
}

std::string Md5Text(const std::string& data, bool bLower)
{
    // Room for 32 hex digits and the terminator.
    char szText[33] = {};
    kiv::MD5_Buffer(data.data(), data.size(), szText);
    std::string text(szText);
    if (!bLower)
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(toupper(c)); });
    return text;
}

// Used for the MD5 of an upload, which a client may send in either case. The arguments are copies,
// so lowering them leaves the caller's text alone.
bool SameText(std::string a, std::string b)
{
    auto lower = [](std::string& text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(tolower(c)); });
    };
    lower(a);
    lower(b);
    return a == b;
}

bool ReadWhole(const std::string& path, std::string& data)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    // An empty file still counts as read: the stream operator may flag that nothing was copied,
    // but the text is empty and the result true.
    data = text.str();
    return true;
}

// The quoted value of a member of the account-check text ('NAME':'value', backslash escapes).
std::string QuotedMember(const std::string& text, const std::string& name)
{
    // The match is literal, without blanks around the colon: in {'AID':'u1'} the key found is
    // 'AID':' and the value starts right behind it.
    const std::string key = "'" + name + "':'";
    size_t nAt = text.find(key);
    if (nAt == std::string::npos)
        return {};
    std::string value;
    for (nAt += key.size(); nAt < text.size() && text[nAt] != '\''; ++nAt) {
        // The backslash is dropped and the next character taken as it is, so an escaped quote does
        // not end the value: a\'b gives a'b.
        if (text[nAt] == '\\' && nAt + 1 < text.size())
            ++nAt;
        value += text[nAt];
    }
    return value;
}

// The bytes of a connection read ahead of the frame being taken: one read fills it with as much as has come.
class CFrameReader {
public:
    explicit CFrameReader(int hSocket) : m_hSocket(hSocket), m_buffer(kReadAhead) {}
    // At least cbWanted bytes at Data(); false when the connection ends first.
    bool Ensure(size_t cbWanted)
    {
        if (m_nEnd - m_nBegin >= cbWanted)
            return true;
        // Moving the unread bytes to the front makes room behind them. It also shifts what Data()
        // pointed to, so a pointer must be fetched again after each Ensure.
        if (m_nBegin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_nBegin, m_nEnd - m_nBegin);
            m_nEnd -= m_nBegin;
            m_nBegin = 0;
        }
        if (cbWanted > m_buffer.size())
            m_buffer.resize(cbWanted);
        while (m_nEnd < cbWanted) {
            // Asks for all the free room, not only the missing bytes, so later frames may come
            // along. A closed connection and a read error both end here.
            const ssize_t n = recv(m_hSocket, m_buffer.data() + m_nEnd, m_buffer.size() - m_nEnd, 0);
            if (n <= 0)
                return false;
            m_nEnd += size_t(n);
        }
        return true;
    }
    const char* Data() const { return m_buffer.data() + m_nBegin; }
    // The caller must have ensured at least this many bytes, or the begin would pass the end.
    void Consume(size_t cbTaken) { m_nBegin += cbTaken; }

private:
    // A whole frame fits: its head, up to 255 option bytes and up to 65,535 body bytes.
    static constexpr size_t kReadAhead = size_t(1) << 17;
    int m_hSocket;
    std::vector<char> m_buffer;
    // The unread bytes lie from m_nBegin up to, but not including, m_nEnd.
    size_t m_nBegin = 0;
    size_t m_nEnd = 0;
};

} // namespace

struct CInetServer::tagKEYS {
    CLoopRootKey root;
    tagPUBLICKEY serverPub{};
    tagPRIVATEKEY serverPri{};
    // How many bytes of serverPub the chosen key type uses; only these are signed and sent.
    int nServerPub = 0;
    // The root's signature over the public key; it stays empty when the settings ask for no
    // signing, and Touch then sends an empty field.
    std::string signature;
};

// One connection's cipher state.
struct CInetServer::tagCONN {
    CBlowfish blowfish;
    // Set by the fixed key in Serve or by the key in a touch; Shake refuses a connection without
    // it.
    bool bBlowfish = false;
    TSessionRender session;
    THashRender digest;
    // Set at the end of a successful Shake and cleared by a new Touch.
    bool bSession = false;
    uint8_t cCipher = 0; // the current request's, used for its answers
    std::string address;
    bool bClose = false; // a raw script asked to end the connection
    int hSocket = -1;    // -1 once the connection has ended
    // Held while a request is read and answered, and while a push goes out: the cipher state is the connection's
    // and frames must not interleave.
    std::mutex lock;
};

// Builds the keys and writes the root's public part. Every early return leaves m_bReady unset, so
// the flag tells that all the steps worked.
CInetServer::CInetServer(const std::string& rootFolder, const tagINETSETTINGS& settings,
                         const std::string& fileFolder)
    : m_settings(settings), m_strFileFolder(fileFolder), m_pKeys(std::make_unique<tagKEYS>())
{
    tagKEYS& keys = *m_pKeys;
    if (!keys.root.Valid() ||
        TPKI::GenerateKeysEx(&keys.serverPub, &keys.serverPri, settings.nPkiType, settings.nKeyIndex, 0, 0) != 0)
        return;
    keys.nServerPub = TPKI::CalcKeyLen(settings.nPkiType, settings.nKeyIndex, true);
    // The length is used to copy out of the fixed-size key struct below, so it must lie within it.
    if (keys.nServerPub < 1 || keys.nServerPub > int(sizeof(tagPUBLICKEY)))
        return;
    if (settings.bSignKey) {
        std::string signed_(keys.nServerPub, '\0');
        memcpy(signed_.data(), keys.serverPub.cbData, signed_.size());
        // One bit is flipped in the signed copy only. The key goes out unchanged, so the signature
        // does not match it.
        if (settings.bBadSignature)
            signed_[0] = char(signed_[0] ^ 1);
        keys.signature = keys.root.Sign(signed_);
        if (keys.signature.empty())
            return;
    }
    // The names are simply joined, so rootFolder must end with a separator.
    m_strRootPath = rootFolder + settings.strOEMName + ".pfx";
    m_bReady = keys.root.WritePublic(m_strRootPath);
}

CInetServer::~CInetServer()
{
    // Stops here, while the members that Serve works on still exist.
    Stop();
}

// A script put under "checkacc" or a "KIVDFS." name replaces the built-in answer, because
// NamedCall uses those only when it finds no script.
void CInetServer::SetCall(const std::string& strName, CallScript script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls[strName] = std::move(script);
}

void CInetServer::SetCallFrames(const std::string& strName, const std::vector<tagINETFRAME>& frames)
{
    // The script keeps its own copy of the frames, so each call gets the same ones. SetCall takes
    // the lock.
    SetCall(strName, [frames](const std::string&, const std::string&) { return frames; });
}

// Reached only for numbers that Answer does not handle itself. The script's verdict decides:
// positive sends its answer, zero sends nothing, negative ends the connection.
void CInetServer::SetRaw(uint16_t wReqNo, RawScript script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_raws[wReqNo] = std::move(script);
}

void CInetServer::SetAccount(const std::string& strAID, const std::string& strPassword)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // While the account is empty, the built-in check lets every login pass.
    m_strAID = strAID;
    m_strPassword = strPassword;
}

void CInetServer::FailUploadBlocks(const std::vector<uint32_t>& indexes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Adds to the indexes already waiting. Each entry is used up by the first block that arrives
    // with it, so a repeated block goes through.
    m_failBlocks.insert(indexes.begin(), indexes.end());
}

void CInetServer::StopDownloadAfter(uint32_t nBlocks)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Zero means no limit.
    m_nStopAfter = nBlocks;
}

std::vector<tagINETREQUEST> CInetServer::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller can walk it while connections go on adding requests.
    return m_requests;
}

std::vector<tagINETREQUEST> CInetServer::Requests(uint16_t wReqNo)
{
    std::vector<tagINETREQUEST> found;
    for (const tagINETREQUEST& request : Requests())
        if (request.m_frame.m_wReqNo == wReqNo)
            found.push_back(request);
    return found;
}

// With the folder "/data/", "srv|a|b.txt" becomes "/data/a/b.txt". The folder must end with a
// separator, and an empty result means the request has to be refused.
std::string CInetServer::LocalPath(const std::string& strRemote) const
{
    std::string name = StoreName(strRemote);
    if (m_strFileFolder.empty() || name.empty())
        return {};
    std::replace(name.begin(), name.end(), '|', '/');
    return m_strFileFolder + name;
}

// Enciphers an answer with the cipher its request came in, if the connection has the key for it;
// an empty body or a missing key leaves the frame as it was given.
tagFRAMEREPLY CInetServer::Reply(tagCONN& conn, const tagFRAME11& answer)
{
    tagFRAME11 frame = answer;
    std::string& body = frame.m_strBody;
    // Taken before padding and enciphering, so that the receiver can cut the body back to its true
    // length.
    frame.m_nRawLength = int(body.size());
    if (conn.cCipher == kCipherBlowfish && conn.bBlowfish && !body.empty()) {
        // Blowfish works on 8-byte blocks: 13 bytes are padded to (13 + 7) / 8 * 8 = 16.
        body.resize((body.size() + 7) / 8 * 8, '\0');
        conn.blowfish.Encrypt(reinterpret_cast<unsigned char*>(body.data()), int(body.size()));
        frame.m_cEncryption = kCipherBlowfish;
    } else if (conn.cCipher == kCipherSession && conn.bSession && !body.empty()) {
        const size_t nPlain = body.size();
        // The extra 256 bytes are room for the digests and for growth in the cipher, which both
        // write in place.
        body.resize(nPlain + 256, '\0');
        auto* lpBody = reinterpret_cast<unsigned char*>(body.data());
        int nLength = int(nPlain);
        auto digest = [&](int nLen) {
            conn.digest.Update(lpBody, unsigned(nLen));
            conn.digest.Final(lpBody + nLen);
            return nLen + conn.digest.DigestSize();
        };
        // The order is the plain text's digest, the encryption, then the cipher text's digest.
        // Serve undoes these in reverse, so the two must change together.
        if (m_settings.bDigestPlain)
            nLength = digest(nLength);
        nLength = conn.session.EncryptBuf(lpBody, unsigned(nLength), nullptr, unsigned(body.size()));
        if (m_settings.bDigestCipher && nLength >= 0)
            nLength = digest(nLength);
        // A failed encryption gives a negative length, which becomes an empty body here.
        body.resize(size_t(std::max(nLength, 0)));
        frame.m_cEncryption = kCipherSession;
    }
    return {Frame11(frame)};
}

void CInetServer::Serve(int hSocket)
{
    // Answers in several frames go out at once, not held back for the client's acknowledgement.
    const int nNoDelay = 1;
    setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nNoDelay, sizeof nNoDelay);
    const auto pConn = std::make_shared<tagCONN>();
    tagCONN& conn = *pConn;
    conn.hSocket = hSocket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // From here on Push can reach this connection.
        m_conns[hSocket] = pConn;
    }
    // However the conversation ends, pushes stop reaching the socket before it is closed.
    struct tagUNLIST {
        CInetServer& server;
        const std::shared_ptr<tagCONN>& pConn;
        ~tagUNLIST()
        {
            {
                std::lock_guard<std::mutex> lock(server.m_mutex);
                server.m_conns.erase(pConn->hSocket);
            }
            // Push may have copied the pointer before it left the list. Taking the lock waits for
            // a push under way, and later ones see -1. The lock held in the loop below is released
            // before this runs, as its scope is the inner one.
            std::lock_guard<std::mutex> lock(pConn->lock);
            pConn->hSocket = -1;
        }
    } unlist{*this, pConn};
    // With a fixed key, Blowfish works from the first request on, without a touch.
    if (!m_settings.strFixedBlowfishKey.empty()) {
        const std::string& key = m_settings.strFixedBlowfishKey;
        conn.blowfish.InitializeBlowfish(reinterpret_cast<const unsigned char*>(key.data()), short(key.size()));
        conn.bBlowfish = true;
    }
    conn.address = std::string(12, '\0') + std::string("\x7F\x00\x00\x01", 4);
    // Requests are read through a buffer, so that a frame, or several sent together, usually takes one read.
    CFrameReader reader(hSocket);
    for (;;) {
        if (!reader.Ensure(kHead))
            return;
        const std::string head(reader.Data(), kHead);
        const size_t cbOptions = (unsigned char)head[5];
        const size_t cbBody = Le(head, 6, 2);
        if (!reader.Ensure(kHead + cbOptions + cbBody))
            return;
        // Fetched only after the second Ensure, which may have moved the buffer.
        const char* lpRest = reader.Data() + kHead;
        std::string options(lpRest, cbOptions);
        std::string body(lpRest + cbOptions, cbBody);
        reader.Consume(kHead + cbOptions + cbBody);
        // Held from deciphering until the replies are sent, but not while waiting for a frame, so
        // pushes can go out on an idle connection. A script runs under this lock too and must not
        // call Push, which would wait for it forever.
        std::lock_guard<std::mutex> hold(conn.lock);
        tagFRAME11 request;
        request.m_cTypeMark = (unsigned char)head[0] & 0x0F;
        // Byte 0 packs three values. 0xB1, for example, is mark 1, compression 3 and cipher 2.
        const uint8_t cCompression = ((unsigned char)head[0] >> 4) & 3;
        request.m_cCompression = cCompression; // as it came; the body below is inflated
        conn.cCipher = ((unsigned char)head[0] >> 6) & 3;
        request.m_dwTransId = Le(head, 1, 4);
        request.m_nRawLength = int(Le(head, 8, 2));
        request.m_wReqNo = uint16_t(Le(head, 10, 2));
        request.m_cMsgType = (unsigned char)head[12];
        request.m_cLevel = (unsigned char)head[13];
        request.m_strOptions = std::move(options);
        auto* lpBody = reinterpret_cast<unsigned char*>(body.data());
        bool bGood = true;
        if (conn.cCipher == kCipherBlowfish && !body.empty())
            bGood = conn.bBlowfish && body.size() % 8 == 0 && conn.blowfish.Decrypt(lpBody, int(body.size()));
        if (conn.cCipher == kCipherSession && !body.empty()) {
            bGood = conn.bSession;
            int nLength = int(body.size());
            // Checks the digest at the end of the data and returns the length without it, or -1
            // when it is missing or wrong. The sum buffer must hold the largest digest the
            // settings can select.
            auto strip = [&](int nLen) {
                const int nSize = conn.digest.DigestSize();
                if (nLen < nSize)
                    return -1;
                unsigned char sum[64];
                conn.digest.Update(lpBody, unsigned(nLen - nSize));
                conn.digest.Final(sum);
                return memcmp(sum, lpBody + nLen - nSize, size_t(nSize)) == 0 ? nLen - nSize : -1;
            };
            // The outer digest goes first, then the encryption, then the inner digest, the reverse
            // of Reply. A negative length from one step skips the rest.
            if (bGood && m_settings.bDigestCipher)
                nLength = strip(nLength);
            if (bGood && nLength >= 0)
                nLength = conn.session.DecryptBuf(lpBody, unsigned(nLength), nullptr, unsigned(body.size()));
            if (bGood && nLength >= 0 && m_settings.bDigestPlain)
                nLength = strip(nLength);
            bGood = bGood && nLength >= 0;
            if (bGood)
                body.resize(size_t(nLength));
        }
        if (bGood && cCompression == 3) {
            // The room for the inflated body is fixed; one that needs more makes uncompress fail
            // and ends the connection.
            uLongf nOut = 65536;
            std::string plain(nOut, '\0');
            bGood = uncompress(reinterpret_cast<Bytef*>(plain.data()), &nOut,
                               reinterpret_cast<const Bytef*>(body.data()), uLong(body.size())) == Z_OK;
            plain.resize(nOut);
            body = std::move(plain);
        } else if (bGood) {
            // Cuts off the cipher's padding: a 13-byte body that came as 16 is 13 again. The min
            // keeps a raw length larger than the body from growing it.
            body.resize(std::min<size_t>(body.size(), size_t(request.m_nRawLength)));
        }
        if (!bGood)
            return; // a request that does not decipher ends the connection, as a real server would
        request.m_strBody = std::move(body);
        if (m_settings.bKeepRequests) {
            // Taken while the connection's lock is held. Code that holds m_mutex must therefore
            // never wait for a connection's lock.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back({request, conn.cCipher});
        }
        if (!SendReplies(hSocket, Answer(conn, request), [this](int nMs) { return PauseUnlessStopping(nMs); }) ||
            conn.bClose)
            return;
    }
}

int CInetServer::Push(uint16_t wReqNo, const std::string& body)
{
    constexpr uint8_t kPushMsgType = 2;
    std::vector<std::shared_ptr<tagCONN>> conns;
    {
        // The pointers are copied so that m_mutex is free again before any connection is locked.
        // They also keep each connection's state alive if it ends meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_conns)
            conns.push_back(entry.second);
    }
    tagFRAME11 push;
    push.m_wReqNo = wReqNo;
    push.m_cMsgType = kPushMsgType;
    push.m_strBody = body;
    int nReached = 0;
    for (const auto& pConn : conns) {
        std::lock_guard<std::mutex> lock(pConn->lock);
        // Each connection needs its own Reply, as the body is enciphered with that connection's
        // key and the cipher of its latest request. Ended connections are passed over and not
        // counted.
        if (pConn->hSocket >= 0 && SendAll(pConn->hSocket, Reply(*pConn, push).m_strBytes))
            ++nReached;
    }
    return nReached;
}

int CInetServer::Connections()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_conns.size());
}

std::vector<tagFRAMEREPLY> CInetServer::Answer(tagCONN& conn, const tagFRAME11& request)
{
    auto one = [&](const std::string& body) { return std::vector<tagFRAMEREPLY>{Reply(conn, Answer11(request, body))}; };
    switch (request.m_wReqNo) {
    case 9901:
        return Touch(conn, request);
    case 9902:
        return Shake(conn, request);
    case 9803:
        return NamedCall(conn, request);
    case 9908:
    case 9918:
        return Redirect(conn, request);
    case 9900: {
        std::string body(1, '\0');
        Put(body, m_settings.dwMaxLoad, 4);
        Put(body, m_settings.dwCurLoad, 4);
        // The fields above fill 9 bytes; the setting decides the final size, padding with zeros or
        // cutting them short.
        body.resize(m_settings.nLoaderAnswer, '\0');
        return one(body);
    }
    case 9909:
        // The build name back, and a version number behind it.
        return one(request.m_strBody.substr(0, 16) + std::string("\x05\x00\x00\x00", 4));
    default: {
        RawScript raw;
        {
            // The script is copied out and run after the lock is released, so it may call the
            // server's own setters.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_raws.find(request.m_wReqNo);
            if (found != m_raws.end())
                raw = found->second;
        }
        if (raw) {
            std::string answer;
            const int nVerdict = raw(request.m_strBody, answer);
            conn.bClose = nVerdict < 0;
            // Without a positive verdict no frame is sent at all, and a negative one also makes
            // Serve return.
            return nVerdict > 0 ? one(answer) : std::vector<tagFRAMEREPLY>{};
        }
        // Keep-alives, logouts and anything else: the body back.
        return one(request.m_strBody.empty() ? std::string(1, '\0') : request.m_strBody);
    }
    }
}

std::vector<tagFRAMEREPLY> CInetServer::Touch(tagCONN& conn, const tagFRAME11& request)
{
    const std::string& body = request.m_strBody;
    // The key field spans 63 to 79 and the byte at 80 is read below, so a shorter body cannot be
    // used.
    if (body.size() < 82)
        return {Reply(conn, Error11(request, -1, "short touch"))};
    const std::string key = Field(body, 63, 17);
    // An empty key leaves the one already in place, such as the fixed key from the settings.
    if (!key.empty()) {
        conn.blowfish.InitializeBlowfish(reinterpret_cast<const unsigned char*>(key.data()), short(key.size()));
        conn.bBlowfish = true;
    }
    // A new touch drops the session; requests in the session cipher fail until the next Shake.
    conn.bSession = false;
    std::string answer = conn.address + std::string(20, '\0');
    Put(answer, m_settings.dwServerTime, 4);
    std::string section;
    // Below 2 the section stays empty and only its zero length is sent, so such a client learns no
    // public key.
    if ((unsigned char)body[80] >= 2) {
        section += char(m_settings.nPkiType);
        section += char(m_settings.nKeyIndex);
        section += char(m_settings.nSessionAlgo);
        section += char(3);
        section += char(m_settings.bDigestPlain);
        section += char(m_settings.bDigestCipher);
        section += char(m_settings.nDigestAlgo);
        PutBuffer(section, std::string(reinterpret_cast<const char*>(m_pKeys->serverPub.cbData),
                                       size_t(m_pKeys->nServerPub)));
        PutBuffer(section, m_pKeys->signature);
    }
    PutBuffer(answer, section);
    // The touch travels plain, and so does its answer.
    conn.cCipher = 0;
    return {Reply(conn, Answer11(request, answer))};
}

// Takes the client's public key, checks its proof and returns a random session key sealed to that
// key. It needs the Blowfish key from Touch or the settings, in which the client's key is wrapped.
std::vector<tagFRAMEREPLY> CInetServer::Shake(tagCONN& conn, const tagFRAME11& request)
{
    const std::string& body = request.m_strBody;
    // Both the body and the field inside it start with one byte that is passed over.
    size_t nAt = 1;
    std::string first, encrypted, proof;
    size_t nInner = 1;
    const int nType = m_settings.nPkiType;
    const int nKeyLength = TPKI::CalcKeyLen(nType, m_settings.nKeyIndex, true);
    // The length test also keeps the copy into clientPub within the size the constructor checked.
    if (!TakeBuffer(body, nAt, first) || first.size() < 1 || !TakeBuffer(first, nInner, encrypted) ||
        !TakeBuffer(first, nInner, proof) || !conn.bBlowfish || int(encrypted.size()) != nKeyLength)
        return {Reply(conn, Error11(request, -2, "bad key exchange"))};
    tagPUBLICKEY clientPub{};
    memcpy(clientPub.cbData, encrypted.data(), encrypted.size());
    // Only whole blocks are deciphered: of a 65-byte key the first 64 are, and the last byte is
    // taken as it came.
    conn.blowfish.Decrypt(clientPub.cbData, nKeyLength / 8 * 8);
    if (!PKI_VerifySignature2(clientPub.cbData, nKeyLength, reinterpret_cast<const unsigned char*>(proof.data()),
                              int(proof.size()), nType, &m_pKeys->serverPri, kSignHash, false))
        return {Reply(conn, Error11(request, -3, "bad key proof"))};
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string key(16, '\0');
    clibRandomBytes(key.data(), key.size());
    for (char& c : key)
        c = kLetters[(unsigned char)c % 62];
    // The key is sealed in place, so the buffer is far larger than its 16 bytes; the returned
    // length then trims it.
    std::string sealed(4096, '\0');
    memcpy(sealed.data(), key.data(), key.size());
    const int nSealed = TPKI::PublicBuf(nType, reinterpret_cast<unsigned char*>(sealed.data()), int(key.size()),
                                        int(sealed.size()), &clientPub);
    if (nSealed < 1)
        return {Reply(conn, Error11(request, -4, "no session key"))};
    sealed.resize(size_t(nSealed));
    // Zeroes the end of the sealed key so that the client cannot open it. The session is then not
    // switched on below either.
    if (m_settings.bGarbleSessionKey && sealed.size() >= 4)
        sealed.replace(sealed.size() - 4, 4, std::string(4, '\0'));
    std::string section;
    PutBuffer(section, sealed);
    std::string answer(1, '\0');
    PutBuffer(answer, section);
    // Built before the session starts, so this answer still goes out in the cipher of the shake
    // itself.
    std::vector<tagFRAMEREPLY> replies{Reply(conn, Answer11(request, answer))};
    if (!m_settings.bGarbleSessionKey) {
        conn.session.SelectAlgo(m_settings.nSessionAlgo);
        conn.session.UpdateSessionKey(key.data(), int(key.size()));
        conn.digest.SelectAlgo(m_settings.nDigestAlgo);
        conn.bSession = true;
    }
    return replies;
}

std::vector<tagFRAMEREPLY> CInetServer::NamedCall(tagCONN& conn, const tagFRAME11& request)
{
    const std::string& options = request.m_strOptions;
    // The options hold the name and then a second text, each zero-ended. Without a NUL the whole
    // field is the name and the second text is empty.
    const std::string name = options.substr(0, options.find('\0'));
    const size_t nRI = options.find('\0');
    const std::string ri = nRI == std::string::npos ? std::string() : Field(options, nRI + 1, options.size());
    CallScript script;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_calls.find(name);
        if (found != m_calls.end())
            script = found->second;
    }
    if (!script && name == "checkacc") {
        const std::string& text = request.m_strBody;
        bool bPass = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // With an account set, both the name and the password must match exactly; a member
            // missing from the text reads as empty.
            bPass = m_strAID.empty() ||
                    (QuotedMember(text, "AID") == m_strAID && QuotedMember(text, "PSWD") == m_strPassword);
        }
        const std::string reply = bPass ? "[[0, 'ok']]" : "[[-1, 'account refused']]";
        std::string body;
        // The text follows its own 4-byte length: the 11 characters of the accepting reply are
        // preceded by 0B 00 00 00.
        Put(body, reply.size(), 4);
        return {Reply(conn, Answer11(request, body + reply))};
    }
    if (!script && name.rfind("KIVDFS.", 0) == 0)
        return FileCall(conn, request, name);
    // An unknown name gets its body back rather than an error.
    if (!script)
        return {Reply(conn, Answer11(request, request.m_strBody))};
    // Runs on a copy taken under m_mutex, which is free again by now, so the script may replace
    // itself or others.
    return Frames(conn, request, script(request.m_strBody, ri));
}

std::vector<tagFRAMEREPLY> CInetServer::Frames(tagCONN& conn, const tagFRAME11& request,
                                               const std::vector<tagINETFRAME>& frames)
{
    std::vector<tagFRAMEREPLY> replies;
    for (size_t i = 0; i < frames.size(); ++i) {
        const tagINETFRAME& frame = frames[i];
        tagFRAME11 answer = frame.m_nErrorCode ? Error11(request, frame.m_nErrorCode, frame.m_strBody)
                                               : Answer11(request, frame.m_strBody);
        // Level 100 marks the last frame. Three frames get 1, 2 and 100, and long answers stay at
        // 99 until the end. An error frame gets 100 wherever it stands.
        answer.m_cLevel = uint8_t(i + 1 == frames.size() || frame.m_nErrorCode ? 100 : std::min<size_t>(i + 1, 99));
        answer.m_strOptions = frame.m_strOptions;
        replies.push_back(Reply(conn, answer));
    }
    return replies;
}

void CInetServer::SetFunction(uint16_t wFunction, FunctionScript script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_functions[wFunction] = std::move(script);
}

std::vector<tagINETREQUEST> CInetServer::Redirects(uint16_t wFunction)
{
    std::vector<tagINETREQUEST> found;
    for (const tagINETREQUEST& request : Requests()) {
        const tagFRAME11& frame = request.m_frame;
        // The size test matters for function 0, since Le reads missing option bytes as zero.
        // Requests are found here only when the settings keep them.
        if ((frame.m_wReqNo == 9908 || frame.m_wReqNo == 9918) && Le(frame.m_strOptions, 0, 2) == wFunction &&
            frame.m_strOptions.size() >= 2)
            found.push_back(request);
    }
    return found;
}

// The function number sits in the first two option bytes.
std::vector<tagFRAMEREPLY> CInetServer::Redirect(tagCONN& conn, const tagFRAME11& request)
{
    FunctionScript script;
    // With fewer than two option bytes there is no function number, and the body is sent back like
    // that of an unknown function.
    if (request.m_strOptions.size() >= 2) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_functions.find(uint16_t(Le(request.m_strOptions, 0, 2)));
        if (found != m_functions.end())
            script = found->second;
    }
    if (!script)
        return {Reply(conn, Answer11(request, request.m_strBody.empty() ? std::string(1, '\0') : request.m_strBody))};
    return Frames(conn, request, script(request.m_strBody));
}

std::vector<tagFRAMEREPLY> CInetServer::FileCall(tagCONN& conn, const tagFRAME11& request, const std::string& strName)
{
    const std::string& body = request.m_strBody;
    // The first two bytes repeat the call as a number. Name and number must agree, or the call
    // ends in the error at the bottom.
    const uint32_t nCode = Le(body, 0, 2);
    // A one-byte answer: 0 for done, 1 for refused.
    auto result = [&](uint8_t cResult) { return std::vector<tagFRAMEREPLY>{Reply(conn, Answer11(request, std::string(1, char(cResult))))}; };
    if (strName == "KIVDFS.Delete" && nCode == 3505 && body.size() >= 259) {
        const std::string path = LocalPath(Field(body, 2, 256));
        return result(!path.empty() && std::remove(path.c_str()) == 0 ? 0 : 1);
    }
    if (strName == "KIVDFS.DownLoad" && nCode == 3502)
        return Download(conn, request, false);
    if (strName == "KIVDFS.DownLoadEX" && nCode == 3506)
        return Download(conn, request, true);
    // The path is at 3, the 32-character MD5 at 259 and the 8-byte size at 291.
    if (strName == "KIVDFS.UpLoadHead" && nCode == 3503 && body.size() >= 337) {
        tagUPLOAD upload;
        upload.strPath = LocalPath(Field(body, 3, 256));
        upload.strMD5 = body.substr(259, 32);
        upload.nSize = Le64(body, 291);
        // Refused before a handle is given out, so each upload in the table has a path to be
        // stored under.
        if (upload.strPath.empty())
            return result(1);
        std::string answer(1, '\0');
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Handles only count up, so two uploads running at once never share one.
            const uint64_t nHandle = m_nNextHandle++;
            m_uploads[nHandle] = upload;
            Put(answer, nHandle, 8);
        }
        // Without a block limit the answer ends after the handle, at 9 bytes; the limit adds 4
        // more, and only then can the path follow.
        if (m_settings.dwUploadMaxBlock) {
            Put(answer, m_settings.dwUploadMaxBlock, 4);
            if (m_settings.bUploadServerPath) {
                // The server path sits at 13 in an answer of at least 397 bytes.
                std::string path = std::string(kStoreRoot) + "|" + StoreName(Field(body, 3, 256));
                path.resize(384, '\0');
                answer += path;
            }
        }
        return {Reply(conn, Answer11(request, answer))};
    }
    if (strName == "KIVDFS.UpLoadBody" && nCode == 3504)
        return UploadBlock(conn, request);
    // This call carries no code, only the 8-byte handle, so the exact size stands in for the
    // check.
    if (strName == "KIVDFS.UpLoadOver" && body.size() == 8)
        return UploadOver(conn, request);
    return {Reply(conn, Error11(request, -5, "bad file call"))};
}

std::vector<tagFRAMEREPLY> CInetServer::Download(tagCONN& conn, const tagFRAME11& request, bool bResumable)
{
    const std::string& body = request.m_strBody;
    const std::string path = LocalPath(Field(body, 2, 256));
    std::string data;
    std::string head(1, '\0');
    // At least 1, as it divides below, and at most 65,000, so that a block with its 8-byte head
    // stays within a 16-bit body length.
    const uint32_t nBlock = std::max<uint32_t>(1, std::min<uint32_t>(m_settings.dwDownloadBlock, 65000));
    if (path.empty() || !ReadWhole(path, data)) {
        head[0] = 1;
        head.resize(47, '\0');
        return {Reply(conn, Answer11(request, head))};
    }
    // Rounds up: 2500 bytes in blocks of 1000 make 3 blocks, the last of 500. An empty file has
    // none.
    const uint64_t nCount = (data.size() + nBlock - 1) / nBlock;
    head += Md5Text(data, m_settings.bLowerCaseMD5);
    Put(head, data.size(), 8);
    Put(head, nCount, 2);
    Put(head, nBlock, 2);
    head.resize(47, '\0');
    // Only the resumable form may start at a later block, and only when the request is long enough
    // to hold the field; otherwise it starts at 0.
    uint32_t nFirst = bResumable && body.size() >= 298 ? Le(body, 290, 4) : 0;
    uint32_t nStopAfter = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        nStopAfter = m_nStopAfter;
    }
    std::vector<tagFRAMEREPLY> replies;
    // When no block follows, for an empty file or a start at or past the end, the head is the last
    // frame and gets level 100.
    tagFRAME11 answer = Answer11(request, head, nCount == 0 || nFirst >= nCount ? 100 : 1);
    replies.push_back(Reply(conn, answer));
    for (uint64_t nIndex = nFirst; nIndex < nCount; ++nIndex) {
        const std::string chunk = data.substr(size_t(nIndex * nBlock), nBlock);
        std::string frame;
        Put(frame, nIndex, 4);
        Put(frame, chunk.size(), 4);
        frame += chunk;
        // Levels go on from the head's 1, so three blocks from the start give 1, 2, 3 and 100.
        const uint8_t cLevel = nIndex + 1 == nCount ? 100 : uint8_t(std::min<uint64_t>(nIndex + 2, 99));
        replies.push_back(Reply(conn, Answer11(request, frame, cLevel)));
        // Counts the blocks of this request, not of the file. With a limit of 2 and five blocks, 0
        // and 1 are sent and the connection closes; a resume from 2 sends two more. A download
        // that reaches its last block is not cut.
        if (nStopAfter && nIndex + 1 - nFirst >= nStopAfter && nIndex + 1 < nCount) {
            replies.back().m_bClose = true;
            break;
        }
    }
    return replies;
}

std::vector<tagFRAMEREPLY> CInetServer::UploadBlock(tagCONN& conn, const tagFRAME11& request)
{
    const std::string& body = request.m_strBody;
    const uint64_t nHandle = Le64(body, 2);
    const uint32_t nIndex = Le(body, 10, 4);
    const uint32_t nLength = Le(body, 14, 4);
    uint8_t cResult = 1;
    // The handle is at 2, the index at 10, the length at 14 and the data from 18. The stated
    // length must match the body exactly, or the block is refused.
    if (body.size() == 18 + size_t(nLength)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto failing = m_failBlocks.find(nIndex);
        auto upload = m_uploads.find(nHandle);
        // Tested before the handle, and erased when it is met, so the client's second try with the
        // same block is stored.
        if (failing != m_failBlocks.end()) {
            m_failBlocks.erase(failing);
        } else if (upload != m_uploads.end()) {
            // Kept by index, so a block sent twice replaces the first copy instead of adding to
            // the file.
            upload->second.blocks[nIndex] = body.substr(18);
            cResult = 0;
        }
    }
    return {Reply(conn, Answer11(request, std::string(1, char(cResult))))};
}

std::vector<tagFRAMEREPLY> CInetServer::UploadOver(tagCONN& conn, const tagFRAME11& request)
{
    const uint64_t nHandle = Le64(request.m_strBody, 0);
    tagUPLOAD upload;
    bool bKnown = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_uploads.find(nHandle);
        if (found != m_uploads.end()) {
            // Taken out of the table under the lock, so the file is written without holding up
            // other connections. The handle is gone even if storing fails, and a second closing
            // call is refused.
            upload = std::move(found->second);
            m_uploads.erase(found);
            bKnown = true;
        }
    }
    std::string data;
    for (const auto& block : upload.blocks)
        data += block.second;
    // A missing block shows up in the size and a damaged one in the MD5; nothing is written unless
    // both agree.
    bool bStored = bKnown && data.size() == upload.nSize && SameText(Md5Text(data, false), upload.strMD5);
    if (bStored) {
        // The error is not looked at here because a folder that could not be made lets the open
        // fail, which the flush reports.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(upload.strPath).parent_path(), ignored);
        std::ofstream file(upload.strPath, std::ios::binary | std::ios::trunc);
        file.write(data.data(), std::streamsize(data.size()));
        // Flushing before the result is read brings out write errors that would otherwise come
        // only when the file closes, after the answer was decided.
        bStored = bool(file.flush());
    }
    // The client does not read the closing answer's body: a file that is not stored is refused with an error record.
    if (!bStored)
        return {Reply(conn, Error11(request, -6, "upload not stored"))};
    return {Reply(conn, Answer11(request, std::string(1, '\0')))};
}

} // namespace loopkit
