// Answer records of the F10, news, file and block functions translated to JSON, and JSON requests translated to
// records. The first two bytes choose the function; the rest is the record (and, read as text, the request).
//
// What must hold: no read outside the record; a request record is written within its size and the output buffer.

#include "SessionManager/ProtocolTrans/CProtocolTrans.h"
#include "ix/IXJsonMix.h"

#include "fuzz/FuzzInput.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const short kFuncs[] = {4611, 4612, 4630, 4631, 4632, 4650};
    fuzz::Input in(data, size);
    short func = kFuncs[in.byte() % 6];
    unsigned outSize = in.byte();
    std::vector<unsigned char> record(in.rest(), in.rest() + in.restSize());

    CProtocolTrans trans;
    IXJsonRef obj(JsonApi::JsonVariantNew(nullptr, nullptr, JT_OBJECT));
    trans.Struct2Json(func, record.data(), static_cast<unsigned>(record.size()), CJsonItemRef{obj.Get()});
    TClibStr text;
    JsonApi::JsonVariantToBuffer(obj.Get(), text);

    std::string json(record.begin(), record.end());
    IXJsonRef req(JsonApi::JsonVariantFromBuffer(json.c_str(), 936, 936));
    std::vector<unsigned char> out(outSize);
    int written = trans.Json2Struct(CJsonItemRef{req.Get()}, func, out.data(), outSize);
    FUZZ_CHECK(written <= static_cast<int>(outSize));
    return 0;
}
