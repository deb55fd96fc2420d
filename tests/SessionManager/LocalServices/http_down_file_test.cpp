// The download helper against the loopback HTTP server: request lines, range answers, connection reuse and
// reconnection, the failures with their codes and texts, stopping and restarting, and the one-shot requests.

#include "SessionManager/Base/Oracles.h"
#include "SessionManager/LocalServices/CHttpDownFile.h"
#include "peers/transport/HttpServer.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using loopkit::CHttpServer;
using loopkit::HttpAnswer;
using loopkit::tagHTTPREPLY;

std::string Gbk(const char* lpszUtf8)
{
    return Iconv("GBK", "UTF-8", lpszUtf8);
}

// An owned copy of one notice, still usable after the callback has returned. For a failed exchange
// the status is negative, data holds the error text, tag is empty and total is 0.
struct Notice {
    uint32_t id;
    std::string path;
    int32_t status;
    std::string tag;
    uint32_t total;
    std::string data;
};

class RecordingSink : public CDownNotify {
public:
    void RangeNotify(uint32_t nJobID, const char* lpszPath, int32_t nStatus, const char* lpszTag, uint32_t nTotal,
                     const char* lpData, uint32_t nLength) override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            // The body is copied by its length, so zero bytes inside it survive, while path and
            // tag end at their first zero byte. The lock is needed because the test thread reads
            // the list in WaitFor.
            m_notices.push_back({nJobID, lpszPath, nStatus, lpszTag, nTotal, std::string(lpData, nLength)});
        }
        // Called with the mutex released, so the hook may use the sink itself without deadlocking.
        if (m_onNotice)
            m_onNotice(nJobID);
        m_changed.notify_all();
    }
    // The first n notices; fails the test (rather than hanging) when they do not come.
    std::vector<Notice> WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        // Notices that came before the call count too, so WaitFor(0) returns at once with whatever
        // is there. On a time-out the shorter list is returned, which is why callers check its
        // size before indexing.
        const bool bCame = m_changed.wait_for(hold, support::kPatience, [&] { return m_notices.size() >= n; });
        EXPECT_TRUE(bCame) << "only " << m_notices.size() << " of " << n << " notices came";
        return m_notices;
    }

    // Read on the notifying thread without the lock, so it has to be set before the first job is
    // queued.
    std::function<void(uint32_t)> m_onNotice;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Notice> m_notices;
};

// Sends the given pieces with pauses between them, whatever the request, then keeps the connection until stopped.
class PieceServer : public loopkit::CLoopServer {
public:
    explicit PieceServer(std::vector<std::string> pieces) : m_pieces(std::move(pieces)) {}
    // Stopping belongs here and not in a base destructor: Serve is virtual and reads m_pieces, and
    // both are gone once this class's part has been destroyed.
    ~PieceServer() override { Stop(); }

protected:
    void Serve(int hSocket) override
    {
        std::string head;
        if (!loopkit::RecvUntil(hSocket, head, "\r\n\r\n"))
            return;
        for (const std::string& piece : m_pieces) {
            // The pause keeps TCP from joining neighbouring pieces, so that each one reaches the
            // client as a receive of its own. A failed send or a stop ends the connection early.
            if (!loopkit::SendAll(hSocket, piece) || !PauseUnlessStopping(150))
                return;
        }
        // Holding the connection open makes the client wait for more data instead of seeing a
        // close, which would be a different failure.
        PauseUnlessStopping(8000);
    }

private:
    std::vector<std::string> m_pieces;
};

// Needs a started server, since the port is read from it.
std::string Host(const loopkit::CLoopServer& server)
{
    return "127.0.0.1:" + std::to_string(server.Port());
}

// Fixture members outlive the locals of a test body, so the sink and the manager still exist while
// a downloader's destructor runs.
class HttpDownFileTest : public ::testing::Test {
protected:
    CSysRSManager m_manager;
    RecordingSink m_sink;
};

} // namespace

