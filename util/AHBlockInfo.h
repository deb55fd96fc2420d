#pragma once
// Companies listed both on a mainland exchange and in Hong Kong: the pairs of "config/ahblock.xml" in the home
// folder, read once, and the twin of either half.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class AHBlockInfo {
public:
    static const AHBlockInfo& sharedInstance();

    // (Hong Kong code, Hong Kong market) of the first pair whose mainland code is the code; the market code takes
    // no part.
    std::optional<QStringList> GetHStock(const QString& code, unsigned setcode) const;
    // (mainland code, mainland market) of the first pair whose Hong Kong code is the code.
    std::optional<QStringList> GetABStock(const QString& code, unsigned setcode) const;
    // Each pair: Hong Kong code, Hong Kong market, mainland code, mainland market.
    const QList<QStringList>& ahInfo() const { return m_pairs; }

    static AHBlockInfo LoadFrom(const QString& path); // the table of one file (empty when it does not parse)

private:
    AHBlockInfo() = default;
    QList<QStringList> m_pairs;
};
