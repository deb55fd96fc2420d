#pragma once
// Quote requests over a scripted quote session: the record each request sent, the bridge's record stored for it,
// and crafted answers handed to that record as the event dispatch hands them, with a caller that keeps what it got.

#include "BridgeRig.h"
#include "peers/transport/InetQuoteMarket.h"
#include "tests/SessionManager/SessionManager/EngineRig.h"
#include "tests/SessionManager/support/InetHome.h"

#include <QMetaType>

#include <gtest/gtest.h>

#include <cstring>

namespace bridgetest {

// Answer bytes written at fixed offsets.
struct Bytes {
    explicit Bytes(qsizetype nSize = 0) : data(nSize, '\0') {}
    template <class T>
    Bytes& Put(qsizetype nAt, T value)
    {
        if (data.size() < nAt + qsizetype(sizeof(T)))
            data.resize(nAt + qsizetype(sizeof(T)), '\0');
        memcpy(data.data() + nAt, &value, sizeof(T));
        return *this;
    }
    Bytes& Text(qsizetype nAt, const QByteArray& text)
    {
        if (data.size() < nAt + text.size())
            data.resize(nAt + text.size(), '\0');
        memcpy(data.data() + nAt, text.constData(), static_cast<size_t>(text.size()));
        return *this;
    }
    template <class T>
    T Get(qsizetype nAt) const
    {
        T value{};
        memcpy(&value, data.constData() + nAt, sizeof(T));
        return value;
    }
    QByteArray data;
};

template <class T>
T At(const std::string& bytes, size_t nAt)
{
    T value{};
    memcpy(&value, bytes.data() + nAt, sizeof(T));
    return value;
}

// The caller of a request: every call with its event and parameter.
struct Caller {
    Caller()
    {
        record = std::make_shared<SessionCallParam>();
        record->Param = QStringLiteral("mine");
        record->Sel = [this](const QVariantMap& event, const QVariant& param) {
            events.push_back(event);
            params.push_back(param);
        };
    }
    QVariant Data(size_t i = 0) const { return events.at(i).value(QStringLiteral("KEY_DATA")); }
    SessionCallParamPtr record;
    std::vector<QVariantMap> events;
    std::vector<QVariant> params;
};

struct BridgeQuotes : ::testing::Test {
    void SetUp() override
    {
        App();
        ASSERT_TRUE(mgr.Init("1.00"));
        ASSERT_TRUE(mgr.ConnectSession(&bridge, SessionMgrBridge::HandlerOf(0), 0, "4"));
        session = core.Session("HQSession");
        ASSERT_NE(session, nullptr);
        session->committed = true;
    }
    const FakeJob& LastJob() const { return *session->jobs.back(); }
    std::string Sent() const { return LastJob().Value("Body"); }
    // The event of an answer as the dispatch builds it for a redirect: the body as data when there is one.
    static QVariantMap Answer(const std::optional<QByteArray>& body, int nErrType = 0)
    {
        QVariantMap event{{QStringLiteral("ERR_TYPE"), nErrType},
                          {QStringLiteral("ERR_CODE"), nErrType ? 10002 : 0},
                          {QStringLiteral("ERR_INFO"), QStringLiteral("未知错误")}};
        if (body)
            event.insert(QStringLiteral("KEY_DATA"), *body);
        return event;
    }
    // Hands the event to the record stored for the last job, as the dispatch does, and takes the record out.
    void Deliver(const QVariantMap& event)
    {
        const QString key = QString::number(bridge.JobCurIndex());
        SessionCallParamPtr record = bridge.TakeJobCB(key);
        ASSERT_NE(record, nullptr) << "no record under " << key.toStdString();
        ASSERT_TRUE(record->Sel);
        record->Sel(event, record->Param);
    }

    UserRoot root;
    ScriptedCore core;
    SessionMgr mgr{&core};
    SessionMgrBridge bridge{&mgr};
    ScriptedSession* session = nullptr;
};

// The bridge over the real session core with "HQSession" connected, as guest, to a loopback Inet server that
// answers quote functions from its made-up market. `connected` is false when the session never came up.
struct QuoteLoopback {
    QuoteLoopback()
    {
        App();
        root.WriteHome("syscfg.json", R"({"Public":{"UserPath":"user"}})");
        std::filesystem::create_directories(root.Home() + "/Certificate");
        loopkit::tagINETSETTINGS settings = qhtest::SessionInetSettings();
        settings.strOEMName = "HQ"; // the quote sessions present themselves so
        server = std::make_unique<loopkit::CInetServer>(root.Home() + "/Certificate/", settings);
        market.ServeOn(*server);
        if (!server->Ready() || !server->Start())
            return;
        root.WriteHome("syscfg/rudiv.xml", qhtest::InetEngineXml({server->Port()}, "200"));
        qhtest::g_script.recording = false;
        mgr = std::make_unique<SessionMgr>();
        bridge = std::make_unique<SessionMgrBridge>(mgr.get());
        if (!bridge->Init(QStringLiteral("1.00")))
            return;
        auto waiting = std::make_shared<SessionCallParam>();
        waiting->ConnectSel = [this](const QVariant& value) { connects.push_back(value); };
        connected = bridge->ConnectSession(0, waiting, QStringLiteral("200")) &&
                    WaitOnMain([&] { return !connects.empty(); }) && !connects[0].isValid();
    }
    ~QuoteLoopback()
    {
        if (mgr)
            mgr->DestroySession(0);
        bridge.reset();
        mgr.reset();
        QCoreApplication::processEvents(); // posts of the ended session find no bridge
    }

    UserRoot root;
    loopkit::CInetQuoteMarket market;
    std::unique_ptr<loopkit::CInetServer> server;
    std::unique_ptr<SessionMgr> mgr;
    std::unique_ptr<SessionMgrBridge> bridge;
    std::vector<QVariant> connects;
    bool connected = false;
};

inline int TypeOf(const QVariant& value)
{
    return value.metaType().id();
}

} // namespace bridgetest
