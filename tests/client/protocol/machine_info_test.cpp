// Machine information over a fake provider: the queries' rules, the items of both composed texts, the kept text
// of the data hub, and the public-address look-up against a loopback HTTP server.

#include "HubFixture.h"
#include "LoopbackHttp.h"

#include "client/protocol/MachineInfo.h"
#include "platform/TextCodec.h"

#include <QNetworkInterface>
#include <QSettings>

namespace {

// Runs the machine queries against fixed values. FakeMachine answers each virtual query from a
// public field or a constant and counts the call; MachineQueries installs it as MachineInfo's
// source, so a field changed in a test shows in the next hub or static query that asks the source.
// A text the hub has kept does not change until m_strmacinfo is cleared. The look-up tests add an
// HTTP server on loopback, and the MachineSources tests at the end use the real system instead of
// the fake.
class FakeMachine : public MachineSource {
public:
    QString hostName() override { return count(host); }
    QString kernelName() override { return count(kernel); }
    QString kernelRelease() override { return count(QStringLiteral("6.1.0")); }
    QString kernelVersion() override { return count(QStringLiteral("#1 SMP")); }
    QString osVersion() override { return count(os); }
    QString cpuModel() override { return count(cpu); }
    // The comma operator counts the call and then yields the field, because count() takes only
    // strings.
    qint32 cpuCount() override { return ++calls, cpus; }
    quint64 memoryBytes() override { return ++calls, memory; }
    QString platformUuid() override { return count(uuid); }
    QString boardSerial() override { return count(serial); }
    QString systemType() override { return count(systemType_); }
    QString diskSerial() override { return count(disk); }
    QList<LinkInterface> linkInterfaces() override { return ++calls, links; }
    QStringList ipv4Addresses() override { return ++calls, addresses; }
    QString userFullName() override { return count(user); }

    // The hex string becomes raw bytes, so twelve digits give the six bytes of a link-level
    // address: "a1b2c3d4e5f6" is A1 B2 C3 D4 E5 F6.
    static LinkInterface link(const char* name, const char* hex, bool builtIn, bool active)
    {
        return LinkInterface{QString::fromLatin1(name), QByteArray::fromHex(hex), builtIn, active};
    }

    QString host = QStringLiteral("desk-7");
    QString kernel = QStringLiteral("Linux");
    QString os = QStringLiteral("12");
    QString cpu = QStringLiteral("Example CPU @ 3.00GHz");
    qint32 cpus = 8;
    // 17179869184 bytes, exactly 16 GiB. The ULL suffix matters: the value does not fit in 32
    // bits.
    quint64 memory = 16ULL << 30;
    QString uuid = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    QString serial = QStringLiteral("SN12345");
    // The blanks here and in the disk serial are deliberate: GetMacIMEI2 must give "10" and
    // GetHardDiskSerial "WD12345".
    QString systemType_ = QStringLiteral(" 1 0 ");
    QString disk = QStringLiteral("WD  123 45");
    // Two built-in interfaces by default, since with a single one macaddress1 is empty even when
    // that one is active.
    QList<LinkInterface> links{link("enp1s0", "a1b2c3d4e5f6", true, true), link("wlp2s0", "0a0b0c0d0e0f", true, true)};
    QStringList addresses{QStringLiteral("127.0.0.1"), QStringLiteral("192.168.1.20")};
    QString user = QStringLiteral("Zhang San");
    // Grows with each query and is never reset, so a test compares it before and after a call.
    int calls = 0;

private:
    QString count(const QString& value)
    {
        ++calls;
        return value;
    }
};

class MachineQueries : public HubFixture {
protected:
    void SetUp() override
    {
        HubFixture::SetUp();
        MachineInfo::setSource(&fake);
        hub.m_striosversion = QStringLiteral("12");
    }
    void TearDown() override
    {
        // The source is a raw pointer to a member of this fixture, so it is taken back before the
        // fixture is destroyed; null selects the machine's own source.
        MachineInfo::setSource(nullptr);
        HubFixture::TearDown();
    }
    // googletest builds a new fixture for each test, so values changed in one test do not reach
    // the next.
    FakeMachine fake;
};

} // namespace

