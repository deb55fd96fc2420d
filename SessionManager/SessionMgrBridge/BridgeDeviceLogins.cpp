// The device login on type 7 (the computer logs in under its persistent identifier) and the numbered logins: the
// device login once per session from 3000 up, the account login once per session from 4000 up. Each entry goes
// through the account login's states, keyed by its type code.
#include "SessionManager/SessionMgrBridge/LoginRequest.h"

#include "platform/NotificationCenter.h"
#include "util/KivKeychain.h"

using namespace bridgelogin;

namespace {

// Logs sessions in under type 7 and under two ranges of numbered types, all in the same steps. A
// login stores its entry and starts the connection; the connected handler sends the check request;
// the login handler commits the session, keeps the returned token and oid for a later reconnect,
// and calls the caller back. A failed answer ends in the matching quit, which removes the entry,
// the session and its waiting jobs. The handlers look the entry up first and do nothing once it is
// gone, so an event arriving after a quit has no effect.
constexpr int kDeviceFirst = 3000;
constexpr int kAccountFirst = 4000;
// Keeps the ranges apart: 3000 to 3999 for devices, 4000 to 4999 for accounts. A larger size would
// let device codes run into the account range.
constexpr int kRangeSize = 1000;

QString Key(int nType)
{
    return QString::number(nType);
}

// The first code of the range without an entry; 0 when the range is full.
int FreeCode(const std::map<QString, LoginRecord>& table, int nFirst)
{
    // The lowest free code wins, so a code given up by a quit is used again: with 3000 and 3002
    // taken, the next is 3001.
    for (int nCode = nFirst; nCode < nFirst + kRangeSize; ++nCode) {
        if (!table.count(Key(nCode)))
            return nCode;
    }
    // The login methods pass this 0 on as their own failure result.
    return 0;
}

QByteArray Utf8(const QString& text)
{
    return text.toUtf8();
}

} // namespace

int64_t SessionMgrBridge::TPSer2Login(const QString& option, const SessionCallParamPtr& cb, const QString& clusterID)
{
    // One login of this kind can exist at a time. A second call gets 0, its call-back is not used,
    // and the first entry stays until TPSer2Quit.
    if (m_dictTPSer2LoginCB)
        return 0;
    // Stored before the connection starts, because OnTPSer2Connected ignores an event that has no
    // entry.
    m_dictTPSer2LoginCB = LoginRecord{QString(), option, cb, QString(), QString(), QString()};
    if (!m_pMgr->ConnectSession(this, &SessionMgrBridge::OnTPSer2Notify, 7, Utf8(clusterID).constData())) {
        // Without this reset the next attempt would be refused as already running.
        m_dictTPSer2LoginCB.reset();
        return 0;
    }
    return 7;
}

void SessionMgrBridge::OnTPSer2Connected(const std::optional<QString>& error)
{
    if (!m_dictTPSer2LoginCB)
        return;
    if (error) {
        // A shared copy keeps the caller's record alive even if the entry is removed while the
        // failure is being reported.
        const SessionCallParamPtr cb = m_dictTPSer2LoginCB->callback;
        // The login is given up only when ReportLinkFailure returns true; otherwise the entry
        // stays and a later connection can still use it.
        if (ReportLinkFailure(*m_pMgr, 7, *error, 7, cb, cb ? cb->Param : QVariant()))
            TPSer2Quit();
        return;
    }
    // Token and oid are empty on the first connection; after a successful login the request
    // carries the values kept from that answer.
    const LoginRecord& record = *m_dictTPSer2LoginCB;
    const QString text =
        WithAddress(DeviceRequest(GetTPLogin2Info(), record.token, record.oid), GetInternetIP(7));
    LogLogin("OnTPSer2Connected", text.size());
    LoginTQLGBK(kCheckName, text, 7, AnswerRecord(this, &SessionMgrBridge::OnTPSer2Login));
}

