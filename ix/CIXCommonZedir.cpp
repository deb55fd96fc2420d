// ZEDIR and MIX conversions of a dataset.
#include "ix/CIXCommon.h"

#include "ix/IXCodec.h"
#include "ix/ixlib.h"
#include "rorezavo/textcodec.h"
#include "rorezavo/texttrim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxPairs = 128;
constexpr unsigned short kTextRoom = 260;

// A request value as it goes into a pair: every byte that would end the pair or the line, start an escape, or be
// trimmed away on reading is percent-encoded, so that the value reads back as it was. Written as read, a value
// holding '&' or a line end would split into pairs or rows of its own, and a '%' would be decoded into another byte.
std::string ZedirValue(const char* lpszValue)
{
    std::string out;
    const size_t length = strlen(lpszValue);
    size_t lead = 0;
    while (lead < length && lpszValue[lead] == ' ')
        ++lead;
    // For a value of blanks alone lead already equals length, so this loop doesn't run and the
    // test on lead encodes every blank. " a&b " becomes "%20a%26b%20", while a blank between two
    // words stays as it is.
    size_t trail = length;
    while (trail > lead && lpszValue[trail - 1] == ' ')
        --trail;
    for (size_t i = 0; i < length; ++i) {
        const char c = lpszValue[i];
        if (c == '%' || c == '&' || c == '\r' || c == '\n' || (c == ' ' && (i < lead || i >= trail))) {
            char code[4];
            snprintf(code, sizeof(code), "%%%02X", static_cast<unsigned char>(c));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

char* TrimSpaces(char* lpszText)
{
    return AllTrimStr(lpszText);
}

// The text of a line: up to the first CR or LF (which becomes a zero), the cursor moved past the run of line ends.
char* NextLine(char*& lpCursor)
{
    // The end of a call steps over a single CR or LF, so this skip takes the LF of a CR LF pair
    // and any empty lines. Callers therefore never get an empty line.
    while (*lpCursor == '\r' || *lpCursor == '\n')
        ++lpCursor;
    if (!*lpCursor)
        return nullptr;
    char* line = lpCursor;
    while (*lpCursor && *lpCursor != '\r' && *lpCursor != '\n')
        ++lpCursor;
    // At the final zero the cursor stays put, so the next call returns nullptr instead of reading
    // past the buffer.
    if (*lpCursor)
        *lpCursor++ = 0;
    return line;
}

// The '|'-separated tokens of a line, blanks before each skipped; an empty token after the last '|' is dropped.
std::vector<char*> Tokens(char* lpszLine)
{
    std::vector<char*> tokens;
    char* p = lpszLine;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        char* token = p;
        while (*p && *p != '|')
            ++p;
        const bool bar = *p == '|';
        if (bar)
            *p++ = 0;
        // Only the piece after the last '|' can be dropped. An empty token between two bars is
        // kept, because its position tells which column it belongs to: "a||b|" gives "a", "" and
        // "b".
        if (!bar && !*token)
            break;
        tokens.push_back(token);
    }
    return tokens;
}

} // namespace

void CIXCommon::SwitchToReading()
{
    // Both loaders build the dataset in write mode and call this last. Only the bits under the
    // mask change; the other open flags stay. The cursor then goes to the first content row, if
    // there is one.
    m_dwOpenMode = (m_dwOpenMode & ~static_cast<uint32_t>(IXTODO_MODE_MASK)) | IXTODO_READ;
    if (!IsNoContent())
        HardSeekTo(HardLineNoOfContent());
}

bool CIXCommon::SaveToZEDIR(bool bRequest, const char* lpszName, char* lpszOutput, unsigned int& nCapacity)
{
    (void)lpszName;
    const unsigned int header = HardLineNoOfContent();
    const unsigned int lines = HardCalcLineCount();
    // The counts are unsigned, so a plain subtraction would wrap to a huge row count if there were
    // fewer lines than the header takes.
    const unsigned int rows = lines > header ? lines - header : 0;
    std::string text;
    if (bRequest) {
        std::vector<char> value(2048);
        for (unsigned int r = 0; r < rows; ++r) {
            HardSeekTo(r + header);
            for (unsigned short e = 0; e < m_wFieldNum; ++e) {
                const unsigned short id = m_aFieldRefs[e].FieldID;
                // A value that can't be read is written as an empty one, so its pair still appears
                // in the row.
                if (!GetItemValueFromID(id, value.data(), static_cast<unsigned short>(value.size()), false, IX_NOLINE))
                    value[0] = 0;
                text += "F" + std::to_string(id) + "=" + ZedirValue(value.data()) + "&";
            }
            // Drops the separator after the row's last pair. A '&' belonging to a value is "%26"
            // by now, so no data is lost, and the line end of the row before stops the loop when a
            // row has no fields.
            while (!text.empty() && text.back() == '&')
                text.pop_back();
            text += "\r\n";
        }
    } else {
        char error[kTextRoom];
        char page[kTextRoom];
        const int returnNo = GetReturnNo();
        if (!GetErrmsg(error, kTextRoom))
            error[0] = 0;
        if (!GetNextPageId(page, kTextRoom))
            page[0] = 0;
        char line[3 * kTextRoom];
        if (returnNo != 0) {
            // The sign is dropped here and LoadZedirAnswer makes the number negative again: -5
            // travels as "E|5|..." and returns as -5. A positive 5 is written the same way and
            // also returns as -5.
            snprintf(line, sizeof(line), "E|%d|%s|%s", returnNo < 0 ? -returnNo : returnNo, error, page);
            text = line;
        } else if (rows == 0) {
            snprintf(line, sizeof(line), "I|0|%s|%s", error, page);
            text = line;
        } else {
            // The row count takes the second place here, where the 'E' and 'I' forms have the
            // return number; the loader tells the forms apart by the first character.
            snprintf(line, sizeof(line), "0|%d|%s|%s\r\n", static_cast<int>(rows), error, page);
            text = line;
            for (unsigned short e = 0; e < m_wFieldNum; ++e) {
                const tagFIELDINFO* info = GetFieldInfoAt(e);
                if (!info)
                    VADodeLibAssertEx(__FILE__, __LINE__, "pFieldInfo!=NULL");
                const std::string name = info ? IXFieldName(*info).text : "";
                // The account field travels under its own id, whatever the record said, and its record in the
                // dataset's table says so from then on.
                if (name == "sKHH" && e < m_aFieldInfos.m_nCount)
                    m_aFieldInfos[e].FieldID = 120;
                const int id = name == "sKHH" ? 120 : m_aFieldRefs[e].FieldID;
                // Three tokens for each field, even when its record is missing (empty name, flag
                // 0), because the loader reads this line in groups of three and matches row values
                // by position.
                text += "F" + std::to_string(id) + "|" + name + "|" + std::to_string(info ? info->Showflag : 0) + "|";
            }
            text += "\r\n";
            // The rows are copied as they stand in the buffer, with their values still in escaped
            // form, which is why LoadZedirAnswer decodes each token before adding it.
            const unsigned int first = HardLineOffset(header);
            if (first != IX_NOLINE && m_pBuffer)
                text.append(reinterpret_cast<const char*>(m_pBuffer) + first, GetContentLen());
        }
    }
    // The terminating zero is copied too, so a text of 10 bytes needs a capacity of 11. On success
    // nCapacity becomes the length without that zero; on failure it is left as it was.
    if (!lpszOutput || text.size() >= nCapacity)
        return ReportIXError("CIXCommon::SaveToMIX:缓冲区不足");
    memcpy(lpszOutput, text.c_str(), text.size() + 1);
    nCapacity = static_cast<unsigned int>(text.size());
    return true;
}

bool CIXCommon::LoadFromZEDIR(bool bRequest, const char* lpszName, const char* lpszText, unsigned int nLength)
{
    // The former content is gone from here on, even if the load fails later.
    ResetAll();
    std::string work;
    try {
        // The parsers cut the text up by writing zeros into it, so they work on a copy and the
        // caller's text stays whole. A null text counts as an empty one. Parsing ends at the first
        // zero byte, even when nLength reaches further.
        work.assign(lpszText ? lpszText : "", lpszText ? nLength : 0);
    } catch (...) {
        return ReportIXError("CIXCommon::LoadFromZEDIR:分配内存失败");
    }
    if (!CreateStructAs(lpszName, nullptr, 0, 0, IXTODO_WRITE | IXTODO_AUTOBUFFER, bRequest ? 0xB12 : 0xB22))
        return ReportIXError("CIXCommon::LoadFromZEDIR:创建结构失败");
    // The two parsers need opposite settings: LoadZedirAnswer refuses a field definition unless
    // this option is set, and LoadZedirRequest refuses to add a new field when it is.
    if (!bRequest)
        ModifyPkgOpt(IXPKGOPT_FIELDINFOS, 0);
    const bool loaded = bRequest ? LoadZedirRequest(work.data()) : LoadZedirAnswer(work.data());
    if (!loaded)
        return false;
    SwitchToReading();
    return true;
}

bool CIXCommon::LoadZedirRequest(char* lpszText)
{
    char* cursor = lpszText;
    for (char* line = NextLine(cursor); line; line = NextLine(cursor)) {
        // Fields are added while the pairs are collected and values are written afterwards, so all
        // columns of a line exist before its first value goes in.
        std::vector<std::pair<unsigned short, std::string>> pairs;
        char* pairCursor = line;
        while (pairCursor) {
            char* pair = pairCursor;
            char* amp = strchr(pairCursor, '&');
            if (amp) {
                *amp = 0;
                pairCursor = amp + 1;
            } else {
                pairCursor = nullptr;
            }
            while (*pair == ' ' || *pair == '\t')
                ++pair;
            if (!*pair)
                continue;
            // The split is at the first '=', so a value may contain more of them: "F7=a=b" gives
            // field 7 the value "a=b". ZedirValue relies on this and leaves '=' unencoded.
            char* value = strchr(pair, '=');
            if (value)
                *value++ = 0;
            char* key = TrimSpaces(pair);
            // The 'F' is optional: "F120=x" and "120=x" name the same field. A key with nothing
            // after the 'F' is skipped.
            if (*key == 'F')
                key = TrimSpaces(key + 1);
            if (!*key)
                continue;
            // Trimmed before it is decoded, so that spaces written as "%20" at either end stay.
            if (value && *value) {
                value = TrimSpaces(value);
                URL_Decode(value);
            }
            // The limit counts the pairs of one line, repeated ids included; the 129th is refused.
            if (static_cast<int>(pairs.size()) >= kMaxPairs)
                return ReportIXError("CIXCommon::LoadFromZEDIR:字段数太多");
            const unsigned short id = static_cast<unsigned short>(atol(key));
            if (FindExtIndexByID(id) == 0xFFFF) {
                if (m_dwPkgOpt & IXPKGOPT_FIELDINFOS) {
                    m_dwCommonError = IXERR_NOTALLOWED;
                    ReportIXError("CIXCommon::AddField:当前数据集支持字段信息,不支持当前操作");
                    return ReportIXError("CIXCommon::LoadFromZEDIR:设置字段失败");
                }
                if (!AddFieldDynamic(id, nullptr, "", 0)) {
                    ReportIXError("CIXCommon::AddField:添加字段失败");
                    return ReportIXError("CIXCommon::LoadFromZEDIR:设置字段失败");
                }
            }
            // A pair without '=' sets its field to an empty value.
            pairs.emplace_back(id, value ? value : "");
        }
        for (const auto& [id, value] : pairs) {
            if (!SetItemValue(id, value.c_str(), false))
                return ReportIXError("CIXCommon::LoadFromZEDIR:设置字段失败");
        }
        // A line with no usable pair, such as "&&", adds no row.
        if (!pairs.empty() && !AddEOL())
            return ReportIXError("CIXCommon::LoadFromZEDIR:添加行结束符失败");
    }
    if (!SetEOR())
        return ReportIXError("CIXCommon::LoadFromZEDIR:添加请求结束符失败");
    return true;
}

bool CIXCommon::LoadZedirAnswer(char* lpszText)
{
    // The status line: two tokens and the rest up to the line end.
    char* lineEnd = lpszText + strcspn(lpszText, "\r\n");
    // The start of the next line must be found before the zero is written at lineEnd, since that
    // zero would stop the skipping at once.
    char* next = lineEnd;
    while (*next == '\r' || *next == '\n')
        ++next;
    *lineEnd = 0;
    char* first = lpszText;
    // These literals are never written to: second is cut only after it points into the text.
    char* second = const_cast<char*>("");
    char* rest = const_cast<char*>("");
    bool more = true;
    if (char* bar = strchr(first, '|')) {
        *bar = 0;
        second = bar + 1;
        if (char* bar2 = strchr(second, '|')) {
            *bar2 = 0;
            rest = bar2 + 1;
        } else {
            // With fewer than two bars there is just a status and no rows are looked for: "0|5"
            // ends in SetReturn(0, "", 5).
            more = false;
        }
    } else {
        more = false;
    }
    if (first[0] == 'E' || first[0] == 'I') {
        const long number = atol(second);
        // labs lets "E|5" and "E|-5" both give -5. An 'I' keeps its number as written, and neither
        // form reads any rows.
        const int returnNo = first[0] == 'E' ? -static_cast<int>(labs(number)) : static_cast<int>(number);
        if (!SetReturn(returnNo, rest, 0))
            return ReportIXError("CIXCommon::LoadFromZEDIR:设置返回信息失败");
        return true;
    }
    if (more) {
        char* cursor = next;
        bool definitions = true;
        for (char* line = NextLine(cursor); line; line = NextLine(cursor)) {
            std::vector<char*> tokens = Tokens(line);
            if (definitions) {
                definitions = false;
                tagFIELDINFO info{};
                // An incomplete last group is ignored: 7 tokens make two definitions. Adding to t
                // avoids the wrap that size() - 3 would give for a short line.
                for (size_t t = 0; t + 3 <= tokens.size(); t += 3) {
                    const char* id = tokens[t][0] == 'F' ? tokens[t] + 1 : tokens[t];
                    info.FieldID = strcmp(id, "sKHH") == 0 ? 120 : static_cast<uint16_t>(atol(id));
                    // At most 20 of the 21 bytes are filled. The last one keeps the zero from the
                    // initialization above, so the name is terminated at any length.
                    strncpy(info.FieldName, tokens[t + 1], 20);
                    info.Showflag = static_cast<uint8_t>(atol(tokens[t + 2]));
                    if (!(m_dwPkgOpt & IXPKGOPT_FIELDINFOS)) {
                        m_dwCommonError = IXERR_NOTALLOWED;
                        ReportIXError("CIXCommon::AddField:当前数据集不支持字段信息,不支持当前操作");
                        return ReportIXError("CIXCommon::LoadFromZEDIR:添加字段定义失败");
                    }
                    if (!AddFieldDynamic(info.FieldID, &info, "", 0)) {
                        ReportIXError("CIXCommon::AddField:添加字段失败");
                        return ReportIXError("CIXCommon::LoadFromZEDIR:添加字段定义失败");
                    }
                }
                continue;
            }
            for (char* token : tokens) {
                // The rows carry values in their written form: decoded before they are written again.
                std::vector<unsigned char> value(strlen(token) + 1);
                const int length = ASE_ESCAPE_Decode2(token, value.data(), static_cast<int>(value.size()));
                // The decoded value goes in by its length, not as terminated text. A negative
                // length means the token could not be decoded, and it is then added as it was
                // read.
                const bool added = length >= 0 ? AddItemRawBinaryValue(value.data(), static_cast<unsigned short>(length),
                                                                       false, false, true)
                                               : AddItemValue(token, false);
                if (!added)
                    return ReportIXError("CIXCommon::LoadFromZEDIR:添加字段失败");
            }
            if (!AddEOL())
                return ReportIXError("CIXCommon::LoadFromZEDIR:添加行结束符失败");
        }
    }
    // The count comes from the status line, not from the rows read above: "0|2|ok" passes 2
    // whatever follows.
    if (!SetReturn(static_cast<int>(atol(first)), rest, static_cast<int>(atol(second))))
        return ReportIXError("CIXCommon::LoadFromZEDIR:设置返回信息失败");
    return true;
}

bool CIXCommon::SaveToMIX(bool bFlag, const char* lpszName, char* lpszOutput, unsigned int& nCapacity)
{
    (void)bFlag;
    (void)lpszName;
    // The dataset's bytes are copied unchanged and no zero is added, yet the capacity must still
    // exceed the used length: 100 bytes need 101.
    if (!lpszOutput || m_dwUsedLen >= nCapacity)
        return ReportIXError("CIXCommon::SaveToMIX:缓冲区不足");
    if (m_dwUsedLen)
        memcpy(lpszOutput, m_pBuffer, m_dwUsedLen);
    nCapacity = m_dwUsedLen;
    return true;
}

bool CIXCommon::LoadFromMIX(bool bRequest, const char* lpszName, const char* lpszText, unsigned int nLength)
{
    ResetAll();
    unsigned char* text = reinterpret_cast<unsigned char*>(const_cast<char*>(lpszText));
    // An answer is opened directly from the given bytes. A request goes the longer way below: it
    // is opened in a second dataset and written again, field by field, into this one.
    if (!bRequest)
        return CreateStructToHostRead(lpszName, text, nLength);
    CIXCommon source(nullptr, static_cast<CWtCache*>(nullptr));
    if (!source.CreateStructToHostRead(lpszName, text, nLength))
        return ReportIXError("CIXCommon::LoadFromMIX:创建结构失败");
    if (!CreateStructAs(lpszName, nullptr, 0, 0, IXTODO_WRITE | IXTODO_AUTOBUFFER, 0xB12))
        return ReportIXError("CIXCommon::LoadFromMIX:创建结构失败");
    for (unsigned short e = 0; e < source.m_wFieldNum; ++e) {
        if (!AddField(source.m_apFieldKeys[e]))
            return ReportIXError("CIXCommon::LoadFromMIX:添加字段失败");
    }
    std::vector<char> value(65530);
    // If the seek finds no first row the loop is skipped, and the result is a request with fields
    // and an end mark but no rows.
    for (bool more = source.HardSeekTo(source.HardLineNoOfContent()); more; more = source.MoveNext()) {
        for (unsigned short e = 0; e < source.m_wFieldNum; ++e) {
            const unsigned short id = source.m_aFieldRefs[e].FieldID;
            if (!source.GetItemValue(e, value.data(), static_cast<unsigned short>(value.size()), false, IX_NOLINE))
                value[0] = 0;
            // Whether a value is encrypted is decided for each field by this dataset as the row is
            // rewritten.
            if (!SetItemValue(id, value.data(), IsFieldNeedEncrypt(id)))
                return ReportIXError("CIXCommon::LoadFromMIX:写入字段错误");
        }
        if (!AddEOL())
            return ReportIXError("CIXCommon::LoadFromMIX:写入行结束符错误");
    }
    if (!SetEOR())
        return ReportIXError("CIXCommon::LoadFromMIX:写入请求结束符错误");
    SwitchToReading();
    return true;
}
