// The cells and colours the query grids add to a reply's rows, and the per-currency funds summary that the funds
// rows carry from one row to the next.

#include "client/trade/ParseRecv.h"

namespace {

bool isEmptyCell(const QString& text)
{
    return text.isEmpty() || text == QStringView(u"－");
}

QString amountText(double value, qint32 currency)
{
    if (!st_zjgfinfo::known(value))
        return st_zjgfinfo::unknownText();
    return QString::asprintf(currency == 1 ? "%.3f" : "%.2f", value);
}

} // namespace

std::function<QDate()>& ParseRecv::today()
{
    static std::function<QDate()> clock = [] { return QDate::currentDate(); };
    return clock;
}

QColor ParseRecv::GetUIColorFromMmbz(const QString& flag)
{
    if (flag == QLatin1String("A"))
        return QColor(Qt::blue);
    if (flag == QLatin1String("V"))
        return QColor(Qt::red);
    switch (flag.toInt()) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 7:
        return QColor(Qt::blue);
    case 0:
    case 6:
        return QColor(Qt::red);
    default:
        return QColor(Qt::black);
    }
}

QColor ParseRecv::GetUIColorFromfdyk(float profit)
{
    return ClientInfo::GetUIColorFromfdyk(profit);
}

QColor ParseRecv::GetUIColorFromJjbs(qint32 flag)
{
    return flag == 1 ? QColor(Qt::red) : QColor(Qt::black);
}

QColor ParseRecv::GetUIColorFromBZ(qint32 currency)
{
    if (currency == 0)
        return QColor(Qt::red);
    return currency == 1 ? QColor(Qt::blue) : QColor(Qt::black);
}

QColor ParseRecv::GetUIColorFromDisplayColor(qint32)
{
    return QColor(Qt::red);
}

QString ParseRecv::GetBzStr(qint32 currency)
{
    return ClientInfo::GetBzStr(currency);
}

QString ParseRecv::fundCurrencyName(qint32 currency)
{
    if (currency == 0)
        return QStringLiteral("人民币");
    return currency == 1 ? QStringLiteral("美元") : QStringLiteral("港币");
}

QueryRow& ParseRecv::getItemData(QueryRow& row, qint32 index, qint32 choice) const
{
    const auto cell = [&](qint32 field) { return getFieldData(index, field); };
    const auto cells = [&](std::initializer_list<qint32> fields) {
        for (const qint32 field : fields)
            row.cells.append(cell(field));
    };
    switch (choice) {
    case 6:
    case 17:
    case 30:
    case 73:
        row.color = GetUIColorFromfdyk(cell(204).toFloat());
        break;
    case 7:
    case 12:
    case 120:
    case 138:
        cells({100, 130});
        row.color = GetUIColorFromMmbz(cell(130));
        break;
    case 10:
        row.cells.append(fundCurrencyName(cell(132).toInt()));
        cells({300, 301, 205, 310, 204});
        row.color = GetUIColorFromfdyk(cell(204).toFloat());
        break;
    case 18:
    case 23:
    case 34:
    case 74:
    case 75:
    case 76:
    case 90:
    case 91:
    case 92:
        row.color = GetUIColorFromMmbz(cell(400));
        break;
    case 19:
    case 21:
        row.color = GetUIColorFromJjbs(cell(411).toInt());
        break;
    case 27:
    case 87:
        cells({400});
        row.color = GetUIColorFromMmbz(cell(400));
        break;
    case 28:
        cells({122, 950, 128, 129, 450, 454, 455, 456, 463, 457, 458, 459, 465, 467, 952, 953, 417, 146, 452, 429,
               408});
        break;
    case 31:
    case 32:
    case 33:
    case 57:
        row.color = GetUIColorFromMmbz(cell(130));
        break;
    case 36:
        row.color = GetUIColorFromfdyk(cell(5528).toFloat());
        break;
    case 58:
    case 59:
    case 211:
        cells({130});
        row.color = GetUIColorFromMmbz(cell(130));
        break;
    case 60:
    case 142: {
        float value = cell(265).toFloat();
        if (value <= 0)
            value = cell(1165).toFloat();
        const QString display = cell(1231);
        row.color = display.isEmpty() ? GetUIColorFromfdyk(value) : GetUIColorFromDisplayColor(display.toInt());
        break;
    }
    case 61:
    case 84:
    case 85:
    case 100:
    case 124:
        row.color = QColor(Qt::red);
        break;
    case 143:
        row.color = GetUIColorFromBZ(cell(132).toInt());
        break;
    default:
        row.color = QColor(Qt::white);
        break;
    }
    return row;
}

QueryRow& ParseRecv::getItemData1(QueryRow& row, qint32 index, qint32 choice, bool& flag) const
{
    flag = true;
    if (choice != 27) {
        row.color = QColor(Qt::white);
        return row;
    }
    if (getFieldData(index, 142) != today()().toString(QStringLiteral("yyyyMMdd"))) {
        flag = false;
        return row;
    }
    const QString side = getFieldData(index, 130);
    row.cells.append(side);
    row.color = GetUIColorFromMmbz(side);
    return row;
}

