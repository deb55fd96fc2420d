// The push link service's answers: the account check and the single-sign-on answers (datasets), and the push
// server's announcement answer. The first byte chooses the answer; in the "built" forms the answer is written by
// the dataset writer from the input's texts, so that well-formed answers with any values are read too.
//
// What must hold: an announcement answer of 74 bytes or more sets the device token to its first eight bytes
// (little-endian); a shorter one changes nothing.

#include "SessionManager/DataService_FW/CTPMSvc.h"
#include "ix/CIXCommon.h"
#include "tests/SessionManager/HQDataMaintain/HQServiceRig.h"

#include "fuzz/FuzzInput.h"

#include <memory>
#include <string>
#include <vector>

using namespace hqtest;

namespace {

// The check's answer as the server writes it: return number, error text and one row of two fields.
std::string Built(int nReturn, const std::string& first, const std::string& second, const char* lpszKey1,
                  const char* lpszKey2)
{
    std::vector<unsigned char> buffer(4096);
    CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
    bool ok = answer.CreateStructToHostWrite("ACL:checkuser", buffer.data(), static_cast<unsigned>(buffer.size()),
                                             0x912 | IXPKGOPT_FIELDNAMES, false) &&
              answer.ModifyToDo(IXTODO_AUTOBUFFER, 0) && answer.ModifyPkgOpt(0, IXPKGOPT_FIELDINFOS) &&
              answer.InitBuffer() && answer.AddField(lpszKey1) && answer.AddField(lpszKey2) &&
              answer.AddItemValue(first.c_str()) && answer.AddItemValue(second.c_str()) && answer.AddEOL() &&
              answer.SetReturn(nReturn, nReturn ? "refused" : "", 1);
    if (!ok)
        return std::string();
    return std::string(reinterpret_cast<const char*>(answer.GetBuffer()), answer.GetUsedBufferLenNoNil());
}

RigCore& Core()
{
    static RigCore core(R"({"Public":{"VendorId":3,"AppId":4}})");
    return core;
}

void CheckUser(CTPMSvc& svc, const std::string& body)
{
    auto* job = new qhtest::FakeJob("CTAJob_InetTQL", 0);
    job->Set("Name", "ACL.checkuser");
    job->Set("Body", body.data(), static_cast<unsigned>(body.size()));
    tagEventInfo event{16, nullptr, job};
    svc.Backstage().LoginStage(event);
    job->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int mode = in.byte() % 5;
    const std::string bytes = in.restText();
    CTPMSvc svc(nullptr, &Core());
    switch (mode) {
    case 0: svc.ApplyTPMSSOAns(bytes.data(), static_cast<unsigned>(bytes.size()), 0); break;
    case 1: CheckUser(svc, bytes); break;
    case 2: {
        const std::string half = bytes.substr(0, bytes.size() / 2);
        svc.ApplyTPMSSOAns(nullptr, 0, 0);
        const std::string built = Built(bytes.empty() ? 0 : bytes[0] % 3, half, bytes.substr(half.size()), "Token",
                                        "Other");
        svc.ApplyTPMSSOAns(built.data(), static_cast<unsigned>(built.size()), 0);
        CheckUser(svc, Built(0, half, bytes.substr(half.size()), "KIVID", "ZH"));
        break;
    }
    case 3:
    case 4: {
        const uint64_t before = svc.DeviceToken();
        svc.TPMAnnounceAns(bytes);
        if (bytes.size() < CTPMSvc::kAnnounceAnswerMin) {
            FUZZ_CHECK(svc.DeviceToken() == before);
        } else {
            uint64_t token = 0;
            for (size_t i = 0; i < 8; ++i)
                token |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
            FUZZ_CHECK(svc.DeviceToken() == token);
        }
        break;
    }
    }
    return 0;
}
