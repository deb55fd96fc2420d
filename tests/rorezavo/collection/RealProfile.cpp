/*
 * Carries out the tests' element operations on the XML document inside the profile, so inputs are
 * built in, and results read from, the library's own tree. A view holds little more than its owner
 * and a node handle. View and Keep append what they hand out to the profile's deques, and a
 * deque's elements stay put as more are appended at the end, so the pointers returned here remain
 * usable until the profile goes.
 */
#include "RealProfile.h"

#include <strings.h>

// The profile takes a loading flag, hence the negation of bStoring here and in SetStoring.
TestProfile::TestProfile(bool bStoring, int nOptions) : m_profile("root", 936, !bStoring, nOptions)
{
    m_root = View(m_profile.GetXML()->GetRoot());
}

XmlNode* TestProfile::View(__HXMLNODE node)
{
    m_views.emplace_back(this, node);
    return &m_views.back();
}

const std::string* TestProfile::Keep(const char* text)
{
    if (!text)
        return nullptr;
    m_texts.emplace_back(text);
    return &m_texts.back();
}

CXML& XmlNode::Doc() const
{
    return m_owner->Doc();
}

XmlNode& XmlNode::Add(const std::string& childName)
{
    return *m_owner->View(Doc().CreateXmlNode(m_node, childName.c_str(), XMLNODE_ELEMENT, XMLCREATE_ALWAYS));
}

XmlNode& XmlNode::Set(const std::string& attribute, const std::string& value)
{
    Doc().SetXmlAttribValue(m_node, attribute.c_str(), value.c_str());
    return *this;
}

const std::string* XmlNode::Get(const std::string& attribute) const
{
    return m_owner->Keep(Doc().GetXmlAttribValue(m_node, attribute.c_str()));
}

void XmlNode::Remove(const std::string& attribute)
{
    Doc().DeleteXmlAttrib(m_node, attribute.c_str());
}

std::vector<XmlNode*> XmlNode::Children(const std::string& childName) const
{
    std::vector<XmlNode*> result;
    // The type is tested before the name, so an element turned into a comment through CommentFlag
    // no longer counts.
    for (__HXMLNODE c = Doc().GetFirstChildXmlNode(m_node); c; c = Doc().GetNextXmlNode(c)) {
        if (Doc().GetXmlNodeType(c) != XMLNODE_COMMENT && strcasecmp(Doc().GetXmlNodeKey(c), childName.c_str()) == 0)
            result.push_back(m_owner->View(c));
    }
    return result;
}

std::string XmlNode::Render() const
{
    if (Doc().GetXmlNodeType(m_node) == XMLNODE_COMMENT)
        return "<!---->";
    std::string text = std::string("<") + Doc().GetXmlNodeKey(m_node);
    for (__HXMLATTRIB a = Doc().GetFirstXmlAttrib(m_node); a; a = Doc().GetNextXmlAttrib(a))
        text += std::string(" ") + Doc().GetXmlAttribKey(a) + "=\"" + Doc().GetXmlAttribValue(a) + "\"";
    __HXMLNODE c = Doc().GetFirstChildXmlNode(m_node);
    if (!c)
        return text + "/>";
    text += ">";
    // The child's view is a temporary built without View, so rendering adds nothing to the owner's
    // deque.
    for (; c; c = Doc().GetNextXmlNode(c))
        text += XmlNode(m_owner, c).Render();
    return text + "</" + Doc().GetXmlNodeKey(m_node) + ">";
}

XmlNode::CommentFlag& XmlNode::CommentFlag::operator=(bool bComment)
{
    self->Doc().SetXmlNodeType(self->m_node, bComment ? XMLNODE_COMMENT : XMLNODE_ELEMENT);
    return *this;
}
