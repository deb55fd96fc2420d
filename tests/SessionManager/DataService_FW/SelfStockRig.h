#pragma once
// A home for the self-stock service without a network: a core over a temporary folder (user folder, cache folder,
// "datacache.json"), an application information provider that records main-thread notices, an account client with
// a session that keeps the jobs it is given instead of sending them, and a stand-in "CloudSvc" that records the
// options it is set. Tests answer the kept jobs through the service's own dispatcher, as a session would.

#include "SessionManager/Base/CCfgINI.h"
#include "SessionManager/DataService_FW/CSelfStockDS.h"
#include "ix/CIXCommon.h"
#include "rorezavo/textcodec.h"
#include "rudiv/src/interface/RudivInterfaces.h"
#include "tests/SessionManager/support/FakeJob.h"
#include "tests/SessionManager/support/NullSession.h"
#include "tests/SessionManager/support/TestAppCore.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace selfstocktest {

using namespace kiv::mobile;

using qhtest::FakeJob;

// A logged-in session that keeps the jobs it is given and the events pushed into it.
class RigSession : public qhtest::NullSession {
public:
    long AddRef() override { return ++atomicRefs; }
    // Reports when the count reaches zero but deletes nothing, because the session is a plain
    // member of the core that holds it.
    bool Release() override { return --atomicRefs == 0; } // owned by the rig
    int Execute(kiv::rudiv::IJob* pJob) override
    {
        // The unchecked cast relies on the jobs coming from CreateJob below, which makes nothing
        // but FakeJob objects.
        auto* job = static_cast<FakeJob*>(pJob);
        // Takes the rig's own reference, so the job outlives the service's release of it and can
        // be inspected after it was answered. The destructor gives the reference back.
        job->AddRef();
        std::lock_guard<std::mutex> hold(lock);
        sent.push_back(job);
        return 0;
    }
    int32_t GetState() override { return 3; }
    kiv::rudiv::IJob* CreateJob(const char* lpszClassName, uint64_t, uint32_t) override
    {
        // With refuseJobs set, a test can see how the service copes when it gets no job at all;
        // the synchronous variant goes through here too and fails the same way.
        return refuseJobs ? nullptr : new FakeJob(lpszClassName);
    }
    kiv::rudiv::IJob* CreateJobSync(const char* lpszClassName, uint64_t nData, uint32_t nType) override
    {
        return CreateJob(lpszClassName, nData, nType);
    }
    void AddSessionEventHook(IEventHook* pHook) override
    {
        std::lock_guard<std::mutex> hold(lock);
        hooks.push_back(pHook);
    }
    void RemoveSessionEventHook(IEventHook* pHook) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // Removes every entry equal to this hook, so a hook added twice is gone after one call.
        std::erase(hooks, pHook);
    }
    void PushEvent(tagEventInfo& event, bool) override
    {
        auto* job = static_cast<FakeJob*>(event.pJob);
        // As in Execute, the kept job needs a reference of its own, which the destructor releases.
        job->AddRef();
        std::lock_guard<std::mutex> hold(lock);
        pushed.push_back(job);
    }
    const char* GetSessionName() override { return "rig"; }
    bool IsLogin() override { return true; }
    bool IsEverLogin() override { return true; }
    bool IsConnected() override { return true; }
    bool IsEverConnected() override { return true; }

    ~RigSession() override
    {
        for (FakeJob* job : sent)
            job->Release();
        for (FakeJob* job : pushed)
            job->Release();
    }
    // The jobs sent and not answered yet, oldest first.
    std::vector<FakeJob*> Pending()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Returns a copy of the tail of sent, so the caller can walk it while new jobs arrive.
        // With three jobs sent and answered at 1, it holds the second and third. The counter must
        // not pass the size of sent.
        return std::vector<FakeJob*>(sent.begin() + static_cast<long>(answered), sent.end());
    }

    std::atomic<long> atomicRefs{1};
    bool refuseJobs = false;
    std::mutex lock;
    std::vector<FakeJob*> sent;
    size_t answered = 0;
    std::vector<FakeJob*> pushed;
    std::vector<IEventHook*> hooks;
};

