#pragma once
// A bundle folder whose broker configuration names one quote site on this machine, for tests that run the
// client against a loopback quote server.

#include "platform/FileIO.h"

#include <QByteArray>
#include <QString>

inline bool writeLoopbackQuoteSiteBundle(const QString& bundleFolder, quint16 port)
{
    const QByteArray xml = "<eTrade><Classification><ITEM QsId=\"77\" QsJc=\"TEST\" ClassificationName=\"测试证券\">"
                           "<HQSite bfindbest=\"YES\"><ITEM Name=\"本机\" Address=\"127.0.0.1\" Port=\"" +
                           QByteArray::number(port) + "\"/></HQSite></ITEM></Classification></eTrade>";
    return platform::writeFileAtomically(bundleFolder + QStringLiteral("/eTrade.xml"), xml);
}
