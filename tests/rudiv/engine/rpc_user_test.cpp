/*
 * Drives the user registry through its public calls while counting references by hand. A created
 * user carries one reference for the registry and one for the creator; a successful lookup adds
 * another, which the test gives back with DelRef. Transaction numbers map to users under a further
 * reference, so the tests read m_nRefs to see who still holds a record. The last test runs
 * creation, mapping and release from several threads.
 */
#include "rudiv/src/RpcUserRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <thread>
#include <vector>

namespace {

// The device name has 23 characters, so the stored field shows where it is cut: 15 characters
// remain, "a-device-longer".
tagRPCUSERFIELDS Fields(const char* lpszUserData)
{
    return {lpszUserData, "a-device-longer-than-15", "build", "192.168.1.5", "::1", "00-11-22-33-44-55", 7, "6.12.3",
            10, 20};
}

} // namespace

TEST(RpcUserTest, VuidsCountUpAndAreNeverReusedBelowTheCounter)
{
    CRpcUserRegistry registry;
    std::vector<std::string> events;
    registry.SetNotify([&events](const char* lpszEvent, CTARpcUserInfo* pUser) {
        events.push_back(std::string(lpszEvent) + ":" + pUser->m_szUserData);
    });
    CTARpcUserInfo* pFirst = registry.CreateRpcUser(Fields("first"));
    CTARpcUserInfo* pSecond = registry.CreateRpcUser(Fields("second"));
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(pFirst->m_dwVUserID, 1u);
    EXPECT_EQ(pSecond->m_dwVUserID, 2u);
    EXPECT_EQ(pFirst->m_dwSocketId, 1u);
    EXPECT_EQ(pFirst->m_nRefs.load(), 2) << "the registry's and the creator's";
    EXPECT_STREQ(pFirst->m_szDevice, "a-device-longer");
    EXPECT_EQ(pFirst->m_wClientType, 7);
    EXPECT_EQ(pFirst->m_dwServerId, 10u);
    EXPECT_EQ(pFirst->m_dwSessionId, 20u);
    // The sixth pair of the address text, "55", is read as hexadecimal into the last byte.
    EXPECT_EQ(pFirst->m_Mac.m_cbAddr[5], 0x55);

    registry.RemoveRpcUser(1); // both references go: the record is freed here (ASan checks)
    // Two creations and one removal have taken place, yet one event is expected: neither the
    // second user nor the removal is reported.
    EXPECT_EQ(events, (std::vector<std::string>{"CreateUser:first"}));
    registry.RemoveRpcUser(1);
    EXPECT_EQ(events.size(), 1u) << "an unknown VUID changes nothing";
    EXPECT_EQ(registry.RpcUserCount(), 1u);

    // VUID 1 is free again, but the counter goes on from 2, so the new user gets 3.
    CTARpcUserInfo* pThird = registry.CreateRpcUser(Fields("third"));
    EXPECT_EQ(pThird->m_dwVUserID, 3u);
    EXPECT_EQ(registry.GetRpcUser(1), nullptr);
    CTARpcUserInfo* pFound = registry.GetRpcUser(3);
    EXPECT_EQ(pFound, pThird);
    // pThird is released twice, for the lookup and for its creation; pFirst needs no DelRef
    // because its removal took the creator's reference too.
    pFound->DelRef("test");
    pSecond->DelRef("test");
    pThird->DelRef("test");
}

TEST(RpcUserTest, TransactionMapKeepsTheFirstUserAndItsOwnReference)
{
    CRpcUserRegistry registry;
    CTARpcUserInfo* pA = registry.CreateRpcUser(Fields("a"));
    CTARpcUserInfo* pB = registry.CreateRpcUser(Fields("b"));
    registry.NewTransID(100, pA);
    registry.NewTransID(100, pB);
    EXPECT_EQ(pA->m_nRefs.load(), 3);
    EXPECT_EQ(pB->m_nRefs.load(), 2) << "no second reference for a mapped number";
    registry.NewTransID(200, pB->m_dwVUserID);
    // No user has VUID 999, so this form, which looks the user up by number, maps nothing.
    registry.NewTransID(300, 999u);
    EXPECT_EQ(registry.GetTransID(300), nullptr);

    CTARpcUserInfo* pMapped = registry.GetTransID(100);
    EXPECT_EQ(pMapped, pA);
    pMapped->DelRef("test");
    CTARpcUserInfo* pByVuid = registry.GetTransID(200);
    EXPECT_EQ(pByVuid, pB);
    pByVuid->DelRef("test");
    // Three again: the registry's, the creator's and that of entry 200. The lookup's own reference
    // has just gone.
    EXPECT_EQ(pB->m_nRefs.load(), 3);

    registry.RemoveTransID(100);
    EXPECT_EQ(registry.GetTransID(100), nullptr);
    EXPECT_EQ(pA->m_nRefs.load(), 2);
    pA->DelRef("test");
    pB->DelRef("test");
    // The registry's and the transaction map's references go with the registry.
}

TEST(RpcUserTest, ThreadsCreateAndLookUpDistinctUsers)
{
    CRpcUserRegistry registry;
    constexpr int kThreads = 4;
    constexpr int kUsers = 50;
    std::vector<std::thread> threads;
    // One list per thread, sized before the threads start, so the lists need no lock.
    std::vector<std::vector<uint32_t>> vuids(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&registry, &vuids, t] {
            for (int i = 0; i < kUsers; ++i) {
                CTARpcUserInfo* pUser = registry.CreateRpcUser(Fields("user"));
                vuids[t].push_back(pUser->m_dwVUserID);
                registry.NewTransID(pUser->m_dwVUserID, pUser->m_dwVUserID);
                pUser->DelRef("test");
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<uint32_t> all;
    for (const auto& list : vuids)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kUsers));
    // 4 threads times 50 users must give exactly 1 to 200; a VUID given twice or skipped would
    // shift the sorted list.
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], i + 1);
    EXPECT_EQ(registry.RpcUserCount(), all.size());
}
