#pragma once
// The markets' trading sessions: the table read from "timecfg.ini" and its look-up by market and code. Record 0 is
// the default A-share day (09:30-11:30, 13:00-15:00). The table is filled once when the quote maintainer starts,
// before any look-up; look-ups only read it.

#include "SessionManager/HQDataMaintain/HQRecords.h"

extern tagMARKETDEF g_aMarketDefSvr[MARKETDEF_COUNT];

// Fills the table from the file; 1 when read, -1 when the file cannot be opened (the table then unchanged).
int LoadTimeCfgFile(const char* lpszPath);
// The same for "<home>syscfg/timecfg.ini".
int LoadTimeCfg(const char* lpszHomePath);

const char* GetSCJcSvr(short nSetcode);
// Never null: record 0 when nothing matches.
tagMARKETDEF* GetMarketDefSvr(int nSetcode, const char* lpszCode);
short* GetMarketTimeSvr(int nSetcode, const char* lpszCode);
// Up to three ranges of the record into six values (open, close pairs); the rest of the array is left alone.
void TimeInf2Fz(const tagMARKETDEF* pDef, short* pOut);
int DSGetMarketXH(int nValue);
