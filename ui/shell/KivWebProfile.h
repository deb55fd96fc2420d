#pragma once
// Where the web pages come from and what they may touch. Home pages are the files of Caches/home/webApp/, served
// under a scheme of our own ("kivhome://webapp/<path>") whose handler never leaves that folder; only a page shown
// from there may run commands. The two command schemes ("kiv-frame", "js-frame") are registered with a handler
// that runs nothing, so that their navigations reach the page's navigation check. The pages' profile is made on
// first use, with the client's user-agent suffix; it downloads nothing. Main thread only.

#include <QString>
#include <QUrl>

#include <optional>

class QWebEngineProfile;

namespace kivweb {

inline constexpr const char* kHomeScheme = "kivhome";

// Caches/home (no trailing separator).
QString homeFolder();
// Caches/home/webApp.
QString webAppFolder();
// Caches/home/tmp: the pages' data folder, the only place their saves and downloads go.
QString pageDataFolder();
// The address of a page of Caches/home/webApp/app/.
QUrl homePageUrl(const QString& page);
// The URL is a home page's.
bool isHomePage(const QUrl& url);
// The origin is the home pages' own ("kivhome://webapp"): content that came from the home folder.
bool isHomeOrigin(const QUrl& origin);

// Where the home profile hands a command URL that a frame below the main frame navigated to, with the origin of
// the content that started that navigation (empty when none); set by the page controllers.
using FrameCommandSink = void (*)(const QUrl& url, const QUrl& initiator);
void setFrameCommandSink(FrameCommandSink sink);

// The full path of a home-folder file named by a page (relative to Caches/home), after "..", links and absolute
// names are resolved; nothing when it would lie outside Caches/home. With forWriting it must lie inside the pages'
// data folder, so nothing a page saves or fetches becomes a page, the core's configuration or a trusted root key.
std::optional<QString> homeFile(const QString& name, bool forWriting);

// Registers the three schemes (once; before the first profile).
void registerSchemes();
// Whether the web engine can start in this process: as root it needs its sandbox turned off by the one who
// runs it (QTWEBENGINE_DISABLE_SANDBOX), else it would end the process. Views show no page when it cannot.
bool engineCanStart();
// The home pages' profile, made on first use.
QWebEngineProfile* homeProfile();
// The profile of pages shown by address (no home scheme, no commands).
QWebEngineProfile* plainProfile();

} // namespace kivweb
