// The market lists' conversions to the dictionaries their callers know.
#include "SessionManager/SessionMgrBridge/MarketLists.h"

#include <QMetaType>

namespace quoteroad {

void RegisterMarketLists()
{
    static const bool bRegistered = [] {
        QMetaType::registerConverter<BarList, QVariantList>(&BarList::toList);
        QMetaType::registerConverter<MinuteList, QVariantList>(&MinuteList::toList);
        QMetaType::registerConverter<DeepWarnList, QVariantList>(&DeepWarnList::toList);
        QMetaType::registerConverter<CombHQTable, QVariantList>(&CombHQTable::toList);
        return true;
    }();
    (void)bRegistered;
}

} // namespace quoteroad
