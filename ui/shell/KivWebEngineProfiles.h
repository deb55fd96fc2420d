#pragma once
// The web engine module's two profiles: the home pages' (their scheme served from the home folder, the command
// schemes, other sites' frames and scripts kept out, the client's user-agent suffix) and the plain pages'. Each
// is made on first use; the schemes are registered, and the pages' proxy started, before the first. Neither downloads anything. Main thread only.

#include <QList>

class KivWebEngineHost;
class QWebEngineProfile;

namespace kivweb {

QWebEngineProfile* homeProfile(KivWebEngineHost* host);
QWebEngineProfile* plainProfile(KivWebEngineHost* host);
// The pages' proxy, made with the first profile (KivPageProxy.h); null before.
class PageProxy;
const PageProxy* pageProxy();
// The profiles made so far (none before the first page).
QList<QWebEngineProfile*> madeProfiles();

} // namespace kivweb
