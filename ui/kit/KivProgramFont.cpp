#include "ui/kit/KivProgramFont.h"

#include "platform/KivFont.h"

#include <QApplication>

void kivUseProgramFont()
{
    // Without a class name this also drops the platform's fonts for particular kinds of widgets.
    QApplication::setFont(kivFontOfSize(kProgramFontSize, false));
}
