#pragma once
// The column header of the client's tables: the stretched "titleBg.png" background, the divider of the
// "sortDown.png" tip in a 10-point strip at the right edge (a sorted column's mark fills the rest of the strip) and
// the title in white at alpha 0.7, half a point left of and below centre. KivTableHeaderView paints a table's header
// sections with one such cell per column, and the header past the last column in the cells' background.

#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QMap>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <memory>

class QPainter;

class iTableColumnHeaderCell {
public:
    // Attribute keys of the title's text attributes.
    static constexpr const char* kFontKey = "NSFont";
    static constexpr const char* kColorKey = "NSColor";

    // initTextCell: an empty title becomes " " so that the title always has a first character.
    explicit iTableColumnHeaderCell(const QString& title);
    // A copy shares the two images and the attribute dictionary with the original.
    iTableColumnHeaderCell(const iTableColumnHeaderCell&) = default;
    iTableColumnHeaderCell& operator=(const iTableColumnHeaderCell&) = default;

    void drawWithFrame(QPainter& painter, const QRectF& cellFrame);
    // Where drawWithFrame puts the title of this cell in a frame.
    QRectF titleRect(const QRectF& cellFrame) const;

    const QString& stringValue() const { return m_title; }
    QImage metalBg;
    QImage sortTip;
    std::shared_ptr<QMap<QString, QVariant>> attrs;

private:
    QString m_title;
};

class KivTableHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit KivTableHeaderView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    // The sort mark of a section; the null image removes it.
    void setIndicatorImage(int section, const QImage& image);
    QImage indicatorImage(int section) const;

    // The width of the sort-tip strip at a section's right edge, where the sorted section shows its mark.
    static constexpr int kTipWidth = 10;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QHash<int, QImage> m_indicators;
};
