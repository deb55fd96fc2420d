#pragma once
// What the dataset fuzz targets do with a dataset that loaded: read its return line and every value of every row.
#include "ix/CIXCommon.h"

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
