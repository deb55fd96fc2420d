#pragma once
// The built client run as a child in a home of its own, on the offscreen platform, up to its login window. The
// caller wraps start() in ASSERT_NO_FATAL_FAILURE; what the client printed so far is in out.

#include "support/Patience.h"

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

class ClientAtLogin {
public:
    explicit ClientAtLogin(const QString& program) { process.setProgram(program); }

    ~ClientAtLogin()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(support::kPatienceMs);
        }
    }

    // The environment of a client in the home: its folders under it, unless folders says otherwise (variable to
    // path).
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        // A later start gives a running first the tests' patience to answer, not the client's second: a busy
        // machine may stop the first for longer. Tests of a first they stop themselves take the second back.
        environment.insert(QStringLiteral("QH_ANSWER_WITHIN_MS"), QString::number(support::kPatienceMs));
        for (auto it = folders.cbegin(); it != folders.cend(); ++it)
            environment.insert(it.key(), it.value());
        return environment;
    }

    void start()
    {
        ASSERT_TRUE(m_home.isValid());
        process.setProcessEnvironment(environment());
        process.start();
        ASSERT_TRUE(process.waitForStarted(support::kPatienceMs));
        // The login window is up once the client says so.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            out += process.readAllStandardOutput();
            return out.contains("The login window is open") || process.state() == QProcess::NotRunning;
        }, support::kPatienceMs)) << out.constData();
        ASSERT_EQ(process.state(), QProcess::Running) << out.constData();
    }

    // The home the client runs in.
    QString home() const { return m_home.path(); }

    QProcess process;
    QByteArray out;
    QHash<QString, QString> folders;

private:
    QTemporaryDir m_home;
};
