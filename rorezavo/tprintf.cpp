#include "rorezavo/tprintf.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxConversion = 127;

bool IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// True when the platform's printf would store a count through a "%n" conversion of this format.
bool WritesCount(const char* lpszFormat)
{
    for (const char* p = lpszFormat; p && *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        while (*p && strchr("-+ #0'I123456789.*$hlLqjzt", *p))
            ++p;
        if (*p == 'n')
            return true;
        if (!*p)
            break;
    }
    return false;
}

// The output of one engine call: characters are written while the count is below the capacity.
struct Output {
    char* buffer;
    int capacity;
    int count = 0;

    bool Put(char ch)
    {
        if (count >= capacity)
            return false;
        buffer[count++] = ch;
        return true;
    }
    bool Put(const char* text, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            if (!Put(text[i]))
                return false;
        return true;
    }
};

bool PutText(Output& out, const char* text, char flag, int width)
{
    if (!text)
        text = "<null>";
    const size_t length = strlen(text);
    const size_t padding = width > 0 && static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
    if (flag != '-')
        for (size_t i = 0; i < padding; ++i)
            if (!out.Put(flag == '0' ? '0' : ' '))
                return false;
    if (!out.Put(text, length))
        return false;
    if (flag == '-')
        for (size_t i = 0; i < padding; ++i)
            if (!out.Put(' '))
                return false;
    return true;
}

// Hands one conversion to the platform, which cuts and terminates it in the rest of the buffer.
template <typename Value>
bool PutPlatform(Output& out, const char* conversion, Value value)
{
    if (out.count > out.capacity)
        return false;
    const size_t room = static_cast<size_t>(out.capacity - out.count);
    const int length = snprintf(out.buffer + out.count, room, conversion, value);
    if (length < 0 || length > INT_MAX - out.count)
        return false;
    out.count += length;
    return true;
}

} // namespace

int t_vformat(char* lpszOutput, int nCapacity, const char* lpszFormat, va_list args)
{
    va_list list;
    va_copy(list, args);
    Output out{lpszOutput, nCapacity < 0 ? 0 : nCapacity};
    bool ok = true;
    const char* p = lpszFormat ? lpszFormat : "";
    while (ok && *p) {
        if (*p != '%') {
            ok = out.Put(*p++);
            continue;
        }
        const char* start = p++;
        if (!*p) // a '%' at the very end ends the format
            break;
        if (*p == '%') {
            ok = out.Put('%');
            ++p;
            continue;
        }
        // '%' [flag] [width] ['.' precision] [h|l|F|N] letter; only the first flag character is a flag.
        char flag = 0;
        if (strchr("-+0#", *p))
            flag = *p++;
        int width = 0;
        for (; IsDigit(*p); ++p)
            width = width < 100000000 ? width * 10 + (*p - '0') : width;
        if (*p == '.')
            for (++p; IsDigit(*p); ++p) {
            }
        const char* precisionEnd = p;
        char length = 0;
        if (*p && strchr("hlFN", *p))
            length = *p++;
        const char letter = *p;
        if (!letter) // an unfinished conversion ends the format
            break;
        ++p;

        // The conversion as the platform knows it: only integers keep their length letter ('h' or 'l'); the far
        // and near letters mean nothing there.
        const bool integer = strchr("dioxXu", letter) != nullptr;
        char conversion[kMaxConversion + 1];
        const auto head = static_cast<size_t>(precisionEnd - start);
        const bool fits = head + 2 < sizeof conversion;
        if (fits) {
            memcpy(conversion, start, head);
            size_t at = head;
            if (integer && (length == 'h' || length == 'l'))
                conversion[at++] = length;
            conversion[at++] = letter;
            conversion[at] = '\0';
        }

        switch (letter) {
        case 's':
        case 'S':
            ok = PutText(out, va_arg(list, const char*), flag, width);
            break;
        case 'c':
        case 'C':
            ok = out.Put(static_cast<char>(va_arg(list, int)));
            break;
        case 'n': // refused: a format must not write through its arguments
            va_end(list);
            return -1;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (length == 'l') {
                const long value = va_arg(list, long);
                ok = fits && PutPlatform(out, conversion, value);
            } else {
                const int value = va_arg(list, int);
                ok = fits && PutPlatform(out, conversion, value);
            }
            break;
        case 'p': {
            const void* value = va_arg(list, const void*);
            ok = fits && PutPlatform(out, conversion, value);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            const double value = va_arg(list, double);
            ok = fits && PutPlatform(out, conversion, value);
            break;
        }
        default: // not a conversion of this engine: its text is written as it stands
            ok = out.Put(start, static_cast<size_t>(p - start));
            break;
        }
    }
    va_end(list);
    if (!ok || out.count >= out.capacity)
        return -1;
    out.buffer[out.count] = '\0';
    return out.count;
}

int t_printf(const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    const int result = t_vprintf(lpszFormat, args);
    va_end(args);
    return result;
}

int t_vprintf(const char* lpszFormat, va_list args)
{
    if (!lpszFormat || WritesCount(lpszFormat))
        return -1;
    return vprintf(lpszFormat, args);
}

int t_sprintf(char* lpszBuffer, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    const int result = t_vsprintf(lpszBuffer, lpszFormat, args);
    va_end(args);
    return result;
}

int t_vsprintf(char* lpszBuffer, const char* lpszFormat, va_list args)
{
    return t_vformat(lpszBuffer, 0x7FFFFFFF, lpszFormat, args);
}

int t_snprintf(char* lpszBuffer, size_t nSize, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    const int result = t_vsnprintf(lpszBuffer, nSize, lpszFormat, args);
    va_end(args);
    return result;
}

int t_vsnprintf(char* lpszBuffer, size_t nSize, const char* lpszFormat, va_list args)
{
    return t_vformat(lpszBuffer, nSize > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(nSize), lpszFormat, args);
}
