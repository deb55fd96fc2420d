/*
 * Runs SM2 signing, encryption and key agreement against themselves on one curve, with fixed keys
 * and texts, and reports whether the results match up. Each test builds its own curve and scratch
 * context, loads its keys where it needs them, and passes the output of one operation to its
 * counterpart. As signing, encryption and the exchange draw random scalars, the checks compare
 * round trips and the two parties' results, not stored output. The single tests and the combined
 * run share the encryption and exchange routines and differ only in the line numbers they report.
 */
#include "security/smx/Sm2SelfTest.h"

#include "rorezavo/clibdebug.h"
#include "security/CurveRegistry.h"
#include "security/smx/Sm2.h"

#include <openssl/ec.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {
namespace {

constexpr char kSource[] = "security/smx/sm2/sm2";

// Private keys below the order of every SM2 curve (the 192- and 193-bit orders included).
constexpr char kKeyA[] = "1FCBA2EF9AE0AB902BC3BDE3FF915D44BA4CC78F88E2F8E7";
// Like the first key, 48 hexadecimal digits, which is exactly the 2c that the key loader takes on
// a curve with 24-byte coordinates.
constexpr char kKeyB[] = "2E35D7D3F3C54DBAC72E61819E730B019A84208CA3A35E4C";
constexpr char kSignText[] = "hello my sign!";
constexpr std::string_view kClearText =
    "SM2 is a public key algorithm based on elliptic curves. This self-test enciphers a fixed "
    "English text of four hundred and sixty bytes under a fixed public key and deciphers it again with the "
    "matching private key; the clear text that comes back must have the length of the text that went in and "
    "the same bytes. A failure here means the curve arithmetic, the key derivation or the SM3 digest "
    "disagrees with itself, so that nothing it enciphers could be reversed.";
static_assert(kClearText.size() == 460);
constexpr char kIdA[] = "ALICE123@YAHOO.COM";
constexpr char kIdB[] = "BILL456@YAHOO.COM";
static_assert(sizeof kIdA - 1 == 18 && sizeof kIdB - 1 == 17);

// The reporting lines of a routine run on its own and of the same check run by SM2_TestAll.
struct tagLINES {
    // For the exchange this is the first of three consecutive numbers: 747 stands for the shared
    // key, 748 and 749 for the two confirmations.
    int nClearLen;
    int nShareKey;
};
constexpr tagLINES kOwnLines{694, 747};
constexpr tagLINES kAllLines{826, 799};

// Reports a failed condition under the line number passed in, not the line of the call, and hands
// the result back so that callers can chain or accumulate it.
bool Check(bool bPassed, int nLine, const char* lpszCondition)
{
    if (!bPassed)
        clibReportVerify(kSource, nLine, lpszCondition);
    return bPassed;
}

// Owns the group and the scratch context for one test. Tests declare it before their key records,
// so it is destroyed after them. Copying is deleted because two owners would free the same
// pointers.
struct tagCURVE {
    EC_GROUP* pGroup = nullptr;
    BN_CTX* ctx = BN_CTX_new();
    explicit tagCURVE(int nCurve) : pGroup(kiv_EC_GROUP_new_by_curve_name(nCurve)) {}
    ~tagCURVE()
    {
        EC_GROUP_free(pGroup);
        BN_CTX_free(ctx);
    }
    tagCURVE(const tagCURVE&) = delete;
    tagCURVE& operator=(const tagCURVE&) = delete;
    // The null tests come first, so the index lookup only sees an existing group.
    bool Usable() const { return pGroup && ctx && SM2_IndexOfGroup(pGroup) >= 0; }
};

bool LoadKey(tagCURVE& curve, const char* lpszHex, tagKIV_SM2_PRIVKEY& priv, tagKIV_SM2_PUBKEY& pub)
{
    return SM2_LoadHexKey(curve.ctx, curve.pGroup, lpszHex, &priv, &pub) == 1;
}

bool TestEncrypt(int nCurve, const tagLINES& lines)
{
    tagCURVE curve(nCurve);
    tagKIV_SM2_PRIVKEY priv;
    tagKIV_SM2_PUBKEY pub;
    if (!curve.Usable() || !LoadKey(curve, kKeyA, priv, pub))
        return false;
    const int clearlen = int(kClearText.size());
    // Room for the overhead of 1 + 2c + 32 bytes: with c = 32 that is 97, giving 557 bytes of the
    // 588 here. Coordinates above 47 bytes would need a larger buffer.
    std::vector<unsigned char> cipher(kClearText.size() + 128);
    const int cipherlen =
        SM2_Encrypt(curve.ctx, curve.pGroup, &pub, reinterpret_cast<const unsigned char*>(kClearText.data()),
                    clearlen, cipher.data(), int(cipher.size()));
    std::vector<unsigned char> clear2(kClearText.size());
    // A failed encryption skips decryption and carries -1 forward, so it surfaces as a length
    // mismatch in the check below.
    const int clear2len = cipherlen < 0 ? -1
                                        : SM2_Decrypt(curve.ctx, curve.pGroup, &priv, cipher.data(), cipherlen,
                                                      clear2.data(), int(clear2.size()));
    return Check(clear2len == clearlen, lines.nClearLen, "clear2len == clearlen") &&
           std::memcmp(clear2.data(), kClearText.data(), kClearText.size()) == 0;
}

bool TestKeyExchange(int nCurve, const tagLINES& lines)
{
    tagCURVE curve(nCurve);
    tagKIV_SM2_PRIVKEY privA, privB;
    tagKIV_SM2_PUBKEY pubA, pubB;
    if (!curve.Usable() || !LoadKey(curve, kKeyA, privA, pubA) || !LoadKey(curve, kKeyB, privB, pubB))
        return false;
    const SM2_DH_ARG argA{reinterpret_cast<const unsigned char*>(kIdA), int(sizeof kIdA - 1), 128};
    const SM2_DH_ARG argB{reinterpret_cast<const unsigned char*>(kIdB), int(sizeof kIdB - 1), 128};
    SM2_DH_STUB stubA, stubB;
    SM2_DH_RS1 rs1A{}, rs1B{};
    // make_unique value-initialises the records, so both key buffers start as zeros. The
    // comparison below covers all 256 bytes although the 128-bit key fills only 16.
    auto rs2A = std::make_unique<SM2_DH_RS2>();
    auto rs2B = std::make_unique<SM2_DH_RS2>();
    // Both first steps must finish before either second step, since each second step reads the
    // party's own stub and message and the other's message. The flag makes A the initiator (1) and
    // B the responder (0); the two must differ.
    if (SM2_DH_Step1(curve.ctx, curve.pGroup, &argA, &pubA, &stubA, &rs1A) != 1 ||
        SM2_DH_Step1(curve.ctx, curve.pGroup, &argB, &pubB, &stubB, &rs1B) != 1 ||
        SM2_DH_Step2(curve.ctx, curve.pGroup, &argA, &privA, &stubA, &rs1A, 1, &rs1B, rs2A.get()) != 1 ||
        SM2_DH_Step2(curve.ctx, curve.pGroup, &argB, &privB, &stubB, &rs1B, 0, &rs1A, rs2B.get()) != 1)
        return false;
    bool bPassed = Check(std::memcmp(rs2A->ShareKey, rs2B->ShareKey, sizeof(rs2B->ShareKey)) == 0, lines.nShareKey,
                         "memcmp(rs2A.ShareKey, rs2B.ShareKey, sizeof(rs2B.ShareKey)) == 0");
    // The confirmations are compared crosswise: what one side sends is what the other expects.
    // Using &= lets every mismatch be reported, not just the first.
    bPassed &= Check(std::memcmp(rs2A->SelfSign, rs2B->OtherSign, HASH_BYTE_LENGTH) == 0, lines.nShareKey + 1,
                     "memcmp(rs2A.SelfSign, rs2B.OtherSign, HASH_BYTE_LENGTH) == 0");
    bPassed &= Check(std::memcmp(rs2A->OtherSign, rs2B->SelfSign, HASH_BYTE_LENGTH) == 0, lines.nShareKey + 2,
                     "memcmp(rs2A.OtherSign, rs2B.SelfSign, HASH_BYTE_LENGTH) == 0");
    return bPassed;
}

} // namespace

