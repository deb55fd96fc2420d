// The averages and the indicator of the chart, computed by the indicator library over the chart's fields.

#include "ui/charts/DataFxtComponent.h"

#include "ui/charts/indicators/IndicatorFormulas.h"

namespace {

ZbChart indicatorFields(DataFxtComponent& c)
{
    return ZbChart{c.m_AnalyseData, c.m_ZbData, c.myCalcZb, c.m_ReadNum, c.m_LeftNum, c.m_DrawNum,
                   c.m_MaxPrice,    c.m_MinPrice, c.m_MaxZb, c.m_MinZb, c.positionArray};
}

} // namespace

void DataFxtComponent::calMA()
{
    ::calMA(m_AnalyseData, m_ReadNum);
}

void DataFxtComponent::calVol()
{
    ZbChart chart = indicatorFields(*this);
    ::calVol(chart);
}

void DataFxtComponent::calZB()
{
    ZbChart chart = indicatorFields(*this);
    ::calZB(chart, zbIndex);
}
