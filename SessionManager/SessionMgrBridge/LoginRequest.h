#pragma once
// The account check "ACL.checkuser" as the bridge's logins build, read and answer it. Internal to the bridge.

#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <utility>
#include <vector>

namespace bridgelogin {

inline const QString kCheckName = QStringLiteral("ACL.checkuser");

// A one-row check request of these fields in this order, as UTF-8 text; empty when it cannot be built.
QString BuildCheck(const std::vector<std::pair<QString, QString>>& fields);
// Values of row 1 of a stored request, GB 18030, each read into the given room; a missing value is empty.
QStringList RequestValues(const QString& option, const std::vector<std::pair<QString, int>>& fields);
// The six values an account request keeps: "InputZH", "InputZHLB", "MachineInfo", "SSOMode", "MobileMachineInfo",
// "PTOKEN".
QStringList AccountValues(const QString& option);
// The five values a device request keeps: "MobileMachineInfo", "PTOKEN", "CHANNEL" ("0" when missing), "OID",
// "SSOMode".
QStringList DeviceValues(const QString& option);

// A successful answer's fields (UTF-8, at most 1024 bytes each); ok is false for a non-zero "ERR_CODE", an answer
// that is no check dataset or a non-zero return number.
struct CheckAnswer {
    bool ok = false;
    QString kivID, yyb, token, oid, text;
    int nQSID = 0;
};
CheckAnswer ReadAnswer(const QVariantMap& event);

// A link failure of a login's session before its first commit: the caller hears {"ERR_INFO", "CON_ERR"} and
// the answer is true (the login is to end). After a commit it is the session's own business: false.
bool ReportLinkFailure(SessionMgr& mgr, int nType, const QString& error, const QVariant& conErr,
                       const SessionCallParamPtr& cb, const QVariant& second);

// The caller's call-back with two objects; nothing without a record.
void Invoke(const SessionCallParamPtr& cb, const QVariantMap& event, const QVariant& param);

// The account re-login after a reconnection: the stored values (AccountValues), the last token and OID.
QString AccountRelogin(const QStringList& stored, const QString& token, const QString& oid);
// The device check, first login (no token) or re-login: the stored values (DeviceValues), the last token and OID.
QString DeviceRequest(const QStringList& stored, const QString& token, const QString& oid);
// Every address placeholder replaced by the address.
QString WithAddress(QString text, const QString& address);
// The session's login-committed flag; false without a session.
bool EverCommitted(SessionMgr& mgr, int nType);
// The bridge's own answer record: the method runs while the bridge lives.
SessionCallParamPtr AnswerRecord(SessionMgrBridge* pBridge,
                                 void (SessionMgrBridge::*method)(const QVariantMap&, const QVariant&),
                                 const QVariant& param = QVariant());

// Lengths only: login texts carry machine information and tokens.
void LogLogin(const char* lpszFunction, qsizetype nLength);

} // namespace bridgelogin
