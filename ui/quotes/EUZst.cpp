// The single-stock screen's layout, keys, context menu and self-selected list.

#include "ui/quotes/EUZst.h"

#include "client/protocol/EGetData.h"
#include "platform/AlertService.h"
#include "ui/charts/CrossView.h"
#include "ui/charts/DataFxtComponent.h"
#include "ui/charts/DataZstComponent.h"
#include "ui/kit/KivMenu.h"
#include "ui/quotes/DataHqComponent.h"
#include "ui/quotes/DataTickComponent.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

#include <cmath>

namespace {

constexpr int kColumn = 210; // the right column's width

} // namespace

EUZst::EUZst(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent), viewRect(frame)
{
    const int w = frame.width();
    const int h = frame.height();
    // A frame 1000 wide gives the charts 790 and starts the column at 790. A frame narrower than
    // the column gives them width 0, never a negative one.
    const QRect chartFrame(0, 0, std::max(0, w - kColumn), h);
    m_zst = new DataZstComponent(chartFrame, theData, 40, 15, 15, this);
    m_zst->hyTitleArray = SinHqInfo::industryNames();
    m_zst->setMouseTracking(true);
    m_zst->setMineDelegate(this);
    m_fxt = new DataFxtComponent(chartFrame, theData, 20, 17, 30, 15, 15, this);
    // The K-line chart calls back through this pointer when it needs bars: changeFXTPara and
    // getMoreFXTData send the requests.
    m_fxt->myDelegate = this;
    m_fxt->setMouseTracking(true);
    // Hidden to agree with showFlag, which starts at 1. Both charts share one frame, so only one
    // may be visible.
    m_fxt->hide();

    m_hq = new DataHqComponent(QRect(w - kColumn, 0, kColumn, 418), theData, this);
    // The order runs from the fifth sell level down to the first, then from the first buy level to
    // the fifth, so the best prices meet in the middle.
    m_hq->setTitleArray({QStringLiteral("卖五"), QStringLiteral("卖四"), QStringLiteral("卖三"), QStringLiteral("卖二"),
                         QStringLiteral("卖一"), QStringLiteral("买一"), QStringLiteral("买二"), QStringLiteral("买三"),
                         QStringLiteral("买四"), QStringLiteral("买五")});
    m_hq->setZsTitleArray({QStringLiteral("A股成交"), QStringLiteral("B股成交"), QStringLiteral("国债成交"),
                           QStringLiteral("基金成交"), QStringLiteral("最新指数"), QStringLiteral("今日开盘"),
                           QStringLiteral("昨日收盘"), QStringLiteral("指数涨跌"), QStringLiteral("指数涨幅"),
                           QStringLiteral("指数振幅"), QStringLiteral("总成交量"), QStringLiteral("总成交额"),
                           QStringLiteral("最高指数"), QStringLiteral("最低指数")});
    // The 418 here and above must equal m_fhqHeight's initial value, because ResetFrame lays the
    // screen out again only when the height it wants differs from that field.
    m_tick = new DataTickComponent(QRect(w - kColumn, 418, kColumn, std::max(0, h - 418)), theData, this);

    rightMenu = new KivMenu(this);
    rightMenu->setObjectName(QStringLiteral("rightMenu"));
    // The tag is captured by value and must match a case in rightMenuAction. The key names in the
    // titles are only text; the keys themselves are handled in dealKeyBoardEvent, so a changed key
    // has to be changed in both places.
    const auto item = [this](const QString& title, qint32 tag) {
        connect(rightMenu->addAction(title), &QAction::triggered, this, [this, tag] { rightMenuAction(tag); });
    };
    item(QStringLiteral("返回\t\tESC"), 0);
    item(QStringLiteral("切换\t\tF5"), 1);
    item(QStringLiteral("基本资料       F10"), 2);
    rightMenu->addSeparator();
    item(QStringLiteral("上一支股票   ctrl+["), 3);
    item(QStringLiteral("下一支股票   ctrl+]"), 4);
    rightMenu->addSeparator();
    item(QStringLiteral("加入自选\tCtrl+Z"), 5);
}

EUZst::~EUZst() = default;