TEST(HttpHeadValueTest, NamesAtLineStartsIgnoringCase)
{
    // The lines are traps for a plain text search: X-ETag contains the wanted name but does not
    // start with it, the real etag is in lower case with blanks around its value, and the last
    // line has no line end.
    const std::string head = "HTTP/1.1 206 Partial Content\r\n"
                             "X-ETag: wrong\r\n"
                             "etag:   \"abc\"  \r\n"
                             "Content-Range: bytes 0-99/5000\r\n"
                             "Long: " + std::string(600, 'v') + "\r\n"
                             "Unended: x";
    // A value of 600 characters is cut to 511 rather than dropped, a line without its end yields
    // nothing, and Range must not match inside Content-Range.
    struct Case {
        const char* name;
        std::string value;
    } cases[] = {
        {"ETag", "\"abc\""},        {"ETAG", "\"abc\""},  {"Content-Range", "bytes 0-99/5000"},
        {"Long", std::string(511, 'v')}, {"Unended", ""}, {"Missing", ""}, {"Range", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetHttpHeadValue(head.c_str(), c.name), c.value) << c.name;

    tagDownHead parsed = CHttpDownFile::ParseHead(head);
    EXPECT_EQ(parsed.nStatus, 206);
    EXPECT_EQ(parsed.strTag, "\"abc\"");
    // The total is the number behind the slash of "bytes 0-99/5000", not the length of the range.
    EXPECT_EQ(parsed.nTotal, 5000u);
    EXPECT_FALSE(parsed.bClose);
    // Without an ETag the Last-Modified value becomes the tag, and without a Content-Range the
    // total is 0. Close is recognised whatever its case and surrounding blanks.
    parsed = CHttpDownFile::ParseHead("HTTP/1.1 200 OK\r\nLast-Modified: Mon\r\nConnection:  Close \r\n");
    EXPECT_EQ(parsed.strTag, "Mon");
    EXPECT_EQ(parsed.nTotal, 0u);
    EXPECT_TRUE(parsed.bClose);
}

TEST(HttpRequestTest, RequestLines)
{
    tagDownInfo job = {};
    job.nKind = 0;
    snprintf(job.szHost, sizeof job.szHost, "h:8080");
    snprintf(job.szPath, sizeof job.szPath, "/p/f.zip");
    // The last byte of a range is inclusive: 1048576 + 65536 - 1 = 1114111.
    job.nStart = 1048576;
    job.nLength = 65536;
    EXPECT_EQ(CHttpDownFile::FormatRequest(job),
              "GET /p/f.zip HTTP/1.1\r\n"
              "Host: h:8080\r\n"
              "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8\r\n"
              "User-Agent: GeneralDownloadApplication\r\n"
              "Connection: keep-alive\r\n"
              "Range: bytes=1048576-1114111\r\n"
              "\r\n");
    job.nStart = 3000000000u; // beyond the signed range
    job.nLength = 10;
    // The end, 3000000000 + 10 - 1, still fits in 32 unsigned bits, while signed formatting would
    // print a negative offset.
    EXPECT_NE(CHttpDownFile::FormatRequest(job).find("Range: bytes=3000000000-3000000009\r\n"), std::string::npos);
}

TEST_F(HttpDownFileTest, RangeAnswersOnOneKeptConnection)
{
    // The path chooses the answer. The tagged one carries both an ETag and a Last-Modified, which
    // shows that the ETag wins; the modified one has only the date to fall back on.
    CHttpServer server([](const std::string& head, const std::string&) {
        if (head.find("/tagged") != std::string::npos)
            return tagHTTPREPLY{HttpAnswer(206, std::string(100, 'd'),
                                           {"Content-Range: bytes 0-99/5000", "ETag: \"e1\"",
                                            "Last-Modified: Mon"})};
        if (head.find("/modified") != std::string::npos)
            return tagHTTPREPLY{HttpAnswer(206, "abc", {"Content-Range: bytes 5-7/8", "Last-Modified: Mon"})};
        if (head.find("/missing") != std::string::npos)
            return tagHTTPREPLY{HttpAnswer(404, "no such file")};
        return tagHTTPREPLY{HttpAnswer(200, "whole")};
    });
    ASSERT_TRUE(server.Start());
    CHttpDownFile down(&m_sink, &m_manager);
    const std::string host = Host(server);
    EXPECT_EQ(down.RangeDown(host.c_str(), "/tagged", 0, 100), 1u);
    EXPECT_EQ(down.RangeDown(host.c_str(), "/modified", 5, 3), 2u);
    EXPECT_EQ(down.RangeDown(host.c_str(), "/plain", 0, 5), 3u);
    // A whole-file job draws its number from the same counter as the range jobs.
    EXPECT_EQ(down.DownFile(host.c_str(), "/missing", 0), 4u);
    const std::vector<Notice> notices = m_sink.WaitFor(4);
    ASSERT_EQ(notices.size(), 4u);
    struct Expected {
        uint32_t id;
        int32_t status;
        const char* tag;
        uint32_t total;
        std::string data;
    } expected[] = {
        {1, 206, "\"e1\"", 5000, std::string(100, 'd')},
        {2, 206, "Mon", 8, "abc"},
        {3, 200, "", 0, "whole"},
        {4, 404, "", 0, "no such file"}, // an HTTP error is no failure of the exchange
    };
    // Notices are compared by position, which also checks that jobs finish in the order they were
    // queued.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(notices[i].id, expected[i].id);
        EXPECT_EQ(notices[i].status, expected[i].status) << i;
        EXPECT_EQ(notices[i].tag, expected[i].tag) << i;
        EXPECT_EQ(notices[i].total, expected[i].total) << i;
        EXPECT_EQ(notices[i].data, expected[i].data) << i;
    }
    EXPECT_EQ(server.Accepted(), 1) << "one kept connection per host";
    const std::vector<std::string> heads = server.Heads();
    ASSERT_EQ(heads.size(), 4u);
    // The 23 characters run up to the H of Host, so this also pins Host as the first header line.
    EXPECT_EQ(heads[0].substr(0, 23), "GET /tagged HTTP/1.1\r\nH");
    EXPECT_NE(heads[0].find("Host: " + host + "\r\n"), std::string::npos);
    EXPECT_NE(heads[0].find("Range: bytes=0-99\r\n"), std::string::npos);
    EXPECT_NE(heads[3].find("Range: bytes=0-\r\n"), std::string::npos) << "a whole-file job asks from its offset on";
}

