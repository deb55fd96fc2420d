// Stock order requests: maximum quantity, the order-side queries, the order with its credit and collateral forms,
// the STAR-market order and the cancel.

#include "client/protocol/EGetData.h"

#include "client/protocol/TradeRequestText.h"

#include <algorithm>
#include <limits>

namespace {

using L = QLatin1StringView;

// Tells the after-hours cancels (139 to 141) from the plain ones. The cancel builder asks it
// twice, for the function number and for the F362 piece, so an index added here gets both and the
// two cannot disagree.
bool isAfterHoursCancel(qint16 reqIndex)
{
    return reqIndex == 139 || reqIndex == 140 || reqIndex == 141;
}

} // namespace

// Looks in order at the saved seat, then the seat of the first holder account, and ends with an
// empty string when neither exists. Index 9 tests for that empty result before it writes F173.
QString EGetData::seatCode() const
{
    if (!saveDate.xwdm.isEmpty())
        return saveDate.xwdm;
    // The tests must stay in this order: first() may not be called on an empty list, and the entry
    // it yields can itself be null.
    if (clientinfos && !clientinfos->gdinfos.gddms.isEmpty() && clientinfos->gdinfos.gddms.first())
        return clientinfos->gdinfos.gddms.first()->xwdm;
    return QString();
}

// Picks a constant piece from the request index, the credit flag and tradeType. Example: index 9
// with tradeType 20 gives "F110=7&" on a credit login and "F110=0&" on any other. The view points
// at a string literal, so it stays valid after the return.
QLatin1StringView EGetData::creditPiece(qint16 reqIndex) const
{
    const bool credit = clientinfos && clientinfos->m_bxyjyflag;
    switch (reqIndex) {
    case 9:
        if (credit && tradeType == 0)
            return L("F110=6&");
        if (credit && tradeType == 2)
            return L("F110=N&");
        if (credit && (tradeType == 20 || tradeType == 24))
            return L("F110=7&");
        return L("F110=0&");
    case 5:
        if (credit && tradeType == 0)
            return L("F110=6&F213='G'&");
        // Index 5 puts tradeType 3 together with 2, while index 9 sends 3 to its F110=0 default,
        // so the two cases cannot be merged.
        if (credit && (tradeType == 2 || tradeType == 3))
            return L("F110=N&&F213='G'&");
        return L("F110=0&F213='G'&");
    case 51:
        // Credit is settled first here, so the branches below are for credit logins alone. A
        // tradeType other than 0 or 2 therefore ends at F110=6 with F166=0, not at F110=0 as for
        // indices 5 and 9.
        if (!credit)
            return L("F110=0&F213='G'&F113=0");
        if (tradeType == 0)
            return L("F110=6&F113=0&F166=-1&F1223=1");
        if (tradeType == 2)
            return L("F110='N'&F113=0&F166=-1&F1223=1");
        return L("F110=6&F113=0&F166=0&F1223=1");
    default:
        return L("");
    }
}

// The counterpart fields of a collateral transfer: seat, ordinary holder account, customer number, password. The
// seat and holder account are the transfer's; the customer number and password the counterpart login's.
static void appendCounterpart(TradeRequestText& text, const DateSave& saved, const QString& seat,
                              const QString& counterpart)
{
    // The plain password stays in this local just until its field is written; the wipe has to come
    // after that call.
    QString password = saved.DBPHZ_dfmm();
    text.field(L("F242"), seat).field(L("F244"), counterpart);
    text.field(L("F298"), saved.DBPHZ_dfkhh).field(L("F158"), password);
    wipeText(password);
}

static void appendCreditAccount(TradeRequestText& text, const QString& account)
{
    text.field(L("F5250"), account).piece(L("F5260=0&F5251=1&F5251=XYJY&"));
}

// The overload for the maximum quantity, told apart by its kyzj argument. Index 5 asks with price,
// side and funds; index 112 is the collateral form, which takes the saved counterpart and leaves
// gpPrice, bsFlag and kyzj unused.
TradeSend EGetData::sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& gpCode,
                                    const QString& gpPrice, qint32 gpNum, qint32 bsFlag, float kyzj)
{
    if (reqIndex != 5 && reqIndex != 112)
        return TradeSend::NotBuilt;
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::Whole);
    text.field(L("FuncID"), 110);
    if (reqIndex == 5) {
        text.field(L("F140"), gpCode).field(L("F130"), bsFlag).field(L("F123"), inputSave.gddm);
        text.field(L("F110"), inputSave.wtfs).field(L("F949"), gpPrice);
        // Three fixed decimals and no exponent: 1234.5 becomes "F301=1234.500&". The byte array is
        // a temporary, so the view over it must be used up within this statement.
        text.piece(L("F301=")).piece(L(QByteArray::number(double(kyzj), 'f', 3))).piece(L("&"));
        text.field(L("F166"), gpNum).piece(creditPiece(reqIndex));
    } else {
        text.piece(L("F110=7&")).field(L("F140"), gpCode).piece(L("F130=74&F514=-1&"));
        text.field(L("F123"), inputSave.gddm).field(L("F110"), inputSave.wtfs);
        appendCreditAccount(text, inputSave.accout);
        text.field(L("F166"), gpNum);
        appendCounterpart(text, saveDate, saveDate.DBPHZ_xw, saveDate.DBPHZ_ptgddm);
    }
    return sendTradeText(reqIndex, objIndex, session, text, std::nullopt, true);
}

