// The bridge's event road, from an engine thread to the caller on the main thread:
// - Answer1K: 64 answers of 1 KiB of GB 18030 text queued by an engine thread, each announced through the
//   session's sink, drained by a handler built from the event frame (common items, error text, text body) and
//   handed to the caller's record, against 64 queued QMetaObject::invokeMethod calls carrying the same bytes to a
//   function on the main thread;
// - Push64K: 16 text pushes of 65,535 bytes through the frame to the push target, against the same queued calls.

#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"
#include "tests/SessionManager/SessionMgrBridge/EventRig.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <thread>

namespace {

using namespace bridgetest;

class BenchBridge : public SessionMgrBridge {
public:
    using SessionMgrBridge::SessionMgrBridge;
    void OnTQNotify(int nType) override
    {
        EventFrame(nType, [&](const SessionEvent& event) {
            switch (RouteOf(event, EventOrder::EventFirst)) {
            case EventRoute::Answer:
                DeliverToJob(event, AnswerDict(event, BodyForm::Text));
                break;
            case EventRoute::Push:
                DeliverPush(m_tqCB, PushDict(event, true));
                break;
            default:
                break;
            }
        });
    }
    void Expect(uint32_t nIndex, const SessionCallParamPtr& cb) { m_dictJobCB[QString::number(nIndex)] = cb; }
};

class PushCounter : public PushNotifyProtocol {
public:
    void OnPushNotify(const QVariantMap& push, const QVariant&) override
    {
        bytes += push.value(QStringLiteral("PUSH_DATA")).toString().size();
        ++count;
    }
    int count = 0;
    qsizetype bytes = 0;
};

struct Road {
    Road() : mgr(&core), bridge(&mgr)
    {
        App();
        mgr.Init("1.00");
        mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(2), 2, "101");
        session = core.Session("TQSession");
        PushNotifyParam record;
        record.notify = pushes;
        bridge.SetTQNotify(record);
    }
    UserRoot root;
    QueueCore core;
    SessionMgr mgr;
    BenchBridge bridge;
    QueueSession* session = nullptr;
    std::shared_ptr<PushCounter> pushes = std::make_shared<PushCounter>();
};

// Text of n bytes: two-byte characters of GB 18030 and an ASCII byte when n is odd.
std::string Gb18030Text(size_t n)
{
    std::string text;
    while (text.size() + 2 <= n)
        text += "\xD0\xD0";
    if (text.size() < n)
        text += 'a';
    return text;
}

void RunMain(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

constexpr int kAnswers = 64;
constexpr int kPushes = 16;

// n queued calls from an engine thread, each carrying a copy of the bytes to a function on the main thread.
void InvokeLoop(benchmark::State& state, const QByteArray& body, int n)
{
    App();
    QObject receiver;
    int nDelivered = 0;
    const std::function<void(const QByteArray&)> deliver = [&](const QByteArray& bytes) {
        nDelivered += bytes.isEmpty() ? 0 : 1;
    };
    for (auto _ : state) {
        nDelivered = 0;
        std::thread engine([&] {
            for (int i = 0; i < n; ++i) {
                QByteArray copy(body.constData(), body.size());
                QMetaObject::invokeMethod(
                    &receiver, [&deliver, copy] { deliver(copy); }, Qt::QueuedConnection);
            }
        });
        RunMain([&] { return nDelivered == n; });
        engine.join();
    }
}

void Answer1K_ours(benchmark::State& state)
{
    Road road;
    const std::string body = Gb18030Text(1024);
    int nDelivered = 0;
    auto cb = std::make_shared<SessionCallParam>();
    cb->Sel = [&](const QVariantMap& event, const QVariant&) {
        nDelivered += event.contains(QStringLiteral("KEY_DATA")) ? 1 : 0;
    };
    uint32_t nIndex = 0;
    for (auto _ : state) {
        const uint32_t nFirst = nIndex + 1;
        for (int i = 0; i < kAnswers; ++i)
            road.bridge.Expect(++nIndex, cb);
        nDelivered = 0;
        std::thread engine([&] {
            for (int i = 0; i < kAnswers; ++i) {
                auto* pJob = Job("CTAJob_InetTQL", nFirst + static_cast<uint32_t>(i));
                pJob->SetBody("Body", body);
                road.session->Queue(16, pJob);
            }
        });
        RunMain([&] { return nDelivered == kAnswers; });
        engine.join();
    }
    state.SetItemsProcessed(state.iterations() * kAnswers);
}

void Answer1K_invoke(benchmark::State& state)
{
    InvokeLoop(state, QByteArray::fromStdString(Gb18030Text(1024)), kAnswers);
    state.SetItemsProcessed(state.iterations() * kAnswers);
}

void Push64K_ours(benchmark::State& state)
{
    Road road;
    const std::string body = Gb18030Text(65535);
    for (auto _ : state) {
        road.pushes->count = 0;
        std::thread engine([&] {
            for (int i = 0; i < kPushes; ++i) {
                auto* pJob = Job("CTAJob_Pushing", 0);
                pJob->ints["PushType"] = 4;
                pJob->SetBody("PushTQL", body);
                road.session->Queue(23, pJob);
            }
        });
        RunMain([&] { return road.pushes->count == kPushes; });
        engine.join();
    }
    state.SetBytesProcessed(state.iterations() * kPushes * 65535);
}

void Push64K_invoke(benchmark::State& state)
{
    InvokeLoop(state, QByteArray::fromStdString(Gb18030Text(65535)), kPushes);
    state.SetBytesProcessed(state.iterations() * kPushes * 65535);
}

BENCHMARK(Answer1K_ours)->Name("Answer1K/ours")->UseRealTime();
BENCHMARK(Answer1K_invoke)->Name("Answer1K/invoke")->UseRealTime();
BENCHMARK(Push64K_ours)->Name("Push64K/ours")->UseRealTime();
BENCHMARK(Push64K_invoke)->Name("Push64K/invoke")->UseRealTime();

} // namespace
