// Trade sessions: the single trade session (5) logged in by its caller, and the multi-account trade logins on the
// sessions from 1000 up. A multi-account login goes by one named login call (":login" in the prefix) or by trade
// function 100 followed by 112, whose answer fills the session's trade-data cache; after a reconnection the bridge
// logs in again by itself, by the token of the last answer of 100. Every session keeps a trade-data cache of its own
// in the session object; dataset wrappers share it, so a reset or a quit never pulls it from under one.
#include "SessionManager/SessionMgrBridge/LoginRequest.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/Interfaces.h"
#include "client/ix/IXCommon.h"
#include "ix/CWtCache.h"

using namespace bridgelogin;

namespace {

// Keeps one record per multi-account login, keyed by session code, and drives each login from
// connection to commit or quit. TPJYLogin_M stores the record and connects; OnTPMultiJYConnected
// then starts the login, and the answer handlers find the record again by the code. A handler that
// finds no record drops the answer, because the login was quit meanwhile. Call-backs may quit a
// login themselves, so the record is looked up again after each report. The name-based methods
// translate a session name to its code first.
constexpr int kMultiFirst = 1000;
constexpr int kMultiEnd = 2000; // codes from 2000 name the TC sessions

QString Key(int nType)
{
    return QString::number(nType);
}

// One information line of the login's steps; the blanks of the format are the text's own.
#define StepLog(format, nType) CoreLogLine(XLOG_INFO, 0, __LINE__, "SessionManager/SessionMgrBridge", format, nType)

// Treats a missing value and an empty one alike, so neither is written into a request.
bool Present(const std::optional<QString>& value)
{
    return value && !value->isEmpty();
}

// The bridge's trade-data caches as dataset wrappers ask for them.
class BridgeCacheSource final : public IXCacheSource {
public:
    // The bridge holds this object in m_tradeCaches, so the pointer back does not own the bridge.
    explicit BridgeCacheSource(SessionMgrBridge* pBridge) : m_pBridge(pBridge) {}
    CWtCache* GetTPJYCData(int nType, int64_t nDataType) override { return m_pBridge->GetTPJYCData(nType, nDataType); }
    CWtCache* GetTPJYCData2(const QString& name, int64_t nDataType) override
    {
        return m_pBridge->GetTPJYCData2(name, nDataType);
    }
    // Hands out a share instead of a bare pointer: its holder keeps the cache even after
    // ResetWtCache has put a new one in its place.
    std::shared_ptr<CWtCache> ShareTPJYCData(int nType, int64_t) override { return m_pBridge->Mgr().GetWtCache(nType); }
    std::shared_ptr<CWtCache> ShareTPJYCData2(const QString& name, int64_t) override
    {
        const int nType = m_pBridge->GetSessionID_M(name);
        return nType < 0 ? nullptr : m_pBridge->Mgr().GetWtCache(nType);
    }

private:
    SessionMgrBridge* m_pBridge;
};

} // namespace

