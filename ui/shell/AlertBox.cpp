/*
 * Runs a stack-built message box in a nested event loop and compares the clicked button to get the
 * result.
 */
#include "ui/shell/AlertBox.h"

#include <QMessageBox>
#include <QPushButton>

int showKivAlert(const QString& text, QWidget* parent)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"), text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.exec();
    return box.clickedButton() == ok ? 1 : 0;
}
