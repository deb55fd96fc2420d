// What the login form does with the trade answers of a login: the login answer (1), the holder accounts (2), the
// two check answers (101, 128), the end of a successful login, the messages of a page hosted for the login and
// the firm's notices. Alerts show the server's error number and text, never a request or a password.

#include "client/protocol/ETradeComm.h"
#include "client/records/NumberText.h"
#include "ui/kit/FocusControls.h"
#include "ui/login/EULogin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSettings>

QString EULogin::riskAssessmentPage()
{
    return QSettings()
        .value(QLatin1String(kRiskAssessmentSetting), QStringLiteral("http://127.0.0.1:7710/fxcp/index.html"))
        .toString();
}

void EULogin::resetForm()
{
    enableAllButton();
    tradeButtonnew->setChecked(false);
    hqButton->setChecked(true);
    stopanimate();
}

void EULogin::abandonLogin()
{
    if (!m_bloginAnswerOk)
        return;
    m_bloginAnswerOk = false;
    // The server holds a session for this login: it ends here, with everything the hub kept for it.
    eGetData->logoutTrade();
}

void EULogin::showServerError(const ParseRecv& parser)
{
    if (parser.btipflag)
        showFormAlert(QStringLiteral("错误信息:%1%2").arg(parser.psErrorNum, parser.psErrorData), kAlertServer);
}

QString EULogin::noHolderAnswerText(const ParseRecv& parser)
{
    // A link the server closed is told as closed: nothing timed out.
    return parser.IsLinkClosed() ? parser.psErrorData : QStringLiteral("获取股东代码超时!");
}

bool EULogin::OnReceiveData(qint32 reqIndex, ParseRecv* parser)
{
    if (!parser)
        return true;
    // Paired by the trade client with no request waiting (a server's copy of an earlier answer): no login's.
    if (parser->fate() == ParseRecv::Fate::NotThisRequest)
        return true;
    // An answer that comes after the attempt has ended belongs to no login.
    if (!parser->IsTimeOut() && !m_bLoginFlag)
        return true;
    switch (reqIndex) {
    case kLoginRequest:
        onLoginAnswer(parser);
        break;
    case kHolderRequest:
        onHolderAnswer(parser);
        break;
    case kCheckRequest:
        onCheckAnswer(parser);
        break;
    case kNoticeRequest:
        onNoticeAnswer(parser);
        break;
    default:
        break;
    }
    return true;
}

void EULogin::onLoginAnswer(ParseRecv* parser)
{
    ClientInfo* model = eGetData->clientinfos.get();
    if (parser->bsucflag && model) {
        const bool credit = eGetData->nyybsHT != 0;
        TradeSiteInfo& sites = credit ? model->localxyjysites : model->localjysites;
        if (sites.nlastindex != m_ncurindex && m_ncurindex >= 0) {
            sites.nlastindex = m_ncurindex;
            if (model->caches) {
                if (credit)
                    model->caches->SaveLocalXYJySite(&sites);
                else
                    model->caches->SaveLocalJySite(&sites);
            }
        }
    }
    if (eGetData->g_TradeComm)
        eGetData->g_TradeComm->breloginflag = false;

    if (!eGetData->getKHJYInfo(parser)) {
        m_bloginAnswerOk = false;
        resetForm();
        makeFirstResponder(password_Text);
        if (parser->IsTimeOut2()) {
            doAfterLoginFailed();
            if (bshowFlag)
                showFormAlert(parser->psErrorData, kAlertLink);
            return;
        }
        showServerError(*parser);
        stopanimate();
        refreshPicture();
        return;
    }
    m_bloginAnswerOk = true;
    model = eGetData->clientinfos.get();
    if (model->m_bqhflag || model->m_bggflag) {
        abandonLogin();
        resetForm();
        makeFirstResponder(password_Text);
        showFormAlert(QStringLiteral("本系统只支持普通股票交易!"), kAlertAccount);
        return;
    }
    storeLoginChoices();

    if (!model->m_bgpflag) {
        dologinsuccess();
        return;
    }
    const LoginInfo& login = *model->logininfos;
    if (model->caches && model->caches->loadGddm(model->gdinfos)) {
        model->gdinfos.CalcGdInfo(login.m_loginWtType, login.m_rawzjzh);
        eGetData->setInputSaveInfo();
        dologinsuccess();
        return;
    }
    // Part of the login: its answer reaches the login window also while another window's alert waits on the user.
    eGetData->sendTradeQueryData(kHolderRequest, qint16(tradeindex), eGetData->inputSave.sessionID,
                                 TradeRequestKind::Login);
}

