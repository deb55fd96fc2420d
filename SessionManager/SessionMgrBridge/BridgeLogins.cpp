// The account-server login on type 6: the caller's check goes out once the session is connected, a successful
// answer commits the login and keeps the token, and after a reconnection the bridge logs in again by itself with
// that token. A link failure before the first commit ends the login; after it the session reconnects alone.
#include "SessionManager/SessionMgrBridge/LoginRequest.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/Interfaces.h"
#include "client/ix/IXCommon.h"
#include "platform/NotificationCenter.h"
#include "util/KivKeychain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace bridgelogin {

// The fields are written in the order of the list. A dataset that cannot be started gives a null
// text.
QString BuildCheck(const std::vector<std::pair<QString, QString>>& fields)
{
    IXCommon dataset;
    if (!dataset.WriteInit(kCheckName, 2048))
        return QString();
    for (const auto& field : fields)
        dataset.SetItemValue(field.first, field.second, false);
    return SessionMgrBridge::RequestText(dataset);
}

// The result has one value for each field asked for, in the same order, even when the request
// cannot be read. The callers rely on this and index it without checking its size.
QStringList RequestValues(const QString& option, const std::vector<std::pair<QString, int>>& fields)
{
    IXCommon dataset;
    const bool bRead = dataset.ReadInit(kCheckName, option) && dataset.MoveToLine(1);
    QStringList values;
    for (const auto& field : fields) {
        // A missing value is the empty text, which a request then carries as an empty field.
        std::optional<QString> value;
        if (bRead)
            value = dataset.GetItemValue(field.first, false, IXEncodingGB18030, field.second);
        values.append(value && !value->isNull() ? *value : QString(QLatin1String("")));
    }
    return values;
}

// AccountRelogin and OnTPSerLogin pick these values by position: 0 account, 1 "InputZHLB", 2
// "MachineInfo", 3 "SSOMode", 4 "MobileMachineInfo", 5 "PTOKEN". A new field belongs at the end.
QStringList AccountValues(const QString& option)
{
    return RequestValues(option, {{QStringLiteral("InputZH"), 256},
                                  {QStringLiteral("InputZHLB"), 256},
                                  {QStringLiteral("MachineInfo"), 1024},
                                  {QStringLiteral("SSOMode"), 256},
                                  {QStringLiteral("MobileMachineInfo"), 1024},
                                  {QStringLiteral("PTOKEN"), 256}});
}

// DeviceRequest picks these values by position, and the order differs from AccountValues: "PTOKEN"
// is 1 here and 5 there, so the two lists must not be exchanged.
QStringList DeviceValues(const QString& option)
{
    QStringList values = RequestValues(option, {{QStringLiteral("MobileMachineInfo"), 1024},
                                                {QStringLiteral("PTOKEN"), 256},
                                                {QStringLiteral("CHANNEL"), 256},
                                                {QStringLiteral("OID"), 256},
                                                {QStringLiteral("SSOMode"), 256}});
    // "CHANNEL" is the one value with a default, since DeviceRequest sends it without testing for
    // an empty text.
    if (values[2].isEmpty())
        values[2] = QStringLiteral("0");
    return values;
}

// The ok mark is set last, after three tests: no error code, a readable dataset and return number
// 0. A refused check keeps its text but carries no token or other values.
CheckAnswer ReadAnswer(const QVariantMap& event)
{
    CheckAnswer answer;
    // An event without "ERR_CODE" converts to 0 and passes this test; whether it counts as a
    // success then depends on its data.
    if (event.value(QStringLiteral("ERR_CODE")).toInt() != 0)
        return answer;
    answer.text = event.value(QStringLiteral("KEY_DATA")).toString();
    IXCommon dataset;
    if (!dataset.ReadInit(kCheckName, answer.text) || dataset.GetReturnNo() != 0)
        return answer;
    dataset.MoveToLine(1);
    auto value = [&](const char* lpszName) {
        // Answers are read as UTF-8, whereas RequestValues reads a request as GB18030. A value
        // that is absent becomes an empty text, and "QSID" then becomes 0.
        return dataset.GetItemValue(QString::fromLatin1(lpszName), false, IXEncodingUTF8, 1024).value_or(QString());
    };
    answer.kivID = value("KIVID");
    answer.yyb = value("YYB");
    answer.nQSID = value("QSID").toInt();
    answer.token = value("Token");
    answer.oid = value("OID");
    answer.ok = true;
    return answer;
}

