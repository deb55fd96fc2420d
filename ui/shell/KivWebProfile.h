#pragma once
// Where the web pages come from and what they may touch. Home pages are the files of Caches/home/webApp/, served
// under a scheme of our own ("kivhome://webapp/<path>") whose handler never leaves that folder; only a page shown
// from there may run commands. The engine's profiles that serve them are the engine module's
// (KivWebEngine.h); what they serve and where frames' commands go is decided here. Main thread only.

#include "ui/shell/KivWebEngine.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

struct JyConfig;
class CommDelegate;

namespace kivweb {

// Caches/home (no trailing separator).
QString homeFolder();
// Caches/home/webApp.
QString webAppFolder();
// Caches/home/tmp: the pages' data folder, the only place their saves and downloads go.
QString pageDataFolder();
// The address of a page of Caches/home/webApp/app/.
QUrl homePageUrl(const QString& page);
// Where the home profile hands a command URL that a frame below the main frame navigated to, with the origin of
// the content that started that navigation (empty when none); set by the page controllers.
using FrameCommandSink = void (*)(const QUrl& url, const QUrl& initiator);
void setFrameCommandSink(FrameCommandSink sink);
FrameCommandSink frameCommandSink();

// The full path of a home-folder file named by a page (relative to Caches/home), after "..", links and absolute
// names are resolved; nothing unless it lies inside what the pages own: their data folder (tmp/), and, for
// reading, their own folder (webApp/). The rest of the home is the core's: its configuration, key files, trusted
// root keys, device identity and user folders are neither read nor replaced by a page.
std::optional<QString> homeFile(const QString& name, bool forWriting);
// The bytes of a home file a page names (relative to Caches/home: under tmp/, or, to read, webApp/), read or written
// through the one open of the pages' files (platform/PageFiles.h): no link is followed and a file with a second name
// is not read. Nothing (false) when it may not be had so.
std::optional<QByteArray> readHomeFile(const QString& name);
bool writeHomeFile(const QString& name, const QByteArray& bytes);
// The bytes of the webApp/ file that a URL of the home scheme names, read the same way; nothing for another host,
// the folder itself or a path that leads outside it.
std::optional<QByteArray> homePageFile(const QUrl& url);

// The web origins (scheme, host and port) of the addresses the broker configuration names; null forgets them.
void setBrokerConfiguration(const JyConfig* config);
// Whether a home page may send a request to the URL: its own scheme, a command, content the page holds itself
// (data:, blob:, about:), an address of one of the broker configuration's web origins, or a WebSocket (ws:, wss:)
// to the host and port of one. Nothing else, so that what a page reads cannot leave for another host.
bool pageMayRequest(const QUrl& url);
// Whether a home page may open a connection to the host (an international name in its ASCII form) and port: those
// of one of the broker configuration's web origins, whatever the scheme it then speaks.
bool pageMayConnect(const QString& host, int port);

// The user's HTTP proxy that the pages' connections go through, as the data hub holds it when a page is shown
// (null: none); read again at each page shown.
void setProxySettings(CommDelegate* settings);
std::optional<KivWebUpstreamProxy> upstreamProxy();

// Whether the web engine can start in this process: as root it needs its sandbox turned off by the one who
// runs it (QTWEBENGINE_DISABLE_SANDBOX), else it would end the process. Views show no page when it cannot.
bool engineCanStart();
} // namespace kivweb