// Holds the session by pointer without owning it, so the session must outlive the client.
class RigClient : public IMBClient {
public:
    RigClient(RigSession* pSession, std::string home) : session(pSession), userHome(std::move(home)) {}
    int SetOpt(const char*, ...) override { return 0; }
    int GetOpt(const char*, ...) override { return 0; }
    long AddRef() override { return ++refs; }
    bool Release() override { return --refs == 0; }
    ISession* GetSession() override { return session; }
    emConnOption GetConnOption() override { return CO_NONE; }
    const char* GetUserHomePath() override { return userHome.c_str(); }
    const char* GetCachePath() override { return userHome.c_str(); }
    ILocalCfg* GetUsersCfg() override { return nullptr; }
    ILocalCfg* GetCacheCfg() override { return nullptr; }
    ILocalCfg* GetMemCache() override { return nullptr; }
    ILocalCfg* GetMoreCfg(const char* lpszName, ILocalCfg::emCfgType nType, bool bReadOnly) override
    {
        // One configuration per name: the first call creates it and fixes its type and read-only
        // flag, and later calls get the same object whatever they ask for. That way the service
        // and a test see the same data.
        auto& slot = cfgs[lpszName];
        // The two parts are simply joined, so userHome has to end with a slash.
        const std::string path = userHome + lpszName;
        if (!slot && nType == ILocalCfg::CfgType_Other)
            slot = std::make_unique<CCfgOther>(nType, path.c_str(), false, bReadOnly);
        else if (!slot)
            slot = std::make_unique<CCfgJson>(nType, path.c_str(), false, bReadOnly);
        return slot.get();
    }
    // Does nothing on purpose of the map: the configurations belong to cfgs, and pointers handed
    // out stay valid as long as the client lives.
    void FreeCfg(const char*) override {}
    int32_t AddClientEventHook(IEventHook*) override { return 0; }
    int32_t RemoveClientEventHook(IEventHook*) override { return 0; }
    int32_t AddClientCfgHook(const char*, ICfgHook*) override { return 0; }
    int32_t RemoveClientCfgHook(const char*, ICfgHook*) override { return 0; }
    IDataService* GetDataService(const char*) override { return nullptr; }
    void SetNeedInfo(const char*, const char*, const char*, int) override {}
    int32_t GetQSID() override { return 0; }
    const char* GetBranch() override { return ""; }
    const char* GetUID() override { return ""; }
    const char* GetKIVID() override { return kivid.c_str(); }
    const char* GetClientName() override { return "rig"; }

    RigSession* session;
    std::string userHome;
    // GetKIVID returns a pointer into this string, so set it before the service asks; a change can
    // invalidate a pointer returned earlier.
    std::string kivid = "10086";
    std::atomic<long> refs{1};
    std::map<std::string, std::unique_ptr<ILocalCfg>> cfgs;
};

// Every folder getter returns the same directory, so files of different kinds share one place and
// must differ by name.
class RigAppInfo : public IAppInfo {
public:
    explicit RigAppInfo(std::string dir) : userDir(std::move(dir)) {}
    const char* GetHomeDir() override { return userDir.c_str(); }
    const char* GetCachesHomeDir() override { return userDir.c_str(); }
    const char* GetSysCfgDir() override { return userDir.c_str(); }
    const char* GetLogDir() override { return userDir.c_str(); }
    const char* GetResDir() override { return userDir.c_str(); }
    const char* GetTmpDir() override { return userDir.c_str(); }
    const char* GetUserDir() override { return userDir.c_str(); }
    const char* GetDownDir() override { return userDir.c_str(); }
    const char* GetEngineCfgText() override { return ""; }
    int32_t QueryIntValue1() override { return 0; }
    int32_t QueryIntValue2() override { return 0; }
    const char* GetMachineInfo() override { return "a;b;c"; }
    int32_t PostAppMsg(int32_t nCode, const char* lpszText, int32_t nLength, int64_t, int64_t) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // Takes exactly nLength bytes, so the text needs no terminator; the length must not be
        // negative, as the cast would turn it into a huge size. Code 5 with "abc" is kept as "5
        // abc".
        notices.push_back(std::to_string(nCode) + " " + std::string(lpszText, static_cast<size_t>(nLength)));
        return 0;
    }
    void ReportSaveFailure(const char* lpszWhat, int32_t nError) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // A null name is stored as empty text, since a std::string cannot be built from a null
        // pointer.
        saveFailures.emplace_back(lpszWhat ? lpszWhat : "", nError);
    }
    size_t Notices()
    {
        std::lock_guard<std::mutex> hold(lock);
        return notices.size();
    }

    std::string userDir;
    std::mutex lock;
    std::vector<std::string> notices;
    std::vector<std::pair<std::string, int32_t>> saveFailures;
};

