// The loopback market process:
//   qh_market_server [--codes N] [--clock "yyyy-MM-dd HH:mm[:ss]"] <quote port> <Inet port> <root key folder> [file folder]
// Both servers listen on 127.0.0.1 (port 0: any free port); the Inet clients' root key is written into the root
// key folder as "KIV.pfx" and "HQ.pfx". The ports in use are printed once both listen. --codes sets how many codes
// the market serves (700 by default), so that a client can be measured against a market of a full exchange's size.
// --clock stands the market at that moment of Beijing time (the exchange's hours are), for runs whose outcome must
// not follow the hour; without it the market follows the wall clock.

#include "peers/ExchangeClock.h"
#include "peers/ServerMain.h"
#include "peers/market/MarketProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <malloc.h>

namespace {

const char kArguments[] =
    "[--codes N] [--clock \"yyyy-MM-dd HH:mm[:ss]\"] <quote port> <Inet port> <root key folder> [file folder]";
const char kHelp[] =
    "Runs the demo market: quotes on the quote port, the session core's Inet road on the Inet port, both on\n"
    "127.0.0.1 (port 0: any free port), and prints the ports in use once both listen. The Inet clients' root key\n"
    "is written into the root key folder as \"KIV.pfx\" and \"HQ.pfx\"; the file folder, when given, holds the\n"
    "files the market serves.\n"
    "  --codes N                      serve N codes (1 to 8000; 700 unless given), so that a client can be\n"
    "                                 measured against a market of a full exchange's size\n"
    "  --clock \"2026-12-16 10:30\"    stand the market at that moment of Beijing time (the exchange's); without\n"
    "                                 it the market follows the wall clock\n"
    "  --help                         print this and end\n";

static_assert(peers::SyntheticMarket::kMaxCodes == 8000, "the help names the most codes");

} // namespace

int main(int argc, char** argv)
{
    if (peers::printHelpIfAsked(argc, argv, "qh_market_server", kArguments, kHelp))
        return 0;
    // Every connection of the Inet road is served on a thread of its own, and each thread that allocates gets an
    // allocator arena of its own, kept (reserved, 64 MB each) for as long as the process runs: over days of
    // connections that is gigabytes of address space for nothing. Two arenas serve a demo market's load.
    mallopt(M_ARENA_MAX, 2);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QTextStream err(stderr);
    const QByteArray usageLine = QByteArray("usage: qh_market_server ") + kArguments + "\n";
    const char* usage = usageLine.constData();
    int codes = peers::SyntheticMarket::kDefaultCodes;
    QDateTime moment;
    while (args.size() > 2 && args.at(1).startsWith(QLatin1String("--"))) {
        if (args.at(1) == QLatin1String("--codes")) {
            bool codesOk = false;
            codes = args.at(2).toInt(&codesOk);
            if (!codesOk || codes < 1 || codes > peers::SyntheticMarket::kMaxCodes) {
                err << "qh_market_server: --codes takes a number from 1 to " << peers::SyntheticMarket::kMaxCodes
                    << "\n" << usage;
                return 2;
            }
        } else if (args.at(1) == QLatin1String("--clock")) {
            moment = peers::parseExchangeTime(args.at(2));
            if (!moment.isValid()) {
                err << "qh_market_server: --clock takes a date and time as \"2026-12-16 10:30\"\n" << usage;
                return 2;
            }
        } else {
            break;
        }
        args.remove(1, 2);
    }
    if (args.size() != 4 && args.size() != 5) {
        err << usage;
        return 2;
    }
    bool quoteOk = false;
    bool inetOk = false;
    const uint quotePort = args.at(1).toUInt(&quoteOk);
    const uint inetPort = args.at(2).toUInt(&inetOk);
    if (!quoteOk || !inetOk || quotePort > 65535 || inetPort > 65535) {
        err << "qh_market_server: ports are numbers from 0 to 65535\n" << usage;
        return 2;
    }
    auto folder = [](const QString& path) {
        return QFile::encodeName(QDir(path).absolutePath() + QLatin1Char('/')).toStdString();
    };
    const std::string root = folder(args.at(3));
    const std::string files = args.size() == 5 ? folder(args.at(4)) : std::string();

    peers::MarketProcess market(root, files, codes);
    if (moment.isValid())
        market.market().clock = peers::fixedClock(moment);
    QString error;
    if (!market.start({quint16(quotePort), quint16(inetPort)}, error)) {
        err << "qh_market_server: " << error << "\n";
        return 1;
    }
    QTextStream out(stdout);
    out << "market listening on 127.0.0.1: quotes " << market.quotePort() << ", Inet " << market.inetPort() << "\n";
    out.flush();
    return app.exec();
}
