// The order form's questions about a code: the quote snapshot (4651) and order book (4603) on the quote link,
// with the price proposal, the limits and the switch to the intraday chart; then on the trade link the code's
// parameters (133) and the maximum quantity (5, 6 or 112) with its one-entry cache; and the body's periodic
// refresh, cash-repayment figures and ordinary-holder list.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/NumberText.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/NSLabel.h"
#include "ui/trade/ETradeWTView.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <utility>

namespace {

constexpr float kTiny = 0.00001f;
constexpr qint32 kSwitchDelayMs = 21;

const QStringList& reverseRepoCodes()
{
    static const QStringList codes = {
        QStringLiteral("204001"), QStringLiteral("204002"), QStringLiteral("204003"), QStringLiteral("204004"),
        QStringLiteral("204007"), QStringLiteral("204014"), QStringLiteral("204028"), QStringLiteral("204091"),
        QStringLiteral("204182"), QStringLiteral("131810"), QStringLiteral("131811"), QStringLiteral("131800"),
        QStringLiteral("131809"), QStringLiteral("131801"), QStringLiteral("131802"), QStringLiteral("131803"),
        QStringLiteral("131805"), QStringLiteral("131806")};
    return codes;
}

} // namespace

void ETradeWTView::QueryGpInfo()
{
    const QString code = m_gpcodeText->text();
    if (code.size() != 6)
        return;
    cleanscreen2();
    lastzqdm = code;
    m_strzqdm = code;
    m_knownCode.clear(); // its market and parameters are asked from here
    m_marketCode.clear();
    m_parametersCode.clear();
    m_parametersLost.clear();
    m_parametersAskedAgain = false;
    m_tradeQuoteAwaitsSnapshot = false;
    pkShowArray.clear();
    fztjg = fdtjg = fkcbxj = currClose = 0;
    update();
    reloadQuoteTable();
    m_bfirstqueryflag = true;
    m_bfirstsnapshotflag = false;
    m_firstQuoteCame = false;
    isGZNHG = reverseRepoCodes().contains(code) && eGetData && eGetData->tradeType == 1;
    rememberKeyboard();
    OnQueryHq2();
    // Trading needs only the trade server: the code's market comes from the local code table at once (as it does
    // when the quote server does not know the code), and its parameters are asked now, whatever the quote does.
    // Without a table entry they are asked all the same, and their answer names the market.
    const std::optional<ScStrucInfo> entry =
        eGetData && eGetData->clientinfos ? eGetData->clientinfos->GetScStructInfo(code, -1) : std::nullopt;
    if (entry)
        OnUpdateSetCode(entry->setcode);
    else
        askParameters();
}

void ETradeWTView::OnQueryHq2()
{
    if (m_strzqdm.size() != 6 || !eGetData || !eGetData->g_pEComm)
        return;
    const QByteArray body = EGetData::getCombHQReq3(m_strzqdm, -1, 1);
    eGetData->g_pEComm->AsyncSendData(body, qint32(body.size()), windindex, kQuoteRequest);
}

void ETradeWTView::OnQueryHq()
{
    if (m_strzqdm.size() != 6 || !eGetData || !eGetData->g_pEComm)
        return;
    const QByteArray body = EGetData::getCombHQReq3(m_strzqdm, m_setcode, 1);
    eGetData->g_pEComm->AsyncSendData(body, qint32(body.size()), windindex, kQuoteRequest);
}

void ETradeWTView::GetZstFxtHqData()
{
    if (m_strzqdm.size() != 6 || !eGetData || !eGetData->g_pEComm)
        return;
    const QByteArray body = EGetData::getCombHQReq2(QStringLiteral("%1%2").arg(m_setcode).arg(m_strzqdm), 1);
    eGetData->g_pEComm->AsyncSendData(body, qint32(body.size()), windindex, kQuoteRequest);
}

void ETradeWTView::refreshHqData()
{
    m_brefreshflag = true;
    if (m_strzqdm.size() == 6)
        QTimer::singleShot(kSwitchDelayMs, this, &ETradeWTView::OnQueryHq);
}

