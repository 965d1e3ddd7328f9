// The higher-layer protocol registry: names and numbers, automatic numbers
// from 500, the conflict rules and their warnings in the simulation log.
#include <functional>
#include <string>
#include <vector>

#include "ip_higher_layer_proto_reg.h"
#include "kernel_test_support.h"
#include "results.h"

namespace {

// One registration step and its expected answer. The number goes in and out through the same
// pointer, so a row needs both values: {"a", 17, 500} asks for 17 and must get 500 back. A
// requested -1 asks for an automatic number, while -2 is an ordinary number that is kept as given.
struct Reg {
    const char *name;
    int requested;
    int expect;  // number returned
};

// What one simulation left in the log, copied out after the run so that tests can compare it once
// the simulation is over.
struct Log {
    std::vector<std::string> texts;
    std::vector<simk::LogHandleRecord> handles;
};

// Runs body in a simulation and returns the log entries it wrote.
Log run_logged(const std::function<void()> &body, const std::string &attrs = "") {
    tm_reset();
    // The body is captured by reference, which works because the hook fires inside kt::run below,
    // while the caller's function object still exists.
    tm_hooks()["a"] = [&body](TmHookCtx &c) {
        // Later invocations of the module must not repeat the registrations, or they would add log
        // entries and move the counter.
        if (c.invocation != 0) return;
        kt::std_library_reset();
        body();
    };
    kt::Scenario s;
    s.module("a");
    s.extra_attributes = attrs;
    auto r = kt::run(s);
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    Log log;
    for (const auto &e : simk::log_entries()) log.texts.push_back(e.text);
    log.handles = simk::log_handles();
    return log;
}

void register_all(const std::vector<Reg> &regs) {
    for (const auto &r : regs) {
        // The register call overwrites the number it is given, so it gets a copy and the const row
        // stays intact for the failure message.
        int number = r.requested;
        Ip_Higher_Layer_Protocol_Register(r.name, &number);
        EXPECT_EQ(number, r.expect) << r.name << " " << r.requested;
    }
}

// The whole text is compared, line breaks included. The requested number appears once and the
// stored one everywhere else: asking 7 for "tcp" held at 6 prints [7], then 6 as the id returned
// and suggested.
std::string already_registered(const std::string &name, int requested, int stored) {
    const std::string n = name, req = std::to_string(requested), st = std::to_string(stored);
    return "WARNING(S):\n Can not register the higher layer\n protocol " + n + " with the given protocol\n id [" + req +
           "].\n\nPOSSIBLE CAUSE(S):\n Higher layer protocol " + n + " is\n already registered with " + st +
           " as its\n protocol id.\n\nACTION(S):\n Returning [" + st + "] as the protocol id\n for the higher " +
           "layer protocol " + n + ".\n\nSUGGESTION(S):\n For the higher layer protocol " + n + ",\n use [" + st +
           "] as the protocol id.\n\n";
}

// Here the name is new but its number is taken. For "a" asking 17, the text names "udp" as the
// holder of 17 and 500 as the number assigned instead.
std::string id_exists(const std::string &name, int requested, const std::string &other, int assigned) {
    const std::string req = std::to_string(requested), as = std::to_string(assigned);
    return "WARNING(S):\n Can not register the given higher layer\n protocol " + name + " with the given \n" +
           " protocol id of [" + req + "].\n\nPOSSIBLE CAUSE(S):\n Protocol id [" + req + "] is assigned to a\n" +
           " different higher layer protocol,\n [" + other + "].\n\nACTION(S):\n Assigning " + as +
           " as the protocol id\n to the higher layer protocol\n " + name + " and returning this id.\n\n" +
           "SUGGESTION(S):\n For the higher layer protocol " + name + ",\n use [" + as + "] as the protocol id.\n\n";
}

class IpHigherLayerProtoReg : public kt::KernelTest {};

TEST_F(IpHigherLayerProtoReg, RegistrationSequences) {
    struct Case {
        const char *what;
        std::vector<Reg> regs;
        std::vector<std::string> log;
    };
    // Every case runs in its own simulation, so its automatic numbers count from 500 again. In
    // "known name wins", the refused 7 stays free, which is why "x" can take it next. Asking -1
    // for a known name returns its stored number without a warning.
    const std::vector<Case> cases = {
        {"system registrations keep their numbers and the counter",
         {{"udp", 17, 17},
          {"tcp", 6, 6},
          {"rsvp", 46, 46},
          {"icmp", 1, 1},
          {"igmp", 2, 2},
          {"igmp", 2, 2},
          {"pim", 103, 103},
          {"basetraf", -2, -2},
          {"auto", -1, 500}},
         {}},
        {"same pair twice writes nothing", {{"tcp", 6, 6}, {"tcp", 6, 6}, {"tcp", -1, 6}}, {}},
        {"known name wins", {{"tcp", 6, 6}, {"tcp", 7, 6}, {"x", 7, 7}}, {already_registered("tcp", 7, 6)}},
        {"taken number gets the next automatic one",
         {{"udp", 17, 17}, {"a", 17, 500}, {"b", -1, 501}},
         {id_exists("a", 17, "udp", 500)}},
        {"explicit number moves the counter", {{"x", -1, 500}, {"y", 700, 700}, {"z", -1, 701}}, {}},
        {"explicit number below the counter leaves it", {{"y", 499, 499}, {"z", -1, 500}}, {}},
        {"a number handed out automatically counts as taken",
         {{"x", -1, 500}, {"y", 500, 501}, {"z", -1, 502}},
         {id_exists("y", 500, "x", 501)}},
        {"names are compared with case", {{"tcp", 6, 6}, {"TCP", -1, 500}}, {}},
    };
    for (const auto &c : cases) {
        Log log = run_logged([&c] { register_all(c.regs); });
        // Comparing whole vectors also checks the order and count of warnings, so an empty list
        // means that nothing was logged.
        EXPECT_EQ(log.texts, c.log) << c.what;
    }
}

TEST_F(IpHigherLayerProtoReg, FindsAndTableOrder) {
    run_logged([] {
        // The table does not exist until the first registration, and both finds must cope with
        // that.
        EXPECT_EQ(Ip_Higher_Layer_Protocol_Id_Table, nullptr);
        EXPECT_EQ(ip_higher_layer_proto_id_find("tcp"), -1) << "no table counts as empty";
        EXPECT_EQ(ip_higher_layer_proto_name_find(6), nullptr);
        register_all({{"tcp", 6, 6}, {"basetraf", -2, -2}, {"x", -1, 500}});
        // A stored -2 must stay distinct from -1, the answer for an unknown name.
        EXPECT_EQ(ip_higher_layer_proto_id_find("basetraf"), -2);
        EXPECT_EQ(ip_higher_layer_proto_id_find("x"), 500);
        EXPECT_EQ(ip_higher_layer_proto_id_find("udp"), -1);
        EXPECT_STREQ(ip_higher_layer_proto_name_find(500), "x");
        EXPECT_EQ(ip_higher_layer_proto_name_find(17), nullptr);
        ASSERT_NE(Ip_Higher_Layer_Protocol_Id_Table, nullptr);
        ASSERT_EQ(prim_prg_list_size(Ip_Higher_Layer_Protocol_Id_Table), 3);
        auto *first = static_cast<IpT_Higher_Layer_Protocol_Id_Table_Entry *>(
            prim_prg_list_access(Ip_Higher_Layer_Protocol_Id_Table, 0));
        EXPECT_STREQ(first->protocol_name, "tcp");
        // This compares pointers, not characters: the find hands out the entry's own string, so a
        // caller must not free it.
        EXPECT_EQ(ip_higher_layer_proto_name_find(6), first->protocol_name) << "the table's own text";
    });
}

// The registry's handle: subject, class, category, and the limit from the
// simulation attribute when it exists.
TEST_F(IpHigherLayerProtoReg, LogHandleAndLimit) {
    struct Case {
        std::string attrs;
        int limit;
    };
    for (const Case &c : std::vector<Case>{{"", 25}, {"\"IP Protocol Log Message Limit\":2", 2}}) {
        Log log = run_logged(
            [] {
                register_all({{"tcp", 6, 6}});
                // Four conflicting requests, 7 to 10, each call for a warning. The default limit
                // of 25 lets all four through, and a limit of 2 keeps two.
                for (int k = 7; k < 11; k++) register_all({{"tcp", k, 6}});
            },
            c.attrs);
        // Five registrations share a single log handle.
        ASSERT_EQ(log.handles.size(), 1u);
        EXPECT_EQ(log.handles[0].category, 1);
        EXPECT_EQ(log.handles[0].subject, "IP");
        EXPECT_EQ(log.handles[0].log_class, "Higher Layer Protocol Register");
        EXPECT_EQ(log.handles[0].limit, c.limit);
        EXPECT_EQ(log.texts.size(), (size_t)std::min(4, c.limit));
    }
}

// The next simulation starts from an empty table and 500.
TEST_F(IpHigherLayerProtoReg, NextSimulationStartsFresh) {
    // The explicit 900 moves the counter to 901, so state carried over would give "z" 901 instead
    // of 500 in the second run.
    run_logged([] { register_all({{"tcp", 6, 6}, {"y", 900, 900}}); });
    run_logged([] {
        EXPECT_EQ(ip_higher_layer_proto_id_find("tcp"), -1);
        register_all({{"z", -1, 500}});
    });
}

}  // namespace
