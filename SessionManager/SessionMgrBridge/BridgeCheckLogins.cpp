// The account-check logins that need the rights "S" and "Z": the level-2 check on the quote session (0) and the
// multi-sessions from 5000 up, each on a session of its own that its login commits. A successful answer's token and
// OID are kept for the silent check after the session has reconnected by itself.
#include "SessionManager/SessionMgrBridge/LoginRequest.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/Interfaces.h"
#include "client/ix/IXCommon.h"

#include <QPointer>

using namespace bridgelogin;

namespace {

// A login stores a CheckLogin record, connects its session, sends the check request once
// connected, judges the answer and reports to the caller; a refused check also ends the session.
// The level-2 check has one record, m_dictHQL2LoginCB, while the multi-sessions keep theirs in
// m_dictKivMultiConnectCB by session code. The record stays after success, so a later connection
// runs the same path again with the token it kept. Handlers do nothing when their record is gone,
// which makes late events harmless after a quit.
constexpr int kKivMultiFirst = 5000;

QString Key(int nType)
{
    return QString::number(nType);
}

// A missing key gives an empty string, so callers treat absent and empty alike.
QString Value(const QVariantMap& dict, const char* lpszKey)
{
    return dict.value(QString::fromLatin1(lpszKey)).toString();
}

// A report of the bridge's own: the number under "ERR_CODE" and "ERR_TYPE", and the text.
QVariantMap OwnError(int nCode, const QString& info)
{
    return {{QStringLiteral("ERR_CODE"), nCode}, {QStringLiteral("ERR_TYPE"), nCode}, {QStringLiteral("ERR_INFO"), info}};
}

// The reported number tells the caller what became of the session: after kLinkFailedAfterCommit it
// is kept, after the other three it is ended.
enum : int {
    kLinkFailedFirst = 400600,
    kPutOut = 400601,
    kNoRights = 400602,
    kLinkFailedAfterCommit = 400603,
};

} // namespace

// Builds a first check from the caller's options, or a repeated one from what the last good answer
// left in the record. The field order is that of the vector.
QString SessionMgrBridge::CheckRequest(const CheckLogin& record, int nType) const
{
    const QVariantMap& dict = record.option;
    // The kept token alone decides this; it is empty until an answer has supplied one.
    const bool bRelogin = !record.token.isEmpty();
    const QString deviceToken = Value(dict, "DEVICETOKEN");
    std::vector<std::pair<QString, QString>> fields;
    // A repeat replaces both the login type and the token: the caller's own type would not go with
    // a token it never supplied.
    fields.emplace_back(QStringLiteral("LoginType"), bRelogin ? QStringLiteral("5") : Value(dict, "LOGINTYPE"));
    fields.emplace_back(QStringLiteral("Token"), bRelogin ? record.token : Value(dict, "TOKEN"));
    fields.emplace_back(QStringLiteral("MobileMachineInfo"), Value(dict, "MMINFO"));
    // SSOMode and InputQSID are left out when empty, whereas the other fields are sent with an
    // empty value.
    if (!Value(dict, "SSOMODE").isEmpty())
        fields.emplace_back(QStringLiteral("SSOMode"), Value(dict, "SSOMODE"));
    if (!Value(dict, "QSID").isEmpty())
        fields.emplace_back(QStringLiteral("InputQSID"), Value(dict, "QSID"));
    // Chosen apart from the token: an answer may have brought one without the other.
    fields.emplace_back(QStringLiteral("OID"), record.oid.isEmpty() ? Value(dict, "OID") : record.oid);
    fields.emplace_back(QStringLiteral("PTYPE"), deviceToken.isEmpty() ? QStringLiteral("-1") : QStringLiteral("2"));
    fields.emplace_back(QStringLiteral("PTOKEN"), deviceToken);
    fields.emplace_back(QStringLiteral("CHANNEL"), QStringLiteral("2"));
    if (bRelogin) {
        fields.emplace_back(QStringLiteral("Reconnect"), QStringLiteral("1"));
        fields.emplace_back(QStringLiteral("NotUpdateDevice"), QStringLiteral("1"));
    }
    IXCommon dataset;
    // The empty text returned here is refused by TextCall, so no job is started and no index is
    // used.
    if (!dataset.WriteInit(kCheckName, 4096))
        return QString();
    // Null strings are replaced by empty ones, so an option the caller did not give is still
    // written as a field.
    for (const auto& field : fields)
        dataset.SetItemValue(field.first, field.second.isNull() ? QString("") : field.second, false);
    // const: GetInternetIP only asks the session object.
    return WithAddress(RequestText(dataset), const_cast<SessionMgrBridge*>(this)->GetInternetIP(nType));
}