void EUZst::setFrame(const QRect& frame)
{
    setGeometry(frame);
    // Kept so that ResetFrame can lay the screen out again in the same place when only the panel's
    // height changes.
    viewRect = frame;
    const int w = frame.width();
    const int h = frame.height();
    const int panel = int(std::lround(m_fhqHeight));
    const QRect chartFrame(0, 0, std::max(0, w - kColumn), h);
    // The casts give both charts the common type a braced list needs. The offsets carry the
    // screen's own position, while the frames set below are relative to the screen.
    for (EUBase* chart : {static_cast<EUBase*>(m_zst), static_cast<EUBase*>(m_fxt)}) {
        chart->offset_X = float(frame.x());
        chart->offset_Y = float(frame.y());
    }
    m_zst->setFrame(chartFrame);
    m_fxt->setFrame(chartFrame);
    // The panel at the top of the column, the ticks filling the rest below it.
    m_hq->setFrame(QRect(w - kColumn, 0, kColumn, panel));
    // With a height of 700 and a panel of 460 the ticks start at 460 and get 240; on a screen
    // shorter than the panel they get height 0.
    m_tick->setFrame(QRect(w - kColumn, panel, kColumn, std::max(0, h - panel)));
}

void EUZst::ResetFrame()
{
    // A market of -1 means the code was asked for in any market. The kind of stock is looked up by
    // market and code, so the layout waits until onSnapshot has stored the market the answer
    // names.
    if (setcode < 0)
        return;
    float height = 418;
    if (currInfo && currInfo->zsflag)
        height = 397;
    else if (EGetData::GetBreedTypeStr2(qint16(setcode), gpcode) == QStringLiteral("KCB"))
        height = 460;
    // Going from an ordinary stock (418) to a STAR board one (460) differs by 42, so the screen is
    // laid out anew; between two ordinary stocks the difference is 0 and only the panel's
    // information is reset. The new height is stored before setFrame, which reads it from
    // m_fhqHeight.
    if (std::fabs(height - m_fhqHeight) > 0.00001f) {
        m_fhqHeight = height;
        if (currInfo)
            m_hq->ResetInfo(*currInfo);
        setFrame(viewRect.toRect());
    } else if (currInfo) {
        m_hq->ResetInfo2(*currInfo);
    }
}

// Changes only what is visible and asks for no data; showSwitchInfo does both. Types other than 1
// and 2 are ignored, so one chart stays shown and the other hidden.
void EUZst::setSwitchInfo(qint32 type)
{
    if (type != 1 && type != 2)
        return;
    m_zst->setVisible(type == 1);
    m_fxt->setVisible(type == 2);
    showFlag = type;
}

void EUZst::showSwitchInfo(qint32 type)
{
    // The switch comes first because getHqData and the requests that follow it use showFlag to
    // decide which chart to blank and which data to ask for.
    setSwitchInfo(type);
    getHqData(gpcode, setcode, true);
}

// A negative value leaves that setting as it is. Nothing is sent or redrawn here; the new period
// takes effect with the next request, which reads it from the chart.
void EUZst::setFxtInfo(qint32 period, qint32 zbIndex)
{
    if (period >= 0)
        m_fxt->periodIndex = period;
    if (zbIndex >= 0)
        m_fxt->zbIndex = zbIndex;
}

// Lowers the parts' flags and refreshes their views, but leaves gpcode, setcode and currInfo alone
// and sends no request.
void EUZst::clearScreenInInit()
{
    m_zst->dataFlag = false;
    m_zst->update();
    m_fxt->dataFlag = false;
    m_fxt->update();
    m_hq->setShowFlag(false);
    m_hq->update();
    m_hq->reloadTables();
    m_tick->setShowFlag(false);
    m_tick->reloadData();
}

// ---- crosshairs

void EUZst::hideZstCross()
{
    // The cross may be null, and one already hidden needs no redraw, so repeated calls do nothing.
    // The flag is lowered before the refresh so that the redraw finds it off.
    if (m_zst->zstCross() && m_zst->zstCross()->showFlag) {
        m_zst->zstCross()->setShowFlag(false);
        m_zst->zstCross()->refreshShow();
        m_zst->dismissDetailComponent();
    }
}

void EUZst::hideFxtCross()
{
    if (m_fxt->fxtCross() && m_fxt->fxtCross()->showFlag) {
        m_fxt->fxtCross()->setShowFlag(false);
        m_fxt->fxtCross()->refreshShow();
        m_fxt->hideFxtDetail();
    }
}

void EUZst::hideCrosses()
{
    hideZstCross();
    hideFxtCross();
}

// ---- keys and menu

void EUZst::goToGrid()
{
    if (OperProcessDelegate* process = operProcessDelegate())
        process->getHQProcess(QString(), -1, 6004, -1, -1);
}

void EUZst::switchCharts()
{
    showSwitchInfo(showFlag == 1 ? 2 : 1);
}

