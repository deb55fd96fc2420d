#pragma once
// One owned reference to a JSON variant, with the few reads the self-stock options make of GBK JSON texts. A missing
// node reads as null: empty text, 0, no children.

#include "litejson/jsonapi.h"

#include <string>

class JsonRef {
public:
    static constexpr unsigned kCodePageGbk = 936;

    JsonRef() = default;
    explicit JsonRef(__JSONVARIANT* hVariant) : m_h(hVariant) {}
    JsonRef(const JsonRef&) = delete;
    JsonRef& operator=(const JsonRef&) = delete;
    JsonRef(JsonRef&& other) noexcept : m_h(other.m_h) { other.m_h = nullptr; }
    ~JsonRef()
    {
        if (m_h)
            JsonApi::JsonVariantRelease(m_h);
    }

    // A null reference when the text is null or does not parse.
    static JsonRef Parse(const char* lpszText)
    {
        return JsonRef(lpszText ? JsonApi::JsonVariantFromBuffer(lpszText, kCodePageGbk, kCodePageGbk) : nullptr);
    }

    __JSONVARIANT* get() const { return m_h; }
    enumJSONTYPE Type() const { return m_h ? JsonApi::JsonVariantGetType(m_h) : JT_NULL; }
    int Count() const { return m_h ? JsonApi::JsonVariantChildCount(m_h) : 0; }
    JsonRef At(int nIndex) const
    {
        return JsonRef(Type() == JT_ARRAY ? JsonApi::JsonVariantChildByIndex(m_h, nIndex, false) : nullptr);
    }
    JsonRef Member(const char* lpszName) const
    {
        return JsonRef(Type() == JT_OBJECT ? JsonApi::JsonVariantChildByName(m_h, lpszName, false) : nullptr);
    }
    std::string String() const
    {
        const char* lpszText = m_h ? JsonApi::JsonVariantGetStringValue(m_h, true) : nullptr;
        return lpszText ? lpszText : "";
    }
    int Int() const { return m_h ? JsonApi::JsonVariantGetIntegerValue(m_h) : 0; }
    // The compact JSON text.
    std::string Text() const
    {
        TClibStr text;
        if (!m_h || !JsonParserApi::JsonToString(m_h, true, text))
            return {};
        return std::string(static_cast<const char*>(text), static_cast<size_t>(text.GetLength()));
    }

private:
    __JSONVARIANT* m_h = nullptr;
};
