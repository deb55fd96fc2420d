#pragma once
// Where the user-data services find the user's files.

#include "SessionManager/Base/DataServiceBase.h"

#include <string>

// The application's user folder, or the bound client's home when the application gives none; "" without either.
std::string DataServiceUserPath(kiv::mobile::IAppCore* pCore, CDataServiceBase& service);
