#pragma once
// An in-memory stand-in for the XML library's typed settings profile: a small element tree with attributes, in
// loading or storing mode, behind the profile operations the containers call.

#include "rorezavo/collection/xmlprofile.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct XmlNode {
    std::string name;
    bool comment = false;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<XmlNode>> children;
    XmlNode* parent = nullptr;

    XmlNode& Add(const std::string& childName);
    XmlNode& Set(const std::string& attribute, const std::string& value);
    const std::string* Get(const std::string& attribute) const; // null when absent (names without regard to case)
    void Remove(const std::string& attribute);
    std::vector<XmlNode*> Children(const std::string& childName) const;
    std::string Render() const; // <name a="v"><child/></name>, for assertions
};

class CXMLProfile {
public:
    explicit CXMLProfile(bool bStoring, int nOptions = 0) : m_bStoring(bStoring), m_nOptions(nOptions)
    {
        m_root.name = "root";
    }
    CXMLProfileSection Section() { return CXMLProfileSection(this, Handle(&m_root), nullptr); }
    XmlNode& Root() { return m_root; }
    bool IsStoring() const { return m_bStoring; }
    void SetStoring(bool bStoring) { m_bStoring = bStoring; }
    int Options() const { return m_nOptions; }

    static __HXMLNODE Handle(XmlNode* node) { return reinterpret_cast<__HXMLNODE>(node); }
    static XmlNode* Node(__HXMLNODE handle) { return reinterpret_cast<XmlNode*>(handle); }

private:
    bool m_bStoring;
    int m_nOptions;
    XmlNode m_root;
};
