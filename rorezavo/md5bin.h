#pragma once
// The 16 bytes of an MD5 digest, in the byte order of RFC 1321; sixteen zero bytes stand for "no digest". The
// runtime turns them into text and back, the hashes fill them.

struct tagMD5BIN {
    unsigned char m_cbDigest[16];
};
