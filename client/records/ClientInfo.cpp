#include "client/records/ClientInfo.h"

#include "client/records/TextFormat.h"
#include "platform/KivFont.h"

#include <QDateTime>

#include <cmath>

ClientInfo::ClientInfo() : clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    m_nlastjyopertime = clock();
    // No positions answer has counted the positions yet: their value and profit are unknown, not the 0 of none held.
    strawzjgf.forgetPositions();
    // No holdings answer has given the fund and wealth-product figures yet: unknown, not the 0 of none held.
    strawzjgfjj.forgetProducts();
    strawzjgflc.forgetProducts();
}

QString ClientInfo::cacheToken() const
{
    return QString::number(m_nQsbs) + describeText(m_zjzh);
}

void ClientInfo::initcache()
{
    if (caches)
        caches->initWithtoken(cacheToken());
}

QString ClientInfo::GetZjzh()
{
    if (!m_realzjzh.isEmpty()) {
        if (m_nrealIndex < 0 || m_nrealIndex >= m_realzjzh.size())
            m_nrealIndex = 0;
        return m_realzjzh.at(m_nrealIndex);
    }
    return m_zjzh.isNull() ? QStringLiteral("") : m_zjzh;
}

bool ClientInfo::IsJyAutoLock()
{
    if (m_blocking)
        return true;
    const qint64 elapsed = clock() - m_nlastjyopertime;
    // A 32-bit product, as the span has always been computed.
    const qint32 span = qint32(qint64(jyParams ? jyParams->nlockscreenspan : 0) * 60);
    if (elapsed > span) {
        m_blocking = true;
        return true;
    }
    return false;
}

void ClientInfo::jyhasoper()
{
    if (!m_blocking)
        m_nlastjyopertime = clock();
}

QColor ClientInfo::GetUIColorFromJjbs(qint32 flag)
{
    return flag == 1 ? QColor(Qt::red) : QColor(Qt::white);
}

QColor ClientInfo::GetUIColorFromfdyk(float profit)
{
    if (profit > 0)
        return QColor(Qt::red);
    if (profit < 0)
        return QColor(Qt::blue);
    return QColor(Qt::black);
}

TextAttributes ClientInfo::getAttributes(const QString& /*fontName: the system font is always used*/,
                                         double fontSize, const QColor& color, qint32 alignment)
{
    const QFont font = kivFontOfSize(fontSize, false);
    // Alignment numbers as the tables number them: 0 left, 1 right, 2 centred, 3 justified, anything else natural.
    Qt::Alignment align;
    switch (alignment) {
    case 0: align = Qt::AlignLeft; break;
    case 1: align = Qt::AlignRight; break;
    case 2: align = Qt::AlignHCenter; break;
    case 3: align = Qt::AlignJustify; break;
    default: align = Qt::AlignLeading; break;
    }
    return TextAttributes{font, color, align, Qt::ElideRight};
}
