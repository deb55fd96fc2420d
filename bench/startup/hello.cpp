// The start-up benchmark's references: a Qt Widgets program that opens one window and says so once its first
// frame is painted, as the client does; built a second time with the web engine linked (and so loaded at launch)
// though it opens no page.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>

#ifdef QH_HELLO_WEB
#include <QWebEngineProfile>
#endif

#include <cstdio>

namespace {

// Says so in the turn after the window's first paint, once that frame is flushed.
class FirstFrame : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [] {
                std::printf("The window is open\n");
                std::fflush(stdout);
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
#ifdef QH_HELLO_WEB
    // A use the linker keeps, never taken.
    if (argc > 99)
        QWebEngineProfile::defaultProfile();
#endif
    QLabel window(QStringLiteral("hello"));
    FirstFrame said;
    window.installEventFilter(&said);
    window.resize(400, 300);
    window.show();
    return app.exec();
}
