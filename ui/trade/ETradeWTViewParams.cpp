// What the trade server knows of a code for this account, asked in a chain as soon as the code is complete,
// whatever the quote link does: its trading parameters (133), then the funds and name (51), then, when no price
// could be proposed (the quote brought none), the trade server's own order book and close (4); the chain ends in
// one maximum-quantity query. A refused 133 falls back to the local market-structure table. 62 names the market
// of a code.

#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/TradeConfigRecords.h"
#include "ui/kit/NSLabel.h"
#include "ui/trade/ETradeWTView.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

constexpr double kTiny = 0.00001;
constexpr double kLeastPrice = 0.01;
constexpr qint32 kMaxDecimals = 6;

const QString kAfterHoursCode = QStringLiteral("10");
const QString kAfterHoursName = QStringLiteral("盘后定价委托");

// Field 166 (codes) and 194 (names) of a 133 row as one list pair; none unless both are there and match one to
// one, so a short or missing list never leaves codes and names out of step.
std::optional<std::pair<QStringList, QStringList>> brokerMethods(const QString& codes, const QString& names)
{
    if (codes.isEmpty() || names.isEmpty())
        return std::nullopt;
    QStringList c = codes.split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList n = names.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (c.isEmpty() || c.size() != n.size())
        return std::nullopt;
    return std::pair{c, n};
}

const char kParametersNoAnswer[] = "交易服务器未应答证券交易参数的查询:%1\r正在重新查询,请稍候再下单";
const char kParametersNotTaken[] = "证券交易参数的查询未完成:%1\r正在重新查询,请稍候再下单";
const char kAnswerOfAnotherCode[] = "交易服务器的应答是证券%1的";
const char kAnswerWithoutCode[] = "交易服务器的应答未注明证券代码";

} // namespace

std::optional<QString> ETradeWTView::AskedCodes::take()
{
    if (sending && !sendingAnswered) {
        sendingAnswered = true;
        return sending;
    }
    if (codes.isEmpty())
        return std::nullopt;
    return codes.takeFirst();
}

void ETradeWTView::askTrade(AskedCodes& asked, qint32 reqIndex, const QString& code,
                            const std::function<void()>& send)
{
    const ETradeComm* trade = eGetData ? eGetData->g_TradeComm : nullptr;
    const ETradeComm::RecordsToCome before =
        trade ? trade->recordsToCome(tradeindex, reqIndex) : ETradeComm::RecordsToCome{};
    // The oldest questions beyond the records still to come will get none.
    while (asked.codes.size() > before.settled + before.queued)
        asked.codes.removeFirst();
    asked.sending = code;
    asked.sendingAnswered = false;
    send();
    const bool answered = std::exchange(asked.sendingAnswered, false);
    asked.sending.reset();
    if (answered)
        return;
    if (!trade) {
        asked.codes = {code};
        return;
    }
    const ETradeComm::RecordsToCome after = trade->recordsToCome(tradeindex, reqIndex);
    if (after.queued > before.queued)
        asked.codes.append(code);
    else if (after.settled > before.settled)
        asked.codes.insert(std::min(before.settled, asked.codes.size()), code);
}

bool ETradeWTView::parametersRecordIsCurrent(const ParseRecv& parser, bool& paired)
{
    paired = false;
    // An answer come after its question was told unknown took no place: only the code it names ties it to one.
    if (parser.lateAnswer)
        return parser.bsucflag && isOwnCode(parser);
    const std::optional<QString> asked = m_parametersAsked.take();
    // A record no question waits for is read by what it says, as the current code's.
    if (!asked)
        return true;
    paired = true;
    // The current code asked again since (another market named): the later question's record is the one to read.
    return *asked == m_strzqdm && !m_parametersAsked.waitsFor(m_strzqdm);
}

