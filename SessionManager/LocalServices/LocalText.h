#pragma once
// The services' fixed user texts are written in UTF-8 here and handed on in GBK, the core's code page.

#include <string>

std::string GbkText(const char* lpszUtf8);