// Either the record or its function may be missing, and the event is then dropped without a word.
void Invoke(const SessionCallParamPtr& cb, const QVariantMap& event, const QVariant& param)
{
    if (cb && cb->Sel)
        cb->Sel(event, param);
}

// Only the length is logged, because the request text carries the account and the token. The line
// number is that of this helper, so the function name passed in tells where the entry came from.
void LogLogin(const char* lpszFunction, qsizetype nLength)
{
    CoreLogLine(XLOG_INFO, 0, __LINE__, "SessionManager/SessionMgrBridge", "%s: %d bytes", lpszFunction,
                static_cast<int>(nLength));
}

namespace {

// "PTYPE" and "PTOKEN" of a request: a push token when there is one.
void AddPushToken(std::vector<std::pair<QString, QString>>& fields, const QString& token)
{
    // Both fields are added in either case: "-1" with an empty token, or "2" with the token. They
    // go at the end of the list, so the place of the call sets their place in the request.
    fields.emplace_back(QStringLiteral("PTYPE"), token.isEmpty() ? QStringLiteral("-1") : QStringLiteral("2"));
    fields.emplace_back(QStringLiteral("PTOKEN"), token.isEmpty() ? QString("") : token);
}

} // namespace

// The list must come from AccountValues, as positions up to 5 are read. The token takes the place
// of whatever the first request used to prove the account.
QString AccountRelogin(const QStringList& stored, const QString& token, const QString& oid)
{
    std::vector<std::pair<QString, QString>> fields{{QStringLiteral("InputZH"), stored[0]},
                                                    {QStringLiteral("Token"), token}};
    if (!stored[1].isEmpty())
        fields.emplace_back(QStringLiteral("InputZHLB"), stored[1]);
    fields.emplace_back(QStringLiteral("MachineInfo"), stored[2]);
    // The mode is fixed for a repeated login; the caller's own "SSOMode" at position 3 is not
    // used.
    fields.emplace_back(QStringLiteral("SSOMode"), QStringLiteral("2"));
    fields.emplace_back(QStringLiteral("LoginType"), QStringLiteral("2"));
    if (!oid.isEmpty())
        fields.emplace_back(QStringLiteral("OID"), oid);
    fields.emplace_back(QStringLiteral("MobileMachineInfo"), stored[4]);
    AddPushToken(fields, stored[5]);
    fields.emplace_back(QStringLiteral("CHANNEL"), QStringLiteral("2"));
    return BuildCheck(fields);
}

// The list must come from DeviceValues. The account field is filled with the device's identifier
// from the keychain, so the same request form serves a login without a user.
QString DeviceRequest(const QStringList& stored, const QString& token, const QString& oid)
{
    std::vector<std::pair<QString, QString>> fields{{QStringLiteral("InputZH"), KivKeychain::getKivIDFV()},
                                                    {QStringLiteral("InputZHLB"), QStringLiteral("0")},
                                                    {QStringLiteral("MachineInfo"), stored[0]}};
    // A token selects login type 2; without one, type 99 is sent and the token field is left out
    // altogether.
    if (!token.isEmpty()) {
        fields.emplace_back(QStringLiteral("Token"), token);
        fields.emplace_back(QStringLiteral("LoginType"), QStringLiteral("2"));
    } else {
        fields.emplace_back(QStringLiteral("LoginType"), QStringLiteral("99"));
    }
    fields.emplace_back(QStringLiteral("MobileMachineInfo"), stored[0]);
    AddPushToken(fields, stored[1]);
    fields.emplace_back(QStringLiteral("CHANNEL"), stored[2]);
    // An identifier passed in wins over the one in the caller's request, and if both are empty the
    // field is not sent.
    const QString sentOID = oid.isEmpty() ? stored[3] : oid;
    if (!sentOID.isEmpty())
        fields.emplace_back(QStringLiteral("OID"), sentOID);
    if (!stored[4].isEmpty())
        fields.emplace_back(QStringLiteral("SSOMode"), stored[4]);
    return BuildCheck(fields);
}

