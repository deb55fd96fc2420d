#pragma once
// Simple tests on texts, the random text generator and the length-delimited tokenizer.

bool IsStringEmpty(const char* lpszText); // null or empty
bool IsNumber(const char* lpszText);      // digits only; also true for null and empty
bool IsTailBy(const char* lpszText, char ch);
// Types: 1 digits, 2 letters, 3 letters and digits, 4 a decimal number (one '.' at most), 5 digits, letters, '.'
// and '@', 6 digits with at most three '.'; any other type allows anything. An empty text is always true.
bool IsStringType(const char* lpszText, int nType);

// Writes nCount random characters of 0-9, A-Z, a-z (from the operating system's generator) and a terminator.
int RandString(char* lpszBuffer, int nCount);

// Takes the next field off the front of a length-delimited buffer. An empty field is given as null with length 0;
// the data pointer becomes null when nothing remains. False when there is nothing left to take.
bool ShiftBuffer(const char** ppData, unsigned int* pnRemain, char chSeparator, const char** ppField,
                 unsigned int* pnField);
