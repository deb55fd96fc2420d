/*
 * Loads the web engine module on the first call of engine() and keeps the outcome, success or
 * failure, in one static that later calls read. A loaded engine is given a host that forwards its
 * questions to the client's own functions, and is hooked into the client's cache clearing. Setting
 * other module files resets the outcome, so the next engine() loads again.
 */
#include "ui/shell/KivWebEngineLoader.h"

#include "ui/shell/KivWebEngine.h"
#include "ui/shell/KivWebProfile.h"

#include "platform/Bundle.h"
#include "platform/ModuleLoad.h"
#include "util/KivUtil.h"

#include <QCoreApplication>

#include <optional>

namespace kivweb {
namespace {

// The client's side of the engine: the home folder's files, the hosts pages may reach and the frames' commands.
class EngineHost : public KivWebEngineHost {
public:
    // The kivweb:: prefix is needed in these forwarders: the bare name would find the member
    // itself and recurse.
    std::optional<QByteArray> homePageFile(const QUrl& url) const override { return kivweb::homePageFile(url); }
    bool pageMayRequest(const QUrl& url) const override { return kivweb::pageMayRequest(url); }
    bool pageMayConnect(const QString& host, int port) const override { return kivweb::pageMayConnect(host, port); }
    std::optional<KivWebUpstreamProxy> upstreamProxy() const override { return kivweb::upstreamProxy(); }
    void frameCommand(const QUrl& url, const QUrl& initiator) override
    {
        // With no sink set, the command is dropped.
        if (FrameCommandSink sink = frameCommandSink())
            sink(url, initiator);
    }
};

struct Outcome {
    bool tried = false;
    KivWebEngine* engine = nullptr;
    QString error;
};

Outcome& outcome()
{
    static Outcome state;
    return state;
}

// Unset means the bundle's default files; a list that was set replaces them entirely, even when it
// is empty.
std::optional<QStringList>& moduleFiles()
{
    static std::optional<QStringList> files;
    return files;
}

Outcome load()
{
    // Static because the engine keeps the pointer after this function returns.
    static EngineHost host;
    Outcome result{true, nullptr, QString()};
    result.engine = platform::loadModuleInterface<KivWebEngine>(
        engineModuleFiles(), QStringLiteral("not a web engine module of this client"), &result.error);
    if (result.engine) {
        result.engine->setHost(&host);
        // The cache clearing forgets the pages' cookies and cached responses; before the engine is loaded no page
        // has any, and clearing never loads it.
        KivWebEngine* pEngine = result.engine;
        // The lambdas copy the pointer, since result is gone by the time a clearer runs.
        KivUtil::SetCacheClearer(KivUtil::CacheClearer::WebCookies, [pEngine] { pEngine->clearCookies(); });
        KivUtil::SetCacheClearer(KivUtil::CacheClearer::WebCache, [pEngine] { pEngine->clearHttpCache(); });
    }
    return result;
}

} // namespace

void prepareApplication()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

KivWebEngine* engine()
{
    Outcome& state = outcome();
    if (!state.tried) {
        // load() returns with tried set even on failure, so a missing module is tried and warned
        // about once, not for every page.
        state = load();
        if (!state.engine)
            qWarning("the web engine module could not be loaded, pages are not shown: %s", qPrintable(state.error));
    }
    return state.engine;
}

QString engineError()
{
    return outcome().error;
}

QString engineMissingText()
{
    return QStringLiteral("网页组件未能载入，无法显示页面。");
}

QStringList engineModuleFiles()
{
    if (moduleFiles())
        return *moduleFiles();
    return platform::Bundle::moduleFiles(QStringLiteral(QH_WEB_MODULE_NAME), QStringLiteral(QH_WEB_MODULE_FILE));
}

void setEngineModuleFiles(const QStringList& files)
{
    moduleFiles() = files;
    // Clears tried, the error and the engine pointer together; the engine itself is not deleted
    // here.
    outcome() = Outcome{};
}

} // namespace kivweb
