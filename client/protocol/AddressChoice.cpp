/*
 * Resolves a host text and turns the result into an ordered list of connect targets.
 * chooseConnectTargets does no look-up of its own: the caller passes in what lookUpHost gave, and
 * properIPFromLookup reduces that to an empty text, the unchanged address or an IPv6 text, which
 * selects the branch taken.
 */
#include "client/protocol/AddressChoice.h"

#include "client/protocol/NetworkModuleLoader.h"

using platform::IpAddress;

HostLookup lookUpHost(const QString& address)
{
    HostLookup lookup;
    IpAddress numeric;
    if (numeric.setAddress(address)) {
        lookup.addresses.append(numeric);
        return lookup;
    }
    // An empty address ends as a look-up error without the network module being loaded for it.
    NetworkModule* module = address.isEmpty() ? nullptr : networkModule();
    if (!module) {
        lookup.error = true;
        return lookup;
    }
    return module->lookUpHost(address);
}

QString properIPFromLookup(const QString& address, const HostLookup& lookup)
{
    if (lookup.error) {
        return QString();
    }
    for (auto it = lookup.addresses.crbegin(); it != lookup.addresses.crend(); ++it) {
        if (it->isIPv6()) {
            return it->toString();
        }
    }
    return address;
}

QString getProperIPWithAddress(const QString& address, quint16 /*port*/)
{
    return properIPFromLookup(address, lookUpHost(address));
}

bool isDottedIPv4Literal(const QString& address)
{
    if (address.size() < 2) {
        return false;
    }
    int dots = 0;
    for (const QChar c : address) {
        if (c == QLatin1Char('.')) {
            if (++dots > 3) {
                return false;
            }
        } else if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return dots == 3;
}

QString nat64AddressText(const QString& dottedIPv4)
{
    const QStringList parts = dottedIPv4.split(QLatin1Char('.'));
    auto hex = [&parts](int i) {
        return QStringLiteral("%1").arg(i < parts.size() ? parts.at(i).toUInt() : 0U, 2, 16, QLatin1Char('0'));
    };
    return QStringLiteral("64:ff9b::%1%2:%3%4").arg(hex(0), hex(1), hex(2), hex(3));
}

QList<ConnectTarget> chooseConnectTargets(const QString& address, quint16 port, const HostLookup& lookup)
{
    QList<ConnectTarget> targets;
    auto add = [&targets, port](const IpAddress& a) {
        if (!a.isNull()) {
            targets.append({a, port});
        }
    };
    const QString proper = properIPFromLookup(address, lookup);
    if (proper.isEmpty()) {
        if (isDottedIPv4Literal(address)) {
            add(IpAddress(nat64AddressText(address)));
            add(IpAddress(address));
        }
        // Any other text that cannot be looked up gives nothing to connect to.
        return targets;
    }
    // Unchanged text is either a numeric address or a name without any IPv6 address; parsing it
    // tells the two apart, and a numeric one is used directly.
    if (proper == address) {
        const IpAddress numeric(address);
        if (!numeric.isNull()) {
            add(numeric);
            return targets;
        }
        // A host name that looks up to IPv4 addresses only: the first of them.
        for (const IpAddress& a : lookup.addresses) {
            if (a.isIPv4()) {
                add(a);
                break;
            }
        }
        return targets;
    }
    add(IpAddress(proper));
    return targets;
}
