#pragma once
// One trade reply in decoded form: a table of fields addressed by the server's field ids, or an error record of
// sign, number and text. The trade client also uses it for the error records it makes itself (link failures,
// time-outs, undecodable answers).

#include "client/records/ClientInfo.h"
#include "client/records/TradeSessionRecords.h"
#include "client/wire/TradeReplyFramer.h"
#include "client/wire/TradeReplyLimits.h"

#include <QByteArray>
#include <QColor>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

class ParseRecv {
public:
    ParseRecv();

    // The reply text begins with "0" and was read: a table after its line end, or a line of sign, number and text.
    bool bsucflag = false;
    qint16 nrownum = 0;
    qint16 ncolnum = 0;
    // The table held more rows or columns than the counts above can hold: only the first kMaxCount are kept, and
    // the answer is not whole.
    bool overCount = false;
    // The text ended before the bytes the server sent did (at a zero, or a broken character, with more after it),
    // whether the answer came plain, compressed or enciphered, or the payload yielded fewer bytes than the
    // announced plain length (a body cut on its way), or a compressed text held more than is read: the rows after
    // that point are not read, and the answer is not whole.
    bool cutShort = false;
    static constexpr qint32 kMaxCount = std::numeric_limits<qint16>::max();
    // Line 1 was read whole as a header: columns of an id (a letter, then digits), a title and a flag each, up to
    // the line's last "|", with no line-end character inside. A line of another form where the header stands (a
    // row, a header run together with rows by other line ends) gives columns no cell can be read by.
    bool headerWellFormed = false;
    qint16 nvisiblecolnum = 0;
    QList<QStringList> sData;         // data rows in reply order, cells in column order
    QList<RecvField> sFieldColstr;    // the columns in header order
    QHash<QString, qsizetype> coldict; // decimal field id -> position in sFieldColstr (the later of equal ids)
    quint64 sessionID = 0;
    qint32 nJls = 0;
    qint32 rawlen = 0;      // plain text length, from the reply's header
    qint32 compresslen = 0;
    char bencrypted = 0;    // head byte 3
    char bcompressed = 0;   // head byte 2
    bool btipflag = true;   // views show the text of a link-failure record
    // The answer came after the requester was told its outcome was unknown (its time from the ask had run out
    // while the link was still open): the views show it as the answer to that request.
    bool lateAnswer = false;
    // Made by the trade client for a request it never wrote (refused before the wire, or held for a session that
    // did not come back): an answer's own sign, whatever it is, says nothing of the wire.
    bool notWritten = false;
    // The trade client paired the answer with no request waiting for it: none of its window and request index was
    // on the wire (a late answer, or a server's copy of an earlier answer). It is no request's outcome.
    bool answersNoRequest = false;
    qint32 m_nqsid = 0;
    qint32 nreqindex = 0;
    float m_fiosversion = 0;
    QString psErrorNum;
    QString psErrorData;
    QString psErrorSign;
    // The most the reply's text may hold once inflated; a larger announced length is not decoded.
    qint64 maxTextLength = tradeReplyLimits().text;

    // Parses a reply body (20-byte head, then the payload). 0: parsed as a table or an error line; 3: the body
    // could not be decoded or its text read, and the record reads "S" -104, never a success.
    int parseit(const QByteArray& body);
    // A reply as the trade client frames it: flags and request index from the body's head, lengths from the
    // HTTP header, then parseit.
    int parseFrame(const TradeReplyFrame& frame);
    // The body's transaction key (head bytes 5 to 8): window index above, request index below; 0 for a short body.
    static quint32 transkeyOf(const QByteArray& body);