bool SM2_TestGenerator(int nCurve)
{
    tagCURVE curve(nCurve);
    if (!curve.Usable())
        return false;
    // The generator belongs to the group and must not be freed here.
    const EC_POINT* pG = EC_GROUP_get0_generator(curve.pGroup);
    return pG && EC_POINT_is_on_curve(curve.pGroup, pG, curve.ctx) == 1;
}

bool SM2_TestSign(int nCurve)
{
    tagCURVE curve(nCurve);
    tagKIV_SM2_PRIVKEY priv;
    tagKIV_SM2_PUBKEY pub;
    if (!curve.Usable() || !LoadKey(curve, kKeyA, priv, pub))
        return false;
    const auto* lpText = reinterpret_cast<const unsigned char*>(kSignText);
    const int nLength = int(sizeof kSignText - 1);
    tagKIV_SM2_SIGN sign;
    if (!SM2_Sign(curve.ctx, curve.pGroup, &priv, lpText, nLength, &sign))
        return false;
    // Same 14-byte length as the signed text and different only in the last character, so the
    // rejection depends on the content and one length serves both calls.
    const auto* lpOther = reinterpret_cast<const unsigned char*>("hello my sign?");
    return SM2_Verify(curve.ctx, curve.pGroup, &pub, lpText, nLength, &sign) &&
           !SM2_Verify(curve.ctx, curve.pGroup, &pub, lpOther, nLength, &sign);
}

