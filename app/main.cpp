// Entry point of the client. Until the client has its data road and windows, it reports what this build holds
// and what the shipped broker configuration says.

#include "app/Version.h"
#include "client/records/QsConfig.h"
#include "client/records/ScInfo.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qinghe"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QH_VERSION));

    QTextStream out(stdout);
    out << "qinghe " << QH_VERSION << "\n"
        << "This build holds the client's records, the broker configuration loader, the market-structure table,\n"
        << "the local cache and the trade client model. It has no window and no server connection yet: there is\n"
        << "nothing to log in to or display.\n\n";

    const QsConfig config;
    if (config.jyconfigs.isEmpty()) {
        out << "No broker configuration (eTrade.xml) was found in the application's resources.\n";
        return 1;
    }
    const JyConfig& firm = config.jyconfigs.first();
    out << "Broker configuration: " << firm.qsmc << " (firm " << firm.qsid << ", " << firm.qsjc << ")\n";
    for (const TradeSite& site : firm.hqsite)
        out << "  quote site  " << site.sname << "  " << site.ip << ':' << site.nport << "\n";
    for (const TradeSite& site : firm.tradesite + firm.xytradesite)
        out << "  trade site  " << site.sname << "  " << site.ip << ':' << site.nport << "\n";

    ScInfo table;
    table.loadScInfos();
    out << "Market-structure table: " << table.m_scinfos.size() << " categories\n";
    return 0;
}
