// The trade requests that place no order: the single queries chosen by request index (heartbeat, login, holder
// and bank lists, a few fixed queries), the relogin text, the password changes and the generic query of the web
// pages.

#include "client/protocol/EGetData.h"

#include "client/protocol/ETradeComm.h"
#include "client/protocol/TradeRequestText.h"

namespace {

using L = QLatin1StringView;

} // namespace

// Each case fills the text, and all share the single send at the end. The paged overload gives
// some of the same indices other functions: 17 is 2106 here but 546 there, so the choice of
// overload matters.
TradeSend EGetData::sendTradeQueryData(qint16 reqIndex, qint16 objIndex, quint64 session,
                                       std::optional<TradeRequestKind> kind)
{
    TradeRequestText text;
    // "FuncID=%i&" and one constant piece: the most common shape.
    const auto simple = [&](qint32 funcId, const char* tail) {
        // The block must come first, because fields a case adds afterwards follow the tail. The
        // tail brings its own "&": simple(2118, "F113=0&") appends "FuncID=2118&F113=0&" to the
        // block.
        appendAccountBlock(text, AccountBlock::Whole);
        text.field(L("FuncID"), funcId).piece(L(tail));
    };
    switch (reqIndex) {
    case 0:
        heartbeatText(text);
        break;
    case 1: {
        appendAccountBlock(text, AccountBlock::Whole);
        text.field(L("F123"), inputSave.accout);
        // Keeps the type used for this login, since setInputSaveInfo later overwrites accoutType
        // with that of the first holder account. genReloginData reads the kept value.
        inputSave.nreloginaccoutType = inputSave.accoutType;
        text.field(L("FuncID"), 100).piece(L("F125=8&F1206=39&"));
        text.field(L("F1292"), GetMachinInfo()).field(L("F1300"), applicationVersion());
        const JyConfig* config = configuration();
        QString main, second;
        // The two Mac versions are taken as a pair: if either is empty, both parts come from the
        // general fields, so the version sent never mixes the two sets.
        if (config && !config->fversion_mac.isEmpty() && !config->assversion_mac.isEmpty()) {
            main = config->fversion_mac;
            second = config->assversion_mac;
        } else if (config) {
            main = config->fversion;
            second = config->assversion;
        }
        text.field(L("F1300"), main + QLatin1Char('.') + second);
        // Without an authentication type, both F1210 and F1211 are left out. The plain text is
        // wiped once its field is written.
        if (inputSave.authtype > 0) {
            QString auth = GetauthpassString();
            text.field(L("F1210"), inputSave.authtype).field(L("F1211"), auth);
            wipeText(auth);
        }
        break;
    }
    case 2:
        simple(1122, "F110=0&");
        break;
    case 3:
        simple(908, "F110=0&");
        text.field(L("F125"), inputSave.accoutType).field(L("F121"), fundAccount());
        break;
    case 6:
        simple(1114, "F110=0&");
        break;
    case 17:
        simple(2106, "F110=0&");
        break;
    case 28:
        simple(2118, "F113=0&");
        break;
    case 50:
        simple(504, "");
        text.field(L("F110"), inputSave.wtfs);
        break;
    case 73:
    case 111:
        simple(2200, "F110=0&");
        break;
    case 98:
        break; // the head alone
    case 101:
        simple(140, "F234=6&");
        break;
    case 125: {
        // Asks on behalf of the counterpart login: its customer number and password are added to
        // the text, and the plain password is wiped right after.
        appendAccountBlock(text, AccountBlock::WithoutType);
        text.field(L("FuncID"), 1122).piece(L("F110=7&F113=1&"));
        QString password = saveDate.DBPHZ_dfmm();
        text.field(L("F298"), saveDate.DBPHZ_dfkhh).field(L("F158"), password);
        wipeText(password);
        break;
    }
    case 128:
        simple(322, "F362=PC.Page.Login&");
        text.piece(L("F1217=SDX.CHECK_RISK_ACCOUNT,SDX.CHECK_EFT_CERT,SDX.CHECK_RISK_PRODUCTCODE,"
                     "SDX.CHECK_AUTO_EVALUATION,&"));
        break;
    default:
        return TradeSend::NotBuilt;
    }
    return sendTradeText(reqIndex, objIndex, session, text, kind, true);
}

