// The self-selected stock groups through the self-stock service: one entry point by "MSGTYPE", the bridge's own
// limits (400 groups, 700 stocks a group, names of 48 bytes), change notifications and a cache of stock keys per
// group that answers whether a stock is in a group.
#include "SessionManager/SessionMgrBridge/BridgeJson.h"
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "platform/NotificationCenter.h"
#include "platform/TextCodec.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kMaxGroups = 400;
constexpr int kMaxStocks = 700;
constexpr qsizetype kMaxGroupName = 48; // bytes of UTF-8
constexpr size_t kGroupListRoom = 40960;
constexpr size_t kStockListRoom = 20480;

// Group names, codes and lists go whole or not at all: the text conversion would keep the part before a character
// GBK cannot hold, and a name or code cut short names another group or stock (a change would land there).
std::string Gbk(const QByteArray& utf8)
{
    return encodeGbkFromUtf8(QByteArrayView(utf8.constData(), qsizetype(qstrlen(utf8.constData()))))
        .value_or(std::string());
}

std::string Gbk(const QString& text)
{
    return Gbk(text.toUtf8());
}

// A text given that has no GBK form: the operation names nothing the service holds.
bool Lost(const QString& text, const std::string& gbk)
{
    return !text.isEmpty() && gbk.empty();
}

// An integer read as a text's leading number (spaces, a sign, digits), or a number's integer part.
int IntValue(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return value.toInt();
    const QByteArray text = value.toString().trimmed().toLatin1();
    return static_cast<int>(strtol(text.constData(), nullptr, 10));
}

// The text the service wrote into the area, up to its first zero byte, read as GB 18030 and parsed as JSON; an
// invalid QVariant when it is empty or does not parse.
QVariant ParsedAnswer(const std::vector<char>& area, bool* pbEmpty)
{
    const QByteArrayView bytes(area.data(), static_cast<qsizetype>(strnlen(area.data(), area.size())));
    const std::optional<QString> text = decodeGb18030(bytes);
    *pbEmpty = !text || text->isEmpty();
    if (*pbEmpty)
        return QVariant();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return QVariant();
    return document.toVariant();
}

void Post(const char* lpszName, const QVariantMap& request)
{
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(lpszName), request);
}

// Whether the service added nothing: 1 is its own full list (more than 6500 bytes, which options' longer codes
// reach before 700 stocks), told as the bridge's full list is; -1 a code no list line holds as itself alone, or a
// list that could not be written. Either way no addition is announced.
bool Refused(int nResult, const QVariantMap& request)
{
    if (nResult == 1)
        Post("MSG_VOV_ADD_FULL", request);
    return nResult != 0;
}

} // namespace

