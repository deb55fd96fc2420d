#pragma once
// The property-bag interface that the engine's objects show the layer above: Set a named key with its values,
// Get a named key into the caller's variables. Values travel as through `...` (numbers and flags as int, texts as
// const char*, call-backs and user data as pointers); each class documents its keys.

#include <cstdarg>

namespace kiv {

class IObject
{
public:
    virtual void Release() { _release(); }
    virtual void Set(const char* lpszKey, ...)
    {
        va_list args;
        va_start(args, lpszKey);
        _set(lpszKey, args);
        va_end(args);
    }
    virtual void Get(const char* lpszKey, ...)
    {
        va_list args;
        va_start(args, lpszKey);
        _get(lpszKey, args);
        va_end(args);
    }
    virtual void _release() = 0;
    virtual void _set(const char* lpszKey, va_list args) = 0;
    virtual void _get(const char* lpszKey, va_list args) = 0;

protected:
    ~IObject() = default; // released through Release, never deleted by a caller
};

} // namespace kiv
