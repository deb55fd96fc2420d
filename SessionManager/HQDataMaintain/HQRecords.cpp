/*
 * Sums a snapshot answer's length from its head: one snapshot block and five levels give 96 + 120
 * + 100 = 316.
 */
#include "SessionManager/HQDataMaintain/HQRecords.h"

int HQInfoAnsLength(const unsigned char* lpAns, int nLength)
{
    if (!lpAns || nLength < HQINFO_ANS_HEAD)
        return -1;
    // Read as signed, so a byte of 0xFF is -1 and is refused.
    int levels = static_cast<int8_t>(lpAns[5]);
    if (levels < 0)
        return -1;
    return HQINFO_ANS_HEAD + 120 * lpAns[0] + 80 * lpAns[1] + HQ_STATBLOCK_SIZE * (lpAns[2] + lpAns[3] + lpAns[4]) +
           20 * levels;
}
