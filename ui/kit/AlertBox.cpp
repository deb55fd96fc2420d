#include "ui/kit/AlertBox.h"

#include "platform/KivTextMeasure.h"
#include "ui/kit/KivKeyboard.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Alerts carry server and user texts: they are shown as they are, never read as markup.
void showAsPlainText(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
}

// Runs the alert and then gives the keyboard back to the control that had it when the alert opened, so that the
// user goes on typing where they were; Qt leaves that to whichever window the window system activates next, and
// where none is, keys go nowhere.
void runKeepingKeyboard(QMessageBox& box)
{
    KivKeyboardReturn keyboard;
    keyboard.remember();
    box.exec();
    keyboard.giveBack();
}

} // namespace

int showKivAlert(const QString& text, QWidget* parent)
{
    // The texts break their lines with "\r", which Qt's plain text would not show as breaks.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"), kivPlainLines(text), QMessageBox::NoButton, parent);
    showAsPlainText(box);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    runKeepingKeyboard(box);
    return box.clickedButton() == ok ? 1 : 0;
}

int showKivAlertChoice(const platform::AlertChoice& alert, QWidget* parent)
{
    QMessageBox box(QMessageBox::NoIcon, alert.message, kivPlainLines(alert.message), QMessageBox::NoButton, parent);
    box.setInformativeText(kivPlainLines(alert.informativeText));
    showAsPlainText(box);
    QPushButton* defaultButton = alert.defaultButton.isEmpty()
                                     ? nullptr
                                     : box.addButton(alert.defaultButton, QMessageBox::AcceptRole);
    // The alternate button, like closing the alert, answers 0.
    if (!alert.alternateButton.isEmpty())
        box.addButton(alert.alternateButton, QMessageBox::RejectRole);
    QPushButton* otherButton =
        alert.otherButton.isEmpty() ? nullptr : box.addButton(alert.otherButton, QMessageBox::ActionRole);
    if (defaultButton)
        box.setDefaultButton(defaultButton);
    // Without an alternate, Escape presses the default button rather than nothing (Qt finds no button for it
    // among an accepting and an action one).
    if (defaultButton && alert.alternateButton.isEmpty())
        box.setEscapeButton(defaultButton);
    runKeepingKeyboard(box);
    QAbstractButton* clicked = box.clickedButton();
    if (clicked && clicked == defaultButton)
        return 1;
    if (clicked && clicked == otherButton)
        return -1;
    return 0;
}

KivWaitBox::KivWaitBox(const QString& text)
    : m_box(std::make_unique<QMessageBox>(QMessageBox::NoIcon, QStringLiteral("提示"), kivPlainLines(text),
                                          QMessageBox::NoButton))
{
    showAsPlainText(*m_box);
    m_box->setDefaultButton(m_box->addButton(QStringLiteral("不再等待"), QMessageBox::RejectRole));
    m_box->setModal(false);
    m_box->show();
    serve();
}

KivWaitBox::~KivWaitBox()
{
    m_box->hide();
    QApplication::processEvents();
}

void KivWaitBox::serve()
{
    QApplication::processEvents();
}

bool KivWaitBox::givenUp() const
{
    return !m_box->isVisible();
}
