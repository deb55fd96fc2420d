// The trade password store through the bridge, over a store that keeps entries by key and answers form 1 as
// stored and form 0 in a protected form; and the simulated-trade cipher against its own inverse.
#include "BridgeRig.h"

#include "SessionManager/Base/DataServiceBase.h"
#include "util/BridgeText.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace bridgetest;

namespace {

// Besides the current entries it logs every write in order, so a test can see a value that a later
// write has replaced.
class PasswordStore : public CDataServiceBase {
public:
    explicit PasswordStore(kiv::mobile::IAppCore* pCore) : CDataServiceBase(nullptr, pCore, "CryptoSvr") {}
    int32_t SetOptEx(const char* lpszKey, va_list args) override
    {
        // The option name is checked before any argument is read, because it alone tells which
        // types the argument list holds. Reading with the wrong types would be undefined.
        if (strcmp(lpszKey, "TradeCrypto") != 0)
            return 1;
        const std::string key = va_arg(args, const char*);
        entries[key] = va_arg(args, const char*);
        history.push_back(key + "=" + entries[key]);
        return 0;
    }
    int32_t GetOptEx(const char* lpszKey, va_list args) override
    {
        if (strcmp(lpszKey, "TradeCrypto") != 0)
            return 1;
        // The arguments have to be taken in exactly this order: key, form, output buffer, buffer
        // size.
        const std::string key = va_arg(args, const char*);
        const int nForm = va_arg(args, int);
        char* lpszOut = va_arg(args, char*);
        const int nSize = va_arg(args, int);
        auto found = entries.find(key);
        // A missing or empty entry returns 0 like a success and leaves the output buffer
        // untouched, so the caller can tell it only by what the buffer held before.
        if (found == entries.end() || found->second.empty())
            return 0;
        const std::string value = nForm == 1 ? found->second : "sec(" + found->second + ")";
        // Writes at most nSize - 1 bytes and a terminator, so a long value is cut without an
        // error.
        snprintf(lpszOut, static_cast<size_t>(nSize), "%s", value.c_str());
        return 0;
    }
    kiv::mobile::tagReflexClass* GetReflexClass() override { return nullptr; }
    std::map<std::string, std::string> entries;
    std::vector<std::string> history;
};

// The store it hands out is its own member and lives exactly as long as the core. The tests
// declare the core before the manager and bridge, so it is destroyed after them.
class StoreCore : public ScriptedCore {
public:
    kiv::mobile::IDataService* GetDataService(kiv::mobile::IMBClient* pClient, const char* lpszName) override
    {
        // The store is found only with a null client and the exact name; clearing withStore makes
        // it vanish while its entries stay.
        return !pClient && withStore && strcmp(lpszName, "CryptoSvr") == 0 ? &store : nullptr;
    }
    PasswordStore store{this};
    bool withStore = true;
};

TEST(BridgePasswords, PasswordsAreStoredAndReadInEitherForm)
{
    UserRoot root;
    StoreCore core;
    SessionMgr mgr(&core);
    SessionMgrBridge bridge(&mgr);
    EXPECT_EQ(bridge.GetPassword(QStringLiteral("acct"), false), std::nullopt); // never stored
    bridge.SavePassword(QStringLiteral("acct"), QString::fromUtf8("p\xC3\xA4ss"));
    EXPECT_EQ(bridge.GetPassword(QStringLiteral("acct"), false), QString::fromUtf8("p\xC3\xA4ss"));
    EXPECT_EQ(bridge.GetPassword(QStringLiteral("acct"), true), QString::fromUtf8("sec(p\xC3\xA4ss)"));
    // An empty password or key stores nothing; the earlier one stays.
    bridge.SavePassword(QStringLiteral("acct"), QString());
    bridge.SavePassword(QString(), QStringLiteral("x"));
    // One write in all shows that the two empty saves never reached the store, rather than being
    // written and ignored.
    EXPECT_EQ(core.store.history.size(), 1u);
    EXPECT_EQ(bridge.GetPassword(QStringLiteral("acct"), false), QString::fromUtf8("p\xC3\xA4ss"));
    EXPECT_EQ(bridge.GetPassword(QString(), false), std::nullopt);
    // An answer is at most 257 bytes.
    bridge.SavePassword(QStringLiteral("long"), QString(300, QLatin1Char('L')));
    EXPECT_EQ(bridge.GetPassword(QStringLiteral("long"), false)->size(), 257);

    // The same bridge has already used the store, so the empty answers below also show that it
    // does not go on using a service it found earlier.
    core.withStore = false;
    EXPECT_EQ(bridge.GetPassword(QStringLiteral("acct"), false), std::nullopt);
    EXPECT_EQ(bridge.Encrypt(QStringLiteral("t")), std::nullopt);
    bridge.SavePassword(QStringLiteral("acct"), QStringLiteral("other"));
    // Read straight from the map, since the bridge can no longer reach it. The bytes also show
    // that the password was stored as UTF-8.
    EXPECT_EQ(core.store.entries["acct"], "p\xC3\xA4ss");
}

// Encrypt borrows the store: it writes the text under a scratch key, reads it back in the
// protected form, then overwrites the entry with an empty text. "one" thus leaves two writes,
// "#PASSWORD#=one" and "#PASSWORD#=", and the empty text at the start leaves none.
TEST(BridgePasswords, EncryptAnswersTheProtectedFormAndLeavesNoTextInTheScratchEntry)
{
    UserRoot root;
    StoreCore core;
    SessionMgr mgr(&core);
    SessionMgrBridge bridge(&mgr);
    EXPECT_EQ(bridge.Encrypt(QString()), std::nullopt);
    EXPECT_EQ(bridge.Encrypt(QStringLiteral("one")), QStringLiteral("sec(one)"));
    EXPECT_EQ(bridge.Encrypt(QStringLiteral("two")), QStringLiteral("sec(two)"));
    EXPECT_EQ(core.store.entries["#PASSWORD#"], "");
    EXPECT_EQ(core.store.history,
              (std::vector<std::string>{"#PASSWORD#=one", "#PASSWORD#=", "#PASSWORD#=two", "#PASSWORD#="}));
}

TEST(BridgePasswords, TheSimulatedTradeCipherAnswersTheSameTextThatDeciphersBack)
{
    UserRoot root;
    ScriptedCore core;
    SessionMgr mgr(&core);
    SessionMgrBridge bridge(&mgr);
    EXPECT_EQ(bridge.GetMNTradePassword(QString()), std::nullopt);
    const std::optional<QString> first = bridge.GetMNTradePassword(QStringLiteral("123456"));
    ASSERT_TRUE(first);
    // The same input has to give the same cipher each time, so nothing random may enter it.
    EXPECT_EQ(bridge.GetMNTradePassword(QStringLiteral("123456")), first);
    char szBuffer[1024] = {};
    const QByteArray cipher = first->toUtf8();
    // Strictly less than the buffer size, so that at least one of the zero bytes remains behind
    // the copied cipher as its terminator.
    ASSERT_LT(cipher.size(), 1024);
    memcpy(szBuffer, cipher.constData(), static_cast<size_t>(cipher.size()));
    // With 0 as the last argument the call turns the cipher back into plain text in the same
    // buffer.
    ASSERT_EQ(SimulateTradeZjzhEncrypt(szBuffer, sizeof szBuffer, 0), 1);
    EXPECT_STREQ(szBuffer, "123456");
    // A text whose cipher cannot fit the buffer is refused rather than answered in the clear.
    EXPECT_EQ(bridge.GetMNTradePassword(QString(900, QLatin1Char('9'))), std::nullopt);
    EXPECT_EQ(bridge.GetMNTradePassword(QString(2000, QLatin1Char('9'))), std::nullopt);
}

} // namespace
