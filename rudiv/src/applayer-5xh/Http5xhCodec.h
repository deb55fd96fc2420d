#pragma once
// The wire texts of the HTTP-carried client: the POST head, the 20-byte inner header, the call parameters, and
// the readers of the server's answer texts. Stateless and free of the engine, so that the loopback server and
// the fuzz target use them as the client does. Every reader is width-limited and stops at the end of its input
// or at the first NUL, whichever comes first; nothing reads past the bytes it is given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace http5xh {

constexpr unsigned kInnerHeader = 20;
// Touch and shake answers longer than this are not a key exchange.
constexpr unsigned kMaxKeyAnswer = 4096;
// A server text handed on to the user keeps at most this many characters.
constexpr unsigned kMaxServerText = 1023;
// The call parameters live in an area of this size (terminator included).
constexpr unsigned kParamArea = 1024;
// Key texts: a URL-encoded key is 1 to this many characters; longer ones are refused before decoding.
constexpr unsigned kMaxKeyText = 511;
constexpr unsigned kMaxServerKey = 1024;
constexpr unsigned kMaxSessionKey = 512;
// The root's signature of the server key: at most this many bytes, its text at most this many characters.
constexpr unsigned kMaxSignature = 1024;
constexpr unsigned kMaxSignText = 2047;
constexpr char kDefaultSeparator = '|';

// "POST <path> HTTP/1.1" with the host, the connection wish and the body length. The head's length, or 0 when it
// does not fit the capacity (nothing is promised about the buffer then).
unsigned MakeHttpHead(char* lpBuffer, unsigned nCapacity, const char* lpszHost, unsigned nPort, const char* lpszPath,
                      bool bKeepAlive, unsigned nContentLength);

// The request's inner header: 0, 1, 0, 1 (enciphered payload), 0, the serial, the session id, the separator, 0, 0.
void InitInnerHeader(unsigned char* lpHeader, uint32_t dwSerial, uint64_t nSessionId, char cSeparator);

// What an answer's inner header says.
bool IsBinaryBody(const unsigned char* lpBody, size_t nBody);
bool IsEncryptedBody(const unsigned char* lpBody, size_t nBody);
uint64_t ReadSessionId(const unsigned char* lpBody, size_t nBody); // 0 without a whole header
uint32_t ReadSerial(const unsigned char* lpBody, size_t nBody);

// The bytes up to the first NUL (a text answer or an answer text as a C reader would see it).
std::string_view TextPart(const unsigned char* lpData, size_t nLength);
// A server text for the user: up to the first NUL, at most kMaxServerText characters.
std::string ServerText(std::string_view text);

// "%c<sep>%d<sep>": the status character, the code and where the rest begins. Fields counts what was read (0, 1,
// 2; 3 once the second separator matched too). A code of more than ten digits or outside int is not read.
struct tagSTATUSLINE
{
    int nFields = 0;
    char cStatus = 0;
    int nCode = 0;
    size_t nRest = 0; // behind the second separator when nFields is 3
};
tagSTATUSLINE ReadStatusLine(std::string_view text, char cSeparator);

// Balance answer text "I<sep>0<sep>now=N&max=M": true when all four fields were read and the status is I with code
// 0; a negative load reads as 0.
struct tagBALANCE
{
    uint32_t nLoadNow = 0;
    uint32_t nLoadMax = 0;
};
bool ReadBalance(std::string_view text, char cSeparator, tagBALANCE& balance);

// Keep-alive answer text "%c|%d|%s" (always the vertical bar): alive for I with code 0; otherwise the code (1 when
// none was read) and the first word (empty when none, cut to kMaxServerText).
struct tagALIVE
{
    bool bAlive = false;
    int nCode = 1;
    std::string strText;
};
tagALIVE ReadKeepAlive(std::string_view text);

// Touch answer text: status, code read from the third character on, then "name=value" pairs behind the second
// vertical bar. Good for I with code 0 (a missing code reads as 1). type and spki default to 0, pkey and sign to
// empty; a pkey longer than kMaxKeyText is kept whole so that the caller refuses it.
struct tagTOUCH
{
    bool bGood = false;
    int nCode = 1;
    int nKeyBits = 0;
    int nPKIType = 0;
    std::string strKey;  // URL-encoded Base64
    std::string strSign; // the root's signature of the key bytes, URL-encoded Base64
};
tagTOUCH ReadTouch(std::string_view text);

// Shake answer text: good for I<sep>0<sep>Key=<word> (the word kept whole, for the caller to judge); an accepted
// status without that key is marked; otherwise the code (0 when none) and the third field's first word as the text.
struct tagSHAKE
{
    bool bGood = false;
    bool bKeyMissing = false;
    int nCode = 0;
    std::string strKey;
    std::string strText;
};
tagSHAKE ReadShake(std::string_view text, char cSeparator);

// Call answer text that does not begin with '0': a server error when "%c<sep>%d<sep>" reads the status and the
// code, with the text behind the second separator; false otherwise.
struct tagCALLERROR
{
    int nCode = 0;
    std::string strText;
};
bool ReadCallError(std::string_view text, char cSeparator, tagCALLERROR& error);

// "FUNCTYPE=%d&FUNCID=%d&BRANCHID=%d", then "&" and the request IP and MAC when they are set, then "&". Empty when
// the text does not fit the parameter area.
std::string CallParameters(uint16_t wFuncType, uint16_t wFuncID, int32_t nBranchID, std::string_view ip,
                           std::string_view mac);

// Key texts: URL-encoded Base64 of bytes, and back. Decoding refuses an empty or over-long text (longer than
// nMaxText), and bytes that do not decode or exceed nMaxBytes: empty then.
std::string EncodeKeyText(const unsigned char* lpBytes, size_t nBytes);
std::string DecodeKeyText(std::string_view text, size_t nMaxText, size_t nMaxBytes);

} // namespace http5xh
