#pragma once
// Self-tests of the SM2 operations on one curve, given by its number (one of SM2_NIDS), with fixed keys and texts:
// they show on a machine in the field that the curve arithmetic, SM3 and the big-number library agree. Each
// returns true when every check passed; a failed check is reported with clibReportVerify and the test goes on.

#include <openssl/bn.h>

namespace kiv {

// The curve's generator lies on the curve.
bool SM2_TestGenerator(int nCurve);
// A signature over "hello my sign!" with a fixed private key verifies, and not over another text.
bool SM2_TestSign(int nCurve);
// A fixed text of 460 bytes comes back whole from encryption and decryption.
bool SM2_TestEncrypt(int nCurve);
// Two fixed key pairs with identities of 18 and 17 bytes agree on a 128-bit key and on crossed confirmations.
bool SM2_TestKeyExchange(int nCurve);
// All four.
bool SM2_TestAll(int nCurve);

// Kept for callers of the old entry point: does nothing and returns 0.
int test_SM2();
// Format a number or bytes as grouped hexadecimal text into a local buffer and discard it (a place for a
// debugger to look at the text).
void show_bignum(const BIGNUM* pNumber);
void show_string(const unsigned char* lpData, int nLength);

} // namespace kiv
