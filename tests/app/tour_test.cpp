// The tour program run whole against the loopback market and trade servers as child processes on free ports: a
// home unpacked from the shipped archive names the market's Inet port, a bundle names its quote port and the trade
// server's. Each step's line says what the screen held, each picture is no blank frame, and nothing secret is
// printed. With the quote site gone the tour names the quote login as the step that failed. Tours ended by a
// signal or cut short at their password steps leave the trade site with the demo password, or the next tour puts it
// back.

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/UserFolders.h"
#include "rorezavo/unzipfiles.h"
#include "support/Patience.h"
#include "ui/trade/TradeLoginRoad.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

// A server child that prints the ports it listens on in its first line.
class ServerChild {
public:
    bool start(const QString& program, const QStringList& arguments)
    {
        process.setProgram(program);
        process.setArguments(arguments);
        process.start();
        if (!process.waitForStarted(support::kPatienceMs))
            return false;
        return QTest::qWaitFor([&] {
            banner += QString::fromUtf8(process.readAllStandardOutput());
            return banner.contains(QLatin1Char('\n')) || process.state() == QProcess::NotRunning;
        }, support::kPatienceMs) && banner.contains(QLatin1Char('\n'));
    }
    ~ServerChild()
    {
        process.kill();
        process.waitForFinished(support::kPatienceMs);
    }
    QProcess process;
    QString banner;
};

bool replaceIn(const QString& path, const QByteArray& from, const QByteArray& to, int expected)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    file.close();
    if (text.count(from) != expected)
        return false;
    text.replace(from, to);
    return platform::writeFileAtomically(path, text);
}

