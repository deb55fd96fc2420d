#pragma once
// The key text of enciphered configuration files and resource packages. Its default is the text every stored file
// already relies on; an application may replace it once at start-up, before any configuration is opened. It is a
// secret: never log it.

#include <string>

std::string GetCfgFileKey();
void SetCfgFileKey(const std::string& strKey);
