#include "ui/kit/CustonTableView.h"

#include "ui/kit/KivBundleImage.h"
#include "ui/kit/iTableColumnHeaderCell.h"

#include <QMouseEvent>
#include <QTimer>

#include <memory>

CustonTableView::CustonTableView(QWidget* parent) : QTableView(parent) {}

void CustonTableView::mousePressEvent(QMouseEvent* event)
{
    QTableView::mousePressEvent(event);
    // The item view hands some double clicks back to the press handler: they are reported once, as double clicks.
    // Only the left button's presses are reported: a right press is the context menu's, which the table leaves to
    // the screen around it; reporting it too brought the owner's menu over the screen's.
    if (!m_inDoubleClick && event->button() == Qt::LeftButton)
        reportLater(*event);
}

void CustonTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_inDoubleClick = true;
    QTableView::mouseDoubleClickEvent(event);
    m_inDoubleClick = false;
    if (event->button() == Qt::LeftButton)
        reportLater(*event);
}

void CustonTableView::reportLater(const QMouseEvent& event)
{
    std::shared_ptr<QMouseEvent> copy(static_cast<QMouseEvent*>(event.clone()));
    QTimer::singleShot(kClickDelayMs, this, [this, copy] { test(copy.get()); });
}

void CustonTableView::test(QMouseEvent* event)
{
    if (getTableClickDelegate* delegate = clickDelegate())
        delegate->getClick(event);
}

MyNSTableColumn::MyNSTableColumn(const QString& identifier, KivTableHeaderView* header, int section)
    : identifier(identifier), m_header(header), m_section(section)
{
    InitSort();
}

void MyNSTableColumn::InitSort()
{
    psortUp = kivBundleImage(QStringLiteral("up_quick"));
    psortDown = kivBundleImage(QStringLiteral("down_quick"));
}

void MyNSTableColumn::ShowSortInfo(qint32 state)
{
    if (!m_header)
        return;
    if (state == -1)
        m_header->setIndicatorImage(m_section, psortUp);
    else if (state == 1)
        m_header->setIndicatorImage(m_section, psortDown);
    else if (state == 0)
        m_header->setIndicatorImage(m_section, QImage());
}
