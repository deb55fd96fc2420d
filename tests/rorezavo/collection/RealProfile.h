#pragma once
// The containers' exchange tests run against the XML library's real settings profile. TestProfile owns a profile
// over a document whose root element is "root", in storing or loading mode; XmlNode is a small view of one element
// of that document for building inputs and checking what was stored.

#include "litexml/xmlprofile.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

class TestProfile;

class XmlNode {
public:
    XmlNode(TestProfile* owner, __HXMLNODE node) : comment(this), m_owner(owner), m_node(node) {}

    XmlNode& Add(const std::string& childName); // a new element at the end of the children
    XmlNode& Set(const std::string& attribute, const std::string& value);
    const std::string* Get(const std::string& attribute) const; // null when absent (names without regard to case)
    void Remove(const std::string& attribute);
    std::vector<XmlNode*> Children(const std::string& childName) const; // elements of that name, comments skipped
    std::string Render() const; // <name a="v"><child/></name>, a comment as <!---->

    // Assigning true turns the element into a comment.
    struct CommentFlag {
        XmlNode* self;
        explicit CommentFlag(XmlNode* node) : self(node) {}
        CommentFlag& operator=(bool bComment);
    } comment;

private:
    CXML& Doc() const;
    TestProfile* m_owner;
    __HXMLNODE m_node;
};

class TestProfile {
public:
    explicit TestProfile(bool bStoring, int nOptions = 0);
    CXMLProfileSection Section() { return m_profile.GetSection(); }
    XmlNode& Root() { return *m_root; }
    bool IsStoring() const { return m_profile.IsStoring(); }
    void SetStoring(bool bStoring) { m_profile.SetLoading(!bStoring); }
    CXML& Doc() { return *m_profile.GetXML(); }

    // Views and texts handed out live as long as the profile.
    XmlNode* View(__HXMLNODE node);
    const std::string* Keep(const char* text);

private:
    CXMLProfile m_profile;
    std::deque<XmlNode> m_views;
    std::deque<std::string> m_texts;
    XmlNode* m_root;
};
