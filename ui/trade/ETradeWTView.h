#pragma once
// The order-entry form of the trade panel (show type 1) and of the fast-order window (show type 0): holder
// account, security code, quote method, price, quantity and the send button on the left, the five-level order
// book with the limit prices on the right. One form serves every order function; it is built once and then
// moved, hidden and retitled per function. A six-character code asks the quote link for the security's snapshot
// (4651, any market) and, in the trade panel, its order book (4603), and at once the trade link for the code's
// parameters (133), its market taken from the local code table meanwhile, then the maximum quantity (5, 6 or 112,
// skipped when nothing changed since the last query). An order needs only the trade server's answers.
//
// Sources by theme: ETradeWTView.cpp (construction, function ids, quote-method lists), ETradeWTViewLayout.cpp
// (arrangement per function, cleaning), ETradeWTViewInputs.cpp (typing, steppers, combos, quote table),
// ETradeWTViewQuotes.cpp (quote and maximum-quantity requests and the quote replies), ETradeWTViewParams.cpp
// (the code's parameters, funds and trade-server quote), ETradeWTViewSend.cpp and ETradeWTViewReplies.cpp. Coordinates in comments
// are from the lower-left corner, as the layout rule gives them. Main thread only.

#include "client/protocol/OrderGuard.h"
#include "client/records/HolderRecords.h"
#include "client/records/SinHqInfo.h"
#include "client/trade/ParseRecv.h"
#include "ui/kit/ControlDelegates.h"
#include "ui/kit/EUBase.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/showBodyDelegate.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <functional>
#include <optional>

class KivLastField;
class KivStepper;
class NSLabel;
class QAbstractTableModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class customTextFieldFormatter;
class myTableView2;

// What the trade panel's body offers the form.
class BodyDelegate {
public:
    virtual ~BodyDelegate() = default;
    virtual void OnWtSuccess() = 0;
    // The day's orders the form has just opened for an order of unknown outcome are the panel's own query, not the
    // user's: refused during a reconnection, they say nothing (the order's own alert has said what to do).
    virtual void dayOrdersOpenedByTheForm() {}
};

// One shown row of the order book.
struct PkRow {
    QString name;
    QString price;
    QString vol;
};

class ETradeWTView : public EUBase, public getFocusDelegate {
    Q_OBJECT
    // The flags a host sets, readable by their names.
    Q_PROPERTY(bool m_bprePriceflag MEMBER m_bprePriceflag)
    Q_PROPERTY(bool m_brefreshflag MEMBER m_brefreshflag)
    Q_PROPERTY(bool m_bdoublequeryflag MEMBER m_bdoublequeryflag)
    Q_PROPERTY(bool m_bsdmmgnflag MEMBER m_bsdmmgnflag)
public:
    // Control tags.
    enum Tag : qint32 {
        kTagHolder = 1,
        kTagMethod = 2,
        kTagPrice = 3,
        kTagCode = 4,
        kTagQuantity = 5,
        kTagRepayment = 6, // focus on the repayment amount after a refusal
        kTagUnitYuan = 100,
        kTagFirstTitle = 564, // "股东代码:"; row r's title has 563 + r
        kTagNotice = 571,
    };
    static constexpr qint32 kQuoteRows = 12;
    static constexpr double kTableHeight = 205;
    static constexpr int kQuoteRequest = 1;

    // initWithData:theData:showType: registers with the quote and the trade client.
    ETradeWTView(const QRect& frame, EGetData* theData, qint32 showType, QWidget* parent = nullptr);
    ~ETradeWTView() override;

