#pragma once
// The market-structure table: per category of security codes, the holder account type that trades it, its price
// decimals, bond kind and order quantity limits. Read from the bundle's "scinfo2.ini".

#include "platform/KeyedArchive.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// One category.
struct ScStrucInfo {
    qint32 setcode = 0; // market number
    qint32 ntype = 0;
    qint32 nzhlb = 0;   // holder account type that trades the category
    qint32 nxsflag = 0; // price decimals
    qint32 nbz = 0;
    qint32 ngzbz = 0;   // bond kind: negative no bond, 3 repo
    qint32 nxsdw = 0;
    qint32 nzsdw = 0;
    qint32 nkcdw = 0;
    qint32 nsbdw = 0;
    qint32 nsbxx = 0; // lower limit of an order quantity
    qint32 nsbsx = 0; // upper limit
    float fyj = 0;
    float fqbj = 0;
    QString jldw;
    QString zqdm; // code prefix of the category
    QString lbname;

    ScStrucInfo deepcopy() const { return *this; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static ScStrucInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

struct ScInfo {
    bool m_bHasSCStruc = false; // a table is present; not archived
    QList<ScStrucInfo> m_scinfos; // file order
    QDateTime savedate;

    // Replaces the table by the bundle file's contents.
    void loadScInfos();
    // The same from the file's text.
    void loadScInfosFromText(const QByteArray& text);
    void releasescinfos();

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static ScInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};
