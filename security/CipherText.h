#pragma once
// Texts enciphered into upper-case hexadecimal and back, with Blowfish or CDes3. Enciphering pads the text with
// zero bytes to the next whole block beyond its length (a text that fills whole blocks gains a block of zeros), so
// the deciphered bytes always hold the text's terminating NUL. Every helper writes a NUL-terminated result into
// lpszOut of nOutSize bytes; on failure it writes the empty text (when the output can hold it) and returns false.

class CBlowfish;
class CDes3;

bool BlowfishEncipherBy(const char* lpszText, char* lpszOut, int nOutSize, const CBlowfish& cipher);
bool BlowfishDecipherBy(const char* lpszHex, char* lpszOut, int nOutSize, const CBlowfish& cipher);
// With a new Blowfish keyed with the characters of lpszKey.
bool BlowfishEncipher(const char* lpszText, char* lpszOut, int nOutSize, const char* lpszKey);
bool BlowfishDecipher(const char* lpszHex, char* lpszOut, int nOutSize, const char* lpszKey);

bool Des3EncipherBy(const char* lpszText, char* lpszOut, int nOutSize, CDes3& cipher);
bool Des3DecipherBy(const char* lpszHex, char* lpszOut, int nOutSize, CDes3& cipher);
// With a new CDes3 keyed by SetKeyAndMode(lpszKey, nMode).
bool Des3Encipher(const char* lpszText, char* lpszOut, int nOutSize, const char* lpszKey, int nMode);
bool Des3Decipher(const char* lpszHex, char* lpszOut, int nOutSize, const char* lpszKey, int nMode);