    // ---- hosting: what the trade panel's body and the fast-order window set before each appearance
    qint32 tag() const { return m_tag; }
    void setTag(qint32 value) { m_tag = value; }
    showBodyDelegate* showDelegate() const { return m_showDelegate.get(); }
    void setShowDelegate(showBodyDelegate* delegate) { m_showDelegate = delegate; }
    BodyDelegate* bDelegates() const { return m_bDelegates.get(); }
    void setBDelegates(BodyDelegate* delegate) { m_bDelegates = delegate; }
    // The code and price fields, into which a host writes a preset code and price.
    CustonTextField* gpcodeText() const { return m_gpcodeText; }
    CustonTextField* gppriceText() const { return m_gppriceText; }
    void setM_bprePriceflag(bool value) { m_bprePriceflag = value; }
    void setM_brefreshflag(bool value) { m_brefreshflag = value; }
    void setM_bdoublequeryflag(bool value) { m_bdoublequeryflag = value; }
    void setM_bsdmmgnflag(bool value) { m_bsdmmgnflag = value; }
    // The title label of the main form with that tag, or the "元" label (tag 100); null for any other tag.
    QLabel* labelWithTag(qint32 tag) const { return m_labels.value(tag, nullptr); }

    // ---- function ids and lists (ETradeWTView.cpp)
    bool IsBuyGn() const;
    void ReinitSjwtfs();
    static QString GetGDTypeStr(qint32 type);
    // The quote-method names and codes of the market the combo lists.
    const QStringList& methodNames() const;
    const QStringList& methodCodes() const;

    // ---- layout and life cycle (ETradeWTViewLayout.cpp)
    void onviewWillAppear();
    // The code was filled in from where a list's selection stood, not chosen: the keyboard stays in the code with
    // its text selected, also when the code's quote comes, so that a code typed next replaces it (Return takes it
    // and goes on to the price). Ends with the next code typed or the next opening of the form.
    void keepKeyboardInCode();
    void dealBorS();
    void dealTitleS();
    void cleanscreen();
    void cleanscreen2();
    void setFrame(const QRect& frame);
    void dealBarView();
    // An order on its way: its button is drawn as waiting until its answer or its time-out.
    void startanimate();
    void stopanimate();
    bool IsCanQueryOther() const { return !m_bbusy; }
    void DisableGpCode();
    void EnableGpCode();

    // ---- inputs and quote table (ETradeWTViewInputs.cpp)
    void controlTextDidChange(qint32 fieldTag);
    void controlTextDidEndEditing(qint32 fieldTag);
    void getFocus(qint32) override {}
    void getEnter(qint32 tag) override;
    void getEsc(qint32 tag) override;
    void getKeyUp(QKeyEvent*) override {}
    void priceChange();
    void numChange();
    void allNumClick();
    void AutoCheckWtsl();
    void doneButtonClick();
    // ---- checks, confirmation and sending (ETradeWTViewSend.cpp)
    virtual void doBuySell();
    // ---- the special panels (ETradeWTViewPanels.cpp)
    virtual void xjhkdoBuySell();
    virtual void xgsgdoBuySell();
    virtual void xjhkdoBuySell2();
    void HZFXChoose(qint32 index);
    void HZFXChange();
    void chooseOrdinaryHolder(qint32 index);
    void xjhkpriceChange();
    void xjhkAllMoneyButton();
    // The query-grid row stored for a subscription or a collateral transfer, read once on appearance.
    void takeOverGridRow();
    // The answer of an alert of the form: 1 confirms; tag 0 a confirmation, any other the field at fault.
    void handleResult(qint32 result, qint32 tag);
    // Gives the field at fault the keyboard, its text selected for the retyping.
    void dealErrorFocus(const QString& tag);
    void doBuySell2();
    void doBuySell_Kcb();
    // The risk-product warning before an order: an entry of the client's risk-product list ("#" between entries,
    // "@" between an entry's codes, name parts and warning text, "," inside the first two) that names the code or
    // a part of the security's name asks the user first (tag 18); otherwise the order goes at once.
    void doBuySellFjB();
    void doBuySellFjB1(const QString& warning);
    // An order whose answer never came waits for an answer of the day's orders, asked by the form under this
    // request index, before the same order can be sent again.
    static constexpr qint16 kDayOrdersCheck = 7;
    static constexpr qint16 kDayOrdersQuery = 12; // the paged query of the day's orders
    void askDayOrders();
    // The method code at that position of the market's list; 0 for another market.
    qint32 methodCodeAt(qint32 index) const;
    qint32 numberOfItemsInComboBox(qint32 comboTag) const;
    QString comboBoxObjectValueForItemAtIndex(qint32 comboTag, qint32 index) const;
    void comboBoxSelectionDidChange(qint32 comboTag, qint32 index);
    qint32 numberOfRowsInTableView() const { return kQuoteRows; }
    // The cell's text and colour of the quote table, by column "name", "price" or "vol".
    QString tableObjectValue(const QString& column, qint32 row) const;
    QColor tableCellColor(const QString& column, qint32 row) const;
    void singleClick(qint32 row);
    // Repaints the quote table from pkShowArray and the limits.
    void reloadQuoteTable();

