/*
 * Builds tagFIELDINFO records for tests and reads back the field ids a dictionary holds, in its
 * stored order.
 */
#pragma once
// Field records and structures for the dictionary and dataset tests.

#include "ix/CIXDict.h"

#include <cstring>
#include <vector>

inline tagFIELDINFO MakeField(uint16_t id, const char* name, uint16_t structID = 0, uint8_t dataType = 10,
                              uint8_t cacheflag = 0)
{
    tagFIELDINFO f{};
    f.FieldID = id;
    f.DataType = dataType;
    f.DispFlag = 2;
    f.ExpType = 8;
    // The record was zeroed and the copy stops one byte short of the array, so a long name is cut
    // but still terminated.
    strncpy(f.FieldName, name, sizeof(f.FieldName) - 1);
    f.Cacheflag = cacheflag;
    f.StructID = structID;
    return f;
}

inline std::vector<tagFIELDINFO> MakeFields(int first, int count, int step = 1, uint16_t structID = 0)
{
    std::vector<tagFIELDINFO> fields;
    // first 10, count 3 and step 2 give the ids 10, 12 and 14.
    for (int i = 0; i < count; ++i)
        fields.push_back(MakeField(static_cast<uint16_t>(first + i * step), "f", structID));
    return fields;
}

inline std::vector<uint16_t> FieldIDs(const CIXDict& dict)
{
    std::vector<uint16_t> ids;
    for (int i = 0; i < dict.m_aFieldInfos.m_nCount; ++i)
        ids.push_back(static_cast<uint16_t>(dict.m_aFieldInfos[i].FieldID));
    return ids;
}
