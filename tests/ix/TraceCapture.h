/*
 * Sends the library's traces to a temporary file while the object lives and reads them back on
 * demand. The destructor ends tracking and the redirect before it closes the file, so that the
 * library does not keep a closed stream.
 */
#pragma once
// Collects what the IX library traces while the object lives, with its error reports switched on.

#include "ix/ixlib.h"

#include <cstdio>
#include <string>

class TraceCapture {
public:
    TraceCapture()
    {
        m_pFile = tmpfile();
        VADodeLibRedirect(m_pFile);
        VADodeLibEnableTrack(true);
    }
    ~TraceCapture()
    {
        VADodeLibEnableTrack(false);
        VADodeLibRedirect(nullptr);
        fclose(m_pFile);
    }
    std::string Text() const
    {
        fflush(m_pFile);
        std::string text;
        rewind(m_pFile);
        char chunk[512];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), m_pFile)) > 0)
            text.append(chunk, n);
        // Reading moved the shared position; later traces must go on at the end.
        fseek(m_pFile, 0, SEEK_END);
        return text;
    }
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
    void Clear()
    {
        fclose(m_pFile);
        m_pFile = tmpfile();
        VADodeLibRedirect(m_pFile);
    }

private:
    FILE* m_pFile;
};
