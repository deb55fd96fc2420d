#pragma once
// The firm's account service on the loopback Inet server: "ACL.checkuser" over a small account table ("guest", a
// user, a refused one, and the device identifiers), token re-logins with the tokens it handed out, and the notices
// "PUL.device_offline", "NsSvc:ChangeUserState" and "UBA:client_login_info". Every request's fields are kept.
// The scripts run on the server's threads; the records are read under the lock.

#include "peers/transport/CheckUserDataset.h"
#include "peers/transport/InetServer.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qhtest {

class AccountService {
public:
    using Fields = loopkit::CheckUserFields;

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

private:
    std::string Check(const std::string& body)
    {
        const Fields fields = loopkit::ReadCheckUser(body);
        std::lock_guard<std::mutex> hold(m_lock);
        m_checks.push_back(fields);
        m_raw.push_back(body);
        const std::string account = loopkit::CheckUserValue(fields, "InputZH");
        const std::string token = loopkit::CheckUserValue(fields, "Token");
        std::string kivID;
        if (loopkit::CheckUserValue(fields, "LoginType") == "2" && !token.empty()) {
            auto found = m_tokens.find(token);
            if (found == m_tokens.end())
                return loopkit::CheckUserAnswer(-3, "bad token", {});
            kivID = found->second;
        } else if (account == "guest") {
            kivID = "KIV-GUEST";
        } else if (account == "alice") {
            kivID = "KIV-ALICE";
        } else if (account.rfind("KivMac_", 0) == 0) {
            kivID = ""; // the device's own identifier stands for it
        } else {
            return loopkit::CheckUserAnswer(-1, "refused", {});
        }
        Fields answer{{"KIVID", kivID}, {"YYB", "0101"}, {"QSID", "57"}, {"OID", "OID-" + std::to_string(++m_nIssued)}};
        if (m_bTokens) {
            const std::string issued = "TOKEN-" + std::to_string(m_nIssued);
            m_tokens[issued] = kivID;
            answer.emplace_back("Token", issued);
        }
        return loopkit::CheckUserAnswer(0, "", answer);
    }
    std::mutex m_lock;
    std::vector<Fields> m_checks;
    std::vector<std::string> m_raw;
    std::map<std::string, std::string> m_tokens; // token to identity
    bool m_bTokens = true;
    int m_nIssued = 0;
};

} // namespace qhtest
