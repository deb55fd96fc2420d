#pragma once
// Base64 (standard alphabet, '=' padding, no line breaks), percent-encoding of URL texts and JSON string escapes.

// Base64. The output is zeroed first. Result: the length of the text (terminated), 0 for a size of 0 or a null or
// empty input, -1 for a negative size or when the text and its terminator do not fit. A negative input length
// takes the text's strlen.
int Base64Encode(const void* lpData, int nLength, char* lpszOutput, int nSize);
// Characters outside the alphabet are skipped. Result: the number of bytes, followed by a 0 byte; 0 for a size of 0
// or a null or empty text; -1 for a negative size or when the bytes and the 0 byte do not fit.
int Base64DecodeBinary(const char* lpszText, unsigned char* lpOutput, int nSize);
int Base64DecodeString(const char* lpszText, char* lpszOutput, int nSize);

// Letters, digits, '-' and '_' stay; every other byte becomes "%XX". Returns the length, terminated, or -1 when
// the result and its terminator do not fit (the buffer then holds an unterminated prefix).
int UrlEncode(const char* lpszText, char* lpszOutput, long nSize);
int URL_Encode(const char* lpszText, char* lpszOutput, long nSize);
// Decoding: "%XX" (either case) becomes the byte, a '%' without two hexadecimal digits stays. Only the copying
// UrlDecode turns '+' into a space. The copying forms return the length (terminated) or -1 when it does not fit.
char* UrlDecode(char* lpszText);
int UrlDecode(const char* lpszText, char* lpszOutput, int nSize);
char* URL_Decode(char* lpszText);
int URL_Decode(const char* lpszText, char* lpszOutput, long nSize);
// Percent-decodes in place, then converts the UTF-8 result to GBK in place; null for a null or empty text.
char* UTF8URL_Decode(char* lpszText);

// JSON string escapes. JsonEncode escapes \b \t \n \f \r " / and backslash and copies every other byte; it writes no
// terminator and returns the number of characters, or -1 when they do not fit.
int JsonEncode(const char* lpszText, char* lpszOutput, int nSize);
// Copies at most size-1 characters, decoding escapes ("\uXXXX" to GBK, an unknown escape to '?'); terminated.
char* JsonDecode(const char* lpszText, char* lpszOutput, int nSize);
// Turns the "\uXXXX" escapes of a GBK text into GBK in place; other backslashes stay.
char* JsonDecodePure(char* lpszText);