// Ends the line and the record before the dataset is turned into text, so no field may be added
// afterwards. A dataset that yields no text gives a null string.
QString SessionMgrBridge::RequestText(IXCommon& dataset)
{
    dataset.AddEOL();
    dataset.SetEOR();
    QString text = dataset.GetIXStr(IXEncodingUTF8).value_or(QString());
    // The trailing zero character must not travel as part of the request text.
    if (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

// Swaps in a fresh cache and leaves the old one untouched. It creates none for a session without
// an entry and returns false then.
bool SessionMgr::ResetWtCache(int nType)
{
    auto found = m_mapWtCache.find(nType);
    if (found == m_mapWtCache.end())
        return false;
    found->second = std::make_shared<CWtCache>(); // a wrapper holding the old one keeps it
    return true;
}

// ---- the single trade session ----

int64_t SessionMgrBridge::TPJYLogin(const QString& name, const QString& option, const SessionCallParamPtr& cb)
{
    return LoginTQLGBK(name, option, 5, cb);
}

void SessionMgrBridge::TPJYSerLoginSuccess(const QString& kivID, const QString& userID, const QString& branchID,
                                           int nQSID)
{
    m_pMgr->CommitLoginSuccess("TPJYSession", kivID.toUtf8().constData(), userID.toUtf8().constData(),
                               branchID.toUtf8().constData(), nQSID);
}

void SessionMgrBridge::TPJYQuit()
{
    // The connection record goes first, so a notice that comes while the session is destroyed
    // finds no caller; the waiting job call-backs are dropped last.
    m_dictConnectCB.erase(Key(5));
    m_pMgr->DestroySession(5);
    DropJobCBs(5);
}

// ---- trade-data caches ----

CWtCache* SessionMgrBridge::GetTPJYCData(int nType, int64_t)
{
    // The pointer is borrowed: it does not keep the cache alive over a reset. Use the Share
    // methods of the cache source to hold a cache longer.
    return m_pMgr->GetWtCache(nType).get();
}

CWtCache* SessionMgrBridge::GetTPJYCData2(const QString& sessionName, int64_t nDataType)
{
    const int nType = GetSessionID_M(sessionName);
    return nType < 0 ? nullptr : GetTPJYCData(nType, nDataType);
}

void SessionMgrBridge::ResetTPJYCData(int nType)
{
    m_pMgr->ResetWtCache(nType);
}

// Created at the first request and then reused, so the datasets of this bridge ask the same
// source.
IXCacheSource* SessionMgrBridge::TradeCaches()
{
    if (!m_tradeCaches)
        m_tradeCaches = std::make_shared<BridgeCacheSource>(this);
    return m_tradeCaches.get();
}

// ---- multi-account records ----

int SessionMgrBridge::GetTPMultiSessionTyppe() const
{
    // Takes the lowest free code, so codes of ended logins are used again: with 1000 and 1002
    // taken it gives 1001. 0 means that all 1000 codes are in use.
    for (int nType = kMultiFirst; nType < kMultiEnd; ++nType) {
        if (!m_dictTPMultiJYLoginCB.count(Key(nType)))
            return nType;
    }
    return 0;
}

int SessionMgrBridge::GetSessionID_M(const QString& sessionName) const
{
    // Names are unique because TPJYLogin_M refuses a second login under the same name, so the
    // first hit is the only one. An unknown name gives -1.
    for (const auto& [key, record] : m_dictTPMultiJYLoginCB) {
        if (record.sessionName == sessionName)
            return key.toInt();
    }
    return -1;
}

// Returns the new session's code, or 0 for an empty or used name, no free code or a failed
// connect. The login request itself is not sent here but from OnTPMultiJYConnected.
int64_t SessionMgrBridge::TPJYLogin_M(const QString& name, const QString& option, const SessionCallParamPtr& cb,
                                      const QString& clusterID, const QString& sessionName)
{
    if (sessionName.isEmpty() || GetSessionID_M(sessionName) >= 0)
        return 0;
    const int nType = GetTPMultiSessionTyppe();
    if (nType == 0)
        return 0;
    CoreLogLine(XLOG_INFO, 0, __LINE__, "SessionManager/SessionMgrBridge", "SessionMgrBridge TPJYLogin_M SessionName=%s",
                sessionName.toUtf8().constData());
    // Stored before the connect, so that a notice raised during ConnectSession already finds the
    // record. Account, last answer and token start absent.
    m_dictTPMultiJYLoginCB[Key(nType)] = TPMultiLogin{name, option, cb, sessionName, {}, {}, {}};
    if (!m_pMgr->ConnectSession(this, &SessionMgrBridge::OnTPMultiJYNotify, nType, clusterID.toUtf8().constData())) {
        m_dictTPMultiJYLoginCB.erase(Key(nType)); // name and code are free again
        return 0;
    }
    return nType;
}

void SessionMgrBridge::TPJYSerLoginSuccess_M(int nType, const QString& kivID, const QString& userID,
                                             const QString& branchID, int nQSID)
{
    // The client name counts from 0: session 1003 is TPMultiJYSession3.
    const std::string client = "TPMultiJYSession" + std::to_string(nType - kMultiFirst);
    m_pMgr->CommitLoginSuccess(client.c_str(), kivID.toUtf8().constData(), userID.toUtf8().constData(),
                               branchID.toUtf8().constData(), nQSID);
}

std::optional<QString> SessionMgrBridge::GetZJZH_M2(int nType) const
{
    // No value can mean an unknown session or a login whose account is not known yet; the caller
    // cannot tell them apart.
    auto found = m_dictTPMultiJYLoginCB.find(Key(nType));
    return found == m_dictTPMultiJYLoginCB.end() ? std::nullopt : found->second.zjzh;
}

std::optional<QString> SessionMgrBridge::GetZJZH_M(const QString& sessionName) const
{
    return GetZJZH_M2(GetSessionID_M(sessionName));
}

void SessionMgrBridge::TPJYQuit_M2(int nType)
{
    StepLog("SessionMgrBridge TPJYQuit_M2 SessionName=%d", nType);
    // Stops the -1 of an unknown name, and keeps this path from ending the fixed sessions such as
    // 5.
    if (nType < kMultiFirst)
        return;
    // With the record gone first, answers and notices that still arrive for this code are ignored
    // by the login handlers.
    m_dictTPMultiJYLoginCB.erase(Key(nType));
    m_pMgr->DestroySession(nType);
    DropJobCBs(nType);
}

void SessionMgrBridge::TPJYQuit_M(const QString& sessionName)
{
    TPJYQuit_M2(GetSessionID_M(sessionName));
}

int64_t SessionMgrBridge::CallTQL_M(const QString& name, const QString& option, const QString& sessionName,
                                    const SessionCallParamPtr& cb)
{
    return CallByName_M(name, option, sessionName, cb, false);
}

int64_t SessionMgrBridge::CallTQLGBK_M(const QString& name, const QString& option, const QString& sessionName,
                                       const SessionCallParamPtr& cb)
{
    return CallByName_M(name, option, sessionName, cb, true);
}

// Common path of CallTQL_M and CallTQLGBK_M: the name is resolved to its code and only the last
// step differs. An unknown session name returns 0 and nothing is sent.
int64_t SessionMgrBridge::CallByName_M(const QString& name, const QString& option, const QString& sessionName,
                                       const SessionCallParamPtr& cb, bool bGbk)
{
    if (!name.isEmpty())
        CoreLogLine(XLOG_INFO, 0, __LINE__, "SessionManager/SessionMgrBridge", "SessionMgrBridge %s name=%s",
                    bGbk ? "CallTQLGBK_M" : "CallTQL_M", name.toUtf8().constData());
    const int nType = GetSessionID_M(sessionName);
    if (nType < 0)
        return 0;
    return bGbk ? CallTQLGBK(name, option, nType, cb) : CallTQL(name, option, nType, cb);
}

// ---- the multi-account login ----

void SessionMgrBridge::OnTPMultiJYConnected(const std::optional<QString>& error, int nSessionID)
{
    if (!error) {
        StepLog("SessionMgrBridge OnTPMultiJYConnected OK Sessionid=%d", nSessionID);
        // The cache is renewed before the login, so data of the previous connection does not mix
        // with what the answer of 112 brings.
        ResetTPJYCData(nSessionID);
        _TPJYLogin_M(nSessionID);
        return;
    }
    if (EverCommitted(*m_pMgr, nSessionID))
        return; // the session reconnects by itself and logs in again when connected
    QVariantMap report{{QStringLiteral("ERR_INFO"), *error}, {QStringLiteral("CON_ERR"), nSessionID}};
    auto found = m_dictTPMultiJYLoginCB.find(Key(nSessionID));
    if (found != m_dictTPMultiJYLoginCB.end()) {
        found->second.zjzh.reset();
        StepLog("SessionMgrBridge OnTPMultiJYConnected callback Sessionid=%d", nSessionID);
        // Must come before the quit below, which erases the record holding the call-back and the
        // session name.
        ReportTPMulti(nSessionID, report);
    }
    StepLog("SessionMgrBridge OnTPMultiJYConnected quit Sessionid=%d", nSessionID);
    TPJYQuit_M2(nSessionID);
}

// Picks one of three requests: the named login, a first login by function 100, or a repeated one
// by 100 with the stored token. Returns false when there is no record or the request was not
// taken.
bool SessionMgrBridge::_TPJYLogin_M(int nType)
{
    auto found = m_dictTPMultiJYLoginCB.find(Key(nType));
    if (found == m_dictTPMultiJYLoginCB.end())
        return false;
    TPMultiLogin& record = found->second;
    // The account is withdrawn until this login succeeds, so GetZJZH_M gives none in between.
    record.zjzh.reset();
    // Built anew from the stored option at each login, so a changed internet address is picked up
    // and the option itself stays as the caller gave it.
    QString text = WithAddress(record.option, GetInternetIP(nType));
    if (record.prefix.contains(QStringLiteral(":login"))) {
        StepLog("SessionMgrBridge _TPJYLogin_M logintQQ Sessionid=%d", nType);
        return LoginTQLGBK(record.prefix, text, nType,
                           AnswerRecord(this, &SessionMgrBridge::OnTPMultiJYQQLogin, nType)) != 0;
    }
    StepLog("SessionMgrBridge _TPJYLogin_M logintJY Sessionid=%d", nType);
    // A token exists only after an accepted answer of function 100, so a first login skips this
    // block.
    if (record.reloginToken) {
        // The caller's fields, the fund account of the last answer, the re-login flag and the token.
        IXCommon stored;
        std::vector<std::pair<int64_t, QString>> fields;
        if (stored.ReadInit(QStringLiteral("100"), text) && stored.MoveToLine(1)) {
            const int64_t nCount = stored.GetFieldNum();
            for (int64_t i = 0; i < nCount; ++i) {
                const int64_t nID = stored.GetFieldIDAt(i);
                std::optional<QString> value = stored.GetItemValue2(nID, false, IXEncodingUTF8, 2048);
                if (Present(value))
                    fields.emplace_back(nID, *value);
            }
        }
        // Read from the last stored answer, not from the request, whose account field may hold
        // what the caller typed in.
        const std::optional<QString> account = GetResultZJZH(nType);
        IXCommon relogin;
        // Leaves 2048 bytes beyond the old text for the added fields, up to a limit of 65535: a
        // text of 3000 bytes gets 5048, one of 64000 gets 65535.
        relogin.WriteInit(QStringLiteral("100"), std::min<qsizetype>(text.toUtf8().size() + 2048, 65535));
        for (const auto& [nID, value] : fields)
            relogin.SetItemValue2(nID, value, false);
        if (account)
            relogin.SetItemValue2(120, *account, false);
        relogin.SetItemValue2(1214, QStringLiteral("1"), false);
        relogin.SetItemValue2(1248, *record.reloginToken, false);
        text = RequestText(relogin);
    }
    return LoginTQLGBK(record.prefix + QStringLiteral(":100"), text, nType,
                       AnswerRecord(this, &SessionMgrBridge::OnTPMultiJYLogin, nType)) != 0;
}

// Adds the session's name and code to the report, so one call-back can serve several logins.
// Without a record nothing is reported.
void SessionMgrBridge::ReportTPMulti(int nType, QVariantMap report)
{
    auto found = m_dictTPMultiJYLoginCB.find(Key(nType));
    if (found == m_dictTPMultiJYLoginCB.end())
        return;
    const SessionCallParamPtr cb = found->second.callback; // the caller may quit the login from its call-back
    if (!found->second.sessionName.isEmpty())
        report.insert(QStringLiteral("KEY_SESSIONNAME"), found->second.sessionName);
    report.insert(QStringLiteral("KEY_SESSIONID"), nType);
    Invoke(cb, report, cb ? cb->Param : QVariant());
}

// A session that was once committed keeps its record and connection, and only the running login is
// aborted; one that never was is quit entirely. Callers report first, as the quit erases the
// call-back.
void SessionMgrBridge::EndFailedTPMultiLogin(int nType, const char* lpszStep)
{
    if (EverCommitted(*m_pMgr, nType)) {
        CoreLogLine(XLOG_INFO, 0, __LINE__, "SessionManager/SessionMgrBridge",
                    "SessionMgrBridge %s AbortLoginOperatorSession Sessionid=%d", lpszStep, nType);
        if (kiv::mobile::ISession* pSession = m_pMgr->FindSession(nType))
            pSession->AbortLoginOperator();
        return;
    }
    CoreLogLine(XLOG_INFO, 0, __LINE__, "SessionManager/SessionMgrBridge", "SessionMgrBridge %s TPJYQuit_M2 Sessionid=%d",
                lpszStep, nType);
    TPJYQuit_M2(nType);
}

// Answer of the named login, which needs no second step: success commits at once. Success takes
// both an ERR_CODE of 0 and a readable answer whose return number is 0.
void SessionMgrBridge::OnTPMultiJYQQLogin(const QVariantMap& event, const QVariant& sessionID)
{
    const int nType = sessionID.toInt();
    if (!m_dictTPMultiJYLoginCB.count(Key(nType)))
        return;
    bool bOk = false;
    if (event.value(QStringLiteral("ERR_CODE")).toInt() == 0) {
        IXCommon answer;
        bOk = answer.ReadInit(QStringLiteral("0"), event.value(QStringLiteral("KEY_DATA")).toString()) &&
              answer.GetReturnNo() == 0;
    }
    if (bOk) {
        // The answer is not searched for an account here; the user_id of the caller's own request
        // stands in for it.
        if (std::optional<QString> userID = GetLoginUserID(nType))
            m_dictTPMultiJYLoginCB[Key(nType)].zjzh = userID;
        // Committed before the report, so the caller's call-back can already work with a logged-in
        // session.
        TPJYSerLoginSuccess_M(nType, QStringLiteral("guest"), QStringLiteral("guest"), QStringLiteral("guest"), 0);
    }
    ReportTPMulti(nType, event);
    // The call-back may have quit the login, and then there is nothing left to end.
    if (!bOk && m_dictTPMultiJYLoginCB.count(Key(nType)))
        EndFailedTPMultiLogin(nType, "OnTPMultiJYQQLogin");
}

// Answer of function 100, the first of two steps. Success sends 112 and stays silent; failure
// reports this answer and ends the login.
void SessionMgrBridge::OnTPMultiJYLogin(const QVariantMap& event, const QVariant& sessionID)
{
    const int nType = sessionID.toInt();
    auto found = m_dictTPMultiJYLoginCB.find(Key(nType));
    if (found == m_dictTPMultiJYLoginCB.end())
        return;
    StepLog("SessionMgrBridge OnTPMultiJYLogin Sessionid=%d", nType);
    if (event.value(QStringLiteral("ERR_CODE")).toInt() == 0) {
        const QVariant data = event.value(QStringLiteral("KEY_DATA"));
        // Kept for two later uses: GetResultZJZH reads the account from it, and
        // OnTPMultiJYFetchCacheData hands it to the caller.
        if (data.isValid())
            found->second.result = data.toString();
        IXCommon answer(TradeCaches(), nType);
        if (answer.ReadInit(QStringLiteral("100"), data.toString()) && answer.GetReturnNo() == 0) {
            answer.MoveToLine(1);
            const std::optional<QString> token = answer.GetItemValue2(1248, false, IXEncodingUTF8, 1048);
            const std::optional<QString> account = answer.GetItemValue2(120, false, IXEncodingGB18030, 256);
            // An answer without a token leaves the earlier one in place for the next reconnection.
            if (Present(token))
                found->second.reloginToken = token;
            IXCommon fetch(TradeCaches(), nType);
            fetch.WriteInit(QStringLiteral("112"), 2048);
            if (Present(account))
                fetch.SetItemValue2(120, *account, false);
            fetch.SetItemValue2(125, QStringLiteral("9"), false);
            // Password, machine field 1292 and field 1210 come from the caller's stored request;
            // one that is missing or empty there is left out.
            if (std::optional<QString> password = GetLoginPwd(nType))
                fetch.SetItemValue2(134, *password, false);
            if (std::optional<QString> machine = GetLogin1292(nType))
                fetch.SetItemValue2(1292, WithAddress(*machine, GetInternetIP(nType)), false);
            if (std::optional<QString> auth = GetLogin1210(nType))
                fetch.SetItemValue2(1210, *auth, false);
            StepLog("SessionMgrBridge OnTPMultiJYLogin fetchCache\u00a0Sessionid=%d", nType);
            LoginTQLGBK(found->second.prefix + QStringLiteral(":112"), RequestText(fetch), nType,
                        AnswerRecord(this, &SessionMgrBridge::OnTPMultiJYFetchCacheData, nType));
            return; // the caller hears of it after the answer of 112
        }
    }
    // Reached only on failure: an error code, an unreadable answer or a return number other than
    // 0.
    StepLog("SessionMgrBridge OnTPMultiJYLogin callback and quit\u00a0Sessionid=%d", nType);
    ReportTPMulti(nType, event);
    if (m_dictTPMultiJYLoginCB.count(Key(nType)))
        EndFailedTPMultiLogin(nType, "OnTPMultiJYLogin");
}

// Answer of function 112, the second step. It decides whether the login counts as done, and
// whatever the outcome the caller is told here.
void SessionMgrBridge::OnTPMultiJYFetchCacheData(const QVariantMap& event, const QVariant& sessionID)
{
    const int nType = sessionID.toInt();
    StepLog("SessionMgrBridge OnTPMultiJYFetchCacheData Sessionid=%d", nType);
    QVariantMap report = event;
    bool bOk = false;
    if (event.value(QStringLiteral("ERR_CODE")).toInt() == 0) {
        // Bound to the session through TradeCaches, so that reading the answer works on this
        // session's own cache.
        IXCommon answer(TradeCaches(), nType);
        bOk = answer.ReadInit(QStringLiteral("112"), event.value(QStringLiteral("KEY_DATA")).toString()) &&
              answer.GetReturnNo() == 0;
    }
    auto found = m_dictTPMultiJYLoginCB.find(Key(nType));
    if (found == m_dictTPMultiJYLoginCB.end())
        return;
    if (bOk) {
        StepLog("SessionMgrBridge OnTPMultiJYFetchCacheData loginOK Sessionid=%d", nType);
        // On success the caller gets the answer of 100, the login it asked for, in place of the
        // data of 112. On failure the event of 112 goes out as it came.
        if (found->second.result)
            report.insert(QStringLiteral("KEY_DATA"), *found->second.result);
        // Published only now, so GetZJZH_M names an account after both steps have succeeded.
        if (std::optional<QString> account = GetResultZJZH(nType))
            found->second.zjzh = account;
        TPJYSerLoginSuccess_M(nType, QStringLiteral("guest"), QStringLiteral("guest"), QStringLiteral("guest"), 0);
    }
    StepLog("SessionMgrBridge OnTPMultiJYFetchCacheData callback Sessionid=%d", nType);
    ReportTPMulti(nType, report);
    if (!bOk && m_dictTPMultiJYLoginCB.count(Key(nType)))
        EndFailedTPMultiLogin(nType, "OnTPMultiJYFetchCacheData");
}

// ---- readers of the stored request and answer ----

std::optional<QString> SessionMgrBridge::LoginField(int nType, bool bResult, int nFieldID, int nRoom)
{
    auto found = m_dictTPMultiJYLoginCB.find(Key(nType));
    if (found == m_dictTPMultiJYLoginCB.end())
        return std::nullopt;
    const std::optional<QString> source = bResult ? found->second.result : std::optional<QString>(found->second.option);
    if (!Present(source))
        return std::nullopt;
    IXCommon dataset(TradeCaches(), nType);
    if (!dataset.ReadInit(QStringLiteral("100"), *source) || !dataset.MoveToLine(1))
        return std::nullopt;
    std::optional<QString> value = dataset.GetItemValue2(nFieldID, false, IXEncodingGB18030, nRoom);
    return Present(value) ? value : std::nullopt;
}

// Account as the caller sent it; GetResultZJZH gives the one the server answered with.
std::optional<QString> SessionMgrBridge::GetLoginZJZH(int nType)
{
    return LoginField(nType, false, 120, 256);
}

std::optional<QString> SessionMgrBridge::GetResultZJZH(int nType)
{
    return LoginField(nType, true, 120, 256);
}

std::optional<QString> SessionMgrBridge::GetLoginPwd(int nType)
{
    return LoginField(nType, false, 134, 1024);
}

std::optional<QString> SessionMgrBridge::GetLogin1292(int nType)
{
    return LoginField(nType, false, 1292, 2048);
}

std::optional<QString> SessionMgrBridge::GetLogin1210(int nType)
{
    return LoginField(nType, false, 1210, 2048);
}

// Reads the named login's request, whose fields go by name instead of number, so LoginField with
// its function 100 does not serve here. An empty user_id counts as missing.
std::optional<QString> SessionMgrBridge::GetLoginUserID(int nType)
{
    auto found = m_dictTPMultiJYLoginCB.find(Key(nType));
    if (found == m_dictTPMultiJYLoginCB.end() || found->second.option.isEmpty())
        return std::nullopt;
    IXCommon dataset;
    if (!dataset.ReadInit(QStringLiteral("0"), found->second.option) || !dataset.MoveToLine(1))
        return std::nullopt;
    std::optional<QString> value = dataset.GetItemValue(QStringLiteral("user_id"), false, IXEncodingGB18030, 256);
    return Present(value) ? value : std::nullopt;
}
