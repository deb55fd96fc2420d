#pragma once
// One owned reference to a JSON variant, with the reads the session core's services make of its GBK JSON texts. A
// missing node reads as null: empty text, 0 or the default, no children.

#include "litejson/jsonapi.h"

#include <string>

class CoreJsonRef {
public:
    static constexpr unsigned kCodePageGbk = 936;

    CoreJsonRef() = default;
    explicit CoreJsonRef(__JSONVARIANT* hVariant) : m_h(hVariant) {}
    CoreJsonRef(const CoreJsonRef&) = delete;
    CoreJsonRef& operator=(const CoreJsonRef&) = delete;
    CoreJsonRef(CoreJsonRef&& other) noexcept : m_h(other.m_h) { other.m_h = nullptr; }
    ~CoreJsonRef()
    {
        if (m_h)
            JsonApi::JsonVariantRelease(m_h);
    }

    // A null reference when the text is null or does not parse; the text is read in the given code page.
    static CoreJsonRef Parse(const char* lpszText, unsigned nCodePage = kCodePageGbk)
    {
        return CoreJsonRef(lpszText ? JsonApi::JsonVariantFromBuffer(lpszText, nCodePage, kCodePageGbk) : nullptr);
    }
    static CoreJsonRef Parse(const std::string& text, unsigned nCodePage = kCodePageGbk)
    {
        return CoreJsonRef(JsonApi::JsonVariantFromBufferEx(reinterpret_cast<const unsigned char*>(text.data()),
                                                            static_cast<unsigned>(text.size()), nCodePage,
                                                            kCodePageGbk));
    }

    __JSONVARIANT* get() const { return m_h; }
    enumJSONTYPE Type() const { return m_h ? JsonApi::JsonVariantGetType(m_h) : JT_NULL; }
    bool IsNull() const { return Type() == JT_NULL; }
    int Count() const { return m_h ? JsonApi::JsonVariantChildCount(m_h) : 0; }
    CoreJsonRef Member(const char* lpszName) const
    {
        return CoreJsonRef(Type() == JT_OBJECT ? JsonApi::JsonVariantChildByName(m_h, lpszName, false) : nullptr);
    }
    bool Has(const char* lpszName) const { return Member(lpszName).get() != nullptr; }
    const char* Name() const
    {
        const char* lpszName = m_h ? JsonApi::JsonVariantGetName(m_h) : nullptr;
        return lpszName ? lpszName : "";
    }
    std::string String() const
    {
        const char* lpszText = m_h ? JsonApi::JsonVariantGetStringValue(m_h, true) : nullptr;
        return lpszText ? lpszText : "";
    }
    int Int(int nDefault = 0) const { return IsNull() ? nDefault : JsonApi::JsonVariantGetIntegerValue(m_h); }
    bool Bool(bool bDefault = false) const { return IsNull() ? bDefault : JsonApi::JsonVariantGetBooleanValue(m_h); }

    // Calls f on every child, in document order.
    template <typename F>
    void ForEach(F&& f) const
    {
        if (!m_h)
            return;
        POSITION pos = JsonApi::JsonVariantChildHead(m_h);
        while (pos) {
            CoreJsonRef child(JsonApi::JsonVariantChildNext(m_h, pos));
            f(child);
        }
    }

private:
    __JSONVARIANT* m_h = nullptr;
};