bool copyFolder(const QString& from, const QString& to)
{
    for (QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

// A frame that shows something: several colours over a sample of its pixels.
int coloursIn(const QImage& picture)
{
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += qMax(1, picture.height() / 50))
        for (int x = 0; x < picture.width(); x += qMax(1, picture.width() / 50))
            colours.insert(picture.pixel(x, y));
    return int(colours.size());
}

// The moment of Beijing time both servers stand at: a Wednesday mid-morning, every stock trading.
const QString kMarketMoment = QStringLiteral("2026-12-16 10:30");

class TourRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        home = folder.filePath(QStringLiteral("user/Caches/home"));
        // The home as the application unpacks it, stamped with its version so that it is used as it is.
        QDir().mkpath(folder.filePath(QStringLiteral("user/Caches")));
        ASSERT_TRUE(UnZipFiles(QH_HOME_ZIP, QFile::encodeName(folder.filePath(QStringLiteral("user/Caches/")))));
        ASSERT_TRUE(platform::writeFileAtomically(
            home + QStringLiteral("/syscfg/version.plist"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>"
            "CFBundleShortVersionString</key>\n\t<string>" QH_HOME_STAMP "</string>\n</dict>\n</plist>\n"));
        bundle = folder.filePath(QStringLiteral("bundle"));
        ASSERT_TRUE(copyFolder(QStringLiteral(QH_TOUR_RESOURCES), bundle));

        inetPort = "7711";
        tradePort = "7708";
        ASSERT_NO_FATAL_FAILURE(startServers());
    }
    // Starts the market and the trade server afresh, as run.sh does at each run (the market over the same root key
    // and file folders), and points the home and the bundle at their ports.
    void startServers()
    {
        market.reset(new ServerChild);
        trade.reset(new ServerChild);
        ASSERT_TRUE(market->start(QStringLiteral(QH_MARKET_SERVER),
                                  {QStringLiteral("--clock"), kMarketMoment, QStringLiteral("0"), QStringLiteral("0"),
                                   home + QStringLiteral("/Certificate"),
                                   folder.filePath(QStringLiteral("store"))}))
            << market->banner.toStdString();
        const QRegularExpressionMatch ports =
            QRegularExpression(QStringLiteral("quotes (\\d+), Inet (\\d+)")).match(market->banner);
        ASSERT_TRUE(ports.hasMatch()) << market->banner.toStdString();
        const QByteArray oldQuotePort = quotePort, oldInetPort = inetPort, oldTradePort = tradePort;
        quotePort = ports.captured(1).toLatin1();
        inetPort = ports.captured(2).toLatin1();
        ASSERT_TRUE(trade->start(QStringLiteral(QH_TRADE_SERVER),
                                 tradeOptions + QStringList{QStringLiteral("--clock"), kMarketMoment,
                                                            QStringLiteral("127.0.0.1"), QStringLiteral("0")}))
            << trade->banner.toStdString();
        const QRegularExpressionMatch tradeAt = QRegularExpression(QStringLiteral(":(\\d+)\\s")).match(trade->banner);
        ASSERT_TRUE(tradeAt.hasMatch()) << trade->banner.toStdString();
        tradePort = tradeAt.captured(1).toLatin1();

        ASSERT_TRUE(replaceIn(home + QStringLiteral("/syscfg/rudiv.xml"), "Port=\"" + oldInetPort + "\"",
                              "Port=\"" + inetPort + "\"", 3));
        ASSERT_TRUE(replaceIn(bundle + QStringLiteral("/eTrade.xml"), "Port=\"" + oldTradePort + "\"",
                              "Port=\"" + tradePort + "\"", 1));
        if (quotesPointed) {
            ASSERT_TRUE(replaceIn(bundle + QStringLiteral("/eTrade.xml"), "Port=\"" + oldQuotePort + "\"",
                                  "Port=\"" + quotePort + "\"", 1));
        }
    }
    void TearDown() override
    {
        // The folder goes by its bytes: the market writes its root keys read-only, and the self-selected group's
        // block file is named in GBK bytes, which the temporary folder cannot remove by name.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(folder.path()).toStdString(), ignored);
    }
    // A port nothing listens on: a trade server of our own, closed again.
    static void closedPort(QByteArray& port)
    {
        ServerChild gone;
        ASSERT_TRUE(gone.start(QStringLiteral(QH_TRADE_SERVER), {QStringLiteral("127.0.0.1"), QStringLiteral("0")}));
        port = QRegularExpression(QStringLiteral(":(\\d+)\\s")).match(gone.banner).captured(1).toLatin1();
        ASSERT_FALSE(port.isEmpty()) << gone.banner.toStdString();
        gone.process.kill();
        ASSERT_TRUE(gone.process.waitForFinished(support::kPatienceMs));
    }
    void pointQuotesAt(const QByteArray& port)
    {
        ASSERT_TRUE(replaceIn(bundle + QStringLiteral("/eTrade.xml"), "Port=\"7709\"", "Port=\"" + port + "\"", 1));
        quotesPointed = port == quotePort;
    }
    // Runs the tour to its end; its lines are kept in lines. onOutput sees the output so far as it comes.
    int runTour(const QString& pictures, const std::function<void(const QByteArray&)>& onOutput = {})
    {
        QDir(pictures).removeRecursively();
        QProcess tour;
        QByteArray soFar;
        if (onOutput)
            QObject::connect(&tour, &QProcess::readyReadStandardOutput, [&] {
                soFar += tour.readAllStandardOutput();
                onOutput(soFar);
            });
        tour.setProgram(QStringLiteral(QH_TOUR));
        tour.setProcessEnvironment(environment);
        tour.setArguments({pictures, QStringLiteral("--bundle"), bundle, QStringLiteral("--user"),
                           folder.filePath(QStringLiteral("user"))});
        tour.start();
        EXPECT_TRUE(tour.waitForStarted(support::kPatienceMs));
        running = &tour;
        // Generous: every step has its own limit inside the tour. The loop runs meanwhile, so that the servers'
        // output reaches whoever follows it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return tour.state() == QProcess::NotRunning; }, 30 * 60 * 1000));
        tour.waitForFinished(support::kPatienceMs);
        running = nullptr;
        output = QString::fromUtf8(soFar + tour.readAllStandardOutput());
        errors = QString::fromUtf8(tour.readAllStandardError());
        lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return tour.exitStatus() == QProcess::NormalExit ? tour.exitCode() : -1;
    }
    QString lineOf(const QString& step) const
    {
        static const QRegularExpression stepLine(QStringLiteral("^(?:ok|FAIL)\\s+\\d+\\s+([^:]+):"));
        for (const QString& line : lines)
            if (stepLine.match(line).captured(1) == step)
                return line;
        return QString();
    }

    QTemporaryDir folder;
    QString home, bundle;
    std::unique_ptr<ServerChild> market, trade;
    QByteArray quotePort, inetPort, tradePort;
    QStringList tradeOptions; // the trade server's, before its clock and address
    bool quotesPointed = false; // the bundle names the market's quote port
    QString output, errors;
    QStringList lines;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(); // the tour's
    QProcess* running = nullptr; // the tour while it runs
};

