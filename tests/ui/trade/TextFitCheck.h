#pragma once
// Whether every text a window shows fits its box: the texts the views draw themselves (told through the drawing
// helpers' recorder) and the texts of the standard widgets (labels, fields, buttons, combo boxes, table cells and
// headers). A text is cut when it was elided, is wider than its box, or reaches past the widget that draws it; it
// overlaps when what it covers runs into another text or into a control it does not belong to.

#include "ui/kit/KivDrawnText.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QTextDocument>
#include <QList>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

class TextFitCheck {
public:
    // A text that covers part of the window, in the window's coordinates.
    struct Covered {
        const QWidget* widget = nullptr;
        QString text;
        QRectF where;
    };

    // Paints the window (and so every visible widget in it) once, and checks what it shows; faults holds one line
    // for each fault found. An overlay is a view shown over the window's others (a pop-up such as the keyboard
    // wizard): what lies under it is hidden by it, not run into.
    explicit TextFitCheck(QWidget* window, QList<const QWidget*> overlays = {})
        : m_window(window), m_overlays(std::move(overlays))
    {
        setKivDrawnTextRecorder([this](const KivDrawnText& drawn) { m_drawn.push_back(drawn); });
        picture = window->grab().toImage();
        setKivDrawnTextRecorder({});
        for (const KivDrawnText& drawn : m_drawn)
            checkDrawn(drawn);
        for (QWidget* widget : window->findChildren<QWidget*>())
            if (widget->isVisibleTo(window))
                checkWidget(widget);
        checkOverlaps();
    }

    QStringList faults;
    QImage picture;

    // Whether the window's tables have laid out the rows their models hold: a table lays its rows out later
    // than its model changes.
    static bool settled(const QWidget* window)
    {
        for (const QAbstractItemView* table : window->findChildren<QAbstractItemView*>()) {
            if (qobject_cast<const QHeaderView*>(table) || !table->isVisibleTo(window) || !table->model() ||
                table->model()->rowCount() == 0 ||
                table->model()->columnCount() == 0)
                continue;
            // The first column shown: the quote grid hides the columns scrolled past.
            int column = 0;
            if (const auto* grid = qobject_cast<const QTableView*>(table))
                while (column < table->model()->columnCount() && grid->isColumnHidden(column))
                    ++column;
            if (column == table->model()->columnCount())
                continue;
            if (table->visualRect(table->model()->index(0, column)).height() <= 0)
                return false;
        }
        return true;
    }

private:
    // Slack for the layout engines' fractional widths and rounding.
    static constexpr qreal kSlack = 1.0;

    QString nameOf(const QWidget* widget) const
    {
        QStringList path;
        for (const QWidget* w = widget; w && w != m_window; w = w->parentWidget())
            path.prepend(QString::fromLatin1(w->metaObject()->className()));
        return path.join(QLatin1Char('/'));
    }

    // The part of the widget the window shows: its rectangle cut by each ancestor's, in the widget's coordinates.
    QRectF shownPart(const QWidget* widget) const
    {
        QRect shown = widget->rect();
        QPoint offset(0, 0);
        for (const QWidget* w = widget; w && w != m_window; w = w->parentWidget()) {
            offset += w->pos();
            const QWidget* parent = w->parentWidget();
            if (parent)
                shown &= parent->rect().translated(-offset);
        }
        return QRectF(shown);
    }

    QRectF inWindow(const QWidget* widget, const QRectF& rect) const
    {
        return rect.translated(QPointF(widget->mapTo(m_window, QPoint(0, 0))));
    }

    void cut(const QWidget* widget, const QString& text, const QString& why)
    {
        faults << QStringLiteral("%1 \"%2\": %3").arg(nameOf(widget), text, why);
    }

    static QString size(const QRectF& r)
    {
        return QStringLiteral("%1x%2").arg(r.width(), 0, 'f', 1).arg(r.height(), 0, 'f', 1);
    }

