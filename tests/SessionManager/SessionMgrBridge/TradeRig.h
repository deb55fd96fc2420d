#pragma once
// Trade-function datasets as the caller and the trade server write them, and the fields of a sent one by id.

#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"
#include "client/ix/IXCommon.h"
#include "ix/CIXCommon.h"

#include <QString>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bridgetest {

using IdFields = std::vector<std::pair<int, QString>>;

// A one-row dataset of the structure with fields by id, as the trade server and the caller write them.
inline QString TradeText(const QString& structName, const IdFields& fields)
{
    IXCommon dataset;
    dataset.WriteInit(structName, 4096);
    for (const auto& [nID, value] : fields)
        dataset.SetItemValue2(nID, value, false);
    return SessionMgrBridge::RequestText(dataset);
}

// An answer of a trade function as the server sends it: the return line, the field infos and one row.
inline QString TradeAnswer(const QString& structName, int nReturn, const IdFields& fields)
{
    QString infos, values;
    for (const auto& [nID, value] : fields) {
        infos += QStringLiteral("%1,,F%1,10,2,8,0,1|").arg(nID);
        values += value + QLatin1Char('|');
    }
    // The dataset's header line comes from the IX library, as the server's does.
    const QString header = QString::fromStdString(IXHeaderText(3362, structName.toStdString().c_str()));
    return (header + QStringLiteral("\r\n%1|%2|1|||\r\n%3\r\n%4\r\n"))
        .arg(nReturn)
        .arg(nReturn ? QStringLiteral("refused") : QString())
        .arg(infos, values);
}

// The fields of row 1 of a trade dataset text, by id.
inline std::map<int, std::string> FieldsByID(const QString& text, const char* lpszStruct)
{
    std::map<int, std::string> fields;
    IXCommon dataset;
    if (!dataset.ReadInit(QString::fromLatin1(lpszStruct), text) || !dataset.MoveToLine(1))
        return fields;
    for (int64_t i = 0; i < dataset.GetFieldNum(); ++i) {
        const int64_t nID = dataset.GetFieldIDAt(i);
        fields[static_cast<int>(nID)] =
            dataset.GetItemValue2(nID, false, IXEncodingUTF8, 4096).value_or(QString()).toStdString();
    }
    return fields;
}

} // namespace bridgetest