void SessionMgrBridge::OnTPSer2Login(const QVariantMap& event, const QVariant&)
{
    if (!m_dictTPSer2LoginCB)
        return;
    const CheckAnswer answer = ReadAnswer(event);
    if (answer.ok) {
        // An answer without an identifier falls back to the one held in the keychain.
        const QString identity = answer.kivID.isEmpty() ? KivKeychain::getKivIDFV() : answer.kivID;
        m_pMgr->CommitLoginSuccess("TPSer2Session", Utf8(identity).constData(), "", Utf8(answer.yyb).constData(),
                                   answer.nQSID);
        m_pMgr->SetCloudSyncType(0);
        // Only non-empty values replace the stored ones, so an answer that leaves the token out
        // does not erase the last good one.
        if (!answer.token.isEmpty())
            m_dictTPSer2LoginCB->token = answer.token;
        if (!answer.oid.isEmpty())
            m_dictTPSer2LoginCB->oid = answer.oid;
        m_dictTPSer2LoginCB->retData = answer.text;
        SetBehaviorLogininfo(QStringLiteral("1"), QString(""), QString(""));
    }
    // Copied out first, since the caller may quit inside its call-back and so clear the entry.
    const SessionCallParamPtr cb = m_dictTPSer2LoginCB->callback;
    Invoke(cb, event, cb ? cb->Param : QVariant());
    // The caller hears of the failure before the session is torn down, and the notification
    // follows the call-back only on success.
    if (!answer.ok)
        TPSer2Quit();
    else
        platform::NotificationCenter::defaultCenter().post(QStringLiteral("MSG_TPSER2_LOGIN_OK"));
}

void SessionMgrBridge::TPSer2Quit()
{
    // The entry goes first, so a handler that runs during the teardown finds nothing to work on.
    m_dictTPSer2LoginCB.reset();
    m_pMgr->DestroySession(7);
    DropJobCBs(7);
}

QStringList SessionMgrBridge::GetTPLogin2Info()
{
    // Without a login the values are derived from an empty option.
    return DeviceValues(m_dictTPSer2LoginCB ? m_dictTPSer2LoginCB->option : QString());
}

// ---- numbered device logins (3000 up) ----

int SessionMgrBridge::GetTPSer2MultiSessionTyppe() const
{
    // Only looks for a code and reserves nothing; TPSer2MultiLogin takes it by inserting the
    // entry.
    return FreeCode(m_dictTPSer2MultiConnectCB, kDeviceFirst);
}

int64_t SessionMgrBridge::TPSer2MultiLogin(const QString& option, const SessionCallParamPtr& cb,
                                           const QString& clusterID)
{
    const int nType = GetTPSer2MultiSessionTyppe();
    if (nType == 0)
        return 0;
    // This insertion claims the code and has to come before the connection, whose handler looks
    // the entry up.
    m_dictTPSer2MultiConnectCB[Key(nType)] = LoginRecord{QString(), option, cb, QString(), QString(), QString()};
    if (!m_pMgr->ConnectSession(this, &SessionMgrBridge::OnTPSer2MultiNotify, nType, Utf8(clusterID).constData())) {
        m_dictTPSer2MultiConnectCB.erase(Key(nType)); // the code is free again
        return 0;
    }
    return nType;
}

QStringList SessionMgrBridge::GetTPSer2MutilLoginInfo(int nType)
{
    auto found = m_dictTPSer2MultiConnectCB.find(Key(nType));
    return DeviceValues(found == m_dictTPSer2MultiConnectCB.end() ? QString() : found->second.option);
}

namespace {

// The second object of a numbered device login's call-back: the session id and the caller's value (null when none).
QVariant DeviceMultiParam(int nType, const SessionCallParamPtr& cb)
{
    const QVariant param = cb ? cb->Param : QVariant();
    // The list has two places in every case, so a caller without a value for session 3001 receives
    // 3001 and null.
    return QVariantList{nType, param.isValid() ? param : QVariant::fromValue(nullptr)};
}

} // namespace