    void checkDrawn(const KivDrawnText& drawn)
    {
        if (!drawn.widget || drawn.text.trimmed().isEmpty())
            return;
        if (!drawn.widget->isVisibleTo(m_window) && drawn.widget != m_window)
            return;
        if (drawn.shown != drawn.text) {
            cut(drawn.widget, drawn.text, QStringLiteral("elided to \"%1\" in a box of %2").arg(drawn.shown, size(drawn.box)));
            return;
        }
        if (drawn.extent.width() > drawn.box.width() + kSlack)
            cut(drawn.widget, drawn.text,
                QStringLiteral("%1 wide in a box %2 wide").arg(drawn.extent.width()).arg(drawn.box.width()));
        const QRectF shown = shownPart(drawn.widget);
        const QRectF visible = drawn.extent & drawn.box;
        if (visible.isEmpty())
            return;
        if (visible.left() < shown.left() - kSlack || visible.right() > shown.right() + kSlack ||
            visible.top() < shown.top() - kSlack || visible.bottom() > shown.bottom() + kSlack)
            cut(drawn.widget, drawn.text,
                QStringLiteral("drawn at %1,%2 %3, past the shown part %4,%5 %6")
                    .arg(visible.x()).arg(visible.y()).arg(size(visible))
                    .arg(shown.x()).arg(shown.y()).arg(size(shown)));
        m_covered.push_back({drawn.widget, drawn.text, inWindow(drawn.widget, visible)});
    }

    void fits(const QWidget* widget, const QString& text, qreal needed, qreal room)
    {
        if (needed > room + kSlack)
            cut(widget, text, QStringLiteral("needs %1 but has %2").arg(needed).arg(room));
    }