void ETradeWTView::dealParametersRecord(const ParseRecv& parser, bool link)
{
    // A record for a code typed before (answered, refused or lost) says nothing of the current code's question: it
    // neither marks this code known nor tells its question failed.
    bool paired = false;
    if (!parametersRecordIsCurrent(parser, paired))
        return;
    if (link) {
        m_parametersLost = m_knownCode != m_strzqdm ? parametersNotTakenText(parser) : QString();
        return;
    }
    // An answer without a code field is the answer to the question it took the place of: some servers never name
    // the code in it.
    const bool ownCode = isOwnCode(parser) || (paired && parser.getFieldData(0, 140).isEmpty());
    if (parser.bsucflag && !ownCode) {
        // An answer that names another code (or, no question waiting for it, names none) is not taken, and the
        // question goes again at once; a second such answer is told at the next order, which asks again.
        if (!std::exchange(m_parametersAskedAgain, true)) {
            askParameters();
            return;
        }
        const QString named = parser.getFieldData(0, 140);
        m_parametersLost = QString::fromUtf8(kParametersNotTaken)
                               .arg(named.isEmpty() ? QString::fromUtf8(kAnswerWithoutCode)
                                                    : QString::fromUtf8(kAnswerOfAnotherCode).arg(named));
        return;
    }
    m_parametersLost.clear();
    if (baddflag)
        dealParameters(parser);
}

bool ETradeWTView::recordIsCurrent(AskedCodes& questions, const ParseRecv& parser)
{
    const QString named = parser.getFieldData(0, 140);
    if (parser.lateAnswer)
        return parser.bsucflag && !named.isEmpty() && isOwnCode(parser);
    const std::optional<QString> asked = questions.take();
    // The answer to a question for a code typed before: its name, figures and its code's chain are not this code's,
    // whatever the answer names or leaves out (this code's own answer follows).
    if (asked && *asked != m_strzqdm)
        return false;
    // An answer that names another code is not this code's either.
    return !parser.bsucflag || named.isEmpty() || isOwnCode(parser);
}

void ETradeWTView::askFundsAndName()
{
    if (!eGetData)
        return;
    askTrade(m_fundsAsked, 51, m_strzqdm, [this] {
        eGetData->sendTradeWTData(51, qint16(tradeindex), eGetData->inputSave.sessionID, m_strzqdm, QString(), 0,
                                  m_tag);
    });
}

bool ETradeWTView::fundsGiven() const
{
    const QString funds = moneynumText->text();
    return !funds.isEmpty() && funds != st_zjgfinfo::unknownText();
}

QString ETradeWTView::parametersNotTakenText(const ParseRecv& parser)
{
    // A question written and not answered in its time (or whose link closed) is the trade server's silence; any
    // other record says why it did not get through (not written, refused).
    return QString::fromUtf8(parser.IsTimeOut2() ? kParametersNoAnswer : kParametersNotTaken).arg(parser.psErrorData);
}

bool ETradeWTView::marketUnknown() const
{
    return m_tag != 24 && m_marketCode != m_strzqdm && m_parametersCode == m_strzqdm && m_parametersMarket < 0;
}

bool ETradeWTView::isOwnCode(const ParseRecv& parser) const
{
    return m_tag == 24 || parser.getFieldData(0, 140) == m_strzqdm;
}

void ETradeWTView::storeParameters(const ParseRecv& parser, qint32 row)
{
    m_xsflag = std::clamp(intOf(parser.getFieldData(row, 1228)), 0, kMaxDecimals);
    const QString bondClass = parser.getFieldData(row, 958);
    const qint32 bond = bondClass.isEmpty() ? -1 : intOf(bondClass);
    m_bolzq = bond >= 0;
    m_bolhg = bond == 3;
    m_fzdsl = intOf(parser.getFieldData(row, 962));
    m_fzgsl = intOf(parser.getFieldData(row, 961));
    iVolSpinBuy = intOf(parser.getFieldData(row, 963));
    iVolSpinSell = intOf(parser.getFieldData(row, 964));
    m_dPriceSpinSell = float(numberOf(parser.getFieldData(row, 227)));
    m_dPriceSpinBuy = float(numberOf(parser.getFieldData(row, 226)));
}

