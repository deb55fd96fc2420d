/*
 * Keeps an XML profile as a tree of nodes in memory and moves typed values between program
 * variables and node attributes. A section pairs the profile with one node, and the profile's
 * storing flag decides the direction, so the same EPX_ call either writes an attribute or reads it
 * back. Numbers go through Exchange and strings through EPX_NChar; both read with ReadNChar and
 * write with Store. Enumerators walk the children that share a name, handing out a section for
 * each. Sections and positions refer to nodes owned by their parents, so they must not outlive
 * them.
 */
#include "ProfileDouble.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The child is held through its own allocation, so the returned reference and the parent links
// stay valid while the vector of children grows.
XmlNode& XmlNode::Add(const std::string& childName)
{
    children.push_back(std::make_unique<XmlNode>());
    children.back()->name = childName;
    children.back()->parent = this;
    return *children.back();
}

// Names match without regard to case. An existing attribute keeps its place and spelling and takes
// only the new value; a new one goes last.
XmlNode& XmlNode::Set(const std::string& attribute, const std::string& value)
{
    for (auto& [name, text] : attributes) {
        if (strcasecmp(name.c_str(), attribute.c_str()) == 0) {
            text = value;
            return *this;
        }
    }
    attributes.emplace_back(attribute, value);
    return *this;
}

// The result points into the attribute list, so use it before attributes are added or removed.
// Null means absent, which differs from an empty value.
const std::string* XmlNode::Get(const std::string& attribute) const
{
    for (const auto& [name, text] : attributes) {
        if (strcasecmp(name.c_str(), attribute.c_str()) == 0)
            return &text;
    }
    return nullptr;
}

void XmlNode::Remove(const std::string& attribute)
{
    std::erase_if(attributes, [&](const auto& a) { return strcasecmp(a.first.c_str(), attribute.c_str()) == 0; });
}

std::vector<XmlNode*> XmlNode::Children(const std::string& childName) const
{
    std::vector<XmlNode*> result;
    for (const auto& child : children) {
        if (!child->comment && strcasecmp(child->name.c_str(), childName.c_str()) == 0)
            result.push_back(child.get());
    }
    return result;
}

std::string XmlNode::Render() const
{
    std::string text = "<" + name;
    for (const auto& [attribute, value] : attributes)
        text += " " + attribute + "=\"" + value + "\"";
    if (children.empty())
        return text + "/>";
    text += ">";
    for (const auto& child : children)
        text += child->comment ? "<!---->" : child->Render();
    return text + "</" + name + ">";
}

namespace {

// The node must have a parent and be among its children, since the search steps past the place
// where it was found.
XmlNode* NextMatching(XmlNode* node, const char* name)
{
    const auto& siblings = node->parent->children;
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& p) { return p.get() == node; });
    for (++it; it != siblings.end(); ++it) {
        if (!(*it)->comment && strcasecmp((*it)->name.c_str(), name) == 0)
            return it->get();
    }
    return nullptr;
}

// With bits 0 and 1 both clear, "[default]" is ordinary text and is read back as written.
bool IsDefaultMark(const std::string& text, int options)
{
    return (options & 3) && strcasecmp(text.c_str(), "[default]") == 0;
}

XmlNode* NodeOf(const CXMLProfileSection* section)
{
    return CXMLProfile::Node(section->GetNode());
}

// Storing with the default options: a value equal to its default becomes "[default]" (bit 0) or is left out
// (bit 1 alone).
bool Store(CXMLProfileSection* section, const char* name, const std::string& text, bool equalsDefault)
{
    // Bit 0 is tested first, so options 3 write the mark rather than leave the attribute out.
    const int options = section->GetOptions();
    if (equalsDefault && (options & 1)) {
        NodeOf(section)->Set(name, "[default]");
    } else if (equalsDefault && (options & 2)) {
        // Removing, not just skipping, keeps an earlier value from being read back in place of the
        // default.
        NodeOf(section)->Remove(name);
    } else {
        NodeOf(section)->Set(name, text);
    }
    return true;
}

