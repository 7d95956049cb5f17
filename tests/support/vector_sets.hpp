// Test cases run once for each vector instruction set (avx2, avx512), each
// case skipped where this processor cannot run that set.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "model/instruction_set.hpp"

namespace testing_support {

class ForEachVectorSet : public testing::TestWithParam<model::InstructionSet> {
 protected:
  void SetUp() override {
    if (!model::supported(GetParam())) {
      GTEST_SKIP() << "this processor cannot run " << model::name(GetParam());
    }
  }
};

// For INSTANTIATE_TEST_SUITE_P(Prefix, Suite, vector_sets(), set_name).
inline auto vector_sets() {
  return testing::Values(model::InstructionSet::avx2, model::InstructionSet::avx512);
}
inline std::string set_name(const testing::TestParamInfo<model::InstructionSet>& info) {
  return std::string(model::name(info.param));
}

}  // namespace testing_support
