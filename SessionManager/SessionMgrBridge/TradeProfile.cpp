// Readers of the firms' trade-login profile: branch offices and their account-number map, login modes, the firm
// list; and the branch of a fund account. Every text goes into its fixed field cut to fit, every list stops at its
// record's room.
#include "SessionManager/SessionMgrBridge/SessionMgrBridge.h"

#include "litexml/xml.h"
#include "litexml/xmlprofile.h"
#include "util/KivUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

// These caps stand for the array room in the records, so raising one without widening the matching
// arrays would let the readers index past their end. The lookups clamp stored counts with the same
// values.
constexpr int kMaxBranches = 500;
constexpr int kMaxMaps = 30;
constexpr int kMaxRanges = 10;
constexpr int kMaxModes = 20;
constexpr int kMaxFirms = 150;
constexpr int kHeadRoom = 31; // the account head's buffer holds 31 characters

// A value of the section, at most 259 characters; empty when absent.
std::string Text(CXMLProfileSection& section, const char* lpszName)
{
    char szValue[260] = {};
    section.ReadNChar(lpszName, szValue, sizeof szValue, "");
    return szValue;
}

// Passes 0 as the default, so callers cannot tell a missing value from a stored zero. A firm item
// without "QsId" therefore compares equal to firm 0 in ForEachFirm.
int Int(CXMLProfileSection& section, const char* lpszName)
{
    int nValue = 0;
    section.ReadInt(lpszName, nValue, 0);
    return nValue;
}

// Copies at most nRoom bytes; a text that fills the field stays unterminated, as the field is read with its size.
void CopyField(char* lpField, size_t nRoom, const std::string& text)
{
    // Clearing the whole field first removes leftovers of an earlier, longer text and pads a
    // shorter one with zeros, which is what lets strnlen find its end later.
    memset(lpField, 0, nRoom);
    memcpy(lpField, text.data(), std::min(nRoom, text.size()));
}

// Copies a text that is read as a terminated string: cut to the room less one.
void CopyText(char* lpField, size_t nRoom, const std::string& text)
{
    // The cleared last byte is never overwritten, so it serves as the terminator. nRoom must be at
    // least 1, since nRoom - 1 would wrap around for 0.
    memset(lpField, 0, nRoom);
    memcpy(lpField, text.data(), std::min(nRoom - 1, text.size()));
}

// AllTrim edits its argument in place and needs a terminator, so the text goes through a private
// buffer. The returned string is built from that buffer before it is destroyed.
std::string Trimmed(std::string text)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return AllTrim(buffer.data());
}

// Field n (from 0) of the text split at the separator, at most 63 characters.
std::string Field(const std::string& text, char cSeparator, int nIndex)
{
    size_t nStart = 0;
    for (int i = 0; i < nIndex; ++i) {
        const size_t nNext = text.find(cSeparator, nStart);
        // Too few separators give an empty string, the same result as an empty field. Callers
        // walking a list take either one as its end.
        if (nNext == std::string::npos)
            return std::string();
        nStart = nNext + 1;
    }
    // The last field has no separator after it and runs to the end of the text. For "100-199"
    // split at '-', index 0 gives "100", index 1 gives "199" and index 2 gives an empty string.
    const size_t nEnd = text.find(cSeparator, nStart);
    std::string field = text.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
    return field.substr(0, 63);
}

// Runs fn for every firm item of the profile whose "QsId" is the firm (or every firm for nullopt). False when the
// file does not load.
bool ForEachFirm(const char* lpszPath, std::optional<int> firm, const std::function<void(CXMLProfileSection&)>& fn)
{
    if (!lpszPath)
        return false;
    CXML xml("ProfileOfSystem", 1252);
    if (!xml.LoadXmlFile(lpszPath, nullptr, 1252))
        return false;
    CXMLProfile profile(&xml, true, 0);
    CXMLProfileSection classification = profile.GetSection("Classification", 0);
    // A loaded file without this section still counts as success; fn just never runs. True
    // therefore does not mean that the firm was found.
    if (!classification.IsValid())
        return true;
    CXMLProfileEnumerator items = classification.GetEnumerator("ITEM", -1);
    for (POSITION pos = items.GetPosition(); pos;) {
        CXMLProfileSection item = items.GetNext(pos);
        // The walk goes on after a match, so when several items carry the same "QsId", fn runs for
        // each and a reader that fills one record keeps what the last one wrote.
        if (!firm || Int(item, "QsId") == *firm)
            fn(item);
    }
    return true;
}

