/*
 * Builds a request by appending to one byte buffer, with a refusal that sticks. Text values pass
 * through accept(), while pairs() checks a whole list by its own stricter rules. Once a field is
 * refused, later appends do nothing, so calls can be chained and refused() asked once at the end.
 * Bytes written before the refusal stay in the buffer, so bytes() is a complete request only while
 * refused() is false.
 */
#include "client/protocol/TradeRequestText.h"

#include "platform/TextCodec.h"

#include <string.h> // explicit_bzero

namespace {

// Keys a caller's pair list may not set: they would replace what the request says of itself.
bool isOwnKey(const QString& key)
{
    static const QStringList own = {QStringLiteral("FuncID"), QStringLiteral("FUNCID"), QStringLiteral("FUNCTYPE"),
                                    QStringLiteral("BranchID"), QStringLiteral("MAC"),  QStringLiteral("F120"),
                                    QStringLiteral("F121"),   QStringLiteral("F125"),  QStringLiteral("F134")};
    return own.contains(key, Qt::CaseInsensitive);
}

bool isPlainKey(const QString& key)
{
    // Without this test an empty key would pass, since the loop would find nothing wrong with it.
    if (key.isEmpty())
        return false;
    for (const QChar c : key) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'))
            return false;
    }
    return true;
}

} // namespace

// The overwrite happens only while no copy of bytes() is alive, because wipeBytes() leaves a
// shared buffer alone.
TradeRequestText::~TradeRequestText()
{
    wipeBytes(m_bytes);
}

bool TradeRequestText::isSafeValue(const QString& value)
{
    for (const QChar c : value) {
        if (c == u'&' || c == u'=' || c == u'\r' || c == u'\n' || c == u'\0')
            return false;
    }
    return true;
}

// Keeps the first refused name. The name has to be non-empty, as refused() is derived from it.
void TradeRequestText::refuse(const QString& key)
{
    if (m_refusedField.isEmpty())
        m_refusedField = key;
}

bool TradeRequestText::accept(QLatin1StringView key, const QString& value)
{
    if (refused())
        return false;
    if (!isSafeValue(value)) {
        refuse(QString(key));
        return false;
    }
    return true;
}

TradeRequestText& TradeRequestText::piece(QLatin1StringView constant)
{
    if (!refused())
        m_bytes.append(constant.data(), constant.size());
    return *this;
}

TradeRequestText& TradeRequestText::field(QLatin1StringView key, const QString& value)
{
    if (accept(key, value)) {
        QByteArray utf8 = value.toUtf8();
        m_bytes += QByteArray(key.data(), key.size()) + '=' + utf8 + '&';
        wipeBytes(utf8);
    }
    return *this;
}

TradeRequestText& TradeRequestText::field(QLatin1StringView key, qint64 value)
{
    if (!refused())
        m_bytes += QByteArray(key.data(), key.size()) + '=' + QByteArray::number(value) + '&';
    return *this;
}

TradeRequestText& TradeRequestText::fieldGb18030(QLatin1StringView key, const QString& value)
{
    if (accept(key, value))
        m_bytes += QByteArray(key.data(), key.size()) + '=' + encodeGb18030(value) + '&';
    return *this;
}

TradeRequestText& TradeRequestText::lastField(QLatin1StringView key, const QString& value)
{
    if (accept(key, value))
        m_bytes += QByteArray(key.data(), key.size()) + '=' + value.toUtf8();
    return *this;
}

TradeRequestText& TradeRequestText::pairs(const QString& list)
{
    if (refused())
        return *this;
    // The whole list is checked before anything is appended, so a bad last pair leaves m_bytes
    // unchanged.
    for (const QString& pair : list.split(QLatin1Char('&'))) {
        // The split is at the first "=": "A=1=2" gives key "A" and value "1=2", which
        // isSafeValue() then refuses.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? pair : pair.left(eq);
        // An empty piece (a doubled or trailing "&") adds nothing and is let through as it was written.
        if (pair.isEmpty())
            continue;
        if (eq < 0 || !isPlainKey(key) || isOwnKey(key) || !isSafeValue(pair.mid(eq + 1))) {
            // For "=5" the key is empty, so the start of the pair is recorded instead; an empty
            // name would not count as a refusal.
            refuse(key.isEmpty() ? pair.left(16) : key);
            return *this;
        }
    }
    m_bytes += '&' + list.toUtf8();
    return *this;
}

void wipeText(QString& text)
{
    // Only a text no one else shares is overwritten; a shared one would be changed under its other holders.
    if (!text.isEmpty() && text.isDetached())
        explicit_bzero(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

// explicit_bzero is used because a plain memset just before the buffer is dropped may be optimised
// away. The isDetached() test also means data() makes no copy, so the original bytes are the ones
// overwritten.
void wipeBytes(QByteArray& bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}