// The format must suit T after promotion to a variadic argument: char and short arrive as int, so
// "%d" serves them. Loading returns false when the default was used; storing returns true.
template <typename T, typename Parse>
bool Exchange(CXMLProfileSection* section, const char* name, T& value, T defaultValue, Parse parse,
              const char* format)
{
    if (!section->IsStoring()) {
        char buffer[260];
        if (!section->ReadNChar(name, buffer, sizeof buffer, nullptr)) {
            value = defaultValue;
            return false;
        }
        value = static_cast<T>(parse(buffer));
        return true;
    }
    char text[64];
    snprintf(text, sizeof text, format, value);
    return Store(section, name, text, value == defaultValue);
}

long long ToSigned(const char* text)
{
    return strtoll(text, nullptr, 10);
}

// For example, an unsigned int 4294967295 is stored as "-1", parsed as -1 and cast back to
// 4294967295.
unsigned long long ToUnsigned(const char* text)
{
    // Unsigned values written with "%d" come back negative; they read back to the same bits.
    return text[0] == '-' ? static_cast<unsigned long long>(strtoll(text, nullptr, 10)) : strtoull(text, nullptr, 10);
}

// Base 16 accepts the "0x" prefix that glibc's "%p" writes; its "(nil)" has no digits and gives
// null.
void* ToPointer(const char* text)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(strtoull(text, nullptr, 16)));
}

} // namespace

CXMLProfileSection::CXMLProfileSection(CXMLProfile* pPX, __HXMLNODE hNode, __HXMLNODE hNodeDefault)
    : m_pPX(pPX), m_hNode(hNode), m_hNodeDefault(hNodeDefault)
{
}

CXMLProfileSection::~CXMLProfileSection() = default;

bool CXMLProfileSection::IsStoring() const
{
    return m_pPX->IsStoring();
}

bool CXMLProfileSection::IsLoading() const
{
    return !m_pPX->IsStoring();
}

__HXMLNODE CXMLProfileSection::GetNode() const
{
    return m_hNode;
}

int CXMLProfileSection::GetOptions() const
{
    return m_pPX->Options();
}

// Storing with a count of 0 or more replaces the children of that name with as many empty ones, to
// be filled through GetNext; 0 just removes them. Sections and positions on the old children
// become invalid. Loading, or a negative count, leaves the tree alone.
CXMLProfileEnumerator CXMLProfileSection::GetEnumerator(const char* lpszName, int nCount)
{
    XmlNode* node = CXMLProfile::Node(m_hNode);
    if (IsStoring() && nCount >= 0) {
        std::erase_if(node->children, [&](const auto& child) {
            return !child->comment && strcasecmp(child->name.c_str(), lpszName) == 0;
        });
        for (int i = 0; i < nCount; ++i)
            node->Add(lpszName);
    }
    return CXMLProfileEnumerator(m_pPX, m_hNode, lpszName, nCount);
}

// False means that the default was used, even though the buffer has been filled with it. Longer
// text is cut to leave room for the terminator: "abcdef" with a size of 5 gives "abcd".
bool CXMLProfileSection::ReadNChar(const char* lpszName, char* lpszBuffer, int nSize, const char* lpszDefault)
{
    const std::string* text = CXMLProfile::Node(m_hNode)->Get(lpszName);
    const bool found = text && !IsDefaultMark(*text, m_pPX->Options());
    const char* source = found ? text->c_str() : (lpszDefault ? lpszDefault : "");
    if (lpszBuffer && nSize > 0) {
        const size_t n = std::min(strlen(source), static_cast<size_t>(nSize - 1));
        memcpy(lpszBuffer, source, n);
        lpszBuffer[n] = '\0';
    }
    return found;
}