// "CloudSvc" as far as the self-stock service reaches it: every option set is recorded as one text line.
class RigCloud : public CDataServiceBase {
public:
    explicit RigCloud(IAppCore* pCore) : CDataServiceBase(nullptr, pCore, "CloudSvc") {}
    int32_t SetOptEx(const char* lpszKey, va_list args) override
    {
        const std::string key = lpszKey;
        std::string line = key;
        if (key == "SetPriInfo") {
            // The arguments must be read in the order the caller passes them: name, change, sync,
            // file. Name "a", change 1, sync 0 and file "f" give the line "SetPriInfo a 1 0 f".
            // Both texts must be non-null.
            const char* name = va_arg(args, const char*);
            const int change = va_arg(args, int);
            const int sync = va_arg(args, int);
            const char* file = va_arg(args, const char*);
            line += std::string(" ") + name + " " + std::to_string(change) + " " + std::to_string(sync) + " " + file;
            // With a configuration attached, the two flags are also stored under the status path,
            // so code that reads them back from there finds what was just set. Without one the
            // call is just recorded.
            if (cfg) {
                const std::string path = std::string("PriChange/Status/") + name;
                cfg->SetItemAttribute(path.c_str(), "Change", change, -1, true);
                cfg->SetItemAttribute(path.c_str(), "Sync", sync, -1, true);
            }
        } else if (key == "SetDownTime" || key == "SetSyncDataKey" || key == "PutSyncDataKey" ||
                   key == "AddSyncTask") {
            line += std::string(" ") + va_arg(args, const char*);
        }
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(line);
        return 0;
    }
    int32_t GetOptEx(const char* lpszKey, va_list) override
    {
        // Just the automatic sync switch has an answer of its own, set by a test through autoSync;
        // each other key gets 1.
        return std::string(lpszKey) == "AutoSyncPriData" ? autoSync : 1;
    }
    tagReflexClass* GetReflexClass() override { return nullptr; }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.clear();
    }

    // Not owned. Null until a test attaches a configuration, which must then live as long as
    // options are being set.
    ILocalCfg* cfg = nullptr;
    int autoSync = 0;
    std::mutex lock;
    std::vector<std::string> calls;
};

// The members are declared in the order they depend on each other: the client takes the address of
// the session, so the session comes first and is destroyed later.
class RigAppCore : public qhtest::TestAppCore {
public:
    RigAppCore() : info(homeDir + "user/")
    {
        std::filesystem::create_directories(info.userDir);
    }
    IAppInfo* GetAppInfo() override { return &info; }
    IDataService* GetDataService(IMBClient*, const char* lpszName) override
    {
        // Clearing withCloud makes the cloud service look absent, as does asking for another name.
        return withCloud && std::string(lpszName) == "CloudSvc" ? &cloud : nullptr;
    }
    IMBClient* FindIMBClientBySession(ISession* pSession) override
    {
        // Matches by address, so just the rig's own session leads to the client. Clearing
        // clientFound lets a test play a session whose client is no longer known.
        return pSession == &session && clientFound ? &client : nullptr;
    }
    const char* GetDeviceName() override { return "rigbox"; }
    int32_t GetQSID() override { return qsid; }

    RigAppInfo info;
    RigSession session;
    RigClient client{&session, homeDir + "user/"};
    RigCloud cloud{this};
    bool withCloud = true;
    bool clientFound = true;
    int32_t qsid = 0;
};

// Answers a kept job through a service's own dispatcher, as the session would: 1 when the service took it.
inline int32_t AnswerKeptJob(CDataServiceBase& service, RigSession& session, FakeJob* job, const std::string& body,
                             int errType = 0, const std::string& errInfo = "")
{
    // The reply is written into the request job itself, so read what the request holds under
    // "Body" before answering.
    job->SetBody("Body", body);
    job->ints["ErrType"] = errType;
    job->texts["ErrInfo"] = errInfo;
    {
        std::lock_guard<std::mutex> hold(session.lock);
        // Counted before the service is called, so a job it sends while handling the reply is the
        // next pending one. The lock ends with this block because the service may call Execute,
        // which takes the same non-recursive mutex and would deadlock.
        ++session.answered;
    }
    tagEventInfo event{16, &session, job};
    return service.OnRecvAfter(&session, &event);
}

