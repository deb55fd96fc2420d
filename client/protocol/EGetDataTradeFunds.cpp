// Fund and wealth-product requests (orders, conversion, account opening, cancels) and bank transfers.

#include "client/protocol/EGetData.h"

#include "client/protocol/TradeRequestText.h"

namespace {

using L = QLatin1StringView;

// The company, account and code pieces every fund request carries.
void appendFund(TradeRequestText& text, const QString& company, const QString& account, const QString& code)
{
    // This helper takes company, account, code, while several overloads below take the code first.
    // All three are QString, so a swapped argument compiles and sends the wrong pair.
    text.field(L("F426"), company).field(L("F417"), account).field(L("F402"), code);
}

} // namespace

// Builds the text for indexes 24, 78, 25 and 26. Each case writes only the arguments it needs:
// SFFS and tjr count for 24 and 78, SHFS for 25 and FHFS for 26, where WTValue is not sent either.
TradeSend EGetData::sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& jjCode,
                                    const QString& jjGsdm, const QString& jjZhdm, const QString& WTValue,
                                    qint32 WTNum, qint32 SFFS, qint32 SHFS, qint32 FHFS, qint32 WTFlag,
                                    const QString& tjr)
{
    Q_UNUSED(WTNum);
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::WithoutType);
    switch (reqIndex) {
    case 24:
    case 78:
        text.field(L("FuncID"), 2100);
        appendFund(text, jjGsdm, jjZhdm, jjCode);
        text.field(L("F405"), WTValue).field(L("F485"), tjr).field(L("F400"), WTFlag).field(L("F429"), SFFS);
        // 78 differs from 24 only by this ready-made pair, whose closing separator is part of the
        // literal.
        if (reqIndex == 78)
            text.piece(L("F1223=0&"));
        break;
    case 25:
        text.field(L("FuncID"), 2100);
        appendFund(text, jjGsdm, jjZhdm, jjCode);
        text.field(L("F400"), WTFlag).field(L("F404"), WTValue).field(L("F468"), SHFS);
        text.field(L("F409"), todayText());
        break;
    case 26:
        text.field(L("FuncID"), 2114);
        appendFund(text, jjGsdm, jjZhdm, jjCode);
        text.field(L("F408"), FHFS);
        break;
    default:
        // The text begun above is dropped. Unlike a refusal, NotBuilt sends no record to the
        // receiver, so the return value is the caller's only sign that nothing went out.
        return TradeSend::NotBuilt;
    }
    return sendTradeText(reqIndex, objIndex, session, text);
}

// The leading parameters match the overload above and the longer argument list selects this one,
// but the roles differ: WTNum is sent here as F449, while SFFS, SHFS, FHFS and WTFlag are not
// used.
TradeSend EGetData::sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& jjCode,
                                    const QString& jjGsdm, const QString& jjZhdm, const QString& WTValue,
                                    qint32 WTNum, qint32 SFFS, qint32 SHFS, qint32 FHFS, qint32 WTFlag,
                                    const QString& tjr, bool xgflag, const QString& WTRQ, const QString& WTBH,
                                    const QString& LSH)
{
    Q_UNUSED(SFFS);
    Q_UNUSED(SHFS);
    Q_UNUSED(FHFS);
    Q_UNUSED(WTFlag);
    // Checked before the account block is built, so that an index not handled here never fetches
    // the password.
    if (reqIndex != 82 && reqIndex != 83)
        return TradeSend::NotBuilt;
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::WithoutType);
    text.field(L("FuncID"), 2130).field(L("F426"), jjGsdm).field(L("F417"), jjZhdm).field(L("F449"), WTNum);
    text.field(L("F402"), jjCode).field(L("F405"), WTValue).field(L("F485"), tjr).piece(L("F1223=0&"));
    // F113 tells the two uses apart: 1 is followed by the F142, F146 and F169 pairs, 0 goes
    // without them, so WTRQ, WTBH and LSH are ignored unless xgflag is set.
    text.field(L("F113"), xgflag ? 1 : 0);
    if (xgflag)
        text.field(L("F142"), WTRQ).field(L("F146"), WTBH).field(L("F169"), LSH);
    // The range is not an argument: it is whatever saveDate holds at this moment, so the caller
    // has to fill it before the call.
    text.field(L("F126"), saveDate.nStartDate).field(L("F127"), saveDate.nEndDate);
    return sendTradeText(reqIndex, objIndex, session, text);
}

