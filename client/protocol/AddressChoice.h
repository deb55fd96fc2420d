#pragma once
// Turning a site's (or the proxy's) address text into connect targets that work on IPv4, dual-stack and IPv6-only
// networks: the last IPv6 address a look-up gives wins; an IPv4 literal that cannot be looked up is tried through
// the well-known NAT64 prefix first and over IPv4 after.

#include "client/protocol/NetworkModule.h"

#include <QList>
#include <QString>

// Looks the host up (a numeric address answers itself without asking the resolver; a name is looked up through the
// network module, an error when it cannot be loaded).
HostLookup lookUpHost(const QString& address);

// The address to use by the look-up: empty after a look-up error; the last IPv6 address's text when there is
// one; otherwise the text given.
QString properIPFromLookup(const QString& address, const HostLookup& lookup);

// As above with a look-up of the host.
QString getProperIPWithAddress(const QString& address, quint16 port);

// Digits and exactly three dots, at least two characters.
bool isDottedIPv4Literal(const QString& address);

// The address embedded in the NAT64 well-known prefix, "64:ff9b::" and the four parts as hexadecimal pairs.
QString nat64AddressText(const QString& dottedIPv4);

// The targets to try in order: the first, then the one to try on a fresh socket when the first cannot be
// reached. Empty when the address gives nothing that can be connected to.
QList<ConnectTarget> chooseConnectTargets(const QString& address, quint16 port, const HostLookup& lookup);
