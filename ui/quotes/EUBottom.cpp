/*
 * Draws a strip with four index quotes on the left and a connection message on the right.
 * getDpData sends the request, OnReceiveData stores the decoded quotes in the shared
 * eGetData->codeinfo_data, and paintEvent draws from there. The tip methods keep connFlag and
 * initFlag, which clickAt reads to decide whether a click on the message may start a reconnect.
 * Clicks on the quotes open the matching index instead.
 */
#include "ui/quotes/EUBottom.h"

#include "client/protocol/AsyncRecver.h"
#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/records/NumberText.h"
#include "platform/KivFont.h"
#include "ui/charts/ChartPaint.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

QString countdownText(qint32 seconds)
{
    return QStringLiteral("行情主站正在初始化，请耐心等待%1秒......").arg(seconds);
}

} // namespace

EUBottom::EUBottom(const QRect& frame, EGetData* theData, QWidget* parent) : EUBase(frame, theData, parent)
{
    tipField = new QLabel(this);
    tipField->setObjectName(QStringLiteral("tipField"));
    tipField->setTextFormat(Qt::PlainText);
    tipField->setGeometry(820, frame.height() - 20, 300, 20);
    tipField->setFont(kivFontOfSize(12, false));
    tipField->setStyleSheet(QStringLiteral("QLabel { color: black; background: transparent; border: none; }"));
    // Lets clicks on the message pass through to the strip, where clickAt handles them.
    tipField->setAttribute(Qt::WA_TransparentForMouseEvents);
}

EUBottom::~EUBottom() = default;

void EUBottom::getDpData()
{
    if (!eGetData || !eGetData->g_pEComm)
        return;
    const QByteArray body = EGetData::getCombHQReq2(QString::fromLatin1(kIndexCodes), 8);
    eGetData->g_pEComm->AsyncSendData(body, qint32(body.size()), windindex, 1);
}

void EUBottom::OnReceiveData(qint32 funcId, qint32, const HqResultData& result)
{
    // Other replies and failed ones leave the last quotes in place.
    if (funcId != 4603 || result.resultStat <= 0 || !eGetData)
        return;
    QList<SinHqInfo> indices;
    eGetData->getCombHQAns(indices, result);
    QVariantList list;
    for (const SinHqInfo& info : indices)
        list.append(QVariant::fromValue(info));
    // The list lives in eGetData, not in this widget, which is why paintEvent checks the type of
    // each entry before using it.
    eGetData->codeinfo_data = list;
    dataFlag = true;
    update();
}

QString EUBottom::indexText(const SinHqInfo& info)
{
    // Before the first trade nowP is zero, so the previous close stands in: nowP 0 and closeP 3000
    // show 3000.00. With neither price the value is 0.
    const double value = info.nowP > 0.00001f ? info.nowP : (info.closeP > 0.00001f ? info.closeP : 0);
    return fixedText(value, 2) + QStringLiteral("   ") + fixedText(info.zad, 2) + QStringLiteral("   ") +
           fixedText(info.zaf, 2) + QLatin1Char('%');
}

void EUBottom::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(210, 210, 210));
    const qreal h = height();
    const TextAttributes black = EGetData::getAttributes(12, Qt::black, 0);
    const char* labels[] = {"上证", "深证", "中小", "创业"};
    // Each index has a slot 200 wide, 30 for the label and 170 for the figures. clickAt divides by
    // the same 200, so change both together.
    for (int i = 0; i < 4; ++i)
        chart::drawText(painter, QString::fromUtf8(labels[i]), QRectF(200 * i, 0, 30, 20), h, black);
    if (!dataFlag || !eGetData)
        return;
    const QVariantList& list = eGetData->codeinfo_data;
    // Positions in the received list, which therefore must keep the order of the codes requested.
    const int shown[] = {0, 3, 6, 7}; // 999999, 399001, 399005, 399006
    for (int i = 0; i < 4; ++i) {
        // A short list skips just the quotes it lacks; their labels are already drawn.
        if (shown[i] >= list.size() || list[shown[i]].metaType() != QMetaType::fromType<SinHqInfo>())
            continue;
        const SinHqInfo info = list[shown[i]].value<SinHqInfo>();
        const QColor color = info.nowP > info.closeP ? chart::kRed : (info.nowP < info.closeP ? chart::kGreen : Qt::black);
        chart::drawText(painter, indexText(info), QRectF(200 * i + 30, 0, 170, 20), h,
                        EGetData::getAttributes(12, color, 0));
    }
}

void EUBottom::showTips()
{
    EComm* comm = eGetData ? eGetData->g_pEComm : nullptr;
    if (comm && comm->connFlag()) {
        connFlag = true;
        if (const std::optional<TradeSite> site = eGetData->GetHqLoginSite(true))
            setTips(QStringLiteral("行情主站_") + site->sname);
        return;
    }
    connFlag = false;
    // While the server initialises, the countdown stays on screen instead of being replaced by the
    // not-connected text.
    if (!initFlag)
        setTips(QStringLiteral("未连接到行情主站"));
}

void EUBottom::showInitTips()
{
    // Until showAfterInitTips clears this flag, clicks cannot start a reconnect.
    initFlag = true;
    theRepeatCount = 300;
    setTips(countdownText(300));
}

void EUBottom::showRefreshTips()
{
    // Shows theRepeatCount as it stands; lowering it is left to whoever runs the countdown.
    setTips(countdownText(theRepeatCount));
}

void EUBottom::showAfterInitTips()
{
    initFlag = false;
    setTips(QStringLiteral("正在尝试重新连接....."));
}

void EUBottom::setTips(const QString& text)
{
    tipField->setText(text);
}

QString EUBottom::tips() const
{
    return tipField->text();
}

void EUBottom::clickAt(qreal x, qint32 clickCount)
{
    EComm* comm = eGetData ? eGetData->g_pEComm : nullptr;
    // One click is enough here, but only when both the strip and the connection object report no
    // link and no initialisation is running.
    if (x > 800 && x < 1100 && !connFlag && comm && !comm->bconnflag() && !initFlag) {
        setTips(QStringLiteral("正在尝试重新连接......"));
        comm->setNtimeoutnum(1);
        if (OperProcessDelegate* process = operProcessDelegate())
            process->startReconnect();
    }
    // Quotes need a double click, and the message area ends here whether or not a reconnect began.
    if (x > 800 || clickCount < 2)
        return;
    struct Index {
        const char* code;
        qint32 market;
    };
    static const Index indices[] = {{"999999", 1}, {"399001", 0}, {"399005", 0}, {"399006", 0}};
    // The slot number is the index into the table: x 450 gives 2, which is 399005. An x of exactly
    // 800 passes the test above and gives 4, so the range check must stay.
    const qint32 which = qint32(x / 200);
    if (which < 0 || which > 3)
        return;
    if (OperProcessDelegate* process = operProcessDelegate())
        process->getHQProcess(QString::fromLatin1(indices[which].code), indices[which].market, 6001, 1, -1);
}

void EUBottom::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers the double-click event before the second release, so the flag makes that release
    // count as 2. The first release has already gone through clickAt as a single click.
    m_doubleClick = true;
    event->accept();
}

void EUBottom::mouseReleaseEvent(QMouseEvent* event)
{
    const qint32 count = m_doubleClick ? 2 : 1;
    // Cleared at every release so that the next click counts as single again.
    m_doubleClick = false;
    clickAt(event->scenePosition().x(), count);
}
