/*
 * Creates trade panels through a replaceable factory and falls back on a plain panel while none is
 * set. The factory is looked up at each create(), so setting one affects later panels and leaves
 * existing ones as they are. The plain panel keeps a function number, a text and a lock flag; its
 * methods change these and ask for a repaint, which shows a single centred line.
 */
#include "ui/kit/TradePanel.h"

#include "client/protocol/EGetData.h"
#include "platform/KivFont.h"

#include <QPainter>

namespace {

// The panel shown until the trade frame installs its own: it tells the user which trade function was asked for
// and whether trading is locked, and does nothing else.
class PlainTradePanel final : public TradePanel {
public:
    using TradePanel::TradePanel;

    void attachMainView(TradeDelegate*, OperProcessDelegate* process, SystemMenuDelegate*) override
    {
        setOperProcessDelegate(process);
    }
    // The panel reads as locked only when the shared m_blocking flag is already set; without a hub
    // or its clientinfos it stays unlocked.
    void showlockscreen() override
    {
        m_locked = eGetData && eGetData->clientinfos && eGetData->clientinfos->m_blocking;
        update();
    }
    void unlockscreen() override
    {
        m_locked = false;
        if (eGetData && eGetData->clientinfos)
            eGetData->clientinfos->m_blocking = false;
        update();
    }
    void DBPHZshowlockscreen() override {}
    void DBPHZunlockscreen() override {}
    void getDBPHZ_GDDM() override {}
    // The lock flag is kept, so a locked panel goes on showing the lock text.
    void cleandata() override
    {
        m_func = 0;
        m_text.clear();
        update();
    }
    qint32 bodyCurrFunc() const override { return m_func; }
    qint32 wtViewTag() const override { return -1; }
    void selectFunction(qint32, qint32) override {}
    void dealTradeProcess(const QString& code, qint32, qint32 typeID, qint32 pareOne, qint32,
                          const QString&) override
    {
        m_func = typeID;
        // Function 6104 with pareOne 12 and code 600000 ends in "6104 (12) 600000". The code is
        // filled in last, so a percent sign and digit inside it can't be taken for a marker.
        m_text = QStringLiteral("交易功能 %1 (%2) %3").arg(typeID).arg(pareOne).arg(code);
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        EUBase::paintEvent(event);
        QPainter painter(this);
        painter.setPen(QColor(150, 150, 220));
        // A one-pixel outline reaches one pixel past its rectangle at the right and bottom, hence
        // the -1.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.setFont(kivFontOfSize(14, false));
        painter.drawText(rect(), Qt::AlignCenter,
                         m_locked ? QStringLiteral("交易已锁定") : (m_text.isEmpty() ? QStringLiteral("交易") : m_text));
    }

private:
    qint32 m_func = 0;
    QString m_text;
    bool m_locked = false;
};

TradePanel::Factory& factory()
{
    // Built on first use, so it is ready however early setFactory is called.
    static TradePanel::Factory f;
    return f;
}

} // namespace

void TradePanel::setFactory(Factory f)
{
    factory() = std::move(f);
}

TradePanel* TradePanel::create(const QRect& frame, EGetData* theData, QWidget* parent)
{
    // An empty factory tests false, so setting one brings the plain panel back.
    if (factory())
        return factory()(frame, theData, parent);
    return new PlainTradePanel(frame, theData, parent);
}