// Runs fn(index, item) for the "ITEM"s of a section, at most nCap of them; answers how many it ran.
int ForEachItem(CXMLProfileSection& section, int nCap, const std::function<void(int, CXMLProfileSection&)>& fn)
{
    // An invalid section counts as an empty list, so callers can pass the result of GetSection
    // unchecked and store 0 as their count.
    if (!section.IsValid())
        return 0;
    CXMLProfileEnumerator items = section.GetEnumerator("ITEM", -1);
    int nCount = 0;
    // GetNext moves pos on, while nCount is both the index given to fn and the cap check. Indexes
    // are thus dense from 0 and stay below nCap.
    for (POSITION pos = items.GetPosition(); pos && nCount < nCap; ++nCount) {
        CXMLProfileSection item = items.GetNext(pos);
        fn(nCount, item);
    }
    return nCount;
}

} // namespace

char* AllTrim(char* lpszText)
{
    if (!lpszText)
        return lpszText;
    if (lpszText[0] == ' ') {
        const char* lpFirst = lpszText;
        while (*lpFirst == ' ')
            ++lpFirst;
        // Source and destination overlap, hence memmove; the extra byte carries the terminator
        // along.
        memmove(lpszText, lpFirst, strlen(lpFirst) + 1);
    }
    // Stopping at n > 1 is enough, because after the leading pass the first character is either
    // not a space or the terminator. A text of spaces only has already become empty. Tabs and
    // other white space are kept.
    for (size_t n = strlen(lpszText); n > 1 && lpszText[n - 1] == ' '; --n)
        lpszText[n - 1] = '\0';
    return lpszText;
}

// Fills the branch list and the account-number map for one firm. When no item matches, the result
// is still true and the record stays as the caller passed it, so the caller should zero it first.
bool ReadTradeYYB(const char* lpszPath, qs_login_yyb* pRecord, int nQSID)
{
    if (!pRecord)
        return false;
    return ForEachFirm(lpszPath, nQSID, [&](CXMLProfileSection& firm) {
        CXMLProfileSection branches = firm.GetSection("Branch", 0);
        pRecord->nBranchNum = ForEachItem(branches, kMaxBranches, [&](int i, CXMLProfileSection& item) {
            CopyField(pRecord->szBranchID[i], sizeof pRecord->szBranchID[i], Text(item, "ID"));
            CopyField(pRecord->szBranchName[i], sizeof pRecord->szBranchName[i], Text(item, "Name"));
            pRecord->nHostType[i] = Int(item, "HostType");
            // For an empty text, index 0 yields the terminator, so a missing value is stored as
            // '\0', which AutoFillZjzh does not accept as '0'.
            pRecord->cNoPrefix[i] = Text(item, "NoPrefix")[0];
            CopyField(pRecord->szPrefix[i], sizeof pRecord->szPrefix[i], Text(item, "Prefix"));
        });
        CXMLProfileSection map = firm.GetSection("BranchMap", 0);
        if (map.IsValid()) {
            pRecord->nMustAccountLen = Int(map, "MUSTACCOUNTLEN");
            pRecord->nHeadLen = Int(map, "HEADLEN");
        }
        // Without a map the invalid section is passed on as it is, and ForEachItem turns it into a
        // map count of 0.
        CXMLProfileSection yybs = map.IsValid() ? map.GetSection("yybs", 0) : map;
        pRecord->nMapNum = ForEachItem(yybs, kMaxMaps, [&](int i, CXMLProfileSection& item) {
            pRecord->wMapID[i] = static_cast<uint16_t>(Int(item, "ID"));
            pRecord->wMapHostType[i] = static_cast<uint16_t>(Int(item, "HostType"));
            const std::string prefix = Text(item, "Prefix");
            auto& ranges = pRecord->MapRange[i];
            int nRange = 0;
            // nRange is both the number of ranges stored and the index of the next field.
            // "100-199; 300-399" stores 100 to 199, then 300 to 399 after trimming, then meets an
            // empty field 2 and stops with a count of 2. An empty field in the middle also ends
            // the list.
            for (std::string field = Trimmed(Field(prefix, ';', 0)); !field.empty() && nRange < kMaxRanges;
                 field = Trimmed(Field(prefix, ';', nRange))) {
                ranges.nLow[nRange] = atoi(Trimmed(Field(field, '-', 0)).c_str());
                ranges.nHigh[nRange] = atoi(Trimmed(Field(field, '-', 1)).c_str());
                ++nRange;
            }
            ranges.nRangeNum = nRange;
        });
    });
}

