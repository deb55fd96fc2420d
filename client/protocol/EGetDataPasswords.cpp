// The trade passwords kept sealed in memory, the hash the password views compare with, and the relogin token.

#include "client/protocol/EGetData.h"

#include "client/protocol/TradePasswordBox.h"
#include "client/protocol/TradeRequestText.h"

std::optional<SecretBytes>* EGetData::passwordSlot(bool trade)
{
    return trade ? &inputSave.password : &inputSave.authpassword;
}

void EGetData::protectPassword(const QString& password, bool trade)
{
    SecretBytes sealed = tradepasswordbox::protect(password);
    if (trade)
        inputSave.setjyPassword(sealed.data(), qint32(sealed.size()));
    else
        inputSave.setauthPassword(sealed.data(), qint32(sealed.size()));
}

QString EGetData::readPassword(bool trade)
{
    const std::optional<SecretBytes>* slot = passwordSlot(trade);
    if (!slot->has_value() || (*slot)->isEmpty())
        return QStringLiteral("");
    return tradepasswordbox::reveal(**slot).value_or(QStringLiteral(""));
}

void EGetData::keepJymm(const QString& password)
{
    QByteArray utf8 = password.toUtf8();
    m_jymmhash = lh_strhash(utf8.constData());
    wipeBytes(utf8);
    // An empty password keeps the copy there is.
    if (!password.isEmpty())
        protectPassword(password, true);
}

void EGetData::EncryptJymm(const QString& password)
{
    keepJymm(password);
    // The password the site took: what a change of unknown outcome sent no longer competes with it.
    m_pendingJymm.reset();
}

void EGetData::setPendingJymm(const QString& password)
{
    if (password.isEmpty())
        m_pendingJymm.reset();
    else
        m_pendingJymm = tradepasswordbox::protect(password);
}

bool EGetData::IsPendingJymm(const QString& text) const
{
    if (!m_pendingJymm || text.isEmpty())
        return false;
    QString pending = tradepasswordbox::reveal(*m_pendingJymm).value_or(QString());
    const bool same = pending == text;
    wipeText(pending);
    return same;
}

bool EGetData::swapPendingJymm()
{
    if (!m_pendingJymm)
        return false;
    QString pending = tradepasswordbox::reveal(*m_pendingJymm).value_or(QString());
    QString kept = GetJymmString();
    if (pending.isEmpty() || kept.isEmpty()) {
        wipeText(pending);
        wipeText(kept);
        return false;
    }
    keepJymm(pending);
    m_pendingJymm = tradepasswordbox::protect(kept);
    wipeText(pending);
    wipeText(kept);
    return true;
}

QString EGetData::GetJymmString()
{
    return readPassword(true);
}

void EGetData::EncryptauthPass(const QString& password)
{
    if (!password.isEmpty())
        protectPassword(password, false);
}

QString EGetData::GetauthpassString()
{
    return readPassword(false);
}

bool EGetData::IsRightJymm(const QString& text) const
{
    QByteArray utf8 = text.toUtf8();
    const quint64 hash = lh_strhash(utf8.constData());
    wipeBytes(utf8);
    // Callers rely on this sense: true means the text is not the password.
    return hash != m_jymmhash;
}

quint64 EGetData::lh_strhash(const char* text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    quint64 h = 0;
    quint64 m = 256;
    for (const char* p = text; *p != '\0'; ++p) {
        const quint64 v = m | quint64(qint64(static_cast<signed char>(*p)));
        m += 256;
        const unsigned r = unsigned(((v >> 2) ^ v) & 15);
        // 64-bit arithmetic: h may hold more than 32 bits here (v × v below), and a shift by 32 is defined.
        h = ((h << r) | (h >> (32 - r))) & 0xffffffffULL;
        h ^= v * v;
    }
    return (h >> 16) ^ h;
}

qint32 EGetData::GetMmIndex(const QString& character) const
{
    const qsizetype at = character.isEmpty() ? -1 : m_stralpha.indexOf(character.at(0));
    return at < 0 ? 9 : qint32(at);
}

void EGetData::EncryptReloginSession(const QString& token)
{
    if (token.isEmpty())
        inputSave.releasereloginsession();
    else
        inputSave.setReloginSession(token);
}

QString EGetData::GetReloginSessionString() const
{
    return inputSave.reloginsession.isNull() ? QStringLiteral("") : inputSave.reloginsession;
}