void ETradeWTView::storeBrokerMethods(const ParseRecv& parser, qint32 row)
{
    if (!bkcbflag) {
        ReinitSjwtfs();
        return;
    }
    const std::optional<std::pair<QStringList, QStringList>> lists =
        brokerMethods(parser.getFieldData(row, 166), parser.getFieldData(row, 194));
    if (!lists) {
        ReinitSjwtfs();
        return;
    }
    QStringList& codes = m_setcode == 0 ? m_nszsjwtfsdm : m_nshsjwtfsdm;
    QStringList& names = m_setcode == 0 ? m_szsjwtfsmc : m_shsjwtfsmc;
    codes = lists->first;
    names = lists->second;
    if (m_setcode == 1 && m_bsdmmgnflag && !codes.contains(kAfterHoursCode)) {
        codes.append(kAfterHoursCode);
        names.append(kAfterHoursName);
    }
}

void ETradeWTView::dealParameters(const ParseRecv& parser)
{
    m_blastkcbflag = bkcbflag;
    qint32 bondUnit = 0;
    const ClientInfo* model = eGetData ? eGetData->clientinfos.get() : nullptr;
    const auto rowOfMarket = [&parser](qint32 market) {
        for (qint32 row = 0; row < parser.sData.size(); ++row)
            if (intOf(parser.getFieldData(row, 100)) == market)
                return row;
        return qint32(-1);
    };
    if (parser.bsucflag) {
        qint32 found = rowOfMarket(m_setcode);
        // Asked before anything named the code's market, the answer's row names it, the holder following it. So it
        // does for a code the code table does not list where the quote named a market the answer has no row for:
        // the trade server, which takes the order, knows the code's market, the quote server's guess does not count.
        const bool unlisted = m_tag != 24 && model && !model->GetScStructInfo(m_strzqdm, -1);
        if ((marketUnknown() || (unlisted && found < 0)) && parser.sData.size() > 0) {
            const QString market = parser.getFieldData(0, 100);
            if (!market.isEmpty()) {
                // Answered for that market: taking it asks nothing again.
                m_parametersMarket = intOf(market);
                OnUpdateSetCode(intOf(market));
                found = rowOfMarket(m_setcode);
            }
        }
        if (found >= 0) {
            storeParameters(parser, found);
            bkcbflag = EGetData::GetBreedTypeStr2(qint16(m_setcode), m_strzqdm) == QLatin1String("KCB");
            if (m_tag != 27 && m_tag != 28)
                storeBrokerMethods(parser, found);
            bondUnit = intOf(parser.getFieldData(found, 133));
        }
    } else {
        // Refused, and nothing has named the code's market: the form cannot go by a guess of it. The user reads the
        // server's reason at the next order, which asks again.
        if (marketUnknown()) {
            m_parametersLost = parametersNotTakenText(parser);
            return;
        }
        m_bolhg = false;
        if (const std::optional<ScStrucInfo> entry =
                model ? model->GetScStructInfo(m_strzqdm, m_setcode) : std::nullopt) {
            m_xsflag = std::clamp(entry->nxsflag, 0, kMaxDecimals);
            m_setcode = entry->setcode;
            m_bolzq = entry->ngzbz >= 0;
            m_bolhg = entry->ngzbz == 3;
            bondUnit = m_setcode == 0 ? model->tradeccf.nszgzdw : m_setcode == 1 ? model->tradeccf.nshgzdw : 0;
            m_fzdsl = entry->nsbxx;
            m_fzgsl = entry->nsbsx;
            iVolSpinBuy = iVolSpinSell = 100;
            m_dPriceSpinBuy = m_dPriceSpinSell = float(1.0 / std::pow(10.0, m_xsflag));
        }
        bkcbflag = EGetData::GetBreedTypeStr2(qint16(m_setcode), m_strzqdm) == QLatin1String("KCB");
        if (m_tag != 27 && m_tag != 28)
            ReinitSjwtfs();
    }
    comboBoxSelectionDidChange(-1, -1); // the method items of the lists now in force
    if (m_blastkcbflag != bkcbflag)
        reloadQuoteTable();
    if (m_bsjwtflag && (m_nlastsetcode != m_setcode || m_blastkcbflag != bkcbflag))
        moveToSecondMethod();

    m_bzyck = m_bzyrk = false;
    if (m_setcode == 1 && model && model->tradeccf.IsZyckgpdm(m_strzqdm)) {
        m_bzyck = IsBuyGn();
        m_bzyrk = !m_bzyck;
        m_bolhg = true;
    }
    m_ngzdw = 0;
    if ((m_bolzq || m_bzyck || m_bzyrk) && (m_setcode == 0 || m_setcode == 1))
        m_ngzdw = bondUnit != 0 ? 1 : 2;
    dealTitleS();
    const QString unit = m_ngzdw == 1 ? QStringLiteral("手") : m_ngzdw == 2 ? QStringLiteral("张") : QStringLiteral("股");
    gpnumdwLabel->setText(unit);
    gpnumdwLabel2->setText(unit);
    // The code's market, method lists and unit are what the form will go by from now on; its parameters are
    // answered for that market (another market named later asks them again).
    m_knownCode = m_strzqdm;
    m_parametersMarket = m_setcode;
    askFundsAndName();
}

