// The trade login of the login form, from the "登 录" button to the login request: the input checks in their
// fixed order, the kept login record (account, type, security mode, branch id, sealed passwords), the ordinary or
// credit site list, the optional fastest-site search, the connection and the key exchange.

#include "client/protocol/ETradeComm.h"
#include "client/records/NumberText.h"
#include "ui/kit/FocusControls.h"
#include "ui/login/CustomCellBackground.h"
#include "ui/login/EULogin.h"

#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

constexpr qint16 kFirmLongAccount = 27; // accounts of at least 11 characters
constexpr qint16 kFirmChosenBranch = 22; // the branch is always the chosen one
constexpr qint16 kFirmPaddedAccount = 18; // 7-character accounts get a leading 0

} // namespace

void EULogin::initT2ee()
{
    m_t2ee = std::make_unique<KivT2EEEx>(eGetData);
    m_t2ee->mydelegate = this;
}

bool EULogin::pictureCheckMode() const
{
    return !authPassMode();
}

void EULogin::refreshPicture()
{
    if (!pictureCheckMode())
        return;
    yz_Text->clear();
    m_yzmview->GenYzm();
}

const TradeSiteInfo* EULogin::tradeSites() const
{
    if (!eGetData || !eGetData->clientinfos)
        return nullptr;
    return eGetData->nyybsHT ? &eGetData->clientinfos->localxyjysites : &eGetData->clientinfos->localjysites;
}

void EULogin::doneButtonClick()
{
    if (!IsCanQueryOther())
        return;
    const JyConfig* config = brokerConfig();
    bool credit = false;
    if (config && m_pyyb && *m_pyyb >= 0 && *m_pyyb < config->yybs.size())
        credit = config->yybs.at(*m_pyyb).hosttype != 0;
    else if (config && m_ploginmode && *m_ploginmode >= 0 && *m_ploginmode < config->loginmode.size())
        credit = config->loginmode.at(*m_ploginmode).hosttype != 0;
    eGetData->nyybsHT = credit ? 1 : 0;
    if (credit)
        xydoasynclogin();
    else
        doasynclogin();
}

void EULogin::doasynclogin()
{
    startTradeLogin(false);
}

void EULogin::xydoasynclogin()
{
    startTradeLogin(true);
}

void EULogin::startTradeLogin(bool credit)
{
    if (!doLogin())
        return;
    if (eGetData->g_TradeComm)
        eGetData->g_TradeComm->m_blogout = false;
    const TradeSiteInfo* sites = eGetData->clientinfos ? (credit ? &eGetData->clientinfos->localxyjysites
                                                                 : &eGetData->clientinfos->localjysites)
                                                       : nullptr;
    if (!sites || sites->tradesites.isEmpty()) {
        showFormAlert(credit ? QStringLiteral("没有可用的信用交易中心,请检查交易中心设置!")
                             : QStringLiteral("没有可用的交易中心,请检查交易中心设置!"),
                      kAlertNoSite);
        return;
    }
    m_bloginAnswerOk = false;
    startanimate();
    if (sites->bfindbest && sites->tradesites.size() >= 2) {
        QTimer::singleShot(0, this, &EULogin::doasynclogin4);
        return;
    }
    m_nfirstindex = m_ncurindex = -1;
    QTimer::singleShot(0, this, &EULogin::doasynclogin2);
}