struct tagRow {
    std::map<std::string, std::string> fields;
};

// An answer dataset of the named structure: its rows with the given fields (in the order of the first row's keys),
// the return number and text.
inline std::string AnswerBody(const std::string& name, int nReturn, const std::string& errText,
                              const std::vector<std::vector<std::pair<std::string, std::string>>>& rows)
{
    std::vector<unsigned char> buffer(1024);
    CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
    // Each step runs only if the ones before it succeeded, so ok ends up false at the first
    // failure and the check at the end reports it with the structure's name.
    bool ok = answer.CreateStructToHostWrite(name.c_str(), buffer.data(), static_cast<unsigned>(buffer.size()),
                                             0x912 | IXPKGOPT_FIELDNAMES,
                                             false) &&
              answer.ModifyToDo(IXTODO_AUTOBUFFER, 0) && answer.ModifyPkgOpt(0, IXPKGOPT_FIELDINFOS) &&
              answer.InitBuffer();
    // Without rows no field is declared either, and the answer carries just its return number and
    // text.
    if (!rows.empty()) {
        for (const auto& field : rows[0])
            ok = ok && answer.AddField(field.first.c_str());
        for (const auto& row : rows) {
            // Values are added by position and the keys of later rows are not looked at. If the
            // first row is Version, GroupName, a second row given as GroupName, Version would put
            // its group under Version, so keep the order and number of fields the same.
            for (const auto& field : row)
                ok = ok && answer.AddItemValue(field.second.c_str());
            ok = ok && answer.AddEOL();
        }
    }
    ok = ok && answer.SetReturn(nReturn, errText.c_str(), static_cast<int>(rows.size()));
    EXPECT_TRUE(ok) << name;
    // Read through GetBuffer and not from the local vector, since 1024 bytes is just the starting
    // size and automatic buffering is switched on. The explicit length keeps zero bytes inside the
    // dataset.
    return std::string(reinterpret_cast<const char*>(answer.GetBuffer()), answer.GetUsedBufferLenNoNil());
}

// A request dataset's fields (first row) by name.
inline std::map<std::string, std::string> RequestFields(const std::string& name, const std::string& body)
{
    std::vector<unsigned char> bytes(body.begin(), body.end());
    CIXCommon ds(nullptr, static_cast<CWtCache*>(nullptr));
    std::map<std::string, std::string> fields;
    // An unreadable body and one without a first row both give an empty map, so a test that looks
    // up a field finds it missing.
    if (!ds.CreateStructToNodeRead(name.c_str(), bytes.data(), static_cast<unsigned>(bytes.size())) ||
        !ds.MoveToLine(1))
        return fields;
    for (unsigned short i = 0; i < ds.GetFieldNum(); ++i) {
        // 65535 is the largest size the unsigned short parameter can carry; 65536 would wrap to 0.
        // The vector is zeroed for each field, so nothing of the previous value shows through.
        std::vector<char> value(65535);
        const char* key = ds.GetFieldKeyAt(i);
        ds.GetItemValueFromKey(key, value.data(), static_cast<unsigned short>(value.size()));
        fields[key] = value.data();
    }
    return fields;
}