    // The cell of the row in the column of the field id; the empty text when there is none.
    QString getFieldData(qint32 row, qint32 fieldId) const;
    // The row has one cell for each column of the header, so its cells stand in their columns; a row with a cell
    // more or fewer (a "|" inside a cell, a cell left out) cannot be read by position.
    bool rowIsWhole(qint32 row) const;
    // The column's position among the visible columns; -1 for an unknown field id, 0 for a hidden column.
    qint32 getKivIdIndex(qint32 fieldId) const;
    // Link failures: time-out, not logged in, link down or being rebuilt, session lost.
    bool IsTimeOut() const;
    bool IsTimeOut2() const;
    // The trade client's notice that the server lost the session: the request is held and written again after
    // the relogin, so its own answer is still to come.
    bool IsHeldForRelogin() const;
    // The trade client's record for a request whose link closed (or was reset) before its answer came: no answer,
    // as after a time-out (IsTimeOut2), but told as what happened.
    bool IsLinkClosed() const;
    static QString linkClosedText();
    // The trade client refused it while the link was being rebuilt, before the wire or held for a session that did
    // not come back: nothing was sent. One case of notSent, which alone decides what the user is told.
    bool IsNotSentForReconnection() const;
    // Whether nothing of the request stands at the server, as the trade client knows it: it never wrote it
    // (refused before the wire, also a request held for a session that did not come back or whose time ran out
    // while held), or the server refused it for a session it does not know (423 with the session-loss text, as the
    // trade client tells the loss). Every other failure may have been carried out: an answer that never came
    // ("T"), or the server's own refusal, under whatever sign. The one rule for what the user is told of a
    // request's fate and for what an order's guard takes as sent.
    bool notSent() const;
    // Whether a request that changes something at the server may or may not have been carried out, as far as its
    // requester can tell: written and not answered in time or its link closed (IsTimeOut2), or answered with what
    // cannot be read ("S" -104, as parseit makes it). Told and followed alike; only the first may still be answered
    // late. Queries keep their own rule: an unreadable list is a failed one.
    bool outcomeUnknown() const;
    // Whether an answer's error text counts as the server's loss of the session (with error number 423): servers
    // word it differently ("SESSION无效,请重新登录" among them), and every text that does not sort before
    // "SESSION无效" counts.
    static bool isSessionLostText(const QString& text);
    // What a record tells the request it came for, the one ladder of the views that tell a request's outcome.
    enum class Fate : quint8 {
        NotThisRequest, // answersNoRequest: it changes nothing and tells nothing
        LateUnread,     // the late answer of a request told unknown cannot be read: it stays as it was told
        Late,           // the late answer of a request told unknown: told as that request's, nothing else changes
        HeldForRelogin, // held by the trade client over a relogin: its own answer is still to come
        Done,
        Unknown,        // outcomeUnknown
        NotSent,        // notSent
        Refused,        // the server's refusal, to be told
        Quiet,          // a refusal that asks not to be told
    };
    Fate fate() const;
    void generror();

    // Deciphers the bytes from the offset with the trade-body cipher in force and reads them as a zero-terminated
    // GB 18030 text; nothing when that is not valid. cut, where given, says whether bytes other than zeros followed
    // the zero that ended the text, or the body was shorter than the blocks the announced length fills.
    std::optional<QString> getDecrypt(const QByteArray& buffer, qsizetype offset, bool* cut = nullptr) const;
    // Inflates the bytes from the offset (zlib or gzip) into at most rawLength + 2047 bytes and reads them as a
    // zero-terminated GB 18030 text; nothing on failure, also for a stream that stops before its end. cut as for
    // getDecrypt, and also where the stream held fewer than rawLength bytes or more than are read.
    std::optional<QString> getDepress(const QByteArray& buffer, qsizetype offset, qint32 rawLength,
                                      bool* cut = nullptr) const;
    // Blanks, in place, the bytes that do not form whole GB 18030 characters. Always true.
    static bool cleanHalfCharacter(char* bytes, qsizetype length);

    // ---- cells and colours of the query grids (the query kind is the query index of the paged request)
    // Appends what the kind shows beyond the visible cells of the row, and the row's colour (white by default).
    QueryRow& getItemData(QueryRow& row, qint32 index, qint32 choice) const;
    // Kind 27 keeps only orders of today: for another day the flag turns false and nothing is appended. Other
    // kinds: white.
    QueryRow& getItemData1(QueryRow& row, qint32 index, qint32 choice, bool& flag) const;
    // Kind 2 (holder accounts) and the funds kinds 10, 69 and 81, which also carry the per-currency summary
    // through the rows (none: a zero record kept nowhere). A currency number outside 0 to 2 is shown but left out
    // of the summary. Other kinds: white.
    QueryRow& getItemData2(QueryRow& row, qint32 index, qint32 choice, ClientInfo* client,
                           ZjgfInfoClass* zjgf) const;
    // Today's date as the grids compare it; tests replace it.
    static std::function<QDate()>& today();

    static QColor GetUIColorFromMmbz(const QString& flag);
    static QColor GetUIColorFromfdyk(float profit);
    static QColor GetUIColorFromJjbs(qint32 flag);
    static QColor GetUIColorFromBZ(qint32 currency);
    static QColor GetUIColorFromDisplayColor(qint32 value);
    // 1 "美元", 2 "港币", any other "人民币".
    static QString GetBzStr(qint32 currency);
    // The funds grids' currency cell: 0 "人民币", 1 "美元", any other "港币".
    static QString fundCurrencyName(qint32 currency);
    // Width of a cell text on one line in the system font of size 20, as the columns measure it.
    static qint32 cellWidth(const QString& text);

    // Field ids whose columns are never shown.
    static bool isHiddenField(qint32 fieldId, const QString& title);

    // The attributes the cells are measured with: the system font of the size (the name is not used), the
    // colour, tail truncation, aligned 0 left, 1 right, 2 centred.
    static TextAttributes getAttributes(const QString& fontName, double fontSize, const QColor& color,
                                        qint32 alignment);
    // Kept for the views that call them; they answer constants and change nothing.
    static qint32 getRecvJx(const void* object);
    static qint32 setField();
    static void getStockId(qint32 value);
    static const char* GetSFieldColStr(qint32 value);

private:
    void setError(const char* sign, const char* number, const QString& text);
    void parseTable(const QString& text);
    bool parseErrorLine(const QString& text);
    void parseHeader(QStringView line);
    void parseRow(QStringView line);
};