// Run as run.sh runs it, twice over the same user folders and with the servers started afresh: the first run's
// trade login remembers the account (记住账号), so the second finds it in the login window and types the password
// only. Both go through every step.
TEST_F(TourRun, EveryScreenShowsWhatItShouldAndEachPictureShowsItRunAfterRun)
{
    pointQuotesAt(quotePort);
    for (const int run : {1, 2}) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run == 2) {
            ASSERT_NO_FATAL_FAILURE(startServers());
        }
        const QString pictures = QStringLiteral(QT_TESTCASE_BUILDDIR "/tour-pictures") +
                                 (run == 1 ? QString() : QStringLiteral("-again"));
        ASSERT_EQ(runTour(pictures), 0) << output.toStdString() << errors.toStdString();
        // The login window of the second run shows the account the first remembered.
        EXPECT_TRUE(lineOf(QStringLiteral("trade login"))
                        .contains(run == 1 ? QStringLiteral("the account typed")
                                           : QStringLiteral("the remembered account kept")))
            << output.toStdString();

        // Each step's line with what its screen held.
        const struct {
            const char* step;
            std::string shows;
        } steps[] = {
            {"login window", "青禾远达Mac版"},
            {"quote login", "main window with [1-9]\\d* rows"},
            {"grid by rise", "[1-9]\\d* rows, first \\d{6} "},
            {"single stock", "five levels, bid \\d+\\.\\d+ ask \\d+\\.\\d+, [1-9]\\d* ticks"},
            {"intraday chart", "[1-9]\\d* minute slots"},
            {"kline chart", "[1-9]\\d* bars held, [1-9]\\d* drawn"},
            {"kline indicator zoomed", "indicator \\S+, \\d+ bars drawn \\(were \\d+\\)"},
            {"company information", "sections, text: \\S+"},
            {"keyboard wizard", "\"600\": [1-9]\\d* candidates, first 600"},
            {"web page", "page by address ran: tour 42"},
            {"guest login", "answered the guest login as KIV-GUEST \\["},
            {"quote session", "connected; (\\d{6}) now [\\d.]+ close [\\d.]+ volume [1-9]\\d* on both roads"},
            // The group keeps the stocks earlier runs added.
            {"self-selected group", "group 巡游 holds \\[\\[\"[01]\",\"\\d{6}\"\\](,\\[\"[01]\",\"\\d{6}\"\\])*\\]"},
            {"trade login", "trade panel open for the demo account"},
            {"positions", "[1-9]\\d* positions, 600000 浦发银行 "},
            {"order form", "buy 600000 浦发银行, ask \\d+\\.\\d+"},
            {"order confirmation", "confirmation pictured before its answer: .*600000.*100"},
            {"order answered", "confirmed \\(100 shares\\), answered: 委托已提交,合同号是(\\d+)"},
            // The order's state stands at position 13 of its row of the day's orders.
            {"day orders", "order (\\d+) reads (?!已撤单)\\S+: \\1 600000 .*买入 100 "},
            {"cancel list", "[1-9]\\d* open orders, order (\\d+): \\1 600000 浦发银行 .*买入 "},
            {"cancel confirmation", "confirmation pictured before its answer: .*600000"},
            {"cancelled", "order \\d+ cancelled, \\d+ open left; .*撤单已提交"},
            {"day orders after the cancel", "order (\\d+) reads 已撤单: \\1 600000 .*买入 100 "},
            {"bank transfer", "bank to securities, banks: \\S+"},
            {"bank transfer confirmation", "confirmation pictured before its answer: .*银行转证券.*1000\\.00"},
            {"bank transfer answered", "answered: .*流水号"},
            {"lock screen", "交易界面已锁定"},
            {"unlocked", "unlocked with the trade password"},
            {"password change", "changing the \\S+, three fields typed, 修改密码 highlighted"},
            {"password changed", "answered: 交易密码已经更改"},
            {"password changed back", "the demo password back; answered: 交易密码已经更改"},
            {"suitability window", "page fxcp\\.html"},
            {"suitability answered", "level 稳健型 kept, result saved, uploaded and downloaded; window closed on kivSDXCheckOK"},
            {"status window", "行情地址=127\\.0\\.0\\.1\\(" + std::string(quotePort.constData()) +
                                  "\\).*交易地址=127\\.0\\.0\\.1\\(" + std::string(tradePort.constData()) + "\\)"},
            {"settings sheet", "settings sheet"},
        };
        for (const auto& s : steps) {
            const QString line = lineOf(QString::fromUtf8(s.step));
            EXPECT_TRUE(line.startsWith(QLatin1String("ok "))) << s.step << ": " << output.toStdString();
            EXPECT_TRUE(line.contains(QRegularExpression(QString::fromStdString(s.shows)))) << line.toStdString();
        }
        EXPECT_TRUE(lines.last().startsWith(QLatin1String("tour complete"))) << output.toStdString();
        // The stock of the grid is the one both roads quoted.
        const QString stock = QRegularExpression(QStringLiteral("single stock: (\\d{6}) "))
                                  .match(lineOf(QStringLiteral("single stock")))
                                  .captured(1);
        EXPECT_FALSE(stock.isEmpty()) << output.toStdString();
        EXPECT_TRUE(lineOf(QStringLiteral("quote session")).contains(QStringLiteral("; %1 now").arg(stock)))
            << output.toStdString();
        // The day's orders list the order the tour placed, by the number its answer gave.
        const QString number = QRegularExpression(QStringLiteral("合同号是(\\d+)"))
                                   .match(lineOf(QStringLiteral("order answered")))
                                   .captured(1);
        for (const char* step : {"day orders", "cancel list", "cancelled", "day orders after the cancel"})
            EXPECT_TRUE(lineOf(QString::fromUtf8(step)).contains(QStringLiteral("order %1").arg(number)))
                << step << ": " << output.toStdString();

        const QStringList files = QDir(pictures).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
        EXPECT_EQ(files.size(), qsizetype(std::size(steps)));
        for (const QString& file : files) {
            const QImage picture(QDir(pictures).filePath(file));
            ASSERT_FALSE(picture.isNull()) << file.toStdString();
            EXPECT_GE(coloursIn(picture), 3) << file.toStdString() << " is a blank frame";
        }
        // The main window at a desktop's size, not the offscreen screen's default of 800 x 800, dialogs pictured over
        // it.
        for (const char* file : {"03-grid-by-rise.png", "04-single-stock.png", "17-order-confirmation.png",
                                 "30-password-changed.png"}) {
            const QImage picture(QDir(pictures).filePath(QString::fromLatin1(file)));
            EXPECT_GE(picture.width(), 1400) << file;
            EXPECT_GE(picture.height(), 850) << file;
        }
        // The demo account's password is typed, never shown.
        EXPECT_FALSE(output.contains(QLatin1String("135790")));
        EXPECT_FALSE(errors.contains(QLatin1String("135790")));
    }
}

