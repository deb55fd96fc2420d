/*
 * Lets a test run login code against in-memory clients and then read back what reached them. The
 * core makes a client for a name on first request, and that client holds its session by value, so
 * jobs, options and the cluster are found through the core's lookups by name. Requests for global
 * data services end at two recorders that live in the core itself. Pointers to a client or its
 * session last until that client is destroyed. The helpers at the end write and read the
 * ACL.checkuser datasets in text form.
 */
#pragma once
// A recording core for the bridge's logins, HTTP-carried calls and transfers: sessions that keep every job with the
// options set on it (file-transfer and 5X options included), a login-committed flag that stays set as the real
// session's does, and the cloud and statistics services as option recorders.

#include "BridgeRig.h"

#include "SessionManager/Base/Interfaces.h"
#include "client/ix/IXCommon.h"
#include "tests/SessionManager/support/AccountService.h"

#include <cstdarg>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace logintest {

// A scripted session whose login-committed flag, once set, stays set.
class RecordingSession : public bridgetest::ScriptedSession {
public:
    using bridgetest::ScriptedSession::ScriptedSession;
    bool Init(kiv::mobile::IMsgNotify* pNotify, kiv::mobile::emConnOption nConn, const char* lpszCluster) override
    {
        // Kept on its own as well, because the base class stores it just as part of a log line.
        // The pointer must not be null.
        cluster = lpszCluster;
        return bridgetest::ScriptedSession::Init(pNotify, nConn, lpszCluster);
    }
    // The base call sets committed, which lets Execute accept ordinary jobs. everLogin is a
    // separate flag, so a test that clears committed still sees IsEverLogin answer true.
    void CommitLoginSuccess() override
    {
        bridgetest::ScriptedSession::CommitLoginSuccess();
        everLogin = true;
    }
    bool IsEverLogin() override { return everLogin; }
    kiv::rudiv::IClient* GetClient() override { return nullptr; }

    std::string cluster;
    bool everLogin = false;
};

using RecordingClient = bridgetest::RigClient<RecordingSession>;

// A data service that keeps the options set on it as "key=texts|…" (clients by name).
class RecordingService : public kiv::mobile::IDataService {
public:
    int SetOpt(const char* lpszKey, ...) override
    {
        va_list args;
        va_start(args, lpszKey);
        const int n = SetOptEx(lpszKey, args);
        va_end(args);
        return n;
    }
    int GetOpt(const char*, ...) override { return 0; }
    int32_t NewRequestID() override { return 0; }
    int32_t Commit(uint64_t, const char*, uint64_t) override { return 0; }
    int32_t GetOptEx(const char*, va_list) override { return 0; }
    // A va_list carries no types, so the key alone decides how many arguments are read and as
    // what. A key not named below is read as one int; passing anything else under it is undefined
    // behaviour. A new key of another shape needs its own branch here.
    int32_t SetOptEx(const char* lpszKey, va_list args) override
    {
        const std::string key = lpszKey;
        std::string line = key + "=";
        // Appends the value and then a separator, so OID with "a" is recorded as "OID=a|".
        auto text = [&] { line += va_arg(args, const char*), line += "|"; };
        auto number = [&] { line += std::to_string(va_arg(args, int)), line += "|"; };
        // Written without the closing separator, for example "SetCurClient=null" when no client is
        // passed.
        if (key == "SetCurClient") {
            auto* pClient = va_arg(args, kiv::mobile::IMBClient*);
            line += pClient ? pClient->GetClientName() : "null";
        } else if (key == "ClientOperInfo") {
            for (int i = 0; i < 6; ++i)
                text();
            // The comma operator runs left to right, so the reads keep the argument order: after
            // the six texts come two numbers, a text and a number.
            number(), number(), text(), number();
        } else if (key == "ClientLoginInfo") {
            text(), text(), text();
        } else if (key == "OID") {
            text();
        } else {
            number();
        }
        options.push_back(line);
        return 0;
    }
    int32_t OnRecvAfter(kiv::mobile::ISession*, kiv::mobile::tagEventInfo*) override { return 0; }
    void OnRecvAfter(kiv::rudiv::IJob*, const char*, const char*, const char*, unsigned, uint64_t) override {}
    bool OnRecvError(kiv::rudiv::IJob*, const char*, const char*, int, const char*, uint64_t) override
    {
        return false;
    }
    kiv::mobile::tagReflexClass* GetReflexClass() override { return nullptr; }
    std::vector<std::string> options;
};

