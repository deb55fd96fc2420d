#pragma once
// One loopback market for both roads: the client's quote protocol (QuoteServer) and the session core's Inet
// protocol (CInetServer: the account service's guest and token logins, the redirected quote functions and the
// file store) answer from the same made-up market. After every quote request the Inet road takes the prices,
// previous closes and volumes the quote road has just shown, so that both show the same figures while the
// market is still. The quote road lives on the Qt thread; the Inet server answers on its own threads.

#include "peers/MarketCharts.h"
#include "peers/MarketQuotes.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "peers/transport/InetQuoteMarket.h"
#include "peers/transport/InetServer.h"

#include <QHostAddress>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace peers {

// The account service's "ACL.checkuser": the guest (LoginType 99) gets an identity, an OID and a token; a token
// login (LoginType 2) with a token handed out earlier gets a new one; anything else is refused.
class GuestAccounts {
public:
    explicit GuestAccounts(loopkit::CInetServer& server);
    // How many checks were answered with success.
    int Granted();

private:
    std::string Check(const std::string& body);

    std::mutex m_lock;
    std::map<std::string, std::string> m_tokens; // token to identity
    int m_nIssued = 0;
    int m_nGranted = 0;
};

struct MarketPorts {
    quint16 quote = 0; // 0: any free port
    quint16 inet = 0;
};

class MarketProcess {
public:
    // rootFolder (ending in '/') receives the root key the Inet clients check ("KIV.pfx", "HQ.pfx"); fileFolder
    // (ending in '/', may be empty) keeps the file store's files; the market serves that many codes.
    MarketProcess(const std::string& rootFolder, const std::string& fileFolder,
                  int codes = SyntheticMarket::kDefaultCodes);
    ~MarketProcess();

    // Both servers listen on 127.0.0.1; false (with the reason) when either cannot.
    bool start(const MarketPorts& ports, QString& error);
    quint16 quotePort() const { return m_quoteServer.serverPort(); }
    quint16 inetPort() const { return m_inet ? m_inet->Port() : 0; }

    // The Inet road takes the quote road's figures now.
    void feedInet();

    SyntheticMarket& market() { return m_market; }
    MarketQuotes& quotes() { return m_quotes; }
    QuoteServer& quoteServer() { return m_quoteServer; }
    loopkit::CInetServer& inetServer() { return *m_inet; }
    loopkit::CInetQuoteMarket& inetMarket() { return m_inetMarket; }
    GuestAccounts& accounts() { return *m_accounts; }

private:
    SyntheticMarket m_market;
    MarketQuotes m_quotes{m_market};
    MarketCharts m_charts{m_market};
    QuoteServer m_quoteServer;
    loopkit::CInetQuoteMarket m_inetMarket;
    std::unique_ptr<loopkit::CInetServer> m_inet;
    std::unique_ptr<GuestAccounts> m_accounts;
    bool m_hqRootWritten = false;
};

} // namespace peers