// FuncID is fixed at 2104 and reqIndex is not checked, so the caller must supply an index that
// belongs to this request. OutCode travels as F402, the code's place in appendFund, and InCode as
// F407.
TradeSend EGetData::sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& jjGsdm,
                                    const QString& jjzhdm, const QString& OutCode, const QString& InCode,
                                    const QString& ZhValue, qint32 SHFS, qint32 SFFS)
{
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::Whole);
    text.field(L("FuncID"), 2104);
    appendFund(text, jjGsdm, jjzhdm, OutCode);
    text.field(L("F407"), InCode).field(L("F405"), ZhValue).field(L("F468"), SHFS).field(L("F429"), SFFS);
    return sendTradeText(reqIndex, objIndex, session, text);
}

// Both lists are read by fixed positions, so inserting or removing an entry shifts the values
// behind it into other pairs. A pair is left out, not sent empty, when its list is too short: 13
// entries in wtArray still fill F953 from position 12 but give no F417, F125 or F123.
TradeSend EGetData::sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QStringList& wtArray,
                                    const QStringList& selectArray)
{
    const qsizetype n = wtArray.size();
    const qsizetype m = selectArray.size();
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::WithoutType);
    const auto fromWt = [&](const char* key, qsizetype at) {
        if (at < n)
            text.field(L(key), wtArray.at(at));
    };
    const auto fromSelect = [&](const char* key, qsizetype at) {
        if (at < m)
            text.field(L(key), selectArray.at(at));
    };
    text.field(L("FuncID"), 2118);
    fromWt("F426", 0);
    // These two go together or not at all: with 15 entries, position 14 exists but F125 is still
    // not written. The account block was asked for without its type, so this F125 is the only one
    // in the text.
    if (n >= 16)
        text.field(L("F125"), wtArray.at(14)).field(L("F123"), wtArray.at(15));
    fromWt("F417", 13);
    text.piece(L("F113=1&"));
    if (n >= 2)
        text.fieldGb18030(L("F122"), wtArray.at(1)).fieldGb18030(L("F464"), wtArray.at(1));
    if (n >= 3)
        text.fieldGb18030(L("F950"), wtArray.at(2));
    fromWt("F128", 3);
    fromWt("F129", 4);
    fromSelect("F450", 8);
    fromSelect("F452", 1);
    fromWt("F454", 6);
    fromWt("F455", 7);
    fromWt("F456", 8);
    fromWt("F463", 9);
    fromWt("F457", 10);
    // Written when wtArray has 4 entries or more, from selectArray; without a fourth entry there it is left out.
    if (n >= 4)
        fromSelect("F458", 3);
    fromWt("F459", 11);
    fromSelect("F465", 4);
    fromSelect("F467", 5);
    fromSelect("F952", 0);
    fromWt("F953", 12);
    fromSelect("F466", 6);
    fromSelect("F468", 7);
    return sendTradeText(reqIndex, objIndex, session, text);
}

TradeSend EGetData::sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& jjCode,
                                    const QString& jjGsdm, const QString& jjZhdm, const QString& WTDate,
                                    const QString& WTNumber, const QString& WTValue, const QString& WTIndex)
{
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::Whole);
    // F123 is not a parameter but inputSave.gddm as it stands at the call.
    text.field(L("FuncID"), 2102).field(L("F123"), inputSave.gddm);
    appendFund(text, jjGsdm, jjZhdm, jjCode);
    text.field(L("F142"), WTDate).field(L("F404"), WTNumber).field(L("F405"), WTValue);
    text.field(L("F146"), WTIndex).piece(L("F429=&"));
    return sendTradeText(reqIndex, objIndex, session, text);
}