bool EULogin::doLogin()
{
    const JyConfig* config = brokerConfig();
    const ClientInfo* model = eGetData->clientinfos.get();
    const qint16 firm = model ? model->m_nQsbs : 0;
    const QString account = account_Combobox->currentText();
    const LoginMode* mode = config && m_ploginmode && *m_ploginmode >= 0 && *m_ploginmode < config->loginmode.size()
                                ? &config->loginmode.at(*m_ploginmode)
                                : nullptr;
    const Yybs* branch = config && m_pyyb && *m_pyyb >= 0 && *m_pyyb < config->yybs.size() ? &config->yybs.at(*m_pyyb)
                                                                                          : nullptr;
    const SecureMode* secure = config && m_psecuremode && *m_psecuremode >= 0 &&
                                       *m_psecuremode < config->secure.size()
                                   ? &config->secure.at(*m_psecuremode)
                                   : nullptr;
    const qint32 secureType = secure ? secure->ntype : 0;

    if (account.isEmpty()) {
        showFormAlert(QStringLiteral("请输入账号"), kAlertAccount);
        return false;
    }
    if (firm == kFirmLongAccount && account.size() <= 10) {
        showFormAlert(QStringLiteral("账号不能少于11位"), kAlertAccountLength);
        return false;
    }
    if (config && config->vyybs && (!mode || mode->zhlx == 8 || mode->zhlx == 9) &&
        config->vyybs->mustaccountlen > 0 && account.size() != config->vyybs->mustaccountlen) {
        showFormAlert(QStringLiteral("必须输入%1位账号!").arg(config->vyybs->mustaccountlen), kAlertAccountLength);
        return false;
    }
    if (password_Text->text().isEmpty()) {
        showFormAlert(QStringLiteral("请输入密码"), kAlertPassword);
        return false;
    }
    if (secureType == 0) {
        if (yz_Text->text().isEmpty()) {
            yz_Text->clear();
            showFormAlert(QStringLiteral("请输入验证码"), kAlertNoDigits);
            return false;
        }
        if (!m_yzmview->IsValidYzm(yz_Text->text())) {
            showFormAlert(QStringLiteral("验证码校验错误，请重新输入验证码"), kAlertWrongDigits);
            yz_Text->clear();
            m_yzmview->GenYzm();
            return false;
        }
    } else if (authpass_Text->text().isEmpty()) {
        showFormAlert(QStringLiteral("请输入%1").arg(secure ? secure->sname : QString()), kAlertAuthPass);
        return false;
    }

    // Every check has passed: the kept login record is filled.
    InputSave& input = eGetData->inputSave;
    input.accoutType = qint16(mode ? mode->zhlx : 9);
    input.authtype = secure ? secure->ntype : 0;
    if (input.authtype != 0)
        eGetData->EncryptauthPass(authpass_Text->text());
    if (firm == kFirmChosenBranch) {
        if (branch)
            input.kivbranchid = leadingInt32(branch->yybid);
    } else {
        input.kivbranchid = SetVirtualYybID();
        if (input.kivbranchid == 0)
            input.kivbranchid = 1;
    }
    // The text may have been padded by the branch step. A list item counts only while the box still shows it: a
    // user who picked an account and then typed over it logs in with what is typed, not with the picked account.
    const QString typed = account_Combobox->currentText();
    const qint32 listed = account_Combobox->currentIndex();
    const QList<LoginInfo>* saved = model ? &model->multilogininfos.zhinfos : nullptr;
    if (listed >= 0 && saved && listed < saved->size() &&
        (typed == saved->at(listed).m_rawzjzh || typed == account_Combobox->itemText(listed)))
        input.accout = saved->at(listed).m_rawzjzh;
    else
        input.accout = typed;
    eGetData->EncryptJymm(password_Text->text());
    if (eGetData->clientinfos)
        eGetData->clientinfos->m_KivRealBranchID = qint16(input.kivbranchid);
    input.branchId = QString::number(input.kivbranchid);

    if (eGetData->netStat == 0) {
        showFormAlert(QStringLiteral("网络不可用,请检查网络!"), kAlertNoSite);
        return false;
    }
    return true;
}

