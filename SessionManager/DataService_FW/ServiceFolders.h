#pragma once
// Where the user-data services find the user's files.

#include "SessionManager/Base/DataServiceBase.h"
#include "rorezavo/sidefile.h"

#include <string>

// The mode of a file the user-data services create in the user's folders.
constexpr mode_t kUserFileMode = CLIB_FILE_MODE;

// The application's user folder, or the bound client's home when the application gives none; "" without either.
std::string DataServiceUserPath(kiv::mobile::IAppCore* pCore, CDataServiceBase& service);

// Where an indicator's saved copy lives: the core's cache folder and the file name. The cloud task writes it there
// and the two-second walk reads it back from there to upload it again.
std::string CloudIndicatorPath(kiv::mobile::IAppCore* pCore, const std::string& fileName);
