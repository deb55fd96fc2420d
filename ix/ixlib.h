#pragma once
// Free functions of the IX library: its trace, assertion and verification output, the code-page points, the
// reversible digit ("4X") form of values, hexadecimal text, bounded searches and tokenizers over byte buffers,
// field splitting, blank trimming and the date and time parsers that stamp a dictionary.
//
// The tracing flag and the trace stream are process-wide and meant to be set once at start-up; every other
// function keeps no state.

#include <cstdarg>
#include <cstdio>

#define IX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// Whether the error reports of datasets and dictionaries reach the trace (off at start). It gates nothing else.
void VADodeLibEnableTrack(bool bEnable);
bool VADodeLibIsTrackOn();
// The stream the trace goes to; null: the standard error stream (nothing at all when the parent is init).
void VADodeLibRedirect(FILE* lpStream);
// At most 4095 characters of the formatted message.
void VADodeLibTrace(const char* lpszFormat, ...) IX_PRINTF(1, 2);
// The error report of datasets and dictionaries: the formatted message and a line feed, only while tracing is on.
void VADodeLibReportV(const char* lpszFormat, va_list args);
// "THREAD[%p]ASSERT: \tFILE:%s LINE:%d EXCEPTION: %s\n" (VERIFY for the second); the caller goes on.
void VADodeLibAssertEx(const char* lpszFile, int nLine, const char* lpszExpression);
void VADodeLibVerifyEx(const char* lpszFile, int nLine, const char* lpszExpression);
// Appends the message (at most 4095 characters) to "VADODE.LOG" in the core's log folder (home folder + "log");
// nothing when it cannot be opened.
void VADodeLibDump(const char* lpszFormat, ...) IX_PRINTF(1, 2);
// "3.00", cut to nSize - 1 characters; a size of 0 writes nothing.
void VADodeLibGetVer(char* lpszBuffer, unsigned int nSize);

// A failed check reported as a verification under the text the peers of this library log for it.
#define IX_VERIFY_AS(expr, text) ((expr) ? true : (VADodeLibVerifyEx(__FILE__, __LINE__, text), false))

// No GB2312/BIG5 mapping is done: the bytes are copied into the destination and terminated. 0 for a null or empty
// destination, a null or empty source, a length below -1 or one that does not fit; -1 means the source's text
// length. With an explicit length the destination is emptied first. Source and destination may be the same.
int myGB2312ToBIG5(const char* lpszSource, int nLength, char* lpszDest, int nDestSize);
int myBIG5ToGB2312(const char* lpszSource, int nLength, char* lpszDest, int nDestSize);
// For the pairs 936/950 and 950/936: keeps a text that ends within nSize and empties one that does not; other
// pairs and a size of 0 leave the text untouched.
void myConvertCodePage(char* lpszText, int nSize, unsigned int nFromCodePage, unsigned int nToCodePage,
                       bool bDirection);

// The 4X form: three digit characters per byte (each digit shifted by an offset of its position). The output
// holds at most nRoom - 1 characters (it may end inside a group) and is always terminated; a null text or a room
// below 2 gives an empty output. The decoder drops a trailing group of fewer than three characters.
char* myConvertString4X(const char* lpszText, char* lpszOutput, unsigned short nRoom);
char* myUnconvertString(const char* lpszText, char* lpszOutput, unsigned short nRoom);

// Two upper-case hexadecimal characters per byte; no terminator is written.
void myBinaryToString(unsigned char* lpData, unsigned int nLength, char* lpszOutput);
// nLength / 2 bytes; no validation of the characters (letters from 10 on, anything else as its code - '0').
void myStringToBinary(unsigned char* lpszText, unsigned int nLength, unsigned char* lpOutput);

// Bounded searches; a NUL does not stop them.
char* myFindChar(const char* lpData, unsigned long nLength, char ch);
unsigned char* mystrnchr(const unsigned char* lpData, unsigned long nLength, char ch);
unsigned char* mystrnstr(const unsigned char* lpData, unsigned long nLength, const char* lpszPattern);
// Takes the next token before chSeparator and moves the cursor past it (null when nothing remains). The token is
// null when it is empty. False when the cursor is null or nothing remains.
bool myShiftBuffer(const char*& lpCursor, unsigned int& nRemain, char chSeparator, const char*& lpToken,
                   unsigned int& nTokenLength);

// Blanks are the space and the tab.
char* myAllTrimBlank(char* lpszText);
// Splits in place at chSeparator, every field trimmed; in bracket mode "[...]" groups do not split. The number of
// fields, or -1 for more than nMax fields or an open bracket.
int myParseStrFields(char* lpszText, char chSeparator, bool bBracket, char** lpFields, int nMax);

// "Sep  5 2014" -> 20140905 (an unknown month counts as 13); "10:20:30" -> 102030.
int myBuildDate2Long(const char* lpszDate, int* lpResult);
int myBuildTime2Long(const char* lpszTime, int* lpResult);
// "2014-09-05 10:20:30" as local time, in seconds since 1970 cut to 32 bits; 0 for any other shape.
int myTimeFromString(const char* lpszText);
