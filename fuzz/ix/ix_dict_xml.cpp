// The field dictionary and its mapper as XML files: any bytes are imported as a whole dictionary, or loaded as a
// mapper over a small dictionary of two structures (the first byte chooses). Whatever loads is then asked for
// every structure's field list, with and without the mapper, and each list is put through its extensible rule.
#include "fuzz/FuzzInput.h"
#include "ix/CIXDict.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

tagFIELDINFO Field(uint16_t id, const char* name, uint16_t structID)
{
    tagFIELDINFO field{};
    field.FieldID = id;
    field.DataType = 10;
    field.DispFlag = 2;
    field.ExpType = 8;
    strncpy(field.FieldName, name, sizeof field.FieldName - 1);
    field.StructID = structID;
    return field;
}

// Structures 20 and 21, each of the common field 3 and its own fields 7 and 8.
void RegisterSmallDictionary(CIXDict& dict)
{
    const tagFIELDINFO fields[] = {Field(3, "three", 0), Field(7, "seven", 20), Field(8, "eight", 20),
                                   Field(7, "seven21", 21), Field(8, "eight21", 21)};
    FUZZ_CHECK(dict.RegisterFieldInfos(fields, 5, false));
    tagFIELDREF twenty[] = {{0, 3, 0}, {20, 7, 0}, {20, 8, 0}};
    tagFIELDREF twentyOne[] = {{0, 3, 0}, {21, 7, 0}, {21, 8, 0}};
    FUZZ_CHECK(dict.RegisterStructAndFields(20, twenty, 3, false));
    FUZZ_CHECK(dict.RegisterStructAndFields(21, twentyOne, 3, false));
}

// The loaders read files: one per process, rewritten for every input.
const std::string& InputPath()
{
    static const std::string path = "/tmp/qh-fuzz-ix-dict-" + std::to_string(getpid()) + ".xml";
    return path;
}

void ReadEveryStructure(CIXDict& dict)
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const bool mapper = input.byte() & 1;
    FILE* file = fopen(InputPath().c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(fwrite(input.rest(), 1, input.restSize(), file) == input.restSize());
    fclose(file);

    CIXDict dict;
    if (mapper) {
        RegisterSmallDictionary(dict);
        if (!dict.LoadMapperFromFile(InputPath().c_str(), true))
            return 0;
    } else if (!dict.ImportFromXML(InputPath().c_str())) {
        return 0;
    }
    ReadEveryStructure(dict);
    return 0;
}
