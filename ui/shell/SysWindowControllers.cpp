#include "ui/shell/SysWindowControllers.h"

#include "client/protocol/EGetData.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QPushButton* closingButton(const QString& title, QWidget* parent, std::function<void()> onClick)
{
    auto* button = new QPushButton(title, parent);
    QObject::connect(button, &QPushButton::clicked, parent, std::move(onClick));
    return button;
}

} // namespace

EUSysStat::EUSysStat(const QRect& frame, EGetData* theData, QWidget* parent) : EUBase(frame, theData, parent)
{
    drawFlag = false;
    auto* layout = new QVBoxLayout(this);
    myTableView = new QTableWidget(0, 2, this);
    myTableView->horizontalHeader()->hide();
    myTableView->verticalHeader()->hide();
    myTableView->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(myTableView);
    layout->addWidget(closingButton(QStringLiteral("关 闭"), this, [this] {
        if (showBodyDelegate* d = showDelegate())
            d->closeSysStat();
    }));
}

void EUSysStat::reloadData()
{
    ++reloads;
    QList<std::pair<QString, QString>> rows{{QStringLiteral("程序名称"), QStringLiteral("青禾远达Mac版")}};
    if (eGetData && eGetData->clientinfos) {
        const TradeSiteInfo& quote = eGetData->clientinfos->localhqsites;
        if (quote.nlastindex >= 0 && quote.nlastindex < quote.tradesites.size())
            rows.append({QStringLiteral("行情主站"), quote.tradesites[quote.nlastindex].sname});
    }
    myTableView->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        myTableView->setItem(i, 0, new QTableWidgetItem(rows[i].first));
        myTableView->setItem(i, 1, new QTableWidgetItem(rows[i].second));
    }
}

SysStatWindowController::SysStatWindowController(KivWindow* window, EGetData* hub, QObject* parent)
    : KivWindowController(window, hub, parent)
{
    m_mainView = new EUSysStat(QRect(QPoint(), window ? window->size() : QSize()), hub);
    if (window)
        window->setContentView(m_mainView);
}

EUSysConfig::EUSysConfig(EGetData* hub, QWidget* parent) : QWidget(parent), m_hub(hub)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("系统设置"), this));
    layout->addStretch();
    layout->addWidget(closingButton(QStringLiteral("确定"), this, [this] {
        if (showBodyDelegate* d = showDelegate())
            d->closeSysConfig();
    }));
}

void EUSysConfig::showInfo()
{
    ++shown;
}

SysConfigWindowController::SysConfigWindowController(KivWindow* window, EGetData* hub, QObject* parent)
    : KivWindowController(window, hub, parent)
{
    m_mainView = new EUSysConfig(hub);
    if (window)
        window->setContentView(m_mainView);
}