// The parameter order is not the order of the pairs: WTBH comes fourth but is written as F146,
// between F126 and F127. All these parameters are QString, so the compiler will not notice a
// mix-up.
TradeSend EGetData::sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& jjCode,
                                    const QString& jjGsdm, const QString& jjZhdm, const QString& WTBH,
                                    const QString& WTLX, const QString& MYKKRQ, const QString& KSRQ,
                                    const QString& ZZRQ, const QString& JYJE, const QString& LSH,
                                    const QString& QMTJ, const QString& MODE, const QString& WTRQ)
{
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::WithoutType);
    text.field(L("FuncID"), 2132);
    appendFund(text, jjGsdm, jjZhdm, jjCode);
    text.field(L("F234"), WTLX).field(L("F449"), MYKKRQ).field(L("F126"), KSRQ).field(L("F146"), WTBH);
    text.field(L("F127"), ZZRQ).field(L("F405"), JYJE).field(L("F169"), LSH);
    // Text that is not a number turns into 0 here and so leaves F1227 out, as a WTLX of 3 does;
    // F234 carries WTLX unchanged in either case.
    const qint32 kind = WTLX.toInt();
    if (kind == 1 || kind == 2)
        text.field(L("F1227"), QMTJ);
    text.field(L("F1228"), MODE).field(L("F142"), WTRQ).piece(L("F429=&"));
    return sendTradeText(reqIndex, objIndex, session, text);
}

// Each case picks its own pairs and ignores the other arguments: MoneyNum goes out for 14 and 118
// but not for 16 or 117, TransferType is not sent for 16, and SecPassword and BankID are not sent
// for 117 and 118.
TradeSend EGetData::sendTradeBankData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& SecPassword,
                                      qint32 TransferType, const QString& BankCode, const QString& BankPassword,
                                      const QString& MoneyNum, const QString& BankID, qint32 MoneyType)
{
    TradeRequestText text;
    switch (reqIndex) {
    case 14:
        appendAccountBlock(text, AccountBlock::Whole);
        text.field(L("FuncID"), 900).field(L("F110"), inputSave.wtfs).field(L("F123"), inputSave.gddm);
        text.field(L("F135"), SecPassword).field(L("F1101"), BankCode).field(L("F1104"), BankPassword);
        text.field(L("F1103"), BankID).field(L("F1108"), TransferType).field(L("F1107"), MoneyNum);
        text.field(L("F132"), MoneyType).piece(L("F113=0&"));
        break;
    case 16:
        appendAccountBlock(text, AccountBlock::WithoutType);
        text.field(L("FuncID"), 904).field(L("F135"), SecPassword).field(L("F1101"), BankCode);
        text.field(L("F1104"), BankPassword).field(L("F1103"), BankID).field(L("F132"), MoneyType);
        text.piece(L("F113=1&"));
        break;
    case 117:
    case 118:
        appendAccountBlock(text, AccountBlock::Whole);
        text.field(L("FuncID"), reqIndex == 117 ? 132 : 134).field(L("F110"), inputSave.wtfs);
        text.field(L("F123"), inputSave.gddm).piece(L("F110=7&"));
        text.field(L("F228"), BankCode).field(L("F229"), BankPassword).field(L("F1108"), TransferType);
        if (reqIndex == 118)
            text.field(L("F1107"), MoneyNum);
        text.field(L("F132"), MoneyType);
        break;
    default:
        return TradeSend::NotBuilt;
    }
    return sendTradeText(reqIndex, objIndex, session, text);
}

// Index 16 is built here as well as in sendTradeBankData, with the same FuncID 904, but here czbz
// decides F113 and yhlsh is added as F1106. TransferType and MoneyNum are accepted but not sent.
TradeSend EGetData::sendTradeBankData2(qint16 reqIndex, qint16 objIndex, quint64 session,
                                       const QString& SecPassword, qint32 TransferType, const QString& BankCode,
                                       const QString& BankPassword, const QString& MoneyNum, const QString& BankID,
                                       qint32 MoneyType, qint32 czbz, const QString& yhlsh)
{
    Q_UNUSED(TransferType);
    Q_UNUSED(MoneyNum);
    if (reqIndex != 16 && reqIndex != 97 && reqIndex != 126)
        return TradeSend::NotBuilt;
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::WithoutType);
    text.field(L("FuncID"), reqIndex == 126 ? 948 : 904).field(L("F135"), SecPassword);
    text.field(L("F1101"), BankCode);
    if (reqIndex != 126)
        text.field(L("F1104"), BankPassword).field(L("F1103"), BankID);
    text.field(L("F132"), MoneyType).field(L("F113"), czbz).field(L("F1106"), yhlsh);
    return sendTradeText(reqIndex, objIndex, session, text);
}
