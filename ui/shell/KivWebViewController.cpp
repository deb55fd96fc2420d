#include "ui/shell/KivWebViewController.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/ClientInfo.h"
#include "client/records/QsConfig.h"
#include "platform/FileIO.h"
#include "ui/shell/KivSessionBridge.h"
#include "ui/shell/KivWebCommand.h"
#include "ui/shell/KivWebEngineLoader.h"
#include "ui/shell/KivWebHost.h"
#include "ui/shell/KivWebProfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLoggingCategory>
#include <QStringDecoder>

namespace {
// Debug lines, off unless QT_LOGGING_RULES turns "qh.ui.web.debug" on.
Q_LOGGING_CATEGORY(lcWeb, "qh.ui.web", QtInfoMsg)

// The code and text a page gets when a file command cannot touch the file it names.
constexpr qint32 kFileRefused = -1;
const char* const kFileRefusedText = "文件不在允许的目录内";
const char* const kFileUnreadableText = "文件无法读取或不是UTF-8文本";
const char* const kFileUnwrittenText = "文件未能写入";

std::optional<QJsonObject> objectOf(const QString& args)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(args.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The head of a successful file answer.
QJsonArray okHead()
{
    return QJsonArray{0, QString(), 1, QString(), 0, QString()};
}

QString compact(const QJsonArray& answer)
{
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Frames' commands waiting for their origin: at most this many per controller (a navigation that never reaches the
// handler leaves its entry behind).
constexpr qsizetype kMaxFrameCommands = 64;

QList<KivWebViewController*>& liveControllers()
{
    static QList<KivWebViewController*> controllers;
    return controllers;
}

} // namespace

KivWebViewController::KivWebViewController(EGetData* eGetData, const QString& url, QWidget* parent)
    : QWidget(parent), m_eGetData(eGetData), m_url(url)
{
    qCDebug(lcWeb, "loadview");
    liveControllers().append(this);
    kivweb::setFrameCommandSink(&KivWebViewController::frameCommandArrived);
}

KivWebViewController::~KivWebViewController()
{
    liveControllers().removeAll(this);
    // The page goes before the profile it was made on, and before this controller, which it calls.
    if (m_webView)
        delete m_webView->widget();
}

bool KivWebViewController::acceptNavigation(const QUrl& url, bool typed, bool isMainFrame, const QUrl& shown)
{
    // Only the client opens a home page from elsewhere: another page (or its redirect) may not lead into one.
    if (url.scheme() == QLatin1String(kivweb::kHomeScheme) && !typed && !kivweb::isHomePage(shown)) {
        qWarning("navigation of another page into the home pages refused");
        emit navigationRefused(url);
        return false;
    }
    // What a home page read must not leave by its own navigation either: it goes only where its requests may. (A
    // frame's load is a request of the page, refused by the engine before it is sent.)
    if (!typed && isMainFrame && kivweb::isHomePage(shown) && !kivweb::pageMayRequest(url)) {
        qWarning("navigation of a home page to a host it may not reach refused");
        emit navigationRefused(url);
        return false;
    }
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!kivweb::isCommandScheme(url.scheme()))
        return true;
    // Commands act with the user's trade account: only the home pages may give them.
    if (!kivweb::isHomePage(shown)) {
        qWarning("command of a page outside the home folder dropped");
        emit commandDropped(text);
        return false;
    }
    // The main frame's command comes from the home page itself; a frame's is judged by the origin that started
    // it, which only the command scheme's handler learns.
    return isMainFrame ? urlCall(text) : frameCommandStarted(text);
}

void KivWebViewController::pageTitleChanged(const QString& title)
{
    qCDebug(lcWeb, "title ===== %s", qPrintable(title));
}

void KivWebViewController::pageLoadFinished(bool ok)
{
    qCDebug(lcWeb, "%s", ok ? "~~~~~加载完成~~~~~" : "~~~~~加载失败~~~~~");
    emit pageLoaded(ok);
}

bool KivWebViewController::frameCommandStarted(const QString& url)
{
    switch (KivWebCommand::parse(url).action) {
    case KivWebCommand::Refuse:
        return false;
    case KivWebCommand::Allow:
        return true; // nothing runs; the handler aborts the navigation
    case KivWebCommand::Command:
        break;
    }
    if (m_frameCommands.size() >= kMaxFrameCommands)
        m_frameCommands.removeFirst();
    m_frameCommands.append(url);
    return true;
}

void KivWebViewController::frameCommandArrived(const QUrl& url, const QUrl& initiator)
{
    const QString text = url.toString(QUrl::FullyEncoded);
    for (KivWebViewController* controller : liveControllers()) {
        if (!controller->m_frameCommands.removeOne(text))
            continue;
        // A sandboxed or foreign frame inside a home page has another origin than the page: its commands are dropped.
        if (kivweb::isHomeOrigin(initiator)) {
            controller->urlCall(text);
        } else {
            qWarning("command of a frame of another origin dropped");
            emit controller->commandDropped(text);
        }
        return;
    }
}

QWidget* KivWebViewController::view()
{
    if (!m_loaded) {
        m_loaded = true;
        viewDidLoad();
    }
    return this;
}

void KivWebViewController::viewDidLoad()
{
    if (m_eGetData && m_eGetData->g_TradeComm)
        m_tradeindex = quint64(m_eGetData->g_TradeComm->areceiver()->SetWinobjs(this));
    if (!kivweb::engineCanStart()) {
        qWarning("the web engine cannot start as root with its sandbox on; the page is not shown");
        return;
    }
    KivWebEngine* engine = kivweb::engine();
    if (!engine) {
        // The page's place says why it stays empty.
        auto* missing = new QLabel(kivweb::engineMissingText(), this);
        missing->setObjectName(QStringLiteral("engineMissing"));
        missing->setAlignment(Qt::AlignCenter);
        missing->setWordWrap(true);
        missing->setGeometry(0, 0, 750, 600);
        return;
    }
    // The hosts the page may reach are the broker configuration's: the data hub's, else the bundle's.
    const JyConfig* config = nullptr;
    if (m_eGetData && m_eGetData->clientinfos && m_eGetData->clientinfos->qsconfigs &&
        !m_eGetData->clientinfos->qsconfigs->jyconfigs.isEmpty())
        config = &m_eGetData->clientinfos->qsconfigs->jyconfigs.first();
    std::optional<QsConfig> bundled;
    if (!config) {
        bundled.emplace();
        if (!bundled->jyconfigs.isEmpty())
            config = &bundled->jyconfigs.first();
    }
    kivweb::setBrokerConfiguration(config);
    kivweb::setProxySettings(m_eGetData);
    m_webView = engine->createPage(KivWebEngine::Profile::Home, this, this);
    m_webView->widget()->setGeometry(0, 0, 750, 600);
    m_webView->load(kivweb::homePageUrl(m_url));
}

KivWebHost* KivWebViewController::webHost() const
{
    return host ? host : KivWebHost::shared();
}

bool KivWebViewController::urlCall(const QString& url)
{
    const KivWebCommand command = KivWebCommand::parse(url);
    switch (command.action) {
    case KivWebCommand::Allow:
        return true;
    case KivWebCommand::Refuse:
        return false;
    case KivWebCommand::Command:
        break;
    }
    if (command.word == QLatin1String("CallTQL"))
        callTQL(command);
    else
        webCall(command);
    return false;
}

void KivWebViewController::sendCallBack(const QString& name, const QString& formId, const QString& funcId,
                                        const QString& answer)
{
    const std::optional<QString> script = kivCallBackScript(name, formId, funcId, answer);
    if (!script) {
        qWarning("call-back name refused; the page gets no answer");
        return;
    }
    if (m_webView)
        m_webView->runJavaScript(*script);
    emit scriptSent(*script);
}

QString KivWebViewController::errorAnswer(qint32 code, const QString& text)
{
    // Appended rather than braced: QJsonArray{anArray} copies the array under clang instead of nesting it.
    QJsonArray rows;
    rows.append(QJsonArray{code, text, 1, QString(), 0, QString()});
    return compact(rows);
}

void KivWebViewController::webCall(const KivWebCommand& command)
{
    const QString& sub = command.funcId;
    const std::optional<QJsonObject> args = objectOf(command.args);
    auto answer = [&](const QString& text) { sendCallBack(command.callBack, command.formId, sub, text); };
    if (sub == QLatin1String("kivCloseMacDialog")) {
        if (KivVCProtocol1* delegate = m_vcdelegate.get())
            delegate->OnPushVC({{QStringLiteral("MSGTYPE"), QStringLiteral("kivSDXCheckOK")}});
        return;
    }
    if (sub == QLatin1String("kivWebGetCacheData")) {
        QString text;
        KivWebHost* center = webHost();
        if (args && center) {
            const QJsonValue key = args->value(QStringLiteral("WebCacheKey"));
            if (key.isString())
                text = jsonValueText(QJsonValue::fromVariant(center->CenterobjectForKey(key.toString())));
        }
        answer(text);
        return;
    }
    if (!args)
        return;
    if (sub == QLatin1String("kivWebSetCacheData")) {
        const QJsonValue key = args->value(QStringLiteral("WebCacheKey"));
        const QJsonValue value = args->value(QStringLiteral("WebCacheValue"));
        // A JSON null is a value too: it replaces what the key held, and reads back as the empty text.
        if (KivWebHost* center = webHost(); center && !value.isUndefined() && key.isString() &&
                                            !key.toString().isEmpty())
            center->CenterSetObject(value.toVariant(), key.toString());
    } else if (sub == QLatin1String("kivDownloadFile")) {
        transfer(command, *args, false);
    } else if (sub == QLatin1String("kivUploadFile")) {
        transfer(command, *args, true);
    } else if (sub == QLatin1String("kivGetFile")) {
        getFile(command, *args);
    } else if (sub == QLatin1String("kivSaveFile")) {
        saveFile(command, *args);
    }
}

void KivWebViewController::transfer(const KivWebCommand& command, const QJsonObject& args, bool upload)
{
    QString remote = args.value(QStringLiteral("RemoteFile")).toString();
    const QString local = args.value(QStringLiteral("LocalFile")).toString();
    if (upload && remote == QLatin1String("TLZQSDXFILE")) {
        const QString account = m_eGetData ? m_eGetData->inputSave.accout : QString();
        remote = QStringLiteral("TLZQ|SDX|%1_%2.html").arg(account, now().toString(QStringLiteral("yyyyMMddHHmmss")));
    }
    if (upload)
        qCDebug(lcWeb, "kivUploadFile remotefile = %s localfile=%s", qPrintable(remote), qPrintable(local));
    if (remote.isEmpty() || local.isEmpty())
        return;
    // A download writes where the page says, inside the pages' data folder only.
    const std::optional<QString> path = kivweb::homeFile(local, !upload);
    if (!path) {
        sendCallBack(command.callBack, command.formId, command.funcId,
                     errorAnswer(kFileRefused, QString::fromUtf8(kFileRefusedText)));
        return;
    }
    const DSWebParam ids{command.formId, command.funcId, command.callBack, QString(), QString()};
    SessionCallParam record;
    record.setCallBackObj(this);
    record.Sel = [this, upload](const QVariantMap& result, const QVariant& param) {
        upload ? OnUpload(result, param) : OnDownload(result, param);
    };
    record.Param = QVariantList{QVariant::fromValue(ids), *path, remote};
    KivWebHost* center = webHost();
    KivSessionBridge* bridge = center ? center->sessionBridge() : nullptr;
    if (!bridge) {
        qWarning("no session bridge yet: the transfer is not started");
        return;
    }
    if (upload)
        bridge->UpLoadFile(*path, remote, 1, 6, record);
    else
        bridge->DownLoadFile(*path, remote, 6, record);
}

void KivWebViewController::OnDownload(const QVariantMap& result, const QVariant& param)
{
    answerTransfer(result, param, false);
}

void KivWebViewController::OnUpload(const QVariantMap& result, const QVariant& param)
{
    answerTransfer(result, param, true);
}

void KivWebViewController::answerTransfer(const QVariantMap& result, const QVariant& param, bool upload)
{
    const QVariantList items = param.toList();
    if (items.size() != 3 || !items[0].canConvert<DSWebParam>())
        return;
    const DSWebParam ids = items[0].value<DSWebParam>();
    const qint32 code = result.value(QStringLiteral("ERR_CODE")).toInt();
    QString text;
    if (code != 0) {
        text = errorAnswer(code, result.value(QStringLiteral("ERR_INFO")).toString());
    } else {
        const QString remote = upload ? result.value(QStringLiteral("KEY_DATA")).toString() : items[2].toString();
        text = compact({okHead(), QJsonArray{QStringLiteral("LOCALFILE"), QStringLiteral("REMOTEFILE")}, QJsonArray{},
                        QJsonArray{items[1].toString(), remote}});
    }
    sendCallBack(ids.callBackFun, ids.formId, ids.funcId, text);
}

void KivWebViewController::getFile(const KivWebCommand& command, const QJsonObject& args)
{
    const QString local = args.value(QStringLiteral("LocalFile")).toString();
    if (local.isEmpty())
        return;
    auto answer = [&](const QString& text) { sendCallBack(command.callBack, command.formId, command.funcId, text); };
    // The name is judged first (a link out of the pages' folders is refused as such); the one open then judges the
    // file itself.
    if (!kivweb::homeFile(local, false)) {
        answer(errorAnswer(kFileRefused, QString::fromUtf8(kFileRefusedText)));
        return;
    }
    const std::optional<QByteArray> bytes = kivweb::readHomeFile(local);
    const std::optional<QString> text = bytes ? strictUtf8(*bytes) : std::nullopt;
    if (!text) {
        answer(errorAnswer(kFileRefused, QString::fromUtf8(kFileUnreadableText)));
        return;
    }
    answer(compact({okHead(), QJsonArray{QStringLiteral("RESULT")}, QJsonArray{},
                    QJsonArray{QString::fromLatin1(text->toUtf8().toBase64())}}));
}

void KivWebViewController::saveFile(const KivWebCommand& command, const QJsonObject& args)
{
    const QString local = args.value(QStringLiteral("LocalFile")).toString();
    const QString content = args.value(QStringLiteral("Content")).toString();
    if (local.isEmpty() || content.isEmpty())
        return;
    auto answer = [&](const QString& text) { sendCallBack(command.callBack, command.formId, command.funcId, text); };
    if (!kivweb::homeFile(local, true)) {
        answer(errorAnswer(kFileRefused, QString::fromUtf8(kFileRefusedText)));
        return;
    }
    // Characters outside the Base64 alphabet are skipped, as the pages expect.
    const std::optional<QString> text = strictUtf8(QByteArray::fromBase64(content.toLatin1()));
    // A write that did not happen (or content that is no text) is answered as the failure it is, so that the
    // page does not take a file as saved that is not there.
    if (!text || !kivweb::writeHomeFile(local, text->toUtf8())) {
        answer(errorAnswer(kFileRefused, QString::fromUtf8(kFileUnwrittenText)));
        return;
    }
    answer(compact({okHead(), QJsonArray{QString()}, QJsonArray{}, QJsonArray{QString()}}));
}