    void checkWidget(QWidget* widget)
    {
        if (widget->width() <= 0 || widget->height() <= 0)
            return; // a widget with no room shows nothing
        if (auto* label = qobject_cast<QLabel*>(widget))
            checkLabel(label);
        else if (auto* field = qobject_cast<QLineEdit*>(widget))
            checkField(field);
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            checkCombo(combo);
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            checkButton(button);
        else if (auto* header = qobject_cast<QHeaderView*>(widget))
            checkHeader(header);
        else if (auto* table = qobject_cast<QAbstractItemView*>(widget))
            checkCells(table);
        if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) ||
            qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractSpinBox*>(widget))
            m_controls.push_back(widget);
    }

    void checkLabel(QLabel* label)
    {
        QString text = label->text();
        if (text.trimmed().isEmpty() || !label->pixmap().isNull())
            return;
        if (Qt::mightBeRichText(text) && label->textFormat() != Qt::PlainText) {
            QTextDocument document;
            document.setHtml(text);
            text = document.toPlainText();
        }
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                           -label->margin());
        const QFontMetricsF metrics(label->font());
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        const QRectF needed =
            metrics.boundingRect(label->wordWrap() ? QRectF(room) : QRectF(room.x(), room.y(), 1e6, room.height()),
                                 (flags & ~int(Qt::AlignHorizontal_Mask)) | Qt::AlignLeft, text);
        if (!label->wordWrap())
            fits(label, text, needed.width(), room.width());
        fits(label, text, needed.height(), room.height());
        // Where the text lies, aligned in its room.
        const QRectF placed = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                                  needed.size().toSize(), room);
        m_covered.push_back({label, text, inWindow(label, placed & shownPart(label))});
    }

    void checkField(QLineEdit* field)
    {
        if (field->text().isEmpty() || field->echoMode() != QLineEdit::Normal)
            return;
        QStyleOptionFrame option;
        option.initFrom(field);
        option.rect = field->rect();
        option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
        const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field)
                                   .marginsRemoved(field->textMargins());
        // A line edit keeps two pixels each side of its text.
        fits(field, field->text(), QFontMetricsF(field->font()).horizontalAdvance(field->text()),
             contents.width() - 4);
    }

    void checkCombo(QComboBox* combo)
    {
        if (combo->currentText().isEmpty())
            return;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.currentText = combo->currentText();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        fits(combo, combo->currentText(), QFontMetricsF(combo->font()).horizontalAdvance(combo->currentText()),
             field.width() - (combo->isEditable() ? 4 : 2));
    }

    void checkButton(QAbstractButton* button)
    {
        const QString text = QString(button->text()).remove(QLatin1Char('&'));
        if (text.isEmpty())
            return;
        qreal room = button->width();
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
            room -= button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                    button->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
        if (!button->icon().isNull())
            room -= button->iconSize().width() + 4;
        fits(button, text, QFontMetricsF(button->font()).horizontalAdvance(text), room);
    }

    void checkHeader(QHeaderView* header)
    {
        const QAbstractItemModel* model = header->model();
        if (!model)
            return;
        const int count = header->orientation() == Qt::Horizontal ? model->columnCount() : model->rowCount();
        for (int section = 0; section < count; ++section) {
            if (header->isSectionHidden(section))
                continue;
            const QString text = model->headerData(section, header->orientation()).toString();
            if (text.isEmpty())
                continue;
            const int at = header->sectionViewportPosition(section);
            const int size = header->sectionSize(section);
            const int extent = header->orientation() == Qt::Horizontal ? header->viewport()->width()
                                                                         : header->viewport()->height();
            if (at < 0 || at + size > extent)
                continue; // scrolled partly out of sight: its text is meant to be cut by the edge
            const QVariant font = model->headerData(section, header->orientation(), Qt::FontRole);
            const QFontMetricsF metrics(font.canConvert<QFont>() ? font.value<QFont>() : header->font());
            if (header->orientation() == Qt::Horizontal)
                fits(header, text, metrics.horizontalAdvance(text) + 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin),
                     size);
        }
    }

    void checkCells(QAbstractItemView* table)
    {
        const QAbstractItemModel* model = table->model();
        if (!model)
            return;
        // A table the user can scroll sideways may cut the cells at its edge; one without a way to scroll may not.
        const QScrollBar* sideways = table->horizontalScrollBar();
        const bool scrolls = sideways && sideways->isVisible() && sideways->maximum() > 0;
        const QRect viewport = table->viewport()->rect() & shownPart(table->viewport()).toRect();
        const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                const QRect cell = table->visualRect(index);
                const QRect seen = cell & viewport;
                if (seen.isEmpty() || seen.left() > cell.left() || seen.top() > cell.top())
                    continue; // out of sight, or scrolled partly away at the top or left
                if (scrolls && seen.right() < cell.right())
                    continue;
                const QString text = index.data(Qt::DisplayRole).toString();
                if (text.trimmed().isEmpty())
                    continue;
                const QVariant font = index.data(Qt::FontRole);
                const QFontMetricsF metrics(font.canConvert<QFont>() ? font.value<QFont>() : table->font());
                qreal needed = 0;
                for (const QString& line : text.split(QLatin1Char('\n')))
                    needed = std::max(needed, metrics.horizontalAdvance(line));
                const QString where = QStringLiteral("%1 (row %2, column %3)").arg(text).arg(row).arg(column);
                fits(table, where, needed + 2 * margin, cell.width());
                const QVariant align = index.data(Qt::TextAlignmentRole);
                const Qt::Alignment alignment =
                    align.isValid() ? Qt::Alignment(align.toInt()) : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
                const QRect room = cell.adjusted(margin, 0, -margin, 0);
                const QRect placed = QStyle::alignedRect(table->layoutDirection(), alignment,
                                                         QSize(int(std::ceil(needed)), int(std::ceil(metrics.height()))),
                                                         room);
                if (placed.left() < seen.left() - kSlack || placed.right() > seen.right() + kSlack)
                    cut(table, where, QStringLiteral("drawn from x %1 to %2, the table shows %3 to %4")
                                          .arg(placed.left()).arg(placed.right()).arg(seen.left()).arg(seen.right()));
                m_covered.push_back({table->viewport(), where, inWindow(table->viewport(), QRectF(placed & seen))});
            }
    }

    static bool within(const QWidget* inner, const QWidget* outer)
    {
        for (const QWidget* w = inner; w; w = w->parentWidget())
            if (w == outer)
                return true;
        return false;
    }

    // Whether the text lies under an overlay it is not part of.
    bool underOverlay(const Covered& a) const
    {
        for (const QWidget* overlay : m_overlays)
            if (overlay->isVisibleTo(m_window) && !within(a.widget, overlay) &&
                a.where.intersects(inWindow(overlay, shownPart(overlay))))
                return true;
        return false;
    }

    void checkOverlaps()
    {
        std::erase_if(m_covered, [this](const Covered& a) { return underOverlay(a); });
        for (size_t i = 0; i < m_covered.size(); ++i) {
            const Covered& a = m_covered[i];
            if (a.where.isEmpty())
                continue;
            for (size_t j = i + 1; j < m_covered.size(); ++j) {
                const Covered& b = m_covered[j];
                const QRectF both = a.where & b.where;
                if (both.width() > kSlack && both.height() > kSlack)
                    faults << QStringLiteral("%1 \"%2\" overlaps %3 \"%4\"")
                                  .arg(nameOf(a.widget), a.text, nameOf(b.widget), b.text);
            }
            // A control over a text that is not its own: the text runs under it.
            for (const QWidget* control : m_controls) {
                if (within(a.widget, control))
                    continue;
                const QRectF both = a.where & inWindow(control, shownPart(control));
                if (both.width() > kSlack && both.height() > kSlack)
                    faults << QStringLiteral("%1 \"%2\" runs under %3").arg(nameOf(a.widget), a.text, nameOf(control));
            }
        }
    }

    QWidget* m_window;
    QList<const QWidget*> m_overlays;
    std::vector<KivDrawnText> m_drawn;
    std::vector<Covered> m_covered;
    std::vector<const QWidget*> m_controls;
};
