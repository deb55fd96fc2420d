#pragma once
// The key=value text of one trade request, written piece by piece as UTF-8. Constant pieces go in as they are;
// every value is checked first: one that would add, end or split a pair (it holds '&', '=', CR, LF or NUL) refuses
// the whole request, and the text remembers the field it was meant for. The bytes are wiped when the text goes,
// since they hold passwords in the clear.

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

class TradeRequestText {
public:
    TradeRequestText() = default;
    ~TradeRequestText();
    TradeRequestText(const TradeRequestText&) = delete;
    TradeRequestText& operator=(const TradeRequestText&) = delete;

    // A constant piece of the builder's own, written unchanged.
    TradeRequestText& piece(QLatin1StringView constant);
    // "key=value&". The text value is checked; numbers need no check.
    TradeRequestText& field(QLatin1StringView key, const QString& value);
    TradeRequestText& field(QLatin1StringView key, qint64 value);
    // "key=value&" with the value's GB 18030 bytes instead of UTF-8.
    TradeRequestText& fieldGb18030(QLatin1StringView key, const QString& value);
    // "key=value" with no closing "&": the last pair of a text that ends without one.
    TradeRequestText& lastField(QLatin1StringView key, const QString& value);
    // "&" and a caller's list of pairs ("F140=600000&F130=1"). Each pair must be key=value with a key of letters
    // and digits, a value without '=', CR, LF or NUL, and a key that is not one of the request's own (function
    // number, type, branch, address, account block), so that a caller can add fields but not replace any.
    TradeRequestText& pairs(const QString& list);

    bool refused() const { return !m_refusedField.isEmpty(); }
    // The field whose value was refused; "" while nothing was.
    const QString& refusedField() const { return m_refusedField; }
    const QByteArray& bytes() const { return m_bytes; }

    // A value may go into a text: none of '&', '=', CR, LF, NUL.
    static bool isSafeValue(const QString& value);

private:
    bool accept(QLatin1StringView key, const QString& value);
    void refuse(const QString& key);

    QByteArray m_bytes;
    QString m_refusedField;
};

// Overwrites the text's characters in place before it is dropped (for passwords read back in the clear).
void wipeText(QString& text);
// The same for bytes.
void wipeBytes(QByteArray& bytes);