// The text is a copy, so the stored request keeps its placeholder and each reconnection can fill
// in the address that holds at that time. A text without the placeholder comes back unchanged.
QString WithAddress(QString text, const QString& address)
{
    return text.replace(QLatin1String(CAppInfo::kAddressPlaceholder), address);
}

// A session that does not exist counts as never logged in, so a link failure is then reported and
// not waited out.
bool EverCommitted(SessionMgr& mgr, int nType)
{
    kiv::mobile::ISession* pSession = mgr.FindSession(nType);
    return pSession && pSession->IsEverLogin();
}

// True means that the caller has been told and the login is over, which leaves the clean-up to the
// calling method. False means that nothing was reported and the record must be kept for the
// reconnection.
bool ReportLinkFailure(SessionMgr& mgr, int nType, const QString& error, const QVariant& conErr,
                       const SessionCallParamPtr& cb, const QVariant& second)
{
    if (EverCommitted(mgr, nType))
        return false; // the session reconnects by itself and the login goes on with its token
    Invoke(cb, {{QStringLiteral("ERR_INFO"), error}, {QStringLiteral("CON_ERR"), conErr}}, second);
    return true;
}

SessionCallParamPtr AnswerRecord(SessionMgrBridge* pBridge,
                                 void (SessionMgrBridge::*method)(const QVariantMap&, const QVariant&),
                                 const QVariant& param)
{
    auto record = std::make_shared<SessionCallParam>();
    // The record may outlive the bridge. The weak pointer becomes null when the bridge is
    // destroyed, and a late answer is then dropped.
    QPointer<SessionMgrBridge> bridge(pBridge);
    record->Sel = [bridge, method](const QVariantMap& event, const QVariant& value) {
        if (bridge)
            (bridge.data()->*method)(event, value);
    };
    record->Param = param;
    return record;
}

} // namespace bridgelogin

using namespace bridgelogin;

// Returns the session type 6 when the login has started and 0 when it has not. The record stays
// after a successful login, so a second start is refused until TPSerQuit has cleared it.
int64_t SessionMgrBridge::TPSerLogin(const QString& name, const QString& option, const SessionCallParamPtr& cb,
                                     const QString& clusterID)
{
    if (m_dictTPSerLoginCB)
        return 0;
    // The record has to be in place before the session is connected, because OnTPSerConnected
    // ignores a connect event that finds none.
    m_dictTPSerLoginCB = LoginRecord{name, option, cb, QString(), QString(), QString()};
    const QByteArray cluster = clusterID.toUtf8();
    if (!m_pMgr->ConnectSession(this, &SessionMgrBridge::OnTPSerNotify, 6, cluster.constData())) {
        // A record kept here would refuse every later start and never be answered.
        m_dictTPSerLoginCB.reset();
        return 0;
    }
    return 6;
}

