#pragma once
// The client's modal alert: title "提示", one button "确定".

#include <QString>

class QWidget;

// Shows the text and waits until the user confirms; returns 1 when the button was pressed, 0 when the alert was
// closed another way.
int showKivAlert(const QString& text, QWidget* parent = nullptr);
