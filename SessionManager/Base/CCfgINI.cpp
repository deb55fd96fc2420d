/*
 * Serves configuration items by going to the file on each call, so nothing read is remembered
 * between calls. Setters take m_lock, announce the change through OnItemChange or
 * OnAttributeChange, turn the value into text and end in WriteValue. Getters fetch text into a
 * small buffer and convert it. Whole-file calls use the loading and saving of the base class
 * instead. CCfgOther inherits those and answers item calls with Refuse and an empty or zero
 * result.
 */
#include "SessionManager/Base/CCfgINI.h"

#include "SessionManager/Base/CoreLog.h"
#include "SessionManager/Base/ServiceHelpers.h"
#include "rorezavo/profile.h"
#include "rorezavo/safeformat.h"

#include <cstdlib>
#include <cstring>

namespace {

// Result of ReloadCfg and FlushCfg. GetAllCfg and SetAllCfg also return 1 after their work, so the
// number has to be read per method.
constexpr int32_t kNotSupported = 1;

} // namespace

CCfgINI::CCfgINI(emCfgType nType, const char* lpszPath, bool bEncrypt, bool bReadOnly)
    : CLocalCfgBase(nType, lpszPath, bEncrypt, bReadOnly)
{
    // A missing file is only logged; the object is still constructed.
    if (!IsFileExist(GetCfgPath()))
        CORE_LOG(XLOG_NOTICE, "配置文件(%s)不存在", GetCfgPath());
}

// The one place where item writes check for read-only: the write is dropped silently, after the
// caller has already announced the change. Callers pass an empty text rather than null, which in
// the Windows profile functions would delete the key.
void CCfgINI::WriteValue(const char* lpszSection, const char* lpszKey, const char* lpszValue)
{
    if (!IsReadOnly())
        clibWritePrivateProfileString(lpszSection, lpszKey, lpszValue, GetCfgPath());
}

// Writes an empty text under the key, so a value already there is lost.
int32_t CCfgINI::AddItem(const char* lpszPath, const char* lpszKey, bool)
{
    CAutoLock hold(&m_lock);
    OnItemChange(this, lpszPath, lpszKey);
    WriteValue(lpszPath, lpszKey, "");
    return 0;
}

int32_t CCfgINI::AddJsonArrayItem(const char*, const char*, bool)
{
    CORE_VERIFY(m_CFGType!=CfgType_Json);
    return 0;
}

void CCfgINI::DelItem(const char* lpszPath, const char* lpszKey, int32_t, bool)
{
    CAutoLock hold(&m_lock);
    OnItemChange(this, lpszPath, lpszKey);
    CORE_LOG(XLOG_NOTICE, "INI配置不能删除数据");
    CORE_VERIFY(m_CFGType==CfgType_INI);
}

int32_t CCfgINI::GetItemNum(const char*, const char*, bool)
{
    CORE_LOG(XLOG_NOTICE, "INI配置获取条数");
    CORE_VERIFY(m_CFGType==CfgType_INI);
    return 0;
}

void CCfgINI::SetItemAttribute(const char* lpszPath, const char* lpszKey, const char* lpszValue, int32_t, bool)
{
    CAutoLock hold(&m_lock);
    OnAttributeChange(this, lpszPath, lpszKey, lpszValue ? lpszValue : "");
    WriteValue(lpszPath, lpszKey, lpszValue ? lpszValue : "");
}

void CCfgINI::SetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t nValue, int32_t, bool)
{
    CAutoLock hold(&m_lock);
    OnAttributeChange(this, lpszPath, lpszKey, nValue);
    // The longest int, -2147483648, takes 11 characters and the zero.
    char szValue[32];
    clibSafeSnprintf(szValue, sizeof szValue, "%d", nValue);
    WriteValue(lpszPath, lpszKey, szValue);
}

void CCfgINI::SetItemAttribute(const char* lpszPath, const char* lpszKey, float fValue, int32_t, bool)
{
    CAutoLock hold(&m_lock);
    OnAttributeChange(this, lpszPath, lpszKey, fValue);
    char szValue[16];
    // Six decimals are written: 0.5 is stored as 0.500000.
    clibSafeSnprintf(szValue, sizeof szValue, "%f", static_cast<double>(fValue));
    WriteValue(lpszPath, lpszKey, szValue);
}

char* CCfgINI::GetItemAttribute(const char* lpszPath, const char* lpszKey, char* lpszOut, uint16_t nSize, int32_t,
                                bool)
{
    return GetItemAttributeEx(lpszPath, lpszKey, "", lpszOut, nSize, -1, false);
}

char* CCfgINI::GetItemAttributeEx(const char* lpszPath, const char* lpszKey, const char* lpszDefault, char* lpszOut,
                                  uint16_t nSize, int32_t, bool)
{
    // Without room for even the terminating zero the buffer is handed back untouched.
    if (!lpszOut || nSize == 0)
        return lpszOut;
    CAutoLock hold(&m_lock);
    clibGetPrivateProfileString(lpszPath, lpszKey, lpszDefault ? lpszDefault : "", lpszOut, nSize, GetCfgPath());
    return lpszOut;
}

int32_t CCfgINI::GetItemAttribute(const char* lpszPath, const char* lpszKey, int32_t, bool)
{
    return GetItemAttributeEx(lpszPath, lpszKey, 0, -1, false);
}

