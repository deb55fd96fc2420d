// The quote services inside the real application core: registered at start, the global ones created and hooked,
// the others made per client on request.
#include "SessionManager/AppCore/CAppCore.h"
#include "SessionManager/HQDataMaintain/CHQDataMaintainSvr.h"
#include "SessionManager/ProtocolSZSDK2KIV/CProtocolSZSDK2KIVSrc.h"
#include "tests/SessionManager/support/CoreHome.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qhtest;
using kiv::mobile::IDataService;
using kiv::mobile::IMBClient;

namespace {

TEST(QuoteServicesInTheCore, GlobalServicesRunAndClientsGetTheirOwn)
{
    CoreHome home(R"({"Public":{"UserPath":"user","UseHQDataMaintain":1,"UserSZYL2":1}})");
    TestAppInfo info(home);
    CAppCore core;
    ASSERT_EQ(core.Init(&info), 0);

    auto* maintainer =
        dynamic_cast<CHQDataMaintainSvr*>(core.GetDataService(static_cast<IMBClient*>(nullptr), "HQDataMaintainSvr"));
    ASSERT_NE(maintainer, nullptr);
    EXPECT_TRUE(maintainer->IsEnabled());
    EXPECT_EQ(maintainer->SetOpt("SubscribeStock", "600000", 1, 0), 0);
    EXPECT_EQ(maintainer->GetOpt("IfSubscribeStock", "600000,1"), 0);

    IDataService* rates = core.GetDataService(static_cast<IMBClient*>(nullptr), "ExchangeRateSvc");
    ASSERT_NE(rates, nullptr);
    float factor = 0;
    EXPECT_EQ(rates->GetOpt("GetHK2RMBRate", &factor), 0);
    EXPECT_FLOAT_EQ(factor, 0.8763f);

    IMBClient* client = core.CreateMBClient(kiv::mobile::CO_NONE, "HQSession");
    ASSERT_NE(client, nullptr);
    for (const char* name : {"HQDataService", "HQFileSvc", "ProtocolSZSDK2KIVSrc"}) {
        SCOPED_TRACE(name);
        IDataService* service = client->GetDataService(name);
        ASSERT_NE(service, nullptr);
        EXPECT_STREQ(service->GetReflexClass()->lpszServiceName, name);
    }
    auto* level2 = dynamic_cast<CProtocolSZSDK2KIVSrc*>(client->GetDataService("ProtocolSZSDK2KIVSrc"));
    ASSERT_NE(level2, nullptr);
    EXPECT_TRUE(level2->IsEnabled());
    core.Exit();
}

} // namespace
