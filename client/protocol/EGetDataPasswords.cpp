// The trade passwords kept sealed in memory, the hash the password views compare with, and the relogin token.

#include "client/protocol/EGetData.h"

#include "client/protocol/TradePasswordBox.h"
#include "client/protocol/TradeRequestText.h"
#include "client/wire/ProtoCipher.h"

#include <algorithm>

namespace {

// The head setExtendHead writes before a request's enciphered text.
constexpr qsizetype kHeadSize = 20;

// Where the value of the key's pair starts in a request text, and (length) how long it is; -1 when the text has no
// such pair. The text ends at its first zero byte (its fill).
qsizetype textEnd(const QByteArray& text)
{
    const qsizetype zero = text.indexOf('\0');
    return zero < 0 ? text.size() : zero;
}

qsizetype valueOf(const QByteArray& text, const char* key, qsizetype* length)
{
    const qsizetype end = textEnd(text);
    const QByteArray pair = QByteArray(key) + '=';
    qsizetype at = -1;
    if (text.startsWith(pair))
        at = pair.size();
    else if (const qsizetype found = text.indexOf('&' + pair); found >= 0)
        at = found + 1 + pair.size();
    if (at < 0 || at > end)
        return -1;
    const qsizetype stop = text.indexOf('&', at);
    *length = (stop < 0 || stop > end ? end : stop) - at;
    return at;
}

} // namespace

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
    m_pendingSwapped = false;
}

void EGetData::setPendingJymm(const QString& password)
{
    m_pendingSwapped = false;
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
    m_pendingSwapped = !m_pendingSwapped;
    wipeText(pending);
    wipeText(kept);
    return true;
}

qsizetype EGetData::jymmOf(const AsyncSendData& request, QByteArray& text, qsizetype* length) const
{
    // The link's own calls and the logins are made with what they need where they are made.
    if (request.kind == TradeRequestKind::Link || request.kind == TradeRequestKind::Login)
        return -1;
    if (request.senddata.size() <= kHeadSize)
        return -1;
    text = request.senddata.mid(kHeadSize);
    ProtoCipher made;
    made.setDerivedKey(request.cipherKey);
    const qsizetype at = made.decrypt(text) ? valueOf(text, "F134", length) : -1;
    qsizetype functionLength = 0;
    const qsizetype function = valueOf(text, "FuncID", &functionLength);
    // A password change goes with the password the user typed, and its form reads its answer.
    if (at < 0 || (function >= 0 && text.mid(function, functionLength) == "106"))
        return -1;
    return at;
}

bool EGetData::putKeptJymm(AsyncSendData& request, const QByteArray& text, qsizetype at, qsizetype length)
{
    QString kept = GetJymmString();
    if (kept.isEmpty())
        return false;
    QByteArray keptBytes = kept.toUtf8();
    wipeText(kept);
    const qsizetype end = textEnd(text);
    const qsizetype size = end - length + keptBytes.size();
    QByteArray work((size + qsizetype(ProtoCipher::kBlockSize) - 1) / qsizetype(ProtoCipher::kBlockSize) *
                        qsizetype(ProtoCipher::kBlockSize),
                    '\0');
    char* out = std::copy_n(text.constData(), at, work.data());
    out = std::copy_n(keptBytes.constData(), keptBytes.size(), out);
    std::copy(text.constData() + at + length, text.constData() + end, out);
    wipeBytes(keptBytes);
    const ProtoCipher& current = processProtoCipher();
    if (!current.encrypt(work)) {
        wipeBytes(work);
        return false;
    }
    request.senddata = request.senddata.left(kHeadSize) + work;
    request.cipherKey = current.derivedKey();
    return true;
}

bool EGetData::askAgain(AsyncSendData& request, const ParseRecv& answer)
{
    // Known by its words: the sign is the server's to choose ("F|-2|交易密码错误", "E|-2|交易密码错误").
    const bool refused = !answer.bsucflag && answer.psErrorData.contains(QStringLiteral("交易密码"));
    // A taken password tells something only while another one competes; a refused one is asked again only for a
    // query.
    if (answer.bsucflag ? !m_pendingJymm : (!refused || (!m_pendingJymm && !request.query)))
        return false;
    QByteArray text;
    qsizetype length = 0;
    const qsizetype at = jymmOf(request, text, &length);
    if (at < 0) {
        wipeBytes(text);
        return false;
    }
    QByteArray sentBytes = text.mid(at, length);
    QString sent = QString::fromUtf8(sentBytes);
    wipeBytes(sentBytes);
    QString kept = GetJymmString();
    const bool withKept = !kept.isEmpty() && sent == kept;
    const bool withPending = !withKept && IsPendingJymm(sent);
    wipeText(sent);

    bool again = false;
    if (answer.bsucflag) {
        // The site holds the password the request went with: the other one goes.
        if (withPending)
            swapPendingJymm();
        if (withKept || withPending)
            setPendingJymm(QString());
    } else if (withKept && m_pendingJymm) {
        // Refused with the kept password while a change's outcome is unknown: the other one is tried, once. Refused
        // with that one too, the two are put back and the refusal told.
        const bool otherTried = m_pendingSwapped;
        swapPendingJymm();
        again = !otherTried;
    } else {
        // Made with a password that is no longer the kept one: asked with the kept one.
        again = !withKept && !kept.isEmpty();
    }
    wipeText(kept);
    // Only a query is asked again: an order or a transfer refused is told, and the user decides. A requester told
    // the outcome is unknown has been answered. Swapped above or not, the kept one now.
    again = again && request.query && !answer.lateAnswer && putKeptJymm(request, text, at, length);
    wipeBytes(text);
    return again;
}

void EGetData::beforeWrite(AsyncSendData& request)
{
    // Made before the site showed which password it holds (it refused the one the request carries, or took the
    // other): nothing of it has reached the site, so it goes with the kept one, and is not refused for a password
    // the client knows the site no longer holds.
    QByteArray text;
    qsizetype length = 0;
    const qsizetype at = jymmOf(request, text, &length);
    if (at >= 0) {
        QByteArray sentBytes = text.mid(at, length);
        QString sent = QString::fromUtf8(sentBytes);
        wipeBytes(sentBytes);
        QString kept = GetJymmString();
        if (!kept.isEmpty() && sent != kept)
            putKeptJymm(request, text, at, length);
        wipeText(sent);
        wipeText(kept);
    }
    wipeBytes(text);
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
