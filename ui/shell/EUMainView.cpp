#include "ui/shell/EUMainView.h"

#include "client/protocol/EGetData.h"
#include "platform/KivFont.h"
#include "ui/quotes/StockArray.h"

#include <QKeyEvent>
#include <QPainter>

namespace {

QString describe(const EUMainView::ScreenRequest& r)
{
    return QStringLiteral("%1 %2  代码 \"%3\"  市场 %4  参数 %5, %6")
        .arg(r.trade ? QStringLiteral("交易功能") : QStringLiteral("行情功能"))
        .arg(r.typeID)
        .arg(r.gpcode)
        .arg(r.setcode)
        .arg(r.pareOne)
        .arg(r.paraTwo);
}

} // namespace

EUMainView::EUMainView(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent), viewRect(frame)
{
    // Keys typed into the view itself take the same road as those of its screens.
    setOperProcessDelegate(this);
}

EUMainView::~EUMainView() = default;

StockArray& EUMainView::vov()
{
    if (!m_vov) {
        m_vov = std::make_unique<StockArray>();
        m_vov->readData();
    }
    return *m_vov;
}

bool EUMainView::commitVov(const QStringList& before)
{
    if (vov().saveData())
        return true;
    vov().initWithTheArray(before);
    return false;
}

bool EUMainView::addStock(const QString& gpcode, qint32 setcode)
{
    const QStringList before = vov().stockCodeArray;
    if (!vov().addStockCode(gpcode, setcode) || !commitVov(before))
        return false;
    vov().readData();
    return true;
}

bool EUMainView::stockIsIn(const QString& gpcode, qint32 setcode)
{
    return vov().stockInArray(setcode, gpcode);
}

bool EUMainView::deleteStock(const QString& gpcode, qint32 setcode)
{
    const QStringList before = vov().stockCodeArray;
    return vov().deleteObject(StockArray::entryFor(setcode, gpcode)) && commitVov(before);
}

QString EUMainView::getCurrStock()
{
    return vov().getStockCodeString().value(QStringLiteral("0"));
}

QString EUMainView::getCurrStock2(qint32 first, qint32 num)
{
    return vov().getStockCodeString2(first, num).value(QStringLiteral("0"));
}

qint32 EUMainView::GetVovNum()
{
    return vov().nCount;
}

qint32 EUMainView::GetVovNum2()
{
    vov().readData();
    return vov().nCount;
}

QString EUMainView::getStockCode(qint32 first, qint32 num, qint32 index)
{
    return vov().getStockCode(first, num, index);
}

void EUMainView::dealTradeViewShow()
{
    calls << QStringLiteral("dealTradeViewShow");
    m_tradePanelShown = tradeShowFlag && eGetData && eGetData->tradeLoginFlag;
    update();
}

void EUMainView::OnScreenSizeChange(float width, float height)
{
    EUBase::OnScreenSizeChange(width, height);
    viewRect = QRectF(0, 0, width, height);
    sizes << QSizeF(width, height);
    update();
}

void EUMainView::getHQProcess(const QString& gpcode, qint32 setcode, qint32 typeID, qint32 pareOne, qint32 paraTwo)
{
    requests << ScreenRequest{false, gpcode, setcode, typeID, pareOne, paraTwo, QString()};
    currFunc = typeID;
    update();
}

void EUMainView::getKeyBoardEvent(QKeyEvent* event)
{
    keys << KeyStroke{event->key(), event->modifiers(), event->text()};
}

void EUMainView::getTradeProcess(const QString& gpcode, qint32 setcode, qint32 typeID, qint32 pareOne,
                                 qint32 paraTwo, const QString& pareThree)
{
    requests << ScreenRequest{true, gpcode, setcode, typeID, pareOne, paraTwo, pareThree};
    update();
}

void EUMainView::getTheTitleName(const QString& name)
{
    if (showBodyDelegate* d = showDelegate())
        d->dealTitleName(name);
}

std::optional<StockInfo> EUMainView::getNextStockInfo(const QString& gpcode, qint32 setcode)
{
    return eGetData ? eGetData->searchNextStockInfo(gpcode, setcode) : std::nullopt;
}

std::optional<StockInfo> EUMainView::getPreStockInfo(const QString& gpcode, qint32 setcode)
{
    return eGetData ? eGetData->searchPreStockInfo(gpcode, setcode) : std::nullopt;
}

void EUMainView::minButtonClick()
{
    calls << QStringLiteral("minButtonClick");
    tradeShowFlag = false;
    dealTradeViewShow();
}

void EUMainView::closeButtonClick()
{
    calls << QStringLiteral("closeButtonClick");
    if (eGetData)
        eGetData->logoutTrade();
    tradeShowFlag = false;
    m_tradePanelShown = false;
    if (showBodyDelegate* d = showDelegate())
        d->dealTradeMenu();
    update();
}

void EUMainView::lockButtonClick()
{
    calls << QStringLiteral("lockButtonClick");
    if (eGetData && eGetData->tradeLoginFlag && eGetData->clientinfos)
        eGetData->clientinfos->m_blocking = true;
}

void EUMainView::changeSizeButtonClick(qint32 flag)
{
    calls << QStringLiteral("changeSizeButtonClick %1").arg(flag);
    tradeShowFlag = true;
    dealTradeViewShow();
}

void EUMainView::paintEvent(QPaintEvent* event)
{
    EUBase::paintEvent(event);
    QPainter painter(this);
    const int w = width();
    const int h = height();
    // The bottom bar, 20 high.
    painter.fillRect(QRect(0, h - 20, w, 20), QColor(32, 32, 32));
    painter.setFont(kivFontOfSize(12, false));
    painter.setPen(QColor(200, 200, 200));
    QString tip = QStringLiteral("未连接到行情主站");
    if (eGetData && !eGetData->shStockArray.isEmpty())
        tip = QStringLiteral("代码表: 上海 %1 只, 深圳 %2 只")
                  .arg(eGetData->shStockArray.size())
                  .arg(eGetData->szStockArray.size());
    painter.drawText(QRect(8, h - 20, w - 16, 20), Qt::AlignVCenter | Qt::AlignLeft, tip);
    // The trade panel's strip, 285 high above the bottom bar.
    int screenBottom = h - 20;
    if (m_tradePanelShown) {
        screenBottom = h - 20 - 285;
        painter.fillRect(QRect(0, screenBottom, w, 285), QColor(24, 24, 40));
        painter.setPen(QColor(150, 150, 220));
        painter.drawText(QRect(0, screenBottom, w, 285), Qt::AlignCenter, QStringLiteral("交易"));
    }
    // The screen on show: the request it was opened with.
    painter.setPen(QColor(230, 200, 60));
    painter.setFont(kivFontOfSize(16, true));
    painter.drawText(QRect(0, 0, w, screenBottom / 2), Qt::AlignHCenter | Qt::AlignBottom,
                     requests.isEmpty() ? QStringLiteral("青禾远达") : describe(requests.last()));
    painter.setFont(kivFontOfSize(12, false));
    painter.setPen(QColor(150, 150, 150));
    painter.drawText(QRect(0, screenBottom / 2 + 8, w, 24), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("行情与交易画面将在此显示"));
}