bool ReadTradeFlieLoginMode(const char* lpszPath, qs_loginmode* pRecord, int nQSID)
{
    if (!pRecord)
        return false;
    return ForEachFirm(lpszPath, nQSID, [&](CXMLProfileSection& firm) {
        CXMLProfileSection modes = firm.GetSection("LoginMode", 0);
        pRecord->nNum = ForEachItem(modes, kMaxModes, [&](int i, CXMLProfileSection& item) {
            pRecord->nAccountType[i] = Int(item, "AccountType");
            CopyText(pRecord->szPrompt[i], sizeof pRecord->szPrompt[i], Text(item, "Prompt"));
            CopyText(pRecord->szHostType[i], sizeof pRecord->szHostType[i], Text(item, "HostType"));
        });
    });
}

bool ReadTradeFlieSy(const char* lpszPath, qs_trade_flie* pRecord)
{
    if (!pRecord)
        return false;
    int nCount = 0;
    const bool bLoaded = ForEachFirm(lpszPath, std::nullopt, [&](CXMLProfileSection& firm) {
        // Returning here only skips this firm; ForEachFirm still walks the remaining items.
        if (nCount >= kMaxFirms)
            return;
        const int i = nCount++;
        CopyText(pRecord->szClassificationName[i], sizeof pRecord->szClassificationName[i],
                 Text(firm, "ClassificationName"));
        CopyText(pRecord->szQsTag[i], sizeof pRecord->szQsTag[i], Text(firm, "QsTag"));
        pRecord->nQsId[i] = Int(firm, "QsId");
        CopyText(pRecord->szQsJc[i], sizeof pRecord->szQsJc[i], Text(firm, "QsJc"));
        pRecord->nHQSite[i] = Int(firm, "HQSite");
        pRecord->nPtjySite[i] = Int(firm, "PtjySite");
        pRecord->nXyjySite[i] = Int(firm, "XyjySite");
        pRecord->nQhjySite[i] = Int(firm, "QhjySite");
        pRecord->nOTCjySite[i] = Int(firm, "OTCjySite");
        pRecord->nMustTXMM[i] = Int(firm, "MustTXMM");
        pRecord->nMustDTKL[i] = Int(firm, "MustDTKL");
        pRecord->nZJZHMaxLen[i] = Int(firm, "ZJZHMaxLen");
    });
    // With no firms read, nNum keeps the caller's value, even though the result is true.
    if (bLoaded && nCount > 0)
        pRecord->nNum = nCount;
    return bLoaded;
}

