#pragma once
// Bank links of the logged-in fund account, and its fund (or wealth-product) companies, accounts and codes.

#include "platform/KeyedArchive.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// One bank account linked to the fund account.
struct Yhxxmx {
    qint32 nbz = 0; // currency: 0 renminbi, 1 US dollar, 2 Hong Kong dollar
    // Passwords asked for a transfer out, in, or a balance query: 0 none, 1 fund password, 2 bank password,
    // anything else both.
    qint32 nzcmmflag = 0;
    qint32 nzrmmflag = 0;
    qint32 nyemmflag = 0;
    QString yhdm;
    QString yhmc;
    QString yhzh;
    QString zjzh;

    QString GetBzStr() const;
    Yhxxmx deepcopy() const { return *this; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static Yhxxmx initWithCoder(const platform::KeyedUnarchiver& coder);
};

struct YhxxInfo {
    bool bqueryyhflag = false; // asked for since login; not archived
    QDateTime savedate;
    QList<Yhxxmx> yhmxs; // server order

    void releaseyhmxs() { yhmxs.clear(); }
    // The link listed as "<code>  <name>" (two blanks), as the bank-transfer view shows it.
    std::optional<Yhxxmx> GetYhmxFromYhmc(const QString& text) const;
    std::optional<Yhxxmx> GetYhmxFromzjzh(const QString& zjzh) const;

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static YhxxInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// One fund company.
struct JjgsInfo {
    qint32 njjbs = 0;
    QString jjgsdm;
    QString jjgsmc;
    QString jjgsdesc;

    JjgsInfo deepcopy() const { return *this; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static JjgsInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// One fund account at a company.
struct JjZhInfo {
    QString jjgsdm;
    QString jjgsmc;
    QString jjzh;
    QString khmc;
    QString zjhm;

    JjZhInfo deepcopy() const { return *this; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static JjZhInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// One fund code.
struct JjdmInfo {
    qint32 njjbs = 0;
    float zdcyfe = 0;
    double zgshfe = 0;
    float jjjz = 0;
    float grzdsgje = 0;
    float frzdsgje = 0;
    qint32 njjjyzt = 0; // 0 open for subscription, 1 in its offering period
    QString jjgsdm;
    QString jjdm;
    QString jjmc;
    QString jjjyzt;

    QString GetJjDescribe() const;  // "<code> <name>(<status>)"
    QString GetJjDescribe2() const; // "<code> <name>"
    JjdmInfo deepcopy() const { return *this; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static JjdmInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// The fund data of one fund account. Only the three base lists and the date are archived; the dictionaries,
// status lists and counts are rebuilt from them after a restore.
struct JjInfo {
    bool bqueryjjzhflag = false;
    qint16 njjzhztbz = 0;
    qint16 njjnum = 0;
    qint16 nkrgjjnum = 0; // entries of jjrgdminfo
    qint16 nksgjjnum = 0; // entries of jjsgdminfo
    QString strjjzhztbz;
    QList<JjZhInfo> jjzhinfo;
    QList<JjdmInfo> jjdminfo;
    QMap<QString, JjZhInfo> jjzhdict; // company code -> account
    QMap<QString, JjdmInfo> jjdmdict; // fund code -> code
    QList<JjdmInfo> jjsgdminfo;       // status 0
    QList<JjdmInfo> jjrgdminfo;       // status 1
    QList<JjgsInfo> jjgsinfo;
    QDateTime savedate;

    void releasejjinfos();
    // Appends an account and indexes it by company (a later account of a company replaces the earlier one).
    void addJjzhInfo(const JjZhInfo& account);
    // Appends a code, indexes it by code, files it by trading state and counts it.
    void addJjdmInfo(const JjdmInfo& code);
    // GetJjDescribe2 of the code, or the code itself when it is unknown.
    QString GetJJDescribe(const QString& jjdm) const;
    std::optional<JjdmInfo> GetJjdmInfo(const QString& jjdm) const;

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static JjInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};