TEST_F(HttpDownFileTest, ConnectionCloseReconnectsForTheNextJob)
{
    CHttpServer server([](const std::string& head, const std::string&) {
        // Both answers announce the close in their head, but the flag below is set for the first
        // path alone.
        tagHTTPREPLY reply{HttpAnswer(200, "x", {"Connection: Close"})};
        reply.m_bClose = head.find("/first") != std::string::npos;
        return reply;
    });
    ASSERT_TRUE(server.Start());
    CHttpDownFile down(&m_sink, &m_manager);
    const std::string host = Host(server);
    down.RangeDown(host.c_str(), "/first", 0, 1);
    // The first exchange has to be over before the second job is queued, so that the second one
    // finds a connection already given up.
    m_sink.WaitFor(1);
    down.RangeDown(host.c_str(), "/second", 0, 1);
    const std::vector<Notice> notices = m_sink.WaitFor(2);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].status, 200);
    EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(HttpDownFileTest, FailuresCarryTheirCodesAndTexts)
{
    // The length does not fit in 32 bits, whose maximum is 4294967295, so it has to be reported as
    // an overflow and not wrapped to a smaller size.
    const std::string big = "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n";
    CHttpServer server([&](const std::string& head, const std::string&) {
        if (head.find("/nolength") != std::string::npos)
            return tagHTTPREPLY{"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nbody", false, true};
        if (head.find("/negative") != std::string::npos)
            return tagHTTPREPLY{"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, true};
        if (head.find("/word") != std::string::npos)
            return tagHTTPREPLY{"HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n", false, true};
        if (head.find("/huge") != std::string::npos)
            return tagHTTPREPLY{big, false, true};
        return tagHTTPREPLY{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b", false, true};
    });
    ASSERT_TRUE(server.Start());
    const std::string host = Host(server);
    const std::string format = Gbk("通信失败-->数据包格式错误!!!(包内没有Content-Length字段)");
    // Listed in queue order. A missing, a negative and a non-numeric length share one text; -1
    // marks an answer that broke off after a valid head. HeaderSize=40 is 17 bytes of status line,
    // 21 of Content-Length line and 2 of blank line.
    struct Case {
        const char* path;
        int32_t status;
        std::string text;
    } cases[] = {
        {"/nolength", -2, format},
        {"/negative", -2, format},
        {"/word", -2, format},
        {"/huge", -2, Gbk("通信失败-->接受缓冲区溢出!!!")},
        {"/early", -1, Gbk("通信失败-->接受失败") + "(HeaderSize=40,DataLength=100,ReceiveBufLen="},
    };
    CHttpDownFile down(&m_sink, &m_manager);
    // All five go through one downloader, so each failure must leave it able to run the next job.
    for (const Case& c : cases)
        down.RangeDown(host.c_str(), c.path, 0, 100);
    const std::vector<Notice> notices = m_sink.WaitFor(5);
    ASSERT_EQ(notices.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(notices[i].status, cases[i].status) << cases[i].path;
        // Just the beginning is compared, because the early case's text goes on with a received
        // length that the test does not fix.
        EXPECT_EQ(notices[i].data.substr(0, cases[i].text.size()), cases[i].text) << cases[i].path;
        EXPECT_EQ(notices[i].tag, "");
        EXPECT_EQ(notices[i].total, 0u);
    }
    // The status left behind is that of the last job, the one that broke off.
    EXPECT_EQ(down.GetStatus(), -1);

    // A connect that fails.
    CHttpServer closed;
    // Starting and stopping a server yields a port on which nothing listens any more, so the
    // connect is refused.
    ASSERT_TRUE(closed.Start());
    const std::string gone = Host(closed);
    closed.Stop();
    // A fresh sink, since the five notices in the shared one would satisfy WaitFor(1) at once.
    RecordingSink sink;
    CHttpDownFile refused(&sink, &m_manager);
    refused.RangeDown(gone.c_str(), "/x", 0, 10);
    const std::vector<Notice> refusal = sink.WaitFor(1);
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal[0].status, -2);
    EXPECT_EQ(refusal[0].data, Gbk("连接无效!!"));
}

TEST_F(HttpDownFileTest, HeadMustEndWithinThreeReceives)
{
    // The blank line that ends the head comes in the fourth piece, one receive after the limit,
    // although the head is tiny. The "too large" text is therefore about the number of receives
    // here, not the bytes.
    PieceServer server({"HTTP/1.1 200 OK\r\nA: 1\r\n", "B: 22222222222\r\n", "C: 33333333333\r\n", "\r\n"});
    ASSERT_TRUE(server.Start());
    CHttpDownFile down(&m_sink, &m_manager);
    down.RangeDown(Host(server).c_str(), "/slow", 0, 10);
    const std::vector<Notice> notices = m_sink.WaitFor(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].status, -2);
    EXPECT_EQ(notices[0].data, Gbk("通信失败-->数据包过大!!!"));
}

