#pragma once
// The bridge's text conversion and fixed-key ciphers: UTF-8 to GBK for the session core, packed Base64 text,
// the simulated-trade account cipher (triple DES, Base64), DES with hexadecimal text and Blowfish with a fixed key.
// Every call makes its own cipher and work areas, so all of them may run on any thread.

#include <cstdint>
#include <string>

// The GBK bytes of a UTF-8 text (up to its first zero byte); a character GBK cannot hold, or a broken sequence,
// ends the text: what converted before it is kept. Where a cut text would do harm (a trade request, a group or
// stock name) the caller converts with encodeGbkFromUtf8 and refuses what does not convert whole.
std::string strUtf8ToGBK(const char* lpszUtf8);
// The inflated text of Base64 zlib data, up to its first zero byte; empty when it does not unpack.
std::string SessionMgrBridgeChangeZipBase64ToStr(const char* lpszText);

// Enciphers (nDirection != 0) the zero-terminated text in the buffer to its Base64 form, or deciphers that form
// back, in place. Answers 1; 0 for a null buffer only (a size of 0 or less touches nothing). A padded text that does not fit the buffer is reported and only
// its whole blocks inside the buffer are enciphered; decoded bytes not of whole 24-byte blocks are written back
// undeciphered.
int SimulateTradeZjzhEncrypt(char* lpszBuffer, int nBufSize, int nDirection);
// Hexadecimal digits of either case; all bits set for a text holding any other character, 0 for an empty text.
unsigned int hextoint(const char* lpszHex);
// Single DES keyed with the key text: the text to lower-case hexadecimal, or hexadecimal back to the text (up to
// its first zero byte). Empty for a null argument or anything that does not decipher.
std::string DesOperate(const char* lpszText, const char* lpszKey, int nDirection);
// Blowfish of "<text>_end" zero-padded to the next whole block, as upper-case hexadecimal (nForm != 0) or Base64,
// copied into the output cut to its size less one.
void BlowfishCrypto(const char* lpszText, long nForm, char* lpszOutput, long nSize);

// The fixed keys of the two ciphers are settings, so a deployment can change them; the defaults are what stored
// data and peers expect.
std::string GetSimulateTradeCipherKey();
void SetSimulateTradeCipherKey(const std::string& key);
std::string GetBlowfishCipherKey();
void SetBlowfishCipherKey(const std::string& key);
