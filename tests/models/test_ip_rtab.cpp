// The IP address and network tables: dense indexes, owner nodes and names,
// messages for unregistered addresses, and the once-fetched table handles.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ip_rtab.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nato.h"

namespace {

using mt::addr;

std::string hname(IpT_Address a) {
    char buf[64];
    ip_address_to_hname(a, NMU_TEXT_BUF(buf));
    return buf;
}

std::string nodename(IpT_Address a) {
    char buf[64];
    ip_address_to_nodename(a, NMU_TEXT_BUF(buf));
    return buf;
}

Objid node_self() { return prim_topo_parent(prim_id_self()); }

// Runs body inside the begin-simulation invocation of a one-module node,
// capturing the console messages; the run must finish normally.
std::string run_in_sim(const std::function<void()> &body) {
    tm_reset();
    tm_hooks()["a"] = [&body](TmHookCtx &c) {
        if (c.invocation != 0) return;
        kt::std_library_reset();
        body();
    };
    testing::internal::CaptureStderr();
    auto r = kt::run(kt::Scenario().module("a"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    return err;
}

int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) n++;
    return n;
}

class IpRtab : public kt::KernelTest {};

// Three router addresses owned by the node and by its module: the index
// order is the table's signed sort (192.168.1.1 is negative and comes
// first), and every index lies below the count.
TEST_F(IpRtab, IndexesAndOwnerNodes) {
    std::string err = run_in_sim([] {
        NatoT_Table *t = nato_table_build_start("ip_table", 1);
        const Objid node = node_self(), module = prim_id_self();
        struct Reg {
            IpT_Address a;
            Objid owner;
            int index;
            const char *hname;
        };
        const std::vector<Reg> regs = {{addr(10, 0, 0, 2), node, 1, "node"},
                                       {addr(192, 168, 1, 1), module, 0, "node.a"},
                                       {addr(10, 0, 0, 9), node, 2, "node"}};
        for (const auto &r : regs) nato_table_address_register(t, (int)r.a, 0, r.owner);

        // Existence tests do not complete the table: it still takes
        // registrations afterwards.
        EXPECT_EQ(ip_rtab_addr_exists(addr(10, 0, 0, 9)), 1);
        EXPECT_EQ(ip_rtab_addr_exists(IpC_Address_Invalid), 0);
        EXPECT_EQ(t->complete, 0);
        EXPECT_EQ(nato_table_address_register(t, (int)addr(10, 0, 0, 10), 0, node), 1);
        EXPECT_EQ(ip_rtab_num_addrs_registered(), 4);

        for (const auto &r : regs) {
            EXPECT_EQ(ip_rtab_addr_convert(r.a), r.index);
            EXPECT_LT(ip_rtab_addr_convert(r.a), ip_rtab_num_addrs_registered());
            EXPECT_EQ(ip_address_to_nodeid(r.a), r.owner);
            EXPECT_EQ(hname(r.a), r.hname);
        }
        EXPECT_EQ(ip_rtab_addr_convert(addr(10, 0, 0, 10)), 3);
        EXPECT_EQ(t->complete, 1) << "the first conversion completes the table";
        EXPECT_EQ(ip_rtab_addr_exists(addr(10, 0, 0, 10)), 1);
        EXPECT_EQ(ip_rtab_addr_exists(addr(10, 0, 0, 11)), 0);
    });
    EXPECT_EQ(err, "") << "registered addresses and existence tests write nothing";
}

// An unregistered address writes the two-line message on every call: once
// per conversion, once for the node id and once for the name.
TEST_F(IpRtab, UnregisteredAddressWritesMessageEveryCall) {
    std::string err = run_in_sim([] {
        NatoT_Table *t = nato_table_build_start("ip_table", 1);
        nato_table_address_register(t, (int)addr(10, 0, 0, 1), 0, node_self());
        EXPECT_EQ(ip_rtab_addr_convert(addr(10, 9, 9, 9)), -1);
        EXPECT_EQ(ip_rtab_addr_convert(addr(10, 9, 9, 9)), -1);
        EXPECT_EQ(ip_address_to_nodeid(addr(10, 9, 9, 9)), IpC_Rtab_No_Node);
        EXPECT_EQ(hname(addr(10, 9, 9, 9)), "INVALID IP ADDR");
    });
    EXPECT_EQ(count_of(err, "In function ip_rtab_addr_convert; IP address (10.9.9.9)"), 4) << err;
    EXPECT_EQ(count_of(err, "has not been registered in the global IP table"), 4) << err;
}

TEST_F(IpRtab, NetworkTableCountAndConversion) {
    std::string err = run_in_sim([] {
        NatoT_Table *t = nato_table_build_start("ip_networks_table", 1);
        nato_table_address_register(t, (int)addr(10, 0, 0, 0), 0, node_self());
        nato_table_address_register(t, (int)addr(10, 1, 0, 0), 0, node_self());
        EXPECT_EQ(ip_rtab_num_networks_registered(), 2);
        EXPECT_EQ(ip_rtab_network_convert(addr(10, 1, 0, 0)), 1);
        EXPECT_EQ(ip_rtab_network_convert(addr(10, 0, 0, 0)), 0);
        EXPECT_EQ(ip_rtab_network_convert(addr(10, 2, 0, 0)), -1);
    });
    EXPECT_EQ(count_of(err, "In function ip_rtab_networks_convert; IP address (10.2.0.0)"), 1) << err;
    EXPECT_EQ(count_of(err, "has not been registered in the global IP networks table"), 1) << err;
}

// The second conversion of an address is served from the cache: renaming
// the node in between does not change it, while a new address of the same
// node reads the new name.
TEST_F(IpRtab, NodeNameServedFromCache) {
    run_in_sim([] {
        NatoT_Table *t = nato_table_build_start("ip_table", 1);
        nato_table_address_register(t, (int)addr(10, 0, 0, 1), 0, node_self());
        nato_table_address_register(t, (int)addr(10, 0, 0, 2), 0, node_self());
        EXPECT_EQ(nodename(addr(10, 0, 0, 1)), "node");
        ASSERT_NE(prim_ima_obj_attr_set(node_self(), "name", "renamed"), 0);
        EXPECT_EQ(nodename(addr(10, 0, 0, 1)), "node");
        EXPECT_EQ(nodename(addr(10, 0, 0, 2)), "renamed");
        ASSERT_NE(prim_ima_obj_attr_set(node_self(), "name", "node"), 0);
    });
}

// Name outputs never write past the caller's buffer.
TEST_F(IpRtab, NameOutputsAreCutToTheBuffer) {
    run_in_sim([] {
        NatoT_Table *t = nato_table_build_start("ip_table", 1);
        nato_table_address_register(t, (int)addr(10, 0, 0, 1), 0, prim_id_self());
        char buf[8];
        for (size_t size : {size_t(1), size_t(3), size_t(7)}) {
            std::memset(buf, 'Z', sizeof buf);
            ip_address_to_hname(addr(10, 0, 0, 1), NmuT_Text_Buf{buf, size});
            EXPECT_EQ(std::string(buf), std::string("node.a").substr(0, size - 1));
            for (size_t k = size; k < sizeof buf; ++k) EXPECT_EQ(buf[k], 'Z') << "past size " << size;
            std::memset(buf, 'Z', sizeof buf);
            ip_address_to_nodename(addr(10, 0, 0, 1), NmuT_Text_Buf{buf, size});
            EXPECT_EQ(std::string(buf), std::string("a").substr(0, size - 1)) << "the owner is the module";
            for (size_t k = size; k < sizeof buf; ++k) EXPECT_EQ(buf[k], 'Z') << "past size " << size;
            std::memset(buf, 'Z', sizeof buf);
            ip_address_to_hname(addr(10, 7, 7, 7), NmuT_Text_Buf{buf, size});
            EXPECT_EQ(std::string(buf), std::string("INVALID IP ADDR").substr(0, size - 1));
        }
    });
}

// A missing table ends the simulation with the operation's lines.
TEST_F(IpRtab, MissingTablesEndTheSimulation) {
    struct Case {
        const char *what;
        std::function<void()> call;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"convert",
         [] { ip_rtab_addr_convert(1); },
         {"Error at function ip_rtab_addr_convert: global ip_table_handle is invalid", "", "", ""}},
        {"exists",
         [] { ip_rtab_addr_exists(1); },
         {"Error at function ip_rtab_addr_exists: global ip_table_handle is invalid", "", "", ""}},
        {"count",
         [] { ip_rtab_num_addrs_registered(); },
         {"Error at function ip_rtab_num_addrs_registered: global ip_table_handle", "is invalid"}},
        {"network count",
         [] { ip_rtab_num_networks_registered(); },
         {"Error at function ip_rtab_num_networks_registered:", "global ip_networks_table_handle is invalid"}},
        {"network convert",
         [] { ip_rtab_network_convert(1); },
         {"Error at function ip_rtab_networks_convert:", "global ip_networks_table_handle is invalid"}},
    };
    for (const auto &c : cases) {
        tm_reset();
        tm_hooks()["a"] = [&c](TmHookCtx &ctx) {
            if (ctx.invocation != 0) return;
            kt::std_library_reset();
            c.call();
            kt::note("returned");
        };
        testing::internal::CaptureStderr();
        auto r = kt::run(kt::Scenario().module("a"));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.fatal_lines, c.lines) << c.what;
        EXPECT_TRUE(tm_journal().empty()) << c.what << " returned";
    }
}

// The handles and the name cache belong to one simulation: the next run
// fetches its own tables and reads its own names.
TEST_F(IpRtab, NextSimulationFetchesItsOwnTables) {
    for (int run = 0; run < 2; ++run) {
        run_in_sim([run] {
            NatoT_Table *t = nato_table_build_start("ip_table", 1);
            for (int k = 0; k <= run; ++k) nato_table_address_register(t, (int)addr(10, 0, 0, 1 + k), 0, node_self());
            EXPECT_EQ(ip_rtab_num_addrs_registered(), run + 1);
            EXPECT_EQ(ip_rtab_addr_convert(addr(10, 0, 0, 1 + run)), run);
            if (run == 1) {
                ASSERT_NE(prim_ima_obj_attr_set(node_self(), "name", "second"), 0);
            }
            EXPECT_EQ(nodename(addr(10, 0, 0, 1)), run == 0 ? "node" : "second");
        });
    }
}

}  // namespace
