#pragma once
// The main view's web page panel: a page shown by address under a toolbar strip of 后退, 前进, 刷新 and 关闭 (tags 0
// to 3) with a one-line loading tip. It has no command bridge. The page view is made when the panel first shows a
// page on screen, so a main view that never shows one never starts the web engine. Main thread only.

#include "ui/kit/EUBase.h"

#include <QRect>
#include <QTimer>
#include <QUrl>

class QLabel;
class QPushButton;
class QWebEngineView;

class EUWebView : public EUBase {
    Q_OBJECT
public:
    using EUBase::EUBase;
    // initWithData:theData: builds the toolbar.
    EUWebView(const QRect& frame, EGetData* theData, QWidget* parent = nullptr);

    void setFrame(const QRect& frame);
    void showWeb(const QString& address);
    // The address last asked for.
    const QString& address() const { return m_address; }

    void buttonClick(qint32 tag);
    void clearTips();
    QString tipText() const;

    QPushButton *backButton = nullptr, *forwardButton = nullptr, *refreshButton = nullptr, *cancelButton = nullptr;
    QLabel* tipField = nullptr;
    QWidget* toolView = nullptr;
    QRect viewRect;
    QWebEngineView* webView1() const { return m_webView; }
    // The half-second timer that clears the tip.
    QTimer clearTimer;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layOut();
    void loadShownPage();
    void startTips();

    QString m_address;
    QWebEngineView* m_webView = nullptr;
    bool m_pageWaiting = false;
};
