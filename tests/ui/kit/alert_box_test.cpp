// The three-button alert answers 1, 0 and -1 by button, 0 when closed another way, and shows only the buttons
// that have a title.

#include "ui/kit/AlertBox.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Once the alert is up, records how its labels read their texts, then closes it.
void recordFormatsWhenShown(QList<Qt::TextFormat>& formats)
{
    QTimer::singleShot(0, [&formats] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"})
            if (auto* label = box->findChild<QLabel*>(QLatin1String(name)))
                formats << label->textFormat();
        box->reject();
    });
}

// Once the alert is up, records its texts and buttons and presses the named one (or rejects it for none).
void pressWhenShown(const QString& button, QString& texts, QStringList& buttons)
{
    QTimer::singleShot(0, [button, &texts, &buttons] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        texts = box->text() + QLatin1Char('|') + box->informativeText();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) {
                b->click();
                return;
            }
        box->reject();
    });
}

} // namespace

TEST(AlertBox, ThreeButtonFormAnswersByButton)
{
    const platform::AlertChoice full{QStringLiteral("提示"), QStringLiteral("确定"), QStringLiteral("取消"),
                                     QStringLiteral("稍后"), QStringLiteral("你确定要退出交易系统吗？")};
    struct Case {
        QString press;
        int answer;
    };
    const Case cases[] = {{QStringLiteral("确定"), 1}, {QStringLiteral("取消"), 0}, {QStringLiteral("稍后"), -1},
                          {QString(), 0}};
    for (const Case& c : cases) {
        QString texts;
        QStringList buttons;
        pressWhenShown(c.press, texts, buttons);
        EXPECT_EQ(showKivAlertChoice(full), c.answer) << c.press.toStdString();
        EXPECT_EQ(texts, QStringLiteral("提示|你确定要退出交易系统吗？"));
        EXPECT_EQ(buttons.size(), 3);
    }
    // No third title, no third button.
    platform::AlertChoice two = full;
    two.otherButton.clear();
    QString texts;
    QStringList buttons;
    pressWhenShown(QStringLiteral("确定"), texts, buttons);
    EXPECT_EQ(showKivAlertChoice(two), 1);
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("取消"), QStringLiteral("确定")}));
}

TEST(AlertBox, ChoiceServiceGoesThroughItsHandler)
{
    EXPECT_EQ(platform::showAlertChoice({QStringLiteral("提示"), {}, {}, {}, {}}), 0);
    QStringList asked;
    platform::setAlertChoiceHandler([&asked](const platform::AlertChoice& alert) {
        asked << alert.informativeText;
        return -1;
    });
    EXPECT_EQ(platform::showAlertChoice({QStringLiteral("提示"), {}, {}, {}, QStringLiteral("x")}), -1);
    EXPECT_EQ(asked, QStringList{QStringLiteral("x")});
    platform::setAlertChoiceHandler({});
}

// Server texts such as "<b>" stay text: neither label of either form reads them as markup.
TEST(AlertBox, TextsAreNeverReadAsMarkup)
{
    const QString markup = QStringLiteral("<b>资金不足</b><img src=x>");
    QList<Qt::TextFormat> formats;
    recordFormatsWhenShown(formats);
    showKivAlert(markup);
    recordFormatsWhenShown(formats);
    showKivAlertChoice({markup, QStringLiteral("确定"), {}, {}, markup});
    EXPECT_EQ(formats, (QList<Qt::TextFormat>{Qt::PlainText, Qt::PlainText, Qt::PlainText}));
}

// The client's texts break their lines with "\r" (once "\r\n"): both forms show each such break as a line break
// of their own.
TEST(AlertBox, CarriageReturnsShowAsLineBreaks)
{
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("请确认以下信息:\r\r操作类别:   买入\r委托价格:   12.00"),
         QStringLiteral("请确认以下信息:\n\n操作类别:   买入\n委托价格:   12.00")},
        {QStringLiteral("买入数量大于最大可买,\r\n交易可能不会成功!"), QStringLiteral("买入数量大于最大可买,\n交易可能不会成功!")},
        {QStringLiteral("一行\n两行"), QStringLiteral("一行\n两行")},
    };
    for (const auto& [text, shown] : cases) {
        QString texts;
        QStringList buttons;
        pressWhenShown(QStringLiteral("确定"), texts, buttons);
        showKivAlert(text);
        EXPECT_EQ(texts, shown + QLatin1Char('|'));
        pressWhenShown(QStringLiteral("确定"), texts, buttons);
        showKivAlertChoice({QStringLiteral("交易确认"), QStringLiteral("确定"), QStringLiteral("取消"), {}, text});
        EXPECT_EQ(texts, QStringLiteral("交易确认|") + shown);
    }
}
