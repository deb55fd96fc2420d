// The order form per function: its appearance, the arrangement by the data hub's trade type and the side, the
// retitling once a code's information is known, the two cleaning steps, the base arrangement of every resize and
// the frame around the quote table.

#include "client/protocol/EGetData.h"
#include "ui/kit/FocusControls.h"
#include "ui/kit/NSLabel.h"
#include "ui/trade/ETradeWTView.h"
#include "ui/trade/KivStepper.h"
#include "ui/trade/myTableView2.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

// Places, titles and colours the order form's widgets for the trade type and side. One set of
// widgets serves all functions: dealBorS takes them out of whichever panel holds them and puts
// them into the one the type needs. onviewWillAppear drives the start: it resets the method state,
// refills the combos, calls dealBorS, then sets the keyboard and queries a code already present. A
// widget leaves the form either hidden by takeOut or shrunk to an empty rectangle, and the two are
// undone differently: showPriceRow and dealBarView set geometry but do not show anything.
void ETradeWTView::setSideColor(QWidget* widget, bool buy)
{
    if (!widget)
        return;
    const QString color = buy ? QStringLiteral("red") : QStringLiteral("green");
    // A push button gets the text colour alone; a background rule would also take over its face.
    if (qobject_cast<QPushButton*>(widget))
        widget->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    else
        widget->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
}

void ETradeWTView::place(QWidget* widget, QWidget* container, const QRect& frame)
{
    // A change of parent hides a widget in Qt, hence the show() at the end. The frame is in the
    // container's coordinates, so it is set after the move.
    if (widget->parentWidget() != container)
        widget->setParent(container);
    widget->setGeometry(frame);
    widget->show();
}

void ETradeWTView::takeOut(QWidget* widget)
{
    widget->hide();
    // Parked under the form, the widget no longer depends on the panel it came from, and the form
    // still owns it.
    widget->setParent(this);
}

void ETradeWTView::showPriceRow(bool priceEntry)
{
    QLabel* yuan = labelWithTag(kTagUnitYuan);
    if (priceEntry) {
        m_gppriceText->setGeometry(field(4, 70, 120));
        // Entry and stepper, 120 and 20 wide, span the same 70 to 210 as the label that replaces
        // them. The unused ones get an empty rectangle instead of hide(), so dealBorS, which shows
        // widgets at their current geometry, does not bring them back into view.
        priceStepper->setGeometry(field(4, 190, 20));
        yuan->setText(QStringLiteral("元"));
        xjwtLabel->setGeometry(QRect());
    } else {
        m_gppriceText->setGeometry(QRect());
        priceStepper->setGeometry(QRect());
        yuan->setText(QString());
        xjwtLabel->setGeometry(field(4, 70, 140));
    }
}

void ETradeWTView::placeCodeRows(QWidget* container)
{
    place(gddmCombobox, container, band(1, 70, 140));
    place(m_gpcodeText, container, field(2, 70, 70));
    place(gpnameLabel, container, band(2, 140, 70));
}

// Fills two rows, the maximum in maxRow and the quantity in the one below; both end at x 230. For
// maxRow 6 the quantity stands in row 7.
void ETradeWTView::placeQuantityRows(QWidget* container, qint32 maxRow)
{
    place(maxbuysellLabel, container, field(maxRow, 70, 100));
    place(allnumButton, container, field(maxRow, 170, 40));
    place(gpnumdwLabel, container, field(maxRow, 210, 20));
    place(gpnumText, container, field(maxRow + 1, 70, 120));
    place(numStepper, container, field(maxRow + 1, 190, 20));
    place(gpnumdwLabel2, container, field(maxRow + 1, 210, 20));
}

void ETradeWTView::keepKeyboardInCode()
{
    // The flag holds until a code is typed or the form appears again. Selecting the text lets the
    // next key replace the old code.
    m_bkeepcodeflag = true;
    makeFirstResponder(m_gpcodeText);
    m_gpcodeText->selectAll();
}