// The count is taken from the tree at construction, not from the last argument, and isn't updated
// afterwards.
CXMLProfileEnumerator::CXMLProfileEnumerator(CXMLProfile* pPX, __HXMLNODE hParent, const char* lpszName, int)
    : m_pPX(pPX), m_hParent(hParent), m_szName{}, m_bLikeCompare(false), m_nNodeCount(0)
{
    snprintf(m_szName, sizeof m_szName, "%s", lpszName);
    m_nNodeCount = static_cast<int>(CXMLProfile::Node(hParent)->Children(m_szName).size());
}

CXMLProfileEnumerator::~CXMLProfileEnumerator() = default;

POSITION CXMLProfileEnumerator::GetPosition() const
{
    const auto children = CXMLProfile::Node(m_hParent)->Children(m_szName);
    return children.empty() ? nullptr : reinterpret_cast<POSITION>(children.front());
}

// The position is the node's own address and must not be null. It moves on before the current
// node's section is returned, and becomes null after the last match, which ends the caller's loop.
CXMLProfileSection CXMLProfileEnumerator::GetNext(POSITION& pos) const
{
    auto* node = reinterpret_cast<XmlNode*>(pos);
    pos = reinterpret_cast<POSITION>(NextMatching(node, m_szName));
    return CXMLProfileSection(m_pPX, CXMLProfile::Handle(node), nullptr);
}

// When storing, the size is not used and the buffer must hold a terminated string. A null default
// counts as "", so empty text then equals its default.
bool EPX_NChar(CXMLProfileSection* pSection, const char* lpszName, char* lpszBuffer, int nSize,
               const char* lpszDefault, bool)
{
    if (!pSection->IsStoring())
        return pSection->ReadNChar(lpszName, lpszBuffer, nSize, lpszDefault);
    return Store(pSection, lpszName, lpszBuffer, strcmp(lpszBuffer, lpszDefault ? lpszDefault : "") == 0);
}

// The character is kept as its number: 'A' is stored as "65".
bool EPX_Char(CXMLProfileSection* s, const char* n, char& v, char d)
{
    return Exchange(s, n, v, d, ToSigned, "%d");
}
bool EPX_Byte(CXMLProfileSection* s, const char* n, unsigned char& v, unsigned char d)
{
    return Exchange(s, n, v, d, ToUnsigned, "%d");
}
bool EPX_Short(CXMLProfileSection* s, const char* n, short& v, short d)
{
    return Exchange(s, n, v, d, ToSigned, "%d");
}
bool EPX_Word(CXMLProfileSection* s, const char* n, unsigned short& v, unsigned short d)
{
    return Exchange(s, n, v, d, ToUnsigned, "%d");
}
bool EPX_Int(CXMLProfileSection* s, const char* n, int& v, int d)
{
    return Exchange(s, n, v, d, ToSigned, "%d");
}
bool EPX_Uint(CXMLProfileSection* s, const char* n, unsigned int& v, unsigned int d)
{
    return Exchange(s, n, v, d, ToUnsigned, "%d");
}
bool EPX_Int64(CXMLProfileSection* s, const char* n, long long& v, long long d)
{
    return Exchange(s, n, v, d, ToSigned, "%lld");
}
bool EPX_Uint64(CXMLProfileSection* s, const char* n, unsigned long long& v, unsigned long long d)
{
    return Exchange(s, n, v, d, ToUnsigned, "%llu");
}
bool EPX_LongInt(CXMLProfileSection* s, const char* n, long& v, long d)
{
    return Exchange(s, n, v, d, ToSigned, "%ld");
}
bool EPX_ULongInt(CXMLProfileSection* s, const char* n, unsigned long& v, unsigned long d)
{
    return Exchange(s, n, v, d, ToUnsigned, "%lu");
}
bool EPX_Pointer(CXMLProfileSection* s, const char* n, void*& v, void* d)
{
    return Exchange(s, n, v, d, ToPointer, "%p");
}
