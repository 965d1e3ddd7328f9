// What the application framework asks of the support packages, where the
// packages' own tests do not already ask it in the framework's words: the
// registry queries with which an application finds its node's transport
// adaptation, IP and LAN processes, and a CPU sought on a node that has no
// resource at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "nmu_resource_support.h"

namespace {

class GnaSupportContract : public mt::FreshLibrary {};

std::vector<std::string> names_of(const PrgT_List *list) {
    std::vector<std::string> out;
    for (int i = 0; i < prim_prg_list_size(list); ++i) {
        char buf[32] = "";
        NmuT_Text_Buf tb = NMU_TEXT_BUF(buf);
        auto *rec = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(list, i));
        out.push_back(nmu_pr_attr_get(rec, "process name", NmuPrC_String, &tb) == -1 ? buf : "<none>");
    }
    return out;
}

// Two nodes with a transport adaptation process and an IP process each,
// registered out of node order; node 20 also stands for a LAN (its
// "lan_mac" record).
TEST_F(GnaSupportContract, TheApplicationsRegistryQueriesFindTheirNodesProcesses) {
    struct Reg {
        Objid node, module;
        const char *name, *protocol;
    };
    for (const Reg &r : {Reg{30, 31, "tpal30", "tpal"}, Reg{20, 21, "tpal20", "tpal"}, Reg{20, 22, "ip20", "ip"},
                         Reg{30, 32, "ip30", "ip"}}) {
        NmuPrT_Process_Record *rec = nmu_pr_process_register(r.node, r.module, Prohandle{r.module, 0}, r.name);
        nmu_pr_attr_set(rec, "protocol", NmuPrC_String, r.protocol, (const char *)NULL);
    }
    NmuPrT_Process_Record *lan = nmu_pr_process_register(20, 23, Prohandle{23, 0}, "lan20");
    nmu_pr_attr_set(lan, "node_type", NmuPrC_String, "lan_mac", "wkstn count", NmuPrC_Double, 12.0, (const char *)NULL);

    const struct {
        const char *what;
        int (*query)(PrgT_List *found);
        std::vector<std::string> names;
    } cases[] = {
        {"tpal of node 20",
         [](PrgT_List *f) {
             return nmu_pr_process_discover(PRIMC_OBJID_INVALID, f, "node objid", NmuPrC_Objid, 20, "protocol",
                                            NmuPrC_String, "tpal", (const char *)NULL);
         },
         {"tpal20"}},
        {"ip of node 30",
         [](PrgT_List *f) {
             return nmu_pr_process_discover(PRIMC_OBJID_INVALID, f, "node objid", NmuPrC_Objid, 30, "protocol",
                                            NmuPrC_String, "ip", (const char *)NULL);
         },
         {"ip30"}},
        {"lan_mac of node 20, the node given second",
         [](PrgT_List *f) {
             return nmu_pr_process_discover(PRIMC_OBJID_INVALID, f, "node_type", NmuPrC_String, "lan_mac", "node objid",
                                            NmuPrC_Objid, 20, (const char *)NULL);
         },
         {"lan20"}},
        {"lan_mac of node 30: none",
         [](PrgT_List *f) {
             return nmu_pr_process_discover(PRIMC_OBJID_INVALID, f, "node_type", NmuPrC_String, "lan_mac", "node objid",
                                            NmuPrC_Objid, 30, (const char *)NULL);
         },
         {}},
        {"every tpal, in node order",
         [](PrgT_List *f) {
             return nmu_pr_process_discover(PRIMC_OBJID_INVALID, f, "protocol", NmuPrC_String, "tpal",
                                            (const char *)NULL);
         },
         {"tpal20", "tpal30"}},
    };
    PrgT_List found{};
    prim_prg_list_init(&found);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.query(&found), c.names.empty() ? 0 : -1);
        EXPECT_EQ(names_of(&found), c.names);
    }
    prim_prg_list_init(&found);

    // The LAN's workstation count, as the client side reads it.
    double count = 0.0;
    EXPECT_EQ(nmu_pr_attr_get(lan, "wkstn count", NmuPrC_Double, &count), -1);
    EXPECT_EQ(count, 12.0);
}

// A node without any CPU resource: no handle, and the two lines of the
// simulation message; the run goes on.
TEST_F(GnaSupportContract, ACpuSoughtOnANodeWithoutResourceIsNone) {
    tm_hooks()["app"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        NmuT_Resource_Handle *cpu = Nmu_Resource_Handle_Get(prim_topo_parent(prim_id_self()), 0, "CPU");
        kt::note(cpu == nullptr ? "none" : "found");
    };
    kt::Scenario s;
    s.module("app");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const simk::RunResult r = simk::run(mt::with_model_library(s.text()));
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(kt::joined(tm_journal()), "none\n");
    EXPECT_NE(out.find("From function Nmu_Resource_Handle_Get\t"), std::string::npos) << out;
    EXPECT_NE(out.find("No resource of type CPU available"), std::string::npos) << out;
    for (const auto &[counter, n] : r.leaks) EXPECT_EQ(n, 0) << counter;
}

}  // namespace