void ETradeWTView::moveToSecondMethod()
{
    if (m_setcode != 0 && m_setcode != 1) {
        m_nsjfsindex = 1;
        return;
    }
    const QStringList& names = methodNames();
    const QStringList& codes = methodCodes();
    if (names.size() < 2 || codes.size() < 2) {
        m_bsjwtflag = false;
        m_nsjfsindex = 0;
        restoreTitle(bjfsCombobox, names.value(0));
        m_nsjwtfsdm = intOf(codes.value(0));
        showPriceRow(true);
        return;
    }
    m_nsjfsindex = 1;
    restoreTitle(bjfsCombobox, names.at(1));
    m_nsjwtfsdm = intOf(codes.at(1));
}

void ETradeWTView::dealFundsAndName(const ParseRecv& parser)
{
    if (parser.bsucflag) {
        if (!eGetData || eGetData->tradeType != 24) {
            if (gpnameLabel->text().isEmpty())
                gpnameLabel->setText(parser.getFieldData(0, 141));
        }
        // Funds the answer does not give (no cell, or one of no number such as "－") are unknown, not none: the
        // maximum is not asked with them.
        const QString funds = parser.getFieldData(0, 301);
        bool given = false;
        funds.toDouble(&given);
        moneynumText->setText(given ? funds : st_zjgfinfo::unknownText());
    }
    if (m_bzyck || m_bzyrk) {
        m_gppriceText->setText(QStringLiteral("1.000"));
        m_bOnlyRunOne = true;
    }
    answerTakesKeyboard();
    const QString days = isGZNHG ? parser.getFieldData(0, 1092) : QString();
    if (!days.isEmpty()) {
        gztsLabel->setText(QStringLiteral("实际占款天数：%1").arg(days));
        gztsLabel->show();
        m_bOnlyRunOne = true;
    } else {
        gztsLabel->hide();
    }
    // No price yet while the code's first quote is on its way: the quote proposes it if it comes.
    if (numberOf(m_gppriceText->text()) <= kTiny && m_bfirstqueryflag && !m_firstQuoteCame) {
        m_tradeQuoteAwaitsSnapshot = true;
        // What a sale may sell needs no price: asked now, as the quote would ask it, not left to a quote that may
        // never come.
        if (m_bOnlyRunOne && !IsBuyGn()) {
            m_bOnlyRunOne = false;
            OnGpMaxBuySell();
        }
        return;
    }
    maximumOrTradeQuote();
}

