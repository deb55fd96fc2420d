// The quote sessions' events: answers of named calls and quote requests, quote pushes and the notices of the
// session core's quote services.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

void SessionMgrBridge::OnHQ2Notify(int) {}
