// The data hub's machine information: the queries of MachineInfo, the traffic of the public-address look-up, and
// the text the trade requests carry, composed once.

#include "client/protocol/EGetData.h"
#include "client/protocol/MachineInfo.h"

namespace {

// Gives the hub's callers machine information by passing their queries on to MachineInfo, and
// composes the text that describes the machine. The public-address look-ups also need the hub
// itself: they pass ipLookupPage and a counter made here, which adds the bytes received to the
// hub's traffic. That counter holds the hub by reference, so it must not be called after the hub
// is gone. The composed text is kept in m_strmacinfo and reused.
MachineInfo::TrafficCounter trafficOf(EGetData& hub)
{
    return [&hub](qsizetype bytes) { hub.countReceived(bytes); };
}

} // namespace

quint64 EGetData::getSysInfo(quint32 n)
{
    return MachineInfo::getSysInfo(n);
}

QString EGetData::getSysInfo2(quint32 n)
{
    return MachineInfo::getSysInfo2(n);
}

QString EGetData::getSysInfoByName(const char* name)
{
    return MachineInfo::getSysInfoByName(name);
}

QString EGetData::macaddress1()
{
    return MachineInfo::macaddress1();
}

QString EGetData::macaddress()
{
    return MachineInfo::macaddress();
}

QString EGetData::getip()
{
    return MachineInfo::getip();
}

qint32 EGetData::GetMemSize()
{
    return MachineInfo::GetMemSize();
}

QString EGetData::GetHardUUid()
{
    return MachineInfo::GetHardUUid();
}

QString EGetData::GetHardSerial()
{
    return MachineInfo::GetHardSerial();
}

QString EGetData::GetMacIMEI()
{
    return MachineInfo::GetMacIMEI();
}

QString EGetData::GetMacIMEI2()
{
    return MachineInfo::GetMacIMEI2();
}

QString EGetData::GetHardDiskSerial()
{
    return MachineInfo::GetHardDiskSerial();
}

QString EGetData::GetUserName()
{
    return MachineInfo::GetUserName();
}

QString EGetData::GetIMEI()
{
    return QString();
}

QString EGetData::GetIpUrl()
{
    return MachineInfo::GetIpUrl(ipLookupPage, trafficOf(*this));
}

QString EGetData::GetInterNetIp()
{
    return MachineInfo::GetInterNetIp(ipLookupPage, trafficOf(*this));
}

QString EGetData::GetCompileDate()
{
    return MachineInfo::GetCompileDate();
}

// Once a non-empty text is stored, later changes to the configuration or to m_striosversion no
// longer show in it; emptying m_strmacinfo makes the next call compose it again.
QString EGetData::GetMachinInfo()
{
    if (!m_strmacinfo.isEmpty())
        return m_strmacinfo;
    QString mainVersion = QStringLiteral("2");
    QString secondVersion = QStringLiteral("56");
    if (clientinfos && clientinfos->qsconfigs && !clientinfos->qsconfigs->jyconfigs.isEmpty()) {
        const JyConfig& config = clientinfos->qsconfigs->jyconfigs.first();
        // The two versions are chosen independently, each from its _mac value, then the general
        // one, then the default. A first configuration with only fversion set to 3 gives 3 and 56;
        // further configurations are not looked at.
        if (!config.fversion_mac.isEmpty())
            mainVersion = config.fversion_mac;
        else if (!config.fversion.isEmpty())
            mainVersion = config.fversion;
        if (!config.assversion_mac.isEmpty())
            secondVersion = config.assversion_mac;
        else if (!config.assversion.isEmpty())
            secondVersion = config.assversion;
    }
    m_strmacinfo = MachineInfo::hubMachineInfo(mainVersion, secondVersion, m_striosversion);
    return m_strmacinfo;
}
