// rsvp_test_support.h: what the RSVP packages' tests share.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ip_rte_v4.h"
#include "kernel_test_support.h"
#include "log_text_expectations.h"
#include "model_test_support.h"
#include "rsvp_mem_support.h"

namespace rt {

// The node's interfaces: positions 0 to 2, numbers 0, 3, 5, addresses
// 10.0.1.1, 10.0.2.1, 10.0.3.1, RSVP on, on, off. Built inside a
// simulation (the list is the kernel's).
struct Interfaces {
    IpT_Address_Range ranges[3] = {{mt::addr(10, 0, 1, 1), mt::addr(255, 255, 255, 0)},
                                   {mt::addr(10, 0, 2, 1), mt::addr(255, 255, 255, 0)},
                                   {mt::addr(10, 0, 3, 1), mt::addr(255, 255, 255, 0)}};
    IpT_Interface_Info infos[3] = {};
    PrgT_List *list = nullptr;
    Interfaces() {
        const int numbers[3] = {0, 3, 5}, status[3] = {1, 1, 0};
        list = prim_prg_list_create();
        for (int i = 0; i < 3; i++) {
            infos[i].index = numbers[i];
            infos[i].addr_range = &ranges[i];
            infos[i].rsvp_status = status[i];
            prim_prg_list_insert(list, &infos[i], PRGC_LISTPOS_TAIL);
        }
    }
    ~Interfaces() { prim_prg_list_destroy(list); }
    Interfaces(const Interfaces &) = delete;
    Interfaces &operator=(const Interfaces &) = delete;
};

// With no memory left, alloc ends the run with "Error in RSVP process",
// "Memory allocation failure." and line.
inline void expect_exhausted_pool_end(const std::function<void()> &alloc, const char *line) {
    SCOPED_TRACE(line);
    kt::std_library_reset();
    auto r = mt::log_run_in_sim("r", [&alloc] {
        rsvp_mem_alloc_limit_set(0);
        alloc();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{"Error in RSVP process", "Memory allocation failure.", line}));
}

}  // namespace rt