// Returns true only if the transport, the answer's own return number and the rights all pass. On
// the way it updates the record and runs the commit, so both may have happened even when it
// returns false for missing rights.
bool SessionMgrBridge::CheckAnswerStands(CheckLogin& record, const QVariantMap& event, QVariantMap& report,
                                         const std::function<void(const QString&, const QString&, int)>& commit)
{
    if (event.value(QStringLiteral("ERR_CODE")).toInt() != 0)
        return false;
    IXCommon answer;
    // Two ways to fail: the data cannot be read as a "checkuser" answer, or it reads well but
    // carries a return number other than 0. The report then stays as it came.
    if (!answer.ReadInit(QStringLiteral("checkuser"), event.value(QStringLiteral("KEY_DATA")).toString()) ||
        answer.GetReturnNo() != 0)
        return false;
    // The fields below are read from the current line, so this must come first.
    answer.MoveToLine(1);
    auto value = [&](const char* lpszName) {
        return answer.GetItemValue(QString::fromLatin1(lpszName), false, IXEncodingUTF8, 1024).value_or(QString());
    };
    // An empty token in the answer leaves the kept one in place; the same goes for the OID.
    if (const QString token = value("Token"); !token.isEmpty())
        record.token = token;
    if (const QString oid = value("OID"); !oid.isEmpty())
        record.oid = oid;
    // The level-2 check passes no function here, so it commits nothing.
    if (commit)
        commit(value("KIVID"), value("YYB"), value("QSID").toInt());
    const QString rights = value("RightEx");
    // Login type "99" skips the test. Otherwise both capital letters must be present, in any
    // order: "ZS" passes, "S" alone does not.
    if (Value(record.option, "LOGINTYPE") != QLatin1String("99") &&
        (!rights.contains(QLatin1Char('S')) || !rights.contains(QLatin1Char('Z')))) {
        // Written over the answer's entries of the same names, so the caller sees 400602 although
        // the server reported success; the other entries stay.
        const QVariantMap refused = OwnError(kNoRights, QStringLiteral("没有权限"));
        for (auto it = refused.begin(); it != refused.end(); ++it)
            report.insert(it.key(), it.value());
        return false;
    }
    return true;
}

// ---- level-2 check on the quote session ----

bool SessionMgrBridge::HQL2Login(const QVariantMap& dict, const SessionCallParamPtr& cb, const QString& clusterID)
{
    // A quote session already waited for would never tell this login of its connection.
    if (dict.isEmpty() || m_dictHQL2LoginCB || m_dictConnectCB.count(Key(0)))
        return false;
    // Stored before connecting, because OnHQL2Connected ignores a connection that has no record.
    m_dictHQL2LoginCB = CheckLogin{dict, cb, QString(), QString()};
    auto connect = std::make_shared<SessionCallParam>();
    // The connect callback can outlive the bridge; the guarded pointer turns null then and the
    // call is skipped.
    QPointer<SessionMgrBridge> bridge(this);
    connect->ConnectSel = [bridge](const QVariant& value) {
        if (bridge)
            bridge->OnHQL2Connected(value.isNull() ? std::nullopt : std::optional<QString>(value.toString()));
    };
    // A null value reported to the callback above means connected, any other is the error text; a
    // start that fails at once is told by the return value alone.
    if (!ConnectSession(0, connect, clusterID)) {
        m_dictHQL2LoginCB.reset(); // a later start may try again
        return false;
    }
    return true;
}

