// The table of contract cases: what the driver relies on from the Win32
// subset, run against every platform that implements it.
#pragma once

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

#include "platform_under_test.h"

struct ContractCase {
    const char* name;
    void (*run)(PlatformUnderTest& platform);
};

inline void PrintTo(const ContractCase& c, std::ostream* out) { *out << c.name; }

const std::vector<ContractCase>& ContractCases();

class PlatformContract : public ::testing::TestWithParam<ContractCase> {
  protected:
    void SetUp() override {
        platform_ = LinkedPlatform();
        platform_->SetUp();
    }
    void TearDown() override { platform_->TearDown(); }

    std::shared_ptr<PlatformUnderTest> platform_;
};

inline std::string ContractCaseName(const ::testing::TestParamInfo<ContractCase>& info) { return info.param.name; }

#define INSTANTIATE_PLATFORM_CONTRACT(platform) \
    INSTANTIATE_TEST_SUITE_P(platform, PlatformContract, ::testing::ValuesIn(ContractCases()), ContractCaseName)
