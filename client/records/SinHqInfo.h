#pragma once
// The quote of one security at one moment: prices and volumes of the day, five-level order book, derived change
// figures, a few fundamentals and the server's flags.

#include <QString>
#include <QStringList>

struct SinHqInfo {
    qint32 setcode = -1; // market number (0 Shenzhen, 1 Shanghai)
    float closeP = 0;    // previous close
    float openP = 0;
    float maxP = 0;
    float minP = 0;
    float nowP = 0;
    float volume = 0; // day's total; the wire sends an integer
    qint32 nowVol = 0;
    float amount = 0;
    float inside = 0;
    float outside = 0;
    // Order book as texts, best level first; volumes in "%i", prices as the filling parser formats them.
    QStringList buyP;
    QStringList buyV;
    QStringList sellP;
    QStringList sellV;
    float zad = 0; // change against the previous close
    float zaf = 0; // change in per cent
    float zef = 0; // day's range in per cent
    qint8 zsflag = 0; // the security is an index
    qint32 dataPre = 0; // decimals shown for prices
    float exchange = 0;
    float J_zgb = 0;
    float ActiveCapital = 0;
    float J_jly = 0;
    float J_jzc = 0;
    qint8 J_HalfYearFlag = 0;
    qint16 J_addr = 0;
    qint16 J_hy = 0;
    float J_zsz = 0;
    float J_syl = 0;
    float liangbi = 0;
    float jjjz = 0;
    qint32 hqdate = 0;
    qint32 hqtime = 0;
    qint32 preVolInstock = 0;
    qint32 volInstock = 0;
    float clearPrice = 0;
    float hsl = 0;
    qint32 belonghy = 0;
    float hyzaf = 0;
    qint32 xsflag = 0;
    qint32 zqflag = 0;
    float topP = 0;
    float lowP = 0;
    qint32 ksszt = 0;
    float fphvol = 0;
    quint32 dspecstatus = 0;
    quint32 dspectype = 0;
    QString gpcode; // absent until a parser sets it
    QString gpname;

    // A record built from another without the derived figures and fundamentals (zad, zef, exchange, J_zgb,
    // ActiveCapital, J_jly, J_jzc, J_HalfYearFlag, J_addr, J_hy, J_zsz, J_syl stay 0).
    static SinHqInfo initWithInfo(const SinHqInfo& other);
    // The industries J_hy numbers, from 1: the intraday chart titles a stock with its industry, and the quote
    // server's company information names it so.
    static QStringList industryNames();

    // Every field, with order-book lists of the copy's own.
    SinHqInfo deepCopy() const { return *this; }

    // Empties the four order-book lists; the lists stay.
    void releaseAllString();
};
