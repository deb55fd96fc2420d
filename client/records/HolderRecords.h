#pragma once
// Holder (shareholder) accounts of the logged-in fund account, and the saved stock code lists.
//
// Account type numbers: 0 Shenzhen A, 1 Shanghai A, 2 Shenzhen B, 3 Shanghai B, 12-14 share-transfer kinds; the
// login record and the market-structure table use the same numbering.

#include "client/records/StockRecords.h"
#include "platform/KeyedArchive.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

// One holder account.
struct GdmxInfo {
    qint32 wttype = 0;    // account type number
    qint32 specTrade = 0; // as the server sends it
    bool bxyjygd = false; // credit-trading holder account
    QString gdmc = QStringLiteral("");
    QString gddm = QStringLiteral("");
    QString zjzh = QStringLiteral("");
    QString xwdm = QStringLiteral("");
    QString memo = QStringLiteral("");

    QString GetWtTypeStr() const;     // market name ("深A")
    QString GetWtTypeStrGDLB() const; // holder category name ("深Ａ股东")
    static QString GetWtTypeStr2(qint32 type);
    QString GetGdDescribe() const; // market name, one blank, account code

    GdmxInfo deepcopy() const { return *this; }

    // Decoding starts from absent texts, not from the empty texts of a new record.
    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static GdmxInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};

// Holder accounts are shared: the main-account fields point at entries of the list, and look-ups go by identity.
using GdmxInfoRef = std::shared_ptr<GdmxInfo>;

// The holder accounts of one fund account, with per market its main account, main credit account and count.
struct GdInfo {
    qint16 m_SZA_MainFlag = 0, m_SZB_MainFlag = 0, m_SHA_MainFlag = 0, m_SHB_MainFlag = 0, m_SBA_MainFlag = 0,
           m_SBB_MainFlag = 0, m_SBG_MainFlag = 0;
    qint16 m_SZA_MainxyFlag = 0, m_SZB_MainxyFlag = 0, m_SHA_MainxyFlag = 0, m_SHB_MainxyFlag = 0,
           m_SBA_MainxyFlag = 0, m_SBB_MainxyFlag = 0, m_SBG_MainxyFlag = 0;
    qint16 m_SZAGDNUM = 0, m_SZBGDNUM = 0, m_SHAGDNUM = 0, m_SHBGDNUM = 0, m_SBAGDNUM = 0, m_SBBGDNUM = 0,
           m_SBGGDNUM = 0;
    qint16 m_gdcount = 0;
    bool m_bsfcguser = false; // every holder account is a B-share account
    QList<GdmxInfoRef> gddms; // server order
    GdmxInfoRef m_SZA_MainGd, m_SZB_MainGd, m_SHA_MainGd, m_SHB_MainGd, m_SBA_MainGd, m_SBB_MainGd, m_SBG_MainGd;
    GdmxInfoRef m_SZA_MainxyGd, m_SZB_MainxyGd, m_SHA_MainxyGd, m_SHB_MainxyGd, m_SBA_MainxyGd, m_SBB_MainxyGd,
        m_SBG_MainxyGd;
    QDateTime savedate;

    // Recomputes counts, the all-B flag and the main accounts from gddms. For the market of the login type the
    // main account is the first entry whose code contains the raw account, else the market's first entry.
    void CalcGdInfo(qint32 loginType, const QString& rawzjzh);
    // Clears flags, counts and main accounts, and drops the list and the save date.
    void resetflag();
    void releasegdmxs();

    qint32 GetZhlbFromGddm(const QString& code) const;
    GdmxInfoRef GetGddm(const QString& code) const;
    bool IsMainGd(const QString& code) const;
    QString GetMainGdStr(const QString& code) const;
    // Group 1: Shanghai (types 1 and 3); group 0: all other entries.
    qint32 GetGdCountBySc(qint32 group) const;
    GdmxInfoRef GetGdMxByScIndex(qint32 group, qint32 index) const;
    qint32 GetGdIndexBySc(qint32 group, const GdmxInfoRef& entry) const;

    // Only the list and the save date are archived; the rest is recomputed by CalcGdInfo.
    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static GdInfo initWithCoder(const platform::KeyedUnarchiver& coder);

private:
    void clearComputed();
};

// The saved Shenzhen and Shanghai code lists.
struct GpdmlInfo {
    QList<StockInfo> szGPArray;
    QList<StockInfo> shGPArray;
    QDateTime savedate;

    void releasegpdml();

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static GpdmlInfo initWithCoder(const platform::KeyedUnarchiver& coder);
};
