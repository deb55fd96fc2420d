#pragma once
// What a loopback trading site needs to take a client through its login: the server's dictionaries in their
// packed form, answer datasets in the dictionary form (one with embedded datasets), extension images, the server
// information with its options, and the key negotiation answer, whose session key is wrapped under the client's
// public key with OpenSSL as the oracle of the raw RSA block.

#include "tests/rudiv/dediz/TcFixture.h"
#include "tests/rudiv/dediz/TcServerInfo.h"

#include "ix/CIXCommon.h"
#include "ix/CIXDict.h"
#include "ix/CPolymer.h"
#include "peers/transport/TradeServer.h"
#include "security/Md5.h"
#include "security/TRsa1.h"

#include <openssl/bn.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace tcfix {

struct DictStruct {
    uint16_t id;
    std::vector<uint16_t> fields;
};

// The packed dictionary (build number given) of the structures; every field a text, those listed as cached
// flagged for the value cache. Filler fields from 3000 make it at least nMinSize bytes.
inline Bytes PackDict(const std::vector<DictStruct>& structs, uint16_t wBuild, size_t nMinSize = 0,
                      std::initializer_list<uint16_t> cached = {})
{
    for (size_t nFiller = 0;; nFiller += 64) {
        CIXDict dict(1, wBuild);
        std::map<uint16_t, tagFIELDINFO> fields;
        auto add = [&](uint16_t id) {
            tagFIELDINFO info{};
            info.FieldID = id;
            info.DataType = 10;
            info.DispFlag = 2;
            info.ExpType = 12;
            snprintf(info.FieldName, sizeof(info.FieldName), "F%u", unsigned(id));
            for (uint16_t c : cached)
                info.Cacheflag = info.Cacheflag || c == id;
            fields[id] = info;
        };
        for (const DictStruct& s : structs)
            for (uint16_t id : s.fields)
                add(id);
        for (size_t i = 0; i < nFiller; ++i)
            add(uint16_t(3000 + i));
        std::vector<tagFIELDINFO> records;
        for (const auto& [id, info] : fields)
            records.push_back(info);
        EXPECT_TRUE(dict.RegisterFieldInfos(records.data(), int(records.size()), false));
        for (const DictStruct& s : structs)
            EXPECT_TRUE(dict.RegisterStruct(s.id, s.fields.data(), int(s.fields.size()), false));
        std::vector<unsigned char> buffer(1 << 20);
        unsigned int nUsed = 0;
        EXPECT_TRUE(dict.ExportToBuf(buffer.data(), unsigned(buffer.size()), 4, 0, nUsed));
        if (nUsed >= nMinSize)
            return Bytes(reinterpret_cast<const char*>(buffer.data()), nUsed);
    }
}

inline Bytes Md5Of(const Bytes& bytes)
{
    tagMD5BIN digest{};
    kiv::MD5Bin_Buffer(reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()), &digest);
    return Bytes(reinterpret_cast<const char*>(&digest), 16);
}

// An answer in the dictionary form: the return line ("ret|message|total|cookies|page|") and the rows.
inline Bytes AnswerText(const std::string& returnLine, const std::vector<std::string>& rows)
{
    Bytes text = returnLine + "\r\n";
    for (const std::string& row : rows)
        text += row + "\r\n";
    return text;
}

// An answer of the structure over the dictionary whose rows each embed, in its first three columns (1240-1242),
// an answer of a structure of the inner dictionary; its other columns stay empty.
struct Embedded {
    uint16_t structId;
    std::vector<std::string> rows;
};
inline Bytes AnswerWithEmbedded(const Bytes& packedDict, const Bytes& packedInner, uint16_t wStruct,
                                size_t nColumns, const std::vector<Embedded>& embedded)
{
    Bytes copy = packedDict, innerCopy = packedInner;
    CIXDict dict, innerDict;
    EXPECT_TRUE(dict.ImportFromBuf(copy.data(), unsigned(copy.size()), false, 0));
    EXPECT_TRUE(innerDict.ImportFromBuf(innerCopy.data(), unsigned(innerCopy.size()), false, 0));
    std::vector<unsigned char> buffer(1 << 16);
    CIXCommon answer(&dict, static_cast<CWtCache*>(nullptr));
    EXPECT_TRUE(answer.CreateStructToHostWrite(wStruct, buffer.data(), unsigned(buffer.size()), 0x21, true));
    EXPECT_TRUE(answer.InitBuffer());
    std::vector<std::vector<unsigned char>> texts;
    for (const Embedded& e : embedded) {
        Bytes text = AnswerText("0||" + std::to_string(e.rows.size()) + "|||", e.rows);
        texts.emplace_back(text.begin(), text.end());
        CIXCommon inner(&innerDict, static_cast<CWtCache*>(nullptr));
        EXPECT_TRUE(inner.CreateStructToNodeRead(e.structId, texts.back().data(), unsigned(text.size())));
        EXPECT_TRUE(answer.AddItemIXCommonValue(&inner, false));
        for (size_t i = 3; i < nColumns; ++i) {
            EXPECT_TRUE(answer.AddItemValue(""));
        }
        EXPECT_TRUE(answer.AddEOL());
    }
    EXPECT_TRUE(answer.SetReturn(0, nullptr, int(embedded.size())));
    return Bytes(reinterpret_cast<const char*>(answer.GetBuffer()), answer.GetUsedBufferLenNoNil());
}

