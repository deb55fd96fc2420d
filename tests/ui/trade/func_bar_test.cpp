// The query bar: page texts, the button slots by page count, the default date ranges per layout, the funds lines
// of the positions layout, and the bank and currency choosers.

#include "QueryViewFixture.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>

namespace {

// Stands in for the bar's owner and records what the bar reports, so a test can compare order and
// count afterwards. Tags from getButtonClick land in clicks, those from buttonClick in pages, and
// history is the answer the bar gets from IsLscxFlag.
class BarHost : public barViewDelegate {
public:
    bool history = false;
    QList<qint32> clicks;
    QList<qint32> pages;
    void getButtonClick(qint32 tag) override { clicks.append(tag); }
    bool IsLscxFlag() override { return history; }
    void buttonClick(qint32 tag) override { pages.append(tag); }
};

class FuncBar : public QueryViewFixture {
protected:
    // The first call creates the bar; later calls in the same test set up the same widget again.
    // Each table row therefore also checks that nothing from the row before is left over. The type
    // and the page numbers are set before resetbarView, which comes last. The page is counted from
    // 0, while the text shown counts from 1.
    ETradeFuncBarView& bar(qint32 type, qint32 maxPage = -1, qint32 page = 0, qint32 total = 0)
    {
        if (!m_bar) {
            m_bar = std::make_unique<ETradeFuncBarView>(&hub, QRect(), nullptr);
            // The bar gets the address of host, so host has to outlive it.
            m_bar->m_barViewDelegate = &host;
            m_bar->show();
        }
        m_bar->setFrame(QRect(0, 0, 800, 25));
        m_bar->setShowType(type);
        m_bar->nmaxpage = maxPage;
        m_bar->pageIndex = page;
        m_bar->ntotalline = total;
        m_bar->resetbarView();
        return *m_bar;
    }
    void TearDown() override
    {
        // The bar was built with a pointer to hub, so it goes before the base fixture tears down.
        m_bar.reset();
        QueryViewFixture::TearDown();
    }
    // A control of the bar, found by the name the bar gives it.
    template <class T>
    T* on(const char* name) const
    {
        // Dereferences m_bar, so bar() must have been called earlier in the test.
        return namedControl<T>(*m_bar, name);
    }
    BarHost host;
    std::unique_ptr<ETradeFuncBarView> m_bar;
};

TEST_F(FuncBar, PageTextAndSlots)
{
    // Slots from the right: refresh at 760, then 720, 680, 640.
    struct Case {
        qint32 type, maxPage, page, total;
        QString text;
        QRect next, previous, cancel;
    };
    // A default QRect is null and not valid. The table uses it for a button without a slot, and
    // the slot count further down relies on isValid being false for it.
    const QRect none;
    // Slots are handed out from the right in the order cancel, next, previous. With type 138 on
    // the middle of three pages, cancel takes 720, next 680 and previous 640; type 2 has no cancel
    // button, so next moves up to 720 and previous to 680.
    const Case cases[] = {
        {7, -1, 0, 0, QString(), none, none, QRect(720, 2, 40, 21)},
        {2, 0, 0, 0, QStringLiteral("共0条"), none, none, none},
        {2, 1, 0, 12, QStringLiteral("1/1页,共12条"), none, none, none},
        {2, 2, 0, 700, QStringLiteral("1/2页,共700条"), QRect(720, 2, 40, 21), none, none},
        {2, 2, 1, 700, QStringLiteral("2/2页,共700条"), none, QRect(720, 2, 40, 21), none},
        {2, 3, 0, 1300, QStringLiteral("1/3页,共1300条"), QRect(720, 2, 40, 21), none, none},
        {2, 3, 1, 1300, QStringLiteral("2/3页,共1300条"), QRect(720, 2, 40, 21), QRect(680, 2, 40, 21), none},
        {2, 3, 2, 1300, QStringLiteral("3/3页,共1300条"), none, QRect(680, 2, 40, 21), none}, // the gap stays
        {138, 3, 1, 1300, QStringLiteral("2/3页,共1300条"), QRect(680, 2, 40, 21), QRect(640, 2, 40, 21),
         QRect(720, 2, 40, 21)},
        {999, 1, 0, 5, QStringLiteral("1/1页,共5条"), none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Together with the type this tells the rows apart: 3 pages at index 1 give 31, no page
        // count gives -10.
        SCOPED_TRACE(c.maxPage * 10 + c.page);
        ETradeFuncBarView& b = bar(c.type, c.maxPage, c.page, c.total);
        EXPECT_EQ(on<QLabel>("pageInfoLabel")->text(), c.text);
        EXPECT_EQ(b.frameFromBottom(on<QPushButton>("refreshButton")), QRect(760, 2, 40, 21));
        EXPECT_EQ(b.frameFromBottom(on<QPushButton>("nextPageButton")), c.next);
        EXPECT_EQ(b.frameFromBottom(on<QPushButton>("prePageButton")), c.previous);
        EXPECT_EQ(b.frameFromBottom(on<QPushButton>("chedanButton")), c.cancel);
        // The first and last page buttons stay hidden in every row, even with three pages.
        EXPECT_TRUE(on<QPushButton>("firstPageButton")->isHidden() && on<QPushButton>("lastPageButton")->isHidden());
        // The text ends where the leftmost slot begins.
        const int used = (c.cancel.isValid() ? 1 : 0) + (c.maxPage > 2 ? 2 : (c.maxPage == 2 ? 1 : 0));
        const QRect label = b.frameFromBottom(on<QLabel>("pageInfoLabel"));
        if (!c.text.isEmpty()) {
            // With three pages both paging slots count even if one button is missing. For "1/3"
            // the text ends at 760 - 80 = 680, although the leftmost button is at 720. Type 138
            // uses three slots and ends at 640.
            EXPECT_EQ(label.x() + label.width(), 760 - 40 * used);
        }
    }
}

TEST_F(FuncBar, DefaultDatesPerLayout)
{
    struct Case {
        qint32 type;
        bool history;
        qint32 tradeType;
        QString title;
        bool shown;
        qint32 start, end; // 0: not set
    };
    // Both default ranges span seven days, but types 58, 122 and 136 end one day earlier than the
    // other dated ones. Rows 122, 143 and 142 show that the dates are recorded even when the date
    // fields are hidden.
    const Case cases[] = {
        {58, true, 0, QStringLiteral("查询"), true, 20261204, 20261211},
        {122, false, 0, QStringLiteral("查询"), false, 20261204, 20261211},
        {136, true, 0, QStringLiteral("查询"), true, 20261204, 20261211},
        {57, true, 0, QStringLiteral("查询"), true, 20261205, 20261212},
        {143, false, 0, QStringLiteral("查询"), false, 20261205, 20261212},
        {60, false, 15, QStringLiteral("查询"), true, 20261205, 20261212},
        {142, false, 0, QStringLiteral("查询"), false, 20261205, 20261212},
        // A list without dates after a history: its button refreshes and says so (盘后当日委托 after 历史委托).
        {135, false, 0, QStringLiteral("刷新"), false, 0, 0},
        {6, false, 0, QStringLiteral("刷新"), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        host.history = c.history;
        hub.tradeType = c.tradeType;
        // Zeroed for each row, so dates written by the row before cannot pass for this one, and
        // the zeros expected of the last two rows prove that nothing was written.
        hub.saveDate.nStartDate = hub.saveDate.nEndDate = 0;
        ETradeFuncBarView& b = bar(c.type);
        EXPECT_EQ(on<QPushButton>("refreshButton")->text(), c.title);
        EXPECT_EQ(!on<QDateEdit>("sDate")->isHidden(), c.shown);
        EXPECT_EQ(!on<QLabel>("eDateLabel")->isHidden(), c.shown);
        if (c.shown) {
            EXPECT_EQ(b.frameFromBottom(on<QDateEdit>("eDate")), QRect(255, 2, 105, 21));
        }
        EXPECT_EQ(hub.saveDate.nStartDate, c.start);
        EXPECT_EQ(hub.saveDate.nEndDate, c.end);
    }
    // A picked date goes to the date record.
    bar(57);
    on<QDateEdit>("sDate")->setDate(QDate(2026, 1, 5));
    // Dates are kept as one number, year * 10000 + month * 100 + day: 2026, 1, 5 becomes 20260105.
    EXPECT_EQ(hub.saveDate.nStartDate, 20260105);
}

TEST_F(FuncBar, FundsLinesPerCurrency)
{
    struct Case {
        double rmb, usd, hkd;
        QStringList lines; // rmb, usd, hkd: "" hidden
        int refreshY;
    };
    // A dollar or Hong Kong line needs a positive total. The yuan line also serves as the
    // fallback: it is hidden for 0, 5, 7 but shown for 0, -1, 0, where no total is positive. A
    // second line moves the refresh button by one bar height, 2 - 25 = -23.
    const Case cases[] = {
        {100, 0, 0, {"人民币", "", ""}, 2},
        {100, 5, 0, {"人民币", "美  元", ""}, -23},
        {0, 5, 7, {"", "美  元", "港  币"}, -23},
        {0, -1, 0, {"人民币", "", ""}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rmb * 100 + c.usd * 10 + c.hkd);
        st_zjgfinfo& f = hub.clientinfos->stzjgf;
        f = st_zjgfinfo{};
        f.zzc = {c.rmb, c.usd, c.hkd};
        // Every currency has a balance in every row, yet the first row shows only yuan, so it is
        // the total in zzc and not the balance that brings up a line.
        f.ye = {1.5, 2.25, 3};
        ETradeFuncBarView& b = bar(6, 1, 0, 3);
        const QList<QLabel*> labels = {on<QLabel>("rmbInfoLabel"), on<QLabel>("myInfoLabel"),
                                       on<QLabel>("gbInfoLabel")};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(labels[i]->isHidden(), c.lines[i].isEmpty()) << i;
            if (!c.lines[i].isEmpty()) {
                EXPECT_TRUE(labels[i]->text().startsWith(c.lines[i])) << labels[i]->text().toStdString();
            }
        }
        EXPECT_EQ(b.frameFromBottom(on<QPushButton>("refreshButton")).y(), c.refreshY + 0);
    }
    // The last row hides this label, so the text still holds the amounts of the row before, where
    // the dollar total was 5 and the Hong Kong total 7. Dollars are printed with three decimals,
    // Hong Kong dollars with two.
    EXPECT_EQ(on<QLabel>("myInfoLabel")->text(),
              QStringLiteral("美  元 : 余额:2.250  可用:0.000  可取:0.000  股票市值:0.000  资产:5.000  盈亏:0.000"));
    EXPECT_EQ(on<QLabel>("gbInfoLabel")->text(),
              QStringLiteral("港  币 : 余额:3.00  可用:0.00  可取:0.00  股票市值:0.00  资产:7.00  盈亏:0.00"));
}

TEST_F(FuncBar, BankAndCurrencyChoosers)
{
    // Without bank links nothing is chosen and the session's bank code stays.
    hub.clientinfos->yhxxs.yhmxs.clear();
    hub.inputSave.yhdm = QStringLiteral("kept");
    bar(143);
    EXPECT_FALSE(m_bar->m_pyhmx.has_value());
    EXPECT_EQ(hub.inputSave.yhdm, QStringLiteral("kept"));

    Yhxxmx a, b;
    a.yhdm = QStringLiteral("0102"), a.yhmc = QStringLiteral("工商银行");
    b.yhdm = QStringLiteral("0105"), b.yhmc = QStringLiteral("建设银行");
    hub.clientinfos->yhxxs.yhmxs = {a, b};
    bar(143);
    ASSERT_TRUE(m_bar->m_pyhmx.has_value());
    EXPECT_EQ(hub.inputSave.yhdm, QStringLiteral("0102"));
    EXPECT_EQ(on<QComboBox>("bankComboBox")->currentText(), QStringLiteral("0102  工商银行"));
    EXPECT_TRUE(on<QComboBox>("bankComboBox")->isHidden());
    // Only two banks are loaded, so index 5 is past the end and has to give an empty text.
    EXPECT_EQ(m_bar->comboBoxObjectValueForItemAtIndex(on<QComboBox>("bankComboBox"), 5), QString());

    m_bar->comboBoxSelectionDidChange(on<QComboBox>("bankComboBox"), 1);
    EXPECT_EQ(hub.inputSave.yhdm, QStringLiteral("0105"));
    EXPECT_EQ(host.clicks, QList<qint32>{5});
    // An index past the end drops the chosen bank but leaves the session's code at the last valid
    // choice, 0105.
    m_bar->comboBoxSelectionDidChange(on<QComboBox>("bankComboBox"), 9);
    EXPECT_FALSE(m_bar->m_pyhmx.has_value());
    EXPECT_EQ(hub.inputSave.yhdm, QStringLiteral("0105"));

    EXPECT_EQ(hub.saveDate.nzjlsBZ, 3);
    // The position in the list is not the stored value: index 2 is recorded as 1, both in the date
    // record and in the bar.
    m_bar->comboBoxSelectionDidChange(on<QComboBox>("bzComboBox"), 2);
    EXPECT_EQ(hub.saveDate.nzjlsBZ, 1);
    EXPECT_EQ(m_bar->m_bzdm, 1);

    // Buttons: paging to the host's page action, refresh and cancel to its bar action.
    bar(138, 3, 1, 1300);
    on<QPushButton>("nextPageButton")->click();
    on<QPushButton>("refreshButton")->click();
    on<QPushButton>("chedanButton")->click();
    EXPECT_EQ(host.pages, QList<qint32>{2});
    // The first two fives come from the two bank choices, the one past the end included, and the
    // third from the refresh button; 6 is the cancel button.
    EXPECT_EQ(host.clicks, (QList<qint32>{5, 5, 5, 6})) << "each bank choice asks again";
}

} // namespace
