#pragma once
// The loopback trading site of the trading benchmarks: packed dictionaries, extension images, and a site that takes
// a client through a plain login (gateway off, so no key exchange; framed calls without tokens).

#include "ix/CIXDict.h"
#include "ix/CPolymer.h"
#include "peers/transport/TradeServer.h"
#include "rudiv/src/applayer-5x/dediz/TcPeer.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tradebench {

inline const std::vector<uint16_t> kCallFields = {1206, 1203, 1251, 1235, 800, 120, 134,
                                                  121,  125,  123,  138,  110, 1207};

inline std::string Le32(uint32_t value)
{
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

// A packed dictionary of the structures (every field a text), with filler fields up to the size.
inline std::string PackDict(const std::map<uint16_t, std::vector<uint16_t>>& structs, size_t nMinSize = 0)
{
    for (size_t nFiller = 0;; nFiller += 1024) {
        CIXDict dict(1, 7);
        std::map<uint16_t, tagFIELDINFO> fields;
        auto add = [&fields](uint16_t id) {
            tagFIELDINFO info{};
            info.FieldID = id;
            info.DataType = 10;
            info.ExpType = 12;
            std::snprintf(info.FieldName, sizeof(info.FieldName), "F%u", unsigned(id));
            fields[id] = info;
        };
        for (const auto& [id, list] : structs)
            for (uint16_t field : list)
                add(field);
        for (size_t i = 0; i < nFiller; ++i)
            add(uint16_t(5000 + i));
        std::vector<tagFIELDINFO> records;
        for (const auto& [id, info] : fields)
            records.push_back(info);
        dict.RegisterFieldInfos(records.data(), int(records.size()), false);
        for (const auto& [id, list] : structs)
            dict.RegisterStruct(id, list.data(), int(list.size()), false);
        std::vector<unsigned char> buffer(8u << 20);
        unsigned int nUsed = 0;
        dict.ExportToBuf(buffer.data(), unsigned(buffer.size()), 4, 0, nUsed);
        if (nUsed >= nMinSize)
            return std::string(reinterpret_cast<const char*>(buffer.data()), nUsed);
    }
}

inline std::string Image(const std::map<unsigned char, std::string>& items)
{
    std::vector<unsigned char> buffer(1 << 17);
    CPolymer image;
    image.Create(buffer.data(), unsigned(buffer.size()), 0);
    for (const auto& [key, data] : items) {
        std::string copy = data;
        image.SetData(key, reinterpret_cast<unsigned char*>(copy.data()), unsigned(copy.size()), nullptr);
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()), image.GetUsedLength());
}

// Server information, load answer, key negotiation with the login dictionary, scout and login information with
// the function dictionary of types 1 and 2; the calls' answers are the caller's. The keyed peer enciphers as the
// site's answers are enciphered (the model's Blowfish key).
inline loopkit::tagTRADESITE PlainSite(CTcPeer* pKeyed, const std::string& loginDict, const std::string& funcDict)
{
    auto encipher = [pKeyed](std::string body) {
        pKeyed->BlowfishEncrypt(reinterpret_cast<BYTE*>(body.data()), int(body.size() & ~size_t(7)));
        return body;
    };
    loopkit::tagTRADESITE s;
    // Server information: word 30 none, no extension but the flags (framed calls with tokens).
    std::string info(40, '\0');
    info[17] = 1;
    const std::string ext = Image({{43, Le32(7)}});
    s.m_strServerInfo = encipher(info + Le32(uint32_t(ext.size())) + ext);
    // An extended load answer with the gateway off: no key exchange, plain requests.
    std::string load = loopkit::TradeLoadBody(1, 100, 0) + std::string(77, '\0');
    load[82] = 1;
    s.m_strLoad = load;
    const std::string prepareExt = Image({{15, loginDict}});
    const std::string prepared = encipher(std::string(518, '\0') + Le32(uint32_t(prepareExt.size())) + prepareExt);
    s.m_prepare = [prepared](const loopkit::tagTRADEREQUEST&) { return prepared; };
    s.m_strScout = Le32(0) + Le32(0);
    const std::string infoImage = Image({{17, funcDict}, {18, funcDict}});
    s.m_strLoginInfo = Le32(0) + Le32(0) + Le32(uint32_t(infoImage.size())) + infoImage;
    return s;
}

} // namespace tradebench
