// The runtime's field parsers and value readers: the in-place and bracket-aware splitters, label blocks, the
// copying extractors, key and cursor readers, the splitters of the containers, and the readers of numbers,
// hexadecimal, colours, digests, rectangles and versions.
//
// What must hold: every field pointer lies in the caller's text and every field ends within it; no array or output
// is written past its size; the splitters count fields as the separator counters do; a field extracted by number
// is that field; and a value written as text reads back as the same value.

#include "rorezavo/collection/coll_split.h"
#include "rorezavo/fieldparse.h"
#include "rorezavo/valuestr.h"

#include "CoreFuzz.h"

#include <strings.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An array of exactly nCount field pointers (a zero-length array is a real, empty allocation).
std::unique_ptr<char*[]> fieldArray(int nCount)
{
    return std::unique_ptr<char*[]>(new char*[static_cast<size_t>(nCount)]());
}

// Each field starts inside the text and ends (with its NUL) inside it too.
void checkFields(const std::vector<char>& text, char** lpFields, int nCount)
{
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < nCount; ++i) {
        FUZZ_CHECK(lpFields[i] >= begin && lpFields[i] < end);
        FUZZ_CHECK(memchr(lpFields[i], '\0', static_cast<size_t>(end - lpFields[i])) != nullptr);
    }
}

bool isBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

void checkTrimmed(char** lpFields, int nCount)
{
    for (int i = 0; i < nCount; ++i) {
        const size_t length = strlen(lpFields[i]);
        FUZZ_CHECK(length == 0 || (!isBlank(lpFields[i][0]) && !isBlank(lpFields[i][length - 1])));
    }
}

// The fields of a text split at every occurrence of a separator, left to right, untrimmed.
std::vector<std::string> plainSplit(const std::string& text, const std::string& separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t found; !separator.empty() && (found = text.find(separator, start)) != std::string::npos;
         start = found + separator.size())
        fields.push_back(text.substr(start, found - start));
    fields.push_back(text.substr(start));
    return fields;
}

void splitters(fuzz::Input& in)
{
    const std::string text = fuzz::takeText(in);
    const std::string separator = fuzz::takeText(in, 4);
    const int nCount = in.byte() % 12;
    const bool bBracket = in.byte() & 1;
    const bool bStrict = in.byte() & 1;
    const char chSeparator = separator.empty() ? ',' : separator[0];
    const int nSpliters = GetSpliterCount(text.c_str(), chSeparator);

    // One character.
    std::vector<char> copy = fuzz::exactText(text);
    auto fields = fieldArray(nCount);
    int n = ParseStrFields(copy.data(), chSeparator, bBracket, fields.get(), nCount);
    FUZZ_CHECK(n >= -1 && n <= nCount);
    if (n > 0) {
        checkFields(copy, fields.get(), n);
        checkTrimmed(fields.get(), n);
        const int found = FindStrFields(fields[n - 1], fields.get(), n);
        FUZZ_CHECK(found >= 0 && found <= n - 1);
    }
    if (!bBracket)
        FUZZ_CHECK(n == (nSpliters < nCount ? nSpliters + 1 : -1));

    // A separator text, strict or not.
    copy = fuzz::exactText(text);
    n = ParseNStrFieldsEx(copy.data(), separator.c_str(), bBracket, bStrict, fields.get(), nCount);
    FUZZ_CHECK(n >= -1 && n <= nCount);
    if (n > 0) {
        checkFields(copy, fields.get(), n);
        checkTrimmed(fields.get(), n);
    }
    const int nTexts = GetSpliterCount(text.c_str(), separator.c_str());
    if (!bBracket && !separator.empty()) {
        const int expected = nTexts < nCount ? nTexts + 1 : (bStrict ? -1 : nCount);
        FUZZ_CHECK(n == expected);
    }

    // The first nCount - 1 separators; the last field keeps the rest, so the fields join to the text again.
    copy = fuzz::exactText(text);
    n = ParseTextFields(copy.data(), separator.c_str(), nCount, fields.get());
    if (nCount < 1) {
        FUZZ_CHECK(n == -1);
    } else if (separator.empty()) {
        FUZZ_CHECK(n == (nCount == 1 ? 1 : -1));
    } else {
        FUZZ_CHECK(n == (nTexts >= nCount - 1 ? nCount : -1));
    }
    if (n > 0) {
        checkFields(copy, fields.get(), n);
        std::string joined = fields[0];
        for (int i = 1; i < n; ++i)
            joined += separator + fields[i];
        FUZZ_CHECK(joined == text);
    }

    // Label blocks, and fields split once more into labels and values.
    auto labels = fieldArray(nCount);
    auto values = fieldArray(nCount);
    copy = fuzz::exactText(text);
    n = ParseLabelFields(copy.data(), nCount, labels.get(), values.get());
    FUZZ_CHECK(n >= 0 && n <= nCount);
    checkFields(copy, labels.get(), n);
    checkFields(copy, values.get(), n);
    const std::string labelSeparator = fuzz::takeText(in, 3);
    copy = fuzz::exactText(text);
    n = ParseNLabelFieldsEx(copy.data(), nCount, bStrict, labels.get(), values.get(), separator.c_str(),
                            labelSeparator.c_str());
    FUZZ_CHECK(n >= -1 && n <= nCount);
    if (n > 0) {
        checkFields(copy, labels.get(), n);
        checkFields(copy, values.get(), n);
        checkTrimmed(labels.get(), n);
    }
}

