// The hub's handlers of the trade session's answers: login, holder accounts and relogin, the firms whose login
// answer carries a branch id, the stand-alone reply decoder, the key submission of the key exchange, and the
// 30-second heartbeat.

#include "client/protocol/EGetData.h"

#include "client/protocol/ETradeComm.h"
#include "client/protocol/TradeRequestText.h"
#include "client/wire/ProtoCipher.h"
#include "platform/AlertService.h"
#include "platform/TextCodec.h"

#include <QTimer>
#include <QtEndian>

namespace {

using L = QLatin1StringView;

// A flag cell: its integer value, non-zero meaning set.
bool flagOf(const ParseRecv& answer, qint32 field)
{
    return answer.getFieldData(0, field).toInt() != 0;
}

} // namespace

bool EGetData::IsNeedYybInfo(qint32 firm)
{
    static constexpr qint32 firms[] = {7, 15, 18, 22, 24, 27, 28, 38, 42, 47, 53, 75, 76, 79};
    return std::find(std::begin(firms), std::end(firms), firm) != std::end(firms);
}

bool EGetData::getKHJYInfo(const ParseRecv* answer)
{
    if (!answer)
        return false;
    if (!answer->bsucflag) {
        tradeLoginFlag = false;
        return false;
    }
    if (!clientinfos)
        InitClientInfo();
    ClientInfo& model = *clientinfos;
    SetSessionID(answer->sessionID);
    tradeLoginFlag = true;
    if (g_TradeComm) {
        // Every login starts clean, whatever the last one left behind.
        g_TradeComm->sessionStarted(true);
        g_TradeComm->tradeLoginFlag = true;
    }

    model.m_username = answer->getFieldData(0, 122);
    model.m_zjzh = inputSave.accout;
    if (IsNeedYybInfo(model.m_nQsbs)) {
        inputSave.branchId = answer->getFieldData(0, 1212);
        model.m_KivRealBranchID = qint16(inputSave.branchId.toInt());
        inputSave.kivbranchid = model.m_KivRealBranchID;
    }
    inputSave.wtfs = answer->getFieldData(0, 110);
    model.m_strKivWtfs = inputSave.wtfs;
    model.m_nKhqx = qint16(answer->getFieldData(0, 220).toInt());
    model.m_strKhqxmc = answer->getFieldData(0, 221);
    model.m_bgtbs = flagOf(*answer, 443);
    model.m_bgpflag = true;
    model.m_bKfsjjflag = flagOf(*answer, 411);
    if (model.m_bKfsjjflag)
        model.m_blcflag = true;
    model.m_bqhflag = flagOf(*answer, 500);
    model.m_bxyjyflag = flagOf(*answer, 281);
    model.m_bggflag = flagOf(*answer, 580);
    EncryptReloginSession(answer->getFieldData(0, 1248));
    // A Hong Kong market or futures account has no fund, stock or credit business.
    if (model.m_bggflag || model.m_bqhflag) {
        model.m_bKfsjjflag = false;
        model.m_bgpflag = false;
        model.m_bxyjyflag = false;
    }
    model.m_jjzjzh = answer->getFieldData(0, 121);
    model.m_bGetMaxBuy = flagOf(*answer, 214);
    model.m_nZhlb = qint16(answer->getFieldData(0, 125).toInt());

    model.m_nRealZjzhNum = 0;
    model.m_realzjzh.clear();
    for (qint32 row = 1; row < answer->nrownum; ++row) {
        QString account = answer->getFieldData(row, 120);
        if (account.isEmpty())
            account = answer->getFieldData(row, 0);
        if (!account.isEmpty()) {
            model.m_realzjzh.append(account);
            ++model.m_nRealZjzhNum;
        }
    }
    model.initcache();
    return true;
}

