// The scenario's RSVP profiles publisher: each row of "RSVP Profiles" an
// RsvpT_Profile under that data-definition category, its sender names the
// nodes' object ids ("*" any sender), no retry part for empty "Retry
// Senders"; rows it cannot publish end the run naming the row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_data_def.h"
#include "tm_hooks.h"
#include "tpal_intf_rsvp.h"

namespace {

// Runs the publisher in a small simulation and checks either what another module can then read or
// how the run ends. A test hands its rows to publish as JSON text, which sets them as the
// attribute value of one module and adds a second module, reader, beside it. In the good case a
// hook on reader looks the profiles up by name and flattens each to a string, compared after the
// run. In the bad cases no hook is set and the fatal lines of the result decide.
class RsvpProfilesPublisher : public mt::FreshLibrary {};

// Left open on purpose: publish appends the rows and then the closing brackets of the default
// array, the attribute and the attributes object. A key that a row omits takes the value given
// here, so a row without a name has an empty one.
const char *kSchema = R"("attributes": {"RSVP Profiles": {"type": "compound", "row": {
    "Profile Name": "", "Threshold": 0.0, "Style": 2, "Rate": -1.0, "Size": -1.0, "Senders": "*",
    "Retry Time": 0.0, "Retry Rate": -1.0, "Retry Size": -1.0, "Retry Senders": ""}, "default": [)";

simk::RunResult publish(const std::string &rows) {
    kt::Scenario sc;
    sc.module("profiles", "rsvp_profiles_publisher", kSchema + rows + "]}}").module("reader");
    testing::internal::CaptureStderr();
    const simk::RunResult r = simk::run(mt::with_model_library(sc.text()));
    testing::internal::GetCapturedStderr();
    return r;
}

// Call it from a module inside the node under test, since the parent of the calling module decides
// which id prints as "node". Rate and size are cut to whole numbers, and "*" shows up as the id
// -1.
std::string flow_text(const RsvpT_Profile_Flow *f) {
    if (f == nullptr) return "none";
    std::string out = std::to_string((int)f->tspec->bucket_rate) + "/" + std::to_string((int)f->tspec->bucket_size);
    for (int i = 0; i < prim_prg_list_size(f->senders); ++i) {
        const int id = *static_cast<const int *>(prim_prg_list_access(f->senders, i));
        out += id == (int)prim_topo_parent(prim_id_self()) ? " node" : " " + std::to_string(id);
    }
    return out;
}

TEST_F(RsvpProfilesPublisher, RowsBecomeProfiles) {
    // Static because the hook has no captures, and cleared because a static outlives one run of
    // the test.
    static std::vector<std::string> seen;
    seen.clear();
    tm_hooks()["reader"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            // The lookup waits until 1 s, so it does not depend on which module gets its first
            // invocation earlier.
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        for (const char *name : {"a", "b"}) {
            const auto *p = static_cast<const RsvpT_Profile *>(nmu_data_def_entry_access("RSVP Profiles", name));
            if (p == nullptr) {
                seen.push_back(std::string(name) + " missing");
                continue;
            }
            seen.push_back(std::string(name) + ": " + std::to_string((int)p->threshold) + " " +
                           std::to_string(p->style) + " [" + flow_text(p->resv_part) + "] " +
                           std::to_string(p->retry_time).substr(0, 3) + " [" + flow_text(p->retry_part) + "]");
        }
    };
    const simk::RunResult r = publish(
        R"({"Profile Name": "a", "Threshold": 100.0, "Style": 1, "Rate": 30000.0, "Senders": "node, *",
            "Retry Time": 0.2, "Retry Rate": 20000.0, "Retry Size": 10000.0, "Retry Senders": "*"},
           {"Profile Name": "b", "Style": 3, "Size": 500.0, "Senders": "node"})");
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    EXPECT_EQ(seen, (std::vector<std::string>{"a: 100 1 [30000/-1 node -1] 0.2 [20000/10000 -1]",
                                              "b: 0 3 [-1/500 node] 0.0 [none]"}));
}

TEST_F(RsvpProfilesPublisher, RowsItCannotPublishEndTheRun) {
    const struct {
        // The last line names the offending row counting from 0, so a repeated name is reported
        // for row 1, not for the row that had it first.
        const char *rows, *last_line;
    } cases[] = {
        {R"({"Senders": "*"})", "Row 0 of \"RSVP Profiles\" has no profile name."},
        {R"({"Profile Name": "a"}, {"Profile Name": "a"})",
         "Row 1 of \"RSVP Profiles\" repeats the profile name \"a\"."},
        {R"({"Profile Name": "a", "Senders": "node, elsewhere"})",
         "Row 0 of \"RSVP Profiles\": \"Senders\" names no node \"elsewhere\"."},
        {R"({"Profile Name": "a", "Retry Senders": "nowhere"})",
         "Row 0 of \"RSVP Profiles\": \"Retry Senders\" names no node \"nowhere\"."},
        // A retry has no Path Tspec to take a missing component from.
        {R"({"Profile Name": "a", "Retry Rate": 20000.0, "Retry Senders": "*"})",
         "Row 0 of \"RSVP Profiles\": the retry part needs a \"Retry Rate\" and a \"Retry Size\" of 0 or more."},
        {R"({"Profile Name": "a", "Retry Size": 10000.0, "Retry Senders": "*"})",
         "Row 0 of \"RSVP Profiles\": the retry part needs a \"Retry Rate\" and a \"Retry Size\" of 0 or more."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rows);
        // One test makes several runs, so the state left by the previous one is reset before each.
        tm_reset();
        const simk::RunResult r = publish(c.rows);
        ASSERT_EQ(r.status, 1) << r.error;
        EXPECT_EQ(kt::joined(r.fatal_lines),
                  kt::joined({"Error in the RSVP profiles publisher:", "In the RSVP profiles publisher node.profiles:",
                              c.last_line}));
        for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    }
}

}  // namespace
