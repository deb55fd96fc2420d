#pragma once
// A label that draws its own text over its background colour and can act as a button: with interaction enabled a
// mouse-up sends the action to the target 0.021 s later (with the label as argument), if interaction is still on.

#include "ui/kit/KivStringDrawing.h"
#include "ui/kit/KivTargetAction.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class NSLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kActionDelayMs = 21;

    explicit NSLabel(QWidget* parent = nullptr);
    NSLabel(const QRect& frame, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setFont(const QFont& font);
    const QFont& font() const { return m_font; }
    void setTextColor(const QColor& color);
    void setBackgroundColor(const QColor& color);
    QColor getTextColor() const { return textColor1; }
    QColor getBackgroundColor() const { return backgroundColor1; }
    // Either setter writes both alignments.
    void setAlignment(qint64 value) { alignment = textAlignment = value; }
    void setTextAlignment(qint64 value) { setAlignment(value); }
    void setLineBreakMode(quint64 mode) { lineBreakMode = mode; }
    void setAlpha(float value);
    void setFrame(const QRect& frame);
    void initWithTarget(QObject* target, KivTargetAction::Action action);
    // The delayed action, when its timer fires.
    void OnAction();

    bool userInteractionEnabled = false;
    float alpha = 1.0f;
    qint64 alignment = 0; // 0 left, 1 right, other values centre
    qint64 textAlignment = 0;
    QColor textColor1 = Qt::black; // an invalid colour stands for none
    QColor backgroundColor1 = Qt::transparent;
    quint64 lineBreakMode = 0;
    qint64 tag = 0;
    KivTargetAction m_action;

    // Where the text goes in a rectangle of W by H: the text's position and measured size.
    QRectF textRect(double width, double height) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_text;
    QFont m_font;
    bool m_fontSet = false;
};
