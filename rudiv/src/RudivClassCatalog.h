#pragma once
// The catalogue of engine classes that live in libraries above the engine. The engine cannot name them (nothing
// links upwards, and a static library's self-registering objects are dropped by the linker), so each of those
// libraries has one Register…Classes() function that hands its classes over here, and whoever assembles an engine
// calls RegisterAllRudivClasses() (qh_rudiv_all) before creating it. An engine reads the catalogue once, when it
// is constructed: job classes fill the rows of its job table with their names, client kinds its kinds table.
// Registering is idempotent and thread-safe; the first class given for a row or kind stays.

#include <vector>

struct CRTClass;

// A job class; its row in the engine's job table is the one with the class's name.
void RegisterRudivClass(const CRTClass* pJobClass);
// A client kind ("CT_INET", "CT_RPC", "CT_5X", "CT_5XH") with its client class and, optionally, the identity
// class that replaces the engine's default for the kind. The type text must live as long as the program (a
// literal).
void RegisterRudivClientKind(const char* lpszType, const CRTClass* pClientClass, const CRTClass* pIdentityClass);

struct tagRUDIVCLIENTKIND
{
    const char* lpszType;
    const CRTClass* pClientClass;
    const CRTClass* pIdentityClass;
};
// Copies of the catalogue in registration order.
std::vector<const CRTClass*> RudivCatalogJobClasses();
std::vector<tagRUDIVCLIENTKIND> RudivCatalogClientKinds();
