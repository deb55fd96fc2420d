#include "client/protocol/OrderGuard.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

bool sameNumber(const QString& a, const QString& b)
{
    bool okA = false;
    bool okB = false;
    const double x = a.trimmed().toDouble(&okA);
    const double y = b.trimmed().toDouble(&okB);
    return okA && okB && std::fabs(x - y) < 0.0005;
}

// A code (or contract number) cell says which security (or order) a row is only when it names one: empty, "--" or a
// missing column say nothing.
bool namesASecurity(const QString& code)
{
    return std::any_of(code.cbegin(), code.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

// The columns a row of the day's orders is told by: its contract number, code, side, price and quantity. Rows are
// read by the columns the header names, so only a header read whole that names each of them lets a row show the
// order, or the rows show it is not there.
bool namesTheColumnsRead(const ParseRecv& orders)
{
    static constexpr qint32 kRead[] = {146, 140, 130, 145, 144};
    return orders.headerWellFormed && std::all_of(std::begin(kRead), std::end(kRead), [&orders](qint32 field) {
               return orders.coldict.contains(QString::number(field));
           });
}

} // namespace

QString WireOrder::signature() const
{
    QString shownPrice;
    if (!pricePlaceholder) {
        shownPrice = price.trimmed();
        bool priced = false;
        const double value = shownPrice.toDouble(&priced);
        if (priced)
            shownPrice = QString::number(value, 'f', 4);
    }
    QStringList values{QString::number(request), code.trimmed(), QString::number(market), QString::number(flag),
                       QString::number(method), shownPrice, QString::number(quantity), holder,
                       QString::number(bond ? 1 : 0), feature};
    // A collateral transfer the other way, or with another ordinary account, is another order.
    if (request == 111)
        values << QString::number(direction) << counterpart << counterpartSeat << counterpartType;
    return values.join(QLatin1Char('|'));
}

OrderGuard::Standing OrderGuard::standingOf(const QString& signature) const
{
    Standing standing;
    if (signature.isEmpty())
        return standing;
    if (signature == m_unknown) {
        standing.guarded = true;
        standing.checkFirst = !m_stands;
        standing.found = m_found;
        return standing;
    }
    const auto earlier = std::find_if(m_earlier.cbegin(), m_earlier.cend(),
                                      [&signature](const Earlier& e) { return e.signature == signature; });
    if (earlier != m_earlier.cend()) {
        standing.guarded = true;
        standing.found = earlier->found;
    }
    return standing;
}

void OrderGuard::toldUnknown(const WireOrder& order)
{
    const QString signature = order.signature();
    if (!m_unknown.isEmpty() && m_unknown != signature) {
        m_earlier.append({m_unknown, m_found});
        if (m_earlier.size() > kEarlierKept)
            m_earlier.removeFirst();
    }
    m_unknown = signature;
    m_unknownWire = order;
    m_stands = false;
    m_found.clear();
    m_asksAtUnknown = m_asks;
}

void OrderGuard::lateAnswer(const QString& signature, bool placed, const QString& number)
{
    if (signature.isEmpty())
        return;
    if (placed)
        keepKnown(number);
    if (signature == m_unknown) {
        if (placed) {
            m_stands = true;
            m_found = number;
        } else {
            m_unknown.clear();
            m_stands = false;
            m_found.clear();
        }
        return;
    }
    // An order told unknown before the current one: its answer settles it alone.
    for (qsizetype i = 0; i < m_earlier.size(); ++i) {
        if (m_earlier[i].signature != signature)
            continue;
        if (placed)
            m_earlier[i].found = number;
        else
            m_earlier.removeAt(i);
        return;
    }
}

void OrderGuard::lift(const QString& signature)
{
    m_earlier.removeIf([&signature](const Earlier& e) { return e.signature == signature; });
    if (!m_unknown.isEmpty() && m_unknown == signature) {
        m_unknown.clear();
        m_stands = false;
        m_found.clear();
    }
}

void OrderGuard::numberGiven(const QString& number)
{
    keepKnown(number);
}

void OrderGuard::keepKnown(const QString& number)
{
    const QString kept = number.trimmed();
    if (kept.isEmpty() || m_known.contains(kept))
        return;
    m_known.insert(kept);
    m_knownOrder.append(kept);
    if (m_knownOrder.size() > kNumbersKept)
        m_known.remove(m_knownOrder.takeFirst());
}

qint32 OrderGuard::matches(const ParseRecv& orders, qint32 row) const
{
    const WireOrder& sent = m_unknownWire;
    // A field the row does not give readably cannot say it is another order, nor that it is this one.
    bool unreadable = false;
    const QString code = orders.getFieldData(row, 140).trimmed();
    if (!namesASecurity(code))
        unreadable = true;
    else if (code != sent.code.trimmed())
        return 0;
    // The side as the server lists it; a flag other than 0 or 1 cannot say it is another order.
    const QString side = orders.getFieldData(row, 130).trimmed();
    if (sent.sided && ((side == QLatin1String("0") && !sent.buy) || (side == QLatin1String("1") && sent.buy)))
        return 0;
    bool counted = false;
    const double quantity = orders.getFieldData(row, 144).trimmed().toDouble(&counted);
    if (counted && std::fabs(quantity - double(sent.quantity)) > 0.5)
        return 0;
    // The method as the row lists it, where the order went with its method in that field: a market order is not a
    // limit order at the same code, side and quantity, whatever price either lists. A credit order may be listed
    // with its method's place in the list (as sent) or its code.
    if (sent.request == 9 || sent.request == 132) {
        bool listed = false;
        const qint32 method = orders.getFieldData(row, 166).trimmed().toInt(&listed);
        if (listed && method != sent.method && method != sent.creditMethodCode.value_or(sent.method))
            return 0;
    }
    const QString price = orders.getFieldData(row, 145).trimmed();
    bool priced = false;
    price.toDouble(&priced);
    const bool samePrice = sameNumber(price, sent.price);
    if (counted && samePrice && !unreadable)
        return 1;
    return samePrice || !priced || sent.pricePlaceholder ? -1 : 0;
}

OrderGuard::Judgement OrderGuard::judge(const ParseRecv& orders, qint32 pageRows)
{
    Judgement judgement;
    if (m_unknown.isEmpty())
        return judgement;
    // The newest matching row: the order placed for the click, if the server carried it out; a row that may be it
    // stands for it where none is surely it. A row whose cells do not stand in the header's columns cannot be read,
    // and a row of an order known by its contract number is that order: neither shows this one, nor that it is not
    // there. Nor does an answer whose rows were not all read (too many to count, or its text cut short).
    // Nor does an answer without the header a day's orders has ("0" with nothing after its line end, a row where
    // the header should stand, lines run together by other line ends, other columns): its rows cannot be read.
    if (!namesTheColumnsRead(orders)) {
        m_stands = true;
        m_found.clear();
        judgement.verdict = Verdict::Undecided;
        return judgement;
    }
    qint32 found = -1;
    qint32 likely = -1;
    bool cannotTell = orders.overCount || orders.cutShort;
    if (!m_unknownWire.code.trimmed().isEmpty()) {
        for (qint32 row = 0; row < orders.nrownum; ++row) {
            if (!orders.rowIsWhole(row)) {
                cannotTell = true;
                continue;
            }
            const qint32 match = matches(orders, row);
            if (match == 0)
                continue;
            // While the client holds numbers of other orders, a row whose number cannot be read (empty, "--", or
            // no number column) may be one of them.
            const QString number = orders.getFieldData(row, 146).trimmed();
            if (m_known.contains(number) || (!m_known.isEmpty() && !namesASecurity(number))) {
                cannotTell = true;
                continue;
            }
            if (match > 0)
                found = row;
            else
                likely = row;
        }
    }
    if (found < 0)
        found = likely;
    m_stands = true;
    if (found >= 0) {
        // Told as the cell names it, without the blanks a server may pad it with.
        m_found = orders.getFieldData(found, 146).trimmed();
        // From now on the row stands for this order, also against the same order placed again.
        keepKnown(m_found);
        judgement.verdict = Verdict::Found;
        judgement.number = m_found;
        judgement.status = orders.getFieldData(found, 147).trimmed();
        return judgement;
    }
    // A full page may not hold the whole day, and an order without a code cannot be looked for: the check cannot
    // tell, and the order is taken as placed.
    if (cannotTell || m_unknownWire.code.trimmed().isEmpty() || orders.nrownum >= pageRows) {
        m_found.clear();
        judgement.verdict = Verdict::Undecided;
        return judgement;
    }
    m_stands = false;
    m_unknown.clear();
    judgement.verdict = Verdict::NotFound;
    return judgement;
}
