// The session-key exchange: the key arithmetic checked against libcrypto's raw RSA, and the driver's answers.

#include "client/trade/TradeReplies.h"

#include "client/protocol/EComm.h"
#include "client/protocol/EGetData.h"
#include "client/protocol/ETradeComm.h"
#include "client/trade_session/KivT2EEEx.h"
#include "client/wire/BodyCipherKey.h"
#include "client/wire/ProtoCipher.h"
#include "platform/AlertService.h"
#include "rorezavo/textcodec.h"
#include "security/TPKI.h"
#include "support/Patience.h"

#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>

namespace {

// One generated key pair: the public half as the flat bytes that travel to the client, the private
// half in the library's own form.
struct ServerKey {
    QByteArray publicRecord;
    tagPRIVATEKEY privateRecord{};
};

// EXPECT is used because an ASSERT cannot stand in a function that returns a value; after a failed
// generation the caller still gets a record.
ServerKey serverKey(int bits)
{
    tagPUBLICKEY pub{};
    ServerKey key;
    EXPECT_EQ(TPKI::GenerateKeys(&pub, &key.privateRecord, PKITYPE_RSA, bits, 0), 0);
    // Copies the bytes out, since pub ends with this function.
    key.publicRecord = QByteArray(reinterpret_cast<const char*>(pub.cbData), KivT2EE::kPublicRecordSize);
    return key;
}

// Raw RSA with libcrypto: every k-byte block of the zero-filled plain raised to e mod n, then the plain length.
QByteArray oracleWrap(const QByteArray& plain, const QByteArray& record)
{
    // The record starts with the key size in bits as a little-endian number, followed by modulus
    // and exponent in 128 bytes each, 260 bytes in all. A 512-bit key gives blocks of k = 64
    // bytes.
    const int bits = int(qFromLittleEndian<quint32>(record.constData()));
    const int k = (bits + 7) / 8;
    BN_CTX* ctx = BN_CTX_new();
    // BN_bin2bn reads the most significant byte first, so a modulus shorter than 128 bytes has to
    // sit at the end of its field with zeros before it.
    BIGNUM* n = BN_bin2bn(reinterpret_cast<const unsigned char*>(record.constData() + 4), 128, nullptr);
    BIGNUM* e = BN_bin2bn(reinterpret_cast<const unsigned char*>(record.constData() + 132), 128, nullptr);
    BIGNUM* m = BN_new();
    BIGNUM* c = BN_new();
    // Zero fill up to a whole number of blocks. 348 bytes with k = 64 leave 28 over, so 36 zeros
    // make 384. The outer remainder keeps a plain text that already fits from gaining an extra
    // block.
    QByteArray padded = plain + QByteArray((k - plain.size() % k) % k, '\0');
    QByteArray out;
    for (qsizetype at = 0; at < padded.size(); at += k) {
        // Each block is read as one big number. RSA gives it back only if it is smaller than n; a
        // full block of ASCII text starts with a byte below 0x80 and so stays below a modulus
        // whose top bit is set.
        BN_bin2bn(reinterpret_cast<const unsigned char*>(padded.constData() + at), k, m);
        BN_mod_exp(c, m, e, n, ctx);
        QByteArray block(k, '\0');
        // Pads the result to k bytes. Without this a result with leading zero bytes would come out
        // short and shift the blocks after it.
        BN_bn2binpad(c, reinterpret_cast<unsigned char*>(block.data()), k);
        out += block;
    }
    // The plain length follows the blocks because zero fill cannot be told from zeros that belong
    // to the data; the receiver cuts the text with it.
    QByteArray length(4, '\0');
    qToLittleEndian<quint32>(quint32(plain.size()), length.data());
    BN_free(c);
    BN_free(m);
    BN_free(e);
    BN_free(n);
    BN_CTX_free(ctx);
    return out + length;
}

QByteArray urlDecoded(const QString& text)
{
    // A fixed buffer with ample room: the text tested here is 520 characters once decoded, and
    // percent-encoding at most triples that. UrlDecode's return value says how much of the buffer
    // counts.
    QByteArray out(4096, '\0');
    const int length = UrlDecode(text.toLatin1().constData(), out.data(), int(out.size()));
    return out.left(length);
}

QByteArray base64(const QByteArray& bytes)
{
    return bytes.toBase64();
}

TEST(KeyArithmetic, WrapsTheClientKeyAsLibcryptoDoesAndUnwrapsTheSessionKey)
{
    const ServerKey server = serverKey(512);
    KivT2EE t2ee;
    // The call makes the client's key pair and returns its public record as Base64 text, wrapped
    // with the server's key, then encoded once more for the request. The checks below undo these
    // layers from the outside in.
    const std::optional<QString> submitted = t2ee.GetSecrityKey(512, KivT2EE::encodeKeyText(server.publicRecord));
    ASSERT_TRUE(submitted);
    const QByteArray submittedBase64 = urlDecoded(*submitted);
    // 388 bytes make 130 groups of three, the last one padded, and each group becomes four
    // characters: 520.
    EXPECT_EQ(submittedBase64.size(), 520);
    const QByteArray wrapped = QByteArray::fromBase64(submittedBase64);
    ASSERT_EQ(wrapped.size(), 388);
    // The six blocks of 64 bytes end at 384, where the length of the unfilled text begins.
    EXPECT_EQ(qFromLittleEndian<quint32>(wrapped.constData() + 384), 348u);

    const QByteArray clientText = base64(KivT2EE::clientPublicRecord());
    ASSERT_EQ(clientText.size(), 348);
    // Raw RSA adds no random padding, so the same text and key give the same bytes and the two
    // implementations can be compared directly.
    EXPECT_EQ(wrapped, oracleWrap(clientText, server.publicRecord));
    EXPECT_EQ(KivT2EE::serverPublicRecord(), server.publicRecord);

    // The server's answer: the session key wrapped with the client's key.
    const QByteArray session = "SESSIONKEY0123";
    // The 14-byte key fills one 64-byte block with 50 zeros behind it; GetDeskey must drop those
    // again by the stated length.
    const QString answer = KivT2EE::encodeKeyText(oracleWrap(session, KivT2EE::clientPublicRecord()));
    EXPECT_EQ(t2ee.GetDeskey(answer), QString::fromLatin1(session));
}

TEST(KeyArithmetic, ClientKeySizeFollowsTheServersType)
{
    const ServerKey server = serverKey(1024);
    const QString pkey = KivT2EE::encodeKeyText(server.publicRecord);
    // The requested size and the client key size expected for it. 768, 1024 and 512 are taken as
    // they are; the others, zero and a negative number included, fall back to 512. The server's
    // own key stays at 1024 bits, so the result can come only from the type argument.
    const QList<QPair<qint32, quint32>> sizes = {{768, 768}, {1024, 1024}, {512, 512}, {2048, 512}, {0, 512},
                                                 {-5, 512}};
    KivT2EE t2ee;
    for (const auto& [type, bits] : sizes) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(t2ee.GetSecrityKey(type, pkey));
        EXPECT_EQ(KivT2EE::recordBits(KivT2EE::clientPublicRecord()), bits);
    }
}