void EULogin::storeLoginChoices()
{
    ClientInfo& model = *eGetData->clientinfos;
    const JyConfig* config = brokerConfig();
    password_Text->clear();
    if (!model.logininfos)
        model.logininfos = LoginInfo();
    LoginInfo& login = *model.logininfos;
    login.bsavezh = saveAccount->isChecked();
    login.m_rawzjzh = login.bsavezh ? account_Combobox->currentText() : QString();
    const bool haveMode = config && m_ploginmode && *m_ploginmode >= 0 && *m_ploginmode < config->loginmode.size();
    login.m_loginWtType = haveMode ? config->loginmode.at(*m_ploginmode).zhlx : 9;
    const bool haveBranch = config && m_pyyb && *m_pyyb >= 0 && *m_pyyb < config->yybs.size();
    login.m_rawbranchid =
        haveBranch ? config->yybs.at(*m_pyyb).yybid + config->yybs.at(*m_pyyb).yybname : QString();
    login.m_strzhlx = zhlx_Combobox->currentText();
    const bool haveSecure =
        config && m_psecuremode && *m_psecuremode >= 0 && *m_psecuremode < config->secure.size();
    login.naqfs = haveSecure ? config->secure.at(*m_psecuremode).ntype : 0;
    if (model.caches)
        model.caches->SaveLoginInfo(&login);

    QList<LoginInfo>& saved = model.multilogininfos.zhinfos;
    if (login.bsavezh) {
        const bool known = std::any_of(saved.cbegin(), saved.cend(), [&login](const LoginInfo& info) {
            return info.m_loginWtType == login.m_loginWtType && info.m_rawzjzh == login.m_rawzjzh;
        });
        if (!known) {
            saved.append(login.deepcopy());
            if (model.caches)
                model.caches->SaveMultiloginInfo(&model.multilogininfos);
        }
    } else if (!saved.isEmpty()) {
        model.multilogininfos.releasezhinfos2();
        if (model.caches)
            model.caches->SaveMultiloginInfo(&model.multilogininfos);
    }

    model.tradeccf.loadTradeccf();
    if (model.caches)
        model.jyParams = model.caches->loadJyParamInfo();
    if (config && !model.jyParams && config->jyParams) {
        model.jyParams = config->jyParams;
        if (model.caches)
            model.caches->SaveJyParamInfo(&*model.jyParams);
    }
}

void EULogin::onHolderAnswer(ParseRecv* parser)
{
    // Held over a relogin of the session the server lost: its own answer, or the server's refusal, follows.
    if (parser->IsHeldForRelogin())
        return;
    // Only the holder query of an accepted login completes it.
    if (!m_bloginAnswerOk && !parser->IsTimeOut())
        return;
    if (m_bloginAnswerOk && eGetData->getGDCXInfo(parser)) {
        eGetData->initCHBThread();
        if (ClientInfo* model = eGetData->clientinfos.get(); model && model->caches)
            model->caches->SaveGddm(&model->gdinfos);
        dologinsuccess();
        return;
    }
    abandonLogin();
    resetForm();
    if (parser->IsTimeOut2()) {
        doAfterLoginFailed();
        if (bshowFlag)
            showFormAlert(noHolderAnswerText(*parser), kAlertLink);
    } else {
        // The server accepted the login and it failed after all (a session it lost at once among the causes): the
        // user reads why, in the server's words, whether or not the answer asks to be shown.
        showFormAlert(QStringLiteral("错误信息:%1%2").arg(parser->psErrorNum, parser->psErrorData), kAlertServer);
    }
    stopanimate();
    refreshPicture();
}