void SessionMgrBridge::OnTPSer2MultiConnected(const std::optional<QString>& error, int nSessionID)
{
    auto found = m_dictTPSer2MultiConnectCB.find(Key(nSessionID));
    if (found == m_dictTPSer2MultiConnectCB.end())
        return;
    if (error) {
        const SessionCallParamPtr cb = found->second.callback;
        // Quitting removes the entry and makes the found iterator invalid, so the branch returns
        // straight after.
        if (ReportLinkFailure(*m_pMgr, nSessionID, *error, nSessionID, cb, DeviceMultiParam(nSessionID, cb)))
            TPSer2MultiQuit(nSessionID);
        return;
    }
    const QString text = WithAddress(
        DeviceRequest(GetTPSer2MutilLoginInfo(nSessionID), found->second.token, found->second.oid),
        GetInternetIP(nSessionID));
    LogLogin("OnTPSer2MultiConnected", text.size());
    // The session number travels with the request, which lets one answer handler serve the whole
    // range.
    LoginTQLGBK(kCheckName, text, nSessionID, AnswerRecord(this, &SessionMgrBridge::OnTPSer2MultiLogin, nSessionID));
}

void SessionMgrBridge::OnTPSer2MultiLogin(const QVariantMap& event, const QVariant& sessionID)
{
    const int nType = sessionID.toInt();
    auto found = m_dictTPSer2MultiConnectCB.find(Key(nType));
    if (found == m_dictTPSer2MultiConnectCB.end())
        return;
    // The reference is good only until the call-back runs, because the caller may quit there;
    // nothing below the call uses it.
    LoginRecord& entry = found->second;
    const CheckAnswer answer = ReadAnswer(event);
    if (answer.ok) {
        const QString identity = answer.kivID.isEmpty() ? KivKeychain::getKivIDFV() : answer.kivID;
        // The client name counts from the start of the range: code 3002 becomes
        // "TPSer2MultiSession2".
        const QByteArray client = QStringLiteral("TPSer2MultiSession%1").arg(nType - kDeviceFirst).toUtf8();
        m_pMgr->CommitLoginSuccess(client.constData(), Utf8(identity).constData(), "", Utf8(answer.yyb).constData(),
                                   answer.nQSID);
        if (!answer.token.isEmpty())
            entry.token = answer.token;
        if (!answer.oid.isEmpty())
            entry.oid = answer.oid;
        entry.retData = answer.text;
    }
    const SessionCallParamPtr cb = entry.callback;
    Invoke(cb, event, DeviceMultiParam(nType, cb));
    // If the caller already quit inside the call-back, this finds no entry and does nothing more.
    if (!answer.ok)
        TPSer2MultiQuit(nType);
}

void SessionMgrBridge::TPSer2MultiQuit(int nType)
{
    // The session is touched only if an entry was removed, so a repeated quit or an unknown code
    // has no effect.
    if (m_dictTPSer2MultiConnectCB.erase(Key(nType))) {
        m_pMgr->DestroySession(nType);
        DropJobCBs(nType);
    }
}

// ---- numbered account logins (4000 up) ----

int SessionMgrBridge::GetTPSerMultiSessionTyppe() const
{
    return FreeCode(m_dictTPSerMultiConnectCB, kAccountFirst);
}

int64_t SessionMgrBridge::TPSerMultiLogin(const QString& name, const QString& option, const SessionCallParamPtr& cb,
                                          const QString& clusterID)
{
    const int nType = GetTPSerMultiSessionTyppe();
    if (nType == 0)
        return 0;
    // Unlike the device logins, the entry also keeps the name given by the caller.
    m_dictTPSerMultiConnectCB[Key(nType)] = LoginRecord{name, option, cb, QString(), QString(), QString()};
    if (!m_pMgr->ConnectSession(this, &SessionMgrBridge::OnTPSerMultiNotify, nType, Utf8(clusterID).constData())) {
        m_dictTPSerMultiConnectCB.erase(Key(nType));
        return 0;
    }
    return nType;
}

