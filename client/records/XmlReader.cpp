/*
 * Reads XML through libxml2: XmlDocument owns the parsed tree and XmlNode is a bare pointer into
 * it, so nodes must not be used after their document is destroyed. Queries yield further nodes,
 * whose text is copied out into QString. A failed parse or query surfaces as a null node or an
 * empty list, and a null node answers with empty results, so calls can be chained without checks.
 */
#include "client/records/XmlReader.h"

#include "client/records/NumberText.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

namespace {

const xmlChar* xmlText(const QByteArray& bytes)
{
    // The pointer borrows the array's buffer, so callers keep the converted bytes in a named
    // variable for as long as libxml2 reads them.
    return reinterpret_cast<const xmlChar*>(bytes.constData());
}

// Takes ownership of text allocated by libxml2: it is copied, then released with xmlFree.
QString fromXmlText(xmlChar* text)
{
    if (!text)
        return QString();
    QString result = QString::fromUtf8(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return result;
}

} // namespace

XmlDocument::XmlDocument(const QByteArray& utf8)
{
    // The encoding passed here overrides one declared in the document.
    m_doc = xmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8",
                          XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_NONET | XML_PARSE_NOERROR |
                              XML_PARSE_NOWARNING);
}

XmlDocument::~XmlDocument()
{
    if (m_doc)
        xmlFreeDoc(m_doc);
}

XmlNode XmlDocument::rootElement() const
{
    return XmlNode(m_doc ? xmlDocGetRootElement(m_doc) : nullptr);
}

QList<XmlNode> XmlNode::nodesForXPath(const QString& query) const
{
    QList<XmlNode> nodes;
    if (!m_node || !m_node->doc)
        return nodes;
    xmlXPathContextPtr context = xmlXPathNewContext(m_node->doc);
    if (!context)
        return nodes;
    // Relative queries start at this node; a query beginning with / still starts at the document
    // root.
    context->node = m_node;
    const QByteArray expression = query.toUtf8();
    xmlXPathObjectPtr result = xmlXPathEvalExpression(xmlText(expression), context);
    if (result && result->type == XPATH_NODESET && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            nodes.append(XmlNode(result->nodesetval->nodeTab[i]));
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return nodes;
}

XmlNode XmlNode::firstNodeForXPath(const QString& query) const
{
    const QList<XmlNode> nodes = nodesForXPath(query);
    return nodes.isEmpty() ? XmlNode() : nodes.first();
}

QString XmlNode::stringValue() const
{
    return m_node ? fromXmlText(xmlNodeGetContent(m_node)) : QString();
}

QString XmlNode::name() const
{
    return m_node && m_node->name ? QString::fromUtf8(reinterpret_cast<const char*>(m_node->name)) : QString();
}

QString XmlNode::GetAttributeStringValue(const QString& name) const
{
    // What the query "./@name" finds, looked up directly: an XPath context and a parse per attribute cost more than
    // the whole document's parse.
    if (m_node && m_node->type == XML_ELEMENT_NODE) {
        const QByteArray wanted = name.toUtf8();
        for (xmlAttr* attribute = m_node->properties; attribute; attribute = attribute->next) {
            // An attribute in a namespace is passed over, because an unprefixed XPath name does
            // not match it either.
            if (!attribute->ns && xmlStrEqual(attribute->name, xmlText(wanted))) {
                const QString value = XmlNode(reinterpret_cast<xmlNode*>(attribute)).stringValue();
                return value.isNull() ? QStringLiteral("") : value;
            }
        }
    }
    return QStringLiteral("");
}

qint32 XmlNode::GetAttrbuteIntValue(const QString& name) const
{
    return leadingInt32(GetAttributeStringValue(name));
}

bool XmlNode::GetAttrbuteBoolValue(const QString& name) const
{
    const QString value = GetAttributeStringValue(name);
    // So yes, Yes and 1 give true, while 2, on and a missing attribute give false.
    return value.toUpper() == QLatin1String("YES") || value == QLatin1String("1");
}
