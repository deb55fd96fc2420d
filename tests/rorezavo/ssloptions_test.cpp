/*
 * Pins down the option records' byte layout, defaults and copy rules. The tests fill records
 * through the Zero, Set and Make calls or from raw bytes, then read them back field by field with
 * Value or whole with Bytes. The size in m_cbSize drives a copy: it says how much of the source
 * may be read, and the record's own length caps it. Within a test the steps build on what the
 * previous copy left in the target.
 */
#include "rorezavo/ssloptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Fields of packed records are compared by value: a reference to one may be misaligned.
template <typename T>
T Value(T value)
{
    return value;
}

// Works on a packed record, which has no padding bytes of unknown content, so two results can be
// compared whole.
template <typename Record>
std::vector<unsigned char> Bytes(const Record& record)
{
    const auto* p = reinterpret_cast<const unsigned char*>(&record);
    return std::vector<unsigned char>(p, p + sizeof record);
}

} // namespace

TEST(SslOptions, DefaultsAndLayout)
{
    tagSSLOPTIONS options;
    // The pattern exposes any byte the reset fails to write; a fresh stack record might hold zeros
    // by chance.
    memset(static_cast<void*>(&options), 0x5A, sizeof options);
    ZeroSSLOptions(&options);
    const std::vector<unsigned char> bytes = Bytes(options);
    // The 37 bytes are a 4-byte size, a 1-byte flag, four 4-byte values and two 8-byte ones: 4 + 1
    // + 16 + 16. The 129 text bytes bring the total to 166, the stored size. The byte order is
    // little-endian.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 37),
              (std::vector<unsigned char>{166, 0, 0, 0, 1, 102, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 37, bytes.end()), std::vector<unsigned char>(129, 0));

    tagSSLPARAM param;
    ZeroSSLParam(&param);
    EXPECT_EQ(Bytes(param), (std::vector<unsigned char>{13, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0}));
    tagCERTMGROPTIONS manager;
    ZeroCertMgtOptions(&manager);
    EXPECT_EQ(Value(manager.m_cbSize), 21u);
    EXPECT_EQ(Value(manager.m_nSecondOption), ~uint64_t{0});
    tagSSLCERT cert;
    memset(static_cast<void*>(&cert), 0x5A, sizeof cert);
    // Freeing resets the record to its defaults, size included, instead of leaving it blank.
    FreeSSLCert(&cert);
    EXPECT_EQ(Value(cert.m_cbSize), 517u);
    EXPECT_EQ(Value(cert.m_bDefault), 1);
    EXPECT_EQ(Value(cert.m_szCertName[0]), '\0');
    ZeroSSLOptions(nullptr);
    FreeSSLParam(nullptr);
}

TEST(SslOptions, CopiesTakeAtMostTheirOwnSize)
{
    tagSSLOPTIONS target;
    ZeroSSLOptions(&target);
    target.m_nOptionA = 7;
    // A copy that cleared the target before reading the source would lose the 7 here.
    CopySSLOptions(&target, &target); // onto itself: nothing changes
    EXPECT_EQ(Value(target.m_nOptionA), 7u);

    // A longer record from a newer build: only our own size is taken.
    std::vector<unsigned char> newer(200, 0x11);
    const uint32_t newerSize = 200;
    memcpy(newer.data(), &newerSize, sizeof newerSize);
    CopySSLOptions(&target, reinterpret_cast<const tagSSLOPTIONS*>(newer.data()));
    EXPECT_EQ(Value(target.m_cbSize), 166u);
    EXPECT_EQ(Value(target.m_nOptionE), 0x1111111111111111ull);
    EXPECT_EQ(static_cast<unsigned char>(target.m_szOptions[128]), 0x11);

    // A shorter, older one leaves the rest at the defaults, whatever the target held.
    std::vector<unsigned char> older(13, 0x22);
    // The vector holds just 13 bytes, so reading past the stated size would overrun it. They cover
    // the size, the flag and options A and B: 4 + 1 + 4 + 4.
    const uint32_t olderSize = 13;
    memcpy(older.data(), &olderSize, sizeof olderSize);
    CopySSLOptions(&target, reinterpret_cast<const tagSSLOPTIONS*>(older.data()));
    EXPECT_EQ(Value(target.m_cbSize), 13u);
    EXPECT_EQ(Value(target.m_nOptionB), 0x22222222u);
    EXPECT_EQ(Value(target.m_nOptionC), 15u); // beyond the 13 bytes: the default
    EXPECT_EQ(Value(target.m_nOptionD), ~uint64_t{0});
    EXPECT_EQ(Value(target.m_szOptions[0]), 0);

    tagSSLOPTIONS zeroSized;
    ZeroSSLOptions(&zeroSized);
    // A stated size of 0 takes nothing from the source, so the 99 is dropped, yet the 0 itself
    // ends up in the target's size. A null source, further down, gives the full defaults with size
    // 166.
    zeroSized.m_cbSize = 0;
    zeroSized.m_nOptionA = 99;
    CopySSLOptions(&target, &zeroSized);
    tagSSLOPTIONS defaults;
    ZeroSSLOptions(&defaults);
    defaults.m_cbSize = 0;
    EXPECT_EQ(Bytes(target), Bytes(defaults));

    CopySSLOptions(&target, nullptr);
    ZeroSSLOptions(&defaults);
    EXPECT_EQ(Bytes(target), Bytes(defaults));

    tagSSLPARAM param;
    tagSSLPARAM source;
    ZeroSSLParam(&source);
    SetSSLParam(&source, static_cast<enumSSLDEVICETYPE>(3), static_cast<enumSSLDEVICEMODE>(4));
    CopySSLParam(&param, &source);
    EXPECT_EQ(Value(param.m_bDefault), 0);
    EXPECT_EQ(Value(param.m_nDeviceType), 3);
    EXPECT_EQ(Value(param.m_nDeviceMode), 4);
    tagCERTMGROPTIONS manager;
    tagCERTMGROPTIONS managerSource;
    ZeroCertMgtOptions(&managerSource);
    SetCertMgtOptions(&managerSource, 1, 2);
    CopyCertMgtOptions(&manager, &managerSource);
    EXPECT_EQ(Value(manager.m_nFirstOption), 1u);
    EXPECT_EQ(Value(manager.m_nSecondOption), 2u);
    EXPECT_EQ(Value(manager.m_bDefault), 0);
}

TEST(SslOptions, CertificateNames)
{
    tagSSLCERT cert;
    ZeroSSLCert(&cert);
    cert.m_cbSize = 300; // the size is left alone
    MakeSSLCertByCredentialSID(&cert, "");
    EXPECT_EQ(Value(cert.m_bDefault), 0);
    EXPECT_STREQ(cert.m_szCertName, "");
    EXPECT_EQ(Value(cert.m_cbSize), 300u);

    // 600 characters are cut to 511, which leaves room for the terminator in a 512-byte name.
    const std::string id(600, 'c');
    MakeSSLCertByCredentialSID(&cert, id.c_str());
    EXPECT_EQ(std::string(cert.m_szCertName), id.substr(0, 511));
    MakeSSLCertByCredentialSID(&cert, "short");
    EXPECT_STREQ(cert.m_szCertName, "short");
    EXPECT_EQ(Value(cert.m_szCertName[6]), '\0'); // no trace of the longer name

    tagSSLCERT copy;
    CopySSLCert(&copy, &cert);
    EXPECT_EQ(Value(copy.m_cbSize), 300u);
    EXPECT_STREQ(copy.m_szCertName, "short");
}
