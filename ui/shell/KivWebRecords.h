#pragma once
// The records of the web pages' commands: the identifiers a page's trade query or transfer is answered with, the
// unused page-call record, and the message interface through which pages and windows report outcomes.

#include <QMetaType>
#include <QString>
#include <QVariantMap>

struct DSWebParam {
    QString formId;
    QString funcId;
    QString callBackFun;
    QString ardName;
    QString argsAsString;
};
Q_DECLARE_METATYPE(DSWebParam)

struct webinfo {
    qint16 nwebindex = 0;
    qint32 ncallbackid = 0;
    qint32 nfuncid = 0;
    qint32 nfmid = 0;
    QString strcallbackfunc;
    QString strfmid;
    QString strfuncids;
    QString strfuncid;
};

// A message with the single key "MSGTYPE".
class KivVCProtocol1 {
public:
    virtual ~KivVCProtocol1() = default;
    virtual void OnPushVC(const QVariantMap& message) = 0;
};
