#pragma once
// A server-information answer as a server builds it: the 44-byte fixed part and the item image.

#include "ix/CPolymer.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tcfix {

struct ServerInfo {
    std::string fixed = std::string(40, '\0');
    std::map<unsigned char, std::string> items;

    ServerInfo()
    {
        fixed[0] = 10, fixed[1] = 1, fixed[2] = 2, fixed[3] = 3;
        std::memcpy(&fixed[6], "SRV01", 5);
        fixed[17] = 1;  // internet address as seen
        fixed[18] = 5;  // protocol option byte
        fixed[19] = 1;  // T0
        fixed[23] = 1;  // T4
        fixed[24] = 0x05; // T7 and T6
        fixed[25] = 7;  // key size
        fixed[28] = 0x0C; // scntr supported, alarm
        fixed[30] = char(0x92); // scntr, 4X style, VIP host
        fixed[31] = 0x01;       // login with 98
        fixed[32] = 2;          // second callboard number
        fixed[36] = 1;          // first callboard number
    }
    void Item(unsigned char tag, const std::string& data) { items[tag] = data; }
    void Dword(unsigned char tag, uint32_t value) { items[tag] = std::string(reinterpret_cast<char*>(&value), 4); }
    std::string Build() const
    {
        std::vector<unsigned char> buffer(1 << 16);
        CPolymer image;
        image.Create(buffer.data(), unsigned(buffer.size()), 0);
        for (const auto& [tag, data] : items) {
            std::string copy = data;
            image.SetData(tag, reinterpret_cast<unsigned char*>(copy.data()), unsigned(copy.size()), nullptr);
        }
        const uint32_t used = image.GetUsedLength();
        return fixed + std::string(reinterpret_cast<const char*>(&used), 4) +
               std::string(reinterpret_cast<const char*>(buffer.data()), used);
    }
};

} // namespace tcfix