// The text built here becomes the stored request, from which GetTPLoginInfo later takes its
// values. As it has no account field, the user passed on at the commit is empty.
int64_t SessionMgrBridge::TPSerLoginWithDict(const QVariantMap& dict, const SessionCallParamPtr& cb,
                                             const QString& clusterID)
{
    auto text = [&](const char* lpszKey) {
        const QString value = dict.value(QString::fromLatin1(lpszKey)).toString();
        return value.isNull() ? QString(QLatin1String("")) : value;
    };
    // No "InputZH": the token names the account.
    std::vector<std::pair<QString, QString>> fields{{QStringLiteral("LoginType"), QStringLiteral("2")},
                                                    {QStringLiteral("Token"), text("TOKEN")},
                                                    {QStringLiteral("MobileMachineInfo"), text("MMINFO")},
                                                    {QStringLiteral("OID"), text("OID")}};
    AddPushToken(fields, text("DEVICETOKEN"));
    fields.emplace_back(QStringLiteral("CHANNEL"), QStringLiteral("2"));
    return TPSerLogin(kCheckName, BuildCheck(fields), cb, clusterID);
}

// The dictionary is not used. This only sends the device's identifier, as an array with one
// object, and leaves the login record and the session alone; ending those is the work of
// TPSerQuit.
void SessionMgrBridge::TPSerLogoutWithDict(const QVariantMap&, const SessionCallParamPtr& cb)
{
    const QJsonArray devices{QJsonObject{{QStringLiteral("DEVICE_TOKEN"), KivKeychain::getKivIDFV()}}};
    const QString text = QString::fromUtf8(QJsonDocument(devices).toJson(QJsonDocument::Compact));
    CallTQL(QStringLiteral("PUL.device_offline"), text, 6, cb);
}

// Runs for the first connection and for each reconnection, and the stored token decides which
// request goes out.
void SessionMgrBridge::OnTPSerConnected(const std::optional<QString>& error)
{
    if (!m_dictTPSerLoginCB)
        return; // the login has ended; its session goes with it
    if (error) {
        // The callback is copied because it may itself end the login and so clear the record that
        // holds it.
        const SessionCallParamPtr cb = m_dictTPSerLoginCB->callback;
        if (ReportLinkFailure(*m_pMgr, 6, *error, 6, cb, cb ? cb->Param : QVariant()))
            TPSerQuit();
        return;
    }
    const LoginRecord& record = *m_dictTPSerLoginCB;
    // The token is empty until a successful answer brings one, so the caller's own request is sent
    // first. Once a token is stored, a later connect event sends the request built by
    // AccountRelogin.
    QString text = record.token.isEmpty() ? record.option
                                          : AccountRelogin(GetTPLoginInfo(), record.token, record.oid);
    text = WithAddress(text, GetInternetIP(6));
    LogLogin("OnTPSerConnected", text.size());
    LoginTQLGBK(record.info, text, 6, AnswerRecord(this, &SessionMgrBridge::OnTPSerLogin));
}

void SessionMgrBridge::OnTPSerLogin(const QVariantMap& event, const QVariant&)
{
    // The login may have been ended while the check was under way, and its answer then has nobody
    // to go to.
    if (!m_dictTPSerLoginCB)
        return;
    const CheckAnswer answer = ReadAnswer(event);
    if (answer.ok) {
        const QStringList stored = GetTPLoginInfo();
        // The commit comes before the callback and the notification, so whoever is told of the
        // success finds the session already logged in.
        TPSerLoginSuccess(answer.kivID, stored[0], answer.yyb, answer.nQSID);
        // An answer without a token leaves the earlier one in place, so the next reconnection can
        // still use it. The identifier below is treated the same way.
        if (!answer.token.isEmpty())
            m_dictTPSerLoginCB->token = answer.token;
        if (!answer.oid.isEmpty()) {
            m_dictTPSerLoginCB->oid = answer.oid;
            kiv::mobile::IAppCore* pCore = m_pMgr->AppCore();
            kiv::mobile::IDataService* pCloud =
                pCore ? pCore->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), "CloudSvc") : nullptr;
            // The identifier is passed on only while the named client exists. The core needs no
            // test of its own here, since the service could not have been found without it.
            if (pCloud && pCore->FindIMBClientByName("TPSerSession")) {
                const QByteArray oid = answer.oid.toUtf8();
                pCloud->SetOpt("OID", oid.constData());
            }
        }
        m_dictTPSerLoginCB->retData = answer.text;
        if (m_bEnterBackground)
            EnterBackground();
        SetBehaviorLogininfo(QStringLiteral("1"), QString(""), QString(""));
    }
    // The callback hears of repeated logins as well as the first, so it must expect to be called
    // more than once. It is copied because it may end the login and clear the record.
    const SessionCallParamPtr cb = m_dictTPSerLoginCB->callback;
    Invoke(cb, event, cb ? cb->Param : QVariant());
    // A refused answer ends the login even after earlier successes. The record is cleared only
    // after the callback, so a new TPSerLogin made directly from a failure callback returns 0.
    if (!answer.ok)
        TPSerQuit();
    else
        platform::NotificationCenter::defaultCenter().post(QStringLiteral("MSG_TPSER_LOGIN_OK"));
}

