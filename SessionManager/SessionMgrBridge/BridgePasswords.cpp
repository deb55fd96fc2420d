// The trade password store of the session core as the user interface reaches it: store, read back plain or
// protected, protect a text, and the simulated-trade account cipher. Buffers that held a password are wiped.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "util/BridgeText.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

constexpr const char* kScratchKey = "#PASSWORD#";

// An answer of at most 257 bytes; nothing when it is empty. The buffer is wiped before it goes.
std::optional<QString> ReadPassword(kiv::mobile::IDataService* pStore, const QByteArray& key, int nForm)
{
    char szValue[258] = {};
    pStore->GetOpt("TradeCrypto", key.constData(), nForm, szValue, static_cast<int>(sizeof szValue));
    szValue[sizeof szValue - 1] = '\0';
    std::optional<QString> answer;
    if (szValue[0])
        answer = QString::fromUtf8(szValue);
    OPENSSL_cleanse(szValue, sizeof szValue);
    return answer;
}

void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

} // namespace

kiv::mobile::IDataService* SessionMgrBridge::PasswordStore()
{
    kiv::mobile::IAppCore* pCore = m_pMgr->AppCore();
    return pCore ? pCore->GetDataService(static_cast<kiv::mobile::IMBClient*>(nullptr), "CryptoSvr") : nullptr;
}

void SessionMgrBridge::SavePassword(const QString& key, const QString& value)
{
    kiv::mobile::IDataService* pStore = PasswordStore();
    if (key.isEmpty() || value.isEmpty() || !pStore)
        return;
    QByteArray password = value.toUtf8();
    pStore->SetOpt("TradeCrypto", key.toUtf8().constData(), password.constData());
    Wipe(password);
}

std::optional<QString> SessionMgrBridge::GetPassword(const QString& key, bool bIsSec)
{
    kiv::mobile::IDataService* pStore = key.isEmpty() ? nullptr : PasswordStore();
    if (!pStore)
        return std::nullopt;
    return ReadPassword(pStore, key.toUtf8(), bIsSec ? 0 : 1);
}

std::optional<QString> SessionMgrBridge::Encrypt(const QString& text)
{
    kiv::mobile::IDataService* pStore = text.isEmpty() ? nullptr : PasswordStore();
    if (!pStore)
        return std::nullopt;
    QByteArray plain = text.toUtf8();
    pStore->SetOpt("TradeCrypto", kScratchKey, plain.constData());
    Wipe(plain);
    std::optional<QString> answer = ReadPassword(pStore, QByteArray(kScratchKey), 0);
    // The scratch entry does not keep the text once its protected form is out.
    pStore->SetOpt("TradeCrypto", kScratchKey, "");
    return answer;
}

std::optional<QString> SessionMgrBridge::GetMNTradePassword(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    char szBuffer[1024] = {};
    QByteArray plain = text.toUtf8();
    const size_t nLength = std::min<size_t>(static_cast<size_t>(plain.size()), sizeof szBuffer - 1);
    memcpy(szBuffer, plain.constData(), nLength);
    Wipe(plain);
    // The cipher's Base64 text (whole 24-byte blocks, four characters for three bytes) must fit with its end, or
    // it would be answered cut short.
    if ((nLength + 23) / 24 * 24 / 3 * 4 >= sizeof szBuffer) {
        OPENSSL_cleanse(szBuffer, sizeof szBuffer);
        return std::nullopt;
    }
    // Only what the cipher wrote is answered: never the text in the clear.
    std::optional<QString> answer;
    if (SimulateTradeZjzhEncrypt(szBuffer, static_cast<int>(sizeof szBuffer), 1) == 1)
        answer = QString::fromUtf8(szBuffer);
    OPENSSL_cleanse(szBuffer, sizeof szBuffer);
    return answer;
}
