// Job calls: each accepted call becomes one engine job on the session of its type code, tied to its caller's
// record by the job key (the job index as "%d").
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "platform/TextCodec.h"
#include "util/BridgeText.h"

#include <cinttypes>
#include <cstdio>

// Public calls refuse empty input, settle the encoding of the body and then meet in JobCall, which
// numbers the job, starts it through the function it is given and files the caller's record under
// that number. TextCall and NamedCall serve the plain text calls, while calls with page data or
// raw bytes go to JobCall directly. CallHQStream first offers its request to a delegate. The
// numbering and the two callback tables are shared by all of them.
QByteArray PageRequestText(const HQCacheReqParam* pParam, bool bGetCache)
{
    // A null parameter is served by a default-made one, so the text has all four fields either
    // way.
    const HQCacheReqParam none;
    const HQCacheReqParam& req = pParam ? *pParam : none;
    // Three numbers of at most 20 digits and about 50 characters of fixed text stay well below
    // 160, so the text is not cut.
    char szText[160];
    snprintf(szText, sizeof szText, "{\"PageID\":\"%" PRIu64 "\",\"BatchID\":%" PRIu64 ",\"ViewID\":\"%" PRIu64
                                    "\",\"GetCache\":\"%i\"}",
             req.pageID, req.batchID, req.viewID, bGetCache ? 1 : 0);
    return QByteArray(szText);
}

// Returns 1 for an accepted job and 0 for a refused one, not the job index. The function passed in
// runs before this returns, so callers may let it capture their locals by reference.
int64_t SessionMgrBridge::JobCall(const SessionCallParamPtr& cb, const std::function<bool(uint32_t nIndex)>& execute,
                                  int nType)
{
    const uint32_t nIndex = ++m_nJobCurIndex;
    // The signed cast follows "%d": index 4294967295 becomes "-1", not its unsigned digits. A
    // lookup has to form the key the same way.
    const QString key = QString::number(static_cast<int32_t>(nIndex));
    if (!execute(nIndex))
        return 0; // the index stays used
    // Filed only after the job was accepted, so a refused call leaves no entry that would never be
    // answered.
    if (cb) {
        m_dictJobCB[key] = cb;
        m_dictJobCBType[key] = nType; // dropped with its session
    } else {
        // The index wraps after 32 bits, so a key can come round again; erasing it keeps an answer
        // to this job from reaching an older caller.
        m_dictJobCB.erase(key);
        m_dictJobCBType.erase(key);
    }
    return 1;
}

int64_t SessionMgrBridge::NamedCall(const QString& name, const QByteArray& body, int nType, uint32_t nJobType,
                                    const SessionCallParamPtr& cb)
{
    // Held outside the lambda so that the bytes outlive the call that reads their pointer.
    const QByteArray function = name.toUtf8();
    return JobCall(cb, [&](uint32_t nIndex) {
        LogSessionInfo(nType, name);
        return m_pMgr->CallTQL(function.constData(), body, nIndex, nType, nJobType);
    }, nType);
}

int64_t SessionMgrBridge::TextCall(const QString& name, const QString& option, int nType, uint32_t nJobType,
                                   bool bGbk, const SessionCallParamPtr& cb)
{
    // Tested before JobCall, so an empty name or request uses up no index.
    if (name.isEmpty() || option.isEmpty())
        return 0;
    if (!bGbk)
        return NamedCall(name, option.toUtf8(), nType, nJobType, cb);
    // A request GBK cannot hold whole is refused as an empty one is, never sent cut short (the text conversion
    // would keep the part before the character).
    QByteArray utf8 = option.toUtf8();
    // Cuts at the first zero byte: "ab", a zero and "c" leave 2 bytes.
    utf8.truncate(qstrlen(utf8.constData()));
    const std::string gbk = encodeGbkFromUtf8(utf8).value_or(std::string());
    if (gbk.empty())
        return 0;
    return NamedCall(name, QByteArray::fromStdString(gbk), nType, nJobType, cb);
}

int64_t SessionMgrBridge::CallTQL(const QString& name, const QString& option, int nType, const SessionCallParamPtr& cb)
{
    return TextCall(name, option, nType, 5, false, cb);
}

int64_t SessionMgrBridge::CallTQLGBK(const QString& name, const QString& option, int nType,
                                     const SessionCallParamPtr& cb)
{
    return TextCall(name, option, nType, 5, true, cb);
}

// Takes the same path as CallTQL but with job type 2 in place of 5.
int64_t SessionMgrBridge::LoginTQL(const QString& name, const QString& option, int nType, const SessionCallParamPtr& cb)
{
    return TextCall(name, option, nType, 2, false, cb);
}

int64_t SessionMgrBridge::LoginTQLGBK(const QString& name, const QString& option, int nType,
                                      const SessionCallParamPtr& cb)
{
    return TextCall(name, option, nType, 2, true, cb);
}

// The page text travels beside the body, not inside it, and the body goes as UTF-8.
int64_t SessionMgrBridge::CallTQL(const QString& name, const QString& option, const HQCacheReqParam* pReq,
                                  bool bGetCache, int nType, const SessionCallParamPtr& cb)
{
    if (name.isEmpty() || option.isEmpty())
        return 0;
    const QByteArray function = name.toUtf8();
    const QByteArray body = option.toUtf8();
    const QByteArray page = PageRequestText(pReq, bGetCache);
    return JobCall(cb, [&](uint32_t nIndex) {
        LogSessionInfo(nType, name);
        return m_pMgr->CallTQLWithJobData(function.constData(), body, page, nIndex, nType);
    }, nType);
}

int64_t SessionMgrBridge::CallTQLData(const QString& name, const QByteArray& data, int nType,
                                      const SessionCallParamPtr& cb)
{
    if (name.isEmpty() || data.isEmpty())
        return 0;
    const QByteArray function = name.toUtf8();
    return JobCall(cb, [&](uint32_t nIndex) {
        LogSessionInfo(nType, name);
        return m_pMgr->CallTQLData(function.constData(), data, nIndex, nType);
    }, nType);
}

int64_t SessionMgrBridge::CallHQStream(const QString& name, const QByteArray& data, int nType,
                                       const SessionCallParamPtr& cb)
{
    // The locked pointer keeps the delegate alive during its call. Any number it returns is final,
    // even 0; only an answer without a value, or no delegate, sends the request down the normal
    // path.
    if (auto delegate = m_szcloudesdkNotify.lock()) {
        if (const std::optional<int64_t> answer = delegate->DelegateHQStream(name, data, nType, cb))
            return *answer;
    }
    return CallTQLData(name, data, nType, cb);
}
