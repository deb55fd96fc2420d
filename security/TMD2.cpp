/*
 * Computes MD2 within one 64-byte state: the running digest, the block being collected, a scratch
 * block and the checksum, 16 bytes each. Update fills the block and calls Transform whenever it is
 * full. Final pads the rest, runs the checksum through as a last block and calls Init, so the
 * object can take the next message.
 */
#include "security/TMD2.h"

#include <cstring>

namespace {

// The substitution table of RFC 1319, a permutation of 0..255 drawn from the digits of pi.
constexpr unsigned char kS[256] = {
    41, 46, 67, 201, 162, 216, 124, 1, 61, 54, 84, 161, 236, 240, 6, 19,
    98, 167, 5, 243, 192, 199, 115, 140, 152, 147, 43, 217, 188, 76, 130, 202,
    30, 155, 87, 60, 253, 212, 224, 22, 103, 66, 111, 24, 138, 23, 229, 18,
    190, 78, 196, 214, 218, 158, 222, 73, 160, 251, 245, 142, 187, 47, 238, 122,
    169, 104, 121, 145, 21, 178, 7, 63, 148, 194, 16, 137, 11, 34, 95, 33,
    128, 127, 93, 154, 90, 144, 50, 39, 53, 62, 204, 231, 191, 247, 151, 3,
    255, 25, 48, 179, 72, 165, 181, 209, 215, 94, 146, 42, 172, 86, 170, 198,
    79, 184, 56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4, 241,
    69, 157, 112, 89, 100, 113, 135, 32, 134, 91, 207, 101, 230, 45, 168, 2,
    27, 96, 37, 173, 174, 176, 185, 246, 28, 70, 97, 105, 52, 64, 126, 15,
    85, 71, 163, 35, 221, 81, 175, 58, 195, 92, 249, 206, 186, 197, 234, 38,
    44, 83, 13, 110, 133, 40, 132, 9, 211, 223, 205, 244, 65, 129, 77, 82,
    106, 220, 55, 200, 108, 193, 171, 250, 36, 225, 123, 8, 12, 189, 177, 74,
    120, 136, 149, 139, 227, 99, 232, 109, 233, 203, 213, 254, 59, 0, 29, 57,
    242, 239, 183, 14, 102, 88, 208, 228, 166, 119, 114, 248, 235, 117, 75, 10,
    49, 68, 80, 180, 143, 237, 31, 26, 219, 153, 141, 51, 159, 17, 131, 20,
};

constexpr unsigned int kChecksum = 48;

} // namespace

TMD2::TMD2()
{
    Init();
}

void TMD2::Init()
{
    std::memset(m_state, 0, sizeof(m_state));
    m_nCount = 0;
}

void TMD2::Transform(bool bUpdateChecksum)
{
    unsigned char* x = m_state;
    if (bUpdateChecksum) {
        // The checksum must be updated before the rounds below, because they overwrite the message
        // block it reads.
        unsigned char* checksum = m_state + kChecksum;
        unsigned char l = checksum[15];
        for (int j = 0; j < 16; ++j) {
            checksum[j] ^= kS[x[16 + j] ^ l];
            l = checksum[j];
        }
    }
    for (int j = 0; j < 16; ++j) {
        x[32 + j] = static_cast<unsigned char>(x[16 + j] ^ x[j]);
    }
    unsigned int t = 0;
    for (unsigned int round = 0; round < 18; ++round) {
        for (int k = 0; k < 48; ++k) {
            x[k] ^= kS[t];
            t = x[k];
        }
        // t is carried into the next round, so each round depends on the last byte of the one
        // before.
        t = (t + round) & 0xFF;
    }
}

void TMD2::Update(const void* lpData, unsigned int nLength)
{
    const auto* data = static_cast<const unsigned char*>(lpData);
    while (nLength > 0) {
        // With 10 bytes held and 20 arriving, 6 complete the block and 14 wait for the next call.
        const unsigned int take = nLength < 16 - m_nCount ? nLength : 16 - m_nCount;
        std::memcpy(m_state + 16 + m_nCount, data, take);
        m_nCount += take;
        data += take;
        nLength -= take;
        if (m_nCount == 16) {
            Transform();
            m_nCount = 0;
        }
    }
}

void TMD2::Final(unsigned char* lpDigest)
{
    // The padding is 1 to 16 bytes, each holding that count. Update never leaves a full block, so
    // a 16-byte message gets a whole extra block of sixteens.
    const unsigned int pad = 16 - m_nCount;
    std::memset(m_state + 16 + m_nCount, static_cast<int>(pad), pad);
    Transform();
    std::memcpy(m_state + 16, m_state + kChecksum, 16);
    // False keeps the checksum block from altering the checksum while it is being processed.
    Transform(false);
    if (lpDigest != nullptr) {
        std::memcpy(lpDigest, m_state, 16);
    }
    Init();
}
