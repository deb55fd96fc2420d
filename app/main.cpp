// Entry point of the client. Until the client has its data road and windows, it reports what this build holds.

#include "app/Version.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qinghe"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QH_VERSION));

    QTextStream out(stdout);
    out << "qinghe " << QH_VERSION << "\n"
        << "This build holds the client's quote records (stock, tick, grid, snapshot, chart and indicator\n"
        << "records) and the platform layer they are archived with. It has no window and no server\n"
        << "connection yet: there is nothing to log in to or display.\n";
    return 0;
}
