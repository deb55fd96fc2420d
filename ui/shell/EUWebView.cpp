/*
 * Runs a web page under a strip of buttons, putting off the page view until an address is wanted
 * while the panel is on screen. showWeb() stores the address and marks it as waiting;
 * loadShownPage() then runs at once on a visible panel, or from the next showEvent(). The page's
 * progress comes back through pageLoadStarted() and pageLoadFinished(), which drive the tip and
 * the timer that clears it. While there is no page view, paintEvent() writes placeholderText() in
 * its place.
 */
#include "ui/shell/EUWebView.h"

#include "client/protocol/EGetData.h"
#include "platform/KivFont.h"
#include "ui/kit/ControlNames.h"
#include "ui/shell/KivWebEngineLoader.h"
#include "ui/shell/KivWebProfile.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

constexpr int kToolHeight = 20;
constexpr const char* kLoadingTip = "正在加载页面数据......";
constexpr const char* kLoadedTip = "页面加载完成";

} // namespace

EUWebView::EUWebView(const QRect& frame, EGetData* theData, QWidget* parent) : EUBase(frame, theData, parent)
{
    viewRect = frame;
    toolView = new QWidget(this);
    const char* titles[] = {"后退", "前进", "刷新", "关闭"};
    QPushButton** buttons[] = {&backButton, &forwardButton, &refreshButton, &cancelButton};
    // Buttons 40 wide in steps of 44 start at 0, 44, 88 and 132, and the tip follows at 4 * 44 =
    // 176. The click handler captures the tag by value, as the loop's variable is gone when a
    // click comes.
    for (int tag = 0; tag < 4; ++tag) {
        auto* button = new QPushButton(QString::fromUtf8(titles[tag]), toolView);
        button->setGeometry(44 * tag, 0, 40, kToolHeight);
        button->setFlat(true);
        button->setFont(kivFontOfSize(12, false));
        button->setProperty("tag", tag);
        connect(button, &QPushButton::clicked, this, [this, tag] { buttonClick(tag); });
        *buttons[tag] = button;
    }
    tipField = new QLabel(toolView);
    tipField->setGeometry(176, 0, 200, kToolHeight);
    tipField->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    tipField->setFont(kivFontOfSize(12, false));
    nameControls({{toolView, "toolView"},
                  {backButton, "backButton"},
                  {forwardButton, "forwardButton"},
                  {refreshButton, "refreshButton"},
                  {cancelButton, "cancelButton"},
                  {tipField, "tipField"}});
    clearTimer.setSingleShot(true);
    clearTimer.setInterval(500);
    connect(&clearTimer, &QTimer::timeout, this, &EUWebView::clearTips);
    layOut();
}

EUWebView::~EUWebView()
{
    // The page view calls this panel while it goes: it goes first.
    if (m_webView)
        delete m_webView->widget();
}

void EUWebView::setFrame(const QRect& frame)
{
    setGeometry(frame);
    // layOut() reads viewRect, not the widget's own size, so this must be set before it runs.
    viewRect = frame;
    layOut();
}

// Also runs without a toolbar and before the page view exists, hence both checks. A frame of 800
// by 600 gives a strip of 800 by 20 and a page of 800 by 580; a frame lower than the strip gives
// the page height 0.
void EUWebView::layOut()
{
    const int W = viewRect.width();
    const int H = viewRect.height();
    // The strip runs along the top; the page fills the rest.
    if (toolView)
        toolView->setGeometry(0, 0, W, kToolHeight);
    if (m_webView)
        m_webView->widget()->setGeometry(0, kToolHeight, W, std::max(0, H - kToolHeight));
}

void EUWebView::showWeb(const QString& address)
{
    m_address = address;
    m_pageWaiting = true;
    // A hidden panel only remembers the address: asked for two pages before it is shown, it loads
    // just the second.
    if (isVisible())
        loadShownPage();
    update();
}

void EUWebView::showEvent(QShowEvent* event)
{
    EUBase::showEvent(event);
    if (m_pageWaiting)
        loadShownPage();
}

void EUWebView::loadShownPage()
{
    // Cleared before anything can fail, so showing the panel again does not try a failed start
    // once more; another showWeb() does.
    m_pageWaiting = false;
    if (!m_webView) {
        if (!kivweb::engineCanStart()) {
            qWarning("the web engine cannot start as root with its sandbox on; the address is shown instead");
            return;
        }
        KivWebEngine* engine = kivweb::engine();
        if (!engine) {
            // Makes placeholderText() put the reason above the address; the root case above does
            // not set it.
            m_engineMissing = true;
            update();
            return;
        }
        m_webView = engine->createPage(KivWebEngine::Profile::Plain, this, this);
        layOut();
        // A child added to a parent already on screen stays hidden until it is shown itself.
        m_webView->widget()->show();
    }
    // Its connections go through the user's proxy as the hub holds it now.
    kivweb::setProxySettings(eGetData);
    m_webView->load(QUrl(m_address));
}

void EUWebView::pageLoadStarted()
{
    // The timer may still be running from the page before, and would wipe the new tip within half
    // a second.
    clearTimer.stop();
    tipField->setText(QString::fromUtf8(kLoadingTip));
}

void EUWebView::pageLoadFinished(bool ok)
{
    // A failed load keeps the loading tip.
    if (!ok)
        return;
    tipField->setText(QString::fromUtf8(kLoadedTip));
    clearTimer.start();
}

void EUWebView::buttonClick(qint32 tag)
{
    switch (tag) {
    case 0:
        if (m_webView)
            m_webView->back();
        break;
    case 1:
        if (m_webView)
            m_webView->forward();
        break;
    case 2:
        if (m_webView)
            m_webView->reload();
        // Started even without a page view. A pageLoadStarted() that comes later stops it again,
        // so the loading tip stays.
        clearTimer.start();
        break;
    case 3:
        // The panel does not close itself: the request goes to the delegate, and without one the
        // click has no effect.
        if (OperProcessDelegate* d = operProcessDelegate())
            d->getHQProcess(QString(), -1, 6008, -1, -1);
        break;
    default:
        break;
    }
}

void EUWebView::clearTips()
{
    tipField->setText(QString());
}

QString EUWebView::tipText() const
{
    return tipField->text();
}

void EUWebView::paintEvent(QPaintEvent* event)
{
    EUBase::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // Until a page view exists (or where the engine cannot start) the panel names the address it was asked for.
    const QString text = placeholderText();
    if (!text.isEmpty()) {
        painter.setPen(QColor(120, 120, 120));
        painter.setFont(kivFontOfSize(13, false));
        // In a panel of 400 by 300 the text is centred in 384 by 264 from (8, 28), clear of the
        // strip. Wrapping anywhere lets a long address without spaces break.
        painter.drawText(rect().adjusted(8, kToolHeight + 8, -8, -8), Qt::AlignCenter | Qt::TextWrapAnywhere, text);
    }
}

QString EUWebView::placeholderText() const
{
    if (m_webView || m_address.isEmpty())
        return QString();
    return m_engineMissing ? kivweb::engineMissingText() + QLatin1Char('\n') + m_address : m_address;
}