TEST_F(HttpDownFileTest, StoppedDownloaderKeepsItsQueueUntilTheNextJob)
{
    CHttpServer server([](const std::string& head, const std::string&) {
        // Echoes the path: in "GET /2 HTTP/1.1" it starts at 4 and the next blank is at 6, giving
        // the two characters "/2".
        return tagHTTPREPLY{HttpAnswer(200, head.substr(4, head.find(' ', 4) - 4))};
    });
    ASSERT_TRUE(server.Start());
    const std::string host = Host(server);
    CHttpDownFile down(&m_sink, &m_manager);
    // EndThread runs on the very thread that carries out the jobs, so it has to return without
    // waiting for that thread to end.
    m_sink.m_onNotice = [&](uint32_t nJobID) {
        if (nJobID == 1)
            down.EndThread(); // from the worker, as the upgrade service does when a download ends
    };
    EXPECT_EQ(down.RangeDown(host.c_str(), "/1", 0, 10), 1u);
    EXPECT_EQ(down.RangeDown(host.c_str(), "/2", 0, 10), 2u);
    m_sink.WaitFor(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // room for a wrong start of job 2
    EXPECT_EQ(m_sink.WaitFor(1).size(), 1u) << "job 2 waits while the downloader is stopped";
    // Queuing a job starts the downloader again, and the kept job 2 still goes before the new job
    // 3.
    EXPECT_EQ(down.RangeDown(host.c_str(), "/3", 0, 10), 3u);
    const std::vector<Notice> notices = m_sink.WaitFor(3);
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[1].id, 2u);
    EXPECT_EQ(notices[1].data, "/2");
    EXPECT_EQ(notices[2].data, "/3");
    // Job 1 used the first connection; jobs 2 and 3 share the second.
    EXPECT_EQ(server.Accepted(), 2) << "the connections were closed by the stop";
}