// Each case writes its own function number and fields after the common account block. Price and
// quantity are accepted but do not reach the text.
TradeSend EGetData::sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& gpCode,
                                    const QString& gpPrice, qint32 gpNum, qint32 bsFlag)
{
    Q_UNUSED(gpPrice);
    Q_UNUSED(gpNum);
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::Whole);
    switch (reqIndex) {
    case 4:
    case 62:
        text.field(L("FuncID"), 102).field(L("F140"), gpCode).piece(L("F110=0&"));
        break;
    case 51:
        text.field(L("FuncID"), 1124).field(L("F140"), gpCode).field(L("F130"), bsFlag);
        text.field(L("F123"), inputSave.gddm).piece(creditPiece(reqIndex));
        break;
    case 113:
        text.field(L("FuncID"), 110).piece(L("F125=0&F110=7&F130=75&F166=0"));
        break;
    case 130:
        text.field(L("FuncID"), 104).piece(L("F110=0&"));
        break;
    case 133:
        text.field(L("FuncID"), 178).field(L("F140"), gpCode).piece(L("F362=MAC.Stock.Buy&F361=1,KCB,&"));
        text.field(L("F123"), inputSave.gddm);
        break;
    default:
        // The account block is already in the text by now, but the text is local and is simply
        // dropped, so nothing is sent.
        return TradeSend::NotBuilt;
    }
    return sendTradeText(reqIndex, objIndex, session, text, std::nullopt, true);
}

// Index 9 is the order itself, 111 the collateral transfer and 114 a form on the credit account.
// All three use function 202 and differ in the fields that follow.
TradeSend EGetData::sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& gpCode,
                                    const QString& gpPrice, qint32 gpNum, qint32 bsFlag, bool zqflag, qint32 wtfs)
{
    if (reqIndex != 9 && reqIndex != 111 && reqIndex != 114)
        return TradeSend::NotBuilt;
    // The transfer goes to the shared builder with the kept direction and counterpart. The price,
    // bsFlag, zqflag and wtfs arguments are not used on this path.
    if (reqIndex == 111)
        return sendCollateralTransfer(objIndex, session, gpCode, gpNum, inputSave.gddm, HZFX, saveDate.DBPHZ_zhlb,
                                      saveDate.DBPHZ_xw, saveDate.DBPHZ_ptgddm);
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::Whole);
    text.field(L("FuncID"), 202);
    if (reqIndex == 9) {
        text.field(L("F123"), inputSave.gddm).field(L("F1302"), 39).field(L("F130"), bsFlag);
        text.field(L("F140"), gpCode).field(L("F145"), gpPrice).field(L("F133"), zqflag ? 2 : 0);
        // In this text the quantity travels in F144 and wtfs in F166, whereas the function 110
        // texts above put the quantity in F166. Check the function number before moving either
        // field.
        text.field(L("F144"), gpNum).field(L("F166"), wtfs).field(L("F1292"), GetMachinInfo());
        // A sell names its seat; with no seat known at all the piece is left out rather than sent empty.
        const QString seat = seatCode();
        if (tradeType == 1 && !seat.isEmpty())
            text.field(L("F173"), seat);
        text.piece(creditPiece(reqIndex));
    } else {
        text.field(L("F1302"), 39).piece(L("F110=7&F130=75&F133=0&")).field(L("F144"), gpPrice);
        text.piece(L("F166=0&"));
        appendCreditAccount(text, inputSave.accout);
        text.field(L("F123"), inputSave.gddm);
    }
    return sendTradeText(reqIndex, objIndex, session, text);
}

