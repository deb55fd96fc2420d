#pragma once
// Settings of the public-key layer. The defaults are the safe choices; an application may replace them from its own
// configuration once at start-up, before any key is made.

struct tagPKISETTINGS {
    // Public exponent of type-0 keys generated with the exponent flag 0 (every caller of the system passes 0).
    // 65537 by default: with e = 3 and raw blocks, a short session key enciphered under a large modulus falls to a
    // plain cube root. 3 can be restored for a server that needs it; the exponent travels in the public record.
    unsigned int nType0Exponent = 65537;
    // Smallest type-0 modulus the public-key layer generates, in bits, after its size mapping.
    unsigned int nType0MinBits = 512;
};

tagPKISETTINGS GetPkiSettings();
// False, changing nothing, for an exponent that is even or below 3 (no prime search could end with it) or a
// minimum size above the largest type-0 key (1024 bits).
bool SetPkiSettings(const tagPKISETTINGS& settings);