// Text compressed with zlib, then Base64, as the server sends compressed lists.
inline std::string ZipBase64(const std::string& bytes)
{
    // compressBound gives the worst case for this input, so the output fits even when the content
    // does not shrink. n goes in as the capacity and comes back as the size really used.
    std::vector<unsigned char> packed(compressBound(static_cast<uLong>(bytes.size())));
    uLongf n = static_cast<uLongf>(packed.size());
    compress(packed.data(), &n, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
    // Base64 turns 3 bytes into 4 characters, so twice the size plus 8 is ample: 300 packed bytes
    // need 400 characters and get 608.
    std::vector<char> text(n * 2 + 8);
    Base64Encode(packed.data(), static_cast<int>(n), text.data(), static_cast<int>(text.size()));
    return text.data();
}

// The text back from Base64 and zlib; "<broken>" when it does not decode.
inline std::string UnzipBase64(const std::string& text)
{
    std::vector<unsigned char> packed(text.size() + 4);
    const int n = Base64DecodeBinary(text.c_str(), packed.data(), static_cast<int>(packed.size()));
    // Room for 1 MiB of plain text; anything longer makes uncompress fail and also comes back as
    // "<broken>".
    std::vector<unsigned char> plain(1 << 20);
    uLongf size = static_cast<uLongf>(plain.size());
    // The negative length is tested first, because the cast for uncompress would turn it into a
    // huge size.
    if (n < 0 || uncompress(plain.data(), &size, packed.data(), static_cast<uLong>(n)) != Z_OK)
        return "<broken>";
    return std::string(reinterpret_cast<char*>(plain.data()), size);
}

// A version answer: one row per group with its version.
inline std::string VersionRows(const std::string& name, std::vector<std::pair<std::string, std::string>> items)
{
    std::vector<std::vector<std::pair<std::string, std::string>>> rows;
    for (const auto& [group, version] : items)
        rows.push_back({{"GroupName", group}, {"Version", version}, {"UpdateTime", "2026-01-02 03:04:05"},
                        {"Remark", "{}"}});
    return AnswerBody(name, 0, "", rows);
}

// A download answer carrying the content, plain or compressed.
inline std::string DownRow(const std::string& name, const std::string& group, const std::string& content, int ifZip,
                           const std::string& version = "7")
{
    // The field that carries the content depends on the request: the self-stock download uses
    // "SelfStock", any other name "Personalized".
    const char* key = name == "VOV:DownSelfStock" ? "SelfStock" : "Personalized";
    return AnswerBody(name, 0, "",
                      {{{"Version", version}, {key, content}, {"DeviceName", "phone"}, {"GroupName", group},
                        {"Remark", "{\"FileName\":\"" + group + "\"}"}, {"IFZip", std::to_string(ifZip)}}});
}

// An upload answer with the server's new version.
inline std::string UpRow(const std::string& name, const std::string& group, const std::string& version = "8")
{
    // The default version 8 is one above the 7 that DownRow answers by default, so an upload after
    // a download looks like a newer state.
    return AnswerBody(name, 0, "", {{{"Version", version}, {"GroupName", group}}});
}

// List lines "1600000\r\n" … for the Shanghai codes 600000 + first up to (not including) 600000 + last.
inline std::string ShanghaiLines(int nFirst, int nLast)
{
    std::string lines;
    // From 0 up to 2 gives "1600000\r\n1600001\r\n", 9 bytes a line, which makes it easy to reach
    // a wanted size. An empty or reversed range gives an empty string.
    for (int i = nFirst; i < nLast; ++i)
        lines += "1" + std::to_string(600000 + i) + "\r\n";
    return lines;
}

// Hexadecimal text of the given size, the same for the same seed: content that does not shrink much.
inline std::string RandomHex(size_t nSize, unsigned nSeed = 5)
{
    std::mt19937 random(nSeed);
    std::string text;
    // mt19937 yields the same sequence on every platform for one seed. Each character carries 4
    // random bits in 8, so zlib can save about half at best: 1000 characters stay near 500 bytes.
    while (text.size() < nSize)
        text += "0123456789abcdef"[random() % 16];
    return text;
}

// The notices a manager's queue holds for the bridge ("Local:…" jobs) as "name code text", every job released.
template <typename Manager>
std::vector<std::string> PopLocalAnswers(Manager& manager)
{
    std::vector<std::string> answers;
    tagEventInfo event{};
    // A job is handled even when PopEvent returns false with one set; the loop ends when there is
    // neither a success nor a job.
    while (manager.PopEvent(event) || event.pJob) {
        if (event.pJob) {
            const char* lpszName = "";
            const char* lpszInfo = "";
            int nType = 0;
            event.pJob->Get("Name", &lpszName);
            event.pJob->Get("ErrInfo", &lpszInfo);
            event.pJob->Get("ErrType", &nType);
            // Jobs with other names are left out of the result but still released below. The texts
            // are copied here because the pointers come from the job and may not outlive it.
            if (lpszName && std::string(lpszName).rfind("Local:", 0) == 0)
                answers.push_back(std::string(lpszName) + " " + std::to_string(nType) + " " +
                                  (lpszInfo ? lpszInfo : ""));
            event.pJob->Release();
        }
        // Clears the released job's pointer; otherwise a PopEvent that leaves the event untouched
        // would have the same job read and released again.
        event = {};
    }
    return answers;
}

} // namespace selfstocktest
