#pragma once
// A small viewer of Qt's VNC platform, for tests that look at what a person connected to it sees and act as that
// person does: it reads the whole frame buffer (raw encoding, 32 bits a pixel) and sends pointer and key events.
// It runs on the test's own event loop beside the platform's server, so every wait pumps that loop.

#include "support/Patience.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QPoint>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <cstring>

class RfbViewer {
public:
    // X key symbols of the keys the tests press.
    static constexpr quint32 kReturn = 0xff0d, kEscape = 0xff1b, kDown = 0xff54, kUp = 0xff52, kLeft = 0xff51,
                             kRight = 0xff53, kF2 = 0xffbf, kSpace = 0x20;

    bool connectTo(quint16 port, int timeoutMs = support::kPatienceMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
            return false;
        QByteArray version;
        if (!take(12, version, deadline))
            return false;
        socket.write("RFB 003.003\n");
        QByteArray security;
        if (!take(4, security, deadline) || qFromBigEndian<quint32>(security.constData()) != 1)
            return false; // only "no authentication" is spoken here
        socket.write(QByteArray(1, '\x01')); // shared
        QByteArray init;
        if (!take(24, init, deadline))
            return false;
        const int w = qFromBigEndian<quint16>(init.constData());
        const int h = qFromBigEndian<quint16>(init.constData() + 2);
        QByteArray name;
        if (!take(qFromBigEndian<quint32>(init.constData() + 20), name, deadline))
            return false;
        frameBuffer = QImage(w, h, QImage::Format_RGB32);
        frameBuffer.fill(Qt::black);
        // 32 bits a pixel, depth 24, little endian, true colour, 255 a channel, red at 16, green 8, blue 0: the
        // bytes of QImage::Format_RGB32 on this machine.
        QByteArray format(20, '\0');
        format[4] = 32;
        format[5] = 24;
        format[6] = 0;
        format[7] = 1;
        qToBigEndian<quint16>(255, format.data() + 8);
        qToBigEndian<quint16>(255, format.data() + 10);
        qToBigEndian<quint16>(255, format.data() + 12);
        format[14] = 16;
        format[15] = 8;
        format[16] = 0;
        socket.write(format);
        QByteArray encodings(8, '\0');
        encodings[0] = 2;
        qToBigEndian<quint16>(1, encodings.data() + 2); // raw only
        socket.write(encodings);
        return true;
    }

    // The whole frame buffer as the server has it now.
    bool refresh(int timeoutMs = support::kPatienceMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        QByteArray request(10, '\0');
        request[0] = 3;
        request[1] = 0; // the whole area, not only what changed
        qToBigEndian<quint16>(quint16(frameBuffer.width()), request.data() + 6);
        qToBigEndian<quint16>(quint16(frameBuffer.height()), request.data() + 8);
        socket.write(request);
        for (;;) {
            QByteArray type;
            if (!take(1, type, deadline))
                return false;
            QByteArray head;
            switch (type[0]) {
            case 0: { // frame buffer update
                if (!take(3, head, deadline))
                    return false;
                const int rects = qFromBigEndian<quint16>(head.constData() + 1);
                for (int i = 0; i < rects; ++i) {
                    QByteArray rect;
                    if (!take(12, rect, deadline))
                        return false;
                    const int x = qFromBigEndian<quint16>(rect.constData());
                    const int y = qFromBigEndian<quint16>(rect.constData() + 2);
                    const int w = qFromBigEndian<quint16>(rect.constData() + 4);
                    const int h = qFromBigEndian<quint16>(rect.constData() + 6);
                    const qint32 encoding = qFromBigEndian<qint32>(rect.constData() + 8);
                    if (encoding != 0)
                        return false;
                    QByteArray pixels;
                    if (!take(qsizetype(w) * h * 4, pixels, deadline))
                        return false;
                    for (int row = 0; row < h && y + row < frameBuffer.height(); ++row) {
                        const int width = std::min(w, frameBuffer.width() - x);
                        if (width > 0)
                            std::memcpy(frameBuffer.scanLine(y + row) + x * 4, pixels.constData() + row * w * 4,
                                        size_t(width) * 4);
                    }
                }
                return true;
            }
            case 1: { // colour map entries
                if (!take(5, head, deadline))
                    return false;
                QByteArray skipped;
                if (!take(qFromBigEndian<quint16>(head.constData() + 3) * 6, skipped, deadline))
                    return false;
                break;
            }
            case 2: // bell
                break;
            case 3: { // cut text
                if (!take(7, head, deadline))
                    return false;
                QByteArray skipped;
                if (!take(qFromBigEndian<quint32>(head.constData() + 3), skipped, deadline))
                    return false;
                break;
            }
            default:
                return false;
            }
        }
    }
    const QImage& frame() const { return frameBuffer; }

    void move(QPoint at) { pointer(at, 0); }
    void click(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        const quint8 mask = button == Qt::RightButton ? 4 : button == Qt::MiddleButton ? 2 : 1;
        pointer(at, 0);
        settle();
        pointer(at, mask);
        settle();
        pointer(at, 0);
        settle();
    }
    void press(quint32 keysym)
    {
        key(keysym, true);
        settle();
        key(keysym, false);
        settle();
    }

private:
    // Waits for n bytes of the server's; false when they do not come before the deadline.
    bool take(qsizetype n, QByteArray& out, const QDeadlineTimer& deadline)
    {
        const bool got = QTest::qWaitFor(
            [&] {
                pending += socket.readAll();
                return pending.size() >= n;
            },
            int(std::max<qint64>(0, deadline.remainingTime())));
        if (!got)
            return false;
        out = pending.left(n);
        pending.remove(0, n);
        return true;
    }
    void pointer(QPoint at, quint8 mask)
    {
        QByteArray event(6, '\0');
        event[0] = 5;
        event[1] = char(mask);
        qToBigEndian<quint16>(quint16(at.x()), event.data() + 2);
        qToBigEndian<quint16>(quint16(at.y()), event.data() + 4);
        socket.write(event);
        socket.flush();
    }
    void key(quint32 keysym, bool down)
    {
        QByteArray event(8, '\0');
        event[0] = 4;
        event[1] = down ? 1 : 0;
        qToBigEndian<quint32>(keysym, event.data() + 4);
        socket.write(event);
        socket.flush();
    }
    // Lets the server take the event in, as a person's events come apart in time.
    static void settle() { QTest::qWait(60); }

    QTcpSocket socket;
    QByteArray pending;
    QImage frameBuffer;
};