void SessionMgrBridge::OnHQL2Connected(const std::optional<QString>& error)
{
    if (!m_dictHQL2LoginCB)
        return;
    if (!error) {
        HQL2SendCheckUser();
        return;
    }
    // Copied out of the record, since HQL2Quit drops the record and the callback itself might do
    // so too.
    const SessionCallParamPtr cb = m_dictHQL2LoginCB->callback;
    // Being put out is tested first, so it ends the session even when a login was committed
    // before.
    if (*error == QLatin1String("E_PKickout")) {
        Invoke(cb, OwnError(kPutOut, *error), cb ? cb->Param : QVariant());
        HQL2Quit();
    } else if (EverCommitted(*m_pMgr, 0)) {
        // No quit here: the record stays, so the next connection can repeat the check with the
        // kept token.
        Invoke(cb, OwnError(kLinkFailedAfterCommit, *error), cb ? cb->Param : QVariant());
    } else {
        QVariantMap report = OwnError(kLinkFailedFirst, *error);
        // Added only for a link that failed before any commit, which sets this report apart from
        // the other two.
        report.insert(QStringLiteral("CON_ERR"), 0);
        Invoke(cb, report, cb ? cb->Param : QVariant());
        HQL2Quit();
    }
}

// Also serves the repeat after a reconnection. The request goes as UTF-8 through CallTQL, unlike
// that of the multi-sessions.
bool SessionMgrBridge::HQL2SendCheckUser()
{
    if (!m_dictHQL2LoginCB)
        return false;
    const QString text = CheckRequest(*m_dictHQL2LoginCB, 0);
    LogLogin("HQL2SendCheckUser", text.size());
    return CallTQL(kCheckName, text, 0, AnswerRecord(this, &SessionMgrBridge::OnHQL2Login)) != 0;
}

// The answer may come after a quit, when there is no caller left to tell. The report starts as a
// copy of the event, so the caller receives the server's data with any rights error laid over it.
void SessionMgrBridge::OnHQL2Login(const QVariantMap& event, const QVariant&)
{
    if (!m_dictHQL2LoginCB)
        return;
    QVariantMap report = event;
    const bool bOk = CheckAnswerStands(*m_dictHQL2LoginCB, event, report, nullptr);
    const SessionCallParamPtr cb = m_dictHQL2LoginCB->callback;
    // The caller is told before the session ends, so it learns the reason first.
    Invoke(cb, report, cb ? cb->Param : QVariant());
    if (!bOk)
        HQL2Quit();
}

// The record goes first, so nothing that HQQuit sets off can find it and report to the caller
// again.
void SessionMgrBridge::HQL2Quit()
{
    m_dictHQL2LoginCB.reset();
    HQQuit();
}

// ---- multi-sessions ----

int SessionMgrBridge::GetKivMultiSessionTyppe() const
{
    // The range has no upper end; the table cannot hold every code, so a free one is always found.
    int nType = kKivMultiFirst;
    // Finds the lowest free code, so codes are reused: with 5000 and 5002 taken it gives 5001.
    while (m_dictKivMultiConnectCB.count(Key(nType)))
        ++nType;
    return nType;
}

// Returns the session code, 5000 or more, which the caller needs for a later quit, or 0 when the
// connection cannot be started.
int64_t SessionMgrBridge::KivMultiSessionLogin(const QVariantMap& dict, const SessionCallParamPtr& cb,
                                               const QString& clusterID)
{
    const int nType = GetKivMultiSessionTyppe();
    // The entry both reserves the code and lets the connection handler find the login, so it must
    // be there before ConnectSession runs.
    m_dictKivMultiConnectCB[Key(nType)] = CheckLogin{dict, cb, QString(), QString()};
    if (!m_pMgr->ConnectSession(this, &SessionMgrBridge::OnKivMultiSessionNotify, nType,
                                clusterID.toUtf8().constData())) {
        m_dictKivMultiConnectCB.erase(Key(nType)); // the code is free again
        return 0;
    }
    return nType;
}

