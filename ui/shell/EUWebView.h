#pragma once
// The main view's web page screen, as far as it goes for now: it keeps the address it was asked to show and shows
// it as text. The embedded page view replaces it.

#include "ui/shell/EUBase.h"

#include <QUrl>

class EUWebView : public EUBase {
    Q_OBJECT
public:
    using EUBase::EUBase;

    void setFrame(const QRect& frame) { setGeometry(frame); }
    void showWeb(const QString& address);
    const QString& address() const { return m_address; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_address;
};