void ETradeWTView::OnReceiveData(qint32 funcId, qint32, const HqResultData& result)
{
    if (result.resultStat <= 0 || !eGetData)
        return;
    QList<SinHqInfo> records;
    if (funcId == 4651) {
        qint32 total = 0;
        eGetData->getCombHQAnsNew(records, total, result);
        dealSnapshot(records);
    } else if (funcId == 4603) {
        eGetData->getCombHQAns(records, result);
        dealOrderBook(records);
    }
}

void ETradeWTView::dealSnapshot(const QList<SinHqInfo>& records)
{
    if (records.isEmpty()) {
        if (!m_bfirstqueryflag || !eGetData || !eGetData->clientinfos)
            return;
        m_firstQuoteCame = true;
        // The quote has no price to give: the trade server's is asked where the funds' answer left it to the quote.
        if (std::exchange(m_tradeQuoteAwaitsSnapshot, false))
            maximumOrTradeQuote();
        // The table's market, taken when the code was complete, again: nothing new, but a sale's maximum, which
        // needs no price, is asked as it would have been.
        if (m_marketCode != m_strzqdm) {
            const std::optional<ScStrucInfo> entry = eGetData->clientinfos->GetScStructInfo(m_strzqdm, -1);
            if (!entry)
                return;
            m_gppriceText->clear();
            OnUpdateSetCode(entry->setcode);
            answerTakesKeyboard();
        }
        if (m_bOnlyRunOne && !IsBuyGn()) {
            m_bOnlyRunOne = false;
            OnGpMaxBuySell();
        }
        return;
    }
    const SinHqInfo& r = records.first();
    if (r.gpcode != m_strzqdm)
        return; // the user has typed on: a late answer for an earlier code
    const QString b1 = r.buyP.value(0);
    const QString s1 = r.sellP.value(0);
    m_xsflag = priceDecimals(r.dataPre);

    if (m_gppriceText->text().isEmpty()) {
        QString p = IsBuyGn() ? s1 : b1;
        if (r.nowP > kTiny && numberOf(p) < kTiny)
            p = priceText(r.nowP);
        else if (r.closeP > kTiny && numberOf(p) < kTiny)
            p = priceText(r.closeP);
        if ((m_nsjwtfsdm == 0 || m_nsjwtfsdm == 10) && m_strzqdm.size() == 6 &&
            (m_gppriceText->text().isEmpty() || numberOf(m_gppriceText->text()) < kTiny) && numberOf(p) > kTiny) {
            m_gppriceText->setText(p);
            priceProposed();
        }
    }
    currClose = r.closeP;
    fztjg = r.topP;
    fdtjg = r.lowP;
    fkcbxj = 0;
    if (EGetData::GetBreedTypeStr2(qint16(m_setcode), m_strzqdm) == QLatin1String("KCB")) {
        const double bid = numberOf(b1), ask = numberOf(s1);
        const auto firstAbove = [](std::initializer_list<double> values, double fallback) {
            for (const double v : values)
                if (v > kTiny)
                    return v;
            return fallback;
        };
        if (IsBuyGn()) {
            const float x = float(firstAbove({ask, bid, double(r.nowP)}, r.closeP) * 1.02);
            if (x > kTiny)
                fkcbxj = fztjg > kTiny && x > fztjg ? fztjg : x;
        } else {
            const float x = float(firstAbove({bid, ask, double(r.nowP)}, r.closeP) * 0.98);
            if (x > kTiny)
                fkcbxj = fdtjg > kTiny && fdtjg > x ? fdtjg : x;
        }
    }
    if (m_bfirstqueryflag) {
        if (!eGetData || eGetData->tradeType != 24)
            gpnameLabel->setText(r.gpname);
        OnUpdateSetCode(r.setcode);
        m_bfirstsnapshotflag = true;
        m_firstQuoteCame = true;
    }
    bool askMaximum = false;
    if (m_bOnlyRunOne) {
        if (!IsBuyGn()) {
            askMaximum = true;
            m_bOnlyRunOne = false;
        }
    } else if (!m_brefreshflag && !(eGetData && eGetData->tradeType == 8)) {
        answerTakesKeyboard();
        askMaximum = true;
    }
    if (showType > 0)
        GetZstFxtHqData();
    update();
    reloadQuoteTable();
    if (askMaximum)
        OnGpMaxBuySell();
    // The funds' answer came first and left the price to this quote: with it the maximum, without it the trade
    // server's quote.
    if (std::exchange(m_tradeQuoteAwaitsSnapshot, false))
        maximumOrTradeQuote();
}

