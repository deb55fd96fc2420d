#include "client/records/SinHqInfo.h"

SinHqInfo SinHqInfo::initWithInfo(const SinHqInfo& other)
{
    SinHqInfo info = other;
    info.zad = 0;
    info.zef = 0;
    info.exchange = 0;
    info.J_zgb = 0;
    info.ActiveCapital = 0;
    info.J_jly = 0;
    info.J_jzc = 0;
    info.J_HalfYearFlag = 0;
    info.J_addr = 0;
    info.J_hy = 0;
    info.J_zsz = 0;
    info.J_syl = 0;
    return info;
}

void SinHqInfo::releaseAllString()
{
    buyP.clear();
    sellP.clear();
    buyV.clear();
    sellV.clear();
}
