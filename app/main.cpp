// Entry point of the client. Until the client has its windows, it runs the quote login against the firm's quote
// site of the shipped broker configuration, reports each step, and shows a quote list page and one stock's quote.

#include "app/QuoteTour.h"
#include "app/Version.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/records/ScInfo.h"
#include "platform/AlertService.h"
#include "ui/login/QuoteLoginRoad.h"
#include "ui/shell/AlertBox.h"

#include <QApplication>
#include <QTextStream>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qinghe"));
    QApplication::setApplicationVersion(QStringLiteral(QH_VERSION));

    QTextStream out(stdout);
    out << "qinghe " << QH_VERSION << "\n"
        << "This build has the client's records, broker configuration, local cache, the quote and trade socket\n"
        << "clients and the data hub's quote login. It has no window yet: it logs in to the quote site of the\n"
        << "shipped configuration and reports what it receives.\n\n";
    out.flush();

    EComm quoteClient;
    ETradeComm tradeClient;
    EGetData hub(&quoteClient, &tradeClient);
    hub.netStat = 1; // the network is taken to be up until a reachability watcher says otherwise
    hub.InitHqInfo();
    hub.InitClientInfo();

    const JyConfig* config = hub.clientinfos->qsconfigs->jyconfigs.isEmpty()
                                 ? nullptr
                                 : &hub.clientinfos->qsconfigs->jyconfigs.first();
    if (!config) {
        out << "No broker configuration (eTrade.xml) was found in the application's resources.\n";
        return 1;
    }
    out << "Broker configuration: " << config->qsmc << " (firm " << config->qsid << ", " << config->qsjc << ")\n";
    for (const TradeSite& site : config->hqsite)
        out << "  quote site  " << site.sname << "  " << site.ip << ':' << site.nport << "\n";
    for (const TradeSite& site : config->tradesite + config->xytradesite)
        out << "  trade site  " << site.sname << "  " << site.ip << ':' << site.nport << "\n";
    hub.clientinfos->scinfos.loadScInfos();
    out << "Market-structure table: " << hub.clientinfos->scinfos.m_scinfos.size() << " categories\n\n";
    out.flush();

    // Alerts of the socket clients and the data hub: reported here, and shown as the client's alert when there is
    // a screen for it (without one, nobody could confirm it and the run goes on).
    const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                          QGuiApplication::platformName() == QLatin1String("minimal");
    platform::setAlertHandler([&out, headless](const QString& text) {
        out << "alert: " << text << "\n";
        out.flush();
        return headless ? 1 : showKivAlert(text);
    });

    QuoteLoginRoad road(hub);
    QuoteTour tour(hub);
    int exitCode = 1;
    QObject::connect(&tour, &QuoteTour::line, [&out](const QString& text) {
        out << "  " << text << "\n";
        out.flush();
    });
    QObject::connect(&tour, &QuoteTour::finished, [&](bool ok) {
        exitCode = ok ? 0 : 1;
        app.quit();
    });
    QObject::connect(&road, &QuoteLoginRoad::step, [&out](const QString& text) {
        out << "  " << text << "\n";
        out.flush();
    });
    QObject::connect(&road, &QuoteLoginRoad::finished, [&](bool ok, const QString& message) {
        out << (ok ? "" : "failed: ") << message << "\n";
        if (ok && !hub.shStockArray.isEmpty()) {
            const StockInfo& first = hub.shStockArray.first();
            out << "  e.g. " << first.gpcode << " " << EGetData::textUpToZero(first.gpname) << " " << first.gpspell << "\n";
        }
        out.flush();
        if (!ok) {
            app.quit();
            return;
        }
        out << "\nQuotes:\n";
        tour.start();
    });
    out << "Quote login:\n";
    road.start();
    // A login that neither finishes nor fails within a minute is reported as failed.
    QTimer::singleShot(60'000, &app, [&] {
        out << "failed: no answer within a minute\n";
        app.exit(1);
    });
    const int loopResult = app.exec();
    return loopResult != 0 ? loopResult : exitCode;
}