void ETradeWTView::maximumOrTradeQuote()
{
    if (numberOf(m_gppriceText->text()) > kTiny) {
        if (m_bOnlyRunOne) {
            m_bOnlyRunOne = false;
            OnGpMaxBuySell();
        }
    } else if (eGetData) {
        eGetData->sendTradeWTData(4, qint16(tradeindex), eGetData->inputSave.sessionID, m_strzqdm, QString(), 0, 0);
    }
}

void ETradeWTView::dealTradeQuote(const ParseRecv& parser)
{
    if (!parser.bsucflag || !isOwnCode(parser))
        return;
    if (m_gppriceText->text().isEmpty()) {
        const bool credit = eGetData && eGetData->clientinfos && eGetData->clientinfos->m_bxyjyflag;
        const qint32 type = eGetData ? eGetData->tradeType : 0;
        bool askFirst = m_tag == 0;
        if (credit && (type == 2 || type == 21))
            askFirst = true;
        else if (credit && (type == 3 || type == 20))
            askFirst = false;
        // The second candidate is the other side of the function, not of the credit type: a credit buy (2, 21)
        // other than function 0 tries the ask twice, then the last price.
        const qint32 second = m_tag == 0 ? 910 : 930;
        for (const qint32 field : {askFirst ? 930 : 910, second, 949, 946}) {
            m_gppriceText->setText(parser.getFieldData(0, field));
            if (numberOf(m_gppriceText->text()) >= kLeastPrice)
                break;
        }
        priceProposed();
    }
    const float close = float(numberOf(parser.getFieldData(0, 946)));
    if (showType > 0) {
        currClose = close;
        dealPKArray(parser);
        update();
        reloadQuoteTable();
    }
    if (eGetData) {
        const QString name = gpnameLabel->text();
        fztjg = eGetData->GetTPPrice(name, m_strzqdm, qint16(m_setcode), close, true, m_xsflag);
        fdtjg = eGetData->GetTPPrice(name, m_strzqdm, qint16(m_setcode), close, false, m_xsflag);
    }
    if (m_bOnlyRunOne) {
        m_bOnlyRunOne = false;
        OnGpMaxBuySell();
    } else if (!m_brefreshflag && !(eGetData && eGetData->tradeType == 8)) {
        answerTakesKeyboard();
        OnGpMaxBuySell();
    }
}

void ETradeWTView::dealPKArray(const ParseRecv& parser)
{
    static constexpr std::array<std::pair<qint32, qint32>, 10> kLevels = {{{934, 924},
                                                                          {933, 923},
                                                                          {932, 922},
                                                                          {931, 921},
                                                                          {930, 920},
                                                                          {910, 900},
                                                                          {911, 901},
                                                                          {912, 902},
                                                                          {913, 903},
                                                                          {914, 904}}};
    pkShowArray.clear();
    for (qsizetype i = 0; i < qsizetype(kLevels.size()); ++i)
        pkShowArray.append({pkTitleArray.value(i), parser.getFieldData(0, kLevels[size_t(i)].first),
                            parser.getFieldData(0, kLevels[size_t(i)].second)});
}

void ETradeWTView::dealMarketOfCode(const ParseRecv& parser)
{
    qint32 market = 0;
    if (parser.bsucflag) {
        if (!isOwnCode(parser))
            return;
        market = intOf(parser.getFieldData(0, 100));
    } else if (eGetData && eGetData->clientinfos) {
        if (const std::optional<ScStrucInfo> entry = eGetData->clientinfos->GetScStructInfo(m_strzqdm, -1))
            market = entry->setcode;
    }
    OnUpdateSetCode(market);
    answerTakesKeyboard();
    if (m_bOnlyRunOne && !IsBuyGn()) {
        m_bOnlyRunOne = false;
        OnGpMaxBuySell();
    }
}