void ETradeWTView::dealOrderBook(const QList<SinHqInfo>& records)
{
    if (!records.isEmpty()) {
        const SinHqInfo& r = records.first();
        if (r.gpcode != m_strzqdm)
            return;
        m_xsflag = priceDecimals(r.dataPre);
        dealPKArray1(r);
        update();
        reloadQuoteTable();
    }
    if (m_bfirstqueryflag && m_bfirstsnapshotflag) {
        m_bfirstqueryflag = false;
        QTimer::singleShot(kSwitchDelayMs, this, &ETradeWTView::SwitchToZst);
    }
}

void ETradeWTView::dealPKArray1(const SinHqInfo& info)
{
    pkShowArray.clear();
    pkShowArray.reserve(10);
    for (qint32 i = 4; i >= 0; --i)
        pkShowArray.append({pkTitleArray.value(4 - i), info.sellP.value(i), info.sellV.value(i)});
    for (qint32 i = 0; i <= 4; ++i)
        pkShowArray.append({pkTitleArray.value(5 + i), info.buyP.value(i), info.buyV.value(i)});
}

void ETradeWTView::SwitchToZst()
{
    if (m_strzqdm.size() != 6)
        return;
    if (m_bdoublequeryflag) {
        m_bdoublequeryflag = false;
        return;
    }
    if (OperProcessDelegate* d = operProcessDelegate())
        d->getHQProcess(m_strzqdm, m_setcode, 6001, -1, 1);
}

void ETradeWTView::OnUpdateSetCode(qint32 market)
{
    // The market taken for this code named again (the code table's, then the quote's): nothing changes, and the
    // code's parameters are not asked twice.
    if (!m_strzqdm.isEmpty() && m_marketCode == m_strzqdm && market == m_setcode)
        return;
    m_nlastsetcode = m_setcode;
    m_setcode = market;
    // Another market's parameters are asked again below: until they come, the code's are not known.
    if (market != m_nlastsetcode)
        m_knownCode.clear();
    if (m_nsjwtfsdm != 0 && m_nsjwtfsdm != 10)
        m_gppriceText->clear();
    m_bOnlyRunOne = true;
    comboBoxSelectionDidChange(-1, -1); // the method items of the new market
    keepMethodOnNewList();
    const ClientInfo* model = eGetData ? eGetData->clientinfos.get() : nullptr;
    if (model) {
        m_gdmx = model->AutoChangeGddm(m_gdmx, m_strzqdm, false, market);
        const QString shown = m_gdmx ? m_gdmx->GetGdDescribe() : QString();
        if (!shown.isEmpty())
            restoreTitle(gddmCombobox, shown);
        if (eGetData->tradeType == 8 && eGetData->DBPHZGDDMArray.size() > 1) {
            for (const QVariant& entry : eGetData->DBPHZGDDMArray) {
                if (entry.toString().left(3) == shown.left(3)) {
                    restoreTitle(PTgddmCombobox, entry.toString());
                    break;
                }
            }
        }
    }
    if (m_gdmx && eGetData) {
        eGetData->inputSave.accoutType = qint16(m_gdmx->wttype);
        eGetData->inputSave.gddm = m_gdmx->gddm;
    }
    m_marketCode = m_strzqdm;
    // Parameters asked before any market was known answer for every market while their answer is on its way;
    // asked or answered for another market, they are asked again. A question that got no answer naming the market
    // (refused, lost) is asked again now it is known.
    const bool asked = m_parametersCode == m_strzqdm && m_parametersLost.isEmpty() &&
                       (m_parametersMarket == market ||
                        (m_parametersMarket < 0 && m_parametersAsked.waitsFor(m_strzqdm)));
    if (!asked)
        askParameters();
}

