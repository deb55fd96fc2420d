#include "ui/login/EULogin.h"

#include "client/protocol/EGetData.h"
#include "platform/KivFont.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

namespace {
const QString kBrand = QStringLiteral("青禾远达Mac版");
}

EULogin::EULogin(const QRect& frame, EGetData* theData, QWidget* parent) : EUBase(frame, theData, parent)
{
    m_tip = new QLabel(this);
    m_tip->setGeometry(40, 170, width() - 80, 60);
    m_tip->setWordWrap(true);
    m_tip->setAlignment(Qt::AlignCenter);
    m_tip->setFont(kivFontOfSize(13, false));
    m_tip->setStyleSheet(QStringLiteral("color: #e0e0e0;"));
    m_quoteButton = new QPushButton(QStringLiteral("行情登录"), this);
    m_quoteButton->setGeometry(width() / 2 - 130, 250, 120, 32);
    m_cancelButton = new QPushButton(QStringLiteral("取消"), this);
    m_cancelButton->setGeometry(width() / 2 + 10, 250, 120, 32);
    connect(m_quoteButton, &QPushButton::clicked, this, &EULogin::startQuoteLogin);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        if (showBodyDelegate* d = showDelegate())
            d->closeLogin();
    });
}

EULogin::~EULogin() = default;

void EULogin::onViewWillAppear()
{
    calls << QStringLiteral("onViewWillAppear");
    // After the main window has opened this window is for trade logins, which the stand-in does not make.
    m_quoteButton->setVisible(!loginType);
    setTip(loginType ? QStringLiteral("交易登录暂未开放") : QString());
    m_quoteButton->setFocus();
}

void EULogin::enableAllButton()
{
    calls << QStringLiteral("enableAllButton");
    m_running = false;
    m_quoteButton->setEnabled(true);
    m_cancelButton->setEnabled(true);
}

void EULogin::InitLoginset()
{
    calls << QStringLiteral("InitLoginset");
    if (!eGetData || !eGetData->clientinfos || !eGetData->clientinfos->qsconfigs ||
        eGetData->clientinfos->qsconfigs->jyconfigs.isEmpty())
        return;
    eGetData->clientinfos->m_nQsbs = qint16(eGetData->clientinfos->qsconfigs->jyconfigs.first().qsid);
}

void EULogin::startQuoteLogin()
{
    if (m_running || !eGetData)
        return;
    m_running = true;
    m_quoteButton->setEnabled(false);
    m_road = std::make_unique<QuoteLoginRoad>(*eGetData);
    connect(m_road.get(), &QuoteLoginRoad::step, this, [this](const QString& text) {
        setTip(text);
        emit loginStep(text);
    });
    connect(m_road.get(), &QuoteLoginRoad::finished, this, [this](bool ok, const QString& message) {
        m_running = false;
        setTip(ok ? message : QStringLiteral("登录失败: %1").arg(message));
        emit quoteLoginFinished(ok, message);
        if (!ok) {
            m_quoteButton->setEnabled(true);
            return;
        }
        if (showBodyDelegate* d = showDelegate())
            d->afterInit();
    });
    setTip(QStringLiteral("正在连接行情主站......"));
    m_road->start();
}

QString EULogin::tipText() const
{
    return m_tip->text();
}

void EULogin::setTip(const QString& text)
{
    m_tip->setText(text);
}

void EULogin::paintEvent(QPaintEvent* event)
{
    EUBase::paintEvent(event);
    QPainter painter(this);
    QLinearGradient sky(0, 0, 0, height());
    sky.setColorAt(0, QColor(22, 48, 86));
    sky.setColorAt(1, QColor(8, 18, 36));
    painter.fillRect(rect(), sky);
    painter.setPen(QColor(240, 240, 240));
    painter.setFont(kivFontOfSize(26, true));
    painter.drawText(QRect(0, 50, width(), 60), Qt::AlignCenter, kBrand);
    painter.setFont(kivFontOfSize(13, false));
    painter.setPen(QColor(170, 190, 215));
    QString firm;
    if (eGetData && eGetData->clientinfos && eGetData->clientinfos->qsconfigs &&
        !eGetData->clientinfos->qsconfigs->jyconfigs.isEmpty())
        firm = eGetData->clientinfos->qsconfigs->jyconfigs.first().qsmc;
    painter.drawText(QRect(0, 110, width(), 30), Qt::AlignCenter, firm);
}
