#pragma once
// The rigs' stand-in for an engine job: it keeps every item set on it (in order, as "key=value" lines, and by kind
// for reading back) and answers reads from what was set or what the test gave it, as a real job does. A new job
// answers its class, job data and type, and a success (ErrType and ErrCode 0, ErrInfo ""); an item it was never
// given leaves the caller's value alone. Items are typed by key as the engine's jobs type them: byte buffers
// (pointer and length), numbers, the transfer parameters, and text for every other key.
//
// Sets, reads and references are safe from any thread; tests fill the public maps before the job is shared.

#include "rudiv/src/interface/RudivInterfaces.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qhtest {

class FakeJob final : public kiv::rudiv::IJob {
public:
    // A byte item as read back: the bytes, the length handed out (which a test may set apart from the bytes) and
    // whether the pointer is handed out at all.
    struct Bytes {
        std::string bytes;
        unsigned length = 0;
        bool pointer = true;
    };

    explicit FakeJob(std::string cls = std::string(), uint64_t data = 0, uint32_t type = 0)
        : className(std::move(cls)), jobData(data)
    {
        ints["JobType"] = static_cast<int>(type);
        ints["ErrType"] = 0;
        ints["ErrCode"] = 0;
        texts["ErrInfo"] = "";
    }
    FakeJob(const FakeJob&) = delete;
    FakeJob& operator=(const FakeJob&) = delete;

    void Execute() override {}
    void Cancel() override {}
    void AddRef() { ++refs; }
    void _release() override
    {
        if (--refs == 0)
            delete this;
        else
            ++releases;
    }

    void _set(const char* lpszKey, va_list args) override
    {
        const std::string key = lpszKey ? lpszKey : "";
        if (key == "AddRef") {
            AddRef();
            return;
        }
        std::lock_guard<std::mutex> hold(lock);
        std::string value;
        if (BytesKey(key)) {
            const auto* lpData = va_arg(args, const char*);
            const unsigned nLength = va_arg(args, unsigned);
            value.assign(lpData ? lpData : "", lpData ? nLength : 0);
            bodies[key] = Bytes{value, static_cast<unsigned>(value.size()), true};
        } else if (key == "TFSParam") {
            // Remote and local paths, read back as "TFSRemote" and "TFSLocal"; an upload also says whether it may
            // replace the remote file.
            texts["TFSRemote"] = NonNull(va_arg(args, const char*));
            texts["TFSLocal"] = NonNull(va_arg(args, const char*));
            value = texts["TFSRemote"] + "|" + texts["TFSLocal"];
            if (className == "CTAJob_TFSUpLoadEx")
                value += "|" + std::to_string(va_arg(args, int));
        } else if (IntKey(key)) {
            const int nValue = va_arg(args, int);
            value = key == "FuncID" ? std::to_string(static_cast<unsigned>(nValue)) : std::to_string(nValue);
            ints[key] = nValue;
        } else {
            value = NonNull(va_arg(args, const char*));
            texts[key] = value;
        }
        sets.push_back(key + "=" + value);
    }

    void _get(const char* lpszKey, va_list args) override
    {
        const std::string key = lpszKey ? lpszKey : "";
        std::lock_guard<std::mutex> hold(lock);
        if (key == "ObjClsName") {
            *va_arg(args, const char**) = className.c_str();
        } else if (key == "JobData") {
            *va_arg(args, unsigned long long*) = jobData;
        } else if (BytesKey(key)) {
            const auto found = bodies.find(key);
            if (found == bodies.end())
                return;
            *va_arg(args, const unsigned char**) =
                found->second.pointer ? reinterpret_cast<const unsigned char*>(found->second.bytes.data()) : nullptr;
            *va_arg(args, int*) = static_cast<int>(found->second.length);
        } else if (key == "TFSServerPath") {
            // Copied into the caller's buffer, whose size comes in and whose used length goes out.
            const auto found = texts.find(key);
            char* lpszBuffer = va_arg(args, char*);
            unsigned* pnLength = va_arg(args, unsigned*);
            if (found == texts.end())
                return;
            const unsigned nCopy = std::min<unsigned>(*pnLength, static_cast<unsigned>(found->second.size()));
            memcpy(lpszBuffer, found->second.data(), nCopy);
            *pnLength = nCopy;
        } else if (auto number = ints.find(key); number != ints.end()) {
            *va_arg(args, int*) = number->second;
        } else if (auto text = texts.find(key); text != texts.end()) {
            *va_arg(args, const char**) = text->second.c_str();
        }
    }

    // A byte item the job answers with.
    void SetBody(const char* lpszKey, const std::string& bytes)
    {
        std::lock_guard<std::mutex> hold(lock);
        bodies[lpszKey] = Bytes{bytes, static_cast<unsigned>(bytes.size()), true};
    }
    // The job's items as it answers them ("" or 0 when it has none).
    std::string Body(const char* lpszKey = "Body") const
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto found = bodies.find(lpszKey);
        return found == bodies.end() ? std::string() : found->second.bytes;
    }
    std::string Text(const std::string& key) const
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto found = texts.find(key);
        return found == texts.end() ? std::string() : found->second;
    }
    int Int(const std::string& key) const
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto found = ints.find(key);
        return found == ints.end() ? 0 : found->second;
    }
    // What the caller set: the last value set under the key (numbers in decimal), whether it set one, and the keys
    // in the order set.
    bool Has(const std::string& key) const
    {
        std::string value;
        return Last(key, value);
    }
    std::string Value(const std::string& key) const
    {
        std::string value;
        Last(key, value);
        return value;
    }
    std::vector<std::string> Keys() const
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> keys;
        for (const std::string& line : sets)
            keys.push_back(line.substr(0, line.find('=')));
        return keys;
    }

    std::string className;
    uint64_t jobData = 0;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> texts; // "TFSServerPath" answers the transfer's server path
    std::map<std::string, Bytes> bodies;
    std::vector<std::string> sets; // "key=value" in the order set; byte items keep their bytes
    mutable std::mutex lock;
    std::atomic<int> refs{1};
    std::atomic<int> releases{0}; // releases that left a reference

private:
    ~FakeJob() = default;

    static std::string NonNull(const char* lpszText) { return lpszText ? lpszText : ""; }
    static bool BytesKey(const std::string& key)
    {
        return key == "Body" || key == "Option" || key == "PushBody" || key == "PushTQL" || key == "ConfigXml";
    }
    static bool IntKey(const std::string& key)
    {
        static const char* const kKeys[] = {
            "ErrType",    "ErrCode", "JobType", "JobTimeOut", "ReqNo",        "Target",    "PushType",
            "CmdNo",      "FuncID",  "FuncType", "HostID",    "UseBalance",   "UseIPV6",   "BalanceTimeout",
            "Time",       "BranchID", "ClusterID", "LogLv",   "RateControl",  "Separator", "TFSParamFlag",
            "UseBridge",  "FragNo",  "JobFlag"};
        return std::any_of(std::begin(kKeys), std::end(kKeys), [&](const char* lpszKey) { return key == lpszKey; });
    }
    bool Last(const std::string& key, std::string& value) const
    {
        std::lock_guard<std::mutex> hold(lock);
        for (auto line = sets.rbegin(); line != sets.rend(); ++line)
            if (line->size() > key.size() && line->compare(0, key.size(), key) == 0 && (*line)[key.size()] == '=') {
                value = line->substr(key.size() + 1);
                return true;
            }
        return false;
    }
};

} // namespace qhtest
