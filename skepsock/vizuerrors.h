#pragma once
// Texts of the transport's errors, I/O events and peer states. The texts themselves come from the language pack of
// the module "rudiv" (resources/rudiv.lng) through the process-wide pack manager, or from a text source installed
// in its place (tests).

#include "rorezavo/wintypes.h"

class CVizuCliModel;

// The pack text of an id, or null when there is none; null restores the language pack.
typedef const char* (*PFN_VIZUTEXT)(DWORD nTextId);
void SetVizuTextSource(PFN_VIZUTEXT pfnSource);

DWORD VizuErrorTextId(DWORD nCode);     // transport codes (kind 2): 20261 ..., 20291 above 28
DWORD VizuOvlEvtTextId(DWORD nEvent);   // 20190 + event, 20254 above 63
DWORD VizuPeerStateTextId(DWORD nState); // 20255 + state, 20259 above 3

// With a text: "text(kind,code)". Without: kind 2 looks in the model's extended ranges first (a range whose
// function writes nothing falls back to the pack text of the code), kind 1 gives "<SYS:code>", any other kind an
// empty text. Always terminated within nSize; returns the buffer.
char* VizuFormatErrorStr(CVizuCliModel* pModel, DWORD eKind, DWORD nCode, const char* lpszText, char* lpszBuffer,
                         int nSize);
// The pack text of an id copied into the buffer, cut to nSize - 1.
char* VizuCopyPackText(DWORD nTextId, char* lpszBuffer, int nSize);
