// Test entry point for suites that need a Qt GUI application (fonts, colours, widgets): runs on the offscreen
// platform unless another one is set.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    // As the client's main does: a web page's engine, loaded when the first page is shown, draws through OpenGL
    // contexts shared with the windows', which must be asked for before the application starts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
