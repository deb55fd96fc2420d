#pragma once
// "HQRightCtrl": a global hook that keeps redirected quote requests for markets or domains the configured rights
// (or the client's region) do not allow from being sent, answering them at once with an error instead.

#include "SessionManager/Base/DataServiceBase.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Cuts the text at every separator, trims blanks off each piece (cut to 4,095 characters) and keeps every piece,
// empty ones included; an empty text gives no pieces.
void SplitStrToArrayX(const char* lpszText, char cSeparator, std::vector<std::string>& pieces);

class CHQRightCtrl : public CDataServiceBase {
public:
    // One rule of "RightToSetCode", its texts cut to the widths the configuration allows.
    struct tagRightInfo {
        std::string right;  // 2 characters
        int target = 0;
        std::string setCodes; // 23
        std::string range;    // 3
        std::string tip;      // 63
        std::string domains;  // 255
        std::string unCodes;  // 1023
    };
    static constexpr int kTargets = 5;
    static constexpr int kSetCodes = 100;

    CHQRightCtrl(kiv::mobile::IMBClient* pClient, kiv::mobile::IAppCore* pCore);
    // Off the hooks and timers before any member goes: a session thread may be inside a handler.
    ~CHQRightCtrl() override { Unhook(); }

    // "SetHQRight" (int right) → 0: targets 3 and 4 take the right; other keys go to the base.
    int32_t SetOptEx(const char* lpszKey, va_list args) override;
    // 1 when the job was refused and answered here (the sending stops), else 0.
    int32_t OnSendBefore(kiv::mobile::ISession* pSession, kiv::mobile::tagEventInfo* pEvent) override;
    int32_t OnRecvAfter(kiv::mobile::ISession*, kiv::mobile::tagEventInfo*) override { return 0; }
    kiv::mobile::tagReflexClass* GetReflexClass() override;

    static kiv::mobile::IDataService* CreateReflexObject(kiv::mobile::IMBClient* pClient,
                                                         kiv::mobile::IAppCore* pCore);

private:
    struct Target {
        std::string right; // 7 characters
        int relation = 1;
        std::atomic<bool> enabled{false};
        std::atomic<bool> told{false};
    };
    void LoadRules();
    void AddRule(const tagRightInfo& rule);
    std::string Country();

    std::array<Target, kTargets> m_targets;
    std::map<std::string, tagRightInfo> m_rules;                       // "%s_%d" (right, target): the first wins
    std::array<std::array<const tagRightInfo*, kSetCodes>, kTargets> m_bySetCode{};
    std::map<std::string, const tagRightInfo*> m_byDomain;             // "%s_%d" (domain, target)
    kiv::mobile::IDataService* m_pUserInfo = nullptr;
    std::mutex m_rightLock; // targets 3 and 4's right texts change after creation
};

extern kiv::mobile::tagReflexClass g_hqRightCtrlClass;