QVariant SessionMgrBridge::OperateVOV(const QVariantMap& request)
{
    const QString type = request.value(QStringLiteral("MSGTYPE")).toString();
    const QString group = request.value(QStringLiteral("GroupName")).toString();
    const std::string gbkGroup = Gbk(group);
    kiv::mobile::IAppCore* pCore = m_pMgr->AppCore();
    kiv::mobile::IDataService* pService =
        pCore ? pCore->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), "SelfStockDS") : nullptr;
    const bool bQuiet = request.value(QStringLiteral("NOMESSAGE")).toBool();
    const QString code = request.value(QStringLiteral("ZQCODE")).toString();
    const int nMarket = IntValue(request.value(QStringLiteral("ZQSETCODE")));
    // The stocks of the group in the markets of the filter ("[]": all).
    auto count = [&](const QByteArray& filter) {
        int32_t nCount = 0;
        if (pService)
            pService->SetOpt("GetGroupItemNum", gbkGroup.c_str(), filter.constData(), &nCount);
        return nCount;
    };

    if (type == QLatin1String("CreateGroup")) {
        const QVariant groups = OperateVOV({{QStringLiteral("MSGTYPE"), QStringLiteral("GetAllGroup")}});
        if (groups.toList().size() >= kMaxGroups)
            return false;
        if (group.toUtf8().size() > kMaxGroupName || !pService || gbkGroup.empty())
            return false;
        return pService->SetOpt("CreateGroup", gbkGroup.c_str(), "") == 0;
    }
    if (type == QLatin1String("DelGroup")) {
        ResetVOVCache();
        if (pService && !gbkGroup.empty())
            pService->SetOpt("DelGroup", gbkGroup.c_str());
        return QVariant();
    }
    if (type == QLatin1String("GetAllGroup")) {
        std::vector<char> area(kGroupListRoom, '\0');
        if (pService)
            pService->SetOpt("GetAllGroup", area.data(), static_cast<int>(area.size()));
        bool bEmpty = true;
        return ParsedAnswer(area, &bEmpty);
    }
    if (type == QLatin1String("SetAllGroup")) {
        ResetVOVCache();
        if (request.contains(QStringLiteral("GroupInfos"))) {
            const std::optional<QByteArray> json = bridgejson::Text(request.value(QStringLiteral("GroupInfos")));
            if (json && pService)
                pService->SetOpt("SetAllGroup", Gbk(*json).c_str());
        }
        return QVariant();
    }
    if (type == QLatin1String("ReNameGroup")) {
        ResetVOVCache();
        if (!pService)
            return false;
        const std::string gbkNew = Gbk(request.value(QStringLiteral("GroupNameNew")).toString());
        return pService->SetOpt("ReNameGroup", gbkGroup.c_str(), gbkNew.c_str()) == 0;
    }
    if (type == QLatin1String("AddVOV")) {
        ResetVOVCache();
        if (count("[]") >= kMaxStocks) {
            Post("MSG_VOV_ADD_FULL", request);
            return false;
        }
        if (code.isEmpty())
            return QVariant();
        const std::string gbkCode = Gbk(code);
        // Nothing is added for a code or group GBK cannot hold: NO, and no notice of a change never made.
        if (Lost(code, gbkCode) || Lost(group, gbkGroup))
            return false;
        if (pService && Refused(pService->SetOpt("AddVOV", gbkGroup.c_str(), gbkCode.c_str(), nMarket), request))
            return false;
        if (!bQuiet)
            Post("MSG_VOV_ADD", request);
        return true;
    }
    if (type == QLatin1String("AddVOVArr")) {
        ResetVOVCache();
        const QVariant stocks = request.value(QStringLiteral("SECUARR"));
        const qsizetype nNew = stocks.toList().size();
        if (count("[]") + nNew >= kMaxStocks) {
            Post("MSG_VOV_ADD_FULL", request);
            return false;
        }
        if (nNew == 0)
            return QVariant();
        const std::optional<QByteArray> json = bridgejson::Text(stocks);
        if (!json || json->isEmpty())
            return QVariant();
        const std::string gbkJson = Gbk(*json);
        if (gbkJson.empty() || Lost(group, gbkGroup))
            return false; // as for one stock: nothing added, no notice
        if (pService && Refused(pService->SetOpt("AddVovArr", gbkGroup.c_str(), gbkJson.c_str()), request))
            return false;
        if (!bQuiet)
            Post("MSG_VOV_ADD", request);
        return true;
    }
    if (type == QLatin1String("DelVOV")) {
        ResetVOVCache();
        if (!code.isEmpty()) {
            const std::string gbkCode = Gbk(code);
            // Nothing is removed for a code or group GBK cannot hold, so nothing is announced either.
            if (Lost(code, gbkCode) || Lost(group, gbkGroup))
                return QVariant();
            if (pService)
                pService->SetOpt("DelVOV", gbkGroup.c_str(), gbkCode.c_str(), nMarket);
            if (!bQuiet)
                Post("MSG_VOV_DEL", request);
        }
        return QVariant();
    }
    if (type == QLatin1String("GetAllVOV")) {
        std::vector<char> area(kStockListRoom, '\0');
        if (pService)
            pService->SetOpt("GetAllVOV", gbkGroup.c_str(), area.data(), static_cast<int>(area.size()));
        bool bEmpty = true;
        const QVariant stocks = ParsedAnswer(area, &bEmpty);
        return bEmpty ? QVariant(QVariantMap()) : stocks;
    }
    if (type == QLatin1String("GetGroupItemNum")) {
        QByteArray filter("[]");
        if (request.contains(QStringLiteral("SETCODEARR"))) {
            const std::optional<QByteArray> json = bridgejson::Text(request.value(QStringLiteral("SETCODEARR")));
            if (!json)
                return QVariant();
            if (!json->isEmpty())
                filter = *json;
        }
        return count(filter);
    }
    if (type == QLatin1String("SetAllVOV")) {
        ResetVOVCache();
        QByteArray stocks("[]");
        if (request.contains(QStringLiteral("SECUARR"))) {
            const std::optional<QByteArray> json = bridgejson::Text(request.value(QStringLiteral("SECUARR")));
            if (!json)
                return QVariant(); // nothing written, so nothing changed
            if (!json->isEmpty())
                stocks = *json;
        }
        if (pService)
            pService->SetOpt("SetAllVOV", gbkGroup.c_str(), Gbk(stocks).c_str());
        Post("MSG_VOV_CHANGE", request);
        return QVariant();
    }
    if (type == QLatin1String("ExistVOV")) {
        if (group.isEmpty())
            return QVariant();
        const QString key = code + QLatin1Char('_') + QString::number(nMarket);
        auto cached = m_vovCache.constFind(group);
        if (cached == m_vovCache.constEnd()) {
            const QVariant stocks = OperateVOV({{QStringLiteral("MSGTYPE"), QStringLiteral("GetAllVOV")},
                                                {QStringLiteral("GroupName"), group}});
            QVariantMap keys;
            for (const QVariant& element : stocks.toList()) {
                const QVariantList pair = element.toList();
                const QVariant market = pair.size() >= 2 ? pair[0] : QVariant(QString());
                const QString stock = pair.size() >= 2 ? pair[1].toString() : QString();
                keys.insert(stock + QLatin1Char('_') + QString::number(IntValue(market)), QString());
            }
            cached = m_vovCache.insert(group, keys);
        }
        return cached->toMap().contains(key) ? QVariant(true) : QVariant();
    }
    return QVariant();
}