// Two tours against the same servers, not started again between them, as a user runs the tour twice: the first
// leaves the demo account's trade password as it found it, so the second logs in with it and changes it in its turn.
TEST_F(TourRun, ASecondTourAgainstTheSameServersLogsInWithTheDemoPassword)
{
    pointQuotesAt(quotePort);
    const QString pictures = QStringLiteral(QT_TESTCASE_BUILDDIR "/tour-pictures-same-servers");
    for (const int run : {1, 2}) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(runTour(pictures), 0) << output.toStdString() << errors.toStdString();
        for (const char* step : {"trade login", "unlocked", "password changed", "password changed back"})
            EXPECT_TRUE(lineOf(QString::fromUtf8(step)).startsWith(QLatin1String("ok "))) << step << ": "
                                                                                            << output.toStdString();
        EXPECT_TRUE(lineOf(QStringLiteral("password changed back")).contains(QStringLiteral("交易密码已经更改")))
            << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("交易密码错误"))) << output.toStdString();
        EXPECT_TRUE(lines.last().startsWith(QLatin1String("tour complete"))) << output.toStdString();
    }
}

// The site carries the tour's password change out at once and answers it only long after the step's limit: the
// client tells the change's outcome unknown and the change's step fails, and the change back still goes out, with the
// tour's new password as the current one, and puts the demo password back: a second tour against the same servers
// logs in with it.
TEST_F(TourRun, APasswordChangeAnsweredLateIsStillChangedBack)
{
    tradeOptions = {QStringLiteral("--late-password-change"), QStringLiteral("120")};
    ASSERT_NO_FATAL_FAILURE(startServers());
    pointQuotesAt(quotePort);
    const QString pictures = QStringLiteral(QT_TESTCASE_BUILDDIR "/tour-pictures-late-change");
    EXPECT_EQ(runTour(pictures), 1) << output.toStdString() << errors.toStdString();
    EXPECT_TRUE(lineOf(QStringLiteral("password changed")).startsWith(QLatin1String("FAIL "))) << output.toStdString();
    EXPECT_TRUE(lineOf(QStringLiteral("password changed back")).startsWith(QLatin1String("ok ")))
        << output.toStdString();
    EXPECT_TRUE(lines.last().startsWith(QLatin1String("tour failed at: password changed"))) << output.toStdString();

    ASSERT_EQ(runTour(pictures), 0) << output.toStdString() << errors.toStdString();
    EXPECT_TRUE(lineOf(QStringLiteral("password changed back")).startsWith(QLatin1String("ok ")))
        << output.toStdString();
}