    // ---- quotes and maximum quantity (ETradeWTViewQuotes.cpp)
    void QueryGpInfo();
    void OnQueryHq();
    void OnQueryHq2();
    void GetZstFxtHqData();
    void refreshHqData();
    void OnReceiveData(qint32 funcId, qint32 reqIndex, const HqResultData& result) override;
    // The two quote answers once parsed: the snapshot (4651) and the order book (4603).
    void dealSnapshot(const QList<SinHqInfo>& records);
    void dealOrderBook(const QList<SinHqInfo>& records);
    void dealPKArray1(const SinHqInfo& info);
    void SwitchToZst();
    void OnUpdateSetCode(qint32 market);
    void OnGpMaxBuySell();
    void getMRMCFlag();
    // ---- replies (ETradeWTViewReplies.cpp)
    // The text an order's answer is shown with.
    QString orderAnswerText(const ParseRecv& parser, bool repayment) const;
    void dealOrderAnswer(ParseRecv& parser, bool repayment);
    void dealHoldings(const ParseRecv& parser);
    void getXJHKData();
    void getDBPHZGDDMData();
    void OnCxSc();
    // ---- the code's parameters from the trade server (ETradeWTViewParams.cpp): 133, 51, 4 and 62
    // An answer taken as the current code's (dealParametersRecord decides), or a refusal.
    void dealParameters(const ParseRecv& parser);
    void dealFundsAndName(const ParseRecv& parser);
    void dealTradeQuote(const ParseRecv& parser);
    void dealMarketOfCode(const ParseRecv& parser);
    // The order-book rows from row 0 of a trade reply.
    void dealPKArray(const ParseRecv& parser);
    using EUBase::OnReceiveData;
    bool OnReceiveData(qint32 reqIndex, ParseRecv* parser) override;

    // One reading of numbers typed or received: a text that is not a number reads as 0, and digit runs beyond the
    // type's range saturate instead of overflowing.
    static double numberOf(const QString& text);
    static qint32 intOf(const QString& text);
    static qint64 int64Of(const QString& text);
    // The price text with the form's decimals.
    QString priceText(double value) const;

    // The widget that last got the keyboard focus from the form.
    QWidget* firstResponder() const { return m_firstResponder; }
    void makeFirstResponder(QWidget* widget);
    // The field the form gives the keyboard to, by its rule rather than by which answer comes last. At the opening
    // the code, but in the fast-order window with its code given (locked) the quantity, the price being the form's
    // to fill. Once the code's answers come: the price in the trade panel, the quantity in the fast-order window
    // (for a buy and a sell alike).
    QWidget* keyboardFieldByRule(bool opening) const;
    // An answer for the code gives the keyboard to the field of the rule, but only where the trader has neither
    // moved it nor typed in its field since the code was asked (or since an answer last put it there), and never
    // while the code keeps it (keepKeyboardInCode).
    void answerTakesKeyboard();
    // A price an answer put into the price field that holds the keyboard the answers gave, untouched by the trader
    // since, is selected, so that the price typed replaces it whichever came first, the keyboard or the price.
    void priceProposed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void dealErrorFocusStep(const QString& tag);
    // The unit tests set up a security's state that only a whole road through both servers would otherwise give.
    friend struct ETradeWTViewProbe;

