// Attribute reads against the XPath query they stand for ("./@name" on the node), the engine's own answer.

#include "client/records/XmlReader.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlReader, AttributeReadsAgreeWithTheirQuery)
{
    // The internal DTD supplies an entity used by one attribute and a default value for another.
    // The prefixed id stands beside a plain one to test name matching.
    const XmlDocument document(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<!DOCTYPE Root [<!ENTITY firm \"测试证券\"><!ATTLIST Item fixed CDATA \"from-the-dtd\">]>"
        "<Root xmlns:p=\"urn:p\">"
        "<Item id=\"42\" empty=\"\" quoted=\"a &amp; b &lt;c&gt;\" named=\"&firm;\" p:id=\"prefixed\" "
        "p:only=\"x\" bfindbest=\"YES\" spaced=\" 7 \">text</Item></Root>");
    const XmlNode item = document.rootElement().firstNodeForXPath(QStringLiteral("./Item"));
    ASSERT_FALSE(item.isNull());
    const XmlNode text = item.firstNodeForXPath(QStringLiteral("./text()"));
    ASSERT_FALSE(text.isNull());
    // A default-constructed node stands for a lookup that found nothing.
    const XmlNode null;

    // "only" exists solely with a prefix, "fixed" solely as a DTD default, and "missing" nowhere.
    const char* names[] = {"id", "empty", "quoted", "named", "only", "fixed", "missing", "bfindbest", "spaced", ""};
    for (const XmlNode& node : {item, text, null}) {
        for (const char* name : names) {
            SCOPED_TRACE(name);
            const QString read = node.GetAttributeStringValue(QString::fromUtf8(name));
            // Must hold for the text node and the null node too: an absent attribute reads as
            // empty, not null.
            EXPECT_FALSE(read.isNull());
            // An empty name would leave the incomplete query "./@", so it is not run.
            const QString queried =
                *name ? node.firstNodeForXPath(QStringLiteral("./@") + QString::fromUtf8(name)).stringValue()
                      : QString();
            EXPECT_EQ(read, queried.isNull() ? QStringLiteral("") : queried);
        }
    }
    // Literal expectations, because two reads that went wrong in the same way would still agree in
    // the loop.
    EXPECT_EQ(item.GetAttributeStringValue(QStringLiteral("quoted")), QStringLiteral("a & b <c>"));
    EXPECT_EQ(item.GetAttributeStringValue(QStringLiteral("named")), QStringLiteral("测试证券"));
    EXPECT_EQ(item.GetAttributeStringValue(QStringLiteral("id")), QStringLiteral("42")); // not the prefixed one
    // The blanks on both sides of " 7 " are tolerated.
    EXPECT_EQ(item.GetAttrbuteIntValue(QStringLiteral("spaced")), 7);
    EXPECT_TRUE(item.GetAttrbuteBoolValue(QStringLiteral("bfindbest")));
}

} // namespace