// Tours ended at each of their password steps against the same trade server, which answers its first password change
// late: cut (SIGKILL) after the change went out and before its answer, ended by SIGTERM once it is answered, by
// SIGINT as it goes out, and cut once it is answered, before the change back. A signal puts the demo password back
// before the tour ends, so the next tour logs in with it; after a cut the next tour is refused with it, logs in with
// its own new password and puts the demo one back. At the end a tour goes through and the demo account logs in with
// the demo password.
TEST_F(TourRun, ATourEndedAtItsPasswordStepsLeavesTheDemoPassword)
{
    tradeOptions = {QStringLiteral("--late-password-change"), QStringLiteral("20")};
    ASSERT_NO_FATAL_FAILURE(startServers());
    pointQuotesAt(quotePort);
    const QString pictures = folder.filePath(QStringLiteral("pictures"));
    struct Case {
        const char* name;
        int signal;               // SIGKILL: a cut
        const char* at;           // the tour's line it is sent on; null: the trade server's word of the late change
        // The site still holds the demo password: the next tour logs in with it. Unknown for a cut as the change
        // back goes out, which the site may have taken.
        std::optional<bool> demoPasswordKept;
    };
    const Case cases[] = {
        {"cut after the change went out, before its answer", SIGKILL, nullptr, false},
        {"SIGTERM once the change is answered", SIGTERM, " password changed: ", true},
        {"SIGINT as the change goes out", SIGINT, " password change: ", true},
        {"cut once the change is answered, before the change back", SIGKILL, " password changed: ", std::nullopt},
    };
    std::optional<bool> demoPasswordKept = true; // what the last tour left
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray tradeSaid;
        const QMetaObject::Connection watch =
            QObject::connect(&trade->process, &QProcess::readyReadStandardOutput, [&] {
                tradeSaid += trade->process.readAllStandardOutput();
                if (!c.at && running && tradeSaid.contains("trade password change carried out"))
                    ::kill(pid_t(running->processId()), c.signal);
            });
        bool sent = false;
        const int status = runTour(pictures, [&](const QByteArray& soFar) {
            if (c.at && !sent && running && soFar.contains(c.at)) {
                sent = true;
                ::kill(pid_t(running->processId()), c.signal);
            }
        });
        QObject::disconnect(watch);
        // The tour's own login, whatever the tour before it left.
        const QString login = lineOf(QStringLiteral("trade login"));
        EXPECT_TRUE(login.startsWith(QLatin1String("ok "))) << output.toStdString();
        if (demoPasswordKept) {
            EXPECT_EQ(login.contains(QStringLiteral("logged in with it and the demo password put back")),
                      !*demoPasswordKept)
                << output.toStdString();
        }
        if (c.signal == SIGKILL) {
            EXPECT_EQ(status, -1) << output.toStdString();
        } else {
            EXPECT_EQ(status, 128 + c.signal) << output.toStdString() << errors.toStdString();
            EXPECT_TRUE(lines.last().startsWith(QStringLiteral("tour ended by signal %1 at: ").arg(c.signal)))
                << output.toStdString();
            // What the signal cut short was put back first, or never changed.
            const QString changeBack = lineOf(QStringLiteral("password changed back"));
            EXPECT_TRUE(changeBack.isEmpty() || changeBack.startsWith(QLatin1String("ok "))) << output.toStdString();
        }
        EXPECT_FALSE(output.contains(QStringLiteral("135790")) || output.contains(QStringLiteral("246802")));
        demoPasswordKept = c.demoPasswordKept;
    }

    ASSERT_EQ(runTour(pictures), 0) << output.toStdString() << errors.toStdString();
    EXPECT_TRUE(lines.last().startsWith(QLatin1String("tour complete"))) << output.toStdString();

    // The user's login with the demo password, over the same server.
    const QString bundleOfOwn = folder.filePath(QStringLiteral("login-bundle"));
    ASSERT_TRUE(QDir().mkpath(bundleOfOwn));
    ASSERT_TRUE(writeLoopbackTradeConfig(QDir(bundleOfOwn), quint16(tradePort.toUInt())));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QH_RESOURCES "/scinfo2.ini"), bundleOfOwn + QStringLiteral("/scinfo2.ini")));
    platform::Bundle::setResourceRoot(bundleOfOwn);
    platform::UserFolders::setRoot(folder.filePath(QStringLiteral("login-user")));
    {
        EComm quote;
        ETradeComm tradeLink;
        EGetData hub{&quote, &tradeLink};
        LoginRoad road{hub};
        EXPECT_TRUE(logInOverLoopback(hub, tradeLink, road)) << "the demo password was refused";
    }
    platform::Bundle::setResourceRoot(QString());
    platform::UserFolders::setRoot(QString());
}

