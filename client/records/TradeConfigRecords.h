#pragma once
// Trade configuration flags and code lists, and the funds-and-positions summary.

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cmath>
#include <limits>

// A company code with its type number.
struct Gsdm_Selgd {
    qint32 type = -1;
    QString gsdm;
};

struct Tradeccf {
    bool bweaktip = false;
    qint32 nszgzdw = 0; // order-entry value for Shenzhen
    qint32 nshgzdw = 0; // the same for Shanghai
    bool m_bjjzndtex = true;
    qint32 nLSWTJGTS = 31;
    qint32 m_bAllowBjnull = 0; // non-zero lets board orders without a protective price through
    QStringList lcgsdm;        // wealth-product company codes
    QStringList exceptlcgsdm;  // companies left out of the fund-company list
    QStringList zyckgpdms;     // further prefixes for IsZyckgpdm
    QList<Gsdm_Selgd> gsdm_selgds;

    // Fills the code lists and resets bweaktip, m_bjjzndtex and m_bAllowBjnull.
    void loadTradeccf();
    bool Islcgsdm(const QString& code) const;
    bool IsExceptLcgsdm(const QString& code) const;
    // A prefix matches only when it is shorter than the code.
    bool IsZyckgpdm(const QString& code) const;
    qint32 GetGsType(const QString& gsdm) const;
};

// Funds and positions, each field indexed by currency number (0 人民币, 1 美元, 2 港币).
struct st_zjgfinfo {
    using PerCurrency = std::array<double, 3>;

    PerCurrency ye{};      // balance
    PerCurrency keyong{};  // available
    PerCurrency kqzj{};    // withdrawable
    PerCurrency ztzj{};    // in transit
    PerCurrency djzj{};    // frozen
    PerCurrency zsz{};     // market value of positions
    PerCurrency fdyk{};    // floating profit or loss
    PerCurrency zzc{};     // total assets
    PerCurrency gtzzc{};   // total assets reported by the counter
    PerCurrency jjzzc{};   // total assets in funds
    PerCurrency jjfdyk{};  // floating profit or loss of funds
    PerCurrency jjzsz{};   // market value of funds
    PerCurrency lczzc{};   // total assets in wealth products
    PerCurrency lcfdyk{};  // floating profit or loss of wealth products
    PerCurrency lczsz{};   // market value of wealth products
    PerCurrency lastzsz{}; // market value at the previous computation

    bool operator==(const st_zjgfinfo&) const = default;

    // A figure no answer gave: the positions' market value and profit when their query was refused or never
    // answered. It stays unknown through the sums it enters and reads as unknownText, never as 0.
    static constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
    static bool known(double value) { return !std::isnan(value); }
    static QString unknownText() { return QStringLiteral("--"); }
    // A cell's number; unknown where the cell holds none (empty, "－", "--"). A cell sent as "0" is a real 0.
    static double numberOrUnknown(const QString& text)
    {
        bool ok = false;
        const double value = text.toDouble(&ok);
        return ok ? value : kUnknown;
    }
    void forgetPositions()
    {
        zsz.fill(kUnknown);
        fdyk.fill(kUnknown);
    }
    // The cash figures and the totals that need them: unknown for every currency until a funds row gives them.
    void forgetCash()
    {
        for (PerCurrency* figures : {&ye, &keyong, &kqzj, &zzc})
            figures->fill(kUnknown);
    }
    // The fund and wealth-product holdings' value, profit and total: unknown until a holdings answer gives them.
    void forgetProducts()
    {
        for (PerCurrency* figures : {&jjzzc, &jjfdyk, &jjzsz, &lczzc, &lcfdyk, &lczsz})
            figures->fill(kUnknown);
    }
    // No answer gave any figure yet: the cash as well as the positions are unknown.
    void forgetFunds()
    {
        forgetPositions();
        forgetCash();
    }
};
static_assert(sizeof(st_zjgfinfo) == 48 * sizeof(double), "the summary is its 48 values and nothing else");

// Holds one summary, read and written whole.
class ZjgfInfoClass {
public:
    st_zjgfinfo stzjgf() const { return m_stzjgf; }
    void setStzjgf(const st_zjgfinfo& summary) { m_stzjgf = summary; }

private:
    st_zjgfinfo m_stzjgf;
};