void ETradeWTView::askParameters()
{
    if (m_strzqdm.size() != 6 || !eGetData)
        return;
    m_parametersCode = m_strzqdm;
    m_parametersMarket = m_marketCode == m_strzqdm ? m_setcode : -1;
    m_parametersLost.clear();
    askTrade(m_parametersAsked, 133, m_strzqdm, [this] {
        eGetData->sendTradeWTData(133, qint16(tradeindex), eGetData->inputSave.sessionID, m_strzqdm, QString(), 0,
                                  m_tag);
    });
}

void ETradeWTView::keepMethodOnNewList()
{
    // The choice made on another market's list is its name: its place there says nothing of its place here. Where
    // this list does not offer it, a market method moves to the second entry, as a change of market moves it once
    // the code's parameters have come, and any other choice to the first.
    const QString title =
        bjfsCombobox->currentText().isEmpty() ? bjfsCombobox->placeholderText() : bjfsCombobox->currentText();
    const qint32 at = qint32(methodNames().indexOf(title));
    if (at >= 0 && at < methodCodes().size()) {
        m_nsjfsindex = at;
        m_nsjwtfsdm = intOf(methodCodes().at(at));
        return;
    }
    if (m_bsjwtflag) {
        moveToSecondMethod();
        return;
    }
    m_nsjfsindex = 0;
    restoreTitle(bjfsCombobox, methodNames().value(0));
    m_nsjwtfsdm = intOf(methodCodes().value(0));
}

qint32 ETradeWTView::methodIndexOfTitle() const
{
    const qsizetype at = methodNames().indexOf(bjfsCombobox->currentText().isEmpty() ? bjfsCombobox->placeholderText()
                                                                                     : bjfsCombobox->currentText());
    return at < 0 ? 0 : qint32(at);
}

void ETradeWTView::getMRMCFlag()
{
    const bool credit = eGetData && eGetData->clientinfos && eGetData->clientinfos->m_bxyjyflag;
    static const QMap<qint32, qint32> flags = {{2, 69}, {3, 70}, {20, 76}, {21, 71}, {23, 73}, {24, 58}};
    const qint32 type = eGetData ? eGetData->tradeType : 0;
    if (type == 0)
        m_strMRMCFlag = credit && wtfsOrder != 0 ? 67 : 0;
    else if (type == 1)
        m_strMRMCFlag = credit && wtfsOrder != 0 ? 68 : 1;
    else if (flags.contains(type))
        m_strMRMCFlag = flags.value(type);
}

bool ETradeWTView::asksTransferMaximum() const
{
    return eGetData && eGetData->tradeType == 8 && !(m_tag == 0 || m_tag == 24 || m_tag == 27 || m_bolhg);
}

bool ETradeWTView::asksHoldings() const
{
    // As OnGpMaxBuySell chooses: neither a buy's (or a repo's) question, nor a transfer's, a credit function's or a
    // STAR sale's, all of which ask 5 or 112.
    const qint32 type = eGetData ? eGetData->tradeType : 0;
    return !(m_tag == 0 || m_tag == 24 || m_tag == 27 || m_bolhg) && !asksTransferMaximum() &&
           !(type == 2 || type == 3 || type == 21 || type == 23) && !bkcbflag;
}

QString ETradeWTView::maximumQuestion() const
{
    const qint32 method = m_setcode == 0 || m_setcode == 1 ? intOf(methodCodes().value(methodIndexOfTitle())) : 0;
    return QStringList{m_gpcodeText->text(), m_gdmx ? m_gdmx->gddm : QString(), QString::number(m_tag),
                       QString::number(eGetData ? eGetData->tradeType : -1), QString::number(method),
                       QString::number(m_bsjwtflag ? 1 : 0), m_gppriceText->text()}
        .join(QLatin1Char('|'));
}

bool ETradeWTView::maximumRecordIsCurrent(const ParseRecv& parser)
{
    // An answer come after its question was told took no place: nothing ties it to a price.
    if (parser.lateAnswer)
        return false;
    const std::optional<QString> asked = m_maximumAsked.take();
    const QString now = maximumQuestion();
    if (!asked || *asked != now || m_maximumAsked.waitsFor(now))
        return false;
    // The question in force got no answer: its time ran out (on the wire, or held behind a slow answer), or the link
    // took it nowhere. None is on its way any more.
    if (parser.IsTimeOut())
        askMaximumAgain();
    // An answer that names another code is not this code's either.
    return !parser.bsucflag || parser.getFieldData(0, 140).isEmpty() || isOwnCode(parser);
}

