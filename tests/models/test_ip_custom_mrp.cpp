// Custom multicast routing: the route table package (entries, updates,
// print), the routing process that forwards by it (copies back to IP, the
// drop warning, the diagnostic print, the registry record) and the test
// scenario with one router fanning a source's group out to three hosts.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core_internal.h"
#include "ip_custom_mrp.h"
#include "ip_dgram_sup.h"
#include "ip_mcast_custom_rte_table.h"
#include "ip_transport_test_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"

// The diagnostic takes no argument and returns nothing. It works on whichever process state
// SimI_Mod_State_Ptr names, so a caller outside the child has to point that at the child's block
// first.
extern "C" void ip_custom_mrp_diag(void);

namespace {

using mt::addr;

IpT_Port_Info port(int major, int minor) { return IpT_Port_Info{major, minor}; }

// A new list of new ports.
PrgT_List *ports(std::initializer_list<IpT_Port_Info> list) {
    // The list and each port are allocated separately, so releasing one that no table took needs
    // two calls: prim_prg_list_free for the ports, then prim_prg_list_destroy for the list. An
    // empty initializer gives an empty list, not a null one.
    PrgT_List *out = prim_prg_list_create();
    for (const auto &p : list) {
        auto *copy = static_cast<IpT_Port_Info *>(prim_prg_mem_alloc(sizeof(IpT_Port_Info)));
        *copy = p;
        // Appending at the tail keeps the order written in the test, which the forwarding test
        // depends on when it expects copies in list order.
        prim_prg_list_insert(out, copy, PRGC_LISTPOS_TAIL);
    }
    return out;
}

// The table as "group in=major/minor out=major/minor,..." lines.
std::string dump(const IpT_Mcast_Custom_Rte_Table *t) {
    // Every entry ends with "; ", so an empty table gives an empty string. The comma is written
    // before the second and later ports only: ports 3/0 and 4/0 come out as "out=3/0,4/0".
    std::string out;
    for (int i = 0; i < prim_prg_list_size(t->entries); i++) {
        auto *e = static_cast<const IpT_Mcast_Custom_Rte_Table_Entry *>(prim_prg_list_access(t->entries, i));
        out += mt::dotted(e->group_addr) + " in=" + std::to_string(e->in_port.major_port) + "/" +
               std::to_string(e->in_port.minor_port) + " out=";
        for (int k = 0; k < prim_prg_list_size(e->out_ports); k++) {
            auto *p = static_cast<const IpT_Port_Info *>(prim_prg_list_access(e->out_ports, k));
            out += (k ? "," : "") + std::to_string(p->major_port) + "/" + std::to_string(p->minor_port);
        }
        out += "; ";
    }
    return out;
}

// The parent of one ip_custom_mrp: a hook module "p" that creates the child
// at its first invocation with g_ptc as parent memory, runs the test's body
// at 1.0 s and writes down every datagram the child hands it.
IpT_Ptc_Mem g_ptc;
// These globals tie together the hook, hand_over and the test bodies. g_handed outlives the run so
// that a test can check it after run_parent returns; the next run_parent clears it.
Prohandle g_child;
std::vector<std::string> g_handed;
std::function<void()> g_body;

struct ParentRun {
    simk::RunResult result;
    std::vector<std::string> logs;
    std::vector<std::string> odb;
};

// `extra` adds modules beside "p" in its node.
ParentRun run_parent(std::function<void()> body, std::vector<std::string> labels = {},
                     std::function<void(kt::Scenario &)> extra = nullptr) {
    // The sink lambda below captures nothing, so it reaches this call's result through a static
    // pointer. The pointer is set anew on each call because `out` is a different object each time.
    static std::vector<std::string> *odb_lines;
    ParentRun out;
    odb_lines = &out.odb;
    g_handed.clear();
    g_body = std::move(body);
    tm_hooks()["p"] = [](TmHookCtx &c) {
        // The parent memory is reset before the child is created with its address, so nothing from
        // an earlier run is left in it. The child is invoked once straight away, which lets it set
        // itself up a full second before the test body needs its record and table.
        if (c.invocation == 0) {
            g_ptc = IpT_Ptc_Mem{};
            g_child = prim_pro_create("ip_custom_mrp", &g_ptc);
            prim_pro_invoke(g_child, NULL);
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        // A packet in the shared memory marks an invocation made to deliver a datagram, so this
        // test comes before the one for the self interrupt. The pointer is cleared at once,
        // otherwise the next invocation would take the same, already destroyed packet again.
        if (g_ptc.child_pkptr != NULL) {
            Packet *pk = g_ptc.child_pkptr;
            g_ptc.child_pkptr = NULL;
            IpT_Dgram_Fields *f = nullptr;
            prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
            char line[160];
            std::snprintf(line, sizeof line, "%.9g child=%d port=%d/%d dest=%s", prim_sim_time(),
                          g_ptc.child_pro_id == prim_pro_id(g_child) ? 1 : 0, g_ptc.major_port, g_ptc.minor_port,
                          f ? mt::dotted(f->dest_addr).c_str() : "none");
            g_handed.push_back(line);
            prim_pk_destroy(pk);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF && g_body) g_body();
    };
    kt::Scenario sc;
    sc.module("p");
    if (extra) extra(sc);
    // The body runs at 1.0 s, so this leaves time for what it sets off and for modules from
    // `extra` that start later, such as the publisher at 2.0 s.
    sc.duration = 5.0;
    simk::RunOptions o = mt::with_model_library(sc.text());
    o.trace_labels = std::move(labels);
    o.odb_sink = [](const std::string &l) { odb_lines->push_back(l); };
    out.result = simk::run(o);
    for (const auto &entry : simk::log_entries()) out.logs.push_back(entry.text);
    // Every test using this parent is also a leak test: each leak count of the run must be zero. A
    // body therefore has to destroy the tables it creates and free the lists that a table refuses.
    for (const auto &leak : out.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    // The body usually holds references to locals of the calling test, so it must not outlive this
    // call.
    g_body = nullptr;
    return out;
}

// The node's "custom_mrp" record.
NmuPrT_Process_Record *custom_mrp_record() {
    // Null is returned unless exactly one record matches, so a duplicate registration shows up as
    // a missing record. Only the list made here is destroyed; the record itself stays in the
    // registry and callers go on using it.
    PrgT_List *records = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "protocol", NmuPrC_String, "custom_mrp", (const char *)NULL);
    auto *r = prim_prg_list_size(records) == 1 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(records, 0))
                                               : nullptr;
    prim_prg_list_destroy(records);
    return r;
}

IpT_Mcast_Custom_Rte_Table *published_table() {
    // The result is null both when there is no record and when the record holds a null table. The
    // table belongs to the routing process, so tests add entries to it but never destroy it.
    void *t = nullptr;
    if (NmuPrT_Process_Record *r = custom_mrp_record()) nmu_pr_attr_get(r, "multicast route table", NmuPrC_Pointer, &t);
    return static_cast<IpT_Mcast_Custom_Rte_Table *>(t);
}

// Hands the child a datagram to group received on major/minor.
void hand_over(IpT_Address group, int major, int minor) {
    // The packet and its arrival port must be in the parent memory before the child is invoked,
    // since that is where the child finds them. The fields record is attached with its copy and
    // destroy functions because the packet carries it by pointer.
    Packet *pk = prim_pk_create_fmt(IpC_Dgram_Format);
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->dest_addr = group;
    prim_pk_nfd_set(pk, IpC_Dgram_Fields_Field, f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy, sizeof *f);
    prim_pk_bulk_size_set(pk, 800);
    g_ptc.child_pkptr = pk;
    g_ptc.major_port = major;
    g_ptc.minor_port = minor;
    prim_pro_invoke(g_child, NULL);
}

const IpT_Address kG = addr(224, 1, 1, 1), kH = addr(224, 2, 2, 2);

class IpCustomMrp : public mt::FreshLibrary {};

// ---- the route table ----

// One table through a sequence of operations: each step's answer and the
// table after it.
TEST_F(IpCustomMrp, TableOperationsInSequence) {
    std::vector<std::string> failures;
    const ParentRun r = run_parent([&failures] {
        IpT_Mcast_Custom_Rte_Table *t = Ip_Mcast_Custom_Rte_Table_Create(7);
        const IpT_Port_Info in10 = port(1, 0), in20 = port(2, 0), p30 = port(3, 0), p40 = port(4, 0);
        // The steps share one table, so their order matters and each expected table builds on the
        // one before. Add, update and delete answer -1 when done and 0 when refused or when the
        // entry is absent, while exists answers 1 or 0.
        struct Step {
            const char *what;
            std::function<int()> op;
            int answer;
            std::string table;
        } steps[] = {
            {"add (G, 1/0)", [&] { return Ip_Mcast_Custom_Rte_Table_Entry_Add(t, &in10, kG, ports({p30})); }, -1,
             "224.1.1.1 in=1/0 out=3/0; "},
            {"add (G, 1/0) again: refused, first list kept",
             [&] {
                 // A refused add leaves the list with the caller, which must free the ports and
                 // then the list. After a successful add the table owns the list, so the other
                 // steps pass ports(...) inline and free nothing.
                 PrgT_List *l = ports({p40});
                 const int a = Ip_Mcast_Custom_Rte_Table_Entry_Add(t, &in10, kG, l);
                 prim_prg_list_free(l);
                 prim_prg_list_destroy(l);
                 return a;
             },
             0, "224.1.1.1 in=1/0 out=3/0; "},
            {"add (G, 2/0): another in port",
             [&] { return Ip_Mcast_Custom_Rte_Table_Entry_Add(t, &in20, kG, ports({p40})); }, -1,
             "224.1.1.1 in=1/0 out=3/0; 224.1.1.1 in=2/0 out=4/0; "},
            {"update code 0 with a listed port: unchanged",
             [&] { return Ip_Mcast_Custom_Rte_Table_Entry_Update(t, &in10, kG, &p30, 0); }, -1,
             "224.1.1.1 in=1/0 out=3/0; 224.1.1.1 in=2/0 out=4/0; "},
            {"update code 0 with a new port: appended",
             [&] { return Ip_Mcast_Custom_Rte_Table_Entry_Update(t, &in10, kG, &p40, 0); }, -1,
             "224.1.1.1 in=1/0 out=3/0,4/0; 224.1.1.1 in=2/0 out=4/0; "},
            {"update code 1: the equal port removed",
             [&] { return Ip_Mcast_Custom_Rte_Table_Entry_Update(t, &in10, kG, &p30, 1); }, -1,
             "224.1.1.1 in=1/0 out=4/0; 224.1.1.1 in=2/0 out=4/0; "},
            {"update code 7: warning, unchanged",
             [&] { return Ip_Mcast_Custom_Rte_Table_Entry_Update(t, &in10, kG, &p30, 7); }, -1,
             "224.1.1.1 in=1/0 out=4/0; 224.1.1.1 in=2/0 out=4/0; "},
            {"update of an absent entry", [&] { return Ip_Mcast_Custom_Rte_Table_Entry_Update(t, &in10, kH, &p30, 0); },
             0, "224.1.1.1 in=1/0 out=4/0; 224.1.1.1 in=2/0 out=4/0; "},
            {"exists (G, 2/0)", [&] { return Ip_Mcast_Custom_Rte_Table_Entry_Exists(t, &in20, kG); }, 1,
             "224.1.1.1 in=1/0 out=4/0; 224.1.1.1 in=2/0 out=4/0; "},
            {"exists (H, 2/0)", [&] { return Ip_Mcast_Custom_Rte_Table_Entry_Exists(t, &in20, kH); }, 0,
             "224.1.1.1 in=1/0 out=4/0; 224.1.1.1 in=2/0 out=4/0; "},
            {"delete (G, 1/0) keeps (G, 2/0)", [&] { return Ip_Mcast_Custom_Rte_Table_Entry_Delete(t, &in10, kG); }, -1,
             "224.1.1.1 in=2/0 out=4/0; "},
            {"delete of an absent entry", [&] { return Ip_Mcast_Custom_Rte_Table_Entry_Delete(t, &in10, kG); }, 0,
             "224.1.1.1 in=2/0 out=4/0; "},
        };
        // Mismatches are collected instead of ending the run, so one run reports all of them.
        // Since later steps work on the real table, one wrong step can also make the following
        // ones appear in the list.
        for (auto &st : steps) {
            const int a = st.op();
            const std::string now = dump(t);
            if (a != st.answer || now != st.table)
                failures.push_back(std::string(st.what) + ": answered " + std::to_string(a) + ", table " + now);
        }
        ip_mcast_custom_rte_table_destroy(t);
    });
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(kt::joined(failures), "");
    // The log is searched for one fixed part of the warning. Updates with codes 0 and 1 and the
    // update of an absent entry are in the same run, so a count of 1 shows that none of them
    // warns.
    int warnings = 0;
    for (const auto &l : r.logs)
        warnings += l.find("custom multicast route entry\n update request") != std::string::npos;
    EXPECT_EQ(warnings, 1) << "only code 7 writes the warning";
    // The comparison answers 0 for equal ports and -1 for different ones, so its result can't be
    // used as a truth value. Major and minor must both match: 1/2 differs from 1/3 and from 2/2.
    const IpT_Port_Info a = port(1, 2), same = port(1, 2), minor = port(1, 3), major = port(2, 2);
    EXPECT_EQ(ip_port_info_equal(&a, &same), 0);
    EXPECT_EQ(ip_port_info_equal(&a, &minor), -1);
    EXPECT_EQ(ip_port_info_equal(&a, &major), -1);
}

// The print function writes to standard output, so the text is captured around the call. A null
// table is a valid argument and prints the same as an empty one.
std::string printed(const IpT_Mcast_Custom_Rte_Table *t) {
    testing::internal::CaptureStdout();
    ip_mcast_custom_rte_table_print(t);
    return testing::internal::GetCapturedStdout();
}

TEST_F(IpCustomMrp, TablePrint) {
    // The header is printed in all three cases, followed by the entries or the zero line and then
    // one empty line. The tabs are part of the expected text, so any change to the layout has to
    // be made here too.
    const std::string header = "\n\tMulticast\t\tIn Port\t\tOut Port List\n\t--Group--\t\tMajor, Minor;\t\n";
    const std::string zero = "\t\tZERO ENTRIES IN THE MULTICAST ROUTE TABLE.\n";
    std::vector<std::string> got;
    const ParentRun r = run_parent([&got] {
        got.push_back(printed(nullptr));
        IpT_Mcast_Custom_Rte_Table *t = Ip_Mcast_Custom_Rte_Table_Create(1);
        got.push_back(printed(t));
        const IpT_Port_Info in = port(0, 2147483646), in2 = port(1, 0);
        // An entry may exist without out ports. It is still printed, with "Zero Routes for this
        // entry." where the port list would be.
        Ip_Mcast_Custom_Rte_Table_Entry_Add(t, &in, kG, ports({}));
        Ip_Mcast_Custom_Rte_Table_Entry_Add(t, &in2, kH, ports({port(3, 0), port(1, 5)}));
        got.push_back(printed(t));
        ip_mcast_custom_rte_table_destroy(t);
    });
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    // This must stop the test before got is indexed, because a run that ended early would have
    // stored fewer texts.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], header + zero + "\n");
    EXPECT_EQ(got[1], header + zero + "\n");
    EXPECT_EQ(got[2], header + "\t 224.1.1.1\t0,2147483646;\t\t\tZero Routes for this entry.\n" +
                          "\t 224.2.2.2\t1,0;\t\t 3,0; 1,5;\n" + "\n");
}

// ---- the routing process ----

// Three out ports: three copies reach IP at the same time, in list order,
// each with its port and the child's id; the received datagram is gone
// (the run leaves nothing). Another in port, another group and an entry
// with no ports give nothing.
TEST_F(IpCustomMrp, ForwardsOneCopyPerOutPortInListOrder) {
    const ParentRun r = run_parent([] {
        IpT_Mcast_Custom_Rte_Table *t = published_table();
        // A failed assertion here leaves only the lambda: the simulation goes on and may still end
        // with status 0, but the test is marked as failed.
        ASSERT_NE(t, nullptr);
        const IpT_Port_Info in = port(0, 2147483646), other = port(1, 0);
        // The ports are deliberately out of numeric order, so forwarding in sorted order would
        // fail the check. The 2/4 port shows that the minor number is passed on as well.
        Ip_Mcast_Custom_Rte_Table_Entry_Add(t, &in, kG, ports({port(3, 0), port(1, 0), port(2, 4)}));
        Ip_Mcast_Custom_Rte_Table_Entry_Add(t, &other, kH, ports({}));
        hand_over(kG, 0, 2147483646);
        g_handed.push_back("handed over");  // the copies come after IP's invocation returned
        // This group has an entry, but for another in port. The next call finds an entry whose
        // port list is empty, and the last one a group with no entry at all.
        hand_over(kG, 1, 0);
        hand_over(kH, 1, 0);
        hand_over(addr(224, 9, 9, 9), 0, 2147483646);
    });
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(kt::joined(g_handed),
              kt::joined({"handed over", "1 child=1 port=3/0 dest=224.1.1.1", "1 child=1 port=1/0 dest=224.1.1.1",
                          "1 child=1 port=2/4 dest=224.1.1.1"}));
    EXPECT_TRUE(r.logs.empty()) << "no warning without the trace label";
}

// Copies whose hand-over has not run when the run ends (here by a fatal
// end right after the datagram was handed over) are released with their
// records.
TEST_F(IpCustomMrp, HandOversPendingAtTheEndAreReleased) {
    // Ending the run with an error writes to standard error, so that output is captured and thrown
    // away to keep the test log readable.
    testing::internal::CaptureStderr();
    const ParentRun r = run_parent([] {
        const IpT_Port_Info in = port(0, 0);
        Ip_Mcast_Custom_Rte_Table_Entry_Add(published_table(), &in, kG, ports({port(1, 0), port(2, 0)}));
        hand_over(kG, 0, 0);
        // The run is ended inside the same invocation that handed the datagram over, so neither of
        // the two copies can have been delivered yet. The leak check in run_parent then shows
        // whether they were released.
        prim_sim_end("stopped with two hand-overs pending", NULL, NULL, NULL);
    });
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.result.status, 1);
    EXPECT_EQ(kt::joined(r.result.fatal_lines), "stopped with two hand-overs pending\n");
    // An empty list proves that the copies really were pending at the end; had they been
    // delivered, the leak check would say nothing about pending ones.
    EXPECT_TRUE(g_handed.empty()) << kt::joined(g_handed);
}

