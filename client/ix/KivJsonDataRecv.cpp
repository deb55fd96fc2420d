/*
 * Reads a positional JSON answer into a record and writes it back. Both public unpack functions
 * share one private unpack and differ only in how the elements from index 3 on become rows.
 * getValue ties two arrays together by position: it finds the name's index in fieldNames and takes
 * the cell at that index of the row. AddColumn and AddRowData change these arrays alone and leave
 * headInfo as it was, so toString counts the rows in data instead of using headInfo.Num.
 */
#include "client/ix/KivJsonDataRecv.h"

#include "platform/SaturatedCast.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

namespace {

// A head element as a 32-bit integer: a number, or the decimal digits that a text starts with; 0 for anything else.
// A value beyond the range stops at its nearest end rather than wrapping.
int32_t IntegerOf(const QJsonValue& value)
{
    if (value.isDouble())
        return saturatedCast<int32_t>(value.toDouble());
    if (value.isString()) {
        // strtoll, not atoll: past its range it gives the range's end, where atoll is undefined.
        const long long number = std::strtoll(value.toString().toUtf8().constData(), nullptr, 10);
        // The 64-bit number can still be far outside int32_t, so it takes the same saturating path
        // as a JSON number: "3000000000" ends at 2147483647, while "12abc" gives 12.
        return saturatedCast<int32_t>(static_cast<double>(number));
    }
    return 0;
}

// A head element as a text: strings as they are, other scalars as their JSON text, nothing for null.
std::optional<QString> TextOf(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // 17 significant digits are enough to restore any double exactly; the price is that 0.1
        // reads 0.10000000000000001.
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return std::nullopt;
    }
}

} // namespace

std::unique_ptr<KivJsonDataRecv> KivJsonDataRecv::unpack(const QString& text, bool bRowsAsElements)
{
    if (text.isNull())
        return nullptr;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return nullptr;
    const QJsonArray top = document.array();
    if (top.isEmpty() || !top.at(0).isArray())
        return nullptr;
    auto record = std::make_unique<KivJsonDataRecv>();
    const QJsonArray head = top.at(0).toArray();
    // A shorter head is not an error: all five fields keep their defaults, none is filled in part,
    // and the record is still returned. An errorCode of 0 can therefore also come from a short
    // head.
    if (head.size() >= 5) {
        record->headInfo.errorCode = IntegerOf(head.at(0));
        record->headInfo.errorInfo = TextOf(head.at(1));
        record->headInfo.Num = IntegerOf(head.at(2));
        record->headInfo.cookies = TextOf(head.at(3));
        record->headInfo.pos = IntegerOf(head.at(4));
    }
    // toArray gives an empty array for an element of another type, so a null here means no names
    // rather than a failure.
    if (top.size() >= 2)
        record->fieldNames = top.at(1).toArray();
    if (top.size() >= 3)
        record->fieldInfos = top.at(2).toArray();
    if (top.size() >= 4) {
        if (!bRowsAsElements) {
            record->data = top.at(3).toArray();
        } else if (top.size() == 4) {
            const QJsonValue only = top.at(3);
            // A lone [] or {} stands for a table without rows, which is also how toString writes
            // one. Without this test such a text would read back as one empty row. With several
            // row elements, empty ones are kept.
            const bool empty = (only.isArray() && only.toArray().isEmpty()) ||
                               (only.isObject() && only.toObject().isEmpty());
            if (!empty)
                record->data = QJsonArray{only};
        } else {
            for (qsizetype i = 3; i < top.size(); ++i)
                record->data.append(top.at(i));
        }
    }
    return record;
}

std::unique_ptr<KivJsonDataRecv> KivJsonDataRecv::unpackJsonDataRecv(const QString& text)
{
    return unpack(text, false);
}

std::unique_ptr<KivJsonDataRecv> KivJsonDataRecv::unpackJsonDataRecvArray(const QString& text)
{
    return unpack(text, true);
}

std::optional<QJsonValue> KivJsonDataRecv::getValue(int64_t row, const QString& fieldName) const
{
    if (row < 0 || row >= data.size())
        return std::nullopt;
    // A row held as an object or a string turns into an empty array here, so only array rows can
    // answer.
    const QJsonArray cells = data.at(row).toArray();
    if (cells.isEmpty())
        return std::nullopt;
    for (qsizetype column = 0; column < fieldNames.size(); ++column) {
        // toString gives an empty string for an element that is not text; the isString test keeps
        // an empty fieldName from matching it. With duplicate names the first column wins.
        if (fieldNames.at(column).toString() != fieldName || !fieldNames.at(column).isString())
            continue;
        // A row may be shorter than the name list: with names A, B, C and cells [1, 2], C is
        // column 2 and has no cell.
        if (column >= cells.size())
            return std::nullopt;
        return cells.at(column);
    }
    return std::nullopt;
}

void KivJsonDataRecv::AddColumn(const QString& fieldName)
{
    if (!fieldName.isEmpty())
        fieldNames.append(fieldName);
}

void KivJsonDataRecv::AddRowData(const QJsonValue& row)
{
    if (row.isArray() || row.isObject())
        data.append(row);
    else if (row.isString() && data.isEmpty())
        data.append(row);
}

QString KivJsonDataRecv::toString() const
{
    const QJsonArray head{headInfo.errorCode, headInfo.errorInfo.value_or(QString("")),
                          static_cast<qint64>(data.size()), headInfo.cookies.value_or(QString("")), headInfo.pos};
    QJsonArray top{head, fieldNames, fieldInfos};
    if (data.isEmpty()) {
        top.append(data);
    } else {
        const QJsonValue first = data.at(0);
        if (first.isArray()) {
            // The first row's type picks the layout for all rows. Array rows go out one per
            // element from index 3 on, but a single row of a single column stays wrapped: the row
            // ["x"] is written as [["x"]] at index 3.
            if (data.size() == 1 && fieldNames.size() == 1)
                top.append(data);
            else
                for (const QJsonValue& row : data)
                    top.append(row);
        } else if (first.isObject() || first.isString()) {
            top.append(data);
        }
    }
    QByteArray text = QJsonDocument(top).toJson(QJsonDocument::Indented);
    // Only layout line breaks are removed: inside strings the JSON writer has already escaped
    // them. The indentation spaces stay in the text.
    text.replace("\n", "");
    return QString::fromUtf8(text);
}
