// The start-up benchmark's references: a Qt Widgets program that opens one window and says so; built a second
// time with the web engine linked (and so loaded at launch) though it opens no page.
#include <QApplication>
#include <QLabel>

#ifdef QH_HELLO_WEB
#include <QWebEngineProfile>
#endif

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
#ifdef QH_HELLO_WEB
    // A use the linker keeps, never taken.
    if (argc > 99)
        QWebEngineProfile::defaultProfile();
#endif
    QLabel window(QStringLiteral("hello"));
    window.resize(400, 300);
    window.show();
    std::printf("The window is open\n");
    std::fflush(stdout);
    return app.exec();
}
