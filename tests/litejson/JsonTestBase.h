#pragma once
// Every JSON test ends with nothing of the variant pool in use: a leaked reference shows as a failure.

#include "litejson/json.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

class JsonTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(JsonApi::JsonPoolInUse(0), 0) << "variants";
        EXPECT_EQ(JsonApi::JsonPoolInUse(1), 0) << "member lists";
        EXPECT_EQ(JsonApi::JsonPoolInUse(2), 0) << "element vectors";
    }

    static std::string Compact(__JSONVARIANT* v)
    {
        TClibStr text;
        JsonParserApi::JsonToString(v, true, text);
        return std::string(text);
    }
};