    // ---- identity and hosting
    qint32 showType = 0;
    QRect viewRect;
    float leftBlankWidth = 2;
    bool m_bsdmmgnflag = false;

    // ---- controls of the main form
    QComboBox* gddmCombobox = nullptr;
    CustonTextField* m_gpcodeText = nullptr;
    NSLabel* gpnameLabel = nullptr;
    QComboBox* bjfsCombobox = nullptr;
    CustonTextField* m_gppriceText = nullptr;
    KivStepper* priceStepper = nullptr;
    QLineEdit* xjwtLabel = nullptr;
    QLineEdit* moneynumText = nullptr;
    QLineEdit* maxbuysellLabel = nullptr;
    QPushButton* allnumButton = nullptr;
    QLabel* gpnumdwLabel = nullptr;
    QLabel* gpnumdwLabel2 = nullptr;
    CustonTextField* gpnumText = nullptr;
    KivStepper* numStepper = nullptr;
    QPushButton* doneButton = nullptr;
    QLabel* gztsLabel = nullptr;
    myTableView2* myTableView = nullptr; // the quote table; it scrolls itself
    // The four panels of the functions with a form of their own share the form's coordinates: collateral
    // transfer, securities repayment, cash repayment, subscription. Their own controls are added by the panels' code.
    QWidget* dbphzView = nullptr;
    QWidget* xqhqView = nullptr;
    QWidget* xjhkView = nullptr;
    QWidget* xgsgView = nullptr;
    QComboBox* PTgddmCombobox = nullptr; // the ordinary account's holder in the collateral transfer
    QComboBox* HZFXCombobox = nullptr;   // the transfer's direction
    QStringList HZFXArray;
    QComboBox* BZCombobox = nullptr; // the repayment's currency
    QStringList BZArray;
    QLineEdit* kyjeLabel = nullptr; // available for repayment
    QLineEdit* xhkeLabel = nullptr; // due
    QPushButton* xhkeAllMoneyButton = nullptr;
    CustonTextField* xjhkpriceText = nullptr; // the repayment amount
    KivStepper* xjhkpriceStepper = nullptr;
    qint32 xjhkpriceValue = 50;
    QLineEdit* sgjgLabel = nullptr; // subscription price, lower and upper limit
    QLineEdit* sgxxLabel = nullptr;
    QLineEdit* sgsxLabel = nullptr;
    QStringList titleLabelArray;
    QStringList pkTitleArray;
    QList<PkRow> pkShowArray;

    // ---- security state
    QString m_strzqdm;
    qint32 m_setcode = 0;
    qint32 m_xsflag = 2;
    bool bkcbflag = false;
    bool m_blastkcbflag = false;
    qint32 m_nlastsetcode = 0;
    bool m_bolzq = false;
    bool m_bolhg = false;
    bool m_bzyck = false;
    bool m_bzyrk = false;
    bool isGZNHG = false;
    qint32 m_ngzdw = 0;
    float fztjg = 0, fdtjg = 0, fkcbxj = 0, currClose = 0;
    qint32 m_fzdsl = 100;
    qint32 m_fzgsl = 100000;
    qint32 iVolSpinBuy = 100, iVolSpinSell = 100;
    float m_dPriceSpinBuy = 0.01f, m_dPriceSpinSell = 0.01f;
    qint32 xgsgMSGS = 100;
    std::optional<ParseRecv> m_pGFCXParsers;
    float wtPrice = 0;

