#pragma once
// Datasets for the writing, item and cache tests: writers over their own buffer and readers over a copy of a text.

#include "ix/CIXCommon.h"
#include "ix/IxDictFixtures.h"

#include <string>
#include <vector>

inline std::string TextOf(const CIXCommon& ds)
{
    return std::string(reinterpret_cast<const char*>(ds.GetBuffer()), ds.GetUsedBufferLenNoNil());
}

// A dataset that reads its own copy of a text.
struct IxReader {
    explicit IxReader(const std::string& text, CIXDict* dict = nullptr, CWtCache* cache = nullptr)
        : bytes(text.begin(), text.end()), ds(dict, cache)
    {
    }
    bool Open(unsigned short structID = 0)
    {
        return ds.CreateStructToNodeRead(structID, bytes.data(), static_cast<unsigned>(bytes.size()));
    }
    std::vector<unsigned char> bytes;
    CIXCommon ds;
};

// A node-form request writer on a self-describing structure defined by its writer (options 0x912 plus keys).
struct IxRequestWriter {
    explicit IxRequestWriter(size_t capacity = 4096, unsigned int extraOptions = IXPKGOPT_FIELDNAMES)
        : buffer(capacity), ds(nullptr, static_cast<CWtCache*>(nullptr))
    {
        ok = ds.CreateStructToNodeWrite("Demo", buffer.data(), static_cast<unsigned>(buffer.size())) &&
             ds.ModifyPkgOpt(extraOptions, 0) && ds.InitBuffer();
    }
    std::vector<unsigned char> buffer;
    CIXCommon ds;
    bool ok = false;
};

// A host-form answer written field record by field record (options 0xD22), with one field 7 "Seven".
struct IxAnswerWriter {
    explicit IxAnswerWriter(size_t capacity) : buffer(capacity), ds(nullptr, static_cast<CWtCache*>(nullptr))
    {
        tagFIELDINFO info = MakeField(7, "Seven");
        ok = ds.CreateStructToHostWrite("Ans", buffer.data(), static_cast<unsigned>(buffer.size()), 0x802, false) &&
             ds.InitBuffer() && ds.AddField(&info, nullptr, 0);
    }
    std::vector<unsigned char> buffer;
    CIXCommon ds;
    bool ok = false;
};