TEST_F(HttpDownFileTest, DestructionDropsQueuedJobs)
{
    PieceServer server({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"}); // the body never comes
    ASSERT_TRUE(server.Start());
    {
        // The inner scope makes the destructor run before the check. The first job is stuck
        // waiting for its 5 bytes with the others behind it, so destruction has to break off a
        // receive as well as empty the queue.
        CHttpDownFile down(&m_sink, &m_manager);
        for (int i = 0; i < 5; ++i)
            down.RangeDown(Host(server).c_str(), "/x", 0, 5);
    }
    EXPECT_TRUE(m_sink.WaitFor(0).empty()) << "nothing is told once destruction has begun";
}

TEST_F(HttpDownFileTest, OneShotRequests)
{
    CHttpServer server([](const std::string& head, const std::string& body) {
        if (head.find("/missing") != std::string::npos)
            return tagHTTPREPLY{HttpAnswer(404, "not here")};
        if (head.rfind("POST", 0) == 0)
            return tagHTTPREPLY{HttpAnswer(200, "posted " + body)};
        return tagHTTPREPLY{HttpAnswer(200, "region: 31")};
    });
    ASSERT_TRUE(server.Start());
    // The one-shot calls take a site with its scheme, unlike RangeDown, which takes the bare host
    // and port.
    const std::string site = "http://" + Host(server);
    TClibStr answer;
    // Success returns the length of the body; "region: 31" has 10 characters.
    EXPECT_EQ(WebGet(&m_manager, site.c_str(), "/region", nullptr, answer), 10);
    EXPECT_STREQ(answer, "region: 31");
    // Here an HTTP error is a failure, unlike in a queued download, yet the server's body is still
    // handed over.
    EXPECT_LT(WebGet(&m_manager, site.c_str(), "/missing", nullptr, answer), 0);
    EXPECT_STREQ(answer, "not here");
    // The same answer string is reused throughout, so each call must replace the earlier text and
    // not append to it.
    EXPECT_EQ(WebPost(&m_manager, site.c_str(), "/p", nullptr, "a=1", answer), 10);
    EXPECT_STREQ(answer, "posted a=1");

    CHttpServer closed;
    ASSERT_TRUE(closed.Start());
    const std::string gone = "http://" + Host(closed);
    closed.Stop();
    EXPECT_LT(WebGet(&m_manager, gone.c_str(), "/", nullptr, answer), 0);
    EXPECT_GT(answer.GetLength(), 0) << "the error text stays in the answer";
}
