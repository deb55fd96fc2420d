/*
 * Turns the body of a server push into fields that the push jobs hand out by key. A job first
 * stores the body, and ParseJob later passes it to the parser for the route, roam or chain form.
 * That parser reads its fixed header and, depending on the client type, a routing section; the
 * shared ParsePush then reads what the push type calls for and may pass data to an RPC user and
 * notify the relation module. Many texts and data blocks are kept as pointers and not as copies,
 * so the job's body buffer must outlive their use.
 */
#include "rudiv/src/applayer-rpc/PushParseX7.h"

#include "rorezavo/safeformat.h"
#include "rorezavo/sequence.h"
#include "rorezavo/valuestr.h"
#include "rudiv/src/RIZaduze.h"
#include "rudiv/src/RpcUserRegistry.h"
#include "rudiv/src/RudivLog.h"
#include "rudiv/src/TAIdentity.h"
#include "rudiv/src/TAPeer.h"
#include "rudiv/src/applayer-rpc/TAClientRPC.h"

#include <cstring>
#include <string>

namespace {

// The smallest bodies accepted are the fixed words plus one byte of payload: 8 + 1 for route and
// roam pushes, 12 + 1 for chain pushes.
constexpr unsigned kRouteHeader = 9;
constexpr unsigned kChainHeader = 13;
// Client types from this value on get a routing section in front of the payload.
constexpr uint16_t kRoutingClientType = 99;
// Roam and chain pushes with a higher level are not parsed further.
constexpr uint32_t kMaxPushingLevel = 31;

// The RPC client of the push and its engine, when the client is bound to one.
CRIZaduze* RpcEngineOf(CTAJob_PushingX7* pJob, CTAClientRPC** ppClient = nullptr)
{
    auto* pClient = pJob ? dynamic_cast<CTAClientRPC*>(pJob->GetTAClient()) : nullptr;
    if (ppClient)
        *ppClient = pClient;
    return pClient ? pClient->GetEngine() : nullptr;
}

bool Is(const char* lpszKey, const char* lpszName)
{
    return strcmp(lpszKey, lpszName) == 0;
}

// The rest of the sequence from its cursor: the bytes and their count (none: null and 0).
void RestOf(const CSequence& in, const unsigned char*& lpData, uint32_t& nLength)
{
    // With the cursor at 4 and an end of 10, the result is a pointer to byte 4 and a count of 6.
    // When nothing is left neither output is written, so the caller's variables must already hold
    // null and 0.
    const DWORD nEnd = std::min(in.GetLength(), in.GetCapacity());
    if (in.GetCursor() < nEnd) {
        lpData = in.GetBuffer() + in.GetCursor();
        nLength = nEnd - in.GetCursor();
    }
}

// The kick-out address as text. The runtime's text form writes an IPv4-mapped address in hexadecimal groups
// (::ffff:a01:203), which hides the IPv4 peer from whoever reads the push; that one form keeps its usual dotted
// tail. Every other address is written by the runtime (an IPv4-form address as a plain dotted quad).
void KickOutAddressText(const tagIPV6& addr, char* lpszBuffer, int nSize)
{
    static const BYTE kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const BYTE* lpBytes = addr.m_cbAddr;
    if (memcmp(lpBytes, kMappedPrefix, sizeof kMappedPrefix) == 0)
        clibSafeSnprintf(lpszBuffer, nSize, "::ffff:%u.%u.%u.%u", lpBytes[12], lpBytes[13], lpBytes[14],
                         lpBytes[15]);
    else
        IPv6ToString(addr, lpszBuffer, nSize);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Keys

bool CPushParse::_set(const char* lpszKey, va_list args)
{
    // The result tells CTAJob_PushingX7::_set whether its base still has to be asked. An unknown
    // key takes no argument from the list.
    if (!lpszKey)
        return false;
    if (Is(lpszKey, "PushCmdDesc")) {
        const char* lpszText = va_arg(args, const char*);
        m_strCmdDesc = lpszText ? lpszText : "";
    } else if (Is(lpszKey, "PushTQL")) {
        // Pointer and length replace the stored remainder without a copy, so the caller's block
        // must stay alive as long as the parser can hand it out.
        m_lpRemainder = va_arg(args, const unsigned char*);
        m_nRemainder = va_arg(args, unsigned);
    } else if (Is(lpszKey, "PushType")) {
        m_dwPushType = va_arg(args, unsigned);
    } else {
        return false;
    }
    return true;
}

bool CPushParse::_get(const char* lpszKey, va_list args)
{
    if (!lpszKey)
        return false;
    Log(LOG_LV_DEBUG, "CPushParse::_get, %s", lpszKey);
    // The table holds the members' addresses, so the loop reads their present values. A null
    // target writes nothing, but the key still counts as known.
    const std::pair<const char*, const uint32_t*> numbers[] = {
        {"PushType", &m_dwPushType}, {"PushOption", &m_dwPushOption}, {"PushOrgID", &m_dwOrgID},
        {"VUserID", &m_dwVUserID},   {"APNode", &m_dwAPNode},         {"APSession", &m_dwAPSession}};
    for (const auto& number : numbers) {
        if (Is(lpszKey, number.first)) {
            if (auto* pValue = va_arg(args, uint32_t*))
                *pValue = *number.second;
            return true;
        }
    }
    // These texts are handed out as the stored pointers; the caller does not own them.
    const std::pair<const char*, const char* const*> texts[] = {{"PushUID", &m_lpszUID}, {"PushMsg", &m_lpszMsg}};
    for (const auto& text : texts) {
        if (Is(lpszKey, text.first)) {
            if (auto* pValue = va_arg(args, const char**))
                *pValue = *text.second;
            return true;
        }
    }
    if (Is(lpszKey, "PushCmdDesc")) {
        if (auto* pValue = va_arg(args, const char**))
            *pValue = m_strCmdDesc.c_str();
    } else if (Is(lpszKey, "PushKickOut")) {
        // All targets are fetched before the first is tested, because a variable argument list can
        // only be read forward. A null target skips just its own value. The multi-value keys below
        // work the same way.
        auto* pFrom = va_arg(args, const char**);
        auto* pAddr = va_arg(args, const char**);
        auto* pValue = va_arg(args, uint64_t*);
        if (pFrom)
            *pFrom = m_lpszKickOutFrom;
        if (pAddr)
            *pAddr = m_szKickOutAddr;
        if (pValue)
            *pValue = m_nKickOutValue;
    } else if (Is(lpszKey, "PushIX")) {
        // The order is type, id, organisation, data, length. Type and id are written through
        // uint32_t pointers, whatever the width of the members.
        auto* pType = va_arg(args, uint32_t*);
        auto* pId = va_arg(args, uint32_t*);
        auto* pOrg = va_arg(args, uint32_t*);
        auto* pData = va_arg(args, const unsigned char**);
        auto* pLength = va_arg(args, uint32_t*);
        if (pType)
            *pType = m_cIXFuncType;
        if (pId)
            *pId = m_wIXFuncID;
        if (pOrg)
            *pOrg = m_dwIXOrgID;
        if (pData)
            *pData = m_lpIXData;
        if (pLength)
            *pLength = m_nIXData;
    } else if (Is(lpszKey, "PushFallDown")) {
        // The id comes before the type here, the other way round than for "PushIX".
        auto* pId = va_arg(args, uint32_t*);
        auto* pType = va_arg(args, uint32_t*);
        auto* pName = va_arg(args, const char**);
        if (pId)
            *pId = m_dwFallDownID;
        if (pType)
            *pType = m_wFallDownType;
        if (pName)
            *pName = m_lpszFallDownName;
    } else if (Is(lpszKey, "PushTQL") || Is(lpszKey, "PushTJS") || Is(lpszKey, "PushBody")) {
        // The three keys share one answer: the bytes behind the header and any routing section, as
        // saved by ParsePush before it reads the fields of the type, or the block given through
        // "PushTQL".
        auto* pData = va_arg(args, const unsigned char**);
        auto* pLength = va_arg(args, uint32_t*);
        if (pData)
            *pData = m_lpRemainder;
        if (pLength)
            *pLength = m_nRemainder;
    } else {
        return false;
    }
    return true;
}

bool CPushParse_X7Route::_get(const char* lpszKey, va_list args)
{
    if (!lpszKey)
        return false;
    Log(LOG_LV_DEBUG, "CPushParse_X7Route::_get, %s", lpszKey);
    // The two texts belong to the route form's section; other keys go to the shared parser.
    if (Is(lpszKey, "PushAP") || Is(lpszKey, "PushDesc")) {
        if (auto* pValue = va_arg(args, const char**))
            *pValue = Is(lpszKey, "PushAP") ? m_lpszAP : m_lpszDesc;
        return true;
    }
    return CPushParse::_get(lpszKey, args);
}

bool CPushParse_X7Roam::_get(const char* lpszKey, va_list args)
{
    if (!lpszKey)
        return false;
    Log(LOG_LV_DEBUG, "CPushParse_X7Roam::_get, %s", lpszKey);
    return CPushParse::_get(lpszKey, args);
}

bool CPushParse_X7Chain::_get(const char* lpszKey, va_list args)
{
    if (!lpszKey)
        return false;
    Log(LOG_LV_DEBUG, "CPushParse_X7Chain::_get, %s", lpszKey);
    // The identifier is the first header word of a chain push, which the other two forms do not
    // have.
    if (Is(lpszKey, "PushLinkAsyncID")) {
        if (auto* pValue = va_arg(args, uint32_t*))
            *pValue = m_dwLinkAsyncID;
        return true;
    }
    return CPushParse::_get(lpszKey, args);
}

// ---------------------------------------------------------------------------------------------------------------
// Parsing

bool CPushParse::HasRoutingSection(const char* lpszName) const
{
    // Only an identity with a client type below 99 gets a push without the section. Type 98 reads
    // the payload directly and type 99 reads the section first, and so does a push whose client or
    // identity is missing. The answer decides where the reads of ParsePush begin.
    CTAClient* pClient = m_pOriginJob ? m_pOriginJob->GetTAClient() : nullptr;
    CTAIdentity* pIdentity = pClient ? pClient->m_pIdentity : nullptr;
    if (pIdentity && pIdentity->GetClientType() < kRoutingClientType)
        return false;
    Log(LOG_LV_DEBUG, "%s : NULL OR GetClientType", lpszName);
    if (!pClient)
        Log(LOG_LV_DEBUG, "%s : NULL == m_pOriginJob->GetClient()", lpszName);
    else if (!pIdentity)
        Log(LOG_LV_DEBUG, "%s : NULL == m_pOriginJob->GetClient()->GetIdentity()", lpszName);
    else
        Log(LOG_LV_DEBUG, "%s : %u", lpszName, unsigned(pIdentity->GetClientType()));
    return true;
}

// Splits a hexadecimal text, highest digit first, into four digits of server id and eight of user
// id. "001A0000002F" gives 26 and 47. A shorter text leaves the missing low digits at zero, so "1"
// gives server id 4096 and user id 0; null gives 0 for both.
void CPushParse_X7Route::DecodeAP(const char* lpszAP, uint32_t& dwServerId, uint32_t& dwVUID)
{
    // Upper and lower case give the same value: 'A' is 65 - 55 and 'a' is 97 - 87, both 10. Other
    // characters are treated as decimal digits, so the text has to be hexadecimal.
    auto value = [](char c) -> uint32_t {
        if (c >= 'A' && c <= 'Z')
            return static_cast<uint8_t>(c - 55);
        if (c >= 'a' && c <= 'z')
            return static_cast<uint8_t>(c - 87);
        return static_cast<uint8_t>(c - 48);
    };
    dwServerId = 0;
    dwVUID = 0;
    const size_t nLength = lpszAP ? strnlen(lpszAP, 12) : 0;
    for (size_t i = 0; i < 4 && i < nLength; ++i)
        dwServerId = (dwServerId | (value(lpszAP[i]) << (4 * (3 - i)))) & 0xFFFF;
    for (size_t i = 4; i < 12 && i < nLength; ++i)
        dwVUID |= value(lpszAP[i]) << (4 * (11 - i));
}

// Reads the AP text, a nested user section, the description and the pushing level, in that order.
// False makes Set stop before ParsePush. The user section is a sequence of its own, so bytes left
// unread in it do not shift the reads of the description and level.
bool CPushParse_X7Route::ReadRouting(CSequence& payload)
{
    CSequence section, user;
    if (!payload.ReadSection(section) || !section.ReadString(m_lpszAP))
        return false;
    Log(LOG_LV_DEBUG, "CPushParse_X7Route : ap=%s", m_lpszAP);
    if (!section.ReadSection(user))
        return false;
    uint8_t cFlag = 0;
    // An empty user section is valid and leaves the organisation and UID as they were.
    if (user.GetLength() > 0) {
        if (!user.ReadValue(cFlag))
            return false;
        // A non-zero flag means that the push itself names the user. With zero, the user is found
        // through the digits of the AP text.
        if (cFlag) {
            if (!user.ReadValue(m_dwOrgID) || !user.ReadString(m_lpszUID))
                return false;
            Log(LOG_LV_DEBUG, "CPushParse_X7Route : OrgID=%u, UID=%s", m_dwOrgID, m_lpszUID);
        } else if (auto* pClient = m_pOriginJob ? dynamic_cast<CTAClientRPC*>(m_pOriginJob->GetTAClient()) : nullptr) {
            uint32_t dwServerId = 0, dwVUID = 0;
            DecodeAP(m_lpszAP, dwServerId, dwVUID);
            CRIZaduze* pEngine = pClient->GetEngine();
            if (!pEngine)
                return false;
            // The registry is asked only when the push names this client's own server. Another
            // server or an unknown user is passed over, and the parse goes on.
            if (dwServerId == pClient->GetServerID()) {
                if (CTARpcUserInfo* pUser = pEngine->RpcUsers().GetRpcUser(dwVUID)) {
                    unsigned nIgnored = 0;
                    pUser->SerializeUserR(user, nIgnored);
                    // The reference that came with the lookup is given back as soon as the user
                    // has been served.
                    pUser->DelRef("CPushParse_X7Route::Set()");
                }
            }
        }
    }
    uint32_t dwLevel = 0;
    if (!section.ReadString(m_lpszDesc) || !section.ReadValue(dwLevel))
        return false;
    Log(LOG_LV_DEBUG, "CPushParse_X7Route : PushingLv=%u, Desc=%s", dwLevel, m_lpszDesc);
    return true;
}

// The type and option are read from the first eight bytes, and the payload is a second sequence
// that starts at byte 8. If the routing section does not parse, those two fields are set while the
// remainder and the fields of the type stay untouched. ParsePush also gets the whole body, because
// it needs the first word of it.
void CPushParse_X7Route::Set(unsigned char* lpBody, unsigned int nLength)
{
    if (!m_pOriginJob || !lpBody || nLength < kRouteHeader)
        return;
    CSequence header(lpBody, nLength, nLength);
    // The length test above ensures eight bytes, so these two reads need no check.
    header.ReadValue(m_dwPushType);
    header.ReadValue(m_dwPushOption);
    Log(LOG_LV_DEBUG, "CPushParse_X7Route : type=%u,option=%u", m_dwPushType, m_dwPushOption);
    CSequence payload(lpBody + 8, nLength - 8, nLength - 8);
    if (HasRoutingSection("CPushParse_X7Route") && !ReadRouting(payload))
        return;
    ParsePush(lpBody, nLength, payload);
}

void CPushParse_X7Roam::Set(unsigned char* lpBody, unsigned int nLength)
{
    if (!m_pOriginJob || !lpBody || nLength < kRouteHeader)
        return;
    CSequence header(lpBody, nLength, nLength);
    header.ReadValue(m_dwPushType);
    header.ReadValue(m_dwPushOption);
    Log(LOG_LV_DEBUG, "CPushParse_X7Roam : type=%u,option=%u", m_dwPushType, m_dwPushOption);
    CSequence payload(lpBody + 8, nLength - 8, nLength - 8);
    // The roam section names the access point by node and session, followed by the organisation,
    // UID, description and level. The first read that fails ends the parse, and the fields read
    // before it keep their new values.
    if (HasRoutingSection("CPushParse_X7Roam")) {
        CSequence section;
        const char* lpszDesc = nullptr;
        uint32_t dwLevel = 0;
        if (!payload.ReadSection(section) || !section.ReadValue(m_dwAPNode) || !section.ReadValue(m_dwAPSession) ||
            !section.ReadValue(m_dwOrgID) || !section.ReadString(m_lpszUID) || !section.ReadString(lpszDesc))
            return;
        // This is the same field that "PushCmdDesc" writes in _set, so a parsed description
        // replaces one that was set earlier.
        m_strCmdDesc = lpszDesc;
        if (!section.ReadValue(dwLevel))
            return;
        Log(LOG_LV_DEBUG, "CPushParse_X7Roam : PushingLv=%u", dwLevel);
        // Level 31 still goes on to ParsePush; level 32 ends the parse here.
        if (dwLevel > kMaxPushingLevel)
            return;
    }
    ParsePush(lpBody, nLength, payload);
}

void CPushParse_X7Chain::Set(unsigned char* lpBody, unsigned int nLength)
{
    if (!m_pOriginJob || !lpBody || nLength < kChainHeader)
        return;
    CSequence header(lpBody, nLength, nLength);
    // The link identifier comes before the type and option, so the payload of a chain push starts
    // at byte 12 and not at byte 8.
    header.ReadValue(m_dwLinkAsyncID);
    header.ReadValue(m_dwPushType);
    header.ReadValue(m_dwPushOption);
    Log(LOG_LV_DEBUG, "CPushParse_X7Chain : type=%u,option=%u", m_dwPushType, m_dwPushOption);
    CSequence payload(lpBody + 12, nLength - 12, nLength - 12);
    if (HasRoutingSection("CPushParse_X7Chain")) {
        // The sub-section holds the flag and, after it, either the pushing user or the command.
        CSequence section, sub;
        uint8_t cFlag = 0;
        // The section wraps a second one, and the flag is the first byte of the inner one. Both
        // have to open before anything can be read.
        if (!payload.ReadSection(section) || !section.ReadSection(sub) || !sub.ReadValue(cFlag))
            return;
        // A non-zero flag ends the parse after the user's organisation and UID. Only a zero flag
        // leads on to the command text, the level and ParsePush.
        if (cFlag) {
            if (sub.ReadValue(m_dwOrgID) && sub.ReadString(m_lpszUID))
                Log(LOG_LV_DEBUG, "CPushParse_X7Chain : OrgID=%u, UID=%s", m_dwOrgID, m_lpszUID);
            return;
        }
        const char* lpszDesc = nullptr;
        uint32_t dwLevel = 0;
        if (!sub.ReadString(lpszDesc))
            return;
        m_strCmdDesc = lpszDesc;
        if (!sub.ReadValue(dwLevel))
            return;
        Log(LOG_LV_DEBUG, "CPushParse_X7Chain : CmdDesc=%s, PushingLv=%u", lpszDesc, dwLevel);
        if (dwLevel > kMaxPushingLevel)
            return;
    }
    ParsePush(lpBody, nLength, payload);
}

// Saves the remainder first and then reads the fields of the push type from the same sequence.
// Reading stops at the first field that does not fit, and the later ones stay as they were. The
// first word is put together low byte first, so the bytes 1, 2, 0, 0 give 513.
void CPushParse::ParsePush(const unsigned char* lpBody, unsigned int nLength, CSequence& in)
{
    // This must come before the switch, whose reads move the cursor; otherwise "PushBody" would
    // lose the front of the payload.
    RestOf(in, m_lpRemainder, m_nRemainder);
    // User-management pushes name their call by the first word of the body (a chain push's link identifier).
    const uint32_t dwFirstWord = nLength >= 4 ? uint32_t(lpBody[0]) | uint32_t(lpBody[1]) << 8 |
                                                    uint32_t(lpBody[2]) << 16 | uint32_t(lpBody[3]) << 24
                                              : 0;
    switch (m_dwPushType) {
    case 0:
        Log(LOG_LV_DEBUG, "CPushParse : UNKNOWN");
        break;
    // A kick-out carries a text, the 16 raw bytes of an address and a 64-bit value. The address
    // text is written and the user is looked up only when all three could be read.
    case 102: {
        if (!in.ReadString(m_lpszKickOutFrom))
            break;
        Log(LOG_LV_DEBUG, "CPushParse : KICKOUT, APFrom=%s", m_lpszKickOutFrom);
        if (!in.ReadBinary(m_KickOutAddr.m_cbAddr, sizeof m_KickOutAddr.m_cbAddr) || !in.ReadValue(m_nKickOutValue))
            break;
        KickOutAddressText(m_KickOutAddr, m_szKickOutAddr, sizeof m_szKickOutAddr);
        if (CRIZaduze* pEngine = RpcEngineOf(m_pOriginJob)) {
            // The kick-out text is converted to a number, which serves as the key of the user
            // lookup. The reference to the user is held during the notification and given back
            // after it.
            if (CTARpcUserInfo* pUser = pEngine->RpcUsers().GetRpcUser(StringToDword(m_lpszKickOutFrom))) {
                pEngine->RelationModuleNotify("KickOut", static_cast<kiv::IObject*>(pUser));
                pUser->DelRef("PUSHING_KICKOUT");
            }
        }
        break;
    }
    case 103:
        if (in.ReadString(m_lpszMsg))
            Log(LOG_LV_DEBUG, "CPushParse : MSG=%s", m_lpszMsg);
        break;
    case 104:
        if (!in.ReadValue(m_cIXFuncType) || !in.ReadValue(m_wIXFuncID) || !in.ReadValue(m_dwIXOrgID))
            break;
        // The data start behind the three fields just read, while the general remainder still
        // includes those fields.
        RestOf(in, m_lpIXData, m_nIXData);
        Log(LOG_LV_DEBUG, "CPushParse : IX FuncType=%u,FuncID=%u,dwIXUOrgID=%u, Data=0x%p, DataLen=%u",
            unsigned(m_cIXFuncType), unsigned(m_wIXFuncID), m_dwIXOrgID, static_cast<const void*>(m_lpIXData),
            m_nIXData);
        break;
    // Types 105 and 106 have no fields of their own; their data are the remainder saved above.
    case 105:
    case 106:
        Log(LOG_LV_DEBUG, "CPushParse : TQL Data=0x%p, DataLen=%u", static_cast<const void*>(m_lpRemainder),
            m_nRemainder);
        break;
    case 107:
        if (in.ReadValue(m_dwFallDownID) && in.ReadValue(m_wFallDownType) && in.ReadString(m_lpszFallDownName))
            Log(LOG_LV_DEBUG, "CPushParse : FALLDOWN ServID=%u, ServType=%u, ServName=%s", m_dwFallDownID,
                unsigned(m_wFallDownType), m_lpszFallDownName);
        break;
    case 108:
        Log(LOG_LV_DEBUG, "CPushParse : CALLBOARD");
        break;
    case 109:
        Log(LOG_LV_DEBUG, "CPushParse : URGENT");
        break;
    case 600:
        Log(LOG_LV_DEBUG, "CPushParse : S2S");
        break;
    case 601: {
        Log(LOG_LV_DEBUG, "CPushParse : USERMANAGE");
        CRIZaduze* pEngine = RpcEngineOf(m_pOriginJob);
        CTARpcUserInfo* pUser = pEngine ? pEngine->RpcUsers().GetTransID(dwFirstWord) : nullptr;
        // Without an engine or a user for this identifier nothing is changed or announced.
        if (!pUser)
            break;
        // Recorded so that the job can tell through "VUserID" which user the push was about.
        m_dwVUserID = pUser->m_dwVUserID;
        unsigned nIgnored = 0;
        pUser->SerializeUserR(in, nIgnored);
        pEngine->RelationModuleNotify("UserManage", static_cast<kiv::IObject*>(pUser));
        pUser->DelRef("PUSHING_USERMANAGE");
        break;
    }
    case 603:
        Log(LOG_LV_DEBUG, "CPushParse : PERMISSION");
        break;
    case 605: {
        Log(LOG_LV_DEBUG, "CPushParse : PUSHING_SSMANAGE");
        uint32_t dwSet = 0, dwMask = 0, dwData1 = 0, dwData2 = 0;
        // All four words are read before the user is looked up, so a push that is too short
        // changes no user.
        if (!in.ReadValue(dwSet) || !in.ReadValue(dwMask) || !in.ReadValue(dwData1) || !in.ReadValue(dwData2))
            break;
        CRIZaduze* pEngine = RpcEngineOf(m_pOriginJob);
        CTARpcUserInfo* pUser = pEngine ? pEngine->RpcUsers().GetTransID(dwFirstWord) : nullptr;
        if (!pUser)
            break;
        // The change is applied before the relation module is notified, so its listeners are told
        // about a user that already has it.
        pUser->SSManager(dwSet, dwMask, dwData1, dwData2);
        pEngine->RelationModuleNotify("SSManage", static_cast<kiv::IObject*>(pUser));
        pUser->DelRef("PUSHING_SSMANAGE");
        break;
    }
    case 612:
        Log(LOG_LV_DEBUG, "CPushParse : MAXTYPE");
        break;
    // For other types only the saved remainder is available.
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Push jobs

IMPLEMENT_RTCLASS_ABSTRACT(CTAJob_PushingX7, CTAJob_Pushing)

CTAJob_PushingX7::CTAJob_PushingX7()
{
    Log(LOG_LV_DEBUG, "CTAJob_PushingX7()");
}

CTAJob_PushingX7::~CTAJob_PushingX7()
{
    Log(LOG_LV_DEBUG, "~CTAJob_PushingX7()");
}

void CTAJob_PushingX7::_set(const char* lpszKey, va_list args)
{
    // The parser reads from a copy, because a list that has been read from cannot be used again
    // from its start. The base needs the original arguments when the parser does not take the key.
    va_list copy;
    va_copy(copy, args);
    const bool bTaken = m_pParser && m_pParser->_set(lpszKey, copy);
    va_end(copy);
    if (!bTaken)
        CTAJob_Pushing::_set(lpszKey, args);
}

void CTAJob_PushingX7::_get(const char* lpszKey, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // The parser is asked before the base, so it decides the answer for a key that both know.
    // Without a parser the base answers alone.
    const bool bTaken = m_pParser && m_pParser->_get(lpszKey, copy);
    va_end(copy);
    if (!bTaken)
        CTAJob_Pushing::_get(lpszKey, args);
}

// Stores the body and completes the job but parses nothing; the parser's fields are filled only
// when ParseJob runs afterwards. An answer that fails the check ends the method before a body is
// stored.
void CTAJob_PushingX7::OnJobExecuteOnPushing(tagSKEPTRANSACTION* pTrans, tagSKEPMSG* pMsg)
{
    auto* pPeer = pTrans ? dynamic_cast<CTAPeer*>(pTrans->m_pPeer) : nullptr;
    if (pMsg)
        m_wLastCmdNo = pMsg->m_wReqNo;
    if (!CheckAnswerOrAbort(pTrans, pPeer, pMsg))
        return;
    unsigned char* lpOptions = nullptr;
    unsigned char* lpBody = nullptr;
    unsigned nOptions = 0, nBody = 0;
    if (pPeer && pMsg && pPeer->TransactionAnsInfo(pMsg, lpOptions, nOptions, lpBody, nBody) && lpBody) {
        // The body is accepted only when it lies wholly inside the message's buffer. In a buffer
        // of 100 bytes a body at offset 40 may have 60 bytes but not 61. The offset is tested
        // first, so that the subtraction cannot wrap below zero.
        const size_t nAt = static_cast<size_t>(lpBody - pMsg->m_pBuf);
        if (nAt <= pMsg->m_nBufSize && nBody <= pMsg->m_nBufSize - nAt)
            SetBody(lpBody, nBody);
    }
    // The job also completes when no body was stored; ParseJob then has nothing to pass on.
    SignalJobSuccessCompleted("%s", "");
}

void CTAJob_PushingX7::ParseJob()
{
    // The parser gets the job's own buffer, which the pointers it keeps must not outlive. Without
    // a parser or a body the fields stay as they were.
    if (m_pParser && m_pBody && m_nBody && !m_BodyBuffer.empty())
        m_pParser->Set(m_BodyBuffer.data(), m_nBody);
}

IMPLEMENT_RTCLASS(CTAJob_PushingX7ByRoute, CTAJob_PushingX7)

CTAJob_PushingX7ByRoute::CTAJob_PushingX7ByRoute()
{
    Log(LOG_LV_DEBUG, "CTAJob_PushingX7ByRoute()");
    // The parser needs its job before the first parse, since Set returns at once without one. It
    // is a member of the job, so m_pParser never points at an object with a shorter life.
    m_Parser.m_pOriginJob = this;
    m_pParser = &m_Parser;
}

IMPLEMENT_RTCLASS(CTAJob_PushingX7ByRoam, CTAJob_PushingX7)

CTAJob_PushingX7ByRoam::CTAJob_PushingX7ByRoam()
{
    Log(LOG_LV_DEBUG, "CTAJob_PushingX7ByRoam()");
    // The roam parser reaches the client and its identity through this pointer when it decides
    // about the routing section.
    m_Parser.m_pOriginJob = this;
    m_pParser = &m_Parser;
}

IMPLEMENT_RTCLASS(CTAJob_PushingX7ByChain, CTAJob_PushingX7)

CTAJob_PushingX7ByChain::CTAJob_PushingX7ByChain()
{
    Log(LOG_LV_DEBUG, "CTAJob_PushingX7ByChain()");
    // The wiring is that of the route and roam jobs; what differs is the parser, which expects a
    // third header word.
    m_Parser.m_pOriginJob = this;
    m_pParser = &m_Parser;
}
