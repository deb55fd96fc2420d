// Cloud task input from outside: a task description (JSON from callers and pushes), the server's answers to the
// upload, delete and version requests, and a cloud stock list merged into a local one. The first byte chooses the
// task type and the handler, the second where the bytes split into description (or local list) and answer (or
// cloud list).
//
// What must hold: no read or write outside the buffers; a description is accepted or refused, never half taken;
// an answer ends the task or leaves it for its next request, with an error text whenever the server's return
// number is not 0.

#include "SessionManager/DataService_FW/CCloudSvc.h"
#include "SessionManager/DataService_FW/CCloudSyncTask.h"

#include "fuzz/FuzzInput.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CCloudSvc* svc = new CCloudSvc(nullptr, nullptr); // no core: no files, no session, nothing sent
    fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const std::uint8_t split = in.byte();
    const std::string bytes = in.restText();
    const std::string desc = bytes.substr(0, bytes.size() * split / 256);
    const std::string answer = bytes.substr(desc.size());

    // Uploads of indicators write a cache file; the other kinds only read.
    CCloudSyncTask probe(svc, nullptr, nullptr, 1);
    const int taskType = 1 + mode % 3;
    if (probe.SetRunParam(desc.c_str(), taskType) == 0)
        FUZZ_CHECK(!probe.Title().empty() || probe.Param("Title").empty());

    CCloudSyncTask task(svc, nullptr, nullptr, 2);
    FUZZ_CHECK(task.SetRunParam(R"({"Title":"BK01","DataType":3,"DataID":"d1"})", 1) == 0);
    const char* body = answer.c_str();
    const unsigned length = static_cast<unsigned>(answer.size());
    if (mode >= 243) {
        // The merge keeps the local lines and only appends.
        std::string local = desc;
        const std::string before = local.substr(0, local.find('\0'));
        CCloudSyncTask::MergeSelfStock(answer, local);
        FUZZ_CHECK(local.compare(0, before.size(), before) == 0);
        return 0;
    }
    switch ((mode / 3) % 3) {
    case 0:
        task.UpCloudDataAns("SHARE:clouddata", body, length);
        FUZZ_CHECK(task.IfTaskDone());
        break;
    case 1:
        task.DelCloudDataAns("SHARE:deleteclouddata", body, length);
        FUZZ_CHECK(task.IfTaskDone());
        break;
    default:
        task.QueryCloudDataVerAns("SHARE:querycloudver", body, length);
        break;
    }
    return 0;
}