void ETradeWTView::onviewWillAppear()
{
    baddflag = true;
    m_bkeepcodeflag = false;
    lastzqdm.clear();
    lastmaxzqdm.clear();
    lastprice.clear();
    lastkyzj.clear();
    ReinitSjwtfs();
    m_bsjwtflag = false;
    if (m_tag == 27 || m_tag == 28) {
        // Set before the refill below, because the method list is chosen by bkcbflag, m_tag and
        // m_setcode.
        bkcbflag = true;
        m_nsjwtfsdm = 10;
    } else {
        m_nsjwtfsdm = 0;
    }
    comboBoxSelectionDidChange(-1, -1); // the quote-method items follow the lists
    // The refill puts back the title shown before, so the default one has to be set after it.
    restoreTitle(bjfsCombobox, m_tag == 27 || m_tag == 28 ? QStringLiteral("盘后定价委托") : QStringLiteral("限价委托"));
    m_nsjfsindex = 0;
    dealBorS();

    const ClientInfo* model = eGetData ? eGetData->clientinfos.get() : nullptr;
    if (model && !model->gdinfos.gddms.isEmpty()) {
        // The holder list may be shorter than when the index was chosen; an index outside it falls
        // back to the first holder.
        if (ngdIndex < 0 || ngdIndex >= model->gdinfos.gddms.size())
            ngdIndex = 0;
        m_gdmx = model->gdinfos.gddms.at(ngdIndex);
        gddmCombobox->clear();
        for (const GdmxInfoRef& holder : model->gdinfos.gddms)
            gddmCombobox->addItem(holder ? holder->GetGdDescribe() : QString());
        // Filling the combo makes its first item current, so the holder in force is selected again
        // afterwards.
        if (m_gdmx && !m_gdmx->GetGdDescribe().isEmpty())
            gddmCombobox->setCurrentIndex(ngdIndex);
    }
    if (m_gdmx && eGetData) {
        eGetData->inputSave.gddm = m_gdmx->gddm;
        eGetData->inputSave.accoutType = qint16(m_gdmx->wttype);
    }
    m_nsjfsindex = 0;
    m_bsjwtflag = false;
    showPriceRow(true);
    takeOverGridRow();
    // Comes after takeOverGridRow, so the keyboard rule sees the fields as that call leaves them.
    makeFirstResponder(keyboardFieldByRule(true));
    rememberKeyboard();
    // A code that is already complete is queried here, since no typing will trigger it.
    if (m_gpcodeText->text().size() == 6)
        QueryGpInfo();
}

void ETradeWTView::dealBorS()
{
    gpnumdwLabel->setText(QStringLiteral("股"));
    // Every shared widget is pulled back first, so none stays behind in the panel of the previous
    // trade type. What the chosen case does not place again stays hidden, as the price entry does
    // for type 8.
    for (QWidget* w : std::initializer_list<QWidget*>{gddmCombobox, m_gpcodeText, numStepper, moneynumText,
                                                      maxbuysellLabel, allnumButton, gpnumdwLabel, gpnumdwLabel2,
                                                      gpnumText, gpnameLabel, bjfsCombobox, m_gppriceText, priceStepper,
                                                      xjwtLabel})
        takeOut(w);
    place(m_gpcodeText, this, field(2, 70, 70));
    place(gddmCombobox, this, band(1, 70, 140));

    const qint32 type = eGetData ? eGetData->tradeType : 0;
    // Shows the panel given and hides the other three; null hides all four.
    const auto showOnly = [this](QWidget* panel) {
        for (QWidget* p : {dbphzView, xqhqView, xjhkView, xgsgView})
            p->setVisible(p == panel);
    };
    switch (type) {
    case 8:
        showOnly(dbphzView);
        myTableView->show();
        place(gddmCombobox, dbphzView, band(2, 70, 140));
        place(m_gpcodeText, dbphzView, field(4, 70, 70));
        place(gpnameLabel, dbphzView, band(4, 140, 70));
        for (QWidget* w : std::initializer_list<QWidget*>{numStepper, moneynumText, maxbuysellLabel, allnumButton,
                                                          gpnumdwLabel, gpnumdwLabel2, gpnumText})
            place(w, dbphzView, w->geometry());
        break;
    case 23:
        showOnly(xqhqView);
        myTableView->show();
        placeCodeRows(xqhqView);
        placeQuantityRows(xqhqView, 3);
        // Types 23, 22 and 24 return early: their panels do not use the side titles and button
        // placing below.
        return;
    case 22:
        showOnly(xjhkView);
        myTableView->hide();
        takeOut(m_gpcodeText); // no code and no holder to choose: the panel has its own rows there
        takeOut(gddmCombobox);
        return;
    case 24:
        showOnly(xgsgView);
        myTableView->hide();
        placeCodeRows(xgsgView);
        place(moneynumText, xgsgView, field(6, 70, 140));
        placeQuantityRows(xgsgView, 7);
        return;
    default:
        showOnly(nullptr);
        myTableView->show();
        for (QWidget* w : std::initializer_list<QWidget*>{gddmCombobox, m_gpcodeText, numStepper, moneynumText,
                                                          maxbuysellLabel, allnumButton, gpnumdwLabel, gpnumdwLabel2,
                                                          gpnumText, gpnameLabel, bjfsCombobox, m_gppriceText,
                                                          priceStepper, xjwtLabel})
            place(w, this, w->geometry());
        break;
    }

    // The side.
    QWidget* container = type == 8 ? dbphzView : this;
    const bool buy = IsBuyGn();
    QLabel* price = labelWithTag(567);
    price->setText(buy ? QStringLiteral("买入价格:") : QStringLiteral("卖出价格:"));
    setSideColor(price, buy);
    // A sale has no funds row, so its maximum and quantity each move up one row, to 5 and 6.
    const qint32 maxRow = buy ? 6 : 5;
    const qint32 numRow = buy ? 7 : 6;
    if (buy) {
        labelWithTag(568)->setGeometry(band(5, leftBlankWidth, 70));
        place(moneynumText, container, field(5, 70, 140));
    } else {
        labelWithTag(568)->setGeometry(QRect());
        // Shrunk, not hidden, because the default case above has just shown it; a buy gives it its
        // rectangle back.
        moneynumText->setGeometry(QRect());
    }
    QLabel* maximum = labelWithTag(569);
    maximum->setText(buy ? QStringLiteral("最大可买:") : QStringLiteral("最大可卖:"));
    maximum->setGeometry(band(maxRow, leftBlankWidth, 70));
    placeQuantityRows(container, maxRow);
    QLabel* quantity = labelWithTag(570);
    quantity->setText(buy ? QStringLiteral("买入数量:") : QStringLiteral("卖出数量:"));
    setSideColor(quantity, buy);
    quantity->setGeometry(band(numRow, leftBlankWidth, 70));
    doneButton->setText(buy ? QStringLiteral("买入下单") : QStringLiteral("卖出下单"));
    colourDoneButton(buy);
    // The offset is measured from the bottom edge, so a sale's button sits 26 higher than a buy's,
    // or 24 when showType is 0. At height 300 that is 111 against 85, or 87.
    const double buttonY = !buy ? viewRect.height() - 189 : viewRect.height() - (showType == 0 ? 213 : 215);
    doneButton->setGeometry(flipped(140, buttonY, 70, 22));
}