// The copying extractors into outputs of exactly the size they are given.
void extractors(fuzz::Input& in)
{
    const std::string text = fuzz::takeText(in);
    const std::string separator = fuzz::takeText(in, 4);
    const std::string key = fuzz::takeText(in, 16);
    const int nSize = 1 + in.byte() % 32;
    const int nField = static_cast<signed char>(in.byte()) % 16;
    const char keySeparator = static_cast<char>(in.byte());
    const char chKey = keySeparator ? keySeparator : '=';
    const char chSeparator = separator.empty() ? '\0' : separator[0];
    std::vector<char> out(static_cast<size_t>(nSize));

    const auto field = [&](const std::string& sep) {
        const std::vector<std::string> all = plainSplit(text, sep);
        const size_t index = nField <= 1 ? 0 : static_cast<size_t>(nField - 1);
        const std::string expected = index < all.size() ? all[index] : std::string();
        return expected.substr(0, static_cast<size_t>(nSize - 1));
    };
    GetStr(text.c_str(), out.data(), nSize, nField, chSeparator);
    FUZZ_CHECK(std::string(out.data()) == field(std::string(chSeparator ? 1 : 0, chSeparator)));
    GetStrEx(text.c_str(), out.data(), nSize, nField, separator.c_str());
    FUZZ_CHECK(std::string(out.data()) == field(separator));

    // The value of the first pair whose trimmed name is the key; pairs are taken as GetStr gives them (cut to 259
    // characters), and an empty one ends the search.
    const auto keyValue = [&](const std::string& sep) {
        for (const std::string& whole : plainSplit(text, sep)) {
            const std::string pair = whole.substr(0, 259);
            if (pair.empty())
                break;
            const size_t at = pair.find(chKey);
            std::string name = pair.substr(0, at);
            name.erase(0, name.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t") + 1);
            if (strcasecmp(name.c_str(), key.c_str()) != 0)
                continue;
            if (at == std::string::npos)
                return std::string();
            const std::string value = pair.substr(at + 1);
            return value.substr(0, value.find(chKey)).substr(0, static_cast<size_t>(nSize - 1));
        }
        return std::string();
    };
    GetKeyStr(text.c_str(), out.data(), nSize, key.c_str(), chSeparator, chKey);
    FUZZ_CHECK(std::string(out.data()) == keyValue(std::string(chSeparator ? 1 : 0, chSeparator)));
    GetKeyStrEx(text.c_str(), out.data(), nSize, key.c_str(), separator.c_str(), chKey);
    FUZZ_CHECK(std::string(out.data()) == keyValue(separator));

    // The cursor reader, with names or as numbers, until the text is used up.
    std::vector<std::string> names;
    for (int i = in.byte() % 4; i > 0; --i)
        names.push_back(fuzz::takeText(in, 8));
    std::vector<const char*> pointers;
    for (const std::string& name : names)
        pointers.push_back(name.c_str());
    const char* cursor = text.c_str();
    const char* end = cursor + text.size();
    int value = -1;
    for (int step = 0; step <= static_cast<int>(text.size()) && *cursor; ++step) {
        const char* before = cursor;
        const bool read = GetSubLong(cursor, chSeparator ? chSeparator : ',', value, pointers.data(),
                                     static_cast<int>(pointers.size()));
        FUZZ_CHECK(cursor > before && cursor <= end);
        if (read && !pointers.empty())
            FUZZ_CHECK(value >= 0 && value < static_cast<int>(pointers.size()));
    }
}

// The containers' splitters (their separators are never empty).
void containerSplitters(fuzz::Input& in)
{
    const std::string text = fuzz::takeText(in);
    std::string separator = fuzz::takeText(in, 4);
    const std::string inner = fuzz::takeText(in, 2);
    if (separator.empty())
        separator = ",";
    const int nFields = GetSpliterCount(text.c_str(), separator.c_str()) + 1;
    TArrayStr array;
    SplitStrToArray(text.c_str(), separator.c_str(), array);
    FUZZ_CHECK(array.GetSize() == (text.empty() ? 0 : nFields));
    TListStr list;
    SplitStrToList(text.c_str(), separator.c_str(), list);
    FUZZ_CHECK(list.GetCount() == nFields);
    TArrayStr names, values;
    SplitStrToArrayEx(text.c_str(), separator.c_str(), inner.c_str(), names, values);
    FUZZ_CHECK(names.GetSize() == values.GetSize() && names.GetSize() == array.GetSize());
    TListStr nameList, valueList;
    SplitStrToListEx(text.c_str(), separator.c_str(), inner.c_str(), nameList, valueList);
    FUZZ_CHECK(nameList.GetCount() == valueList.GetCount() && nameList.GetCount() == array.GetSize());
}

// The readers on any text; those that take a count read no further than it.
void readers(fuzz::Input& in)
{
    const std::string text = fuzz::takeText(in);
    const char* p = text.c_str();
    StringToLong(p);
    StringToPointer(p);
    StringToDword(p);
    StringToInt64(p);
    StringToUint64(p);
    StringToBool(p);
    StringToColor(p);
    StringToMd5(p);
    StringToRect(p);
    StringToPoint(p);
    StringToSize(p);
    WORD build = 0;
    VersionString2Word(p, &build);
    VersionString2Dword(p);
    HexStrToDword(p, static_cast<unsigned int>(std::min<size_t>(text.size(), in.byte() % 12)));
    const unsigned int nSize = in.byte() % 24;
    std::unique_ptr<BYTE[]> bytes(new BYTE[nSize]);
    const unsigned int n = HexStrToBinary(p, bytes.get(), nSize);
    FUZZ_CHECK(n <= nSize && (n == 0 || n * 2 == text.size()));
    const unsigned int nCount = static_cast<unsigned int>(std::min<size_t>(text.size(), in.byte()));
    const unsigned int m = HexStrToBinaryEx(p, nCount, bytes.get(), nSize);
    FUZZ_CHECK(m <= nSize && m * 2 <= nCount);
}

// Values written as texts, into buffers of any size, and read back.
void roundTrips(fuzz::Input& in)
{
    const int nSize = 1 + in.byte() % 48;
    std::vector<char> out(static_cast<size_t>(nSize));
    const auto fits = [&](const char* text) { return strlen(text) < static_cast<size_t>(nSize); };
    char full[64];

    const DWORD color = in.u32();
    FUZZ_CHECK(fits(ColorToString(color, out.data(), nSize)));
    FUZZ_CHECK(StringToColor(ColorToString(color, full, sizeof full)) == color);

    tagMD5BIN md5{};
    for (unsigned char& b : md5.m_cbDigest)
        b = in.byte();
    Md5ToString(md5, out.data(), nSize);
    const tagMD5BIN back = StringToMd5(Md5ToString(md5, full, sizeof full));
    FUZZ_CHECK(memcmp(back.m_cbDigest, md5.m_cbDigest, sizeof md5.m_cbDigest) == 0);

    const DWORD version = in.u32();
    FUZZ_CHECK(fits(VersionDwordString(version, out.data(), nSize)));
    FUZZ_CHECK(VersionString2Dword(VersionDwordString(version, full, sizeof full)) == version);

    const tagRECT rect{static_cast<int32_t>(in.u32()), static_cast<int32_t>(in.u32()), static_cast<int32_t>(in.u32()),
                       static_cast<int32_t>(in.u32())};
    FUZZ_CHECK(fits(RectToString(rect, out.data(), nSize)));
    const tagRECT rectBack = StringToRect(RectToString(rect, full, sizeof full));
    FUZZ_CHECK(memcmp(&rectBack, &rect, sizeof rect) == 0);
    const tagPOINT point{rect.left, rect.top};
    const tagPOINT pointBack = StringToPoint(PointToString(point, full, sizeof full));
    FUZZ_CHECK(pointBack.x == point.x && pointBack.y == point.y);
    const tagSIZE extent{rect.right, rect.bottom};
    const tagSIZE extentBack = StringToSize(SizeToString(extent, full, sizeof full));
    FUZZ_CHECK(extentBack.cx == extent.cx && extentBack.cy == extent.cy);

    const DWORD dword = in.u32();
    FUZZ_CHECK(StringToDword(DwordToHexStr(dword, full, sizeof full)) == dword);
    FUZZ_CHECK(StringToDword(DwordToStr(dword, full, sizeof full)) == dword);
    const int64_t wide = static_cast<int64_t>(static_cast<uint64_t>(in.u32()) << 32 | in.u32());
    const bool bSign = in.byte() & 1;
    FUZZ_CHECK(fits(Int64ToStr(wide, out.data(), nSize, bSign)));
    FUZZ_CHECK(StringToInt64(Int64ToStr(wide, full, sizeof full, bSign)) == wide);
    FUZZ_CHECK(StringToUint64(Uint64ToStr(static_cast<uint64_t>(wide), full, sizeof full)) ==
               static_cast<uint64_t>(wide));
    FUZZ_CHECK(StringToBool(BoolToString(bSign, full, sizeof full)) == bSign);

    // Bytes to hexadecimal and back; a buffer that cannot hold the text stays empty.
    std::string data;
    for (int i = in.byte() % 24; i > 0; --i)
        data += static_cast<char>(in.byte());
    const unsigned int nCount = static_cast<unsigned int>(data.size());
    const char* hex = BinaryToHexStr(data.data(), nCount, out.data(), nSize);
    FUZZ_CHECK(strlen(hex) == (2 * nCount < static_cast<unsigned int>(nSize) ? 2 * nCount : 0));
    std::vector<char> text(2 * data.size() + 1);
    BinaryToHexStr(data.data(), nCount, text.data(), static_cast<int>(text.size()));
    std::vector<BYTE> bytes(data.size());
    FUZZ_CHECK(HexStrToBinary(text.data(), bytes.data(), nCount) == nCount);
    FUZZ_CHECK(data.empty() || memcmp(bytes.data(), data.data(), data.size()) == 0);
    if (nCount >= 1 && nCount <= 4)
        FUZZ_CHECK(HexStrToDword(text.data(), 2 * nCount) ==
                   (static_cast<DWORD>(bytes[0]) << 8 * (nCount - 1) |
                    (nCount > 1 ? HexStrToDword(text.data() + 2, 2 * nCount - 2) : 0)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    switch (in.byte() % 5) {
    case 0:
        splitters(in);
        break;
    case 1:
        extractors(in);
        break;
    case 2:
        containerSplitters(in);
        break;
    case 3:
        readers(in);
        break;
    default:
        roundTrips(in);
        break;
    }
    return 0;
}
