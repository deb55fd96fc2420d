#pragma once
// What the Inet client's jobs share: their error texts (GBK) and the allocation of a request with its option and
// body areas on the job's current connection.

#include "rudiv/src/TAJob.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class CJson;
class CTAClient;
class CTAIdentity;
class CTAPeer;
struct tagSKEPTRANSACTION;

namespace inetjob {

constexpr int kErrFormat = 10014;
constexpr int kErrServer = 10015;
constexpr int kErrRefused = 10016;
constexpr int kErrExchange = 10017;
constexpr int kErrOptions = 10018;
constexpr int kErrBody = 10019;

// "事务内存不足。", "数据包格式错。", "错误的服务器。", "不允许该操作。", "生成密钥对失败。", "密钥交换失败。",
// "参数太大。", "选项参数太大。"
inline constexpr char kNoTransaction[] = "\xCA\xC2\xCE\xF1\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3\xA1\xA3";
inline constexpr char kBadFormat[] = "\xCA\xFD\xBE\xDD\xB0\xFC\xB8\xF1\xCA\xBD\xB4\xED\xA1\xA3";
inline constexpr char kWrongServer[] = "\xB4\xED\xCE\xF3\xB5\xC4\xB7\xFE\xCE\xF1\xC6\xF7\xA1\xA3";
inline constexpr char kNotAllowed[] = "\xB2\xBB\xD4\xCA\xD0\xED\xB8\xC3\xB2\xD9\xD7\xF7\xA1\xA3";
inline constexpr char kNoKeyPair[] = "\xC9\xFA\xB3\xC9\xC3\xDC\xD4\xBF\xB6\xD4\xCA\xA7\xB0\xDC\xA1\xA3";
inline constexpr char kExchangeFailed[] = "\xC3\xDC\xD4\xBF\xBD\xBB\xBB\xBB\xCA\xA7\xB0\xDC\xA1\xA3";
inline constexpr char kOptionsTooLarge[] = "\xB2\xCE\xCA\xFD\xCC\xAB\xB4\xF3\xA1\xA3";
inline constexpr char kBodyTooLarge[] = "\xD1\xA1\xCF\xEE\xB2\xCE\xCA\xFD\xCC\xAB\xB4\xF3\xA1\xA3";

// A request being built on the job's connection.
struct tagREQUEST {
    CTAPeer* pPeer = nullptr;
    tagSKEPTRANSACTION* pTrans = nullptr;
    unsigned char* lpOptions = nullptr;
    unsigned int nOptions = 0;
    unsigned char* lpBody = nullptr;
    unsigned int nRoom = 0;

    // The body's length as the packer reads it.
    void SetBodyLength(unsigned int nLength);
    // Gives the transaction back unsent.
    void Discard();
};

// Allocates the request; on failure the job fails with 10002 "事务内存不足。" and false comes back.
bool AllocRequest(CTAOriginJob& job, unsigned short wReqNo, int eBufType, unsigned char cOptions,
                  unsigned char cEncryptWish, tagREQUEST& request);
// The same for a request whose body length is known before it is built: it takes the smallest buffer class that
// holds the options and the body with room to pack them (compression, cipher padding, digests), else the huge one.
// Every request buffer is zeroed whole before use, and a short call would otherwise zero 64 KiB.
bool AllocRequestFor(CTAOriginJob& job, unsigned short wReqNo, unsigned int nBody, unsigned char cOptions,
                     unsigned char cEncryptWish, tagREQUEST& request);
// The job's client and its identity (null when the job has none).
CTAIdentity* IdentityOf(const CTAOriginJob& job);

// Request bodies: a little-endian number of nSize bytes; a 16-byte text field (at most 15 characters and a NUL).
void PutLe(unsigned char* lpAt, uint64_t nValue, unsigned nSize);
void PutShortText(unsigned char* lpAt, const char* lpszText);
bool IsZero(const unsigned char* lpData, size_t nLength);
// The routing options of named and remote calls: "OptionRIJS" set (member, value) and read (member, buffer, size).
void SetOptionRIJS(CJson& json, va_list args);
void GetOptionRIJS(CJson& json, va_list args);

} // namespace inetjob
