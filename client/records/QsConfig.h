#pragma once
// Loads the broker configuration "eTrade.xml" of the application bundle into a JyConfig. Only the first
// classification item of the file is read; missing sections keep the model's initial values.

#include "client/records/BrokerConfig.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QsConfig {
public:
    // Sets the log path and loads the configuration; the object is usable whether or not the load found anything.
    QsConfig();

    QList<JyConfig> jyconfigs; // one entry after a successful load
    QString logcachefile;

    // Replaces jyconfigs with the configuration of the bundle file when it has a classification item; otherwise
    // leaves jyconfigs as it was.
    void loadjyconfig();

    // The configuration in the given document text; nothing when the text is not UTF-8, not well-formed XML, or
    // has no classification item.
    static std::optional<JyConfig> parseConfiguration(const QByteArray& text);

    // Appends "yyyyMMdd:HHmmss---/<text>\r" to the log file, rewriting it atomically; failures are ignored.
    void SetLog(const QString& text);
    void writeLog(const QString& text) { SetLog(text); }
};
