// The routing options of named calls: which router cluster a call name's route last answered, carried in the
// JSON options of the call ("RI", or "RIR" to ask for one) and taken from the answer's options.
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/TAClient.h"
#include "litejson/json.h"
#include "rorezavo/collection/clibstr.h"

#include <algorithm>
#include <cstring>

namespace {

// The Windows code page number of GBK, given for both code page arguments when JSON is loaded.
constexpr unsigned int kCodePage = 936;

// The object's member, set to the text as a JSON string.
void SetMember(CJson& json, const char* lpszName, const char* lpszText)
{
    json.InitIfNotValid();
    // A null text is stored as an empty string. The handle is released once the member is set, so
    // no reference stays with this function.
    __JSONVARIANT* hValue = JsonApi::JsonVariantNewString(lpszText ? lpszText : "");
    JsonApi::JsonVariantChildSetByName(json.root, lpszName, hValue);
    JsonApi::JsonVariantRelease(hValue);
}

} // namespace

// The engine maps the call name to a cluster key; without an engine or key the JSON is left alone
// and the result is false. With a key, this sets either "RI" with the stored route or "RIR" with
// "1", and returns true in both cases.
bool CTAClient::GetRIInfo(CJson& json, const char* lpszCall)
{
    uint32_t dwExpire = 0;
    const char* lpszKey = m_pEngine ? m_pEngine->GetRICallCluster(lpszCall, dwExpire) : nullptr;
    if (!lpszKey || !*lpszKey)
        return false;
    char szValue[1024] = {};
    if (GetOptionRIRouterCluster(szValue, sizeof szValue, lpszKey, dwExpire) && szValue[0])
        SetMember(json, "RI", szValue);
    else
        SetMember(json, "RIR", "1");
    return true;
}

void CTAClient::UpdateRIInfo(const char* lpszCall, const unsigned char* lpAnswer, unsigned int nLength)
{
    uint32_t dwExpire = 0;
    const char* lpszKey = m_pEngine ? m_pEngine->GetRICallCluster(lpszCall, dwExpire) : nullptr;
    if (!lpszKey || !*lpszKey)
        return;
    // An empty answer clears the stored route. GetRIInfo treats an empty value as no route, so it
    // then sends "RIR" for this cluster.
    if (!lpAnswer || nLength == 0) {
        SetOptionRIRouterCluster(lpszKey, "");
        return;
    }
    CJson answer;
    // An answer that does not parse says nothing about the route, so the stored one stays.
    if (!answer.LoadJsonMem(lpAnswer, static_cast<int>(nLength), kCodePage, kCodePage) || !answer.root)
        return;
    __JSONVARIANT* hRI = JsonApi::JsonVariantChildByName(answer.root, "RI", false);
    if (!hRI)
        return;
    // A JSON null keeps the stored route, just as a missing member does, but its handle still has
    // to be released below.
    if (JsonApi::JsonVariantGetType(hRI) != JT_NULL)
        SetOptionRIRouterCluster(lpszKey, JsonApi::JsonVariantGetStringValue(hRI, true));
    JsonApi::JsonVariantRelease(hRI);
}

bool CTAClient::SetJsonRI(CJson& json, const char* lpszName, const char* lpszText)
{
    // With a name, one member is set and the result is true. Without one, the text is loaded as a
    // whole document and the result tells whether it parsed.
    if (lpszName && *lpszName) {
        SetMember(json, lpszName, lpszText);
        return true;
    }
    const char* lpszDocument = lpszText ? lpszText : "";
    return json.LoadJsonMem(reinterpret_cast<const unsigned char*>(lpszDocument), static_cast<int>(strlen(lpszDocument)),
                            kCodePage, kCodePage);
}

char* CTAClient::GetJsonRI(char* lpszBuffer, unsigned int nSize, CJson& json, const char* lpszName)
{
    if (!lpszBuffer || nSize == 0)
        return lpszBuffer;
    // The buffer is made an empty string first, so each early return below leaves a terminated
    // text.
    lpszBuffer[0] = 0;
    if (!json.root)
        return lpszBuffer;
    TClibStr strText;
    if (lpszName && *lpszName) {
        __JSONVARIANT* hMember = JsonApi::JsonVariantChildByName(json.root, lpszName, false);
        if (!hMember)
            return lpszBuffer;
        strText = JsonApi::JsonVariantGetStringValue(hMember, true);
        JsonApi::JsonVariantRelease(hMember);
    } else if (!JsonApi::JsonVariantToBuffer(json.root, strText)) {
        return lpszBuffer;
    }
    // One byte is kept for the terminator: a text of 10 bytes in a buffer of 8 is cut to 7 bytes
    // and a NUL.
    const size_t nCopy = std::min<size_t>(static_cast<size_t>(strText.GetLength()), nSize - 1);
    memcpy(lpszBuffer, strText.c_str(), nCopy);
    lpszBuffer[nCopy] = 0;
    return lpszBuffer;
}
