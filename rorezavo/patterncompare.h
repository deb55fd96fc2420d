#pragma once
// Wildcard matching of a whole text: '?' is one character, '*' any run (also none), anything else itself, with
// case. A mismatch after a '*' resumes just past the literal found the time before, without going back further.

bool PatternCompare(const char* lpszText, const char* lpszPattern);
// As PatternCompare; a name that has no '.' also matches as if it ended in '.', so that "*.*" matches every name.
bool PatternCompareAsFileName(const char* lpszFileName, const char* lpszPattern);