// A login window that remembers another account than the demo one: the tour types the demo account over it and
// logs in, and the demo account is the one remembered for the next run.
TEST_F(TourRun, AnotherRememberedAccountIsTypedOver)
{
    pointQuotesAt(quotePort);
    const QString pictures = QStringLiteral(QT_TESTCASE_BUILDDIR "/tour-pictures-other-account");
    ASSERT_EQ(runTour(pictures), 0) << output.toStdString() << errors.toStdString();
    // The records of the remembered account, as a login with another account of the same length leaves them.
    qsizetype records = 0;
    for (QDirIterator it(folder.filePath(QStringLiteral("user")), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString file = it.next();
        QFile read(file);
        if (file.endsWith(QLatin1String(".log")) || !read.open(QIODevice::ReadOnly))
            continue;
        const qsizetype times = read.readAll().count("12345678");
        read.close();
        if (times > 0 && replaceIn(file, "12345678", "87654321", int(times)))
            ++records;
    }
    ASSERT_GT(records, 0);
    for (const int run : {2, 3}) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_NO_FATAL_FAILURE(startServers());
        ASSERT_EQ(runTour(pictures), 0) << output.toStdString() << errors.toStdString();
        EXPECT_TRUE(lineOf(QStringLiteral("trade login"))
                        .contains(run == 2 ? QStringLiteral("the account typed")
                                           : QStringLiteral("the remembered account kept")))
            << output.toStdString();
        EXPECT_TRUE(lines.last().startsWith(QLatin1String("tour complete"))) << output.toStdString();
    }
}

