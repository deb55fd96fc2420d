// The self-selected list's file read, changed and saved, then read again: any bytes in its place (the input's
// entries in a keyed archive, or the input's bytes as they are), a stock of any market and code added, an entry
// deleted. The first byte chooses the form of the file, the second the market, the third the entry deleted, the
// fourth the length of the code, which follows; the rest is the file.
//
// What must hold: every entry listed is one that reads back as itself and counts in nCount; a stock added is
// listed; the save succeeds, and what was saved reads back as the list that saved it, without a word to the user.

#include "ui/quotes/StockArray.h"

#include "fuzz/FuzzInput.h"
#include "platform/AlertService.h"
#include "platform/BinaryPropertyList.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

int alerts = 0;

QStringList entriesOf(const QByteArray& text)
{
    QStringList entries;
    for (const QByteArray& line : text.split('\n'))
        entries << QString::fromUtf8(line);
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Under TMPDIR when it is set; else on a memory file system where there is one: every save is flushed to the
    // disk. Removed when the run ends.
    const QString shm = QStringLiteral("/dev/shm");
    const bool inMemory = qEnvironmentVariableIsEmpty("TMPDIR") && QDir(shm).exists();
    static QTemporaryDir folder((inMemory ? shm : QDir::tempPath()) + QStringLiteral("/self-selected-XXXXXX"));
    platform::UserFolders::setRoot(folder.path());
    platform::setAlertHandler([](const QString&) {
        ++alerts;
        return 1;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const bool archived = in.byte() % 2 == 0;
    const qint32 market = qint32(in.byte() % 12) - 1;
    const std::uint8_t deleted = in.byte();
    QByteArray code;
    for (std::uint8_t n = in.byte() % 16; n > 0; --n)
        code.append(char(in.byte()));
    const QByteArray rest(reinterpret_cast<const char*>(in.rest()), qsizetype(in.restSize()));

    StockArray list;
    // A fresh folder for each input: the files set aside by the last one go.
    QDir(list.theFilePath).removeRecursively();
    platform::makePrivateFolder(list.theFilePath);
    const QByteArray file = archived ? platform::StringArrayArchive::archive(entriesOf(rest)) : rest;
    FUZZ_CHECK(platform::writeFileAtomically(list.filePath(), file));

    list.readData();
    FUZZ_CHECK(list.nCount == list.stockCodeArray.size());
    for (const QString& entry : std::as_const(list.stockCodeArray)) {
        const auto [read, readCode] = StockArray::readEntry(entry);
        FUZZ_CHECK(read >= 0 && StockArray::entryFor(read, readCode) == entry);
    }
    const QString stock = QString::fromUtf8(code);
    if (list.addStockCode(stock, market))
        FUZZ_CHECK(list.stockInArray(market, stock));
    if (!list.stockCodeArray.isEmpty())
        list.deleteObjectWithIndex(deleted % list.stockCodeArray.size());
    FUZZ_CHECK(list.saveData());

    const int told = alerts;
    StockArray again;
    again.readData();
    FUZZ_CHECK(again.stockCodeArray == list.stockCodeArray);
    FUZZ_CHECK(again.nCount == list.stockCodeArray.size());
    FUZZ_CHECK(alerts == told);
    return 0;
}