TEST(KeyArithmetic, MalformedKeysGiveNothing)
{
    const ServerKey server = serverKey(512);
    QByteArray oversized = server.publicRecord;
    // Only the stated size changes and the record keeps its proper length, so the refusal has to
    // come from the size check.
    qToLittleEndian<quint32>(2048, oversized.data());
    const QList<QPair<const char*, QString>> keys = {
        {"short record", KivT2EE::encodeKeyText(server.publicRecord.left(200))},
        {"long record", KivT2EE::encodeKeyText(server.publicRecord + "xx")},
        {"modulus above 1024 bits", KivT2EE::encodeKeyText(oversized)},
        {"not Base64", QStringLiteral("%%%")},
        {"empty", QString()},
    };
    KivT2EE t2ee;
    for (const auto& [name, key] : keys) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(t2ee.GetSecrityKey(512, key));
    }
    // A good key first, so that the unwrapping checks below have a client key pair and fail
    // because of the answer alone.
    ASSERT_TRUE(t2ee.GetSecrityKey(512, KivT2EE::encodeKeyText(server.publicRecord)));
    // Four Base64 characters hold three bytes, fewer than the length field alone needs.
    EXPECT_FALSE(t2ee.GetDeskey(QStringLiteral("AAAA")));
    EXPECT_FALSE(t2ee.GetDeskey(QString()));
    // A stated plain length the blocks cannot hold.
    QByteArray wrapped = oracleWrap("KEY", KivT2EE::clientPublicRecord());
    // The answer has a single 64-byte block, so a length of 999 would reach far beyond the
    // unwrapped data.
    qToLittleEndian<quint32>(999, wrapped.data() + wrapped.size() - 4);
    EXPECT_FALSE(t2ee.GetDeskey(KivT2EE::encodeKeyText(wrapped)));
    // The same text with its true length unwraps, which shows that the length caused the refusal
    // and that failed attempts leave the key pair usable.
    EXPECT_EQ(t2ee.GetDeskey(KivT2EE::encodeKeyText(oracleWrap("KEY", KivT2EE::clientPublicRecord()))),
              QStringLiteral("KEY"));
}