// Called for the first connection and for later ones alike; without an error each leads to a new
// check.
void SessionMgrBridge::OnKivMultiSessionConnected(const std::optional<QString>& error, int nSessionID)
{
    auto found = m_dictKivMultiConnectCB.find(Key(nSessionID));
    if (found == m_dictKivMultiConnectCB.end())
        return;
    if (!error) {
        KivMultiSessionSendCheckUser(nSessionID);
        return;
    }
    const SessionCallParamPtr cb = found->second.callback;
    QVariantMap report;
    bool bQuit = true;
    if (*error == QLatin1String("E_PKickout")) {
        report = OwnError(kPutOut, *error);
    } else if (EverCommitted(*m_pMgr, nSessionID)) {
        report = OwnError(kLinkFailedAfterCommit, *error);
        // The session had a committed login, so it is left to reconnect and its entry and code are
        // kept.
        bQuit = false;
    } else {
        report = OwnError(kLinkFailedFirst, *error);
        report.insert(QStringLiteral("CON_ERR"), 0);
    }
    // One callback may serve several sessions; the code tells it which one is meant.
    report.insert(QStringLiteral("KEY_SESSIONID"), nSessionID);
    // The callback may quit this session and so erase the entry; after this line only the code is
    // used, not the iterator.
    Invoke(cb, report, cb ? cb->Param : QVariant());
    if (bQuit)
        KivMultiSessionQuit(nSessionID);
}

// The code travels with the answer record and comes back as the handler's second argument, as the
// answer has to find its own entry.
bool SessionMgrBridge::KivMultiSessionSendCheckUser(int nSessionID)
{
    auto found = m_dictKivMultiConnectCB.find(Key(nSessionID));
    if (found == m_dictKivMultiConnectCB.end())
        return false;
    const QString text = CheckRequest(found->second, nSessionID);
    LogLogin("KivMultiSessionSendCheckUser", text.size());
    return LoginTQLGBK(kCheckName, text, nSessionID,
                       AnswerRecord(this, &SessionMgrBridge::OnKivMultiSessionLogin, nSessionID)) != 0;
}

void SessionMgrBridge::OnKivMultiSessionLogin(const QVariantMap& event, const QVariant& sessionID)
{
    const int nType = sessionID.toInt();
    auto found = m_dictKivMultiConnectCB.find(Key(nType));
    if (found == m_dictKivMultiConnectCB.end())
        return;
    QVariantMap report = event;
    // The login is committed before the rights test, as the server accepted it.
    const bool bOk = CheckAnswerStands(found->second, event, report,
                                       [&](const QString& kivID, const QString& yyb, int nQSID) {
                                           // The account's ID stands in for the user ID as well,
                                           // and YYB becomes the branch.
                                           KivMultiSessionLoginSuccess(nType, kivID, kivID, yyb, nQSID);
                                       });
    report.insert(QStringLiteral("KEY_SESSIONID"), nType);
    // Taken from the entry before the call, so the callback object survives even if it removes its
    // own session.
    const SessionCallParamPtr cb = found->second.callback;
    Invoke(cb, report, cb ? cb->Param : QVariant());
    if (!bOk)
        KivMultiSessionQuit(nType);
}

// The client name counts from 0: code 5003 commits under "KivMultiSession3". An empty ID is passed
// as null, while an empty user or branch goes as an empty text.
void SessionMgrBridge::KivMultiSessionLoginSuccess(int nSessionID, const QString& kivID, const QString& userID,
                                                   const QString& branchID, int nQSID)
{
    const std::string client = "KivMultiSession" + std::to_string(nSessionID - kKivMultiFirst);
    const QByteArray identity = kivID.toUtf8();
    m_pMgr->CommitLoginSuccess(client.c_str(), identity.isEmpty() ? nullptr : identity.constData(),
                               userID.toUtf8().constData(), branchID.toUtf8().constData(), nQSID);
}

// Erasing the entry is also the test for being done: a second quit, such as one from the caller's
// callback followed by the handler's own, returns at once and cannot destroy the session twice.
void SessionMgrBridge::KivMultiSessionQuit(int nType)
{
    if (!m_dictKivMultiConnectCB.erase(Key(nType)))
        return;
    m_pMgr->DestroySession(nType);
    // Unanswered jobs of this code are dropped too, so a new session that reuses the code does not
    // inherit them.
    DropJobCBs(nType);
}
