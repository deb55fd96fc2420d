#pragma once
// What the trade side keeps between requests: the login input, the description of a reply column, and the
// inputs the trade views keep for their next requests.

#include "client/records/SecretBytes.h"

#include <QString>
#include <QStringList>

#include <optional>

// The kept login input of the trade session. The password buffers hold protected bytes and are wiped when
// released or replaced.
struct InputSave {
    qint16 accoutType = 0;
    qint16 nreloginaccoutType = 0;
    std::optional<SecretBytes> password; // none until set
    quint64 sessionID = 0;
    qint32 kivbranchid = 0;
    qint32 authtype = 0;
    std::optional<SecretBytes> authpassword;
    QString gddm;
    QString branchId;
    QString accout;
    QString wtfs;
    QString yhdm;
    QString reloginsession; // kept for logging in again
    QString dbphz_gddm;
    QString dbphz_mm;

    InputSave() = default;
    InputSave(const InputSave&) = delete;
    InputSave& operator=(const InputSave&) = delete;

    // A length of 0 keeps an empty buffer, not none.
    void setjyPassword(const char* bytes, qint32 len);
    void releasePassword() { password.reset(); }
    void setauthPassword(const char* bytes, qint32 len);
    void releaseauthPassword() { authpassword.reset(); }
    void setReloginSession(const QString& session);
    // Empty text, not none.
    void releasereloginsession() { reloginsession = QStringLiteral(""); }
};

// One column of a trade reply table.
struct RecvField {
    qint32 index = 0;
    qint32 m_dwFieldId = 0;
    qint32 m_cFieldType = 0;
    bool m_bvisible = true;
    qint32 nvisibleindex = 0;
    qint32 maxwidth = 0; // points, widest text of the column
    QString m_sFieldName;
};

// Inputs the trade views keep for their next requests.
struct DateSave {
    qint32 nStartDate = 0; // yyyyMMdd
    qint32 nEndDate = 0;
    QStringList arrayData; // cells of the query row handed to the order view
    QString DBPHZ_xw;
    QString DBPHZ_ptgddm;
    QString DBPHZ_zhlb;
    QString DBPHZ_dfkhh;
    qint32 nzjlsBZ = 0; // 0 人民币, 1 美元, 2 港币, 3 all
    QString xwdm = QStringLiteral("");
    QString jysdxjc_login = QStringLiteral("");
    bool b_isFirstUsed = false;
    QStringList arrayDataDBPHZ;
    QString xgsg_ed_sz = QStringLiteral("0");
    QString xgsg_ed_sh = QStringLiteral("0");

    DateSave() = default;
    DateSave(const DateSave&) = delete;
    DateSave& operator=(const DateSave&) = delete;

    // Password of the other account for collateral transfer; kept wiped-on-release, absent until set.
    QString DBPHZ_dfmm() const;
    void setDBPHZ_dfmm(const QString& password);

private:
    std::optional<SecretBytes> m_DBPHZ_dfmm;
};
