/*
 * Gathers what identifies the computer and its user (names, memory, serials, network addresses)
 * and joins it into two kinds of semicolon-separated text. Queries about the machine go through
 * source(), which hands out either the object given to setSource or a shared reader of /proc, /sys
 * and libc. Small query methods reshape single values; GetMachineInfo and hubMachineInfo clean
 * them with item and put them in fixed places. A value that cannot be read becomes empty text or
 * zero, so the places after it do not move. The public address is the exception to local reading:
 * it takes two web fetches, one after the other.
 */
#include "client/protocol/MachineInfo.h"

#include "client/protocol/SyncHttpGet.h"
#include "platform/SystemInfo.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QUrl>

#include "platform/IpAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr char kIpLookupSetting[] = "Machine/IpLookupPage";
constexpr char kIpLookupDefault[] = "http://127.0.0.1:8080/ip.html";

// The build date of this module, as the compiler writes it.
constexpr char kBuildDate[] = __DATE__;

// Not owned: whoever sets it keeps the object alive until another one, or null, takes its place.
// Null selects the built-in system reader. There is no lock around it.
MachineSource* g_source = nullptr;

QString readText(const QString& path)
{
    // A file that cannot be opened gives the same empty text as an empty one, so callers test only
    // for emptiness. The trimming removes the line break the kernel puts after a value; without it
    // the comparison with "1" in memoryBytes would fail.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

QString withoutBlanks(QString text)
{
    // Spaces inside the text go too, not just those at the ends: "AB 12" becomes "AB12".
    text.remove(QLatin1Char(' '));
    return text;
}

QString hardwareText(const QByteArray& address, bool upper)
{
    // The bytes 00 1a 2b give "00:1a:2b", or "00:1A:2B" when upper is set.
    const QByteArray text = address.toHex(':');
    return QString::fromLatin1(upper ? text.toUpper() : text);
}

bool isIpAddress(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    // Large enough for either family, as an IPv4 address needs 4 bytes and an IPv6 address 16. The
    // parsed bytes are dropped; only the result code counts.
    unsigned char buffer[sizeof(in6_addr)];
    return !text.isEmpty() && (inet_pton(AF_INET, bytes.constData(), buffer) == 1 ||
                               inet_pton(AF_INET6, bytes.constData(), buffer) == 1);
}

// The page's text, counted; nothing when the fetch failed.
std::optional<QString> fetchGb(const QString& address, const MachineInfo::TrafficCounter& counter)
{
    const std::optional<QByteArray> body = syncHttpGet(QUrl(address));
    if (!body)
        return std::nullopt;
    // Counts the raw bytes before decoding, so a page that is not valid GB 18030 is still counted.
    // Such a page yields empty text, while a failed fetch yields no value and is not counted.
    if (counter)
        counter(body->size());
    return decodeGb18030(*body).value_or(QString());
}

// The text between the marker and the next terminator; empty when either is missing.
QString between(const QString& text, const QString& marker, QChar terminator)
{
    const qsizetype start = text.indexOf(marker);
    if (start < 0)
        return QString();
    const qsizetype from = start + marker.size();
    const qsizetype end = text.indexOf(terminator, from);
    return end < 0 ? QString() : text.mid(from, end - from);
}

} // namespace

// ---- the machine's own sources

QString SystemMachineSource::hostName()
{
    return QSysInfo::machineHostName();
}

QString SystemMachineSource::kernelName()
{
    // The kernel's own spelling ("Linux"); QSysInfo::kernelType() gives it in lower case.
    return readText(QStringLiteral("/proc/sys/kernel/ostype"));
}

QString SystemMachineSource::kernelRelease()
{
    return QSysInfo::kernelVersion();
}

QString SystemMachineSource::kernelVersion()
{
    return readText(QStringLiteral("/proc/sys/kernel/version"));
}

QString SystemMachineSource::osVersion()
{
    return platform::systemVersionText();
}

