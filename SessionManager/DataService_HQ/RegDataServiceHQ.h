#pragma once
// The quote services' registration with the core's data model.

namespace kiv::mobile {
class IAppCore;
}

// Registers, in this order: "HQDataService", "HQDataMaintainSvr", "ExchangeRateSvc", "HQFileSvc",
// "ProtocolSZSDK2KIVSrc" (each as its class is built).
void RegDataServiceHQ(kiv::mobile::IAppCore* pCore);