TEST_F(IpCustomMrp, DropWarningOnlyUnderTheLabel) {
    // Packet ids vary from run to run, so the expected text has "ID: ID" in both places and the
    // comparison below rewrites the numbers in the same way.
    const std::string warning =
        "WARNING(S):\n Cannot route the multicast packet [Pkt ID: ID\n Pkt Tree ID: ID], received on [major port: "
        "1\n minor port: 0] and destined to 224.1.1.1.\n\nACTION(S):\n Dropping this multicast packet.\n\n"
        "POSSIBLE CAUSE(S):\n No route entry for the given multicast\n group address and In Port is found.\n The "
        "possible reason could be: No host\n in the network has joined the IP\n group 224.1.1.1.\n\n";
    const struct {
        std::vector<std::string> labels;
        size_t warnings;
    } cases[] = {{{"ip_mcast_custom_rte_table"}, 1}, {{"other"}, 0}, {{}, 0}};
    for (const auto &c : cases) {
        // The body adds no route, so the table is empty and the datagram is dropped in all three
        // cases. Only the trace labels differ between them.
        const ParentRun r = run_parent([] { hand_over(kG, 1, 0); }, c.labels);
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        EXPECT_TRUE(g_handed.empty());
        ASSERT_EQ(r.logs.size(), c.warnings) << kt::joined(c.labels);
        // Without a warning there is no first log entry to compare.
        if (c.warnings == 0) continue;
        EXPECT_EQ(std::regex_replace(r.logs[0], std::regex("ID: [0-9]+"), "ID: ID"), warning);
    }
}

