// The trade body's welcome texts and first-use notice.

#include "ui/trade/ETradeBodyView.h"

#include "client/protocol/EGetData.h"
#include "client/records/ClientInfo.h"
#include "platform/AlertService.h"
#include "platform/KivFont.h"

#include <QLabel>

namespace {

// The client's edition, at the end of the greeting.
const QString kEditionName = QStringLiteral("青禾远达Mac版");

// The host owns the label, which is how configWelComeView finds it as a direct child and removes
// it at the next filling.
QLabel* welcomeLabel(QWidget* host, const QString& text, double pointSize, const QColor& color)
{
    auto* label = new QLabel(text, host);
    label->setFont(kivFontOfSize(pointSize, false));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

QString ETradeBodyView::getloginLXBy(const QString& code)
{
    // Built on the first call and kept for later ones. Codes 3 and 4 share one name.
    static const QHash<QString, QString> names = {
        {QStringLiteral("0"), QStringLiteral("自助委托")},     {QStringLiteral("1"), QStringLiteral("电话交易")},
        {QStringLiteral("2"), QStringLiteral("可视委托")},     {QStringLiteral("3"), QStringLiteral("柜台委托")},
        {QStringLiteral("4"), QStringLiteral("柜台委托")},     {QStringLiteral("5"), QStringLiteral("网上交易")},
        {QStringLiteral("6"), QStringLiteral("集中电话")},     {QStringLiteral("7"), QStringLiteral("套利委托")},
        {QStringLiteral("8"), QStringLiteral("手机交易")},     {QStringLiteral("9"), QStringLiteral("自营委托")},
        {QStringLiteral("a"), QStringLiteral("资产管理委托")}, {QStringLiteral("b"), QStringLiteral("算法交易委托")},
        {QStringLiteral("c"), QStringLiteral("电话销售")},     {QStringLiteral("d"), QStringLiteral("电话代填")},
        {QStringLiteral("e"), QStringLiteral("高级算法")},     {QStringLiteral("f"), QStringLiteral("快速交易")},
        {QStringLiteral("m"), QStringLiteral("银行委托")},
    };
    return names.value(code);
}

// The greeting is present in every result; the login lines follow only when the record has its
// comma-separated fields (way, date, time, address) and a note after the separator.
QStringList ETradeBodyView::welcomeTexts() const
{
    QStringList texts{QStringLiteral("您好,欢迎使用汀兰证券") + kEditionName};
    const QString last = eGetData && eGetData->clientinfos ? eGetData->clientinfos->dldzxy : QString();
    // The server separates the parts with the escaped text, not with line breaks.
    const QStringList parts = last.split(QStringLiteral("\\r\\n\\r\\n"));
    // An empty record splits into one empty part, so it ends here too.
    if (parts.size() <= 1)
        return texts;
    const QStringList fields = parts[0].split(QLatin1Char(','));
    // fields[3] is read below, so at least four fields are needed.
    if (fields.size() <= 3)
        return texts;
    // The date is one number, year first: 20261203 gives year 2026, then 1203 / 100 = month 12,
    // and day 3. Text that is no number gives 0 for all three.
    const qint64 n = fields[1].toLongLong();
    const qint64 year = n / 10000;
    const qint64 month = (n - year * 10000) / 100;
    const qint64 day = n - year * 10000 - month * 100;
    // The time goes in last, so a percent sign in it cannot be taken for a place still to be
    // filled.
    texts << QStringLiteral("您最近是使用%1方式登录").arg(getloginLXBy(fields[0]))
          << QStringLiteral("登录时间:%1年%2月%3日%4").arg(year).arg(month).arg(day).arg(fields[2])
          << QStringLiteral("登录ip:%1").arg(fields[3]) << parts[1];
    return texts;
}

// Keeps one panel for the life of the body and rebuilds its labels on each call, so the texts
// follow the current login record and the size follows the arguments.
void ETradeBodyView::configWelComeView(int w, int h)
{
    if (!m_WelComeView) {
        m_WelComeView = new QWidget(this);
        m_WelComeView->setObjectName(QStringLiteral("WelComeView"));
        m_WelComeView->hide();
    }
    m_WelComeView->resize(w, h);
    // findChildren returns its own list, so deleting while walking it is fine, and the old labels
    // are gone before the new ones are made.
    for (QLabel* old : m_WelComeView->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        delete old;
    const QStringList texts = welcomeTexts();
    // Places from the lower left: the greeting 40 below the top, each further line 25 lower.
    QLabel* greeting = welcomeLabel(m_WelComeView, texts[0], 20, Qt::red);
    // The 40 is the label's bottom edge, so its top is at 15. The first login line has its bottom
    // at 65 and its top at 45, the second its top at 70. With w 800 the texts start at x 150.
    greeting->setGeometry(w / 2 - 250, 40 - 25, w / 2, 25);
    for (int i = 1; i < texts.size(); ++i)
        welcomeLabel(m_WelComeView, texts[i], 14, Qt::black)
            ->setGeometry(w / 2 - 250, 65 + 25 * (i - 1) - 20, w / 2, 20);
}

// The flag in saveDate is cleared after the notice is handed over, so later calls do nothing while
// it stays false.
void ETradeBodyView::popAlertInfo()
{
    if (!eGetData || !eGetData->saveDate.b_isFirstUsed)
        return;
    platform::showAlert(eGetData->saveDate.jysdxjc_login);
    eGetData->saveDate.b_isFirstUsed = false;
}
