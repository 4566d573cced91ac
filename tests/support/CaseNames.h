// Names of parameterised cases, as --gtest_list_tests and ctest show them
// (letters, digits and underscores, unique within an instantiation).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// The case's own name: the `name` member of the parameter.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

// A number with what it counts in front, as "Frame12" (for suites whose
// parameter is a plain number).
struct NumberedName {
    const char* what;
    template <class Number>
    std::string operator()(const ::testing::TestParamInfo<Number>& info) const {
        return what + std::to_string(info.param);
    }
};

}  // namespace testsupport