// The record names the node, the parent's module and its process model,
// and publishes the table, whose owner is the node; the diagnostic prints
// the table under its banner only under the label.
TEST_F(IpCustomMrp, RegistryRecordAndDiagnostic) {
    std::string record, diag_on;
    const ParentRun r = run_parent(
        [&record, &diag_on] {
            NmuPrT_Process_Record *rec = custom_mrp_record();
            ASSERT_NE(rec, nullptr);
            Objid node = PRIMC_OBJID_INVALID, module = PRIMC_OBJID_INVALID;
            char name[64] = "";
            NmuT_Text_Buf buf = NMU_TEXT_BUF(name);
            nmu_pr_attr_get(rec, "node objid", NmuPrC_Objid, &node);
            nmu_pr_attr_get(rec, "module objid", NmuPrC_Objid, &module);
            nmu_pr_attr_get(rec, "process name", NmuPrC_String, &buf);
            IpT_Mcast_Custom_Rte_Table *t = published_table();
            ASSERT_NE(t, nullptr);
            // The digits are the results of comparisons: "11 tm_hook 1" means that the node
            // matches, the module matches, the process model is tm_hook and the table's owner is
            // the node.
            record = std::to_string(node == prim_topo_parent(prim_id_self())) +
                     std::to_string(module == prim_id_self()) + " " + name + " " +
                     std::to_string(t->owner == (int)node);
            const IpT_Port_Info in = port(0, 0);
            Ip_Mcast_Custom_Rte_Table_Entry_Add(t, &in, kG, ports({port(2, 0)}));
            // The body runs in the parent's context, so the state pointer is switched to the
            // child's block for the diagnostic call. It has to be put back afterwards, or the
            // parent would carry on with the child's state.
            void *saved = SimI_Mod_State_Ptr;
            SimI_Mod_State_Ptr = simk::process_get(g_child)->block;
            testing::internal::CaptureStdout();
            ip_custom_mrp_diag();
            diag_on = testing::internal::GetCapturedStdout();
            SimI_Mod_State_Ptr = saved;
        },
        {"ip_mcast_custom_rte_table"});
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(record, "11 tm_hook 1");
    // The trace output holds both the message of the add, its first three lines, and the banner of
    // the diagnostic. The table itself goes to standard output and is therefore checked
    // separately.
    EXPECT_EQ(kt::joined(r.odb),
              kt::joined({"*", "Adding a multicast route for the following in port and group address:",
                          "In port <major, minor> <0, 0>, Group Address <224.1.1.1>.", "*",
                          "MULTICAST CUSTOM ROUTE TABLE", "============================"}));
    EXPECT_EQ(diag_on,
              "\n\tMulticast\t\tIn Port\t\tOut Port List\n\t--Group--\t\tMajor, Minor;\t\n"
              "\t 224.1.1.1\t0,0;\t\t 2,0;\n\n");
}

