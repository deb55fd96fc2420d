#include "ui/shell/EUMine.h"

#include "platform/KivFont.h"
#include "ui/kit/FocusControls.h"

#include <QPalette>

EUMine::EUMine(const QRect& frame, EGetData* theData, QWidget* parent)
    : EUBase(frame, theData, parent), viewRect(frame)
{
    textView = std::make_unique<CustonTextView>();
    textView->setReadOnly(true);
    textView->setFont(kivFontOfSize(15, false));
    QPalette palette = textView->palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Text, textColor());
    textView->setPalette(palette);
    textView->setFocusDelegate(this);
    textView->setGeometry(0, 0, frame.width(), frame.height());
}

EUMine::~EUMine() = default;

void EUMine::setFrame(const QRect& frame)
{
    setGeometry(frame);
    viewRect = frame;
    offset_X = float(frame.x());
    offset_Y = float(frame.y());
    textView->setGeometry(0, 0, frame.width(), frame.height());
}