// Reads with an empty default, so an empty result marks a key that is missing or has no value, and
// both give nDefault. A stored "0" is a value and gives 0.
int32_t CCfgINI::GetItemAttributeEx(const char* lpszPath, const char* lpszKey, int32_t nDefault, int32_t, bool)
{
    CAutoLock hold(&m_lock);
    char szValue[30] = {};
    clibGetPrivateProfileString(lpszPath, lpszKey, "", szValue, sizeof szValue, GetCfgPath());
    if (!szValue[0])
        return nDefault;
    return ReadDecimal(szValue);
}

float CCfgINI::GetItemAttributeFloat(const char* lpszPath, const char* lpszKey, int32_t, bool)
{
    CAutoLock hold(&m_lock);
    char szValue[16] = {};
    clibGetPrivateProfileString(lpszPath, lpszKey, "0.0", szValue, sizeof szValue, GetCfgPath());
    return strtof(szValue, nullptr);
}

// The default travels as text with six decimals and is parsed back, so a finer one returns
// rounded: 0.1234567 becomes "0.123457".
float CCfgINI::GetItemAttributeFloatEx(const char* lpszPath, const char* lpszKey, float fDefault, int32_t, bool)
{
    CAutoLock hold(&m_lock);
    char szDefault[32];
    clibSafeSnprintf(szDefault, sizeof szDefault, "%f", static_cast<double>(fDefault));
    char szValue[32] = {};
    clibGetPrivateProfileString(lpszPath, lpszKey, szDefault, szValue, sizeof szValue, GetCfgPath());
    return strtof(szValue, nullptr);
}

// The result is not a length, unlike that of the JSON kind.
int32_t CCfgINI::GetAllCfg(char* lpBuffer, int32_t nSize)
{
    CAutoLock hold(&m_lock);
    LoadCfgFile(lpBuffer, nSize);
    return 1;
}

TClibStr CCfgINI::GetAllCfg()
{
    CAutoLock hold(&m_lock);
    std::string bytes;
    ReadFile(bytes);
    // The count stops at a zero byte or at the end of the data: the bytes a, b, 0, c give "ab".
    return TClibStr(bytes.data(), static_cast<int>(strnlen(bytes.data(), bytes.size())));
}

int32_t CCfgINI::SetAllCfg(const char* lpszText)
{
    CAutoLock hold(&m_lock);
    // Listeners are told before the file is replaced, with the lock held.
    OnSetAllCfg(this);
    SaveCfgFile(lpszText);
    return 1;
}

// Each getter reads the file and each setter writes it, so there is no memory copy to refresh or
// flush.
int32_t CCfgINI::ReloadCfg(bool)
{
    CORE_LOG(XLOG_NOTICE, "配置文件(%s)不支持ReloadCfg", GetCfgPath());
    return kNotSupported;
}

int32_t CCfgINI::FlushCfg(bool)
{
    CORE_LOG(XLOG_NOTICE, "配置文件(%s)不支持FlushCfg", GetCfgPath());
    return kNotSupported;
}

char* CCfgOther::EmptyText()
{
    // The caller's buffer is left alone; what is handed back is an empty text of our own.
    static thread_local char s_szEmpty[1];
    // The result is a writable pointer, so an earlier caller on this thread may have changed the
    // byte; it is cleared on each call. Being per thread, it is not shared with others.
    s_szEmpty[0] = '\0';
    return s_szEmpty;
}

// The condition is false for an object of type CfgType_Other, so each refused call trips the
// check. The callers then go on and return their neutral value.
void CCfgOther::Refuse()
{
    CORE_VERIFY(m_CFGType!=CfgType_Other);
}

// The only refused operation that still announces a change to listeners.
int32_t CCfgOther::AddItem(const char* lpszPath, const char* lpszKey, bool)
{
    CAutoLock hold(&m_lock);
    OnItemChange(this, lpszPath, lpszKey);
    Refuse();
    return 0;
}

int32_t CCfgOther::AddJsonArrayItem(const char*, const char*, bool)
{
    CAutoLock hold(&m_lock);
    Refuse();
    return 0;
}

void CCfgOther::DelItem(const char*, const char*, int32_t, bool)
{
    Refuse();
}

int32_t CCfgOther::GetItemNum(const char*, const char*, bool)
{
    Refuse();
    return 0;
}

void CCfgOther::SetItemAttribute(const char*, const char*, const char*, int32_t, bool)
{
    Refuse();
}

char* CCfgOther::GetItemAttribute(const char*, const char*, char*, uint16_t, int32_t, bool)
{
    Refuse();
    return EmptyText();
}

// The caller's default is not used; the result is an empty text.
char* CCfgOther::GetItemAttributeEx(const char*, const char*, const char*, char*, uint16_t, int32_t, bool)
{
    Refuse();
    return EmptyText();
}

void CCfgOther::SetItemAttribute(const char*, const char*, int32_t, int32_t, bool)
{
    Refuse();
}

int32_t CCfgOther::GetItemAttribute(const char*, const char*, int32_t, bool)
{
    Refuse();
    return 0;
}

// Gives 0 whatever default was passed.
int32_t CCfgOther::GetItemAttributeEx(const char*, const char*, int32_t, int32_t, bool)
{
    Refuse();
    return 0;
}

void CCfgOther::SetItemAttribute(const char*, const char*, float, int32_t, bool)
{
    Refuse();
}

float CCfgOther::GetItemAttributeFloat(const char*, const char*, int32_t, bool)
{
    Refuse();
    return 0.0f;
}

// Like the integer form, this ignores the default and gives 0.
float CCfgOther::GetItemAttributeFloatEx(const char*, const char*, float, int32_t, bool)
{
    Refuse();
    return 0.0f;
}
