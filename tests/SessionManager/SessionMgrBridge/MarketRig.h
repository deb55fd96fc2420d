#pragma once
// The byte fixtures of the market-data answers: hex text in data/, with comment lines starting "#".

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace bridgetest {

inline QByteArray Fixture(const char* lpszName)
{
    QFile file(QStringLiteral(MARKET_DATA_DIR "/") + QLatin1String(lpszName));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << lpszName;
    QByteArray hex;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith('#'))
            hex += line;
    }
    return QByteArray::fromHex(hex);
}

} // namespace bridgetest
