/*
 * Makes reduced copies of a quote, empties its order book and supplies the table that turns
 * industry numbers into names.
 */
#include "client/records/SinHqInfo.h"

SinHqInfo SinHqInfo::initWithInfo(const SinHqInfo& other)
{
    SinHqInfo info = other;
    // The copy above takes everything, so zaf, hsl and liangbi keep the source's values.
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

QStringList SinHqInfo::industryNames()
{
    // The order is the numbering: number n sits at index n - 1, so 3 is 钢铁行业 at index 2. Inserting
    // an entry would rename the industries after it.
    static const char* const names[] = {
        "金融行业", "其它类一", "钢铁行业", "家具行业", "石油行业", "公路桥梁", "汽车类",   "交通运输", "医疗器械",
        "酒店旅游", "房地产",   "商业百货", "物资外贸", "食品行业", "纺织行业", "电力行业", "农林牧渔", "传媒娱乐",
        "化工行业", "煤炭行业", "建筑建材", "水泥行业", "家电行业", "电子信息", "综合行业", "机械行业", "化纤行业",
        "农药化肥", "电器行业", "摩托车",   "开发区",   "自行车",   "船舶制造", "生物制药", "电子器件", "有色金属",
        "酿酒行业", "造纸行业", "环保行业", "陶瓷行业", "服装鞋类", "供水供气", "发电设备", "其它类二", "纺织机械",
        "印刷包装", "塑料制品", "玻璃行业", "飞机制造", "其它制造", "仪器仪表", "非金属品"};
    QStringList list;
    for (const char* name : names)
        list << QString::fromUtf8(name);
    return list;
}
