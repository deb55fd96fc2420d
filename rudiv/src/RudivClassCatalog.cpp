/*
 * Collects job classes and client kinds in one mutex-guarded catalogue, where the first entry for
 * a name stays, and hands out copies.
 */
#include "rudiv/src/RudivClassCatalog.h"

#include "rudiv/src/RTClass.h"

#include <cstring>
#include <mutex>

namespace {

struct tagCATALOGUE
{
    std::mutex lock;
    std::vector<const CRTClass*> jobs;
    std::vector<tagRUDIVCLIENTKIND> kinds;
};

tagCATALOGUE& Catalogue()
{
    // Built on first use, so registration also works from another file's static initialisers,
    // whatever their order.
    static tagCATALOGUE catalogue;
    return catalogue;
}

} // namespace

void RegisterRudivClass(const CRTClass* pJobClass)
{
    if (!pJobClass || !pJobClass->m_lpszClassName)
        return;
    tagCATALOGUE& c = Catalogue();
    std::lock_guard<std::mutex> guard(c.lock);
    // Compared by class name rather than by record address, so a second record with the same name
    // is ignored.
    for (const CRTClass* pKnown : c.jobs)
        if (strcmp(pKnown->m_lpszClassName, pJobClass->m_lpszClassName) == 0)
            return;
    c.jobs.push_back(pJobClass);
}

void RegisterRudivClientKind(const char* lpszType, const CRTClass* pClientClass, const CRTClass* pIdentityClass)
{
    if (!lpszType || !pClientClass)
        return;
    tagCATALOGUE& c = Catalogue();
    std::lock_guard<std::mutex> guard(c.lock);
    for (const tagRUDIVCLIENTKIND& kind : c.kinds)
        if (strcmp(kind.lpszType, lpszType) == 0)
            return;
    // Stores the pointers as given; pIdentityClass may be null.
    c.kinds.push_back({lpszType, pClientClass, pIdentityClass});
}

std::vector<const CRTClass*> RudivCatalogJobClasses()
{
    tagCATALOGUE& c = Catalogue();
    std::lock_guard<std::mutex> guard(c.lock);
    // The copy is made before the guard unlocks, so the caller can walk it while others register.
    return c.jobs;
}

std::vector<tagRUDIVCLIENTKIND> RudivCatalogClientKinds()
{
    tagCATALOGUE& c = Catalogue();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.kinds;
}