// An empty first identifier is passed as a null pointer, the user and branch as empty texts. The
// byte arrays are named so that their data lives until the commit returns.
void SessionMgrBridge::TPSerLoginSuccess(const QString& kivID, const QString& userID, const QString& branchID,
                                         int nQSID)
{
    const QByteArray kiv = kivID.toUtf8(), user = userID.toUtf8(), branch = branchID.toUtf8();
    m_pMgr->CommitLoginSuccess("TPSerSession", kivID.isEmpty() ? nullptr : kiv.constData(), user.constData(),
                               branch.constData(), nQSID);
    // Set after each commit, because TPSerQuit puts the type back to 0.
    m_pMgr->SetCloudSyncType(m_cloudSyncType);
}

// The record goes first, so that connect events or answers arriving during the teardown find no
// login and do nothing. Calling this without a login is allowed.
void SessionMgrBridge::TPSerQuit()
{
    m_dictTPSerLoginCB.reset();
    m_pMgr->DestroySession(6);
    DropJobCBs(6); // a destroyed session answers nothing
    m_pMgr->SetCloudSyncType(0);
}

// Without a login the list still has its six values, so position 0 can be read at any time.
QStringList SessionMgrBridge::GetTPLoginInfo()
{
    return AccountValues(m_dictTPSerLoginCB ? m_dictTPSerLoginCB->option : QString());
}

std::optional<QString> SessionMgrBridge::GetToken(int nType)
{
    // Any type other than 6 picks the second record here, and the test below then turns away all
    // but 7; type 3, for example, gives nothing.
    const std::optional<LoginRecord>& record = nType == 6 ? m_dictTPSerLoginCB : m_dictTPSer2LoginCB;
    if ((nType != 6 && nType != 7) || !record || record->token.isEmpty())
        return std::nullopt;
    return record->token;
}

std::optional<QString> SessionMgrBridge::GetLoginRetData(int nType)
{
    const std::optional<LoginRecord>& record = nType == 6 ? m_dictTPSerLoginCB : m_dictTPSer2LoginCB;
    // Only a null text counts as no answer, unlike in GetToken, where an empty token is also
    // turned away.
    if ((nType != 6 && nType != 7) || !record || record->retData.isNull())
        return std::nullopt;
    return record->retData;
}

// This guest login on session 0 keeps no record and opens no connection itself. The answer goes
// straight to the caller, and nothing here repeats the login after a reconnection.
int64_t SessionMgrBridge::TPHqLogin(const SessionCallParamPtr& cb)
{
    const QString text = BuildCheck({{QStringLiteral("InputZH"), QStringLiteral("guest")},
                                     {QStringLiteral("LoginType"), QStringLiteral("99")},
                                     {QStringLiteral("SSOMode"), QStringLiteral("2")},
                                     {QStringLiteral("CHANNEL"), QStringLiteral("2")}});
    return LoginTQLGBK(kCheckName, WithAddress(text, GetInternetIP(0)), 0, cb);
}
