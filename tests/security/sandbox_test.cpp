// The password vault: round trips per slot, the digest check with its pause, re-keying, and refusals that keep
// every read and write inside the vault's block (the suite runs under AddressSanitizer).
#include "security/CSandBox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

std::string read(CSandBox& vault, int slot, int size = 8192)
{
    std::vector<char> out(static_cast<std::size_t>(size), 'Z');
    if (!vault.GetData(slot, out.data(), size)) {
        return "<refused>";
    }
    return out.data();
}

std::vector<unsigned int> g_pauses;

void recordPause(unsigned int seconds)
{
    g_pauses.push_back(seconds);
}

class Vault : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pauses.clear();
        vault.SetPauseRoutine(recordPause);
    }
    CSandBox vault;
};

TEST_F(Vault, EverySlotGivesBackWhatWasStored)
{
    std::string text71;
    for (int i = 0; i < 71; ++i) {
        text71 += static_cast<char>('0' + i % 75);
    }
    const std::string texts[] = {"", "a", std::string(23, 'p'), std::string(24, 'q'), text71, "\xD6\xD0\xCE\xC4 password"};
    for (const std::string& text : texts) {
        for (int slot = 0; slot <= 3; ++slot) {
            vault.PutData(slot, (text + std::to_string(slot)).c_str());
        }
        for (int slot = 0; slot <= 3; ++slot) {
            EXPECT_EQ(read(vault, slot), text + std::to_string(slot)) << "slot " << slot;
        }
    }
    // The first three slots hold the longest entries there are.
    const std::string longest(4079, 'L');
    for (int slot = 0; slot <= 2; ++slot) {
        vault.PutData(slot, longest.c_str());
        EXPECT_EQ(read(vault, slot), longest) << "slot " << slot;
    }
    vault.PutData(3, "");
    EXPECT_EQ(read(vault, 3), "");
}

TEST_F(Vault, ReadingIntoSmallOutputs)
{
    vault.PutData(2, "abcdef");
    EXPECT_EQ(read(vault, 2, 4), "abc");
    EXPECT_EQ(read(vault, 2, 2), "a");
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_FALSE(vault.GetData(2, out, 1));
    EXPECT_FALSE(vault.GetData(2, out, 0));
    EXPECT_EQ(std::string(out, 4), "xxxx");
    EXPECT_FALSE(vault.GetData(2, nullptr, 16));
}

TEST_F(Vault, VerifyingCandidates)
{
    vault.PutData(1, "trade-pass");
    EXPECT_TRUE(vault.VerifyData(1, "trade-pass", true));
    EXPECT_FALSE(vault.VerifyData(1, "trade-pasS", true));
    EXPECT_FALSE(vault.VerifyData(1, "trade-pas", true));
    EXPECT_FALSE(vault.VerifyData(1, nullptr, true));
    EXPECT_FALSE(vault.VerifyData(0, "trade-pass", true)) << "another slot holds another digest";
    vault.PutData(0, "");
    EXPECT_TRUE(vault.VerifyData(0, "", false));
    EXPECT_FALSE(vault.VerifyData(0, "x", false));
}

TEST_F(Vault, EveryFifthFailureInARowPauses)
{
    vault.PutData(1, "right");
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(vault.VerifyData(1, "wrong", true));
    }
    EXPECT_TRUE(g_pauses.empty());
    EXPECT_FALSE(vault.VerifyData(1, "wrong", true));
    EXPECT_EQ(g_pauses, std::vector<unsigned int>{5});
    EXPECT_FALSE(vault.VerifyData(1, "wrong", true));
    EXPECT_EQ(g_pauses.size(), 1U) << "the count starts again after a pause";
    for (int i = 0; i < 4; ++i) {
        vault.VerifyData(1, "wrong", true);
    }
    EXPECT_EQ(g_pauses.size(), 2U);

    // A success, or storing the slot again, starts the count again.
    g_pauses.clear();
    for (int i = 0; i < 4; ++i) {
        vault.VerifyData(1, "wrong", true);
    }
    EXPECT_TRUE(vault.VerifyData(1, "right", true));
    for (int i = 0; i < 4; ++i) {
        vault.VerifyData(1, "wrong", true);
    }
    vault.PutData(1, "right");
    for (int i = 0; i < 4; ++i) {
        vault.VerifyData(1, "wrong", true);
    }
    EXPECT_TRUE(g_pauses.empty());

    // Without the flag the count only grows.
    for (int i = 0; i < 12; ++i) {
        vault.VerifyData(1, "wrong", false);
    }
    EXPECT_TRUE(g_pauses.empty());
    EXPECT_FALSE(vault.VerifyData(1, "wrong", true));
    EXPECT_EQ(g_pauses.size(), 1U);
}

