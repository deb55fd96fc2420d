#include "ui/kit/iTableColumnHeaderCell.h"

#include "ui/kit/KivBundleImage.h"
#include "ui/kit/KivDrawnText.h"

#include "platform/KivFont.h"
#include "platform/KivTextMeasure.h"

#include <QColor>
#include <QFont>
#include <QPainter>

iTableColumnHeaderCell::iTableColumnHeaderCell(const QString& title)
    : metalBg(kivBundleImage(QStringLiteral("titleBg"))),
      sortTip(kivBundleImage(QStringLiteral("sortDown"))),
      attrs(std::make_shared<QMap<QString, QVariant>>()),
      m_title(title.isEmpty() ? QStringLiteral(" ") : title)
{
    // A header's title attributes: the small system font in the default text colour.
    attrs->insert(QLatin1String(kFontKey), kivFontOfSize(11, false));
    attrs->insert(QLatin1String(kColorKey), QColor(Qt::black));
}

QRectF iTableColumnHeaderCell::titleRect(const QRectF& cellFrame) const
{
    const QFont font = attrs->value(QLatin1String(kFontKey)).value<QFont>();
    const QSizeF size = sizeWithMyFont(m_title, font, 11.0f);
    const double w = cellFrame.width();
    const double h = cellFrame.height();
    return {cellFrame.x() + (w - size.width()) / 2 - 0.5, (h - size.height()) / 2 + 0.5, size.width(),
            size.height()};
}

void iTableColumnHeaderCell::drawWithFrame(QPainter& painter, const QRectF& cellFrame)
{
    const double x = cellFrame.x();
    const double w = cellFrame.width();
    const double h = cellFrame.height();
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!metalBg.isNull()) {
        const int iw = metalBg.width();
        const int ih = metalBg.height();
        painter.drawImage(QRectF(x, h - 1, w, 1), metalBg, QRectF(0, ih - 1, iw, 1));
        painter.drawImage(QRectF(x, 1, w, h - 2), metalBg, QRectF(0, 0, iw, ih - 1));
    }
    // The tip stands at the cell's own right edge: measured from the header's left edge (w - 10 alone) every
    // column's tip would pile up over the first column. Of the tip the strip shows its divider, the image's first
    // column: its arrow on every header read as a sort order beside the sorted column's own mark ("▾|▾"). The
    // sorted column's mark fills the rest of the strip (KivTableHeaderView).
    if (!sortTip.isNull())
        painter.drawImage(QRectF(x + w - 10, 0, 1, h), sortTip, QRectF(0, 0, 1, sortTip.height()));
    attrs->insert(QLatin1String(kColorKey), QColor::fromRgbF(1, 1, 1, 0.7f));
    const QRectF title = titleRect(cellFrame);
    painter.setFont(attrs->value(QLatin1String(kFontKey)).value<QFont>());
    painter.setPen(attrs->value(QLatin1String(kColorKey)).value<QColor>());
    QRectF drawn;
    painter.drawText(title, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, m_title, &drawn);
    painter.restore();
    kivNoteDrawnText(painter, m_title, m_title, title, drawn);
}

KivTableHeaderView::KivTableHeaderView(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent)
{
}

void KivTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    const QString title = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    iTableColumnHeaderCell cell(title);
    painter->save();
    // The cell counts its heights from the top of the header, its x from the section.
    painter->translate(0, rect.y());
    cell.drawWithFrame(*painter, QRectF(rect.x(), 0, rect.width(), rect.height()));
    QImage indicator = m_indicators.value(logicalIndex);
    if (!indicator.isNull()) {
        // In the sort-tip strip right of its divider, centred. A mark as wide as the strip keeps the divider's
        // column free: the rest of it is the mark.
        if (indicator.width() == kTipWidth)
            indicator = indicator.copy(1, 0, kTipWidth - 1, indicator.height());
        const QSizeF size = indicator.size().scaled(QSize(kTipWidth - 1, rect.height()), Qt::KeepAspectRatio);
        const QRectF where(rect.right() + 1 - (kTipWidth - 1) + (kTipWidth - 1 - size.width()) / 2,
                           (rect.height() - size.height()) / 2, size.width(), size.height());
        painter->drawImage(where, indicator);
    }
    painter->restore();
}

void KivTableHeaderView::paintEvent(QPaintEvent* event)
{
    QHeaderView::paintEvent(event);
    // Past the last column the header goes on in the cells' background: the style's own light fill stood out as a
    // block between the fixed and the scrolling columns of the quote grid.
    if (orientation() != Qt::Horizontal || count() == 0)
        return;
    int end = 0;
    for (int i = count() - 1; i >= 0; --i) {
        const int logical = logicalIndex(i);
        if (!isSectionHidden(logical)) {
            end = sectionViewportPosition(logical) + sectionSize(logical);
            break;
        }
    }
    if (end >= viewport()->width())
        return;
    const iTableColumnHeaderCell cell(QString{});
    if (cell.metalBg.isNull())
        return;
    QPainter painter(viewport());
    const int w = viewport()->width() - end;
    const int h = viewport()->height();
    const QImage& bg = cell.metalBg;
    painter.drawImage(QRectF(end, h - 1, w, 1), bg, QRectF(0, bg.height() - 1, bg.width(), 1));
    painter.drawImage(QRectF(end, 1, w, h - 2), bg, QRectF(0, 0, bg.width(), bg.height() - 1));
}

void KivTableHeaderView::setIndicatorImage(int section, const QImage& image)
{
    if (image.isNull())
        m_indicators.remove(section);
    else
        m_indicators.insert(section, image);
    viewport()->update();
}

QImage KivTableHeaderView::indicatorImage(int section) const
{
    return m_indicators.value(section);
}
