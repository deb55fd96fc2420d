#pragma once
// The controller of one home page: shows Caches/home/webApp/app/<page> in a web view and carries out the commands
// the page sends by navigating to command URLs (KivWebCommand.h): trade queries through the data hub (request
// index 201, answered in the order they were sent, each to its own call-back), the protocol center's values, file
// transfers through the session bridge, the pages' own files of the home folder, and closing the hosting window.
// Only a page shown from the home folder may command, and only its own content: commands of other pages, of frames
// of another origin (a sandboxed frame among them) are dropped, and no other page may lead into a home page. A home
// page reaches no host but the broker configuration's. Main thread only.

#include "client/protocol/AsyncReceiver.h"
#include "ui/kit/KivWeak.h"
#include "ui/shell/KivWebEngine.h"
#include "ui/shell/KivWebRecords.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class EGetData;
class IXCommon;
class KivWebHost;
class ParseRecv;
struct KivWebCommand;

class KivWebViewController : public QWidget, public AsyncReceiver, public KivVCProtocol1, public KivWebPageClient {
    Q_OBJECT
public:
    // initWithEGetData:URL: — the view and page are made on the first view().
    KivWebViewController(EGetData* eGetData, const QString& url, QWidget* parent = nullptr);
    ~KivWebViewController() override;

    // The controller's view, loading the page the first time it is asked for. Without the web engine the view
    // says so in the page's place.
    QWidget* view();

    // True: the page may follow the URL; false: it was a command (carried out) or is refused.
    bool urlCall(const QString& url);
    // A frame below the main frame navigates to the URL: a command is held until the command scheme's handler
    // tells who started it (frameCommandArrived). False when the navigation is refused outright.
    bool frameCommandStarted(const QString& url);
    // The handler's report: the held command runs when content of the home pages' origin started it.
    static void frameCommandArrived(const QUrl& url, const QUrl& initiator);

    // The page's navigations and loads, as its view reports them.
    bool acceptNavigation(const QUrl& url, bool typed, bool isMainFrame, const QUrl& shown) override;
    void pageLoadFinished(bool ok) override;
    void pageTitleChanged(const QString& title) override;

    // Transfer completions, as the bridge calls them.
    void OnDownload(const QVariantMap& result, const QVariant& param);
    void OnUpload(const QVariantMap& result, const QVariant& param);
    void OnPushVC(const QVariantMap&) override {}

    KivVCProtocol1* vcdelegate() const { return m_vcdelegate.get(); }
    void setVcdelegate(KivVCProtocol1* delegate) { m_vcdelegate = delegate; }

    // ---- trade queries of the pages
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override;
    using AsyncReceiver::OnReceiveData;
    // The request dataset of "CallTQL": fields of every object of the array in one unended record.
    static std::unique_ptr<IXCommon> Create5XForWebReq(const QJsonArray& params, const QString& pageid);
    static std::unique_ptr<IXCommon> Create5XForWebReq2(const QJsonObject& param, const QString& pageid);
    static QString GetWebAnsAsString(const ParseRecv* parser, qint32 funcId);
    static QString formatstr(const QString& text);
    // A JSON value as the pages' texts hold it: numbers in decimal, texts as they are, true and false as 1 and 0,
    // arrays and objects as the JSON writer's indented text without its line breaks, anything else empty.
    static QString jsonValueText(const QJsonValue& value);

    // The page's view; null before view() and without the web engine.
    KivWebPageView* webView() const { return m_webView; }
    const DSWebParam& webParam() const { return m_webParam; }
    qint16 tradeIndex() const { return qint16(m_tradeindex); }
    // The local time of upload names; tests fix it.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // Where the protocol center and the bridge come from; the shared host when not set.
    KivWebHost* host = nullptr;

    // Answer texts of the transfers and file commands.
    static QString errorAnswer(qint32 code, const QString& text);

signals:
    // A script was handed to the page (tests follow the page's answers with it).
    void scriptSent(const QString& script);
    // The page finished loading, or failed to.
    void pageLoaded(bool ok);
    // A page outside the home folder, or a frame of another origin, tried a command; it was dropped.
    void commandDropped(const QString& url);
    // A page that is not a home page tried to lead into one, or a home page to a host it may not reach; refused.
    void navigationRefused(const QUrl& url);

private:
    void viewDidLoad();
    void callTQL(const KivWebCommand& command);
    void webCall(const KivWebCommand& command);
    void transfer(const KivWebCommand& command, const QJsonObject& args, bool upload);
    void getFile(const KivWebCommand& command, const QJsonObject& args);
    void saveFile(const KivWebCommand& command, const QJsonObject& args);
    void answerTransfer(const QVariantMap& result, const QVariant& param, bool upload);
    void deliver(const DSWebParam& param, const ParseRecv* parser);
    void sendCallBack(const QString& name, const QString& formId, const QString& funcId, const QString& answer);
    KivWebHost* webHost() const;

    EGetData* m_eGetData;
    QString m_url;
    KivWebPageView* m_webView = nullptr;
    quint64 m_tradeindex = 0;
    DSWebParam m_webParam;
    KivWeak<KivVCProtocol1> m_vcdelegate;
    bool m_loaded = false;
    // Queries sent and not yet answered, oldest first; the one being sent while its answer may come at once.
    QList<DSWebParam> m_pending;
    std::optional<DSWebParam> m_sending;
    // Frames' commands whose origin is not known yet, oldest first.
    QList<QString> m_frameCommands;
};
