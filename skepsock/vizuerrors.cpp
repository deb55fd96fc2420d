/*
 * Turns codes, events and peer states into text ids and copies the matching text into a caller's
 * buffer. VizuFormatErrorStr picks the form by error kind and ends in VizuCopyPackText for
 * transport codes the model has no text of its own for. The only shared state is the atomic text
 * source.
 */
#include "skepsock/vizuerrors.h"

#include "mlang/mlang.h"
#include "rorezavo/safeformat.h"
#include "skepsock/vizumodel.h"
#include "skepsock/vizurecords.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<PFN_VIZUTEXT> g_pfnSource{nullptr};

// Text ids of the transport codes 0 to 28: not consecutive at 23 and 24, and 20288 is never used.
constexpr DWORD kCodeTextIds[] = {20261, 20262, 20263, 20264, 20265, 20266, 20267, 20268, 20269, 20270,
                                  20271, 20272, 20273, 20274, 20275, 20276, 20277, 20278, 20279, 20280,
                                  20281, 20282, 20283, 20285, 20284, 20286, 20287, 20289, 20290};

} // namespace

void SetVizuTextSource(PFN_VIZUTEXT pfnSource)
{
    g_pfnSource.store(pfnSource);
}

DWORD VizuErrorTextId(DWORD nCode)
{
    // Code 23 gives 20285, code 24 gives 20284, and 29 is past the table and gives 20291.
    return nCode < sizeof(kCodeTextIds) / sizeof(kCodeTextIds[0]) ? kCodeTextIds[nCode] : 20291;
}

DWORD VizuOvlEvtTextId(DWORD nEvent)
{
    // Event 63 gives 20253; from 64 on the shared id 20254 follows directly.
    return nEvent <= 63 ? 20190 + nEvent : 20254;
}

DWORD VizuPeerStateTextId(DWORD nState)
{
    return nState <= 3 ? 20255 + nState : 20259;
}

char* VizuCopyPackText(DWORD nTextId, char* lpszBuffer, int nSize)
{
    if (!lpszBuffer || nSize < 1)
        return lpszBuffer;
    // Loaded once, so the test and the call use the same source even if another is installed
    // meanwhile.
    const PFN_VIZUTEXT pfnSource = g_pfnSource.load();
    if (!pfnSource) {
        // Read straight into the buffer: the pack manager's cache is for one thread, these texts are asked for on
        // any thread.
        _mlangTXT(nullptr, WORD(nTextId), lpszBuffer, nSize);
        return lpszBuffer;
    }
    const char* lpszText = pfnSource(nTextId);
    // The search stops at nSize - 1, which leaves room for the terminator: "abcdef" in 4 bytes
    // becomes "abc".
    const size_t nLength = lpszText ? strnlen(lpszText, size_t(nSize) - 1) : 0;
    if (nLength)
        memcpy(lpszBuffer, lpszText, nLength);
    lpszBuffer[nLength] = '\0';
    return lpszBuffer;
}

char* VizuFormatErrorStr(CVizuCliModel* pModel, DWORD eKind, DWORD nCode, const char* lpszText, char* lpszBuffer,
                         int nSize)
{
    if (!lpszBuffer || nSize < 1)
        return lpszBuffer;
    lpszBuffer[0] = '\0';
    // An empty text counts as a text: kind 2 and code 5 then give "(2,5)".
    if (lpszText) {
        clibSafeSnprintf(lpszBuffer, nSize, "%s(%d,%d)", lpszText, int(eKind), int(nCode));
    } else if (eKind == SKEPEK_TRANSPORT) {
        if (!pModel || !pModel->GetExtendErrors(nCode, lpszBuffer, nSize))
            VizuCopyPackText(VizuErrorTextId(nCode), lpszBuffer, nSize);
    } else if (eKind == SKEPEK_SYSTEM) {
        clibSafeSnprintf(lpszBuffer, nSize, "<SYS:%d>", int(nCode));
    }
    return lpszBuffer;
}
