// Raw commands and redirected quote requests: the binary jobs of the quote road. A redirect may be mapped to the
// level-1 target first; its free text tells the answer cache which page asked or the quote maintainer whether to
// take part.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "rudiv/src/interface/RudivInterfaces.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstring>

namespace {

// The block has this size whatever the entry name is. Bytes 0 to 2 stay zero, and the longest
// name, 47 bytes, fills bytes 3 to 49 and leaves byte 50 as its zero end.
constexpr size_t kRawOptionSize = 51;
constexpr size_t kRawEntryAt = 3;
constexpr size_t kRawEntryMax = 47; // the entry and its zero byte end inside the block

constexpr uint64_t kLevel2Target = 4;
constexpr uint64_t kHQInfoFunc = 4650;
// Offsets count from zero, so a request needs at least 32 bytes to have a level count at all.
constexpr qsizetype kHQInfoLevelsAt = 31;
constexpr qsizetype kHQInfoMarketAt = 2;

// The pointer borrows from the array: it holds only while that array lives and is not changed.
const unsigned char* Bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// The entry name from byte 3, zero-ended, when it is 1 to 47 bytes; otherwise the block stays zero.
QByteArray RawOptionBlock(const QString& entry)
{
    QByteArray block(kRawOptionSize, '\0');
    const QByteArray name = entry.toUtf8();
    // A longer name is left out whole, not cut short. The limit counts UTF-8 bytes, so 16
    // characters of three bytes each, 48 in all, are already too many.
    if (!name.isEmpty() && static_cast<size_t>(name.size()) <= kRawEntryMax)
        memcpy(block.data() + kRawEntryAt, name.constData(), static_cast<size_t>(name.size()));
    return block;
}

// The operation type goes in as one JSON string: quotes and backslashes in it cannot end it or add keys.
QByteArray PageRequestText(const HQCacheReqParam* pReq, bool bGetCache, const QString& operType)
{
    // The shorter form must give a JSON object with at least one member and its closing brace as
    // the last byte, because the brace is chopped off and a comma follows directly.
    QByteArray text = PageRequestText(pReq, bGetCache);
    // A JSON document holds an array or an object at its top, not a bare string, so the string
    // travels in a one-element array. The text a"b gives ["a\"b"], and without the brackets "a\"b"
    // is left, quotes and escapes included.
    QByteArray value = QJsonDocument(QJsonArray{operType}).toJson(QJsonDocument::Compact);
    value = value.mid(1, value.size() - 2); // without the array's brackets
    text.chop(1);                           // the closing brace
    return text + ",\"OperType\":" + value + "}";
}

// The key is a negative, so the flag is turned round: true, take part, becomes "0" and false
// becomes "1".
QByteArray MaintainerFlagText(bool bIsUpdateHQDataMaintain)
{
    return bIsUpdateHQDataMaintain ? QByteArrayLiteral("{\"NoUpdate\":\"0\"}") : QByteArrayLiteral("{\"NoUpdate\":\"1\"}");
}

void SetRedirectOptions(kiv::rudiv::IJob* pJob, uint32_t nReqNo, uint32_t nTarget, uint32_t nUseBridge,
                        const QByteArray& body)
{
    pJob->Set("ReqNo", static_cast<int>(nReqNo));
    pJob->Set("Target", static_cast<int>(nTarget));
    pJob->Set("UseBridge", static_cast<int>(nUseBridge));
    if (!body.isEmpty())
        pJob->Set("Body", Bytes(body), static_cast<unsigned>(body.size()));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// The session object's side: one job each.

bool SessionMgr::CallRaw(uint32_t nCmdNo, const QByteArray& option, const QByteArray& body, uint32_t nIndex,
                         int nType)
{
    // The step captures the arguments by reference, so it has to run before this call returns.
    return ExecuteJob(nType, "CTAJob_RAW", nIndex, 5, [&](kiv::rudiv::IJob* pJob) {
        pJob->Set("CmdNo", static_cast<int>(nCmdNo));
        // An empty body goes out as the single character 0 with length 1; the literal's zero byte
        // is not counted.
        if (body.isEmpty())
            pJob->Set("Body", reinterpret_cast<const unsigned char*>("0"), 1u);
        else
            pJob->Set("Body", Bytes(body), static_cast<unsigned>(body.size()));
        pJob->Set("Option", Bytes(option), static_cast<unsigned>(option.size()));
    });
}

bool SessionMgr::CallRedirectJob(uint32_t nReqNo, uint32_t nTarget, uint32_t nUseBridge, const QByteArray& body,
                                 uint32_t nIndex, int nType)
{
    return ExecuteJob(nType, "CTAJob_Redirect", nIndex, 5, [&](kiv::rudiv::IJob* pJob) {
        SetRedirectOptions(pJob, nReqNo, nTarget, nUseBridge, body);
    });
}

bool SessionMgr::CallRedirectJobWithJobData(uint32_t nReqNo, uint32_t nTarget, uint32_t nUseBridge,
                                            const QByteArray& body, const QByteArray& jobData, uint32_t nIndex,
                                            int nType)
{
    return ExecuteJob(nType, "CTAJob_Redirect", nIndex, 5, [&](kiv::rudiv::IJob* pJob) {
        SetRedirectOptions(pJob, nReqNo, nTarget, nUseBridge, body);
        // No length goes with this text, so it must not contain a zero byte of its own.
        pJob->Set("JobDataString", jobData.constData());
    });
}

// ---------------------------------------------------------------------------------------------------------------
// The bridge's side.

uint64_t SessionMgrBridge::ChangeTarget(uint64_t nTarget) const
{
    // With level 1 forced, target 4 becomes 0; every other target, and 4 itself without the
    // switch, passes unchanged.
    return nTarget == kLevel2Target && m_bForceTargetL1 ? 0 : nTarget;
}

// Lowers the level count of one kind of request from ten to five when level 1 is forced, so that
// the body agrees with the mapped target. Whatever fails one of the tests comes back as it was
// given.
QByteArray SessionMgrBridge::ChangeHQInfoBspNum(uint64_t nTarget, uint64_t nFuncID, const QByteArray& data) const
{
    // This size test also covers the reads below: 31 bytes are refused, 32 are enough for the two
    // market bytes at 2 and the level byte at 31.
    if (nTarget != kLevel2Target || nFuncID != kHQInfoFunc || !m_bForceTargetL1 || data.size() <= kHQInfoLevelsAt)
        return data;
    uint16_t wMarket = 0;
    // Copied out rather than read through a cast pointer, since the bytes need not be aligned; the
    // value is taken in the machine's own byte order.
    memcpy(&wMarket, data.constData() + kHQInfoMarketAt, sizeof wMarket);
    if (wMarket > 1 || data.at(kHQInfoLevelsAt) != 10)
        return data;
    QByteArray copy = data; // detaches: the caller's bytes keep their ten levels
    copy[kHQInfoLevelsAt] = 5;
    return copy;
}

int64_t SessionMgrBridge::CallRaw(uint64_t nCmdNo, const QString& entry, const QByteArray& data, int nType,
                                  const SessionCallParamPtr& cb)
{
    const QByteArray option = RawOptionBlock(entry);
    return JobCall(cb, [&](uint32_t nIndex) {
        // Only the low 32 bits of the command number are sent.
        return m_pMgr->CallRaw(static_cast<uint32_t>(nCmdNo), option, data, nIndex, nType);
    }, nType);
}

namespace {

// The numbers keep the full width the caller gave until the job step has mapped the target; only
// then are they cut to 32 bits.
struct RedirectArgs {
    uint64_t nReqNo, nTarget, nUseBridge;
};

// The job step of a redirect: the target mapped and the data adjusted once the index is used; with a free text
// when one is given.
std::function<bool(uint32_t)> RedirectJob(const SessionMgrBridge& bridge, SessionMgr& mgr, RedirectArgs args,
                                          const QByteArray& data, std::optional<QByteArray> text, int nType)
{
    // The closure holds its own copies of the arguments, data and text, but only references to the
    // bridge and the session object, which must outlive it. The level-1 switch is read when the
    // step runs, not when it is built.
    return [&bridge, &mgr, args, data, text = std::move(text), nType](uint32_t nIndex) {
        const auto nReqNo = static_cast<uint32_t>(args.nReqNo);
        const auto nTarget = static_cast<uint32_t>(bridge.ChangeTarget(args.nTarget));
        const auto nUseBridge = static_cast<uint32_t>(args.nUseBridge);
        // The target goes in as the caller asked for it, not as mapped: a forced 4 is already 0 in
        // nTarget, and the test for 4 would then fail and leave ten levels in the body.
        const QByteArray body = bridge.ChangeHQInfoBspNum(args.nTarget, args.nReqNo, data);
        // What counts is whether a text was given, not whether it has content: an empty one still
        // sets the job's text option.
        return text ? mgr.CallRedirectJobWithJobData(nReqNo, nTarget, nUseBridge, body, *text, nIndex, nType)
                    : mgr.CallRedirectJob(nReqNo, nTarget, nUseBridge, body, nIndex, nType);
    };
}

} // namespace

int64_t SessionMgrBridge::CallRedirectJob(uint64_t nReqNo, uint64_t nTarget, uint64_t nUseBridge,
                                          const QByteArray& data, int nType, const SessionCallParamPtr& cb)
{
    // Without a free text the job carries no "JobDataString" option at all.
    return JobCall(cb, RedirectJob(*this, *m_pMgr, {nReqNo, nTarget, nUseBridge}, data, std::nullopt, nType), nType);
}

int64_t SessionMgrBridge::CallRedirectJob(uint64_t nReqNo, uint64_t nTarget, uint64_t nUseBridge,
                                          const QByteArray& data, const HQCacheReqParam* pReq, bool bIsGetCache,
                                          int nType, const SessionCallParamPtr& cb)
{
    // The page text is built here, before the job has its index, so pReq is not needed by the step
    // itself.
    return JobCall(cb, RedirectJob(*this, *m_pMgr, {nReqNo, nTarget, nUseBridge}, data,
                                   PageRequestText(pReq, bIsGetCache), nType),
                   nType);
}

int64_t SessionMgrBridge::CallRedirectJob(uint64_t nReqNo, uint64_t nTarget, uint64_t nUseBridge,
                                          const QByteArray& data, const HQCacheReqParam* pReq, bool bIsGetCache,
                                          const QString& operType, int nType, const SessionCallParamPtr& cb)
{
    return JobCall(cb, RedirectJob(*this, *m_pMgr, {nReqNo, nTarget, nUseBridge}, data,
                                   PageRequestText(pReq, bIsGetCache, operType), nType),
                   nType);
}

int64_t SessionMgrBridge::CallRedirectJob(uint64_t nReqNo, uint64_t nTarget, uint64_t nUseBridge,
                                          const QByteArray& data, int nType, const SessionCallParamPtr& cb,
                                          bool bIsUpdateHQDataMaintain)
{
    // Both values of the flag send a text, so false is told to the maintainer explicitly and
    // differs from the overload that has no flag.
    return JobCall(cb, RedirectJob(*this, *m_pMgr, {nReqNo, nTarget, nUseBridge}, data,
                                   MaintainerFlagText(bIsUpdateHQDataMaintain), nType),
                   nType);
}
