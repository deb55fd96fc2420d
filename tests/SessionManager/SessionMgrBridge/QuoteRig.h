#pragma once
// Quote requests over a scripted quote session: the record each request sent, the bridge's record stored for it,
// and crafted answers handed to that record as the event dispatch hands them, with a caller that keeps what it got.

#include "BridgeRig.h"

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
    const ScriptedJob& LastJob() const { return *session->jobs.back(); }
    std::string Sent() const { return LastJob().values.at("Body"); }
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

inline int TypeOf(const QVariant& value)
{
    return value.metaType().id();
}

} // namespace bridgetest
