#include "util/KivKeychain.h"

#include "client/protocol/MachineInfo.h"
#include "platform/KeyStore.h"
#include "platform/KeyedArchive.h"

#include <QCborValue>
#include <QDebug>
#include <QUuid>

namespace {

// The store's key of an item: the group, when given, keeps items of different groups apart.
QString StoreKey(const QString& key, const QString& accessGroup)
{
    const QString group = KivKeychain::getFullAccessGroup(accessGroup);
    return group.isEmpty() ? key : group + QLatin1Char('\n') + key;
}

// Keychain values are secrets (tokens, passwords): a log line names the value's type, never the value.
QString MaskedValue(const QVariant& value)
{
    return QStringLiteral("<%1, not shown>").arg(QString::fromLatin1(value.isValid() ? value.typeName() : "invalid"));
}

} // namespace

QVariantMap KivKeychain::getKeychainQuery(const QString& key, const QString& accessGroup)
{
    QVariantMap query{{QStringLiteral("class"), QStringLiteral("genp")},
                      {QStringLiteral("svce"), key},
                      {QStringLiteral("acct"), key},
                      {QStringLiteral("pdmn"), QStringLiteral("ck")}};
    if (!accessGroup.isEmpty())
        query.insert(QStringLiteral("agrp"), getFullAccessGroup(accessGroup));
    return query;
}

QString KivKeychain::getFullAccessGroup(const QString& accessGroup)
{
    const std::optional<QString> seed = getBundleSeedIdentifier();
    if (!seed || accessGroup.isEmpty() || accessGroup.contains(*seed))
        return accessGroup;
    return *seed + QLatin1Char('.') + accessGroup;
}

std::optional<QString> KivKeychain::getBundleSeedIdentifier()
{
    return std::nullopt;
}

bool KivKeychain::setValue(const QVariant& value, const QString& key, const QString& accessGroup)
{
    if (key.isEmpty())
        return false;
    const QString storeKey = StoreKey(key, accessGroup);
    platform::KeyStore& store = platform::keyStore();
    const QCborValue archived = value.isValid() ? QCborValue::fromVariant(value) : QCborValue();
    if (!value.isValid() || archived.isUndefined() || archived.isInvalid()) {
        qWarning("archived failure value %s  %s", qUtf8Printable(MaskedValue(value)), "no archived form");
        store.removeItem(storeKey);
        return false;
    }
    // Replaced in one step rather than deleted first, so that a store that cannot take the new value (a full
    // disk) still holds the old one: the device identifier above all must never be lost that way.
    return store.writeItem(storeKey, platform::encodeCbor(archived));
}

bool KivKeychain::deleteValueForKey(const QString& key, const QString& accessGroup)
{
    return !key.isEmpty() && platform::keyStore().removeItem(StoreKey(key, accessGroup));
}

QVariant KivKeychain::valueForKey(const QString& key, const QString& accessGroup)
{
    if (key.isEmpty())
        return QVariant();
    const std::optional<QByteArray> bytes = platform::keyStore().readItem(StoreKey(key, accessGroup));
    if (!bytes)
        return QVariant();
    const std::optional<QCborValue> value = platform::decodeCbor(*bytes);
    if (!value || value->isUndefined() || value->isInvalid()) {
        qWarning("Unarchive of %s failed: %s", qUtf8Printable(key), "not an archive");
        return QVariant();
    }
    return value->toVariant();
}

QString KivKeychain::getKivIDFV()
{
    const QVariant stored = valueForKey(QString::fromLatin1(kDeviceIDKey));
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
        return stored.toString();
    QString uuid = MachineInfo::source().platformUuid();
    if (uuid.isEmpty()) // one identity per installation, not one shared by every such machine
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString identifier = QStringLiteral("KivMac_") + uuid;
    setValue(identifier, QString::fromLatin1(kDeviceIDKey));
    return identifier;
}
