/*
 * Forwards the client's login and file transfers to the session core, wrapping each call-back
 * record in a plain function so that the core needs no knowledge of the client's record type.
 * Results are narrowed on the way back: the login code to qint32, a transfer's number to a bool.
 */
#include "app/SessionBridgeAdapter.h"

namespace {

// The client's record decides at answer time whether its target is still there.
SessionCore::Answer AnswerTo(const SessionCallParam& callBack)
{
    // The record is captured by value, so an answer may come after the caller's own record has
    // gone out of scope.
    return [callBack](const QVariantMap& event) { callBack.call(event); };
}

} // namespace

qint32 SessionBridgeAdapter::TPSerLogin(const QString& function, const QString& option,
                                        const SessionCallParam& callBack, const QString& clusterId)
{
    return static_cast<qint32>(m_core.TPSerLogin(function, option, AnswerTo(callBack), clusterId));
}

bool SessionBridgeAdapter::DownLoadFile(const QString& localFile, const QString& remoteFile, qint32 sessionType,
                                        const SessionCallParam& callBack)
{
    return m_core.DownLoadFile(localFile, remoteFile, sessionType, AnswerTo(callBack)) != 0;
}

bool SessionBridgeAdapter::UpLoadFile(const QString& localFile, const QString& remoteFile, qint32 cover,
                                      qint32 sessionType, const SessionCallParam& callBack)
{
    return m_core.UpLoadFile(localFile, remoteFile, cover, sessionType, AnswerTo(callBack)) != 0;
}
