#pragma once
// The pass phrases and the key that CDes3 uses when its caller gives none. Their default values are the ones every
// stored file and peer already relies on; an application may replace them from its own configuration once at
// start-up, before it makes any cipher. They are secrets: never log them.

#include <array>
#include <string>

struct tagCIPHERSETTINGS {
    // The pass phrase of a CDes3 made without one.
    std::string strDefaultPassPhrase;
    // The pass phrase used when SetKeyAndMode receives a null text.
    std::string strNullPassPhrase;
    // The key under which pass phrases are turned into DES keys.
    std::array<unsigned char, 24> cbDerivationKey{};
    // The pass phrase of the machine GUID file. The trading server's genuineness programs have the client
    // encipher its GUID text under the same phrase, so both read this one setting.
    std::string strMachineGuidPhrase;
};

tagCIPHERSETTINGS GetCipherSettings();
void SetCipherSettings(const tagCIPHERSETTINGS& settings);