// Shared by request 0 and genHeartbeatData, so both send the same heartbeat text.
void EGetData::heartbeatText(TradeRequestText& text)
{
    appendAccountBlock(text, AccountBlock::Whole);
    text.field(L("FuncID"), 0).piece(L("F110=0&"));
}

// Appends a framed heartbeat to body, keeping what is already there, and leaves the sending to the
// caller.
void EGetData::genHeartbeatData(QByteArray& body)
{
    TradeRequestText text;
    heartbeatText(text);
    body += frameTradeText(0, 0, inputSave.sessionID, text);
}

// Repeats the login from kept input. It writes account, MAC and password itself instead of using
// the account block, and adds the relogin session string in F1248.
void EGetData::genReloginData(QByteArray& body)
{
    TradeRequestText text;
    text.piece(L("FUNCTYPE=0&BranchID=1&")).field(L("F120"), inputSave.accout).field(L("MAC"), macText());
    QString password = GetJymmString();
    text.field(L("F134"), password);
    wipeText(password);
    text.field(L("F125"), inputSave.nreloginaccoutType).field(L("F121"), fundAccount());
    text.field(L("F123"), inputSave.accout);
    text.field(L("FuncID"), 100).piece(L("F1206=39&"));
    text.field(L("F1292"), GetMachinInfo()).field(L("F1300"), applicationVersion());
    if (inputSave.authtype > 0) {
        QString auth = GetauthpassString();
        text.field(L("F1210"), inputSave.authtype).field(L("F1211"), auth);
        wipeText(auth);
    }
    text.field(L("F1248"), GetReloginSessionString()).piece(L("F1214=1&"));
    // Tested before framing: on a refused field body stays as it was, and lastRefusedField tells
    // which field it was.
    if (text.refused()) {
        lastRefusedField = text.refusedField();
        return;
    }
    const qint16 window = g_TradeComm ? qint16(g_TradeComm->loginwindindex) : 0;
    // The frame carries session 0, unlike the heartbeat, which uses the kept session id.
    body += frameTradeText(ETradeComm::kLoginIndex, window, 0, text);
}

TradeSend EGetData::sendTradePasswordData(qint16 reqIndex, qint16 objIndex, quint64 session,
                                          const QString& oldPassword, const QString& newPassword)
{
    if (reqIndex != 13 && reqIndex != 127)
        return TradeSend::NotBuilt;
    // One flag picks the function and both password fields, which must change together: 13 gives
    // 106 with F134 and F136, 127 gives 108 with F135 and F137.
    const bool trade = reqIndex == 13;
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::UpToAccount);
    text.field(L("FuncID"), trade ? 106 : 108).piece(L("F110=0&"));
    text.field(trade ? L("F134") : L("F135"), oldPassword).field(trade ? L("F136") : L("F137"), newPassword);
    return sendTradeText(reqIndex, objIndex, session, text);
}

// Accepts any index and function number, so there is no NotBuilt answer from this overload itself.
TradeSend EGetData::sendTradeQueryData(qint16 reqIndex, qint16 objIndex, quint64 session, quint64 funid,
                                       const QString& param)
{
    TradeRequestText text;
    appendAccountBlock(text, AccountBlock::Whole);
    // The number has to fit in 32 bits, as the cast keeps no more. It is written as pieces without
    // a closing "&", so with an empty param the text ends at the number.
    text.piece(L("FuncID=")).piece(L(QByteArray::number(qint32(funid))));
    if (!param.isEmpty())
        text.pairs(param);
    return sendTradeText(reqIndex, objIndex, session, text);
}