// Turns the leading nHeadLen characters of the account into a number and returns the ID of the
// first map entry with a range holding it, both ends included, or -1. With a head length of 3,
// "1234567" gives 123, which falls in 100 to 199. Entry order decides when ranges overlap.
int UseMapFindYYBID(int, const qs_login_yyb* pRecord, const char* lpszAccount)
{
    if (!pRecord || !lpszAccount)
        return -1;
    // The clamp leaves at least one zero byte in szHead, so atoi always finds a terminator. A head
    // length of 0 gives an empty head and the value 0.
    const int nHead = std::clamp(pRecord->nHeadLen, 0, kHeadRoom);
    char szHead[32] = {};
    memcpy(szHead, lpszAccount, strnlen(lpszAccount, static_cast<size_t>(nHead)));
    const int nValue = atoi(szHead);
    const int nMaps = std::clamp(pRecord->nMapNum, 0, kMaxMaps);
    for (int i = 0; i < nMaps; ++i) {
        const auto& ranges = pRecord->MapRange[i];
        const int nRanges = std::clamp(ranges.nRangeNum, 0, kMaxRanges);
        for (int r = 0; r < nRanges; ++r) {
            if (ranges.nLow[r] <= nValue && ranges.nHigh[r] >= nValue)
                return pRecord->wMapID[i];
        }
    }
    return -1;
}

// Builds a full account number from the branch's prefix, or its ID when the prefix is empty, then
// zeros, then the typed digits. Prefix "12", digits "345" and full length 8 need 8 - 3 - 2 = 3
// zeros and give "12000345". On false the output buffer is untouched.
bool AutoFillZjzh(const qs_login_yyb* pRecord, int nIndex, int nFullLength, int nAccountType, const char* lpszDigits,
                  char* lpszOut, int nOutSize)
{
    if (!pRecord || !lpszDigits || !lpszOut || nOutSize <= 0 || nFullLength <= 0 ||
        (nAccountType != 8 && nAccountType != 9))
        return false;
    if (nIndex < 0 || nIndex >= std::clamp(pRecord->nBranchNum, 0, kMaxBranches))
        return false;
    // CopyField may leave a full field unterminated, so the length is bounded by the field size.
    std::string head(pRecord->szPrefix[nIndex], strnlen(pRecord->szPrefix[nIndex], sizeof pRecord->szPrefix[nIndex]));
    if (head.empty())
        head.assign(pRecord->szBranchID[nIndex], strnlen(pRecord->szBranchID[nIndex], sizeof pRecord->szBranchID[nIndex]));
    const size_t nPrefix = head.size();
    const size_t nDigits = strlen(lpszDigits);
    // The length check must come before the zero count below, as that unsigned subtraction would
    // wrap if prefix and digits were longer than the full length.
    if (nDigits == 0 || nPrefix == 0 || nPrefix + nDigits > static_cast<size_t>(nFullLength) ||
        pRecord->cNoPrefix[nIndex] != '0')
        return false;
    const std::string account = head + std::string(static_cast<size_t>(nFullLength) - nDigits - nPrefix, '0') + lpszDigits;
    CopyText(lpszOut, static_cast<size_t>(nOutSize), account);
    return true;
}

// Reads the profile anew on each call and looks the account up in it. An empty account, a file
// that does not load and an account outside every range all give -1.
int64_t SessionMgrBridge::UseMapFindYYBID(int64_t nQSID, const QString& zjzh)
{
    if (zjzh.isEmpty())
        return -1;
    const QString path = QStringLiteral("%1/%2").arg(KivUtil::GetHomePath(), QStringLiteral("jycfg/eTrade.xml"));
    auto record = std::make_unique<qs_login_yyb>();
    // A firm missing from the profile leaves the record as it is here, so the zeroed map count
    // makes the lookup return -1.
    memset(record.get(), 0, sizeof *record);
    // Only the low 32 bits of the firm number are kept, as the readers compare it as an int.
    const int nFirm = static_cast<int32_t>(static_cast<uint64_t>(nQSID) & 0xffffffffu);
    if (!ReadTradeYYB(path.toUtf8().constData(), record.get(), nFirm))
        return -1;
    // The leading :: is needed because the member of the same name hides the free function. The
    // temporary UTF-8 bytes live until the call returns.
    return ::UseMapFindYYBID(nFirm, record.get(), zjzh.toUtf8().constData());
}
