#pragma once
// A tabular answer that arrives as JSON text in a positional layout: [head, field names, field descriptions, rows]
// with the head [error code, error text, count, cookies, position]. Read in two layouts (rows as one array at
// index 3, or one row per element from index 3 on), asked for a field's value in a row, extended by columns and
// rows, and written back with its own row count in the head.

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class KivJsonHeadInfo {
public:
    int32_t errorCode = 0;
    std::optional<QString> errorInfo;
    int64_t Num = 0;
    std::optional<QString> cookies;
    int32_t pos = 0;
};

class KivJsonDataRecv {
public:
    KivJsonHeadInfo headInfo;
    QJsonArray fieldNames;
    QJsonArray fieldInfos;
    QJsonArray data;

    // A record, or nothing for a text that is not JSON, whose top level is not a non-empty array or whose head is
    // not an array.
    static std::unique_ptr<KivJsonDataRecv> unpackJsonDataRecv(const QString& text);
    static std::unique_ptr<KivJsonDataRecv> unpackJsonDataRecvArray(const QString& text);

    // The value at the named column of a row; nothing for a row or column that is not there.
    std::optional<QJsonValue> getValue(int64_t row, const QString& fieldName) const;
    // Appends a non-empty name.
    void AddColumn(const QString& fieldName);
    // An array or object is always appended; a string only while there are no rows; anything else is ignored.
    void AddRowData(const QJsonValue& row);
    // The record as JSON text on one line.
    QString toString() const;

private:
    static std::unique_ptr<KivJsonDataRecv> unpack(const QString& text, bool bRowsAsElements);
};