// ---- the driver

class RecordingLogin : public SSLDelegate {
public:
    void StartLogin(bool ok) override { outcomes.push_back(ok); }
    // A list and not a single flag, so a driver that reports twice, or not at all, is noticed.
    std::vector<bool> outcomes;
};

class KeyExchangeDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An agreed key from an earlier test would otherwise still be set in the process-wide
        // cipher.
        protoCipherSetKey(bodyCipherDefaultKeyText().toUtf8().constData());
        hub.netStat = 1;
        platform::setAlertHandler([this](const QString& text) {
            alerts.append(text);
            return 1;
        });
        driver.mydelegate = &login;
    }
    void TearDown() override { platform::setAlertHandler({}); }

    // Request 99 is the shake. Nothing is connected in this fixture, so what the driver sends can
    // be counted in the trade client's queue.
    qint32 queuedShakes() const
    {
        qint32 count = 0;
        for (const AsyncSendData& item : trade.queue())
            count += item.nreqIndex == 99 ? 1 : 0;
        return count;
    }

    // The hub holds pointers to both clients and the driver one to the hub, so they are declared
    // in this order and destroyed in the reverse one.
    EComm quote;
    ETradeComm trade;
    EGetData hub{&quote, &trade};
    KivT2EEEx driver{&hub};
    RecordingLogin login;
    QStringList alerts;
};

TEST_F(KeyExchangeDriver, AnswersLeadToTheLoginOrToAFailure)
{
    const ServerKey server = serverKey(512);
    const QString touchText = QStringLiteral("I|0|type=512&pkey=") + KivT2EE::encodeKeyText(server.publicRecord);
    EXPECT_GT(driver.windindex, 0);

    // One answer given to the driver and what must follow. An empty outcomes list means the
    // delegate is not called, which is different from {false}, a reported failure.
    struct Step {
        const char* name;
        bool relogin;
        qint32 reqIndex;
        std::function<ParseRecv()> answer;
        std::vector<bool> outcomes; // StartLogin calls
        int alerts;
        int shakes; // request 99 sent
    };
    // The relogin flag matters for the alert: a time-out is shown when the user is logging in but
    // stays silent in a relogin, as does a busy refusal. An error line from the server is shown
    // even in a relogin. Each failure reaches the delegate once, and the last row shows that a
    // foreign answer changes nothing.
    const QList<Step> steps = {
        {"touch answered", false, 98, [&] { return replyOf(touchText); }, {}, 0, 1},
        {"touch timed out, login driver", false, 98, [] { return failureRecord("T", "-100"); }, {false}, 1, 0},
        {"touch timed out, relogin driver", true, 98, [] { return failureRecord("T", "-100"); }, {false}, 0, 0},
        {"shake refused as busy, relogin driver", true, 99, [] { return failureRecord("R", "-101"); }, {false}, 0,
         0},
        {"server error line, relogin driver", true, 99, [] { return replyOf(QStringLiteral("F|-1|失败")); },
         {false}, 1, 0},
        {"touch without pkey", false, 98, [] { return replyOf(QStringLiteral("I|0|type=512")); }, {false}, 1, 0},
        {"touch with a size that is no number", false, 98,
         [&] { return replyOf(QStringLiteral("I|0|type=abc&pkey=") + KivT2EE::encodeKeyText(server.publicRecord)); },
         {false}, 1, 0},
        {"shake without Key=", false, 99, [] { return replyOf(QStringLiteral("I|0|key=AAAA")); }, {false}, 1, 0},
        {"shake with a key that does not unwrap", false, 99, [] { return replyOf(QStringLiteral("I|0|Key=AAAA")); },
         {false}, 1, 0},
        {"login answer reaching the driver", false, 1, [] { return replyOf(QStringLiteral("0|ok\r\n"), 77); }, {},
         0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        login.outcomes.clear();
        alerts.clear();
        // Drops the shake queued by an earlier step; otherwise it would be counted for this one.
        trade.clearAllRequest();
        driver.m_breloginflag = step.relogin;
        // The driver acts only on the answer it is waiting for, so each step has to put it into
        // that state first.
        driver.awaitAnswerTo(step.reqIndex);
        ParseRecv answer = step.answer();
        EXPECT_TRUE(driver.OnReceiveData(step.reqIndex, &answer));
        EXPECT_EQ(login.outcomes, step.outcomes);
        EXPECT_EQ(alerts.size(), step.alerts);
        // The list is empty in the silent steps, and first() may not be called on an empty list.
        if (step.alerts > 0) {
            EXPECT_EQ(alerts.first(), KivT2EEEx::alertText());
        }
        EXPECT_EQ(queuedShakes(), step.shakes);
    }
}

TEST_F(KeyExchangeDriver, AnAgreedKeyReplacesTheDefaultUntilTheNextExchange)
{
    const ServerKey server = serverKey(512);
    hub.EncryptJymm(QStringLiteral("135790"));
    ParseRecv touch = replyOf(QStringLiteral("I|0|type=512&pkey=") + KivT2EE::encodeKeyText(server.publicRecord));
    driver.awaitAnswerTo(98);
    driver.OnReceiveData(98, &touch);
    ASSERT_EQ(queuedShakes(), 1);

    // Can be built only after the touch was handled, since that is when the client key it is
    // wrapped with comes into being. The driver then waits for 99 by itself, with no awaitAnswerTo
    // here.
    ParseRecv shake = replyOf(QStringLiteral("I|0|Key=") +
                              KivT2EE::encodeKeyText(oracleWrap("AGREED-KEY", KivT2EE::clientPublicRecord())));
    driver.OnReceiveData(99, &shake);
    EXPECT_EQ(login.outcomes, std::vector<bool>{true});
    EXPECT_TRUE(alerts.isEmpty());
    ProtoCipher agreed;
    agreed.setKey("AGREED-KEY");
    EXPECT_EQ(processProtoCipher().derivedKey(), agreed.derivedKey());
    // The password was encrypted under the default key and must still read back under the agreed
    // one.
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("135790"));

    // The shake request is still waiting for its answer on the trade client (nothing answers here): a new touch
    // cannot go out behind it, and the driver hears so instead of waiting.
    trade.clearAllRequest();
    driver.StartSSLShake();
    ProtoCipher standard;
    standard.setKey(bodyCipherDefaultKeyText().toUtf8());
    // The default key is back as soon as StartSSLShake returns, before the refusal has been
    // reported.
    EXPECT_EQ(processProtoCipher().derivedKey(), standard.derivedKey());
    // The refusal is handed over from the event loop.
    EXPECT_TRUE(QTest::qWaitFor([this] { return login.outcomes.size() == 2; }, support::kPatienceMs));
    // The earlier success stays in the list; only the failure of the second exchange is added.
    EXPECT_EQ(login.outcomes, (std::vector<bool>{true, false}));
    EXPECT_EQ(alerts, QStringList{KivT2EEEx::alertText()});
    EXPECT_EQ(hub.GetJymmString(), QStringLiteral("135790"));
}

