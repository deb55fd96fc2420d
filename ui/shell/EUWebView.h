#pragma once
// The main view's web page panel: a page shown by address under a toolbar strip of 后退, 前进, 刷新 and 关闭 (tags 0
// to 3) with a one-line loading tip. It has no command bridge. The page view is made when the panel first shows a
// page on screen, so a main view that never shows one never loads the web engine; without the engine the panel
// says so in the page's place. Main thread only.

#include "ui/kit/EUBase.h"
#include "ui/shell/KivWebEngine.h"

#include <QRect>
#include <QTimer>
#include <QUrl>

class QLabel;
class QPushButton;

class EUWebView : public EUBase, public KivWebPageClient {
    Q_OBJECT
public:
    using EUBase::EUBase;
    // initWithData:theData: builds the toolbar.
    EUWebView(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);
    ~EUWebView() override;

    void setFrame(const QRect& frame);
    void showWeb(const QString& address);
    // The address last asked for.
    const QString& address() const { return m_address; }

    void buttonClick(qint32 tag);
    void clearTips();
    QString tipText() const;

    QRect viewRect;
    // The page's view, made when a page is first shown on screen; null before and without the web engine.
    KivWebPageView* webView1() const { return m_webView; }
    // What the panel writes where no page view is: the address asked for, under the reason when the web engine
    // could not be loaded.
    QString placeholderText() const;
    // The half-second timer that clears the tip.
    QTimer clearTimer;

    bool acceptNavigation(const QUrl&, bool, bool, const QUrl&) override { return true; }
    void pageLoadStarted() override;
    void pageLoadFinished(bool ok) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The toolbar strip and its controls, each carrying its member's name as its object name; none on a panel
    // made without a toolbar.
    QPushButton *backButton = nullptr, *forwardButton = nullptr, *refreshButton = nullptr, *cancelButton = nullptr;
    QLabel* tipField = nullptr;
    QWidget* toolView = nullptr;

    void layOut();
    void loadShownPage();

    QString m_address;
    KivWebPageView* m_webView = nullptr;
    bool m_pageWaiting = false;
    bool m_engineMissing = false;
};
