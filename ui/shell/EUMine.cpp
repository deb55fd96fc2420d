/*
 * Builds a parentless read-only text area, owned by the panel's unique_ptr alone, and resizes it
 * together with the panel.
 */
#include "ui/shell/EUMine.h"

#include "platform/KivFont.h"
#include "ui/kit/FocusControls.h"

#include <QPalette>

EUMine::EUMine(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent), viewRect(frame)
{
    m_textView = std::make_unique<CustonTextView>();
    m_textView->setReadOnly(true);
    m_textView->setFont(kivFontOfSize(15, false));
    QPalette palette = m_textView->palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Text, textColor());
    m_textView->setPalette(palette);
    m_textView->setFocusDelegate(this);
    m_textView->setGeometry(0, 0, frame.width(), frame.height());
}

EUMine::~EUMine() = default;

// Call this rather than setGeometry: it also updates viewRect, the offsets and the text area,
// which a frame at 30, 40 still places at 0, 0.
void EUMine::setFrame(const QRect& frame)
{
    setGeometry(frame);
    viewRect = frame;
    offset_X = float(frame.x());
    offset_Y = float(frame.y());
    m_textView->setGeometry(0, 0, frame.width(), frame.height());
}
