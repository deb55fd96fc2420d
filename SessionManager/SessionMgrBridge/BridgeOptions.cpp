// The bridge's option switches, its market questions and text files out of the package file service.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "util/MarketType.h"

#include <QStringDecoder>

#include <cstring>
#include <climits>
#include <vector>

namespace {

// Switches and questions are selected by the MSGTYPE text, and an unknown type is ignored or
// answered with an empty map. SetOption changes bridge state or passes a setting to a data
// service, while GetOption answers from market helper functions. GetFileFromDataService reads a
// text file into a buffer, at most twice, and returns it only if it is valid UTF-8.
constexpr int32_t kFirstRead = 102400; // most files fit; a larger one is read again at its own size

// Gives null when the session manager or its core does not exist, so callers must test the result
// before use.
kiv::mobile::IDataService* UtilityService(const char* lpszName)
{
    kiv::mobile::IAppCore* pCore = g_SessionMgr ? g_SessionMgr->AppCore() : nullptr;
    return pCore ? pCore->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), lpszName) : nullptr;
}

} // namespace

void SessionMgrBridge::SetOption(const QVariantMap& option)
{
    const QString type = option.value(QStringLiteral("MSGTYPE")).toString();
    if (type == QLatin1String("ZXGAUTOSYNC_CHANGE")) {
        kiv::mobile::IDataService* pCloud = UtilityService("CloudSvc");
        kiv::mobile::IAppCore* pCore = g_SessionMgr ? g_SessionMgr->AppCore() : nullptr;
        // The setting is passed on only while the core finds a client named TPSerSession;
        // otherwise the request is dropped silently.
        if (pCloud && pCore && pCore->FindIMBClientByName("TPSerSession"))
            pCloud->SetOpt("SetPriInfo", "vov", 1, 0, "zxb.blk");
    } else if (type == QLatin1String("SETFORCETARGETL1")) {
        m_bForceTargetL1 = true;
    } else if (type == QLatin1String("UNSETFORCETARGETL1")) {
        m_bForceTargetL1 = false;
    } else if (type == QLatin1String("CLEARCACHE")) {
        ClearCache();
    }
}

QVariantMap SessionMgrBridge::GetOption(const QVariantMap& option) const
{
    const QString type = option.value(QStringLiteral("MSGTYPE")).toString();
    const auto market = static_cast<int16_t>(option.value(QStringLiteral("PARAM0")).toInt());
    // Kept in a named variable so that the pointer handed to GetBreedTypeStr stays valid during
    // the call.
    const QByteArray code = option.value(QStringLiteral("PARAM1")).toString().toUtf8();
    if (type == QLatin1String("GETSCJC")) {
        const std::string text = GetSCJc(market);
        if (!text.empty())
            return {{QStringLiteral("SCJC"), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))}};
    } else if (type == QLatin1String("GETBIGSCTYPE")) {
        return {{QStringLiteral("TYPE"), QVariant::fromValue(static_cast<quint64>(GetBigSCType(market)))}};
    } else if (type == QLatin1String("GETBREEDTYPESTR")) {
        const std::string text = GetBreedTypeStr(market, code.constData());
        if (!text.empty())
            return {{QStringLiteral("TYPE"), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))}};
    }
    return {};
}

QString SessionMgrBridge::GetFileFromDataService(const QString& path) const
{
    kiv::mobile::IDataService* pFiles = UtilityService("FileSecurityMagSvc");
    if (!pFiles)
        return {};
    const QByteArray name = path.toUtf8();
    std::vector<char> area(kFirstRead, '\0');
    // A result above the buffer size is taken as the length needed: 102401 leads to a second read
    // with 102402 bytes, while exactly 102400 is used as it is.
    const int32_t nLength = pFiles->GetOpt("GetFile", name.constData(), area.data(), kFirstRead);
    size_t nText = 0;
    // INT32_MAX is excluded because the one added below would overflow.
    if (nLength > kFirstRead && nLength < INT32_MAX) {
        area.assign(static_cast<size_t>(nLength) + 1, '\0');
        if (pFiles->GetOpt("GetFile", name.constData(), area.data(), nLength + 1) > 0)
            nText = strnlen(area.data(), area.size());
    } else if (nLength > 0) {
        // The text ends at the first zero byte or at the reported length, whichever comes first.
        nText = strnlen(area.data(), static_cast<size_t>(nLength));
    }
    if (nText == 0)
        return {};
    const QByteArray bytes(area.data(), static_cast<qsizetype>(nText));
    // Stateless makes a multi-byte character cut off at the end count as an error instead of being
    // held back for a further call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    // Invalid UTF-8 gives the same empty string as a missing service or an empty file, so callers
    // cannot tell these apart.
    return utf8.hasError() ? QString() : text;
}