void ETradeWTView::askMaximumAgain()
{
    const QString question = maximumQuestion();
    if (m_maximumAskedAgain == question ||
        (m_maximumShownFor == question && maxbuysellLabel->text() == m_maximumShownFigure))
        return;
    m_maximumAskedAgain = question;
    // From the event loop, once the record in hand is dealt with; a form moved on meanwhile has asked its own.
    QTimer::singleShot(0, this, [this, question] {
        if (maximumQuestion() != question)
            return;
        m_askingMaximumAgain = true;
        OnGpMaxBuySell();
        m_askingMaximumAgain = false;
    });
}

void ETradeWTView::maximumQuestionMoved()
{
    // A figure written there since by another answer (the holdings', a transfer's, a grid row's) is not the one
    // the maximum's answer gave.
    if (m_maximumShownFor.isEmpty() || maxbuysellLabel->text() != m_maximumShownFigure)
        return;
    if (m_maximumShownFor == maximumQuestion())
        return;
    maxbuysellLabel->clear();
    m_maximumShownFor.clear();
}

void ETradeWTView::OnGpMaxBuySell()
{
    const QString code = m_gpcodeText->text();
    if (code.size() != 6 || !eGetData)
        return;
    if ((m_tag == 27 || m_tag == 28) && !bkcbflag)
        return;
    // The holder the requests name is the client's, shared by its forms: another one (a fast-order window of
    // another market) may have named its own since. This form's maximum is asked for the holder it shows.
    if (m_gdmx) {
        eGetData->inputSave.gddm = m_gdmx->gddm;
        eGetData->inputSave.accoutType = qint16(m_gdmx->wttype);
    }
    qint32 flag = 0;
    if (m_tag == 0 || m_tag == 24 || m_tag == 27)
        flag = m_bsjwtflag ? 67 : 0;
    else if (m_tag == 1 || m_tag == 28)
        flag = m_bsjwtflag ? 68 : 1;
    m_nsjfsindex = methodIndexOfTitle();
    qint32 method = 0;
    if (m_setcode == 0 || m_setcode == 1) {
        method = intOf(methodCodes().value(m_nsjfsindex));
        wtfsOrder = method;
    }
    if (method == 10 && bkcbflag)
        flag = m_tag == 0 ? 0 : m_tag == 28 ? 103 : m_tag == 27 ? 102 : 1;
    const QString price = m_gppriceText->text();
    const QString funds = moneynumText->text();
    const float kyzj = float(numberOf(funds));
    const quint64 session = eGetData->inputSave.sessionID;
    const qint16 window = qint16(tradeindex);
    const bool credit = eGetData->clientinfos && eGetData->clientinfos->m_bxyjyflag;
    const qint32 type = eGetData->tradeType;
    const QString marketPrice = QStringLiteral("1.000");
    // The maximum's question (5) carries the available funds: it waits for the figure a funds answer gives, and
    // meanwhile the maximum is unknown. It is asked once that answer comes.
    const auto fundsNotGiven = [this] {
        if (fundsGiven())
            return false;
        maxbuysellLabel->clear();
        m_bOnlyRunOne = true;
        return true;
    };

    if (m_tag == 0 || m_tag == 24 || m_tag == 27 || m_bolhg) {
        if (type == 1 && isGZNHG)
            flag = 0;
        if (m_tag != 24 && (!m_bsjwtflag || bkcbflag) && (price.isEmpty() || numberOf(price) < kTiny)) {
            maxbuysellLabel->clear();
            return;
        }
        if (fundsNotGiven())
            return;
        // Asked already: unless the field no longer shows its answer (emptied as the price moved away and back,
        // or no answer gave a figure) and none is on its way.
        const QString question = maximumQuestion();
        const bool answerShownOrComing =
            (m_maximumShownFor == question && maxbuysellLabel->text() == m_maximumShownFigure) ||
            m_maximumAsked.waitsFor(question);
        if (lastmaxzqdm == code && lastkyzj == funds && lastprice == price && lastbsflag == m_tag &&
            nlastsjwtflag == quint8(m_bsjwtflag ? 1 : 0) && answerShownOrComing)
            return;
        if (credit) {
            getMRMCFlag();
            askTrade(m_maximumAsked, 5, maximumQuestion(), [&] {
                eGetData->sendTradeWTData(5, window, session, code, m_bsjwtflag ? marketPrice : price, method,
                                          m_strMRMCFlag, kyzj);
            });
        } else {
            askTrade(m_maximumAsked, 5, maximumQuestion(), [&] {
                eGetData->sendTradeWTData(5, window, session, code, m_bsjwtflag && !bkcbflag ? marketPrice : price,
                                          method, flag, kyzj);
            });
        }
    } else if (asksTransferMaximum()) {
        eGetData->inputSave.wtfs = QStringLiteral("7");
        m_strMRMCFlag = 74;
        askTrade(m_transferMaximumAsked, 112, code, [&] {
            eGetData->sendTradeWTData(112, window, session, code, m_bsjwtflag ? marketPrice : price, 1, 74, kyzj);
        });
    } else if (type == 2 || type == 3 || type == 21 || type == 23) {
        if (fundsNotGiven())
            return;
        getMRMCFlag();
        askTrade(m_maximumAsked, 5, maximumQuestion(), [&] {
            eGetData->sendTradeWTData(5, window, session, code, m_bsjwtflag ? marketPrice : price, method,
                                      m_strMRMCFlag, kyzj);
        });
    } else if (!m_gdmx) {
        maxbuysellLabel->clear();
    } else if (!bkcbflag) {
        eGetData->sendTradeQueryData(6, window, session);
    } else if (!price.isEmpty() && numberOf(price) >= kTiny) {
        if (fundsNotGiven())
            return;
        askTrade(m_maximumAsked, 5, maximumQuestion(),
                 [&] { eGetData->sendTradeWTData(5, window, session, code, price, method, flag, kyzj); });
    } else {
        return;
    }
    if (!m_askingMaximumAgain)
        m_maximumAskedAgain.clear();
    nlastsjwtflag = m_bsjwtflag ? 1 : 0;
    lastmaxzqdm = code;
    lastprice = m_gppriceText->text();
    lastkyzj = moneynumText->text();
    lastbsflag = m_tag;
    if (showType == 0)
        answerTakesKeyboard();
}