QString SystemMachineSource::cpuModel()
{
    // The multiline option lets ^ and $ match at line ends inside the file. The file repeats the
    // line for each processor and the first match is used.
    static const QRegularExpression modelLine(QStringLiteral("^model name\\s*:\\s*(.*)$"),
                                              QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = modelLine.match(readText(QStringLiteral("/proc/cpuinfo")));
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

qint32 SystemMachineSource::cpuCount()
{
    // Counts configured processors, including those taken offline. The call returns -1 on failure,
    // which becomes 0.
    const long count = sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? qint32(count) : 0;
}

quint64 SystemMachineSource::memoryBytes()
{
    // The memory blocks the kernel has online add up to what is installed; MemTotal leaves out what the kernel
    // keeps for itself.
    bool ok = false;
    // The kernel writes this size in hexadecimal without a prefix: "8000000" is 134217728 bytes,
    // so 64 online blocks make 8 GiB. Empty text clears ok and leads to the MemTotal fallback.
    const quint64 block = readText(QStringLiteral("/sys/devices/system/memory/block_size_bytes")).toULongLong(&ok, 16);
    if (ok && block > 0) {
        quint64 blocks = 0;
        const QDir dir(QStringLiteral("/sys/devices/system/memory"));
        for (const QString& name : dir.entryList({QStringLiteral("memory*")}, QDir::Dirs))
            if (readText(dir.filePath(name + QStringLiteral("/online"))) == QLatin1String("1"))
                ++blocks;
        // Finding no online block counts as not knowing, so the fallback below is used instead of
        // reporting zero.
        if (blocks > 0)
            return blocks * block;
    }
    static const QRegularExpression totalLine(QStringLiteral("^MemTotal:\\s*(\\d+) kB"),
                                              QRegularExpression::MultilineOption);
    // The unit in this file is 1024 bytes: 16384000 kB becomes 16777216000 bytes.
    const QRegularExpressionMatch match = totalLine.match(readText(QStringLiteral("/proc/meminfo")));
    return match.hasMatch() ? match.captured(1).toULongLong() * 1024 : 0;
}

QString SystemMachineSource::platformUuid()
{
    const QString uuid = readText(QStringLiteral("/sys/class/dmi/id/product_uuid"));
    if (!uuid.isEmpty())
        return uuid.toUpper();
    // Readable by everyone, unlike the firmware's UUID: the installation's identity in the same form.
    const QString id = QString::fromLatin1(QSysInfo::machineUniqueId());
    // Checked before slicing so that the five pieces below are complete; an identity in another
    // form gives empty text.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    if (!hex.match(id).hasMatch())
        return QString();
    // Groups of 8, 4, 4, 4 and 12 digits: "0123456789abcdef0123456789abcdef" becomes
    // "01234567-89AB-CDEF-0123-456789ABCDEF".
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(id.mid(0, 8), id.mid(8, 4), id.mid(12, 4), id.mid(16, 4), id.mid(20, 12))
        .toUpper();
}

QString SystemMachineSource::boardSerial()
{
    // The system's serial comes first; the board's is used only when the first is unreadable or
    // blank.
    const QString product = readText(QStringLiteral("/sys/class/dmi/id/product_serial"));
    return product.isEmpty() ? readText(QStringLiteral("/sys/class/dmi/id/board_serial")) : product;
}

QString SystemMachineSource::systemType()
{
    return readText(QStringLiteral("/sys/class/dmi/id/chassis_type"));
}

QString SystemMachineSource::diskSerial()
{
    const QDir blocks(QStringLiteral("/sys/block"));
    // Matches name prefixes of devices that are not fixed disks, such as "loop0", "dm-0" or "sr0";
    // "sda" passes.
    static const QRegularExpression virtualDevice(QStringLiteral("^(loop|ram|zram|dm-|md|sr|nbd)"));
    // Sorted by name, so the same set of disk names is searched in the same order on each call. A
    // disk without a readable serial is passed over and the search goes on.
    for (const QString& name : blocks.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (virtualDevice.match(name).hasMatch())
            continue;
        const QString serial = readText(blocks.filePath(name + QStringLiteral("/device/serial")));
        if (!serial.isEmpty())
            return serial;
    }
    return QString();
}

QList<MachineSource::LinkInterface> SystemMachineSource::linkInterfaces()
{
    QList<LinkInterface> list;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return list;
    // Every link is listed once with its link-layer address.
    for (const ifaddrs* iface = all; iface; iface = iface->ifa_next) {
        // An interface may come without an address, so the null test has to precede the look at
        // the family. AF_PACKET entries are the ones that carry the hardware address.
        if (!iface->ifa_addr || iface->ifa_addr->sa_family != AF_PACKET || !iface->ifa_name)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(iface->ifa_addr);
        if (link->sll_hatype == ARPHRD_LOOPBACK || link->sll_halen != 6)
            continue;
        LinkInterface entry;
        entry.name = QString::fromLocal8Bit(iface->ifa_name);
        // Copied with an explicit length because an address may contain zero bytes, and copied at
        // all because freeifaddrs releases the memory it points to.
        entry.hardwareAddress = QByteArray(reinterpret_cast<const char*>(link->sll_addr), 6);
        // The "device" entry exists where hardware stands behind the interface, plugged-in
        // adapters included; bridges and tunnels normally lack it.
        entry.builtIn = QFileInfo::exists(QStringLiteral("/sys/class/net/%1/device").arg(entry.name));
        // Both flags are needed: the first says the interface is switched on, the second that it
        // is operational.
        entry.active = (iface->ifa_flags & IFF_UP) && (iface->ifa_flags & IFF_RUNNING);
        list.append(entry);
    }
    ::freeifaddrs(all);
    return list;
}

QStringList SystemMachineSource::ipv4Addresses()
{
    QStringList list;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return list;
    for (const ifaddrs* iface = all; iface; iface = iface->ifa_next) {
        const platform::IpAddress ip = platform::IpAddress::fromSockaddr(iface->ifa_addr);
        // The loopback address stays in this list; getip takes it out. An interface with several
        // IPv4 addresses adds several entries.
        if (ip.isIPv4())
            list.append(ip.toString());
    }
    ::freeifaddrs(all);
    return list;
}

QString SystemMachineSource::userFullName()
{
    // The call gives -1 when the system states no size; 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is reported as success with a null result, so both are tested. The
    // strings of the entry lie in the local buffer and must be turned into QString before
    // returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    // The full name is the first comma-separated field of the comment; without one, the login name.
    const QString name = QString::fromUtf8(found->pw_gecos ? found->pw_gecos : "").section(QLatin1Char(','), 0, 0);
    // "Full Name,Room 1" gives "Full Name"; a comment of only commas or blanks gives the login
    // name.
    return name.trimmed().isEmpty() ? QString::fromUtf8(found->pw_name) : name.trimmed();
}

// ---- queries

MachineSource& MachineInfo::source()
{
    static SystemMachineSource system;
    // Decided anew on each call, so a change through setSource takes effect with the next query.
    return g_source ? *g_source : system;
}

void MachineInfo::setSource(MachineSource* source)
{
    g_source = source;
}

quint64 MachineInfo::getSysInfo(quint32 n)
{
    // Only this number is answered here; others give 0, the same value as a processor count that
    // could not be read.
    constexpr quint32 kProcessorCount = 3;
    return n == kProcessorCount ? quint64(qint64(source().cpuCount())) : 0;
}

QString MachineInfo::getSysInfo2(quint32 n)
{
    // Text queries only. The processor count, number 3, is numeric and belongs to getSysInfo, so
    // here it gives empty text like other numbers not listed.
    switch (n) {
    case 1:
        return source().kernelName();
    case 2:
        return source().kernelRelease();
    case 4:
        return source().kernelVersion();
    case 10:
        return source().hostName();
    default:
        return QString();
    }
}

QString MachineInfo::getSysInfoByName(const char* name)
{
    // A null name is treated as an empty one and falls through to the empty result.
    const QLatin1String key(name ? name : "");
    if (key == QLatin1String("kern.hostname"))
        return source().hostName();
    if (key == QLatin1String("kern.ostype"))
        return source().kernelName();
    if (key == QLatin1String("kern.osrelease"))
        return source().kernelRelease();
    if (key == QLatin1String("kern.version"))
        return source().kernelVersion();
    if (key == QLatin1String("machdep.cpu.brand_string"))
        return source().cpuModel();
    // The two numeric answers are decimal text, so an unreadable value shows as "0" and not as
    // empty text.
    if (key == QLatin1String("hw.ncpu"))
        return QString::number(source().cpuCount());
    if (key == QLatin1String("hw.memsize"))
        return QString::number(source().memoryBytes());
    return QString();
}

MachineInfo::HardwareChoice MachineInfo::chosenHardwareAddress()
{
    // The first two built-in interfaces stand for the pair the servers know: the first when it is up, else the
    // second. Without a second one, the first interface with a link-level address.
    const QList<MachineSource::LinkInterface> all = source().linkInterfaces();
    QList<MachineSource::LinkInterface> builtIn;
    for (const MachineSource::LinkInterface& entry : all)
        if (entry.builtIn && entry.hardwareAddress.size() == 6)
            builtIn.append(entry);
    // With the first interface down and the second up, the second is chosen; it is also chosen
    // when both are down. The flag returned beside the address tells macaddress1 whether to answer
    // and macaddress which letter case to use.
    if (builtIn.size() >= 2)
        return {(builtIn[0].active ? builtIn[0] : builtIn[1]).hardwareAddress, true};
    // With fewer than two built-in interfaces, list order decides, whether or not the interface is
    // built in.
    for (const MachineSource::LinkInterface& entry : all)
        if (entry.hardwareAddress.size() == 6)
            return {entry.hardwareAddress, false};
    return {};
}

QString MachineInfo::macaddress1()
{
    const HardwareChoice choice = chosenHardwareAddress();
    // Answers only for the built-in pair; a fallback address is reported by macaddress alone.
    return choice.builtInPair ? hardwareText(choice.address, true) : QString();
}

QString MachineInfo::macaddress()
{
    const HardwareChoice choice = chosenHardwareAddress();
    // The letter case shows where the address came from: capitals for the built-in pair, lower
    // case for the fallback.
    return choice.address.isEmpty() ? QString() : hardwareText(choice.address, choice.builtInPair);
}

QString MachineInfo::getip()
{
    QStringList list = source().ipv4Addresses();
    // Only this exact address is removed. The rest are joined with commas because ";" separates
    // the items of the request line.
    list.removeAll(QStringLiteral("127.0.0.1"));
    return list.join(QLatin1Char(','));
}

qint32 MachineInfo::GetMemSize()
{
    // Whole GiB, rounded down: 17179869184 bytes give 16, but 16777216000 bytes give 15. This is
    // where counting memory blocks or using the smaller MemTotal can change the answer.
    return qint32(source().memoryBytes() >> 30);
}

QString MachineInfo::GetHardUUid()
{
    return source().platformUuid();
}

QString MachineInfo::GetHardSerial()
{
    return source().boardSerial();
}

QString MachineInfo::GetMacIMEI()
{
    const QString serial = source().boardSerial();
    // 36 characters is the length of a UUID written with its 4 hyphens; a serial of that form
    // leaves 32 characters. A shorter serial gives empty text.
    if (serial.size() < 36)
        return QString();
    return serial.left(36).remove(QLatin1Char('-'));
}

QString MachineInfo::GetMacIMEI2()
{
    return withoutBlanks(source().systemType());
}

QString MachineInfo::GetHardDiskSerial()
{
    return withoutBlanks(source().diskSerial());
}

QString MachineInfo::GetUserName()
{
    return source().userFullName();
}

QString MachineInfo::ipLookupPage(const QSettings& settings)
{
    // A stored setting takes precedence; the built-in page serves only when the key is absent.
    return settings.value(QLatin1String(kIpLookupSetting), QString::fromLatin1(kIpLookupDefault)).toString();
}

QString MachineInfo::ipLookupPage()
{
    const QSettings settings;
    return ipLookupPage(settings);
}

QString MachineInfo::GetIpUrl(const QString& page, const TrafficCounter& counter)
{
    const std::optional<QString> text = fetchGb(page.isEmpty() ? ipLookupPage() : page, counter);
    if (!text)
        return QString();
    const QString framed = between(*text, QStringLiteral("iframe src=\""), QLatin1Char('"'));
    // The framed page is fetched next: only a web address, never a local file or another scheme.
    const QUrl url(framed);
    // Empty text, from a page without the frame, is not a valid address and ends here. A relative
    // address has no scheme and is refused too.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return QString();
    return framed;
}

QString MachineInfo::GetInterNetIp(const QString& page, const TrafficCounter& counter)
{
    // Both fetches report to the same counter, so it is called up to twice, once for each page
    // received.
    const QString framed = GetIpUrl(page, counter);
    if (framed.isEmpty())
        return QString();
    const std::optional<QString> text = fetchGb(framed, counter);
    if (!text)
        return QString();
    const QString address = between(*text, QStringLiteral("您的IP是：["), QLatin1Char(']'));
    // The page's content comes from outside, so only text that parses as an IPv4 or IPv6 address
    // is passed on.
    return isIpAddress(address) ? address : QString();
}

QString MachineInfo::compileDate(const QByteArray& buildDate, bool hyphens)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Stays at January when the first three letters match no month name.
    int month = 1;
    for (int i = 0; i < 12; ++i)
        if (buildDate.left(3) == months[i])
            month = i + 1;
    // The compiler pads a one-digit day with a space: in "Jan  5" the two characters from position
    // 4 are " 5", trimmed to 5 and printed as "05".
    const int day = buildDate.mid(4, 2).trimmed().toInt();
    const QString year = QString::fromLatin1(buildDate.mid(7, 4));
    return hyphens ? QString::asprintf("%s-%02i-%02i", qPrintable(year), month, day)
                   : QString::asprintf("%s%02i%02i", qPrintable(year), month, day);
}

QString MachineInfo::GetCompileDate()
{
    return compileDate(QByteArray(kBuildDate), false);
}

QString MachineInfo::GetCompileDate2()
{
    return compileDate(QByteArray(kBuildDate), true);
}

QString MachineInfo::item(const QString& text)
{
    // The items are joined with ";" into one field of a request line: a ";" would shift every later item for the
    // server, and a line break would end the field early.
    QString clean = text;
    clean.remove(QLatin1Char(';'));
    clean.remove(QLatin1Char('\r'));
    clean.remove(QLatin1Char('\n'));
    return clean;
}

QString MachineInfo::GetMachineInfo(const QString& phone, const QString&, const QString&, const QString& qsbs,
                                    const QString& ver, const QString& bulidver)
{
    const QString serial = item(GetHardSerial());
    const QString ip = item(getip());
    // The one item here that needs the network: the call waits for up to two page fetches. Without
    // an answer its place stays empty.
    const QString internet = item(GetInterNetIp());
    const QString systemType = item(GetMacIMEI2());
    const QString disk = item(GetHardDiskSerial());
    const QString product = item(source().osVersion());
    const QString host = item(getSysInfo2(10));
    const QString user = item(GetUserName());
    const qint32 memory = GetMemSize();
    const QString kernel = item(getSysInfo2(1));
    const QString mac = item(macaddress());
    const QString gb = QStringLiteral(" GB");
    // The place of an item in the list gives it its meaning, so an unknown value must stay as an
    // empty item. There are 16 items; the empty last one makes the text end with ";".
    return QStringList{QStringLiteral("7"), ip, host, user, QString::number(memory) + gb, item(phone), serial,
                       QStringLiteral("OS X ") + kernel + QLatin1Char(' ') + product, internet, mac, disk, systemType,
                       item(qsbs) + QStringLiteral("_IMAC"), item(ver), item(bulidver), QString()}
        .join(QLatin1Char(';'));
}

QString MachineInfo::hubMachineInfo(const QString& mainVersion, const QString& secondVersion,
                                    const QString& osVersion)
{
    const QString uuid = item(GetHardUUid());
    const QString serial = item(GetHardSerial());
    const QString ip = item(getip());
    const QString systemType = item(GetMacIMEI2());
    const QString disk = item(GetHardDiskSerial());
    const QString host = item(getSysInfo2(10));
    const QString user = item(GetUserName());
    const qint32 memory = GetMemSize();
    const QString cpu = item(getSysInfoByName("machdep.cpu.brand_string"));
    const quint64 cpus = getSysInfo(3);
    const QString kernel = item(getSysInfo2(1));
    const QString mac = item(macaddress());
    // Also 16 items ending with ";", but in an order of its own and without a web fetch: the ninth
    // place, where GetMachineInfo puts the public address, stays empty. A processor "X" with 8
    // cores is written "X*8", and versions "1" and "2" become "1.2".
    return QStringList{QStringLiteral("5"), ip, host, user, QString::number(memory) + QStringLiteral(" GB"),
                       cpu + QLatin1Char('*') + QString::number(cpus), QString(),
                       QStringLiteral("OS X ") + kernel + QLatin1Char(' ') + item(osVersion), QString(), mac, serial,
                       systemType, uuid, item(mainVersion) + QLatin1Char('.') + item(secondVersion), disk, QString()}
        .join(QLatin1Char(';'));
}
