#pragma once
// What the dataset fuzz targets do with a dataset that loaded: read its return line and every value of every row;
// and what the dictionary targets do with a dictionary that loaded: read every structure.
#include "fuzz/FuzzInput.h"
#include "ix/CIXCommon.h"
#include "ix/CIXDict.h"

inline void IxFuzzReadAll(CIXCommon& ds)
{
    char value[512];
    ds.GetReturnNo();
    ds.GetErrmsg(value, sizeof(value));
    ds.GetCookies(value, sizeof(value));
    const unsigned short fields = ds.GetFieldNum();
    int rows = 0;
    for (bool more = ds.MoveToLine(1); more && rows < 2048; more = ds.MoveNext(), ++rows) {
        for (unsigned short e = 0; e < fields; ++e)
            ds.GetItemValue(e, value, sizeof(value));
    }
}

// Every structure's field list, with and without the mapper, put through its extensible rule; every field of the
// list looked up again.
inline void IxFuzzReadEveryStructure(CIXDict& dict)
{
    tagFIELDREF refs[128];
    unsigned short idxs[128];
    tagFIELDINFO infos[128] = {};
    for (int s = 0; s < dict.m_aStructInfos.m_nCount; ++s) {
        const unsigned short id = dict.m_aStructInfos[s].m_wStructID;
        for (bool mapper : {false, true}) {
            unsigned short count = 0;
            if (dict.GetStructInfoWithMap(id, 128, refs, idxs, count, mapper)) {
                FUZZ_CHECK(count <= 128);
                dict.RemapStructInfo(id, 128, refs, idxs, infos, count);
                FUZZ_CHECK(count <= 128);
                for (unsigned short i = 0; i < count; ++i)
                    (void)dict.GetFieldInfoWithMap(id, refs[i].FieldID, mapper);
            }
        }
    }
}
