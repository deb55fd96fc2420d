/*
 * Turns an XML property list into nested QVariant values, in one forward pass over the text.
 * read() gives the bytes to a fresh Reader, while readFile() first checks the file's size. Inside
 * Reader, value() and dict() call each other for nested containers, and all share one stream
 * position, so whatever handles an element must also consume its end before the caller moves on.
 * Errors don't unwind at once: fail() records the first, nextElement() then yields nothing more,
 * and run() discards the partial result.
 */
#include "platform/PropertyList.h"

#include "platform/FileIO.h"

#include <QDateTime>
#include <QFile>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

namespace platform {

namespace {

class Reader {
public:
    explicit Reader(const QByteArray& xml) : m_xml(xml) {}

    std::optional<QVariant> run(QString* error)
    {
        std::optional<QVariant> result;
        if (nextElement() && m_xml.name() == QLatin1String("plist")) {
            if (nextElement())
                result = value(0);
            else if (!m_xml.hasError())
                fail(QStringLiteral("the plist holds no value"));
            // Nothing but the end of the plist may follow its value.
            if (result && nextElement())
                fail(QStringLiteral("more than one value in the plist"));
        } else if (!m_xml.hasError()) {
            fail(QStringLiteral("no plist element"));
        }
        // result may already hold a partly built value here, so both error sources are checked
        // before it is returned. A recorded message wins over the stream's own.
        if (m_xml.hasError() || !m_error.isEmpty()) {
            if (error)
                *error = m_error.isEmpty() ? QStringLiteral("line %1: %2").arg(m_xml.lineNumber()).arg(m_xml.errorString())
                                           : m_error;
            return std::nullopt;
        }
        return result;
    }

private:
    // Moves to the next start element of the current level; false at the level's end, the document's end or an
    // error.
    bool nextElement()
    {
        // A recorded error ends this loop too, which is how every container being read stops.
        // False therefore does not by itself mean a proper end; run() tells the cases apart.
        while (!m_xml.atEnd() && m_error.isEmpty()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::EndElement:
                return false;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace()) {
                    fail(QStringLiteral("text outside a value"));
                    return false;
                }
                break;
            default:
                break;
            }
        }
        return false;
    }

    // Keeps only the first message, since later ones tend to follow from it.
    void fail(const QString& message)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("line %1: %2").arg(m_xml.lineNumber()).arg(message);
    }

    // The value of the current start element; its end element is consumed.
    QVariant value(int depth)
    {
        // Bounds the recursion. The top value has depth 0, so with a limit of 64 a value inside 64
        // arrays is still read and one inside 65 is refused.
        if (depth > PropertyList::kMaxDepth) {
            fail(QStringLiteral("values nested too deeply"));
            return {};
        }
        const QString name = m_xml.name().toString();
        if (name == QLatin1String("dict"))
            return dict(depth);
        if (name == QLatin1String("array")) {
            QVariantList list;
            while (nextElement())
                list.append(value(depth + 1));
            return list;
        }
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            // Looking for a child also consumes the end tag, as the caller expects; text inside is
            // refused on the way.
            if (nextElement())
                fail(QStringLiteral("<%1> holds an element").arg(name));
            return name == QLatin1String("true");
        }
        const QString text = leafText();
        if (name == QLatin1String("string"))
            return text;
        if (name == QLatin1String("integer"))
            return number(text, name, [](const QString& t, bool* ok) { return QVariant(t.toLongLong(ok)); });
        if (name == QLatin1String("real"))
            return number(text, name, [](const QString& t, bool* ok) { return QVariant(t.toDouble(ok)); });
        if (name == QLatin1String("date")) {
            // A time without an offset is taken as local time, then converted: 12:00:00+08:00
            // becomes 04:00 UTC.
            QDateTime when = QDateTime::fromString(text.trimmed(), Qt::ISODate);
            if (!when.isValid())
                fail(QStringLiteral("\"%1\" is no date").arg(text));
            return when.toUTC();
        }
        if (name == QLatin1String("data")) {
            QByteArray compact = text.toLatin1();
            // Base64 is often wrapped and indented in the file, and the strict decoding below
            // would reject that whitespace.
            compact.replace(' ', "").replace('\n', "").replace('\t', "").replace('\r', "");
            const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                fail(QStringLiteral("<data> is not Base64"));
            return decoded.decoded;
        }
        fail(QStringLiteral("unknown element <%1>").arg(name));
        return {};
    }

    // A number element's value, read by the reader given; text that is no such number is an error.
    template <class Read>
    QVariant number(const QString& text, const QString& kind, Read read)
    {
        bool ok = false;
        QVariant value = read(text.trimmed(), &ok);
        if (!ok)
            fail(QStringLiteral("\"%1\" is no %2").arg(text, kind));
        return value;
    }

    // Reads strict pairs of key and value. A repeated key keeps its last value, and the map sorts
    // by key, so file order is lost.
    QVariant dict(int depth)
    {
        QVariantMap map;
        while (nextElement()) {
            if (m_xml.name() != QLatin1String("key")) {
                fail(QStringLiteral("<%1> where a key belongs").arg(m_xml.name().toString()));
                return map;
            }
            const QString key = leafText();
            if (!nextElement()) {
                fail(QStringLiteral("key \"%1\" without a value").arg(key));
                return map;
            }
            map.insert(key, value(depth + 1));
        }
        return map;
    }

    // Text up to and including the end tag; a child element raises an error in the stream, which
    // run() picks up.
    QString leafText()
    {
        const QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        return text;
    }

    QXmlStreamReader m_xml;
    QString m_error;
};

} // namespace

std::optional<QVariant> PropertyList::read(const QByteArray& xml, QString* error)
{
    return Reader(xml).run(error);
}

std::optional<QVariant> PropertyList::readFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!openUserFile(file, QIODevice::ReadOnly, error))
        return std::nullopt;
    // Checked before readAll() so that an oversized file is never loaded; exactly 4 MiB still
    // passes.
    if (file.size() > kMaxFileSize) {
        if (error)
            *error = QStringLiteral("larger than %1 bytes").arg(kMaxFileSize);
        return std::nullopt;
    }
    return read(file.readAll(), error);
}

} // namespace platform