    // ---- input state
    GdmxInfoRef m_gdmx;
    qint32 ngdIndex = 0;
    qint32 m_nsjwtfsdm = 0;
    qint32 m_nsjfsindex = 0;
    bool m_bsjwtflag = false;
    quint8 nlastsjwtflag = 255;
    QStringList m_szsjwtfsmc, m_nszsjwtfsdm, m_shsjwtfsmc, m_nshsjwtfsdm;
    qint32 priceValue = 50, numValue = 50;
    qint32 wtfsOrder = 0, m_strMRMCFlag = 0, lastbsflag = -1;
    QString lastzqdm, lastmaxzqdm, lastprice, lastkyzj;
    bool m_bbusy = false;
    bool m_bprePriceflag = false;
    bool m_brefreshflag = false, m_bdoublequeryflag = false, m_bOnlyRunOne = true;
    bool m_bfirstqueryflag = false, m_bfirstalertflag = false, btradesucflag = false, bpopupflag = false,
         bsdmmflag = false, baddflag = true;
    // The snapshot of the code's latest query has been taken as its first answer: only a book asked after it ends
    // that query's first answers (a book asked for the same code by the query before may come in between).
    bool m_bfirstsnapshotflag = false;
    // The code's latest query has had its first quote answer, with a record or without one.
    bool m_firstQuoteCame = false;
    bool m_bkeepcodeflag = false;
    // Where the keyboard stood when the code was asked (or the form opened), then wherever an answer put it; null
    // once the trader has typed in that field or the keyboard has left it since. An answer moves the keyboard only
    // from there.
    QPointer<QWidget> m_answerKeyboard;
    void rememberKeyboard();
    void traderTyped(QWidget* field);
    // The form's field (not a button) that last held the keyboard, and the one of them an order was sent from
    // (下单 pressed, by Return in it or by the button reached from it). A question about the order cancelled gives
    // the keyboard back there, for the trader to correct the order.
    KivLastField* m_lastField = nullptr;
    QPointer<QWidget> m_sentFrom;
    void backToSentField();

