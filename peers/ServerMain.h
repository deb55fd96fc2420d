#pragma once
// The command line of the loopback servers: <program> <address> <port>. Port 0 takes any free port; the address
// and port in use are printed once listening.

#include <QCoreApplication>
#include <QHostAddress>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <functional>

namespace peers {

// Both servers answer --help (or -h) anywhere on the command line the same way: the usage line and what each
// option does, on the standard output, ending with status 0. True when it was asked for and printed.
inline bool printHelpIfAsked(int argc, char** argv, const char* program, const char* arguments, const char* help)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: %s %s\n%s", program, arguments, help);
            return true;
        }
    }
    return false;
}

// setup, when given, runs once the server exists and before it listens; arguments is what a usage line names
// after the program (a server with options of its own names them).
template <typename Server>
int runServer(int argc, char** argv, const char* program, const char* what,
              const std::function<void(Server&)>& setup = {}, const char* arguments = "<address> <port>")
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 3) {
        err << "usage: " << program << " " << arguments << "\n";
        return 2;
    }
    QHostAddress address;
    bool portOk = false;
    const uint port = args.at(2).toUInt(&portOk);
    if (!address.setAddress(args.at(1)) || !portOk || port > 65535) {
        err << program << ": expected a numeric address and a port from 0 to 65535\n";
        return 2;
    }
    Server server;
    if (setup)
        setup(server);
    if (!server.listen(address, static_cast<quint16>(port))) {
        err << program << ": cannot listen on " << args.at(1) << ":" << port << "\n";
        return 1;
    }
    QTextStream out(stdout);
    out << what << " listening on " << server.serverAddress().toString() << ":" << server.serverPort() << "\n";
    out.flush();
    return app.exec();
}

} // namespace peers