// The tour's settings name a trade password the site does not take, as when it was changed on the site since: the
// site refuses the login, also with the tour's own password tried next, and the tour ends at the trade login with
// the refusals the user was shown, not with an empty reason after the step's whole wait.
TEST_F(TourRun, ATradeLoginTheSiteRefusesFailsTheTourWithTheRefusal)
{
    pointQuotesAt(quotePort);
    const QString config = folder.filePath(QStringLiteral("config"));
    QDir().mkpath(config + QStringLiteral("/Unknown Organization"));
    ASSERT_TRUE(platform::writeFileAtomically(config + QStringLiteral("/Unknown Organization/qinghe.conf"),
                                              "[tour]\npassword=975310\n"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);

    EXPECT_EQ(runTour(folder.filePath(QStringLiteral("pictures"))), 1) << output.toStdString();
    EXPECT_TRUE(lineOf(QStringLiteral("quote login")).startsWith(QLatin1String("ok "))) << output.toStdString();
    const QString login = lineOf(QStringLiteral("trade login"));
    EXPECT_TRUE(login.startsWith(QLatin1String("FAIL "))) << output.toStdString();
    EXPECT_TRUE(login.endsWith(QStringLiteral("not logged in to trade: 错误信息:-420交易密码错误; with the tour's own "
                                              "password: 错误信息:-420交易密码错误")))
        << output.toStdString();
    EXPECT_TRUE(lines.last().startsWith(QLatin1String("tour failed at: trade login"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("975310"))) << "the password typed is never printed";
}

TEST_F(TourRun, WithoutTheQuoteSiteTheTourNamesTheQuoteLogin)
{
    QByteArray port;
    ASSERT_NO_FATAL_FAILURE(closedPort(port));
    pointQuotesAt(port);

    EXPECT_EQ(runTour(folder.filePath(QStringLiteral("pictures"))), 1) << output.toStdString();
    EXPECT_TRUE(lineOf(QStringLiteral("login window")).startsWith(QLatin1String("ok "))) << output.toStdString();
    EXPECT_TRUE(lineOf(QStringLiteral("quote login")).startsWith(QLatin1String("FAIL "))) << output.toStdString();
    EXPECT_TRUE(lines.last().startsWith(QLatin1String("tour failed at: quote login"))) << output.toStdString();
}

TEST_F(TourRun, ATradeServerKilledBeforeTheOrderFailsTheTourAtTheOrdersAnswer)
{
    pointQuotesAt(quotePort);
    const int result = runTour(folder.filePath(QStringLiteral("pictures")), [&](const QByteArray& soFar) {
        if (soFar.contains(" order form: ") && trade->process.state() == QProcess::Running)
            trade->process.kill();
    });
    EXPECT_EQ(result, 1) << output.toStdString();
    EXPECT_TRUE(lineOf(QStringLiteral("trade login")).startsWith(QLatin1String("ok "))) << output.toStdString();
    EXPECT_TRUE(lineOf(QStringLiteral("order answered")).startsWith(QLatin1String("FAIL "))) << output.toStdString();
    EXPECT_TRUE(lines.last().startsWith(QLatin1String("tour failed at: order answered"))) << output.toStdString();
}

TEST_F(TourRun, WithoutTheAccountServiceTheClientStepsPassAndTheTourNamesTheGuestLogin)
{
    pointQuotesAt(quotePort);
    // The engine's clusters on a port nothing listens on.
    QByteArray port;
    ASSERT_NO_FATAL_FAILURE(closedPort(port));
    ASSERT_TRUE(replaceIn(home + QStringLiteral("/syscfg/rudiv.xml"), "Port=\"" + inetPort + "\"",
                          "Port=\"" + port + "\"", 3));

    EXPECT_EQ(runTour(folder.filePath(QStringLiteral("pictures"))), 1) << output.toStdString();
    for (const char* step : {"login window", "quote login", "grid by rise", "single stock", "intraday chart",
                             "kline chart", "kline indicator zoomed", "company information", "keyboard wizard",
                             "web page"})
        EXPECT_TRUE(lineOf(QString::fromUtf8(step)).startsWith(QLatin1String("ok "))) << step << output.toStdString();
    EXPECT_TRUE(lineOf(QStringLiteral("guest login")).startsWith(QLatin1String("FAIL "))) << output.toStdString();
    EXPECT_TRUE(lines.last().startsWith(QLatin1String("tour failed at: guest login"))) << output.toStdString();
}

} // namespace
