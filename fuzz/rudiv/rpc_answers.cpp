// Answers of remote calls as an RPC server sends them, over a real link to the loopback server: fragments with
// their bodies and the options that name a router cluster, or an error record, joined by the call. The input is a
// list of frames: a kind byte (answer, answer with options, error), a 16-bit length and that many bytes (options
// first, up to 255 bytes, for the second kind); the last one, or an error, is the final fragment.
//
// What must hold: the call ends; when it ends well its body is the frames' bodies joined and never longer than the
// cap; the next call on the same link is answered.

#include "peers/transport/RpcServer.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RudivEngine.h"
#include "rudiv/src/all/RudivAllClasses.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"
#include "rudiv/src/applayer-rpc/TAClientRPC.h"
#include "rudiv/src/applayer-rpc/TAJobRPC.h"

#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Rig {
    std::unique_ptr<loopkit::CRpcServer> server;
    kiv::rudiv::IEngine* engine = nullptr;
    kiv::rudiv::IClient* client = nullptr;
    kiv::rudiv::IJobQueue* queue = nullptr;
    kiv::IObject* user = nullptr;
    unsigned vuid = 0;

    Rig()
    {
        loopkit::tagRPCSETTINGS settings;
        settings.strBlowfishKey = GetTcModelSettings().strBlowfishKey;
        server = std::make_unique<loopkit::CRpcServer>(settings);
        FUZZ_CHECK(server->Start());
        RegisterAllRudivClasses();
        const std::string config = "<RIZaduze><DEDIZ Enable=\"0\"/><ClusterGroup><Cluster ID=\"1\"><Host ID=\"1\" "
                                   "Addr=\"127.0.0.1\" Port=\"" + std::to_string(server->Port()) +
                                   "\"/></Cluster></ClusterGroup></RIZaduze>";
        engine = RuDiv_CreateInstanceEx(config.c_str(), unsigned(config.size()),
                                        fuzz::ownFolder("fuzz_rpc_answers").c_str(), "");
        FUZZ_CHECK(engine != nullptr);
        char szError[128] = {};
        FUZZ_CHECK(engine->StartupEx(szError, sizeof szError));
        client = engine->CreateClient("CT_RPC", 1);
        auto* rpc = dynamic_cast<CTAClientRPC*>(client);
        FUZZ_CHECK(rpc != nullptr && rpc->AutoStart());
        for (int i = 0; i < 1500 && !rpc->IsReady(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        FUZZ_CHECK(rpc->IsReady());
        queue = engine->CreateJobQueue("calls", nullptr, nullptr, false, true);
        user = engine->CreateRPCVUser("", "dev", "build", "10.0.0.1", "1.2.3.4", "001122334455", 120, "1.2.3", 0x12,
                                      77);
        FUZZ_CHECK(queue != nullptr && user != nullptr);
        vuid = static_cast<CTARpcUserInfo*>(user)->m_dwVUserID;
        server->SetCallFrames("echo", {loopkit::RpcAnswer("ok")});
    }
};

Rig& TheRig()
{
    static Rig* rig = new Rig;
    // The engine stops before the statics it uses go at exit (made after them, this goes before them); the rest is
    // left to the process's end.
    static struct Stop {
        ~Stop()
        {
            rig->queue->Release();
            rig->user->Release();
            rig->engine->ShutdownEx(0);
        }
    } stop;
    return *rig;
}

struct Outcome {
    int nErrType = -1;
    std::string body;
};

Outcome Call(Rig& rig, const char* lpszName)
{
    Outcome outcome;
    kiv::rudiv::IJob* pJob = rig.engine->CreateJob(rig.client, "CTAJob_RPCInvoke", 0, 0, 0, rig.queue);
    FUZZ_CHECK(pJob != nullptr);
    const std::string request = "go";
    pJob->Set("Body", rig.vuid, "CT_TQL", lpszName, reinterpret_cast<const unsigned char*>(request.data()),
              unsigned(request.size()));
    pJob->Set("Composite", "Y");
    pJob->Execute();
    pJob->Get("ErrType", &outcome.nErrType);
    const unsigned char* lpData = nullptr;
    int nLength = 0;
    pJob->Get("Body", &lpData, &nLength);
    if (lpData && nLength > 0)
        outcome.body.assign(reinterpret_cast<const char*>(lpData), size_t(nLength));
    pJob->Release();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    std::vector<loopkit::tagRPCFRAME> frames;
    std::string joined;
    bool bError = false;
    while (in.restSize() > 0 && frames.size() < 64) {
        const int kind = in.byte() % 3;
        // Within the largest frame the client takes: the server's frames are well formed here.
        const size_t n = std::min<size_t>({size_t(in.byte() | (in.byte() << 8)), in.restSize(), 60000});
        const std::string bytes(reinterpret_cast<const char*>(in.rest()), n);
        for (size_t i = 0; i < n; ++i)
            in.byte();
        if (kind == 0) {
            frames.push_back(loopkit::RpcAnswer(bytes));
            joined += bytes;
        } else if (kind == 1) {
            // Options travel behind a one-byte length.
            const size_t nOptions = std::min<size_t>(n / 2, 255);
            frames.push_back(loopkit::RpcAnswer(bytes.substr(nOptions), bytes.substr(0, nOptions)));
            joined += bytes.substr(nOptions);
        } else {
            int32_t nCode = 0;
            memcpy(&nCode, bytes.data(), std::min<size_t>(4, n));
            frames.push_back(loopkit::RpcError(nCode ? nCode : -1, n > 4 ? bytes.substr(4) : std::string()));
            bError = true;
        }
    }
    if (frames.empty())
        return 0;
    Rig& rig = TheRig();
    rig.server->SetCallFrames("fz", frames);
    const Outcome outcome = Call(rig, "fz");
    if (outcome.nErrType == 0 && !bError) {
        FUZZ_CHECK(outcome.body == joined);
        FUZZ_CHECK(outcome.body.size() <= CTAJob_RPCInvoke::GetMaxAnswer());
    }
    FUZZ_CHECK(Call(rig, "echo").body == "ok");
    return 0;
}
