#pragma once
// The core's fixed user texts are written in UTF-8 here and handed on in GBK, the core's code page: every text that
// goes up to the bridge (a job's error text, a local answer's text, a tip for the application) is read there as
// GB 18030, so a literal handed on as it stands reads as garbage or not at all.

#include <string>

std::string GbkText(const char* lpszUtf8);
