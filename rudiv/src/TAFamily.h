#pragma once
// The frame headers of the engine's packet families: 11 (14-byte header both ways), 14 (12-byte requests, 16-byte
// answers) and 14000 (an HTTP message whose body starts with a 20-byte inner header, or is plain text). Stateless;
// every call names the family. Multi-byte fields are little-endian. Nothing here reads past the bytes it is given.

#include "skepsock/vizurecords.h"

#include <cstdint>

enum enumMSGTYPE : uint32_t
{
    MSGTYPE_NORMAL = 0,
    MSGTYPE_PUSH = 2,
};

constexpr int TAFAMILY_11 = 11;
constexpr int TAFAMILY_14 = 14;
constexpr int TAFAMILY_HTTP = 14000;
constexpr unsigned TAFAMILY_BAD_FRAME = 0xFFFFFFFFu;
// The largest HTTP body taken; a bigger one (or a length that is not a number) ends the link.
constexpr unsigned TAFAMILY_MAX_CONTENT = 16u * 1048576u;

class CTAFamily
{
public:
    // Codes of the local protocol errors (error kind 7).
    static constexpr int kErrFamily = 10006;  // a family the codec does not know
    static constexpr int kErrRequest = 10007; // an answer to another request

    static bool TransactionInit(int nFamily, tagSKEPMSG* pMsg, unsigned char cTypeMark, unsigned char cEncryption,
                                unsigned int dwTransId, unsigned char cOptions, unsigned short wReqNo);
    static bool TransactionPrePack(int nFamily, tagSKEPMSG* pMsg, unsigned char& cCompression,
                                   unsigned char& cEncryption, unsigned int& nHeader, unsigned int& nOptions);
    static bool TransactionPostPack(int nFamily, tagSKEPMSG* pMsg, unsigned char cCompression,
                                    unsigned char cEncryption, unsigned short wSent, unsigned short wRaw);
    // The length of the frame at the front of the buffer: more than received means wait, not below the capacity
    // means grow the buffer, TAFAMILY_BAD_FRAME ends the link.
    static unsigned int TransactionSeparate(int nFamily, unsigned int nCapacity, const unsigned char* lpBuffer,
                                            unsigned int nReceived);
    static bool TransactionPreUnpack(int nFamily, tagSKEPMSG* pMsg, unsigned char& cCompression,
                                     unsigned char& cEncryption, unsigned int& nHeader, unsigned int& nOptions,
                                     unsigned short& wSent, unsigned short& wRaw);
    static bool TransactionPostUnpack(int nFamily, tagSKEPMSG* pMsg, unsigned short wBody);
    // True for a good answer; otherwise kind 4 with the server's code and text, or kind 7 with a local code and
    // its text. Texts are read only inside the frame and cut to the buffer.
    static bool TransactionErrorCheck(int nFamily, unsigned short wExpectedReq, const tagSKEPMSG* pMsg, int& nErrType,
                                      int& nErrCode, char* lpszText, unsigned int nTextSize);
    static bool TransactionInfo(int nFamily, const tagSKEPMSG* pMsg, unsigned int& dwTransId, unsigned short& wReqNo,
                                enumMSGTYPE& eMsgType, unsigned int& nLevel);
    static bool TransactionReqInfo(int nFamily, tagSKEPMSG* pMsg, unsigned int& nHeader, unsigned int& nOptions,
                                   unsigned char*& lpBody);
    static bool TransactionAnsInfo(int nFamily, tagSKEPMSG* pMsg, unsigned int& nOptions, unsigned int& nRaw,
                                   unsigned char*& lpOptions, unsigned char*& lpBody);

    // Probe frames in plain buffers (families 11 and 14 only).
    static bool BufferPrePack(int nFamily, unsigned char* lpBuffer, unsigned int nCapacity, unsigned char cTypeMark,
                              unsigned int& nHeader, unsigned int& nOptions);
    static bool BufferPostPack(int nFamily, unsigned char* lpBuffer, unsigned int nCapacity, unsigned short wReqNo,
                               unsigned short wBody);
    static unsigned int BufferSeparate(int nFamily, const unsigned char* lpBuffer, unsigned int nCapacity,
                                       unsigned int nReceived);
    static bool BufferPreUnpack(int nFamily, const unsigned char* lpBuffer, unsigned int nLength,
                                unsigned char& cCompression, unsigned char& cEncryption, unsigned int& nHeader,
                                unsigned int& nOptions, unsigned short& wSent, unsigned short& wRaw);

    // The HTTP head up to its blank line and the first "Content-Length" line (any case; 0 without one). False when
    // the head is not complete, or its length is not a decimal number up to TAFAMILY_MAX_CONTENT.
    static bool ParseHttp(const unsigned char* lpBuffer, unsigned int nLength, unsigned int& nHeader,
                          unsigned int& nContent);
};
