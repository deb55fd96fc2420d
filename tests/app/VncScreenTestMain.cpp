// Test entry point for suites that look at the main window as a person connected to Qt's VNC platform sees it: that
// platform, with one screen of a desktop's size (1440 x 900), on a free port of its own, which the suites read
// from QH_VNC_PORT.

#include <QApplication>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The VNC platform's plugin, which is not ours, keeps each viewer's screen copy and encoder to the end of the
// process; only that report is turned off, for this executable alone.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqvnc.so\n";
}

int main(int argc, char** argv)
{
    // A port free now; the platform takes it when the application starts, just below.
    quint16 port = 0;
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    port = ntohs(address.sin_port);
    ::close(probe);
    qputenv("QH_VNC_PORT", QByteArray::number(port));
    qputenv("QT_QPA_PLATFORM", "vnc:size=1440x900:port=" + QByteArray::number(port));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
