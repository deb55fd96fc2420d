#pragma once
// Run-time class records: the engine builds pooled objects of classes it knows only by record, tests their kind
// and gives their storage back to the right pool. Every pooled class publishes one immutable static record named
// `class` + its name (see RTCLASS); callers only ever hand the CRTObject part to a record's functions.

#include <cstddef>

class CRTObject;

struct CRTClass
{
    const char* m_lpszClassName;
    unsigned m_nObjectSize; // pools are sized by it
    CRTObject* (*m_pfnNewObject)();                // on the heap; null for an abstract class
    void (*m_pfnDelObject)(CRTObject*);            // deleting destructor of the complete object
    CRTObject* (*m_pfnNewObjectEx)(void*);         // in the given storage; null storage gives null
    void* (*m_pfnDelObjectEx)(CRTObject*);         // destroys without freeing; the complete object's storage
    const CRTClass* (*m_pfnGetBaseClass)();        // null for CRTObject

    // An empty entry makes the "new" operations return null and the "delete" operations do nothing.
    CRTObject* NewObjectRT() const;
    void DelObjectRT(CRTObject* pObject) const;
    CRTObject* NewObjectExRT(void* pStorage) const;
    void* DelObjectExRT(CRTObject* pObject) const;
    // True when the record is this one or one reached from it through the base links.
    bool IsDerivedFromRT(const CRTClass* pBase) const;
    // The same walk by class name, for classes this code cannot name by record.
    bool IsDerivedFromNameRT(const char* lpszBase) const;
};

#define RTCLASS(class_name) (&class_name::class##class_name)

class CRTObject
{
public:
    virtual ~CRTObject() = default;
    virtual const CRTClass* GetClassRT() const;
    // The record's delete entry applied to this object: nonzero when it ran, 0 when the entry is empty.
    virtual int DeleteSelfRT();
    // The record's in-place delete applied to this object: the storage the pool takes back, or null.
    virtual void* DeleteSelfExRT();

    bool IsKindOfRT(const CRTClass* pClass) const;

    static const CRTClass classCRTObject;
    static const CRTClass* __GetBaseClassRT() { return nullptr; }
};

// In a class body: its record and the four object functions. The casts convert between the CRTObject part and
// the complete object, so CRTObject need not be the first base.
#define DECLARE_RTCLASS(class_name)                                                                              \
public:                                                                                                          \
    static const CRTClass class##class_name;                                                                     \
    static const CRTClass* __GetBaseClassRT();                                                                   \
    static CRTObject* __NewObjectRT();                                                                           \
    static void __DelObjectRT(CRTObject* pObject);                                                               \
    static CRTObject* __NewObjectExRT(void* pStorage);                                                           \
    static void* __DelObjectExRT(CRTObject* pObject);                                                            \
    const CRTClass* GetClassRT() const override { return &class##class_name; }

#define QH_RTCLASS_COMMON(class_name, base_name, new_fn, new_ex_fn)                                              \
    const CRTClass* class_name::__GetBaseClassRT() { return &base_name::class##base_name; }                      \
    void class_name::__DelObjectRT(CRTObject* pObject) { delete static_cast<class_name*>(pObject); }             \
    void* class_name::__DelObjectExRT(CRTObject* pObject)                                                        \
    {                                                                                                            \
        class_name* pSelf = static_cast<class_name*>(pObject);                                                   \
        pSelf->~class_name();                                                                                    \
        return pSelf;                                                                                            \
    }                                                                                                            \
    const CRTClass class_name::class##class_name = {#class_name,                                                 \
                                                    static_cast<unsigned>(sizeof(class_name)),                   \
                                                    new_fn,                                                      \
                                                    &class_name::__DelObjectRT,                                  \
                                                    new_ex_fn,                                                   \
                                                    &class_name::__DelObjectExRT,                                \
                                                    &class_name::__GetBaseClassRT};

// In one source file: the record of a concrete class (default-constructible) and of an abstract one.
#define IMPLEMENT_RTCLASS(class_name, base_name)                                                                 \
    CRTObject* class_name::__NewObjectRT() { return new class_name; }                                            \
    CRTObject* class_name::__NewObjectExRT(void* pStorage)                                                       \
    {                                                                                                            \
        return pStorage ? static_cast<CRTObject*>(new (pStorage) class_name) : nullptr;                          \
    }                                                                                                            \
    QH_RTCLASS_COMMON(class_name, base_name, &class_name::__NewObjectRT, &class_name::__NewObjectExRT)

#define IMPLEMENT_RTCLASS_ABSTRACT(class_name, base_name)                                                        \
    CRTObject* class_name::__NewObjectRT() { return nullptr; }                                                   \
    CRTObject* class_name::__NewObjectExRT(void*) { return nullptr; }                                            \
    QH_RTCLASS_COMMON(class_name, base_name, &class_name::__NewObjectRT, &class_name::__NewObjectExRT)
