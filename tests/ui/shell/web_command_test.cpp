// The pages' command URLs, call-back scripts, answer texts, request datasets and home-folder paths, without a
// page: pure text and file work.

#include "WebFixture.h"

#include "client/ix/IXCommon.h"
#include "client/trade/ParseRecv.h"
#include "ui/shell/KivWebCommand.h"

#include <QJsonObject>

namespace {

struct UrlCase {
    const char* url;
    KivWebCommand::Action action;
    const char* word;
    const char* formId;
    const char* funcId;
    const char* args;
    const char* callBack;
};

TEST(WebCommandUrl, ReadsTheTwoCommandFormsAndLetsEverythingElseThrough)
{
    using A = KivWebCommand::Action;
    const UrlCase cases[] = {
        // four parts: let through; a fifth makes it a command; parts after the fifth are ignored
        {"kiv-frame:CallTQL;;f;;1234;;{}", A::Allow, "", "", "", "", ""},
        {"kiv-frame:CallTQL;;f;;1234;;{};;cb", A::Command, "CallTQL", "f", "1234", "{}", "cb"},
        {"kiv-frame:CallTQL;;f;;1234;;{};;cb;;extra", A::Command, "CallTQL", "f", "1234", "{}", "cb"},
        {"kiv-frame:WebCall;;f;;kivGetFile;;{};;cb", A::Command, "WebCall", "f", "kivGetFile", "{}", "cb"},
        // unknown words and a missing word go to the web view
        {"kiv-frame:Other;;f;;1;;{};;cb", A::Allow, "", "", "", "", ""},
        {"kiv-frame;;f;;1;;{};;cb", A::Allow, "", "", "", "", ""},
        // "js-frame" is always refused, "http" always let through
        {"js-frame:anything", A::Refuse, "", "", "", "", ""},
        {"js-frame:WebCall;;f;;kivGetFile;;{};;cb", A::Refuse, "", "", "", "", ""},
        {"http://127.0.0.1/kiv-frame:WebCall;;f;;x;;{};;cb", A::Allow, "", "", "", "", ""},
        // the word, the arguments and the call-back are decoded; the form and function ids are not
        {"kiv-frame:%43allTQL;;f%20x;;12%334;;%7B%22a%22%3A1%7D;;ns.%63b", A::Command, "CallTQL", "f%20x", "12%334",
         "{\"a\":1}", "ns.cb"},
        // line breaks and tabs of the arguments
        {"kiv-frame:WebCall;;f;;s;;a%0D%0Ab%0Ac%09d;;cb", A::Command, "WebCall", "f", "s", "a<br>b<br>c&nbsp;&nbsp;d",
         "cb"},
        // UTF-8 escapes decode to the characters
        {"kiv-frame:WebCall;;f;;s;;%E4%B8%AD;;cb", A::Command, "WebCall", "f", "s", "中", "cb"},
    };
    for (const UrlCase& c : cases) {
        const KivWebCommand command = KivWebCommand::parse(QString::fromUtf8(c.url));
        SCOPED_TRACE(c.url);
        EXPECT_EQ(command.action, c.action);
        EXPECT_EQ(command.word, QString::fromUtf8(c.word));
        EXPECT_EQ(command.formId, QString::fromUtf8(c.formId));
        EXPECT_EQ(command.funcId, QString::fromUtf8(c.funcId));
        EXPECT_EQ(command.args, QString::fromUtf8(c.args));
        EXPECT_EQ(command.callBack, QString::fromUtf8(c.callBack));
    }
}

TEST(WebCommandUrl, CallBacksAreNamesAndEveryArgumentAnEscapedLiteral)
{
    for (const char* good : {"cb", "ns.cb", "a.b.c", "_x$1", "$"})
        EXPECT_TRUE(isKivCallBackName(QString::fromLatin1(good))) << good;
    for (const char* bad : {"", "alert(1);cb", "cb(", "a..b", ".cb", "cb.", "1cb", "a.1b", "cb;x", "a b", "a-b"})
        EXPECT_FALSE(isKivCallBackName(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(kivCallBackScript(QStringLiteral("x(1);cb"), {}, {}, {}));

    const QString hostile = QStringLiteral("a\"b'c\\d\ne\rf") + QChar(0x2028) + QStringLiteral("g") + QChar(0x2029) +
                            QStringLiteral("</script>") + QChar(1);
    const std::optional<QString> script = kivCallBackScript(QStringLiteral("ns.cb"), QStringLiteral("f\""),
                                                            QStringLiteral("12"), hostile);
    ASSERT_TRUE(script);
    EXPECT_FALSE(script->contains(QChar(0x2028)));
    EXPECT_FALSE(script->contains(QLatin1Char('\n')));
    QString name;
    EXPECT_EQ(callBackTexts(*script, &name), (QStringList{QStringLiteral("f\""), QStringLiteral("12"),
                                                          QStringLiteral("0"), hostile}));
    EXPECT_EQ(name, QStringLiteral("ns.cb"));
}

ParseRecv tableReply(const QList<RecvField>& columns, const QList<QStringList>& rows)
{
    ParseRecv reply;
    reply.bsucflag = true;
    reply.psErrorNum = QStringLiteral("0");
    reply.sFieldColstr = columns;
    reply.sData = rows;
    return reply;
}

RecvField column(qint32 id, const char* title, bool visible)
{
    RecvField field;
    field.m_dwFieldId = id;
    field.m_sFieldName = QString::fromUtf8(title);
    field.m_bvisible = visible;
    return field;
}

TEST(WebAnswer, TableErrorAndLineBreakForms)
{
    const ParseRecv table = tableReply({column(120, "KHH", true), column(999, "X", false)}, {{"001", ""}});
    EXPECT_EQ(KivWebViewController::GetWebAnsAsString(&table, 1234),
              QStringLiteral("[[\"0\",\"\",\"1\",\"\",\"\"],[\"F120\",\"F999\"],"
                             "[[\"1234\",\"F120\",\"KHH\",\"0\",\"\",\"0\",\"1\",\"\"],"
                             "[\"1234\",\"F999\",\"X\",\"0\",\"\",\"0\",\"0\",\"\"]],[\"001\",\"\"]]"));

    ParseRecv error;
    error.psErrorNum = QStringLiteral("-100");
    error.psErrorData = QStringLiteral("连接中断") + QChar(u'\0') + QStringLiteral("tail");
    error.sFieldColstr = table.sFieldColstr; // ignored for an error
    error.sData = table.sData;
    EXPECT_EQ(KivWebViewController::GetWebAnsAsString(&error, 5),
              QStringLiteral("[[\"-100\",\"连接中断\",\"0\",\"\",\"\"],[],[]]"));

    // Breaks inside cells turn into "<br>"; a backslash before "n" stays a backslash and an "n"; a short row is
    // filled with empty cells; quotes are escaped for the JSON text.
    const ParseRecv cells =
        tableReply({column(1, "t\r\nitle", true), column(2, "", true)}, {{"a\r\nb\nc\rd", "x\\ny\"z"}, {"only"}});
    const QString text = KivWebViewController::GetWebAnsAsString(&cells, 7);
    const QJsonArray parsed = QJsonDocument::fromJson(text.toUtf8()).array();
    ASSERT_EQ(parsed.size(), 5) << text.toStdString();
    EXPECT_EQ(parsed[2].toArray()[0].toArray()[2].toString(), QStringLiteral("t<br>itle"));
    EXPECT_EQ(parsed[3].toArray(), (QJsonArray{"a<br>b<br>c<br>d", "x\\ny\"z"}));
    EXPECT_EQ(parsed[4].toArray(), (QJsonArray{"only", ""}));
    EXPECT_EQ(parsed[0].toArray()[2].toString(), QStringLiteral("2"));

    EXPECT_EQ(KivWebViewController::formatstr(QStringLiteral("ab")), QStringLiteral("ab"));
    EXPECT_EQ(KivWebViewController::formatstr(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")),
              QStringLiteral("a"));
}

QString requestText(const char* json)
{
    std::unique_ptr<IXCommon> dataset = KivWebViewController::Create5XForWebReq(
        QJsonDocument::fromJson(QByteArray(json)).array(), QString());
    dataset->AddEOL();
    dataset->SetEOR();
    return dataset->GetZedIRStr().value_or(QString());
}

TEST(WebRequestDataset, ObjectsFillOneRecordByFieldId)
{
    EXPECT_EQ(requestText(R"([{"F120":"001"},{"121":5}])"), QStringLiteral("F120=001&F121=5"));
    // A small f names field 0, which the dataset does not keep; nor does it keep empty values.
    EXPECT_EQ(requestText(R"([{"f120":"x","F121":"y"}])"), QStringLiteral("F121=y"));
    EXPECT_EQ(requestText(R"([{"F140":1.5,"F141":null,"F142":[1, 2]},"skipped",7])"),
              QStringLiteral("F140=1.5&F142=[    1,    2]"));
    std::unique_ptr<IXCommon> one =
        KivWebViewController::Create5XForWebReq2(QJsonObject{{"F130", "1"}}, QString());
    one->AddEOL();
    one->SetEOR();
    EXPECT_EQ(one->GetZedIRStr().value_or(QString()), QStringLiteral("F130=1"));
}

using WebHomeFiles = WebFixture;

// Reads name only what the pages own, their data folder (tmp/) and their own folder (webApp/); writes land only in
// the data folder. Neither reaches the core's configuration (syscfg.json, syscfg/), its trusted root keys
// (Certificate/*.pfx) or the user folders, by name, by ".." or by a link.
TEST_F(WebHomeFiles, NamesResolveInsideWhatThePagesOwnAndWritesStayInTheirDataFolder)
{
    const QString home = QFileInfo(kivweb::homeFolder()).canonicalFilePath();
    QDir().mkpath(home + QStringLiteral("/user"));
    QDir().mkpath(home + QStringLiteral("/tmp"));
    QDir().mkpath(home + QStringLiteral("/Certificate"));
    QDir().mkpath(dir.filePath(QStringLiteral("outside")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside")), home + QStringLiteral("/user/out")));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/webApp"), home + QStringLiteral("/pages")));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/Certificate"), home + QStringLiteral("/tmp/keys")));
    struct Case {
        const char* name;
        bool read;
        bool write;
    };
    const Case cases[] = {
        {"tmp/a.txt", true, true},
        {"tmp/sub/c.txt", true, true},
        {"user/../tmp/b.txt", true, true},
        {"syscfg.json", false, false},
        {"tmp/../syscfg.json", false, false},
        {"Certificate/HQ.pfx", false, false},
        {"Certificate/evil.pfx", false, false},
        {"tmp/keys/evil.pfx", false, false}, // a link out of the data folder into the keys
        {"user/notes.txt", false, false},
        {"tmp", false, false},
        {"tmp/", false, false},
        {"../outside/x.txt", false, false},
        {"tmp/../../outside/x.txt", false, false},
        {"/etc/passwd", false, false},
        {"user/out/x.txt", false, false},     // through a link that leaves the home
        {"webApp/app/bridge.html", true, false},
        {"pages/app/new.html", true, false},  // a link into the pages
        {"syscfg/core.xml", false, false},
        {"tmp/../webApp/x.html", true, false},
        {"webApp", false, false},
        {"webApp/", false, false},
        {"", false, false},
        {".", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(kivweb::homeFile(name, false).has_value(), c.read);
        const std::optional<QString> written = kivweb::homeFile(name, true);
        EXPECT_EQ(written.has_value(), c.write);
        if (written) {
            EXPECT_TRUE(written->startsWith(home + QLatin1Char('/')));
        }
    }
}

} // namespace