void ETradeWTView::getXJHKData()
{
    if (!eGetData || (eGetData->g_TradeComm && eGetData->g_TradeComm->breloginflag))
        return;
    eGetData->sendTradeWTData(113, qint16(tradeindex), eGetData->inputSave.sessionID, QString(), QString(), 0, 0);
}

void ETradeWTView::getDBPHZGDDMData()
{
    if (!eGetData)
        return;
    eGetData->DBPHZGDDMArray.clear();
    // The list, its first seat and its title come only with two or more ordinary holders.
    if (eGetData->gddmDBPHZ.size() >= 2) {
        for (const QVariant& entry : eGetData->gddmDBPHZ) {
            const QVariantMap holder = entry.toMap();
            eGetData->DBPHZGDDMArray.append(QStringLiteral("%1 %2").arg(
                GetGDTypeStr(intOf(holder.value(QStringLiteral("zhlb")).toString())),
                holder.value(QStringLiteral("gddm")).toString()));
        }
    }
    PTgddmCombobox->clear();
    for (const QVariant& text : eGetData->DBPHZGDDMArray)
        PTgddmCombobox->addItem(text.toString());
    if (eGetData->DBPHZGDDMArray.size() >= 2) {
        restoreTitle(PTgddmCombobox, eGetData->DBPHZGDDMArray.first().toString());
        eGetData->saveDate.DBPHZ_xw = eGetData->gddmDBPHZ.first().toMap().value(QStringLiteral("xw")).toString();
    } else {
        restoreTitle(PTgddmCombobox, QString());
    }
}

void ETradeWTView::OnCxSc()
{
    if (eGetData)
        eGetData->sendTradeWTData(62, qint16(tradeindex), eGetData->inputSave.sessionID, m_strzqdm, QString(), 0, 0);
}