TEST_F(MachineQueries, InterfacesAndAddresses)
{
    using L = FakeMachine;
    struct Case {
        QList<MachineSource::LinkInterface> links;
        const char* active;  // macaddress1
        const char* address; // macaddress
        const char* trade;   // the trade client's login: the same interface, without separators
    };
    // In the third row only enp1s0 is built in, so macaddress1 is empty although that link is
    // active. macaddress then falls back to the first entry, docker0, and this fallback alone is
    // in lower case; the trade form of the same address is upper case again.
    const Case cases[] = {
        {{L::link("enp1s0", "a1b2c3d4e5f6", true, true), L::link("wlp2s0", "0a0b0c0d0e0f", true, true)},
         "A1:B2:C3:D4:E5:F6", "A1:B2:C3:D4:E5:F6", "A1B2C3D4E5F6"},
        // The first has no link: the second.
        {{L::link("enp1s0", "a1b2c3d4e5f6", true, false), L::link("wlp2s0", "0a0b0c0d0e0f", true, true)},
         "0A:0B:0C:0D:0E:0F", "0A:0B:0C:0D:0E:0F", "0A0B0C0D0E0F"},
        // Only one built-in interface: no active address; the first link-level address, in lower case.
        {{L::link("docker0", "02420a0b0c0d", false, true), L::link("enp1s0", "a1b2c3d4e5f6", true, true)}, "",
         "02:42:0a:0b:0c:0d", "02420A0B0C0D"},
        {{}, "", "", ""},
    };
    for (const Case& c : cases) {
        fake.links = c.links;
        EXPECT_EQ(hub.macaddress1(), c.active);
        EXPECT_EQ(hub.macaddress(), c.address);
        EXPECT_EQ(ETradeComm::getMacAddress(), c.trade);
    }

    // The addresses keep the source's order and are joined by commas; an empty list gives an empty
    // text, not a lone separator.
    const std::pair<QStringList, const char*> ips[] = {
        {{"127.0.0.1", "192.168.1.20"}, "192.168.1.20"},
        {{"10.0.0.2", "127.0.0.1", "192.168.1.20"}, "10.0.0.2,192.168.1.20"},
        {{"127.0.0.2"}, "127.0.0.2"}, // only 127.0.0.1 itself is left out
        {{}, ""},
    };
    for (const auto& [list, expected] : ips) {
        fake.addresses = list;
        EXPECT_EQ(hub.getip(), expected);
    }
}

