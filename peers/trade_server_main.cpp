// The loopback trade server:
//   qh_trade_server [--sessions drop-first|keep-none|close-after-login] [--clock "yyyy-MM-dd HH:mm[:ss]"] <address> <port>
// It runs the demo trade site: the sample account of TradeSessionPeer (key exchange, login, relogin and holder
// accounts), its paged queries, the order form's questions about the two securities it holds, cancels of a few
// open orders and of the orders it accepts, and its bank transfers, with the names and prices of the made-up market
// that the quote server serves. --sessions drop-first drops every session at its first request after the login or
// relogin that opened it; --sessions keep-none keeps no session at all (every request is answered with the
// session-loss answer); --sessions close-after-login closes the link right after every login answer. --clock stands
// the site and its market at that moment of Beijing time; without it they follow the wall clock.
// --late-password-change carries the first trade password change out at once, says so on its output, and answers it
// that many seconds later.

#include "peers/DemoTradeSite.h"
#include "peers/ExchangeClock.h"
#include "peers/MarketQuotes.h"
#include "peers/ServerMain.h"
#include "peers/SyntheticMarket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

const char kArguments[] = "[--sessions drop-first|keep-none|close-after-login] [--clock \"yyyy-MM-dd HH:mm[:ss]\"] "
                          "[--late-password-change <seconds>] <address> <port>";
const char kHelp[] =
    "Runs the demo trade site on the address and port (port 0: any free port) and prints where it listens.\n"
    "Sessions are kept unless --sessions says otherwise:\n"
    "  --sessions drop-first          drop every session at its first request after the login or relogin that\n"
    "                                 opened it (answered with the session-loss answer)\n"
    "  --sessions keep-none           keep no session at all: every request after a login gets the session-loss\n"
    "                                 answer\n"
    "  --sessions close-after-login   close the link right after every login answer, a relogin's too\n"
    "  --clock \"2026-12-16 10:30\"    stand the site and its market at that moment of Beijing time (the\n"
    "                                 exchange's); without it they follow the wall clock\n"
    "  --late-password-change 90      carry the first trade password change out at once (saying so on the\n"
    "                                 output) and answer it that many seconds later\n"
    "  --help                         print this and end\n";

} // namespace

int main(int argc, char** argv)
{
    if (peers::printHelpIfAsked(argc, argv, "qh_trade_server", kArguments, kHelp))
        return 0;
    // The options are taken off the command line before the common part reads it.
    enum class Sessions { Kept, DropFirst, KeepNone, CloseAfterLogin };
    Sessions sessions = Sessions::Kept;
    QDateTime moment;
    int lateChangeSeconds = 0;
    std::vector<char*> args(argv, argv + argc);
    while (args.size() >= 3 && std::strncmp(args[1], "--", 2) == 0) {
        if (std::strcmp(args[1], "--sessions") == 0) {
            if (std::strcmp(args[2], "drop-first") == 0) {
                sessions = Sessions::DropFirst;
            } else if (std::strcmp(args[2], "keep-none") == 0) {
                sessions = Sessions::KeepNone;
            } else if (std::strcmp(args[2], "close-after-login") == 0) {
                sessions = Sessions::CloseAfterLogin;
            } else {
                std::fprintf(stderr, "qh_trade_server: --sessions takes drop-first, keep-none or close-after-login\n"
                                     "usage: qh_trade_server %s\n",
                             kArguments);
                return 2;
            }
        } else if (std::strcmp(args[1], "--clock") == 0) {
            moment = peers::parseExchangeTime(QString::fromLocal8Bit(args[2]));
            if (!moment.isValid()) {
                std::fprintf(stderr, "qh_trade_server: --clock takes a date and time as \"2026-12-16 10:30\"\n"
                                     "usage: qh_trade_server %s\n",
                             kArguments);
                return 2;
            }
        } else if (std::strcmp(args[1], "--late-password-change") == 0) {
            char* end = nullptr;
            const long seconds = std::strtol(args[2], &end, 10);
            if (end == args[2] || *end != '\0' || seconds <= 0 || seconds > 3600) {
                std::fprintf(stderr, "qh_trade_server: --late-password-change takes 1 to 3600 seconds\n"
                                     "usage: qh_trade_server %s\n",
                             kArguments);
                return 2;
            }
            lateChangeSeconds = int(seconds);
        } else {
            break;
        }
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    int count = int(args.size());
    args.push_back(nullptr);

    peers::SyntheticMarket market;
    if (moment.isValid())
        market.clock = peers::fixedClock(moment);
    const peers::MarketQuotes quotes(market);
    std::unique_ptr<peers::DemoTradeSite> site;
    return peers::runServer<peers::TradeServer>(
        count, args.data(), "qh_trade_server", "trade server", [&](peers::TradeServer& server) {
            site = std::make_unique<peers::DemoTradeSite>(server, market, quotes);
            site->sessions->dropSessionAtFirstRequest(sessions == Sessions::DropFirst);
            site->sessions->keepNoSession(sessions == Sessions::KeepNone);
            site->sessions->closeLinkAfterLogin(sessions == Sessions::CloseAfterLogin);
            if (lateChangeSeconds > 0) {
                peers::TradeReplyPlan late;
                late.delayMs = lateChangeSeconds * 1000;
                server.setFunctionPlan(106, late);
                // The plan of a reply is taken before its handler runs: the changes after the first are answered
                // at once.
                const peers::TradeServer::Handler change = server.handler(106);
                server.setHandler(106, [&server, change, lateChangeSeconds, late = true](
                                           const peers::TradeRequest& request) mutable {
                    server.setFunctionPlan(106, std::nullopt);
                    const QString answer = change(request);
                    // Said on the server's output, for whoever waits on the late change's outcome.
                    if (std::exchange(late, false)) {
                        std::printf("trade password change carried out; answered in %d s\n", lateChangeSeconds);
                        std::fflush(stdout);
                    }
                    return answer;
                });
            }
        },
        kArguments);
}
