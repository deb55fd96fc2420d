/*
 * Joins the quote server and the Inet server to one set of figures and answers the Inet side's
 * account checks. The constructor registers the quote handlers, prepares the key folder, builds
 * the Inet server and hangs the account check and the Inet market on it; start() then opens the
 * two ports. Prices flow one way, from the quote side to the Inet side, through feedInet().
 */
#include "peers/market/MarketProcess.h"

#include "peers/transport/CheckUserDataset.h"
#include "rudiv/src/applayer-5x/dediz/TcCliModel.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <vector>

namespace peers {

GuestAccounts::GuestAccounts(loopkit::CInetServer& server)
{
    server.SetCall("ACL.checkuser", [this](const std::string& body, const std::string&) {
        return std::vector<loopkit::tagINETFRAME>{{Check(body), std::string(), 0}};
    });
}

int GuestAccounts::Granted()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_nGranted;
}

std::string GuestAccounts::Check(const std::string& body)
{
    const loopkit::CheckUserFields fields = loopkit::ReadCheckUser(body);
    auto value = [&fields](const char* lpszKey) { return loopkit::CheckUserValue(fields, lpszKey); };
    // Held to the end, so that looking up a token, taking the next number and storing the new
    // token are one step for concurrent logins.
    std::lock_guard<std::mutex> hold(m_lock);
    std::string identity;
    // A type 2 login with an empty token falls through to the guest test, which goes by InputZH
    // alone.
    if (value("LoginType") == "2" && !value("Token").empty()) {
        const auto found = m_tokens.find(value("Token"));
        if (found == m_tokens.end())
            return loopkit::CheckUserAnswer(-3, "unknown token", {});
        identity = found->second;
    } else if (value("InputZH") == "guest") {
        identity = "KIV-GUEST";
    } else {
        return loopkit::CheckUserAnswer(-1, "refused", {});
    }
    // One number serves both OID and token: the first guest gets OID-1 and TOKEN-1, and a login
    // with TOKEN-1 then gets OID-2 and TOKEN-2 under the same identity.
    const std::string issued = std::to_string(++m_nIssued);
    m_tokens["TOKEN-" + issued] = identity;
    ++m_nGranted;
    return loopkit::CheckUserAnswer(0, "",
                                    {{"KIVID", identity}, {"YYB", "0101"}, {"QSID", "57"}, {"OID", "OID-" + issued},
                                     {"Token", "TOKEN-" + issued}});
}

MarketProcess::MarketProcess(const std::string& rootFolder, const std::string& fileFolder, int codes)
    : m_market(codes)
{
    m_market.serveOn(m_quoteServer);
    m_quotes.serveOn(m_quoteServer);
    m_charts.serveOn(m_quoteServer);
    loopkit::tagINETSETTINGS settings;
    settings.strOEMName = "KIV";
    settings.strFixedBlowfishKey = GetTcModelSettings().strBlowfishKey;
    // It runs for as long as a client is tried against it, and nobody reads back what was asked.
    settings.bKeepRequests = false;
    QDir().mkpath(QString::fromStdString(rootFolder));
    if (!fileFolder.empty())
        QDir().mkpath(QString::fromStdString(fileFolder));
    m_inet = std::make_unique<loopkit::CInetServer>(rootFolder, settings, fileFolder);
    // Quote sessions check the server's key under the root named "HQ", the others under "KIV": one root for both.
    if (m_inet->Ready()) {
        const QString hqRoot = QString::fromStdString(rootFolder) + QStringLiteral("HQ.pfx");
        // QFile::copy does not overwrite, so a file left by an earlier run would make it fail.
        QFile::remove(hqRoot);
        m_hqRootWritten = QFile::copy(QString::fromStdString(m_inet->RootPath()), hqRoot);
    }
    m_accounts = std::make_unique<GuestAccounts>(*m_inet);
    m_inetMarket.ServeOn(*m_inet);
    feedInet();
    // The quote road moves its prices while answering: the Inet road takes them once the answer is out.
    QObject::connect(&m_quoteServer, &QuoteServer::requestReceived, &m_quoteServer, [this](const QuoteRequest&) {
        QTimer::singleShot(0, &m_quoteServer, [this] { feedInet(); });
    });
}

// The Inet server's threads end before the market they read.
MarketProcess::~MarketProcess()
{
    // m_accounts is declared after m_inet and so destroyed before it, while the ACL.checkuser
    // handler still points at it.
    if (m_inet)
        m_inet->Stop();
}

bool MarketProcess::start(const MarketPorts& ports, QString& error)
{
    // The constructor can only record these failures; they are reported here, before either port
    // is opened.
    if (!m_inet->Ready() || !m_hqRootWritten) {
        error = QStringLiteral("the root key could not be made or written");
        return false;
    }
    if (!m_quoteServer.listen(QHostAddress::LocalHost, ports.quote)) {
        error = QStringLiteral("the quote port %1 cannot be had").arg(ports.quote);
        return false;
    }
    m_inet->SetListenPort(ports.inet);
    if (!m_inet->Start()) {
        error = QStringLiteral("the Inet port %1 cannot be had").arg(ports.inet);
        return false;
    }
    return true;
}

void MarketProcess::feedInet()
{
    for (const MarketQuote& quote : m_quotes.quotes()) {
        loopkit::tagMARKETQUOTE day;
        // Find fills day with the Inet side's own record, so what is not set below goes back
        // unchanged; codes it does not have are passed over.
        if (!m_inetMarket.Find(quote.setcode, quote.code.toStdString(), day))
            continue;
        day.fClose = quote.close;
        day.fNow = quote.now;
        // The cast drops a started hand: 12,345 shares become 123.
        day.dwVolume = static_cast<uint32_t>(quote.volume / 100); // hands, as the quote road sends them
        m_inetMarket.SetDay(day);
    }
}

} // namespace peers
