// The loopback quote server: qh_quote_server <address> <port>. Port 0 takes any free port; the address and port
// in use are printed once listening.

#include "peers/QuoteServer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 3) {
        err << "usage: qh_quote_server <address> <port>\n";
        return 2;
    }
    QHostAddress address;
    bool portOk = false;
    const uint port = args.at(2).toUInt(&portOk);
    if (!address.setAddress(args.at(1)) || !portOk || port > 65535) {
        err << "qh_quote_server: expected a numeric address and a port from 0 to 65535\n";
        return 2;
    }
    peers::QuoteServer server;
    if (!server.listen(address, static_cast<quint16>(port))) {
        err << "qh_quote_server: cannot listen on " << args.at(1) << ":" << port << "\n";
        return 1;
    }
    QTextStream out(stdout);
    out << "quote server listening on " << server.serverAddress().toString() << ":" << server.serverPort() << "\n";
    out.flush();
    return app.exec();
}