    // An order as the user confirms it: made once, when the send is pressed and its checks have passed. The
    // confirmation is drawn from it, it goes on the wire as it is, and the guard keeps it.
    struct OrderValue {
        WireOrder wire;
        qint32 tradeType = 0;
        qint32 methodCode = 0; // the quote method's code, also where the wire names its place in the list
        qint32 unit = 0;       // m_ngzdw the quantity was counted in
        bool star = false;     // sent as a STAR-market order
        bool market = false;   // a market method: no price of the user's goes with it (a STAR one's is its protection)
        bool second = false;   // the user asked for it as a second order of one told unknown
        // What the confirmation shows, as the user typed or chose it.
        QString name, methodName, priceText, quantityText, holderText;
    };
    std::optional<OrderValue> m_order; // confirmed or being confirmed; gone once sent
    // The order the form holds now, sent as a STAR-market order (132) or an ordinary one.
    OrderValue makeOrder(bool star);
    OrderValue makeRepayment() const;
    // The confirmation text of an order of the main form.
    QString confirmationText(const OrderValue& order);
    // The guard's say on the order: false when it must not go now (the day's orders are asked first, or the user
    // declined a second order).
    bool guardLetsGo(OrderValue& order);
    // Why the confirmed order can no longer go as confirmed: the form learnt something while the box was open
    // (another code, market or unit, a method the market does not offer). Empty while it can.
    QString whyNoLongerValid(const OrderValue& order) const;
    void sendOrder(const OrderValue& order);
    QString m_sentOrder;  // the signature of the order last sent
    WireOrder m_sentWire; // the order last sent, as it went out
    QString m_unknownHere; // the signature of this form's order last told unknown, whose late answer may come
    QString m_liftOnWire;  // a second order sent: the guard of its signature goes once it is known on the wire
    // The code whose market and trade parameters have come (its 133 answer, or the local table in its place):
    // until then an order of it would go on a guess of market, method list and unit.
    QString m_knownCode;
    // The code whose market the form has taken (from the local code table as soon as the code is complete, from
    // the quote, or from its parameters' answer), so that a second source naming the same market changes nothing.
    QString m_marketCode;
    // The code whose parameters were last asked, and the market known when they were (-1: none yet, so the
    // answer's row names it).
    QString m_parametersCode;
    qint32 m_parametersMarket = -1;
    // The code's parameters were asked and no answer came (not sent, or none in its time): what the user reads
    // at the next order, which asks them again, as nothing else will until the code is typed anew. Empty while
    // an answer is on its way.
    QString m_parametersLost;
    // The funds' answer found no price while the code's first quote was still on its way: the trade server's
    // quote is asked only if the quote brings none. A quote that never comes leaves the price to the user.
    bool m_tradeQuoteAwaitsSnapshot = false;
    // The codes this form's questions of one kind went for. The trade client hands each question one record (its
    // answer, or its own record of why none came) in the order it settles them: the answers in the order asked,
    // a refusal before the request went out at once, ahead of the answers of the questions still queued. Each
    // record takes the first code; one held for a relogin or come after its question was told takes none. A
    // record then answers the code it took, whatever it names or, being a refusal, cannot name.
    struct AskedCodes {
        QStringList codes; // in the order their records come
        // The question being handed to the trade client: a record that comes before the hand-over returns (a
        // request refused as it is built) is its own.
        std::optional<QString> sending;
        bool sendingAnswered = false;
        // The code the record in hand answers; none where no question waits (a record the form did not ask).
        std::optional<QString> take();
        bool waitsFor(const QString& code) const { return codes.contains(code); }
    };
    AskedCodes m_parametersAsked;      // 133
    AskedCodes m_fundsAsked;           // 51
    AskedCodes m_maximumAsked;         // 5, by the question (maximumQuestion) rather than the code
    AskedCodes m_transferMaximumAsked; // 112
    // Hands the question of reqIndex for the code to the trade client by send, its code placed where its record
    // will come among those of the same kind: behind them when it is queued; refused before it goes out, behind
    // the records already settled and ahead of those of questions still queued. Questions no record will come for
    // any more (a logout drops what was held without one) are dropped first.
    void askTrade(AskedCodes& asked, qint32 reqIndex, const QString& code, const std::function<void()>& send);
    // The code's parameters were asked again at once for an answer that did not name the code; another such
    // answer is told at the next order, which asks again.
    bool m_parametersAskedAgain = false;
    // Whether the record in hand (133, 51) answers the current code's question; each takes its question's place.
    // paired: it took the place of a question (for the current code, when current).
    bool parametersRecordIsCurrent(const ParseRecv& parser, bool& paired);
    // The funds' (51) and the maximums' (5, 112) record: one for a code typed before, or naming another code, is
    // not the current code's.
    bool recordIsCurrent(AskedCodes& asked, const ParseRecv& parser);
    // Whether the maximum the form asks now is a collateral transfer's (112) rather than a trade's (5): an answer
    // of the other kind answers a question the form no longer asks.
    bool asksTransferMaximum() const;
    // Whether the maximum the form asks now is what a sale may sell, read from the holdings (6).
    bool asksHoldings() const;
    // The maximum's question (5) as the form stands: code, holder, function, quote method and price. Its answer comes
    // back under the request index only, so the form remembers the question each went for.
    QString maximumQuestion() const;
    // Whether the maximum's record in hand (5) answers the question in force: the latest one asked for the form as
    // it stands. One for another code, holder, side, method or price, or asked before the same question went again,
    // is not. One of the question in force that brought no answer (IsTimeOut) has it asked again (askMaximumAgain).
    bool maximumRecordIsCurrent(const ParseRecv& parser);
    // The question whose answer the maximum field shows, and the figure it gave; empty while it shows none.
    QString m_maximumShownFor, m_maximumShownFigure;
    // The question in force got no answer: it is asked again while the field shows none. Once only by the form
    // itself (m_maximumAskedAgain): a record of that second question without an answer leaves the next ask to the
    // trader or to an answer, so that a server slower than the wait is not asked again and again.
    void askMaximumAgain();
    QString m_maximumAskedAgain;
    bool m_askingMaximumAgain = false;
    // The price or the holder changed: a maximum shown for another price or holder answers a question the form no
    // longer asks.
    void maximumQuestionMoved();
    // A record of the parameters' question (133), not held for a relogin; link: one of the trade client's link
    // failures.
    void dealParametersRecord(const ParseRecv& parser, bool link);
    // Asks the code's parameters (133) on the trade link, whatever the quote link does.
    void askParameters();
    // Asks the account's funds and the code's name (51).
    void askFundsAndName();
    // The funds field holds a figure a funds answer gave (not "--" for one that had none, nor empty before it).
    bool fundsGiven() const;
    // The parameters were asked before anything named the code's market, and nothing has named it since.
    bool marketUnknown() const;
    // What the user reads when the parameters' question got no answer that names the code's market: which server
    // did not answer or why the question did not get through, and that it is asked again.
    static QString parametersNotTakenText(const ParseRecv& parser);
    // The end of the funds' answer: the maximum once a price is there, else the trade server's quote.
    void maximumOrTradeQuote();
    // The tickets of the day's orders this form asked, oldest first; each answer takes one.
    QList<quint64> m_dayOrderTickets;
    OrderGuard* orderGuard() const;
    // Looks for the order of unknown outcome in the day's orders and tells the user what was found.
    void judgeUnknownOrder(const ParseRecv& orders);