// Destroying the process withdraws its table from its record before the
// table is freed: the record then reads null, and a publisher that starts
// later refuses the record with its own text instead of filling freed
// memory.
TEST_F(IpCustomMrp, DestroyedProcessLeavesItsRecordWithoutTable) {
    bool published_before = false, withdrawn = false;
    testing::internal::CaptureStderr();
    const ParentRun r = run_parent(
        [&] {
            published_before = published_table() != nullptr;
            ASSERT_EQ(prim_pro_destroy(g_child), -1);
            // The pointer starts with a value that is neither null nor a real table, so reading
            // null afterwards proves that the attribute was found and holds null, not that the
            // variable was left untouched.
            void *t = reinterpret_cast<void *>(1);
            NmuPrT_Process_Record *rec = custom_mrp_record();
            withdrawn = rec != nullptr && nmu_pr_attr_get(rec, "multicast route table", NmuPrC_Pointer, &t) == -1 &&
                        t == nullptr;
        },
        {},
        [](kt::Scenario &sc) {
            // The publisher starts one second after the body has destroyed the process, so it
            // meets the record with its table already withdrawn.
            sc.module("routes", "ip_mcast_custom_rte_publisher", R"("attributes":{"Start Time":2.0})");
        });
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(published_before);
    EXPECT_TRUE(withdrawn) << "the record still names the freed table";
    ASSERT_EQ(r.result.status, 1);
    EXPECT_EQ(
        kt::joined(r.result.fatal_lines),
        kt::joined({"Error in the custom multicast route publisher:", "In the multicast route publisher node.routes:",
                    "The \"custom_mrp\" record publishes no \"multicast route table\"."}));
}

