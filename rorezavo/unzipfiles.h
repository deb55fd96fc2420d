#pragma once
// Extraction of a zip archive into a folder, whole or one entry (upgrade packages, files delivered by servers, the
// home archive).
//
// Every entry stays inside the destination: names are normalised ('\\' read as '/', "." and empty segments
// dropped), and absolute names, drive letters and ".." segments are refused, as is a path through a link that
// already exists in the destination. Link entries are skipped. Each file is written beside its place and renamed
// over it once whole and checked, so a checksum, read or write error (a full disk) fails the extraction and leaves
// the file that was there. Existing files are replaced. Paths keep at most 259 characters: a longer destination,
// entry name or output path is refused, never cut. A destination without a trailing separator gets '/'.

// True when every entry was extracted (skipped links included); false for a missing archive or destination, an
// archive that cannot be opened, a refused name, or an entry that cannot be written. What was extracted before a
// failure stays.
bool UnZipFiles(const char* lpszArchive, const char* lpszDestination);

// The one entry of that name (compared exactly, case included) extracted into the destination as UnZipFiles
// extracts each entry. False when the archive holds no such file entry or it cannot be extracted.
bool UnZipFile(const char* lpszArchive, const char* lpszEntry, const char* lpszDestination);
