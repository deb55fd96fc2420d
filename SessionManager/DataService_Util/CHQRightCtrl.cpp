/*
 * Checks outgoing quote requests against the configured rights and refuses those the user may not
 * make. The constructor loads the rules from the system configuration and indexes them by set code
 * and by domain; only then does it hook the session events, so OnSendBefore can read the rules
 * without a lock. For each redirect job OnSendBefore picks the rule from the request's body and
 * compares it with the target's right and the user's country. Rights set later through
 * "SetHQRight" change while requests run and are therefore guarded by m_rightLock.
 */
#include "SessionManager/DataService_Util/CHQRightCtrl.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/LocalText.h"
#include "SessionManager/Base/JsonRef.h"
#include "rudiv/src/interface/RudivInterfaces.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

using namespace kiv::mobile;

kiv::mobile::tagReflexClass g_hqRightCtrlClass = {"CHQRightCtrl", "HQRightCtrl",
                                                  static_cast<int32_t>(sizeof(CHQRightCtrl)), 0,
                                                  &CHQRightCtrl::CreateReflexObject};

namespace {

// Limits are counted in bytes, not characters; a shorter text comes back whole.
std::string Cut(const std::string& text, size_t nMax)
{
    return text.substr(0, nMax);
}

// Builds the keys of both rule maps and the request key shown in messages: "600000" and 1 give
// "600000_1".
std::string KeyOf(const std::string& first, int nSecond)
{
    return first + "_" + std::to_string(nSecond);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A request body's field, the bytes past the body's end reading as zero.
struct BodyReader {
    const unsigned char* data;
    size_t size;
    int16_t Short(size_t nOffset) const
    {
        unsigned char bytes[2] = {};
        for (size_t i = 0; i < 2; ++i)
            if (data && nOffset + i < size)
                bytes[i] = data[nOffset + i];
        // Little-endian and signed: the bytes 02 01 give 258, FF FF gives -1.
        return static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
    }
    // Stops at the first zero byte, after nMax bytes or at the body's end, whichever comes first,
    // so a field that fills its whole width needs no terminator.
    std::string Text(size_t nOffset, size_t nMax) const
    {
        std::string text;
        for (size_t i = 0; i < nMax && data && nOffset + i < size && data[nOffset + i]; ++i)
            text.push_back(static_cast<char>(data[nOffset + i]));
        return text;
    }
};

} // namespace

// Blanks around a piece are cut, but empty pieces are kept: "0, 1,,2" gives "0", "1", "" and "2",
// and a trailing separator adds an empty last piece. Null or empty text gives no pieces at all.
// Earlier contents of the vector are dropped.
void SplitStrToArrayX(const char* lpszText, char cSeparator, std::vector<std::string>& pieces)
{
    pieces.clear();
    if (!lpszText || !*lpszText)
        return;
    const std::string text = lpszText;
    size_t nStart = 0;
    for (;;) {
        const size_t nEnd = text.find(cSeparator, nStart);
        std::string piece = text.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
        size_t nFirst = 0;
        while (nFirst < piece.size() && IsBlank(piece[nFirst]))
            ++nFirst;
        size_t nLast = piece.size();
        while (nLast > nFirst && IsBlank(piece[nLast - 1]))
            --nLast;
        pieces.push_back(Cut(piece.substr(nFirst, nLast - nFirst), 4095));
        if (nEnd == std::string::npos)
            break;
        nStart = nEnd + 1;
    }
}

// The base class gets no client, and the user information service is likewise fetched without one:
// both are global.
CHQRightCtrl::CHQRightCtrl(IMBClient*, IAppCore* pCore) : CDataServiceBase(nullptr, pCore, "HQRightCtrl")
{
    LoadRules();
    if (m_pIAppCore)
        m_pUserInfo = m_pIAppCore->GetDataService(static_cast<IMBClient*>(nullptr), "CacheUserInfo");
}

IDataService* CHQRightCtrl::CreateReflexObject(IMBClient* pClient, IAppCore* pCore)
{
    return new CHQRightCtrl(pClient, pCore);
}

tagReflexClass* CHQRightCtrl::GetReflexClass()
{
    return &g_hqRightCtrlClass;
}

void CHQRightCtrl::LoadRules()
{
    ILocalCfg* pCfg = m_pIAppCore ? m_pIAppCore->GetSystemCfg() : nullptr;
    if (!pCfg)
        return;
    const TClibStr text = pCfg->GetAllCfg();
    CoreJsonRef doc = CoreJsonRef::Parse(text.c_str() ? text.c_str() : "");
    CoreJsonRef rights = doc.Member("HQRightCtrl");
    // Without this section the function leaves before HookGlobal, so no request is checked.
    if (rights.IsNull())
        return;
    CoreJsonRef targets = rights.Member("TargetRight");
    // Only targets 0 and 1 take their right from the configuration; 3 and 4 get theirs through
    // "SetHQRight".
    for (int nTarget : {0, 1}) {
        CoreJsonRef child = targets.Member(std::to_string(nTarget).c_str());
        if (!child.get())
            continue;
        Target& target = m_targets[static_cast<size_t>(nTarget)];
        target.right = Cut(child.Member("Right").String(), 7);
        CoreJsonRef relation = child.Member("Relation");
        target.relation = relation.get() ? relation.Int(1) : 1;
        target.enabled = true;
    }
    rights.Member("RightToSetCode").ForEach([&](const CoreJsonRef& item) {
        tagRightInfo rule;
        rule.right = Cut(item.Member("Right").String(), 2);
        rule.setCodes = Cut(item.Member("SetCodes").String(), 23);
        rule.range = Cut(item.Member("Range").String(), 3);
        rule.tip = Cut(item.Member("TipInfo").String(), 63);
        rule.domains = Cut(item.Member("DoMains").String(), 255);
        rule.unCodes = Cut(item.Member("UnCodes").String(), 1023);
        rule.target = item.Member("Target").Int();
        AddRule(rule);
    });
    // Last on purpose: from here on, requests on other threads may read the rules.
    HookGlobal();
}

void CHQRightCtrl::AddRule(const tagRightInfo& rule)
{
    // The first rule for a pair of right and target wins; a later one with the same pair is
    // dropped whole, with its set codes and domains.
    const auto [it, bAdded] = m_rules.emplace(KeyOf(rule.right, rule.target), rule);
    if (!bAdded)
        return;
    // Both indexes keep this address, so a stored rule must not be removed or moved while they are
    // in use.
    const tagRightInfo* pStored = &it->second;
    std::vector<std::string> pieces;
    if (pStored->target >= 0 && pStored->target < kTargets) {
        SplitStrToArrayX(pStored->setCodes.c_str(), ',', pieces);
        for (const std::string& piece : pieces) {
            char* pEnd = nullptr;
            const long nCode = strtol(piece.c_str(), &pEnd, 10);
            // The whole piece must be a number within the table: "1x" is skipped. The test for an
            // empty piece is needed because strtol would give 0 for it, and the rule would land on
            // set code 0.
            if (!piece.empty() && *pEnd == '\0' && nCode >= 0 && nCode < kSetCodes)
                m_bySetCode[static_cast<size_t>(pStored->target)][static_cast<size_t>(nCode)] = pStored;
        }
    }
    SplitStrToArrayX(pStored->domains.c_str(), ',', pieces);
    for (const std::string& piece : pieces)
        m_byDomain.emplace(KeyOf(piece, pStored->target), pStored);
}

int32_t CHQRightCtrl::SetOptEx(const char* lpszKey, va_list args)
{
    if (lpszKey && strcmp(lpszKey, "SetHQRight") == 0) {
        const std::string right = Cut(std::to_string(va_arg(args, int)), 7);
        std::lock_guard<std::mutex> hold(m_rightLock);
        // One call sets both targets to the same right, kept as decimal text because the rules
        // hold theirs as text.
        for (size_t nTarget : {3u, 4u}) {
            m_targets[nTarget].right = right;
            m_targets[nTarget].enabled = true;
        }
        return 0;
    }
    return CDataServiceBase::SetOptEx(lpszKey, args);
}

// Gives an empty text when the service is missing or has no country yet; OnSendBefore then skips
// the region test.
std::string CHQRightCtrl::Country()
{
    char szCountry[32] = {};
    if (m_pUserInfo)
        m_pUserInfo->GetOpt("Country", szCountry, static_cast<int>(sizeof szCountry));
    szCountry[sizeof szCountry - 1] = '\0';
    return szCountry;
}

// Returns 1 only for a refused request, after writing the error into the job. Every other path
// returns 0: foreign job classes, unknown targets or request numbers, no matching rule, or a
// passed check.
int32_t CHQRightCtrl::OnSendBefore(ISession* pSession, tagEventInfo* pEvent)
{
    kiv::rudiv::IJob* pJob = pEvent ? pEvent->pJob : nullptr;
    if (!pJob) {
        CoreLogLine(XLOG_ERR, -1, __LINE__, __FILE__, "%s %s", "pEvent->pIJob != NULL", "Must be True");
        return 0;
    }
    const char* lpszClass = nullptr;
    pJob->Get("ObjClsName", &lpszClass);
    if (!lpszClass || strcmp(lpszClass, "CTAJob_Redirect") != 0)
        return 0;
    int nTarget = 0;
    int nReqNo = 0;
    pJob->Get("Target", &nTarget);
    pJob->Get("ReqNo", &nReqNo);
    if (nTarget < 0 || nTarget >= kTargets)
        return 0;
    const unsigned char* lpBody = nullptr;
    int nBodyLength = 0;
    pJob->Get("Body", &lpBody, &nBodyLength);
    // A negative length is taken as 0, so the fields read as zero or empty.
    const BodyReader body{lpBody, nBodyLength > 0 ? static_cast<size_t>(nBodyLength) : 0};

    int nSetCode = 0;
    std::string stockCode;
    std::string requestKey;
    const tagRightInfo* pRule = nullptr;
    Target& target = m_targets[static_cast<size_t>(nTarget)];
    switch (nReqNo) {
    case 4650: case 4653: case 4654: case 4655: case 4670: case 4671:
        nSetCode = body.Short(2);
        stockCode = body.Text(4, 22);
        break;
    case 4651:
        // This request carries set code and stock code 22 bytes further on than the group above,
        // and only when the number at 22 is 1.
        if (body.Short(22) == 1) {
            nSetCode = body.Short(24);
            stockCode = body.Text(26, 23);
        }
        break;
    case 4652: {
        // This request is matched by domain instead of set code: number 7 at offset 2 for target 0
        // looks up "7_0".
        requestKey = KeyOf(std::to_string(body.Short(2)), nTarget);
        auto found = m_byDomain.find(requestKey);
        pRule = found == m_byDomain.end() ? nullptr : found->second;
        break;
    }
    default:
        return 0;
    }
    if (nReqNo != 4652) {
        requestKey = KeyOf(stockCode, nSetCode);
        if (target.enabled && nSetCode >= 0 && nSetCode < kSetCodes)
            pRule = m_bySetCode[static_cast<size_t>(nTarget)][static_cast<size_t>(nSetCode)];
    }
    if (!pRule)
        return 0;

    // Asked before m_rightLock is taken, because the call enters another service that uses a lock
    // of its own.
    const std::string country = Country();
    std::string right;
    {
        std::lock_guard<std::mutex> hold(m_rightLock);
        right = target.right;
    }
    const bool bHasRight = pRule->right.find(right) != std::string::npos;
    // The region is wrong only when both sides are known and differ, ignoring case: a range of
    // "CN" accepts "cn" and an empty country, but not "US".
    const bool bRegionWrong =
        !pRule->range.empty() && !country.empty() && strcasecmp(pRule->range.c_str(), country.c_str()) != 0;
    // Despite its name this holds the result of the rights test. With relation 1 the target's
    // right must occur in the rule's, with relation 0 it must not; other values don't test it. A
    // rule right of "2" and a target right of "2" thus pass with relation 1 and fail with 0.
    bool bRegionTest = true;
    if (target.relation == 0 && bHasRight)
        bRegionTest = false;
    else if (target.relation == 1 && !bHasRight)
        bRegionTest = false;
    if (bRegionTest && !bRegionWrong)
        return 0;
    if (!pRule->unCodes.empty() && pRule->unCodes.find(stockCode) != std::string::npos)
        return 0;

    const std::string message = bRegionWrong ? pRule->tip + ":" + GbkText("区域错误") + "[" + requestKey + "]"
                                             : pRule->tip + "[" + requestKey + "]";
    // The user gets one message per target: exchange returns the old value, so only the first
    // refusal posts it, even with several threads here. Later ones still put the error into their
    // job.
    if (!target.told.exchange(true)) {
        IAppInfo* pAppInfo = m_pIAppCore ? m_pIAppCore->GetAppInfo() : nullptr;
        if (pAppInfo)
            pAppInfo->PostAppMsg(101, message.c_str(), static_cast<int32_t>(message.size()), 0, 0);
    }
    pJob->Set("ErrType", 101);
    pJob->Set("ErrCode", 200001);
    pJob->Set("ErrInfo", message.c_str());
    if (pSession) {
        tagEventInfo event{16, pSession, pJob};
        pSession->PushEvent(event, false);
    }
    return 1;
}