QueryRow& ParseRecv::getItemData2(QueryRow& row, qint32 index, qint32 choice, ClientInfo* client,
                                  ZjgfInfoClass* zjgf) const
{
    const auto cell = [&](qint32 field) { return getFieldData(index, field); };
    if (choice == 2) {
        const QString code = cell(123);
        row.cells.append(code + (client ? client->gdinfos.GetMainGdStr(code) : QString()));
        row.cells.append(cell(124));
        row.cells.append(GdmxInfo::GetWtTypeStr2(cell(125).toInt()));
        const QString account = cell(121);
        const bool none = isEmptyCell(account) || account == QLatin1String("0");
        row.cells.append(none && client ? client->GetZjzh() : account);
        row.color = QColor(Qt::white);
        return row;
    }
    if (choice != 10 && choice != 69 && choice != 81) {
        row.color = QColor(Qt::white);
        return row;
    }
    const qint32 currency = cell(132).toInt();
    row.cells.append(fundCurrencyName(currency));
    // A currency the summary has no slot for is shown from a scratch record that is kept nowhere.
    const bool counted = currency >= 0 && currency <= 2;
    const qsizetype c = counted ? currency : 0;
    st_zjgfinfo r = counted && zjgf ? zjgf->stzjgf() : st_zjgfinfo{};
    const auto number = [&](double value) { row.cells.append(amountText(value, currency)); };

    // A figure the answer does not give (no such column, or a cell that reads as no number) is unknown, never 0.
    r.kqzj[c] = st_zjgfinfo::numberOrUnknown(cell(302));
    r.ye[c] = st_zjgfinfo::numberOrUnknown(cell(300));
    number(r.ye[c]);
    r.keyong[c] = st_zjgfinfo::numberOrUnknown(cell(301));
    number(r.keyong[c]);
    // The cash the total counts: the balance, where the answer gives one. It holds the cash frozen for waiting
    // orders, which is still the user's; the available funds with those named frozen stand in for it only where the
    // answer has no balance (a server that names no cash frozen made that total fall with every buy that waits).
    // A balance cell that reads as no number ("－", "--") is none: counted as 0 it left the market value alone.
    // Without either the cash is unknown, and so is the total: a sum without it would read as the user's assets.
    const bool balanced = st_zjgfinfo::known(r.ye[c]);
    const double cash = balanced ? r.ye[c] : r.keyong[c];
    st_zjgfinfo::PerCurrency* total = nullptr;
    const st_zjgfinfo::PerCurrency* profit = nullptr;
    // Positions whose answer was refused or never came: their market value and profit are the funds answer's own
    // where it carries them, else unknown; never the 0 of an empty sum.
    const bool positionsUnknown = choice == 10 && !st_zjgfinfo::known(r.zsz[c]);
    if (positionsUnknown)
        r.zsz[c] = st_zjgfinfo::numberOrUnknown(cell(205));
    if (choice == 10 && !st_zjgfinfo::known(r.fdyk[c]))
        r.fdyk[c] = st_zjgfinfo::numberOrUnknown(cell(204));
    if (choice == 10) {
        r.zzc[c] = cash;
        number(r.zsz[c]);
        r.zzc[c] += r.zsz[c];
        total = &r.zzc;
        profit = &r.fdyk;
    } else if (choice == 69) {
        r.jjzzc[c] += cash;
        number(r.jjzsz[c]);
        total = &r.jjzzc;
        profit = &r.jjfdyk;
    } else {
        r.lczzc[c] += cash;
        number(r.lczsz[c]);
        total = &r.lczzc;
        profit = &r.lcfdyk;
    }
    // The frozen and in-transit funds the total counts are unknown where the answer does not give them: a total
    // reckoned from a part read as 0 would read as the user's assets.
    r.djzj[c] = st_zjgfinfo::numberOrUnknown(cell(161));
    if (!balanced)
        (*total)[c] += r.djzj[c];
    r.ztzj[c] = st_zjgfinfo::numberOrUnknown(cell(280));
    // That firm's total assets leave the funds in transit out.
    if (m_nqsid != 53)
        (*total)[c] += r.ztzj[c];
    const QString sent = cell(310);
    r.gtzzc[c] = sent.toDouble();
    // Without the positions, or a part of the total, the total is the one the answer sends, where it sends one.
    if (choice == 10 && (positionsUnknown || !st_zjgfinfo::known((*total)[c])) &&
        st_zjgfinfo::known(st_zjgfinfo::numberOrUnknown(sent)))
        (*total)[c] = st_zjgfinfo::numberOrUnknown(sent);
    if (choice != 10 && !isEmptyCell(sent))
        row.cells.append(sent);
    else
        number((*total)[c]);
    number((*profit)[c]);
    row.color = GetUIColorFromfdyk(float((*profit)[c]));
    if (counted && zjgf)
        zjgf->setStzjgf(r);
    return row;
}