TEST_F(Vault, NewGenerationForgetsEarlierEntries)
{
    for (int slot = 0; slot <= 3; ++slot) {
        vault.PutData(slot, ("secret " + std::to_string(slot)).c_str());
    }
    vault.GenMagic();
    for (int slot = 0; slot <= 3; ++slot) {
        const std::string text = "secret " + std::to_string(slot);
        EXPECT_NE(read(vault, slot), text);
        EXPECT_FALSE(vault.VerifyData(slot, text.c_str(), false));
    }
    for (int slot = 0; slot <= 3; ++slot) {
        vault.PutData(slot, ("secret " + std::to_string(slot)).c_str());
    }
    for (int slot = 0; slot <= 3; ++slot) {
        EXPECT_EQ(read(vault, slot), "secret " + std::to_string(slot));
    }
}

TEST_F(Vault, RefusesWhatCannotBeStored)
{
    vault.PutData(0, "kept");
    vault.PutData(0, std::string(4080, 'x').c_str());
    EXPECT_EQ(read(vault, 0), "kept") << "an entry of 4,104 bytes is refused";
    vault.PutData(0, std::string(5000, 'x').c_str());
    EXPECT_EQ(read(vault, 0), "kept");
    vault.PutData(0, nullptr);
    EXPECT_EQ(read(vault, 0), "kept");

    // Slot 3 lies near the end of the block: an entry that would run past it is refused.
    vault.PutData(3, "kept 3");
    vault.PutData(3, std::string(4000, 'y').c_str());
    EXPECT_EQ(read(vault, 3), "kept 3");

    for (int slot : {4, 100, -1}) {
        vault.PutData(slot, "nowhere");
        EXPECT_EQ(read(vault, slot), "<refused>") << "slot " << slot;
        EXPECT_FALSE(vault.VerifyData(slot, "nowhere", false));
    }
}

// A slot never written holds random bytes, its length field too: almost always a length that no entry of the
// block can have, which is refused with an empty output; any answer stays within the output.
TEST(VaultMemory, SlotsNeverWrittenAreReadSafely)
{
    int refused = 0;
    for (int i = 0; i < 50; ++i) {
        CSandBox vault;
        for (int slot = 0; slot <= 3; ++slot) {
            char out[64];
            std::memset(out, '#', sizeof(out));
            if (vault.GetData(slot, out, sizeof(out))) {
                EXPECT_NE(std::memchr(out, '\0', sizeof(out)), nullptr) << "slot " << slot;
            } else {
                EXPECT_EQ(out[0], '\0') << "slot " << slot;
                EXPECT_EQ(out[1], '#') << "slot " << slot;
                ++refused;
            }
        }
    }
    EXPECT_GE(refused, 190); // of 200; a random 32-bit length fits an entry about once in a million
}

TEST(VaultMemory, DestructionWipesTheBlock)
{
    alignas(CSandBox) unsigned char storage[sizeof(CSandBox)];
    auto* vault = new (storage) CSandBox;
    vault->PutData(0, "wiped away");
    vault->~CSandBox();
    std::size_t nonZero = 0;
    for (unsigned char c : storage) {
        nonZero += c != 0 ? 1 : 0;
    }
    // Only the object's bookkeeping (its type pointer and pause routine) may remain.
    EXPECT_LE(nonZero, 2 * sizeof(void*));
}

} // namespace