bool EGetData::getGDCXInfo(const ParseRecv* answer)
{
    if (!answer || !answer->bsucflag)
        return false;
    if (answer->nrownum <= 0 || !clientinfos)
        return true;
    ClientInfo& model = *clientinfos;
    GdInfo& holders = model.gdinfos;
    if (!holders.gddms.isEmpty())
        holders.releasegdmxs();
    holders.gddms = QList<GdmxInfoRef>();
    holders.gddms.reserve(answer->nrownum + 1);
    for (qint32 row = 0; row < answer->nrownum; ++row) {
        auto holder = std::make_shared<GdmxInfo>();
        holder->gddm = answer->getFieldData(row, 123);
        holder->gdmc = answer->getFieldData(row, 124);
        holder->wttype = answer->getFieldData(row, 125).toInt();
        const QString account = answer->getFieldData(row, 121);
        holder->zjzh = account == QLatin1String("0") ? QStringLiteral("") : account;
        holder->xwdm = answer->getFieldData(row, 173);
        holder->specTrade = answer->getFieldData(row, 116).toInt();
        holder->memo = answer->getFieldData(row, 1217);
        holder->bxyjygd = model.m_nQsbs == 32 && holder->memo == QStringLiteral("信用");
        // That firm's credit holder accounts are not offered for ordinary trading.
        if (holder->bxyjygd)
            continue;
        const qsizetype at = model.m_realzjzh.indexOf(holder->zjzh);
        model.m_nrealIndex = at >= 0 ? qint16(at) : 0;
        holders.gddms.append(holder);
    }
    const LoginInfo defaults;
    const LoginInfo& login = model.logininfos ? *model.logininfos : defaults;
    holders.CalcGdInfo(login.m_loginWtType, login.m_rawzjzh);
    setInputSaveInfo();
    return true;
}

bool EGetData::getReloginInfo(const ParseRecv* answer)
{
    if (!answer)
        return false;
    if (!answer->bsucflag) {
        if (g_TradeComm) {
            if (g_TradeComm->btipreloginflag) {
                g_TradeComm->btipreloginflag = false;
                platform::showAlert(QStringLiteral("交易断线重连后登录失败!"));
            }
            g_TradeComm->bneedreloginflag = true;
        }
        return false;
    }
    EncryptReloginSession(answer->getFieldData(0, 1248));
    tradeLoginFlag = true;
    if (g_TradeComm) {
        g_TradeComm->sessionStarted(false);
        g_TradeComm->tradeLoginFlag = true;
        // The requests held for the new session stay queued: they go out once the reconnection has ended. The
        // user hears of the success once one is answered on the new session, not before: a server that keeps no
        // session loses it again at the next request.
        if (g_TradeComm->btipreloginflag) {
            g_TradeComm->btipreloginflag = false;
            SetSessionID(answer->sessionID);
            g_TradeComm->tellReconnectedWhenAnswered();
        }
    }
    return true;
}

std::optional<QString> EGetData::dealTheData(const QByteArray& reply)
{
    const qint32 h = g_TradeComm ? g_TradeComm->httpFlag : 0;
    if (h < 0 || qsizetype(h) + 20 > reply.size())
        return std::nullopt;
    inputSave.sessionID = qFromLittleEndian<quint64>(reply.constData() + h + 9);
    const char compressed = reply.at(h + 2);
    const char encrypted = reply.at(h + 3);
    const qint32 rawLength = g_TradeComm ? g_TradeComm->rawLen : 0;
    if (encrypted == 0 && compressed == 1)
        return getDepress(reply, h + 20, rawLength);
    if (encrypted == 1 && compressed == 1) {
        QByteArray payload = reply.mid(h + 20);
        // Only whole blocks decipher; a stream that is not whole blocks is not the server's.
        if (payload.size() % qsizetype(ProtoCipher::kBlockSize) != 0)
            return std::nullopt;
        protoCipherDecrypt(reinterpret_cast<std::uint8_t*>(payload.data()), size_t(payload.size()));
        return getDepress(payload, 0, rawLength);
    }
    if (encrypted == 1)
        return getDecrypt(reply, h + 20);
    return decodeGb18030(QByteArrayView(reply).sliced(h + 20));
}

TradeSend EGetData::sendTradeWTData(qint16 reqIndex, qint16 objIndex, quint64 session, const QString& yzm)
{
    if (reqIndex != ETradeComm::kShakeIndex)
        return TradeSend::NotBuilt;
    TradeRequestText text;
    text.field(L("skey"), yzm);
    return sendTradeText(reqIndex, objIndex, session, text);
}

void EGetData::initCHBThread()
{
    wtCHBTimer.reset();
    wtCHBTimer = std::make_unique<QTimer>();
    wtCHBTimer->setInterval(30000);
    QObject::connect(wtCHBTimer.get(), &QTimer::timeout, this, &EGetData::startSendCHB);
    wtCHBTimer->start();
}

void EGetData::startSendCHB()
{
    // Not an operation of the user's: the auto-lock's clock is left alone.
    if (tradeLoginFlag)
        sendTradeQueryData(0, 0, inputSave.sessionID);
}

void EGetData::stopSendCHB()
{
}