// Builds the titles from one word for the side. A repo buy with m_bzyck set gives "出库价格:", "最大可出:"
// and "出库下单"; without m_bzyck the word is "融资" and the maximum reads "最大可融:".
void ETradeWTView::dealTitleS()
{
    const bool buy = IsBuyGn();
    // A repo code reads as a pledge withdrawal (buy) or deposit (sell), else as credit financing or lending.
    const bool pledge = buy ? m_bzyck : m_bzyrk;
    const QString word = !m_bolhg ? (buy ? QStringLiteral("买入") : QStringLiteral("卖出"))
                         : pledge ? (buy ? QStringLiteral("出库") : QStringLiteral("入库"))
                                  : (buy ? QStringLiteral("融资") : QStringLiteral("融券"));
    QString most = !m_bolhg ? (buy ? QStringLiteral("买") : QStringLiteral("卖"))
                   : pledge ? (buy ? QStringLiteral("出") : QStringLiteral("入"))
                            : QStringLiteral("融");
    // Trade type 2 changes only the maximum's title on a buy; the price, quantity and button keep
    // their word.
    if (buy && eGetData && eGetData->tradeType == 2)
        most = QStringLiteral("融");
    labelWithTag(567)->setText(bkcbflag && m_bsjwtflag ? QStringLiteral("保护限价:") : word + QStringLiteral("价格:"));
    setSideColor(labelWithTag(567), buy);
    labelWithTag(569)->setText(QStringLiteral("最大可%1:").arg(most));
    labelWithTag(570)->setText(word + QStringLiteral("数量:"));
    setSideColor(labelWithTag(570), buy);
    doneButton->setText(word + QStringLiteral("下单"));
    colourDoneButton(buy);
    // Follows the method in force, so retitling for a new code does not bring back a price entry
    // that a market method removed.
    showPriceRow(!m_bsjwtflag || bkcbflag);
}