void EUZst::neighbour(bool next)
{
    OperProcessDelegate* process = operProcessDelegate();
    if (!process)
        return;
    // The delegate decides which stock comes before or after this one. When it returns none, the
    // stock shown stays and no request is sent.
    const std::optional<StockInfo> stock =
        next ? process->getNextStockInfo(gpcode, setcode) : process->getPreStockInfo(gpcode, setcode);
    if (stock)
        getHqData(stock->gpcode, stock->setcode, true);
}

void EUZst::dealKeyBoardEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F5:
        hideCrosses();
        switchCharts();
        break;
    case Qt::Key_Escape:
        // Escape works in two steps: while the visible chart shows its cross, the first press only
        // removes the cross, and the next one leaves for the grid.
        if (showFlag == 1 && m_zst->zstCross() && m_zst->zstCross()->showFlag) {
            hideZstCross();
            return;
        }
        if (showFlag == 2 && m_fxt->fxtCross() && m_fxt->fxtCross()->showFlag) {
            hideFxtCross();
            return;
        }
        goToGrid();
        break;
    case Qt::Key_F10:
        if (OperProcessDelegate* process = operProcessDelegate())
            process->getHQProcess(gpcode, setcode, 6006, -1, -1);
        break;
    case Qt::Key_PageUp:
        neighbour(false);
        break;
    case Qt::Key_PageDown:
        neighbour(true);
        break;
    case Qt::Key_BracketLeft:
        // Ctrl+[ and Ctrl+] are the menu's previous and next stock on both charts; plain [ and ] change the K-line's
        // period there.
        if (showFlag == 1 || (event->modifiers() & Qt::ControlModifier))
            neighbour(false);
        else
            m_fxt->dealKeyBoardEvent(event);
        break;
    case Qt::Key_BracketRight:
    case Qt::Key_F8:
        // F8 means the next stock only on the intraday chart. On the K-line chart it goes to the
        // chart even with Ctrl held, since the Ctrl test applies to the bracket alone.
        if (showFlag == 1 || (event->key() == Qt::Key_BracketRight && (event->modifiers() & Qt::ControlModifier)))
            neighbour(true);
        else
            m_fxt->dealKeyBoardEvent(event);
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (showFlag == 1)
            m_zst->dealKeyBoardEvent(event);
        else
            m_fxt->dealKeyBoardEvent(event);
        break;
    case Qt::Key_Z:
        if (event->modifiers() & Qt::ControlModifier)
            addZixuan();
        break;
    default:
        break;
    }
}

void EUZst::rightMenuAction(qint32 tag)
{
    switch (tag) {
    case 0:
        hideZstCross();
        goToGrid();
        break;
    case 1:
        hideZstCross();
        switchCharts();
        break;
    case 2:
        if (OperProcessDelegate* process = operProcessDelegate())
            process->getHQProcess(gpcode, setcode, 6006, -1, -1);
        break;
    case 3: neighbour(false); break;
    case 4: neighbour(true); break;
    case 5: addZixuan(); break;
    default: break;
    }
}

void EUZst::contextMenuEvent(QContextMenuEvent* event)
{
    // popup returns at once; the choice arrives later through the action's triggered signal.
    rightMenu->popup(event->globalPos());
    event->accept();
}

void EUZst::addZixuan()
{
    OperVOVDelegate* vov = operVOVDelegate();
    if (!vov)
        return;
    // Before the first snapshot there is no currInfo, so the message falls back on the screen's
    // own code and name.
    const QString code = currInfo ? currInfo->gpcode : gpcode;
    const QString name = currInfo ? currInfo->gpname : gpname;
    // There are three outcomes: added, not added with a reason to show, and not added with an
    // empty reason, which is reported as already listed. The reason is therefore asked for only
    // after a failed add.
    const bool added = vov->addStock(gpcode, setcode);
    // A stock that could not be saved is not claimed to be listed: the user reads why instead.
    const QString failure = added ? QString() : vov->vovSaveFailure();
    const QString text = added              ? QStringLiteral("%1(%2)已成功加入自选股").arg(name, code)
                         : failure.isEmpty() ? QStringLiteral("%1(%2)已存在自选股中").arg(name, code)
                                             : failure;
    const qint32 result = platform::showAlertChoice({text, QStringLiteral("确定"), QString(), QString(), QString()});
    // The panel is redrawn only after a successful add, and then only if the alert returned 1.
    if (added)
        handleResult(result);
}

void EUZst::handleResult(qint32 result)
{
    if (result == 1)
        m_hq->update();
}

// Uses the base constructor that takes only a parent, so unlike EUZst it is given neither a frame
// nor a data hub.
EUFxt::EUFxt(QWidget* parent) : EUBase(parent) {}
