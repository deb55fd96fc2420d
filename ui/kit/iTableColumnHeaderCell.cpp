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
    // column's tip would pile up over the first column.
    if (!sortTip.isNull())
        painter.drawImage(QRectF(x + w - 10, 0, 10, h), sortTip);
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
    const QImage indicator = m_indicators.value(logicalIndex);
    if (!indicator.isNull()) {
        // Left of the sort-tip strip, centred in height.
        const QSizeF size = indicator.size().scaled(QSize(rect.height(), rect.height()), Qt::KeepAspectRatio);
        const QRectF where(rect.right() + 1 - 10 - 2 - size.width(), (rect.height() - size.height()) / 2,
                           size.width(), size.height());
        painter->drawImage(where, indicator);
    }
    painter->restore();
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
