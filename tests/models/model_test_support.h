// model_test_support.h: what the model packages' tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ip_addr_v4.h"
#include "kernel_test_support.h"

namespace mt {

// The address a.b.c.d.
constexpr IpT_Address addr(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// The dotted text of an address.
inline std::string dotted(IpT_Address a) {
    char text[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(text), a);
    return text;
}

// Options for a run of a scenario of test models with the model library
// loaded beside them (its formats defined, its resets run by the kernel).
inline simk::RunOptions with_model_library(const std::string &scenario_text) {
    simk::RunOptions o = kt::options_for(scenario_text);
    o.extra_libraries = {PMSIM_LIB_DIR "/libstdmodels.so"};
    return o;
}

// Every test starts and ends with no hooks and the model library's globals
// as a new simulation has them; once they are, no packet, ICI, heap block,
// pool object or distribution may be more in use than at the start.
class FreshLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        tm_reset();
        kt::std_library_reset();
        before = kt::in_use();
    }
    void TearDown() override {
        tm_reset();
        kt::std_library_reset();
        kt::expect_none_left(before);
    }
    kt::InUse before;
};

}  // namespace mt