bool SM2_TestEncrypt(int nCurve)
{
    return TestEncrypt(nCurve, kOwnLines);
}

bool SM2_TestKeyExchange(int nCurve)
{
    return TestKeyExchange(nCurve, kOwnLines);
}

bool SM2_TestAll(int nCurve)
{
    // Accumulating with &= instead of && runs the remaining tests after a failure.
    bool bPassed = SM2_TestGenerator(nCurve);
    bPassed &= SM2_TestSign(nCurve);
    bPassed &= TestEncrypt(nCurve, kAllLines);
    bPassed &= TestKeyExchange(nCurve, kAllLines);
    return bPassed;
}

int test_SM2()
{
    return 0;
}

void show_bignum(const BIGNUM* pNumber)
{
    if (!pNumber)
        return;
    // Zero has no value bytes, so the vector is empty and nothing is formatted. The sign of a
    // negative number is lost, as BN_bn2bin writes the magnitude.
    std::vector<unsigned char> bytes(size_t(BN_num_bytes(pNumber)));
    BN_bn2bin(pNumber, bytes.data());
    show_string(bytes.data(), int(bytes.size()));
}

void show_string(const unsigned char* lpData, int nLength)
{
    if (!lpData || nLength <= 0)
        return;
    // Four bytes a group, eight groups a line.
    std::string text;
    // Two digits and the terminating zero need three bytes.
    char hex[4];
    for (int i = 0; i < nLength; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", lpData[i]);
        text += hex;
        // Index 3 ends a group with a space, index 31 ends the line instead; the bytes 01 to 05
        // give "01020304 05".
        if (i % 4 == 3)
            text += (i % 32 == 31) ? '\n' : ' ';
    }
    // The volatile store must be carried out, which gives the finished text a use.
    volatile size_t nKept = text.size();
    (void)nKept;
}

} // namespace kiv