QStringList SessionMgrBridge::GetTPSerMultiLoginInfo(int nType)
{
    auto found = m_dictTPSerMultiConnectCB.find(Key(nType));
    // A code without an entry reads as an empty option rather than failing.
    return AccountValues(found == m_dictTPSerMultiConnectCB.end() ? QString() : found->second.option);
}

void SessionMgrBridge::OnTPSerMultiConnected(const std::optional<QString>& error, int nSessionID)
{
    auto found = m_dictTPSerMultiConnectCB.find(Key(nSessionID));
    if (found == m_dictTPSerMultiConnectCB.end())
        return;
    if (error) {
        const SessionCallParamPtr cb = found->second.callback;
        if (ReportLinkFailure(*m_pMgr, nSessionID, *error, nSessionID, cb, cb ? cb->Param : QVariant()))
            TPSerMultiQuit(nSessionID);
        return;
    }
    const LoginRecord& entry = found->second;
    // The first connection sends the caller's option as it was given. Once a token is held, the
    // request is rebuilt from the stored account values, the token and the oid.
    QString text = entry.token.isEmpty()
                       ? entry.option
                       : AccountRelogin(GetTPSerMultiLoginInfo(nSessionID), entry.token, entry.oid);
    text = WithAddress(text, GetInternetIP(nSessionID));
    LogLogin("OnTPSerMultiConnected", text.size());
    // The request name comes from the entry, where the device logins use the fixed kCheckName.
    LoginTQLGBK(entry.info, text, nSessionID, AnswerRecord(this, &SessionMgrBridge::OnTPSerMultiLogin, nSessionID));
}

void SessionMgrBridge::OnTPSerMultiLogin(const QVariantMap& event, const QVariant& sessionID)
{
    const int nType = sessionID.toInt();
    auto found = m_dictTPSerMultiConnectCB.find(Key(nType));
    if (found == m_dictTPSerMultiConnectCB.end())
        return;
    const CheckAnswer answer = ReadAnswer(event);
    if (answer.ok) {
        const QStringList stored = GetTPSerMultiLoginInfo(nType);
        // The first account value is handed over as the user, so the session is committed under
        // what the caller logged in with.
        TPSerMultiLoginSuccess(nType, answer.kivID, stored[0], answer.yyb, answer.nQSID);
        // A login that completes while the background flag is set runs the background step again,
        // now with this session committed.
        if (m_bEnterBackground)
            EnterBackground();
        // The entry may have gone with a quit of the caller's: look it up again.
        found = m_dictTPSerMultiConnectCB.find(Key(nType));
        if (found == m_dictTPSerMultiConnectCB.end())
            return;
        if (!answer.token.isEmpty())
            found->second.token = answer.token;
        if (!answer.oid.isEmpty())
            found->second.oid = answer.oid;
        found->second.retData = answer.text;
    }
    // The copy holds the caller's record through the call, whatever the caller does to the table.
    const SessionCallParamPtr cb = found->second.callback;
    Invoke(cb, event, cb ? cb->Param : QVariant());
    if (!answer.ok)
        TPSerMultiQuit(nType);
}

void SessionMgrBridge::TPSerMultiLoginSuccess(int nSessionID, const QString& kivID, const QString& userID,
                                              const QString& branchID, int nQSID)
{
    // Code 4005 gives "TPSerMultiSession5".
    const QByteArray client = QStringLiteral("TPSerMultiSession%1").arg(nSessionID - kAccountFirst).toUtf8();
    // The converted texts are temporaries that live until this statement ends, so the pointers are
    // valid only during the call. An empty identifier is passed as null, without the keychain
    // fallback of the device logins.
    m_pMgr->CommitLoginSuccess(client.constData(), kivID.isEmpty() ? nullptr : Utf8(kivID).constData(),
                               Utf8(userID).constData(), Utf8(branchID).constData(), nQSID);
}

void SessionMgrBridge::TPSerMultiQuit(int nType)
{
    // The erased count guards the teardown just as it does for the numbered device logins.
    if (m_dictTPSerMultiConnectCB.erase(Key(nType))) {
        m_pMgr->DestroySession(nType);
        DropJobCBs(nType);
    }
}
