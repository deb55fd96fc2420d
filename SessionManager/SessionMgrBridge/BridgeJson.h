#pragma once
// JSON texts the bridge hands to the data services: an array or a dictionary of texts, numbers, booleans, nulls
// and further arrays and dictionaries, written compact as UTF-8. A value JSON cannot hold (a data object, a date,
// a number that is not finite, a key that is not text) gives nothing, so the caller sends nothing.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <cmath>
#include <optional>

namespace bridgejson {

inline std::optional<QJsonValue> ToJson(const QVariant& value, int nDepth = 0)
{
    if (nDepth > 64)
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Nullptr:
        return QJsonValue(QJsonValue::Null);
    case QMetaType::Bool:
        return QJsonValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QJsonValue(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        if (value.toULongLong() > static_cast<qulonglong>(INT64_MAX))
            return QJsonValue(value.toDouble());
        return QJsonValue(static_cast<qint64>(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double f = value.toDouble();
        if (!std::isfinite(f))
            return std::nullopt;
        return QJsonValue(f);
    }
    case QMetaType::QString:
        return QJsonValue(value.toString());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& item : value.toList()) {
            std::optional<QJsonValue> json = ToJson(item, nDepth + 1);
            if (!json)
                return std::nullopt;
            array.append(*json);
        }
        return QJsonValue(array);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            std::optional<QJsonValue> json = ToJson(it.value(), nDepth + 1);
            if (!json)
                return std::nullopt;
            object.insert(it.key(), *json);
        }
        return QJsonValue(object);
    }
    default:
        return std::nullopt;
    }
}

// The compact text of an array or dictionary; nothing for anything else or what JSON cannot hold.
inline std::optional<QByteArray> Text(const QVariant& value)
{
    std::optional<QJsonValue> json = ToJson(value);
    if (!json)
        return std::nullopt;
    if (json->isArray())
        return QJsonDocument(json->toArray()).toJson(QJsonDocument::Compact);
    if (json->isObject())
        return QJsonDocument(json->toObject()).toJson(QJsonDocument::Compact);
    return std::nullopt;
}

} // namespace bridgejson