// Sends a transfer described wholly by its order: holder, direction and counterpart come from it
// and not from HZFX or the saved seat. The credit account and the counterpart's login are still
// the kept ones.
TradeSend EGetData::sendCollateralTransfer(qint16 objIndex, quint64 session, const WireOrder& order)
{
    // Limits the quantity before narrowing it, since a bare cast could wrap. 3000000000 becomes
    // 2147483647, and a value below 0 becomes 0.
    const qint32 quantity = qint32(std::clamp<qint64>(order.quantity, 0, std::numeric_limits<qint32>::max()));
    return sendCollateralTransfer(objIndex, session, order.code, quantity, order.holder, order.direction,
                                  order.counterpartType, order.counterpartSeat, order.counterpart);
}

// Both transfer routes end here, so the text is built alike for the kept and the explicit
// counterpart, and it is always sent as index 111.
TradeSend EGetData::sendCollateralTransfer(qint16 objIndex, quint64 session, const QString& gpCode, qint32 gpNum,
                                           const QString& holder, qint32 direction, const QString& holderType,
                                           const QString& seat, const QString& counterpart)
{
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::Whole);
    text.field(L("FuncID"), 202);
    text.field(L("F1302"), 39).piece(L("F110=7&F130=74&")).field(L("F140"), gpCode);
    // The price is a fixed 0.00, and the direction is reduced to two values: 0 stays 0, and
    // anything else, 2 for example, is sent as 1.
    text.piece(L("F145=0.00&F133=0&")).field(L("F144"), gpNum).field(L("F166"), direction != 0 ? 1 : 0);
    appendCreditAccount(text, inputSave.accout);
    text.field(L("F245"), holderType).field(L("F1292"), GetMachinInfo());
    appendCounterpart(text, saveDate, seat, counterpart);
    text.field(L("F123"), holder);
    return sendTradeText(111, objIndex, session, text);
}

TradeSend EGetData::sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& gpCode,
                                    const QString& gpPrice, qint32 gpNum, qint32 bsFlag, bool zqflag, qint32 wtfs,
                                    const QString& featureid)
{
    if (reqIndex != 132)
        return TradeSend::NotBuilt;
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::Whole);
    // Much the same order fields as index 9, but under function 1384 and with neither a seat nor a
    // credit piece, so tradeType has no effect here.
    text.field(L("FuncID"), 1384).field(L("F123"), inputSave.gddm).field(L("F130"), bsFlag);
    text.field(L("F140"), gpCode).field(L("F145"), gpPrice).field(L("F133"), zqflag ? 2 : 0);
    text.field(L("F144"), gpNum).field(L("F166"), wtfs).field(L("F1292"), GetMachinInfo());
    text.piece(L("F1307=SKIPTOMODEL&"));
    // The text ends with the feature id: no closing "&".
    text.lastField(L("F362"), QStringLiteral("MAC.") + featureid);
    return sendTradeText(reqIndex, objIndex, session, text);
}

// Builds the cancel for an order named by Wtbhs. No index is turned away: one outside 139 to 141
// is sent as a plain cancel with function 200, so callers must pass a cancel index.
TradeSend EGetData::sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& gpCode,
                                    const QString& Wtbhs, const QString& scflags, const QString& zhlbs,
                                    const QString& gddms, const QString& mmbzs)
{
    TradeRequestText text;
    // The block is asked for without its type; this text writes F125 itself, from zhlbs.
    appendAccountBlock(text, AccountBlock::WithoutType);
    text.field(L("FuncID"), isAfterHoursCancel(reqIndex) ? 1384 : 200);
    text.field(L("F123"), gddms).field(L("F130"), mmbzs).field(L("F125"), zhlbs).field(L("F100"), scflags);
    text.field(L("F140"), gpCode).field(L("F146"), Wtbhs).piece(L("F110=0&"));
    if (isAfterHoursCancel(reqIndex))
        text.piece(L("F362=PC.Stock.KCB_wtcd&"));
    return sendTradeText(reqIndex, objIndex, session, text);
}

OrderGuard& EGetData::orderGuard()
{
    // The account's, whatever the machine's clock says: an order of unknown outcome is settled by the day's orders
    // or its late answer, and the server may list it as the day's well past the machine's midnight. The firm and
    // the account apart: firm 1's account 23456 is not firm 12's 3456.
    const QString key = clientinfos ? QString::number(clientinfos->m_nQsbs) + QLatin1Char('|') + clientinfos->m_zjzh
                                    : QString();
    // A guard is made on the first call for a key and kept, so later calls for the same account
    // get the same object with its state. Without clientinfos the key is empty, and all such calls
    // share one guard.
    auto found = m_orderGuards.find(key);
    if (found == m_orderGuards.end())
        found = m_orderGuards.insert(key, std::make_shared<OrderGuard>());
    // The map holds shared pointers, so the reference is to the guard itself and is not disturbed
    // when the map grows.
    return **found;
}
