#pragma once
// A thin layer over libxml2 for reading the broker configuration: parse a document from text, run XPath
// queries on a node, read the string value of nodes and attributes.

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

struct _xmlDoc;
struct _xmlNode;

class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(_xmlNode* node) : m_node(node) {}

    bool isNull() const { return m_node == nullptr; }

    // The nodes the query finds relative to this node, in document order; empty when it fails or finds nothing.
    QList<XmlNode> nodesForXPath(const QString& query) const;
    // The first of them, or a null node.
    XmlNode firstNodeForXPath(const QString& query) const;
    QString stringValue() const;
    QString name() const; // the element's name; empty for a null node

    // The attribute's text; the empty text (never null) when the node has no such attribute.
    QString GetAttributeStringValue(const QString& name) const;
    // The attribute's leading decimal integer, clamped to 32 bits; 0 when it does not begin with a number.
    qint32 GetAttrbuteIntValue(const QString& name) const;
    // YES for "YES" in any letter case or "1"; NO otherwise.
    bool GetAttrbuteBoolValue(const QString& name) const;

private:
    _xmlNode* m_node = nullptr;
};

class XmlDocument {
public:
    // Parses UTF-8 text; a document that is not well-formed gives a null root. Blank text nodes are dropped and
    // CDATA is merged into text; nothing is fetched from the network.
    explicit XmlDocument(const QByteArray& utf8);
    ~XmlDocument();

    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    XmlNode rootElement() const;

private:
    _xmlDoc* m_doc = nullptr;
};
