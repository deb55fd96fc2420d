#pragma once
// The two jobs that open the Inet client's secured conversation on a standing connection: the touch (9901) sends
// the client's identity and addresses with a connection key of its own for Blowfish, and learns the server's
// time, the client's address as the server sees it and the server's signed public key with its cipher options;
// the key handshake (9902) sends the client's public key and installs the session key the server returns.

#include "rudiv/src/TABinaryJob.h"

#include <cstdint>

class CTAJob_InetTouch : public CTABinaryJob
{
    DECLARE_RTCLASS(CTAJob_InetTouch)
    CTAJob_InetTouch();
    ~CTAJob_InetTouch() override;

    // "ServerNow" (int*): the answer's server time, 0 before it.
    void _get(const char* lpszKey, va_list args) override;
    void OnJobStart(bool bResume) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

    uint32_t m_dwServerNow = 0;

    static constexpr unsigned kBodyLength = 82;
    static constexpr unsigned kKeyAt = 63;
    static constexpr unsigned kKeyLength = 16;
    static constexpr unsigned kAnswerMin = 42; // address, reserved bytes, time and the section's length word

private:
    bool m_bRead = false;
};

class CTAJob_InetSSLShake : public CTABinaryJob
{
    DECLARE_RTCLASS(CTAJob_InetSSLShake)
    CTAJob_InetSSLShake();
    ~CTAJob_InetSSLShake() override;

    void OnJobStart(bool bResume) override;
    void OnJobTransactionProcess(CTAPeer* pPeer, tagSKEPTRANSACTION* pTrans) override;

    static constexpr unsigned kPublicKeyRoom = 8192;
    static constexpr unsigned kProofRoom = 1024;

private:
    bool m_bRead = false;
};

// The answer parsers, apart so that they can be fed any bytes.
namespace inetjob {

struct tagTOUCHANSWER {
    uint8_t cAddress[16] = {};
    uint32_t dwServerNow = 0;
    bool bSecured = false; // the seven option bytes and both buffers were read
    uint8_t cPkiType = 0, cKeyIndex = 0, cSessionAlgo = 0, cOption = 0, cDigestPlain = 0, cDigestCipher = 0,
            cDigestAlgo = 0;
    const unsigned char* lpServerKey = nullptr;
    unsigned nServerKey = 0;
    const unsigned char* lpSignature = nullptr;
    unsigned nSignature = 0;
};
// False for an answer too short for its fixed part or whose section (or, when secured, its fields) passes the end.
bool ParseTouchAnswer(const unsigned char* lpBody, unsigned nLength, bool bSecured, tagTOUCHANSWER& answer);
// The enciphered session key of a handshake answer; false when its section or buffer is missing or cut.
bool ParseShakeAnswer(const unsigned char* lpBody, unsigned nLength, const unsigned char*& lpKey, unsigned& nKey);

} // namespace inetjob
