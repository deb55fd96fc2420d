// The field dictionary and its mapper as XML files: any bytes are imported as a whole dictionary, or loaded as a
// mapper over a small dictionary of two structures (the first byte chooses). Whatever loads is then asked for
// every structure's field list, with and without the mapper, and each list is put through its extensible rule.
#include "fuzz/FuzzInput.h"
#include "fuzz/ix/IxFuzzRead.h"
#include "ix/CIXDict.h"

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
    static const std::string path = fuzz::ownFolder("fuzz_ix_dict_xml") + "dict.xml";
    return path;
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
    IxFuzzReadEveryStructure(dict);
    return 0;
}
