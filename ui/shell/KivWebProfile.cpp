#include "ui/shell/KivWebProfile.h"

#include "client/protocol/CommDelegate.h"
#include "client/records/BrokerConfig.h"
#include "platform/FileIO.h"
#include "platform/PageFiles.h"
#include "platform/UserFolders.h"

#include <QDir>

#include <unistd.h>

namespace kivweb {
namespace {

// A page file larger than this is not handed to a page.
constexpr qint64 kMaxPageFileSize = 16 * 1024 * 1024;

FrameCommandSink& sinkSlot()
{
    static FrameCommandSink sink = nullptr;
    return sink;
}

// A web address reduced to what decides where it goes; an empty URL for anything but http and https.
QUrl webOrigin(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("http") ? 80 : scheme == QLatin1String("https") ? 443 : -1;
    if (!url.isValid() || defaultPort < 0 || url.host().isEmpty())
        return QUrl();
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port(defaultPort));
    return origin;
}

QList<QUrl>& brokerOrigins()
{
    static QList<QUrl> origins;
    return origins;
}

std::optional<KivWebUpstreamProxy>& userProxy()
{
    static std::optional<KivWebUpstreamProxy> proxy;
    return proxy;
}

} // namespace

QString homeFolder()
{
    return QDir::cleanPath(platform::UserFolders::cachesDirectory() + QStringLiteral("/home"));
}

QString webAppFolder()
{
    return homeFolder() + QStringLiteral("/webApp");
}

QString pageDataFolder()
{
    return homeFolder() + QStringLiteral("/tmp");
}

QUrl homePageUrl(const QString& page)
{
    return QUrl(QStringLiteral("%1://webapp/app/%2").arg(QLatin1String(kHomeScheme), page));
}

void setFrameCommandSink(FrameCommandSink sink)
{
    sinkSlot() = sink;
}

FrameCommandSink frameCommandSink()
{
    return sinkSlot();
}

std::optional<QString> homeFile(const QString& name, bool forWriting)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(u'\0')))
        return std::nullopt;
    // The data folder is made before the core starts; a page that asks first finds it all the same.
    const QString home = homeFolder();
    platform::makePrivateFolder(pageDataFolder());
    return platform::pageFile(home, home + QLatin1Char('/') + name,
                              forWriting ? platform::PageFileUse::Write : platform::PageFileUse::Read);
}

std::optional<QByteArray> readHomeFile(const QString& name)
{
    return platform::readPageFile(homeFolder(), name, kMaxPageFileSize);
}

bool writeHomeFile(const QString& name, const QByteArray& bytes)
{
    // The data folder is made before the core starts; a page that writes first finds it all the same.
    platform::makePrivateFolder(pageDataFolder());
    return platform::writePageFile(homeFolder(), name, bytes);
}

std::optional<QByteArray> homePageFile(const QUrl& url)
{
    if (url.host() != QLatin1String("webapp"))
        return std::nullopt;
    QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // Reached from the home, so that a pages' folder that is itself a link elsewhere serves nothing.
    return platform::readFileInside(homeFolder(), QStringLiteral("webApp") + path, kMaxPageFileSize);
}

void setBrokerConfiguration(const JyConfig* config)
{
    QList<QUrl>& origins = brokerOrigins();
    origins.clear();
    if (!config)
        return;
    QStringList addresses;
    if (config->pmisc)
        addresses << config->pmisc->urlapplyAuthpass << config->pmisc->urlmodifyAuthpass;
    if (config->zxLinks) {
        if (config->zxLinks->mainlink)
            addresses << config->zxLinks->mainlink->url;
        for (const ZxLinks& link : config->zxLinks->linkItems)
            addresses << link.url;
    }
    for (const QString& address : addresses) {
        const QUrl origin = webOrigin(QUrl(address, QUrl::StrictMode));
        if (!origin.isEmpty() && !origins.contains(origin))
            origins.append(origin);
    }
}

bool pageMayRequest(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (isHomePage(url) || isCommandScheme(scheme))
        return true;
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob") || scheme == QLatin1String("about"))
        return true;
    // A WebSocket is a connection of its own, judged as the pages' proxy judges it: by host and port.
    if (scheme == QLatin1String("ws") || scheme == QLatin1String("wss")) {
        return url.isValid() && !url.host().isEmpty() &&
               pageMayConnect(url.host(QUrl::EncodeUnicode), url.port(scheme == QLatin1String("ws") ? 80 : 443));
    }
    const QUrl origin = webOrigin(url);
    return !origin.isEmpty() && brokerOrigins().contains(origin);
}

bool pageMayConnect(const QString& host, int port)
{
    // Compared in the ASCII form the engine sends an international name in.
    for (const QUrl& origin : brokerOrigins()) {
        if (origin.port() == port && origin.host(QUrl::EncodeUnicode).compare(host, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void setProxySettings(CommDelegate* settings)
{
    std::optional<KivWebUpstreamProxy>& proxy = userProxy();
    proxy.reset();
    if (!settings || !settings->IsHttpProxyWork())
        return;
    bool ok = false;
    const uint port = settings->getHttpProxyPort().trimmed().toUInt(&ok);
    const QString host = settings->getHttpProxyAddress().trimmed();
    if (!ok || port == 0 || port > 65535 || host.isEmpty()) {
        qWarning("the HTTP proxy setting names no host and port; pages connect directly");
        return;
    }
    KivWebUpstreamProxy value;
    value.host = host;
    value.port = quint16(port);
    value.user = settings->getHttpProxyUsername();
    if (!value.user.isEmpty())
        value.password = settings->getHttpProxyPassword();
    proxy = value;
}

std::optional<KivWebUpstreamProxy> upstreamProxy()
{
    return userProxy();
}

bool engineCanStart()
{
    if (geteuid() != 0)
        return true;
    return !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") ||
           qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox"));
}

} // namespace kivweb
