#pragma once
// The firm's account service on the loopback Inet server: "ACL.checkuser" over a small account table ("guest", a
// user, a refused one, and the device identifiers), token re-logins with the tokens it handed out, and the notices
// "PUL.device_offline", "NsSvc:ChangeUserState" and "UBA:client_login_info". Every request's fields are kept.
// The scripts run on the server's threads; the records are read under the lock.

#include "client/ix/IXCommon.h"
#include "ix/CIXCommon.h"
#include "peers/transport/InetServer.h"

#include <QString>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qhtest {

class AccountService {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    explicit AccountService(loopkit::CInetServer& server)
    {
        server.SetCall("ACL.checkuser", [this](const std::string& body, const std::string&) {
            return std::vector<loopkit::tagINETFRAME>{{Check(body), std::string(), 0}};
        });
        for (const char* lpszName : {"PUL.device_offline", "NsSvc:ChangeUserState", "UBA:client_login_info"}) {
            const std::string name = lpszName;
            server.SetCall(name, [this, name](const std::string& body, const std::string&) {
                std::lock_guard<std::mutex> hold(lock);
                notices.emplace_back(name, body);
                return std::vector<loopkit::tagINETFRAME>{{"{\"ErrorCode\":0}", std::string(), 0}};
            });
        }
    }

    // The fields of row 1 of a check dataset (GBK, as it travels), in the order written.
    static Fields FieldsOf(const std::string& body)
    {
        std::vector<unsigned char> bytes(body.begin(), body.end());
        CIXCommon dataset(nullptr, static_cast<CWtCache*>(nullptr));
        Fields fields;
        if (!dataset.CreateStructToNodeRead("ACL.checkuser", bytes.data(), static_cast<unsigned>(bytes.size())) ||
            !dataset.MoveToLine(1))
            return fields;
        for (unsigned short i = 0; i < dataset.GetFieldNum(); ++i) {
            std::vector<char> value(65535);
            const char* lpszKey = dataset.GetFieldKeyAt(i);
            dataset.GetItemValueFromKey(lpszKey, value.data(), static_cast<unsigned short>(value.size()));
            fields.emplace_back(lpszKey, value.data());
        }
        return fields;
    }

    std::vector<Fields> Checks()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_checks;
    }
    std::vector<std::string> RawChecks()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_raw;
    }
    void GiveTokens(bool bGive)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bTokens = bGive;
    }

    std::mutex lock; // over the notices
    std::vector<std::pair<std::string, std::string>> notices;

    // An answer dataset of one row with these fields (none: no row), its return number and text.
    static std::string Answer(int nReturn, const std::string& errText, const Fields& fields)
    {
        std::vector<unsigned char> buffer(2048);
        CIXCommon answer(nullptr, static_cast<CWtCache*>(nullptr));
        bool ok = answer.CreateStructToHostWrite("ACL.checkuser", buffer.data(), static_cast<unsigned>(buffer.size()),
                                                 0x912 | IXPKGOPT_FIELDNAMES, false) &&
                  answer.ModifyToDo(IXTODO_AUTOBUFFER, 0) && answer.ModifyPkgOpt(0, IXPKGOPT_FIELDINFOS) &&
                  answer.InitBuffer();
        for (const auto& field : fields)
            ok = ok && answer.AddField(field.first.c_str());
        for (const auto& field : fields)
            ok = ok && answer.AddItemValue(field.second.c_str());
        ok = ok && (fields.empty() || answer.AddEOL());
        ok = ok && answer.SetReturn(nReturn, errText.c_str(), fields.empty() ? 0 : 1);
        if (!ok)
            return std::string();
        return std::string(reinterpret_cast<const char*>(answer.GetBuffer()), answer.GetUsedBufferLenNoNil());
    }


private:
    static std::string Value(const Fields& fields, const std::string& key)
    {
        for (const auto& field : fields) {
            if (field.first == key)
                return field.second;
        }
        return std::string();
    }
    std::string Check(const std::string& body)
    {
        const Fields fields = FieldsOf(body);
        std::lock_guard<std::mutex> hold(m_lock);
        m_checks.push_back(fields);
        m_raw.push_back(body);
        const std::string account = Value(fields, "InputZH");
        const std::string token = Value(fields, "Token");
        std::string kivID;
        if (Value(fields, "LoginType") == "2" && !token.empty()) {
            auto found = m_tokens.find(token);
            if (found == m_tokens.end())
                return Answer(-3, "bad token", {});
            kivID = found->second;
        } else if (account == "guest") {
            kivID = "KIV-GUEST";
        } else if (account == "alice") {
            kivID = "KIV-ALICE";
        } else if (account.rfind("KivMac_", 0) == 0) {
            kivID = ""; // the device's own identifier stands for it
        } else {
            return Answer(-1, "refused", {});
        }
        Fields answer{{"KIVID", kivID}, {"YYB", "0101"}, {"QSID", "57"}, {"OID", "OID-" + std::to_string(++m_nIssued)}};
        if (m_bTokens) {
            const std::string issued = "TOKEN-" + std::to_string(m_nIssued);
            m_tokens[issued] = kivID;
            answer.emplace_back("Token", issued);
        }
        return Answer(0, "", answer);
    }
    std::mutex m_lock;
    std::vector<Fields> m_checks;
    std::vector<std::string> m_raw;
    std::map<std::string, std::string> m_tokens; // token to identity
    bool m_bTokens = true;
    int m_nIssued = 0;
};

} // namespace qhtest