// A server that answers a step twice: the second answer to the touch makes no new key pair and sends no second
// shake. An answer to the shake that cannot be read is told as such, once, and a second one changes nothing.
TEST_F(KeyExchangeDriver, ASecondAnswerChangesNothingAndAnUnreadableOneIsToldAsSuch)
{
    const ServerKey server = serverKey(512);
    ParseRecv touch = replyOf(QStringLiteral("I|0|type=512&pkey=") + KivT2EE::encodeKeyText(server.publicRecord));
    driver.awaitAnswerTo(98);
    driver.OnReceiveData(98, &touch);
    ASSERT_EQ(queuedShakes(), 1);
    // Emptied so that a count of 0 after the repeated touch means that no second shake was sent.
    trade.clearAllRequest();
    // A copy to compare with. A new key pair here would make the server's answer to the first
    // shake impossible to unwrap.
    const QByteArray clientKey = KivT2EE::clientPublicRecord();
    driver.OnReceiveData(98, &touch);
    EXPECT_EQ(queuedShakes(), 0);
    EXPECT_EQ(KivT2EE::clientPublicRecord(), clientKey);
    EXPECT_TRUE(login.outcomes.empty());
    EXPECT_TRUE(alerts.isEmpty());

    // This failure carries its own text, and the alert must show that text instead of the driver's
    // general one.
    ParseRecv unreadable = failureRecord("S", "-104", QStringLiteral("应答包处理失败"));
    driver.OnReceiveData(99, &unreadable);
    EXPECT_EQ(login.outcomes, std::vector<bool>{false});
    EXPECT_EQ(alerts, QStringList{QStringLiteral("应答包处理失败")});
    // The first answer ended the exchange, so the repeat must bring neither a second report nor a
    // second alert.
    driver.OnReceiveData(99, &unreadable);
    EXPECT_EQ(login.outcomes.size(), 1u);
    EXPECT_EQ(alerts.size(), 1);
}

} // namespace