qint32 EULogin::SetVirtualYybID()
{
    const JyConfig* config = brokerConfig();
    const qint16 firm = eGetData->clientinfos ? eGetData->clientinfos->m_nQsbs : 0;
    const Yybs* branch = config && m_pyyb && *m_pyyb >= 0 && *m_pyyb < config->yybs.size() ? &config->yybs.at(*m_pyyb)
                                                                                          : nullptr;
    const std::optional<Vyyb>& vyybs = config ? config->vyybs : std::optional<Vyyb>();
    const qint32 n = vyybs ? qint32(vyybs->yybrange.size()) : 0;
    if (!vyybs || n == 0)
        return branch ? leadingInt32(branch->yybid) : 0;
    if (branch && !(firm == kFirmPaddedAccount && branch->yybname == QStringLiteral("普通交易")))
        return leadingInt32(branch->yybid);

    QString account = account_Combobox->currentText();
    if (firm == kFirmPaddedAccount && account.size() == 7) {
        account = QStringLiteral("0") + account;
        account_Combobox->setEditText(account);
    }
    const qint32 head = vyybs->headlen > 0 && account.size() > vyybs->headlen
                            ? leadingInt32(account.left(vyybs->headlen))
                            : 0;
    if (firm == kFirmPaddedAccount && account.size() < vyybs->maxaccountlen)
        return n + 1;
    for (const YybRange& range : vyybs->yybrange) {
        const qint32 used = std::clamp(range.nRealNum, 0, qint32(YybRange::kMaxRanges));
        for (qint32 i = 0; i < used; ++i) {
            if (range.GetStartRange(i) <= head && head <= range.GetEndRange(i))
                return range.id;
        }
    }
    return 0;
}

void EULogin::doasynclogin4()
{
    const TradeSiteInfo* sites = tradeSites();
    if (sites && sites->bfindbest && sites->tradesites.size() >= 2) {
        eGetData->myjyasyncdelegate = this;
        disableAllbutton();
        setTip(QStringLiteral("正在查找最快交易主站......"));
        if (eGetData->FindFastedJySite())
            return;
    }
    m_nfirstindex = m_ncurindex = -1;
    doasynclogin2();
}

void EULogin::DoAfterFindBest()
{
    m_nfirstindex = m_ncurindex = -1;
    QTimer::singleShot(0, this, &EULogin::doasynclogin2);
}

void EULogin::doasynclogin2()
{
    const TradeSiteInfo* sites = tradeSites();
    const qint32 c = sites ? qint32(sites->tradesites.size()) : 0;
    if (m_ncurindex == -1 && m_nfirstindex == -1) {
        m_ncurindex = sites && sites->nlastindex >= 0 && sites->nlastindex < c ? sites->nlastindex : 0;
        m_nfirstindex = m_ncurindex;
    } else {
        m_ncurindex = m_ncurindex + 1 < c ? m_ncurindex + 1 : 0;
    }
    const qint32 started =
        eGetData->g_TradeComm ? eGetData->g_TradeComm->connect(c == 1, true, eGetData->nyybsHT) : -1;
    if (started < 0) {
        // The attempt cannot go on: the form is usable again. With one site the trade client has shown why.
        stopanimate();
        enableAllButton();
        refreshPicture();
        if (c != 1)
            showFormAlert(QStringLiteral("连接交易服务器失败,请检查网络环境!"), kAlertLink);
        return;
    }
    disableAllbutton();
    m_t2ee->StartSSLShake();
}

void EULogin::StartLogin(bool ok)
{
    if (ok) {
        eGetData->sendTradeQueryData(kLoginRequest, qint16(tradeindex), 0);
        return;
    }
    stopanimate();
    refreshPicture();
    enableAllButton();
}

void EULogin::doAfterLoginFailed()
{
    // The list the attempt ran on: a credit login counts the credit sites.
    const TradeSiteInfo* sites = tradeSites();
    const qint32 c = sites ? qint32(sites->tradesites.size()) : 0;
    if (c <= 1) {
        stopanimate();
        refreshPicture();
        return;
    }
    const qint32 next = m_ncurindex + 1 < c ? m_ncurindex + 1 : 0;
    if (next != m_nfirstindex)
        return;
    showFormAlert(QStringLiteral("连接交易服务器失败,请检查网络环境!"), kAlertLink);
    stopanimate();
    refreshPicture();
}
