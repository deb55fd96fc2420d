// The quote file service's answers: the file information (length and MD5 text) and the pieces of a download, as a
// server might send them. The first byte chooses the file name; then come answers, each a 16-bit length and its
// bytes: the information answer, then one for every piece asked. The same file is asked once more afterwards,
// answered with the same information, so that a stored copy is served or fetched again.
//
// What must hold: a file is delivered only whole, with the announced length (the server's MD5 text is its fingerprint,
// compared as text, not a digest the service computes); the service never asks past the announced length (a file of
// whole pieces is ended by the empty piece at that length), and an answer that is not asked for is never needed.

#include "SessionManager/HQDataMaintain/CHQFileSvc.h"
#include "tests/SessionManager/HQDataMaintain/HQServiceRig.h"

#include "fuzz/FuzzInput.h"

#include <cstring>
#include <memory>
#include <string>

using namespace hqtest;

namespace {

constexpr const char* kNames[] = {"a.dat", "cfg/b.dat", "../c.dat", "/d.dat"};

std::string NextAnswer(fuzz::Input& in)
{
    const size_t n = std::min<size_t>(in.byte() | (in.byte() << 8), in.restSize());
    std::string bytes(reinterpret_cast<const char*>(in.rest()), n);
    for (size_t i = 0; i < n; ++i)
        in.byte();
    return bytes;
}

void Answer(RigCore& core, CHQFileSvc& svc, const std::string& body)
{
    qhtest::FakeJob* job = core.session.Sent().back();
    job->Set("Body", body.data(), static_cast<unsigned>(body.size()));
    tagEventInfo event{16, &core.session, job};
    svc.OnRecvAfter(&core.session, &event);
}

// Asks for the file and answers until the service has answered the caller or the input ends.
void Fetch(RigCore& core, CHQFileSvc& svc, const char* name, uint64_t id, fuzz::Input& in, const std::string& info)
{
    svc.SetOpt("DownFile", name, 0, id);
    if (svc.Commit(id, "", 0) != 0)
        return;
    const size_t nEventsBefore = core.session.Events().size();
    Answer(core, svc, info);
    int32_t nLength = 0;
    if (info.size() >= 9)
        memcpy(&nLength, info.data() + 4, 4);
    while (core.session.Events().size() == nEventsBefore && in.restSize() > 0) {
        qhtest::FakeJob* last = core.session.Sent().back();
        FUZZ_CHECK(last->Int("ReqNo") == 4631);
        const std::string request = last->Body();
        int32_t nAt = 0;
        memcpy(&nAt, request.data() + 6, 4);
        FUZZ_CHECK(nAt >= 0 && nAt <= nLength);
        Answer(core, svc, NextAnswer(in));
    }
    for (const RigEvent& event : core.session.Events()) {
        if (event.job->jobData != id || event.job->Text("Name") != "Local:HQFileSvc" || event.job->Int("ErrType"))
            continue;
        const std::string body = event.job->Body();
        FUZZ_CHECK(static_cast<int64_t>(body.size()) == nLength);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const char* name = kNames[in.byte() % std::size(kNames)];
    const std::string info = NextAnswer(in);
    RigCore core("{}");
    auto svc = std::make_unique<CHQFileSvc>(&core.client, &core);
    Fetch(core, *svc, name, 1, in, info);
    Fetch(core, *svc, name, 2, in, info);
    return 0;
}