TEST_F(MachineQueries, ValuesAndRules)
{
    // Whole GiB, rounded down: one byte short of 16 GiB gives 15.
    const std::pair<quint64, qint32> memories[] = {{16ULL << 30, 16}, {(16ULL << 30) - 1, 15}, {0, 0}};
    for (const auto& [bytes, gib] : memories) {
        fake.memory = bytes;
        EXPECT_EQ(hub.GetMemSize(), gib) << bytes;
    }
    EXPECT_EQ(hub.getSysInfo(3), 8u);
    // The count is a signed 32-bit number widened to 64 bits, so -1 becomes 18446744073709551615
    // rather than 4294967295.
    fake.cpus = -1;
    EXPECT_EQ(hub.getSysInfo(3), ~quint64(0)); // sign-extended
    // An unknown selector or name is no error: numbers come back as 0, texts as empty.
    EXPECT_EQ(hub.getSysInfo(99), 0u);
    EXPECT_EQ(hub.getSysInfo2(10), "desk-7");
    EXPECT_EQ(hub.getSysInfo2(1), "Linux");
    EXPECT_EQ(hub.getSysInfo2(77), "");
    EXPECT_EQ(hub.getSysInfoByName("machdep.cpu.brand_string"), fake.cpu);
    EXPECT_EQ(hub.getSysInfoByName("no.such.name"), "");
    EXPECT_EQ(hub.GetMacIMEI2(), "10");
    EXPECT_EQ(hub.GetHardDiskSerial(), "WD12345");
    EXPECT_EQ(hub.GetMacIMEI(), ""); // fewer than 36 characters
    // The first 36 characters are kept, which drops "-extra", and then the four hyphens go,
    // leaving 32. The default serial, "SN12345", has only 7 and gave an empty text above.
    fake.serial = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0-extra");
    EXPECT_EQ(hub.GetMacIMEI(), "0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    // isNull is stricter than a comparison with "", which an empty but non-null string would pass
    // too.
    EXPECT_TRUE(hub.GetIMEI().isNull());

    // The input has the form of the compiler's __DATE__, which pads a one-digit day with a blank:
    // "Jul  2 2026" must give day 02. An unknown month name counts as January.
    const std::tuple<const char*, const char*, const char*> dates[] = {
        {"Oct 31 2026", "20261031", "2026-10-31"},
        {"Jul  2 2026", "20260702", "2026-07-02"},
        {"Xyz 15 2026", "20260115", "2026-01-15"},
    };
    for (const auto& [date, compact, hyphens] : dates) {
        EXPECT_EQ(MachineInfo::compileDate(date, false), compact);
        EXPECT_EQ(MachineInfo::compileDate(date, true), hyphens);
    }
    EXPECT_EQ(hub.GetCompileDate(), MachineInfo::GetCompileDate2().remove(QLatin1Char('-')));
    EXPECT_EQ(hub.GetCompileDate().size(), 8);
}

TEST_F(MachineQueries, HubTextItemsAndKeeping)
{
    const QString text = hub.GetMachinInfo();
    // Fifteen separators make sixteen items. Items without a value stay as empty places, so the
    // position of each later item holds.
    EXPECT_EQ(text.count(QLatin1Char(';')), 15);
    EXPECT_EQ(text.split(QLatin1Char(';')),
              (QStringList{"5", "192.168.1.20", "desk-7", "Zhang San", "16 GB", "Example CPU @ 3.00GHz*8", "",
                           "OS X Linux 12", "", "A1:B2:C3:D4:E5:F6", "SN12345", "10",
                           "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "2.56", "WD12345", ""}));

    // Kept: a second call queries nothing.
    const int calls = fake.calls;
    // If the second call asked the source again, this name would appear in the text and the
    // counter would rise.
    fake.host = QStringLiteral("changed");
    EXPECT_EQ(hub.GetMachinInfo(), text);
    EXPECT_EQ(fake.calls, calls);

    // Values holding separators or line breaks cannot shift the items; the versions come from the configuration.
    hub.m_strmacinfo.clear();
    // With the kept text cleared, the next call composes afresh. Separators and line breaks are
    // removed from a value, not replaced: "a;b\nc" becomes "abc".
    fake.host = QStringLiteral("a;b\nc");
    fake.user = QStringLiteral(";;\r\n");
    fake.addresses.clear();
    hub.clientinfos = std::make_shared<ClientInfo>();
    hub.clientinfos->qsconfigs = std::make_shared<QsConfig>();
    JyConfig config;
    config.fversion = QStringLiteral("3");
    config.assversion = QStringLiteral("9");
    // Item 13 joins fversion, a dot and this value without its separator: "3" and "7;1" give
    // "3.71". The 9 in assversion does not appear.
    config.assversion_mac = QStringLiteral("7;1");
    hub.clientinfos->qsconfigs->jyconfigs = {config};
    const QStringList items = hub.GetMachinInfo().split(QLatin1Char(';'));
    // Stops the test on a wrong count, since the indexing below would otherwise run past the list.
    ASSERT_EQ(items.size(), 16);
    EXPECT_EQ(items[1], "");
    EXPECT_EQ(items[2], "abc");
    EXPECT_EQ(items[3], "");
    EXPECT_EQ(items[13], "3.71");
}

TEST_F(MachineQueries, PublicAddressLookUp)
{
    LoopbackHttp http;
    // Served as GB18030 bytes; the address expected from the look-up is the part between the
    // square brackets.
    const QByteArray shown = encodeGb18030(QStringLiteral("<body>您的IP是：[203.0.113.9] 来自：某地</body>"));
    // The frame needs the full URL, because the server's port is known only at run time.
    const QByteArray frame = "<html><iframe src=\"" + http.url(QStringLiteral("/shown.html")).toLatin1() +
                             "\" width=0></iframe></html>";
    http.pages["/frame.html"] = frame;
    http.pages["/shown.html"] = shown;
    http.pages["/plain.html"] = "<html>no frame</html>";
    http.pages["/local.html"] = "<iframe src=\"file:///etc/hostname\">";
    http.pages["/bad.html"] = "<iframe src=\"" + http.url(QStringLiteral("/badshown.html")).toLatin1() + "\">";
    http.pages["/badshown.html"] = encodeGb18030(QStringLiteral("您的IP是：[<script>]"));

    hub.ipLookupPage = http.url(QStringLiteral("/frame.html"));
    EXPECT_EQ(hub.GetIpUrl(), http.url(QStringLiteral("/shown.html")));
    // The counter grows by the size of the body: one page here, and both pages for the whole
    // look-up below.
    EXPECT_FLOAT_EQ(hub.dataRec, float(frame.size()));
    hub.dataRec = 0;
    EXPECT_EQ(hub.GetInterNetIp(), "203.0.113.9");
    EXPECT_FLOAT_EQ(hub.dataRec, float(frame.size() + shown.size()));

    // Without the frame: empty after one request, counted once on the cellular counter.
    hub.netStat = 2;
    // Cleared so that the zero expected below shows that nothing was added here while netStat is
    // 2.
    hub.dataRec = 0;
    hub.ipLookupPage = http.url(QStringLiteral("/plain.html"));
    const int before = http.requests;
    EXPECT_EQ(hub.GetInterNetIp(), "");
    EXPECT_EQ(http.requests, before + 1);
    EXPECT_FLOAT_EQ(hub.dataRec_3G, float(http.pages["/plain.html"].size()));
    EXPECT_FLOAT_EQ(hub.dataRec, 0.f);

    // A frame that is no web address is not fetched; a shown text that is no IP address gives nothing; neither
    // does a page that is not there, or another link kind.
    hub.netStat = 0;
    hub.ipLookupPage = http.url(QStringLiteral("/local.html"));
    EXPECT_EQ(hub.GetInterNetIp(), "");
    hub.ipLookupPage = http.url(QStringLiteral("/bad.html"));
    EXPECT_EQ(hub.GetInterNetIp(), "");
    hub.ipLookupPage = http.url(QStringLiteral("/none.html"));
    EXPECT_EQ(hub.GetIpUrl(), "");
    // dataRec was 0 and dataRec_3G held the plain page's size before these three look-ups, so an
    // unchanged sum shows that with netStat 0 neither counter moves.
    EXPECT_FLOAT_EQ(hub.dataRec + hub.dataRec_3G, float(http.pages["/plain.html"].size()));
}

TEST_F(MachineQueries, BridgeText)
{
    LoopbackHttp http;
    http.pages["/frame.html"] = "<iframe src=\"" + http.url(QStringLiteral("/shown.html")).toLatin1() + "\">";
    http.pages["/shown.html"] = encodeGb18030(QStringLiteral("您的IP是：[2001:db8::7]"));
    QTemporaryDir settingsDir;
    // Must come before a QSettings object is created, as it affects only later ones. It keeps the
    // test's value out of the user's real settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    {
        QSettings settings;
        // The static call has no hub to take ipLookupPage from, so the page's address comes from
        // this setting.
        settings.setValue(QStringLiteral("Machine/IpLookupPage"), http.url(QStringLiteral("/frame.html")));
    }
    fake.disk = QStringLiteral("D;1");
    // The number loses its separator and line break, giving 13800001111, and "TEST" becomes
    // "TEST_IMAC". The "udid" and "token" arguments appear nowhere in the text.
    const QString text = MachineInfo::GetMachineInfo(QStringLiteral("138;0000\n1111"), QStringLiteral("udid"),
                                                     QStringLiteral("token"), QStringLiteral("TEST"),
                                                     QStringLiteral("1.2"), QStringLiteral("2026-10-31"));
    EXPECT_EQ(text.count(QLatin1Char(';')), 15);
    // Same item count as the hub's text but another order: the board serial is item 6 here and
    // item 10 there. Item 8, empty there, holds the public address, which may be IPv6.
    EXPECT_EQ(text.split(QLatin1Char(';')),
              (QStringList{"7", "192.168.1.20", "desk-7", "Zhang San", "16 GB", "13800001111", "SN12345",
                           "OS X Linux 12", "2001:db8::7", "A1:B2:C3:D4:E5:F6", "D1", "10", "TEST_IMAC", "1.2",
                           "2026-10-31", ""}));
    // Nothing is kept: the next call asks again.
    const int requests = http.requests;
    // Two more requests, the frame page and the page it shows, even though all arguments are
    // empty.
    MachineInfo::GetMachineInfo(QString(), QString(), QString(), QString(), QString(), QString());
    EXPECT_EQ(http.requests, requests + 2);
    QSettings().remove(QStringLiteral("Machine/IpLookupPage"));
}

// The machine's own sources: whatever this machine has, the text keeps its layout.
TEST(MachineSources, ThisMachine)
{
    // Set explicitly, so the test does not depend on what ran before it.
    MachineInfo::setSource(nullptr);
    const QString text = MachineInfo::hubMachineInfo(QStringLiteral("2"), QStringLiteral("56"), QString());
    EXPECT_TRUE(text.startsWith(QLatin1String("5;")));
    EXPECT_EQ(text.count(QLatin1Char(';')), 15) << text.toStdString();
    // Real values differ between machines, so only bounds are checked. The memory check below
    // needs at least 1 GiB, since the size is rounded down.
    EXPECT_GT(MachineInfo::getSysInfo(3), 0u);
    EXPECT_EQ(MachineInfo::getSysInfo2(1), "Linux");
    EXPECT_FALSE(MachineInfo::getSysInfo2(10).isEmpty());
    EXPECT_GT(MachineInfo::GetMemSize(), 0);
}

// This machine's links and IPv4 addresses, read from the system's interface list, are the ones Qt's own listing
// gives, in the same order.
TEST(MachineSources, InterfacesAsQtListsThem)
{
    SystemMachineSource source;
    QStringList addresses;
    QList<MachineSource::LinkInterface> links;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                addresses << entry.ip().toString();
        // fromHex skips the colons in Qt's text form; an interface without a hardware address
        // gives no bytes and is filtered out by the size check.
        const QByteArray hardware = QByteArray::fromHex(iface.hardwareAddress().toLatin1());
        if (iface.type() == QNetworkInterface::Loopback || hardware.size() != 6)
            continue;
        // An interface counts as built in when sysfs has a device entry for it, which purely
        // virtual ones such as bridges lack. Active needs both flags: up but not running is not
        // enough.
        links.append({iface.name(), hardware, QFileInfo::exists(QStringLiteral("/sys/class/net/") + iface.name() +
                                                                QStringLiteral("/device")),
                      iface.flags().testFlags(QNetworkInterface::IsUp | QNetworkInterface::IsRunning)});
    }
    // Makes sure Qt's listing found something, so that the comparison cannot pass on two empty
    // lists.
    ASSERT_TRUE(addresses.contains(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(source.ipv4Addresses(), addresses);
    const QList<MachineSource::LinkInterface> got = source.linkInterfaces();
    ASSERT_EQ(got.size(), links.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(links[i].name.toStdString());
        EXPECT_EQ(got[i].name, links[i].name);
        // Compared as hex so that a failure prints readable addresses.
        EXPECT_EQ(got[i].hardwareAddress.toHex(), links[i].hardwareAddress.toHex());
        EXPECT_EQ(got[i].builtIn, links[i].builtIn);
        EXPECT_EQ(got[i].active, links[i].active);
    }
}
