/*
 * Replaces the kept login and transfer passwords and the session text used for logging in again.
 */
#include "client/records/TradeSessionRecords.h"

void InputSave::setjyPassword(const char* bytes, qint32 len)
{
    password.emplace(bytes, qsizetype(len));
}

void InputSave::setauthPassword(const char* bytes, qint32 len)
{
    authpassword.emplace(bytes, qsizetype(len));
}

void InputSave::setReloginSession(const QString& session)
{
    releasereloginsession();
    reloginsession = session;
}

QString DateSave::DBPHZ_dfmm() const
{
    return m_DBPHZ_dfmm ? m_DBPHZ_dfmm->toString() : QString();
}

void DateSave::setDBPHZ_dfmm(const QString& password)
{
    // Null means no password and drops the stored one; a text that is empty but not null still
    // creates a buffer.
    if (password.isNull())
        m_DBPHZ_dfmm.reset();
    else
        m_DBPHZ_dfmm.emplace(password);
}