// An extension image of the items.
inline Bytes Image(const std::map<unsigned char, Bytes>& items)
{
    std::vector<unsigned char> buffer(1 << 17);
    CPolymer image;
    image.Create(buffer.data(), unsigned(buffer.size()), 0);
    for (const auto& [key, data] : items) {
        Bytes copy = data;
        EXPECT_TRUE(image.SetData(key, reinterpret_cast<unsigned char*>(copy.data()), unsigned(copy.size()), nullptr));
    }
    return Bytes(reinterpret_cast<const char*>(buffer.data()), image.GetUsedLength());
}

inline Bytes Le32(uint32_t value)
{
    return Bytes(reinterpret_cast<const char*>(&value), 4);
}

// A body of two words, the image length and the image (login information, notices).
inline Bytes ImageBody(uint32_t a, uint32_t b, const Bytes& image)
{
    return Le32(a) + Le32(b) + Le32(uint32_t(image.size())) + image;
}

// The raw RSA block of the session key under the client's public key (bits, modulus and exponent of 128 bytes
// each, big-endian), then the key's length: what the client's private key turns back into the key.
inline Bytes WrapSessionKey(const Bytes& publicRecord, const Bytes& key)
{
    R_RSA_PUBLIC_KEY pub{};
    std::memcpy(&pub, publicRecord.data(), std::min(publicRecord.size(), sizeof(pub)));
    const size_t k = (pub.bits + 7) / 8;
    Bytes block(k, '\0');
    std::memcpy(block.data(), key.data(), std::min(key.size(), k));
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* n = BN_bin2bn(pub.modulus, int(sizeof(pub.modulus)), nullptr);
    BIGNUM* e = BN_bin2bn(pub.exponent, int(sizeof(pub.exponent)), nullptr);
    BIGNUM* m = BN_bin2bn(reinterpret_cast<const unsigned char*>(block.data()), int(k), nullptr);
    BIGNUM* c = BN_new();
    BN_mod_exp(c, m, e, n, ctx);
    Bytes out(k, '\0');
    BN_bn2binpad(c, reinterpret_cast<unsigned char*>(out.data()), int(k));
    BN_free(c), BN_free(m), BN_free(e), BN_free(n);
    BN_CTX_free(ctx);
    return out + Le32(uint32_t(key.size()));
}

// The key negotiation answer before its Blowfish: the session key wrapped under the client's public key, which the
// request carries enciphered with the engine's Blowfish key (the wrapped key, when there is one, is kept for the
// site to read the client's later bodies), then the login dictionary in the extension.
struct KeyAnswer {
    Bytes body;
    Bytes wrapped; // empty when the request carried no key
};

inline KeyAnswer KeyNegotiationAnswer(const Bytes& request, const Bytes& sessionKey, const Bytes& loginDict)
{
    KeyAnswer answer{Bytes(518, '\0'), {}};
    if (request.size() >= 22 + 8 && Word(request, 20) > 0) {
        const Bytes pub = EngineBlowfish(request.substr(22, Word(request, 20)), false);
        answer.wrapped = WrapSessionKey(pub, sessionKey);
        answer.body[0] = char(answer.wrapped.size() & 0xFF);
        answer.body[1] = char(answer.wrapped.size() >> 8);
        std::memcpy(&answer.body[2], answer.wrapped.data(), answer.wrapped.size());
    }
    const Bytes ext = Image({{15, loginDict}});
    answer.body += Le32(uint32_t(ext.size())) + ext;
    return answer;
}

} // namespace tcfix