// ---- the test scenario ip_mcast_custom.json ----

struct StatSummary {
    size_t impulses = 0;  // writes of 1.0
    double first = -1.0;  // time of the first
};

// Only writes of exactly 1.0 count, and other values are skipped. If several records share the
// owner and name, their impulses are added up. With no impulse, the time stays at -1.0.
StatSummary impulses_of(const std::string &owner, const char *name) {
    StatSummary s;
    for (const auto &st : simk::stats_records()) {
        if (st.name != name || st.owner_name != owner) continue;
        for (const auto &v : st.values) {
            if (v.second != 1.0) continue;
            // The count is compared before it is increased, so the time is stored for the first
            // impulse only.
            if (s.impulses++ == 0) s.first = v.first;
        }
    }
    return s;
}

// src sends 10 datagrams of 8160 bits to 224.1.1.1 from 2.0 s, h1 five
// from 2.25 s. The router's one entry sends src's out of interfaces 3, 1
// and 2 in that order; h1's arrive on interface 1, match nothing and are
// dropped. Each host first counts a datagram at 2.0 + 1e-4 (src's service)
// + 0.00916 (the hop) + 1e-4 (the router's service of the arrival) + k
// services for the k-th copy + 0.00916.
TEST_F(IpCustomMrp, ScenarioFileFansTheGroupOutInListOrder) {
    const ipscn::Outcome o =
        ipscn::run_text(ipscn::test_scenario_text("ip_mcast_custom.json"), {}, [](simk::RunOptions &opt) {
            ipscn::test_scenario_origin(opt);
            // impulses_of goes through the single values of each statistic, so the run has to keep
            // them all.
            opt.record_all_values = true;
        });
    ASSERT_EQ(o.result.status, 0) << o.fatal() << o.result.error;
    const char *rcvd = "IP.Multicast Traffic Received (packets/sec)";
    // The router receives 10 datagrams from src and 5 from h1, which gives 15, including those it
    // drops. Only src's are forwarded, each as three copies, which gives 30 sent.
    EXPECT_EQ(impulses_of("mrouter.ip", rcvd).impulses, 15u);
    EXPECT_EQ(impulses_of("mrouter.ip", "IP.Multicast Traffic Sent (packets/sec)").impulses, 30u);
    const double hop = 8160 / 1e6 + 0.001, service = 1e-4;
    // The position is the place of the host's interface in the entry's port list: interface 3
    // leads to h3, 1 to h1 and 2 to h2. Reordering the list in the scenario file changes these
    // numbers.
    const struct {
        const char *host;
        int position;
    } hosts[] = {{"h3.ip", 1}, {"h1.ip", 2}, {"h2.ip", 3}};
    for (const auto &h : hosts) {
        const StatSummary s = impulses_of(h.host, rcvd);
        EXPECT_EQ(s.impulses, 10u) << h.host;
        // For h3 this gives 2.0 + 0.0001 + 0.00916 + 0.0001 + 0.0001 + 0.00916 = 2.01862 s; h1
        // follows at 2.01872 s and h2 at 2.01882 s. The tolerance is far smaller than the 0.0001 s
        // between copies, so a swapped order fails.
        EXPECT_NEAR(s.first, 2.0 + service + hop + service + h.position * service + hop, 1e-9) << h.host;
    }
}

}  // namespace

