#pragma once
// The loopback quote server with the made-up market and its quotes, on a thread of its own: the quote client's
// blocking exchange waits on the test's thread, and an in-process server on that thread could not answer.

#include "peers/MarketQuotes.h"
#include "peers/QuoteServer.h"
#include "peers/SyntheticMarket.h"
#include "support/MarketMoment.h"

#include <QThread>

#include <functional>
#include <memory>

class MarketServerThread {
public:
    MarketServerThread()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        run([this] {
            m_server = std::make_unique<peers::QuoteServer>();
            m_market = std::make_unique<peers::SyntheticMarket>();
            m_market->clock = [] { return support::tradingMorning(); };
            m_quotes = std::make_unique<peers::MarketQuotes>(*m_market);
            m_market->serveOn(*m_server);
            m_quotes->serveOn(*m_server);
            m_listening = m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
        });
    }
    ~MarketServerThread()
    {
        run([this] {
            m_server.reset();
            m_quotes.reset();
            m_market.reset();
        });
        m_thread.quit();
        m_thread.wait();
    }

    bool listening() const { return m_listening; }
    quint16 port() const { return m_port; }

    // Runs the function on the server's thread and waits for it: the only safe way to look at the server.
    void run(const std::function<void()>& function)
    {
        QMetaObject::invokeMethod(&m_context, function, Qt::BlockingQueuedConnection);
    }
    peers::QuoteServer& server() { return *m_server; }
    peers::MarketQuotes& quotes() { return *m_quotes; }
    peers::SyntheticMarket& market() { return *m_market; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<peers::QuoteServer> m_server;
    std::unique_ptr<peers::SyntheticMarket> m_market;
    std::unique_ptr<peers::MarketQuotes> m_quotes;
    bool m_listening = false;
    quint16 m_port = 0;
};