void EULogin::onCheckAnswer(ParseRecv* parser)
{
    if (parser->IsHeldForRelogin())
        return;
    if (!parser->bsucflag) {
        abandonLogin();
        resetForm();
        if (parser->IsTimeOut2()) {
            doAfterLoginFailed();
            if (bshowFlag) {
                showFormAlert(noHolderAnswerText(*parser), kAlertLink);
                refreshPicture();
            }
            return;
        }
        showServerError(*parser);
        refreshPicture();
        return;
    }
    if (leadingInt32(parser->getFieldData(0, 1223)) != 3) {
        dologinsuccess();
        return;
    }
    abandonLogin();
    resetForm();
    const QString message = parser->getFieldData(0, 149);
    if (!message.isEmpty())
        showFormAlert(message, kAlertServer);
}

void EULogin::onNoticeAnswer(ParseRecv* parser)
{
    if (!parser->bsucflag)
        return;
    const qint32 status = leadingInt32(parser->getFieldData(0, 1223));
    if (status != 0 && status != 1)
        return;
    QString text = parser->getFieldData(0, 149);
    if (text.size() <= 30)
        return;
    // The notice sits between a fixed lead-in and a fixed tail; its line breaks come as escaped text.
    text = text.mid(9, text.size() - 9 - 16);
    text.remove(QStringLiteral("\\r\\n"));
    eGetData->saveDate.jysdxjc_login = text;
    eGetData->saveDate.b_isFirstUsed = true;
}

void EULogin::dologinsuccess()
{
    m_bloginAnswerOk = false;
    eGetData->m_nlastopertime = eGetData->now().toSecsSinceEpoch();
    eGetData->tradeLoginFlag = true;
    if (eGetData->clientinfos)
        eGetData->clientinfos->scinfos.loadScInfos();
    eGetData->initCHBThread();
    stopanimate();
    refreshPicture();
    if (loginType) {
        if (showBodyDelegate* d = showDelegate())
            d->afterLogin();
        return;
    }
    const TradeSiteInfo* quoteSites = eGetData->clientinfos ? &eGetData->clientinfos->localhqsites : nullptr;
    if (quoteSites && quoteSites->bfindbest && quoteSites->tradesites.size() > 1) {
        setTip(QStringLiteral("正在查找最快行情主站......"));
        eGetData->myjyasyncdelegate = this;
        if (eGetData->FindFastedHqSite())
            return;
    }
    getBaseInfo();
}

void EULogin::OnPushVC(const QVariantMap& message, QObject* page)
{
    // A page other than the one the form loaded has no say in the login.
    if (!page || page != m_loginPage)
        return;
    const QString type = message.value(QStringLiteral("MSGTYPE")).toString();
    if (type == QStringLiteral("kivSDXCheckOK")) {
        if (!m_bLoginFlag || !m_bbusy || !m_bloginAnswerOk)
            return;
        disableAllbutton();
        dologinsuccess();
    } else if (type == QStringLiteral("kivSDXCheckErr")) {
        if (showBodyDelegate* d = showDelegate())
            d->closeLogin();
    }
}

void EULogin::TLZQLogin(qint32 code)
{
    QString text;
    if (code == 1)
        text = QStringLiteral("未做测评的用户提示：尊敬的客户：根据中国证监会的有关规定，投资者在进行投资前，应完成初次及后续风险承受能力评估，请跳转至") +
               riskAssessmentPage() + QStringLiteral("进行风险承受能力评估.");
    else if (code == 0)
        text = QStringLiteral("您所使用的客户端版本过低已经停用，敬请通过官方网站下载安装最新版本");
    showFormAlert(text, kAlertServer);
    stopanimate();
    refreshPicture();
    enableAllButton();
}