namespace {

// The publisher ends the run naming itself and the fault.
TEST_F(IpCustomMrp, PublisherRefusesWhatItCannotPublish) {
    const std::string file = ipscn::test_scenario_text("ip_mcast_custom.json");
    // Each faulty scenario is the working file with one piece of text replaced, at its first
    // occurrence only. If the file no longer contains that text, the check fails and names it, so
    // a case can't silently run the unchanged scenario.
    auto with = [&file](const std::string &from, const std::string &to) {
        std::string text = file;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const std::string where = "In the multicast route publisher mrouter.mcast_routes:";
    // In the repeated-row case the extra row is inserted in front, so the file's own row becomes
    // row 1 and is the one reported. The two rows have different out ports: group and in port
    // alone make a repeat.
    const struct {
        const char *what;
        std::string scenario;
        std::string last_line;
    } cases[] = {
        {"no custom multicast routing on the node",
         with(R"("multicast routing protocol": 1)", R"("multicast routing protocol": 0)"),
         "The node has no custom multicast routing process (\"custom_mrp\" record)."},
        {"a unicast group", with(R"("Group Address": "224.1.1.1")", R"("Group Address": "10.1.1.1")"),
         "Row 0 of \"Multicast Routes\": \"10.1.1.1\" is not a multicast group address."},
        {"a group text that is no address", with(R"("Group Address": "224.1.1.1")", R"("Group Address": "224.1.1.x")"),
         "Row 0 of \"Multicast Routes\": \"224.1.1.x\" is not a multicast group address."},
        {"a repeated row",
         with(R"("Multicast Routes": [)",
              R"("Multicast Routes": [{"Group Address": "224.1.1.1", "In Port Major": 0,
                  "In Port Minor": 2147483646, "Out Ports": [{"Major": 2, "Minor": 0}]}, )"),
         "Row 1 of \"Multicast Routes\" repeats the group 224.1.1.1 on in port 0/2147483646."},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        const ipscn::Outcome o = ipscn::run_text(c.scenario, {}, [](simk::RunOptions &opt) {
            ipscn::test_scenario_origin(opt);
            ipscn::pim_sm_recorder(opt);
        });
        testing::internal::GetCapturedStderr();
        // The refusal must end the run with status 1. The message lines are then compared whole,
        // so the module name and the row number are checked as well as the reason.
        ASSERT_EQ(o.result.status, 1) << c.what << ": " << o.result.error;
        EXPECT_EQ(kt::joined(o.result.fatal_lines),
                  kt::joined({"Error in the custom multicast route publisher:", where, c.last_line}))
            << c.what;
    }
}

}  // namespace
