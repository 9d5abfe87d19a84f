// Names for parameterised GoogleTest cases, so that a case is listed by what it is
// ("Table/HslToRgb.GivesTheColour/yellow") rather than by a hex dump of its parameter's bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace lt::test {

// The name generator for INSTANTIATE_TEST_SUITE_P over a parameter type with a `label` field:
// the label, with each character GoogleTest does not take in a name (all but ASCII letters,
// digits and '_') made '_'. Labels must differ within an instantiation: GoogleTest refuses two
// cases of one name.
struct ByLabel {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        std::string name = info.param.label;
        for (char& c : name) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool digit = c >= '0' && c <= '9';
            if (!letter && !digit) c = '_';
        }
        return name;
    }
};

}  // namespace lt::test
