#pragma once
// The user's self-selected stocks: an ordered list of entries (market number and code) kept in the file
// "VOV.rtf", a keyed archive whose root is the array of entries. Markets 0 to 2 are written "%d%@" ("1999999")
// and form the first group; markets above 2 are written "%d#%@" ("3#123456") and form the extended group.
// One list per user; the main view owns it. Main thread only.

#include "rorezavo/filestamp.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>

class StockArray {
public:
    static constexpr char kFileName[] = "VOV.rtf";

    // init: empty lists; the folder (Application Support + "/mwpd_macosx") is created; the file is not read.
    StockArray();
    // Bytes kept aside whose alert an edit held are taken as told by now (see holdAlerts).
    ~StockArray();
    StockArray(const StockArray&) = default;
    StockArray& operator=(const StockArray&) = default;

    // Rebuilds the lists from the file and answers what it held. A missing file is written from the list as last
    // read or written (empty at start). A file that cannot be read (twice, a moment apart: another program may be
    // half way through writing it) takes nothing away: the list stays as last read or written (empty at start); one
    // with entries that cannot be read (an empty text) gives its other entries. Either way that list takes the
    // file's place in one step that keeps the file's bytes aside (the user is told where, once it stands), unless
    // the file changed since it was read, which is then left as it is and read again at the next look (while it
    // keeps changing and reading damaged, without the moment's wait, and replaced only by a save); a file that
    // cannot be replaced so (a full disk) and anything but a regular file (a pipe, a folder) stay where they are,
    // told once and never written over until they change on disk or, for a file, a save manages to replace it so;
    // the list meanwhile is the one that stands for it. An entry is read without the blanks, tabs and line ends in
    // it. nCount is the number of entries listed.
    std::optional<QStringList> readData();
    // Replaces the file with the list, atomically, unless it holds the list already; false when it could not be
    // written, the file then being as it was. A file changed on disk since it was last read or written is read
    // again first, and the entries this list added or removed since are added to or removed from what it holds
    // (a file that cannot be read holding what it held when last read or written); so is one changed while the new
    // bytes were flushed, looked at again just before they take its place. A file that still changes at every look
    // after a few merges is left as the other program made it, and the save fails (EAGAIN) without writing.
    bool saveData();
    // An edit's one message: from holdAlerts() on, what the list would tell (a damaged file found, kept as it is or
    // set aside) is held instead of shown, and releaseAlerts() ends the hold and gives it, for the edit to tell with
    // its own outcome rather than beside it. Bytes set aside keep their untold mark until the list's next read or
    // save after the release (or its end), by which time the edit has told them: a kill before leaves them to be told
    // by the next start.
    void holdAlerts();
    QStringList releaseAlerts();
    // The errno value of the last save's failure; 0 when it succeeded.
    int saveError() const { return m_saveError; }
    // Takes back the changes a save could not write: the list is again the one the file held when last read or
    // written, which, once changed on disk, is no longer the list from before the change.
    void restoreSaved();

    // False for a negative market, an entry listed already, and a code that would not read back as itself (empty,
    // "null", or with a "#", a blank or a control character in it).
    bool addStockCode(const QString& code, qint32 market);
    bool addStockCode(const QString& entry);
    bool deleteObject(const QString& entry);
    bool deleteObjectWithIndex(qint32 position);
    bool setObjectFrom(qint32 from, qint32 to);
    bool initWithTheArray(const QStringList& entries);
    bool stockInArray(qint32 market, const QString& code);

    // "0": first-group entries concatenated; "1": extended-group entries concatenated.
    QMap<QString, QString> getStockCodeString() const;
    QMap<QString, QString> getStockCodeString2(qint32 start, qint32 num) const;
    QString getStockCode(qint32 start, qint32 num, qint32 index) const;

    static QString entryFor(qint32 market, const QString& code);
    // The market and code of an entry, blanks, tabs and line ends aside.
    static std::pair<qint32, QString> readEntry(const QString& entry);

    QString filePath() const;
    // Where the last unreadable file was moved; empty when none was.
    const QString& setAsidePath() const { return m_setAside; }

    qint32 nCount = 0;
    bool bIsEmpty = true;
    QStringList stockArray;     // first group: markets 0 to 2
    QStringList stockCodeArray; // the list
    QStringList stockExtArray;  // extended group: markets above 2
    QString theFilePath;

private:
    // The file's bytes: those last read or written while the file is still that one (stamp), else read anew. nullopt
    // (and the reason in error) when it cannot be read.
    std::optional<QByteArray> fileBytes(const tagFileStamp& stamp, QString* error, int* cause = nullptr);

    QStringList firstGroupPage(qint32 start, qint32 num) const;
    // The entry as the list keeps it (read back and written anew) and its market; empty when it names no stock.
    static QString keptEntry(const QString& text, qint32& market);
    void append(const QString& entry, qint32 market);
    // The three lists made anew from the entries, each once.
    void rebuild(const QStringList& entries);
    // Shows the alert, or holds it while an edit holds alerts. keptAside, the bytes set aside the alert names, loses
    // its untold mark once the alert was shown.
    void tell(const QString& text, const QString& keptAside = QString());
    // The marks of bytes set aside whose held alerts were released, unless alerts are held (again).
    void settleTold();
    void toldOfKeptAside(const QString& aside);
    // Reads the file changed on disk and makes this list's changes since the last read or write to it.
    void takeChangesOnDisk();
    // Puts the list in the place of the unreadable file, whose bytes are kept aside in the same step; false (and
    // the errno value in error) when it could not, the file then being as it was: EAGAIN when another program
    // changed the file since it was read as unreadable (m_unreadable), which is then no longer taken for it.
    bool replaceUnreadable(int* error);

    // The file as last read or written: every view asks whether its stocks are listed, and an empty list is read
    // again at each question, so the file is read only when it changed.
    tagFileStamp m_stamp;
    QByteArray m_bytes;
    QString m_setAside;
    tagFileStamp m_readStamp; // the file the list was last read from or written to, and what it held
    QStringList m_base;
    tagFileStamp m_unreadable; // the unreadable file left in place, while it is still that one
    QStringList m_unreadableEntries; // what of it reads whole
    bool m_unreadableIsFile = false;
    // The file read as damaged changed under a look or a replacement: another program is writing it. Its next looks
    // take no moment's wait for a second one, and it is not replaced but by a save, until it reads whole.
    bool m_beingWritten = false;
    int m_saveError = 0;
    bool m_unreadableShown = false;
    bool m_keptAsideSettled = false; // what a kill left of an earlier replacement, told once
    bool m_holding = false;
    QStringList m_held;
    QStringList m_untold; // bytes set aside whose held alert was not yet given back
    // How often one save merges a change made while its bytes were flushed before it gives up.
    static constexpr int kMergesPerSave = 3;
    // How long after a look that finds the file damaged it is read once more: another program rewriting it in place
    // is done with a small file by then.
    static constexpr std::chrono::milliseconds kSecondLookAfter{100};
};
