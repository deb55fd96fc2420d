#pragma once
// The description of the client machine that trade logins, re-logins, orders and the session core's logins carry:
// the raw sources (one provider, replaceable in tests), the queries over them, and the two ";"-separated texts
// composed from them — the data hub's ("5;...") and the session bridge's ("7;...").
//
// Queries never fail towards their callers: a value that cannot be had is the empty text (or 0), and an empty item
// keeps its place in a composed text. Every item is stripped of ";" and line breaks before it goes in, so that no
// item can shift the others. Everything runs on the caller's thread; the public-address queries block it for up to
// 8 seconds per page.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QSettings;

// The raw sources of the machine description.
class MachineSource {
public:
    virtual ~MachineSource() = default;

    // One network interface with a link-level address, in the system's listing order.
    struct LinkInterface {
        QString name;
        QByteArray hardwareAddress; // six bytes
        bool builtIn = false;       // a device of the machine, not a virtual interface
        bool active = false;        // up with a carrier
    };

    virtual QString hostName() = 0;
    virtual QString kernelName() = 0;    // "Linux"
    virtual QString kernelRelease() = 0;
    virtual QString kernelVersion() = 0;
    virtual QString osVersion() = 0;     // the distribution's version number
    virtual QString cpuModel() = 0;
    virtual qint32 cpuCount() = 0;
    virtual quint64 memoryBytes() = 0;   // installed memory, 0 when unknown
    virtual QString platformUuid() = 0;
    virtual QString boardSerial() = 0;
    virtual QString systemType() = 0;    // the chassis type number
    virtual QString diskSerial() = 0;    // of the first disk that reports one
    virtual QList<LinkInterface> linkInterfaces() = 0;
    virtual QStringList ipv4Addresses() = 0; // every IPv4 address, loopback included, in listing order
    virtual QString userFullName() = 0;
};

// The machine's own sources: /proc, /sys, the machine id, the system version, the interface list and the
// password database. No child processes.
class SystemMachineSource final : public MachineSource {
public:
    QString hostName() override;
    QString kernelName() override;
    QString kernelRelease() override;
    QString kernelVersion() override;
    QString osVersion() override;
    QString cpuModel() override;
    qint32 cpuCount() override;
    quint64 memoryBytes() override;
    QString platformUuid() override;
    QString boardSerial() override;
    QString systemType() override;
    QString diskSerial() override;
    QList<LinkInterface> linkInterfaces() override;
    QStringList ipv4Addresses() override;
    QString userFullName() override;
};

// The queries and compositions. They are the session bridge's class methods of the same names (the bridge calls
// them as they are); the data hub's instance methods delegate to them.
class MachineInfo {
public:
    // The process-wide provider; the system's unless a test has set another. Not owned; nullptr restores it.
    static MachineSource& source();
    static void setSource(MachineSource* source);

    // Counts the bytes of each page received; may be empty.
    using TrafficCounter = std::function<void(qsizetype bytes)>;

    static quint64 getSysInfo(quint32 n);        // hardware variable n (3: processor count), sign-extended
    static QString getSysInfo2(quint32 n);       // kernel variable n (1 kernel name, 2 release, 4 version, 10 host)
    static QString getSysInfoByName(const char* name); // "kern.hostname", "machdep.cpu.brand_string", ...
    // The hardware address the servers see, from the machine texts and the trade client alike: the active one of
    // the first two built-in interfaces (builtInPair), else the first link-level address; empty without one.
    struct HardwareChoice {
        QByteArray address; // six bytes
        bool builtInPair = false;
    };
    static HardwareChoice chosenHardwareAddress();
    static QString macaddress1(); // the built-in pair's choice, "AA:BB:..."; empty without the pair
    static QString macaddress();  // the choice: "AA:BB:..." from the built-in pair, else "aa:bb:..."
    static QString getip();       // every IPv4 address but 127.0.0.1, comma-separated
    static qint32 GetMemSize();   // whole gibibytes
    static QString GetHardUUid();
    static QString GetHardSerial();
    static QString GetMacIMEI();  // 36 characters of the serial number, "-" removed; empty for a shorter one
    static QString GetMacIMEI2(); // the system type, blanks removed
    static QString GetHardDiskSerial(); // blanks removed
    static QString GetUserName();

    // The public address: the look-up page frames a second page that shows it. An address that is not an IP
    // address gives the empty text. page empty: the setting "Machine/IpLookupPage".
    static QString GetIpUrl(const QString& page = QString(), const TrafficCounter& counter = {});
    static QString GetInterNetIp(const QString& page = QString(), const TrafficCounter& counter = {});
    static QString ipLookupPage();
    static QString ipLookupPage(const QSettings& settings);

    // The build date of this module: "yyyyMMdd" (data hub) and "yyyy-MM-dd" (bridge); compileDate reads a date
    // text in the compiler's "Mmm dd yyyy" form.
    static QString GetCompileDate();
    static QString GetCompileDate2();
    static QString compileDate(const QByteArray& buildDate, bool hyphens);

    // The session bridge's text, queried anew at every call; udid and token are not used.
    static QString GetMachineInfo(const QString& phone, const QString& udid, const QString& token,
                                  const QString& qsbs, const QString& ver, const QString& bulidver);
    // The data hub's text from its queries and the two version texts.
    static QString hubMachineInfo(const QString& mainVersion, const QString& secondVersion, const QString& osVersion);
    // An item as it goes into a composed text: without ";" and line breaks.
    static QString item(const QString& text);
};