class RecordingCore : public qhtest::TestAppCore {
public:
    using TestAppCore::TestAppCore;
    kiv::mobile::IMBClient* CreateMBClient(kiv::mobile::emConnOption, const char* lpszName) override
    {
        // Refuses before the map is touched, so a refused name leaves no empty slot for the
        // lookups to dereference.
        if (refuseClients)
            return nullptr;
        // A known name gets its existing client back, with everything its session has recorded so
        // far.
        auto& slot = clients[lpszName];
        if (!slot)
            slot = std::make_unique<RecordingClient>(lpszName);
        return slot.get();
    }
    kiv::mobile::IMBClient* FindIMBClientByName(const char* lpszName) override
    {
        auto found = clients.find(lpszName);
        return found == clients.end() ? nullptr : found->second.get();
    }
    void DestroyMBClient(const char* lpszName) override
    {
        // Journalled even for an unknown name, and before the erase, which frees the client, its
        // session and the jobs that session kept.
        journal.push_back(std::string("destroy ") + lpszName);
        clients.erase(lpszName);
    }
    kiv::mobile::IDataService* GetDataService(kiv::mobile::IMBClient* pClient, const char* lpszName) override
    {
        // The recorders answer as global services, asked for with a null client; a request on
        // behalf of a client finds none.
        if (pClient)
            return nullptr;
        const std::string name = lpszName;
        return name == "CloudSvc" ? &cloud : name == "BehaviorAnalysisSvc" ? &behavior : nullptr;
    }
    RecordingSession* Session(const std::string& name)
    {
        auto found = clients.find(name);
        return found == clients.end() ? nullptr : &found->second->session;
    }
    RecordingClient* Client(const std::string& name)
    {
        auto found = clients.find(name);
        return found == clients.end() ? nullptr : found->second.get();
    }

    std::map<std::string, std::unique_ptr<RecordingClient>> clients;
    std::vector<std::string> journal;
    RecordingService cloud;
    RecordingService behavior;
    bool refuseClients = false;
};

// The fields of row 1 of a check dataset, by name, in the order they were written.
inline std::vector<std::pair<std::string, std::string>> CheckFields(const std::string& text)
{
    IXCommon dataset;
    std::vector<std::pair<std::string, std::string>> fields;
    // Text that cannot be read and a dataset without row 1 both give an empty list, so a test
    // cannot tell them apart by the result.
    if (!dataset.ReadInit(QStringLiteral("ACL.checkuser"), QString::fromUtf8(text.c_str())) || !dataset.MoveToLine(1))
        return fields;
    for (int64_t i = 0; i < dataset.GetFieldNum(); ++i) {
        const QString key = dataset.GetFieldKeyAt(i, IXEncodingUTF8).value_or(QString());
        // A missing value becomes an empty string, which keeps the field in the list under its
        // name.
        fields.emplace_back(key.toStdString(),
                            dataset.GetItemValue3(i, false, IXEncodingUTF8, 4096).value_or(QString()).toStdString());
    }
    return fields;
}

// A check answer as the server sends it: one row of these fields, return number 0.
inline QString CheckAnswer(const std::vector<std::pair<QString, QString>>& fields, int nReturn = 0)
{
    qhtest::AccountService::Fields row;
    for (const auto& field : fields)
        row.emplace_back(field.first.toStdString(), field.second.toStdString());
    // A nonzero return number adds the text "refused", but the row is still passed along with it.
    return QString::fromUtf8(loopkit::CheckUserAnswer(nReturn, nReturn ? "refused" : "", row).c_str());
}

// A check request of one row with these fields.
inline QString CheckText(const std::vector<std::pair<QString, QString>>& fields)
{
    IXCommon dataset;
    dataset.WriteInit(QStringLiteral("ACL.checkuser"), 4096);
    for (const auto& field : fields)
        dataset.SetItemValue(field.first, field.second, false);
    // Uses the bridge's own conversion, so the text has the form the bridge gives its requests.
    return SessionMgrBridge::RequestText(dataset);
}

} // namespace logintest
