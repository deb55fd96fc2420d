/*
 * Runs a class record's operations through its function pointers and answers kind questions by
 * following the base links from record to record, starting for an object at the record its virtual
 * GetClassRT() gives.
 */
#include "rudiv/src/RTClass.h"

#include <cstring>

CRTObject* CRTClass::NewObjectRT() const
{
    return m_pfnNewObject ? m_pfnNewObject() : nullptr;
}

void CRTClass::DelObjectRT(CRTObject* pObject) const
{
    if (m_pfnDelObject && pObject)
        m_pfnDelObject(pObject);
}

CRTObject* CRTClass::NewObjectExRT(void* pStorage) const
{
    return m_pfnNewObjectEx ? m_pfnNewObjectEx(pStorage) : nullptr;
}

void* CRTClass::DelObjectExRT(CRTObject* pObject) const
{
    // The test groups as (entry && object) ? call : null, so a null object gives null as well.
    return m_pfnDelObjectEx && pObject ? m_pfnDelObjectEx(pObject) : nullptr;
}

namespace {
const CRTClass* BaseOf(const CRTClass* pClass)
{
    return pClass->m_pfnGetBaseClass ? pClass->m_pfnGetBaseClass() : nullptr;
}
} // namespace

bool CRTClass::IsDerivedFromRT(const CRTClass* pBase) const
{
    // The walk starts at this record, so a class counts as derived from itself; a null pBase gives
    // false, because the loop ends at the null link before comparing it.
    for (const CRTClass* pClass = this; pClass; pClass = BaseOf(pClass))
        if (pClass == pBase)
            return true;
    return false;
}

bool CRTClass::IsDerivedFromNameRT(const char* lpszBase) const
{
    if (!lpszBase)
        return false;
    for (const CRTClass* pClass = this; pClass; pClass = BaseOf(pClass))
        if (strcmp(pClass->m_lpszClassName, lpszBase) == 0)
            return true;
    return false;
}

// The root is never created on its own: its record names it and ends every base chain.
const CRTClass CRTObject::classCRTObject = {"CRTObject", static_cast<unsigned>(sizeof(CRTObject)), nullptr, nullptr,
                                            nullptr,     nullptr, &CRTObject::__GetBaseClassRT};

const CRTClass* CRTObject::GetClassRT() const
{
    return &classCRTObject;
}

int CRTObject::DeleteSelfRT()
{
    // Taken before the delete: the object is gone once the entry returns, so nothing after that
    // call may touch a member.
    const CRTClass* pClass = GetClassRT();
    if (!pClass->m_pfnDelObject)
        return 0;
    pClass->m_pfnDelObject(this);
    return 1;
}

void* CRTObject::DeleteSelfExRT()
{
    return GetClassRT()->DelObjectExRT(this);
}

bool CRTObject::IsKindOfRT(const CRTClass* pClass) const
{
    return GetClassRT()->IsDerivedFromRT(pClass);
}