void ETradeWTView::cleanscreen()
{
    m_nsjfsindex = 0;
    // Reads the old flag, so it must come before the flag is cleared.
    if (m_bsjwtflag)
        showPriceRow(true);
    m_bsjwtflag = false;
    restoreTitle(bjfsCombobox, m_tag == 27 || m_tag == 28 ? QStringLiteral("盘后定价委托") : QStringLiteral("限价委托"));
    m_gpcodeText->clear();
    gpnameLabel->setText(QString());
    m_gppriceText->clear();
    gpnumText->clear();
    moneynumText->clear();
    maxbuysellLabel->clear();
    m_nsjwtfsdm = 0;
    m_strzqdm.clear();
    lastzqdm.clear();
    lastmaxzqdm.clear();
    lastprice.clear();
    lastkyzj.clear();
    m_bolzq = false;
    // With the limits at 0, the last two table rows show no price and a click on them takes none.
    fztjg = fdtjg = fkcbxj = 0;
    pkShowArray.clear();
    // Last, because the reset makes the table ask for the members cleared above; with pkShowArray
    // empty it falls back to the plain titles.
    reloadQuoteTable();
}

// Unlike cleanscreen, keeps the code typed and the quote method, and clears what belongs to the
// previous query's answer.
void ETradeWTView::cleanscreen2()
{
    gpnameLabel->setText(QString());
    if (m_bprePriceflag)
        m_bprePriceflag = false; // the host's price stays for this one query
    else
        m_gppriceText->clear();
    gpnumText->clear();
    moneynumText->clear();
    maxbuysellLabel->clear();
    m_strzqdm.clear();
    lastzqdm.clear();
    lastmaxzqdm.clear();
    lastprice.clear();
    lastkyzj.clear();
    m_bolzq = false;
    fztjg = fdtjg = fkcbxj = 0;
    pkShowArray.clear();
    reloadQuoteTable();
}

void ETradeWTView::setFrame(const QRect& frame)
{
    // Set first, since dealBarView computes its positions from viewRect.
    viewRect = frame;
    setGeometry(frame);
    dealBarView();
    update();
    // The model reset is followed by the row heights being set again, which the resized table
    // needs.
    reloadQuoteTable();
}

// Sets the full arrangement with the funds in row 5, the maximum in row 6 and the quantity in row
// 7. It moves widgets without showing them or changing their parent.
void ETradeWTView::dealBarView()
{
    for (qint32 row = 1; row <= titleLabelArray.size(); ++row)
        labelWithTag(kTagFirstTitle + row - 1)->setGeometry(band(row, leftBlankWidth, 70));
    gddmCombobox->setGeometry(band(1, 70, 140));
    m_gpcodeText->setGeometry(field(2, 70, 70));
    gpnameLabel->setGeometry(band(2, 140, 70));
    // The combo ends with the other rows (x 230): in the trade panel where the quote table begins, so that it does
    // not cover the table's rows; in the fast-order window, 236 wide, inside the window, its arrow seen.
    bjfsCombobox->setGeometry(band(3, 70, 232 - 2 - 70));
    m_gppriceText->setGeometry(field(4, 70, 120));
    priceStepper->setGeometry(field(4, 190, 20));
    labelWithTag(kTagUnitYuan)->setGeometry(field(4, 210, 20));
    moneynumText->setGeometry(field(5, 70, 140));
    maxbuysellLabel->setGeometry(field(6, 70, 100));
    allnumButton->setGeometry(field(6, 170, 40));
    gpnumdwLabel->setGeometry(field(6, 210, 20));
    gpnumText->setGeometry(field(7, 70, 120));
    numStepper->setGeometry(field(7, 190, 20));
    gpnumdwLabel2->setGeometry(field(7, 210, 20));
    doneButton->setGeometry(flipped(140, viewRect.height() - 211, 70, 22));
    // The first resize may come before the table is built. Its top lands at height - 245 + 240, 5
    // below the form's top, level with the frame drawn in paintEvent.
    if (myTableView)
        myTableView->setGeometry(flipped(232, viewRect.height() - 245, viewRect.width() - 234, 240));
}

void ETradeWTView::paintEvent(QPaintEvent* event)
{
    EUBase::paintEvent(event);
    const qint32 type = eGetData ? eGetData->tradeType : 0;
    // Types 22 and 24 hide the table, so there is nothing to frame; showType 0 goes without the
    // frame too.
    if (type == 24 || type == 22 || showType == 0)
        return;
    // From the holder combo's right edge, its top level with row 1's top (the collateral transfer's combo stands a
    // row lower, and the frame is raised by its height to keep that top).
    const double top = viewRect.height() - 5;
    const double x = 70 + 140 + 18;
    // The frame is 231 high, 26 more than the table rows' 205. At height 300 it reaches from 295
    // down to 64.
    const double h = 26 + 205;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::gray);
    painter.drawRect(flipped(x, top - h, width() - 232, h));
}
