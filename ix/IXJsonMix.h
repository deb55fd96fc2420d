#pragma once
// What the JSON and XML forms of a dataset share: an owned JSON variant reference and the lenient reading of one
// element's text.

#include "litejson/jsonapi.h"

#include <string>
#include <utility>

// Holds one reference to a variant and drops it when it goes.
class IXJsonRef {
public:
    IXJsonRef() = default;
    explicit IXJsonRef(__JSONVARIANT* hVariant) : m_h(hVariant) {}
    IXJsonRef(const IXJsonRef&) = delete;
    IXJsonRef& operator=(const IXJsonRef&) = delete;
    IXJsonRef(IXJsonRef&& other) noexcept : m_h(std::exchange(other.m_h, nullptr)) {}
    IXJsonRef& operator=(IXJsonRef&& other) noexcept
    {
        if (this != &other) {
            if (m_h)
                JsonApi::JsonVariantRelease(m_h);
            m_h = std::exchange(other.m_h, nullptr);
        }
        return *this;
    }
    ~IXJsonRef()
    {
        if (m_h)
            JsonApi::JsonVariantRelease(m_h);
    }
    __JSONVARIANT* Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

    // Element i of an array, or member i of an object; an empty reference when there is none. A null variant is
    // left as it is (the tree's own lookup would turn it into an array).
    IXJsonRef At(int nIndex) const
    {
        if (!m_h || JsonApi::JsonVariantGetType(m_h) == JT_NULL)
            return IXJsonRef();
        return IXJsonRef(JsonApi::JsonVariantChildByIndex(m_h, nIndex, false));
    }
    IXJsonRef Member(const char* lpszName) const
    {
        if (!m_h || JsonApi::JsonVariantGetType(m_h) != JT_OBJECT)
            return IXJsonRef();
        return IXJsonRef(JsonApi::JsonVariantChildByName(m_h, lpszName, false));
    }
    int Count() const { return m_h ? JsonApi::JsonVariantChildCount(m_h) : 0; }
    // Present and not JSON null.
    bool HasValue() const { return m_h && JsonApi::JsonVariantGetType(m_h) != JT_NULL; }
    // The element's text as the tree gives it: "<null>" for null and for an absent element, containers as their
    // compact JSON text.
    std::string Text() const { return m_h ? JsonApi::JsonVariantGetStringValue(m_h, false) : "<null>"; }

private:
    __JSONVARIANT* m_h = nullptr;
};

// Whether a member name is one of the reserved names of a request row ("@PRONAME", "@FIELDSEQ", "@FIELDINFO").
bool IXIsReservedJsonName(const char* lpszName);
