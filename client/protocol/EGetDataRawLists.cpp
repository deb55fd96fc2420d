// The contact-information answer and the list answers that read the trade client's raw reply buffer.

#include "client/protocol/EGetData.h"

#include "client/protocol/ETradeComm.h"
#include "client/wire/SafeBytes.h"
#include "platform/TextCodec.h"

namespace {

// Where the records start behind the success mark of a raw reply.
constexpr qint32 kRawRecordsAt = 20;

} // namespace

// False has two meanings for the stored rows: without an answer lxfsArray keeps its earlier
// content, after a refused one it is empty.
bool EGetData::getLXCXInfo(const ParseRecv* answer)
{
    if (!answer)
        return false;
    // Cleared before the success test, so that a refusal does not leave the rows of an earlier
    // answer behind.
    lxfsArray.clear();
    if (!answer->bsucflag)
        return false;
    for (qint32 row = 0; row < answer->nrownum; ++row) {
        QueryRow item;
        answer->getItemData(item, row, 28);
        lxfsArray.append(QVariant::fromValue(item));
    }
    return true;
}

// Works on the reply already lying in g_TradeComm, so that must be received first. The rows are
// appended; the caller's list is not cleared.
bool EGetData::rawBufferList(QVariantList& list, qint32 choice)
{
    if (!g_TradeComm || g_TradeComm->readData.isEmpty())
        return false;
    const QByteArray& raw = g_TradeComm->readData;
    const qint32 head = g_TradeComm->httpFlag;
    // Stays zero when httpFlag is negative, which leads to the failure branch below.
    char mark = 0;
    if (head >= 0)
        getKivBytes(raw, &mark, KivRange{quint64(head), 1});
    // Success is the character '0', not a zero byte. A failure text is decoded from the mark
    // itself, while records are decoded from 20 bytes further on.
    if (mark != '0') {
        const QString text =
            head >= 0 && head < raw.size() ? decodeGb18030(raw.mid(head)).value_or(QString()) : QString();
        ParseRecv::getRecvJx(&text);
        return false;
    }
    // With httpFlag at 150 the records start at 170. If the reply ends before that, or cannot be
    // decoded, an empty text is parsed.
    const qsizetype from = qsizetype(head) + kRawRecordsAt;
    const QString text = from < raw.size() ? decodeGb18030(raw.mid(from)).value_or(QString()) : QString();
    ParseRecv::getRecvJx(&text);
    // The rows come from the shared parseRecv, so they must be copied out before another answer is
    // parsed.
    for (qint32 row = 0; row < parseRecv.nJls; ++row) {
        QueryRow item;
        parseRecv.getItemData(item, row, choice);
        list.append(QVariant::fromValue(item));
    }
    return true;
}

// This function and the HK ones below differ only in the choice number that getItemData gets.
bool EGetData::getCDCXInfo(QVariantList& list)
{
    return rawBufferList(list, 7);
}

bool EGetData::getGFCXInfoHK(QVariantList& list)
{
    return rawBufferList(list, 30);
}

bool EGetData::getDRWTInfoHK(QVariantList& list)
{
    return rawBufferList(list, 31);
}

bool EGetData::getWTCXInfoHK(QVariantList& list)
{
    return rawBufferList(list, 33);
}

bool EGetData::getCJCXInfoHK(QVariantList& list)
{
    return rawBufferList(list, 34);
}

bool EGetData::getGFBDInfoHK(QVariantList& list)
{
    return rawBufferList(list, 35);
}

bool EGetData::getZJLSInfoHK(QVariantList& list)
{
    return rawBufferList(list, 36);
}

bool EGetData::getIPOLBInfoHK(QVariantList& list)
{
    return rawBufferList(list, 37);
}

bool EGetData::getIPOPHInfoHK(QVariantList& list)
{
    return rawBufferList(list, 38);
}