    void buildForm();
    void buildQuoteTable();
    void buildPanels();
    void nameControls();
    QLabel* titleLabel(qint32 row, const QString& text);
    // A rectangle given from the lower-left corner of the form, as a widget geometry.
    QRect flipped(double x, double y, double w, double h) const;
    // Row k's band (26 high, bottom at H − 26k − 5), and a field's place in it (22 high, 2 above the bottom).
    QRect band(qint32 row, double x, double w) const;
    QRect field(qint32 row, double x, double w) const;
    void place(QWidget* widget, QWidget* container, const QRect& frame);
    // Holder (row 1), code and name (row 2) in the container.
    void placeCodeRows(QWidget* container);
    // Maximum with "全部" and unit in row maxRow, quantity with stepper and unit in the row below.
    void placeQuantityRows(QWidget* container, qint32 maxRow);
    void takeOut(QWidget* widget);
    void showPriceRow(bool priceEntry);
    void setSideColor(QWidget* widget, bool buy);
    // The order button in the side's colour, or drawn as waiting while an order is on its way.
    void colourDoneButton(bool buy);
    void restoreTitle(QComboBox* combo, const QString& title);
    void applySelectedHolder(const GdmxInfoRef& holder);
    qint32 methodIndexOfTitle() const;
    void refuse(const QString& text, qint32 tag);
    // A modal question with "确定" and "取消"; 1 for "确定".
    qint32 askUser(const QString& message, const QString& text);
    qint32 sentQuantity() const;
    // The choice of quote method keeps its name on the lists of a new market, at its place there.
    void keepMethodOnNewList();
    bool isMarketMethod(qint32 code) const;
    // A reply names the form's code (any code for a subscription).
    bool isOwnCode(const ParseRecv& parser) const;
    void storeParameters(const ParseRecv& parser, qint32 row);
    void storeBrokerMethods(const ParseRecv& parser, qint32 row);
    // A market method stays a market method on the new list: its second entry, or the limit order without one.
    void moveToSecondMethod();

    KivWeak<showBodyDelegate> m_showDelegate;
    KivWeak<BodyDelegate> m_bDelegates;
    qint32 m_tag = -1;
    QMap<qint32, QLabel*> m_labels;
    customTextFieldFormatter* m_codeFormatter = nullptr;
    customTextFieldFormatter* m_priceFormatter = nullptr;
    customTextFieldFormatter* m_numFormatter = nullptr;
    QAbstractTableModel* m_quoteModel = nullptr;
    QWidget* m_firstResponder = nullptr;
};
