// The PIM-SM function block on a process holding its state block
// (tm_pim_sm_block), whose parent records every datagram handed to it:
// route and out-interface tables, the fan-out of additions and removals,
// next hops, Hello and Join/Prune datagrams, forwarding with per-source
// counting, SPT set-up and the route print.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ip_pim_sm.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "pim_sm_test_support.h"
#include "results.h"

namespace {

using mt::addr;
using Sv = IpT_Pim_Sm_Sv;

// Parent memory shared by the parent process "p" and the block: the parent passes it at creation,
// and the block hands a datagram up by leaving it in child_pkptr with the port and its own process
// id. It is reset at the start of every run, so nothing carries over between the runs a test makes
// in a loop.
IpT_Ptc_Mem g_ptc;
Prohandle g_block;
std::vector<std::string> g_ip;  // what the parent was handed
// The test's code for the current run. It is called with the block's state at 1.0 s and cleared
// before run_block returns, because the lambdas hold references to the test's locals.
std::function<void(Sv *)> g_body;
PrgT_List *g_intfs;
IpT_Cmn_Rte_Table *g_routes;

// Adds a static route with a /16 mask, creating the table on the first call of a run. The block's
// state was given g_routes before the body started, when it was still NULL, so a body that adds
// routes must assign sv->ucast_rte_table again afterwards or the block sees no table.
void route_add(IpT_Address dest, IpT_Address next_hop) {
    if (g_routes == NULL) g_routes = ip_cmn_rte_table_create(prim_topo_parent(prim_id_self()));
    Ip_Cmn_Rte_Table_Entry_Add(g_routes, NULL, dest, addr(255, 255, 0, 0), next_hop, IpT_Port_Info{0, 0}, 1,
                               IpC_Rte_Static, 1);
}

std::string describe(Packet *dgram) {
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &f);
    Packet *pim = nullptr;
    prim_pk_nfd_access(dgram, IpC_Dgram_Data_Field, &pim);
    // -9 marks a datagram with no PIM packet inside, which keeps it apart from the -1 printed for
    // a missing header structure.
    int type = -9;
    if (pim) prim_pk_nfd_access(pim, IpC_Pim_Sm_Type_Field, &type);
    char line[256];
    // The port and process id come from g_ptc, not from the datagram, so this must run during the
    // hand-over, before another one overwrites them. child=1 means the block named itself as the
    // sender. The strings made by dotted() live until the call ends, which keeps their c_str()
    // pointers valid.
    std::snprintf(line, sizeof line,
                  "%.9g if=%d/%d child=%d bits=%lld len=%d/%d ttl=%d dest=%s proto=%d orig=%d type=%d", prim_sim_time(),
                  g_ptc.major_port, g_ptc.minor_port, g_ptc.child_pro_id == prim_pro_id(g_block),
                  (long long)prim_pk_total_size_get(dgram), f ? f->orig_len : -1, f ? f->frag_len : -1, f ? f->ttl : -1,
                  f ? mt::dotted(f->dest_addr).c_str() : "-", f ? f->protocol : -1, f ? f->original_size : -1, type);
    return line;
}

// What a test can check after a run: the exit status and fatal lines, the simulation log texts,
// the trace output and the journal kept by the test module's hooks. Datagrams are not here; they
// stay in g_ip until the next run clears it.
struct BlockRun {
    simk::RunResult result;
    std::vector<std::string> logs, odb, journal;
};

// Runs body at 1.0 s with the block current; the router has interfaces
// `intfs` (a builder) and the routes the body adds.
BlockRun run_block(std::function<void(Sv *)> body, int n_intfs = 3, std::vector<int> plain = {}) {
    // The hooks below capture nothing and run inside simk::run, so the run's parameters reach them
    // through statics, which are set again on every call.
    static std::vector<std::string> *odb;
    static int s_n;
    static std::vector<int> s_plain;
    s_n = n_intfs;
    s_plain = plain;
    BlockRun out;
    odb = &out.odb;
    g_ip.clear();
    g_body = std::move(body);
    // The parent process tells its invocations apart in this order: the first one builds the
    // world, one with child_pkptr set is a datagram handed up by the block, and a self interrupt
    // is the moment to run the body.
    tm_hooks()["p"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            g_ptc = IpT_Ptc_Mem{};
            g_intfs = pimt::interfaces_create(s_n, s_plain);
            g_routes = NULL;
            g_block = prim_pro_create("tm_pim_sm_block", &g_ptc);
            prim_pro_invoke(g_block, NULL);
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        if (g_ptc.child_pkptr != NULL) {
            Packet *pk = g_ptc.child_pkptr;
            // Cleared at once, since a pointer left here would make the next invocation look like
            // another hand-over and reach a destroyed packet. The parent owns what it is handed,
            // so it destroys the packet after describing it.
            g_ptc.child_pkptr = NULL;
            g_ip.push_back(describe(pk));
            prim_pk_destroy(pk);
            return;
        }
        if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        tm_hooks()["tm_pim_sm_block"] = [](TmHookCtx &) {
            Sv *sv = static_cast<Sv *>(SimI_Mod_State_Ptr);
            sv->ip_intf_table_lptr = g_intfs;
            sv->ucast_rte_table = g_routes;
            if (g_body) g_body(sv);
        };
        prim_pro_invoke(g_block, NULL);
    };
    // The interface and route tables belong to the test, not to the block, so they are freed here.
    // rp_table wraps this hook to free its own list as well; assigning it afresh for each run
    // keeps those wrappers from piling up.
    tm_hooks()["p:release"] = [](TmHookCtx &) { pimt::interfaces_and_routes_destroy(g_intfs, g_routes); };
    kt::Scenario sc;
    sc.module("p");
    sc.duration = 10.0;
    simk::RunOptions o = mt::with_model_library(sc.text());
    // pulses() reads single statistic values after the run, so each of them has to be recorded.
    // The trace label lets the PIM-SM trace text through to odb_sink, where the tests pick it up.
    o.record_all_values = true;
    o.trace_labels = {"pim-sm"};
    o.odb_sink = [](const std::string &l) { odb->push_back(l); };
    testing::internal::CaptureStderr();
    out.result = simk::run(o);
    testing::internal::GetCapturedStderr();
    for (const auto &entry : simk::log_entries()) out.logs.push_back(entry.text);
    out.journal = tm_journal();
    // Every run doubles as a leak test: each counter must be back at zero, including in runs that
    // end with a fatal error. A body that allocates something neither the block nor a release hook
    // frees will fail here, whatever the test itself asserts.
    for (const auto &leak : out.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    g_body = nullptr;
    return out;
}

// The route table as "(S|*, G) in=I [oifs] " words.
std::string table_of(const Sv *sv) {
    std::string out;
    for (int i = 0; i < prim_prg_list_size(sv->mcast_rte_table_lptr); i++) {
        auto *e = static_cast<const IpT_Pim_Sm_Rte_Entry *>(prim_prg_list_access(sv->mcast_rte_table_lptr, i));
        out += "(" + (e->wc_bit ? std::string("*") : mt::dotted(e->src_addr)) + "," + mt::dotted(e->grp_addr) + ")" +
               (e->rpt_bit ? "R" : "") + " [";
        for (int k = 0; k < prim_prg_list_size(e->out_intf_table); k++) {
            auto *o = static_cast<const IpT_Pim_Sm_Out_Intf_Table_Entry *>(prim_prg_list_access(e->out_intf_table, k));
            out += (k ? " " : "") + std::to_string(o->intf_index) + ":" + std::to_string(o->local_members_flag) +
                   std::to_string(o->downstream_members_flag);
        }
        out += "] ";
    }
    return out;
}

// The router's interfaces have addresses of the form 10.0.i.1. RP is therefore a neighbour on
// interface 2 and needs no route, while S lies on no attached network and is reachable only if the
// body adds a route.
const IpT_Address G = addr(224, 1, 1, 1), RP = addr(10, 0, 2, 9), S = addr(10, 5, 5, 5);

std::string hello_or_join(int intf, int bits) {
    // bits counts the whole datagram, including 160 bits of IP header, while the length fields
    // hold the payload in bytes. A Hello of 256 bits gives 96 bits or 12 bytes, a Join/Prune of
    // 416 bits gives 256 bits or 32 bytes. The size also picks the expected type, so only these
    // two values make sense as arguments.
    const int payload = bits - 160;
    char line[200];
    std::snprintf(line, sizeof line,
                  "1 if=%d/0 child=1 bits=%d len=%d/%d ttl=1 dest=224.0.0.13 proto=103 orig=%d type=%d", intf, bits,
                  payload / 8, payload / 8, bits, bits == 256 ? 0 : 3);
    return line;
}

class IpPimSmRteTable : public mt::FreshLibrary {};

// Entries added with a last argument of 1 go to the end of the table and those with 0 to the
// front. The four additions alternate, so the expected order shows both rules: the source entries
// come out newest first, ahead of the shared ones in the order they were added.
TEST_F(IpPimSmRteTable, RouteTableKeepsSourceEntriesFirstAndFlagsDecideMembership) {
    std::vector<std::string> got;
    const BlockRun r = run_block([&got](Sv *sv) {
        ip_pim_sm_mcast_rte_entry_add(sv, ip_pim_sm_rte_entry_wc_create(RP, G), 1);
        ip_pim_sm_mcast_rte_entry_add(sv, ip_pim_sm_rte_entry_spt_create(S, G), 0);
        ip_pim_sm_mcast_rte_entry_add(sv, ip_pim_sm_rte_entry_wc_create(RP, addr(224, 2, 2, 2)), 1);
        ip_pim_sm_mcast_rte_entry_add(sv, ip_pim_sm_rte_entry_spt_create(addr(10, 6, 6, 6), G), 0);
        got.push_back(table_of(sv));
        IpT_Pim_Sm_Rte_Entry *wc = ip_pim_sm_mcast_rte_entry_get(sv, G, RP, 1);
        // Gives "11": the shared entry is found with its RPT bit set and no in interface yet, and
        // the same group and address with the flag at 0 find nothing. The flag is part of the key,
        // not a hint.
        got.push_back(std::to_string(wc != NULL && wc->rpt_bit == 1 && wc->in_intf == VMC_INT_UNDEF) +
                      std::to_string(ip_pim_sm_mcast_rte_entry_get(sv, G, RP, 0) == NULL));
        // All steps work on this one list, so each expectation builds on the one before. Interface
        // 1 goes from 10 to 11 when the second kind of member is added and to 01 when the local
        // flag is cleared; it would leave the list only with both flags at 0, as interface 2 does.
        PrgT_List *t = wc->out_intf_table;
        const struct {
            const char *what;
            std::function<void()> op;
        } steps[] = {
            {"add 1 local", [t] { ip_pim_sm_oif_table_add(t, 1, 1); }},
            {"add 2 downstream", [t] { ip_pim_sm_oif_table_add(t, 2, 0); }},
            {"add 1 downstream", [t] { ip_pim_sm_oif_table_add(t, 1, 0); }},
            {"clear 1 local: kept", [t] { ip_pim_sm_oif_table_remove(t, 1, 1); }},
            {"clear 2 downstream: gone", [t] { ip_pim_sm_oif_table_remove(t, 2, 0); }},
            {"clear 7: nothing", [t] { ip_pim_sm_oif_table_remove(t, 7, 1); }},
        };
        for (const auto &st : steps) {
            st.op();
            std::string oif = table_of(sv);
            got.push_back(std::string(st.what) + ": " + oif.substr(oif.find("(*,224.1.1.1)")));
        }
        ip_pim_sm_mcast_rte_entry_remove(sv, G, S, 0);
        ip_pim_sm_mcast_rte_entry_remove(sv, G, S, 0);
        got.push_back(table_of(sv));
        PrgT_List *counts = prim_prg_list_create();
        // Asking for an unknown source creates its entry with a count of 0, and asking again
        // returns the same one. Setting S to 4 and then reading S and RP gives "4 0 2": two
        // entries from three calls.
        ip_pim_sm_pkt_count_entry_get(counts, S)->pkt_count = 4;
        const int of_s = ip_pim_sm_pkt_count_entry_get(counts, S)->pkt_count;
        const int of_rp = ip_pim_sm_pkt_count_entry_get(counts, RP)->pkt_count;
        got.push_back(std::to_string(of_s) + " " + std::to_string(of_rp) + " " +
                      std::to_string(prim_prg_list_size(counts)));
        // This list was made by the test and hangs on no route entry, so its entries and then the
        // list itself must be freed here for the leak check to pass.
        while (prim_prg_list_size(counts) > 0)
            ip_pim_sm_pkt_count_entry_dealloc(
                (IpT_Pim_Sm_Pkt_Count_Entry *)prim_prg_list_remove(counts, PRGC_LISTPOS_HEAD));
        prim_prg_list_destroy(counts);
    });
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(kt::joined(got),
              kt::joined({"(10.6.6.6,224.1.1.1) [] (10.5.5.5,224.1.1.1) [] (*,224.1.1.1)R [] (*,224.2.2.2)R [] ", "11",
                          "add 1 local: (*,224.1.1.1)R [1:10] (*,224.2.2.2)R [] ",
                          "add 2 downstream: (*,224.1.1.1)R [1:10 2:01] (*,224.2.2.2)R [] ",
                          "add 1 downstream: (*,224.1.1.1)R [1:11 2:01] (*,224.2.2.2)R [] ",
                          "clear 1 local: kept: (*,224.1.1.1)R [1:01 2:01] (*,224.2.2.2)R [] ",
                          "clear 2 downstream: gone: (*,224.1.1.1)R [1:01] (*,224.2.2.2)R [] ",
                          "clear 7: nothing: (*,224.1.1.1)R [1:01] (*,224.2.2.2)R [] ",
                          "(10.6.6.6,224.1.1.1) [] (*,224.1.1.1)R [1:01] (*,224.2.2.2)R [] ", "4 0 2"}));
}

IpT_Pim_Sm_Rp_Info *rp_info(IpT_Address group, IpT_Address rp) {
    IpT_Pim_Sm_Rp_Info *i = ip_pim_sm_rp_info_alloc();
    i->grp_addr = group;
    i->rp_addr = rp;
    return i;
}

// The RP table lives for the block's run: set it up and free it at the end.
void rp_table(Sv *sv, IpT_Address rp) {
    // Static because the release hook uses the list at the end of the run, long after this
    // function has returned.
    static PrgT_List *s_rps;
    s_rps = prim_prg_list_create();
    prim_prg_list_insert(s_rps, rp_info(G, rp), PRGC_LISTPOS_TAIL);
    sv->rp_info_table_lptr = s_rps;
    // The previous hook is copied into the new one and called last. Dropping that call would leave
    // the interface and route tables unreleased.
    tm_hooks()["p:release"] = [old = tm_hooks()["p:release"]](TmHookCtx &c) {
        prim_prg_list_free(s_rps);
        prim_prg_list_destroy(s_rps);
        old(c);
    };
}

// Puts a source entry for G at the front of the table, so entries are walked in the reverse of the
// order in which a body creates them. rpt = 1 makes it an (S, G)RPT-bit entry, and local_oifs get
// the local-members flag only. The table holds the entry from then on; callers must not free it.
IpT_Pim_Sm_Rte_Entry *spt(Sv *sv, IpT_Address src, int in, int rpt, std::vector<int> local_oifs) {
    IpT_Pim_Sm_Rte_Entry *e = ip_pim_sm_rte_entry_spt_create(src, G);
    e->in_intf = in;
    e->rpt_bit = rpt;
    for (int i : local_oifs) ip_pim_sm_oif_table_add(e->out_intf_table, i, 1);
    ip_pim_sm_mcast_rte_entry_add(sv, e, 0);
    return e;
}

// Addition to every (S, G) entry: skipped where the interface is the in
// interface or the source's own network; a Join towards the RP for the
// RPT-bit entry at every addition, none when the RP is this router.
TEST_F(IpPimSmRteTable, FanOutAdditionJoinsTowardsTheRpEveryTime) {
    // The second address is the router's own on interface 1, which makes this router the RP for
    // the group.
    for (const IpT_Address rp : {RP, addr(10, 0, 1, 1)}) {
        std::string table;
        const BlockRun r = run_block([&table, rp](Sv *sv) {
            rp_table(sv, rp);
            spt(sv, S, 2, 1, {});                  // (S, G)RPT-bit
            spt(sv, addr(10, 0, 1, 7), 2, 0, {});  // source on interface 1's network
            spt(sv, addr(10, 7, 7, 7), 1, 0, {});  // interface 1 is its in interface
            ip_pim_sm_all_spt_rte_entries_out_intf_add(sv, G, 1, 1);
            // The repeated call changes nothing in the table, as interface 1 is already there with
            // its local flag, yet it must send a second Join. That is why two equal datagrams are
            // expected below when the RP is elsewhere.
            ip_pim_sm_all_spt_rte_entries_out_intf_add(sv, G, 1, 1);
            table = table_of(sv);
        });
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(table, "(10.7.7.7,224.1.1.1) [] (10.0.1.7,224.1.1.1) [] (10.5.5.5,224.1.1.1)R [1:10] ");
        if (rp == RP)
            EXPECT_EQ(kt::joined(g_ip), kt::joined({hello_or_join(2, 416), hello_or_join(2, 416)}));
        else
            EXPECT_TRUE(g_ip.empty()) << "the RP is mine";
    }
}

// Removal: an emptied SPT entry is pruned (unless its source is attached)
// and removed, the walk going on with the next; an emptied RPT-bit entry
// is pruned towards the RP and kept; an entry that keeps an interface
// stays silent.
TEST_F(IpPimSmRteTable, FanOutRemovalPrunesAndRemovesEmptiedSourceEntries) {
    std::string table;
    const BlockRun r = run_block([&table](Sv *sv) {
        rp_table(sv, RP);
        // Only the 10.7 network gets a route. S has none, so its Prune can leave only if it is
        // sent towards the RP and not towards the source.
        route_add(addr(10, 7, 0, 0), addr(10, 0, 0, 2));
        sv->ucast_rte_table = g_routes;
        spt(sv, S, 2, 1, {1});                     // RPT-bit: kept, pruned towards the RP (interface 2)
        spt(sv, addr(10, 0, 2, 7), 2, 0, {1});     // attached source: removed without a Prune
        spt(sv, addr(10, 7, 7, 7), 0, 0, {1});     // pruned towards its source (interface 0), removed
        spt(sv, addr(10, 7, 7, 8), 0, 0, {1, 2});  // keeps interface 2
        ip_pim_sm_all_spt_rte_entries_out_intf_remove(sv, G, 1, 1);
        table = table_of(sv);
    });
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(table, "(10.7.7.8,224.1.1.1) [2:10] (10.5.5.5,224.1.1.1)R [] ");
    EXPECT_EQ(kt::joined(g_ip), kt::joined({hello_or_join(0, 416), hello_or_join(2, 416)}));
}

TEST_F(IpPimSmRteTable, NextHopsResolveThroughRoutesAndLoopsEnd) {
    std::string found;
    const BlockRun r = run_block([&found](Sv *sv) {
        route_add(addr(10, 8, 0, 0), addr(10, 9, 9, 9));
        route_add(addr(10, 9, 0, 0), addr(10, 0, 2, 2));
        route_add(addr(10, 6, 0, 0), addr(10, 6, 0, 1));
        sv->ucast_rte_table = g_routes;
        IpT_Address hop = 0;
        int intf = -1;
        const int a = ip_pim_sm_ucast_next_hop_info_get(sv, addr(10, 8, 1, 1), &hop, &intf);
        found = std::to_string(a) + " " + mt::dotted(hop) + " " + std::to_string(intf);
        const int b = ip_pim_sm_ucast_next_hop_info_get(sv, addr(10, 0, 1, 5), &hop, &intf);
        found += " | " + std::to_string(b) + " " + mt::dotted(hop) + " " + std::to_string(intf);
        const int c = ip_pim_sm_ucast_next_hop_info_get(sv, addr(11, 1, 1, 1), &hop, &intf);
        found += " | " + std::to_string(c);
        IpT_Pim_Sm_Rte_Entry *e = spt(sv, addr(10, 6, 0, 5), 0, 0, {});
        // This ends the run with a fatal error, so it has to be the last step of the body; found
        // is already complete by then.
        ip_pim_sm_send_join_prune_msg(sv, e, e->src_addr, 1);  // the route leads back to itself
    });
    EXPECT_EQ(found, "-1 10.0.2.2 2 | -1 10.0.1.5 1 | 0");
    ASSERT_EQ(r.result.status, 1);
    EXPECT_EQ(kt::joined(r.result.fatal_lines),
              kt::joined({"Error in ip_pim_sm process model: ", "Could not find a unicast route to 10.6.0.5.",
                          "Check simulation log messages from the PIM-SM model for more information.",
                          "Simulation Logging can be enabled/disabled in the Simulation Editor."}));
    ASSERT_EQ(r.logs.size(), 1u);
    // rfind with position 0 tests for a prefix, so the log text after the address is left
    // unchecked.
    EXPECT_EQ(r.logs[0].rfind("ERROR(S):\n Could not find a Unicast route to the address,\n 10.6.0.5.\n\n", 0), 0u)
        << r.logs[0];
}

// Joins the values of all records with this name in recorded order, as whole numbers. Each packet
// shows up as its value followed by a 0, so three packets read "1 0 1 0 1 0 ".
std::string pulses(const char *name) {
    std::string out;
    for (const auto &st : simk::stats_records())
        if (st.name == name)
            for (const auto &v : st.values) out += std::to_string((int)v.second) + " ";
    return out;
}

// The DR list and a Hello on every multicast interface; a Join/Prune
// datagram; the sizes, the header, the hand-over at the time of the send
// and the pulses.
TEST_F(IpPimSmRteTable, HelloAndJoinPruneDatagrams) {
    std::string drs;
    const BlockRun r = run_block(
        [&drs](Sv *sv) {
            ip_pim_sm_drlist_create_initialize(sv);
            for (int i = 0; i < prim_prg_list_size(sv->dr_lptr); i++) {
                auto *d = static_cast<const IpT_Pim_Sm_Dr_Entry *>(prim_prg_list_access(sv->dr_lptr, i));
                drs +=
                    std::to_string(d->intf_index) + ":" + mt::dotted(d->dr_addr) + ":" + std::to_string(d->is_dr) + " ";
            }
            // Interface 1 is listed as plain in the last argument of run_block, so it gets neither
            // a DR entry nor a Hello, and just interfaces 0 and 2 appear in the results.
            ip_pim_sm_send_hello_msg(sv);
            IpT_Pim_Sm_Rte_Entry *e = spt(sv, addr(10, 0, 2, 7), 2, 0, {});
            ip_pim_sm_send_join_prune_msg(sv, e, e->src_addr, 0);
        },
        3, {1});
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(drs, "0:10.0.0.1:1 2:10.0.2.1:1 ") << "a DR entry per multicast interface, this router the DR";
    EXPECT_EQ(kt::joined(g_ip), kt::joined({hello_or_join(0, 256), hello_or_join(2, 256), hello_or_join(2, 416)}));
    EXPECT_EQ(pulses("PIM-SM.PIM-SM Control Traffic Sent (packets/sec)"), "1 0 1 0 1 0 ");
    // The bit statistic counts the PIM packet without the IP header: 256 - 160 = 96 for each Hello
    // and 416 - 160 = 256 for the Join/Prune.
    EXPECT_EQ(pulses("PIM-SM.PIM-SM Control Traffic Sent (bits/sec)"), "96 0 96 0 256 0 ");
}

// Three local-member interfaces: three copies, one count for the source,
// the data-rate timer started once; an empty table consumes the datagram.
TEST_F(IpPimSmRteTable, ForwardingCountsTheSourceOncePerDatagram) {
    std::string counts;
    const BlockRun r = run_block(
        [&counts](Sv *sv) {
            IpT_Pim_Sm_Rte_Entry *wc = ip_pim_sm_rte_entry_wc_create(RP, G);
            // Out of numeric order on purpose, since the copies are expected in the order of the
            // out-interface list, 3, 1, 2. Interface 3 is the reason this run asks for four
            // interfaces.
            for (int i : {3, 1, 2}) ip_pim_sm_oif_table_add(wc->out_intf_table, i, 1);
            ip_pim_sm_mcast_rte_entry_add(sv, wc, 1);
            IpT_Pim_Sm_Rte_Entry *none = ip_pim_sm_rte_entry_wc_create(RP, addr(224, 3, 3, 3));
            ip_pim_sm_mcast_rte_entry_add(sv, none, 1);
            // The first pass goes through the shared entry and yields three copies, the second
            // through the entry with no out interfaces and yields none. With the datagram after
            // the loop that makes 3 + 0 + 3 = 6 hand-overs.
            for (int k = 0; k < 2; k++) {
                Packet *d = prim_pk_create_fmt(IpC_Dgram_Format);
                IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
                f->dest_addr = G;
                prim_pk_nfd_set(d, IpC_Dgram_Fields_Field, (void *)f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy,
                                sizeof *f);
                ip_pim_sm_mcast_pkt_forward(sv, k == 0 ? wc : none, d, S);
            }
            Packet *d = prim_pk_create_fmt(IpC_Dgram_Format);
            // This datagram carries no header structure, so forwarding must work from the entry
            // and the source passed in. It is the second one for S on this entry: the count is 2
            // for one source, not 6 for the copies.
            ip_pim_sm_mcast_pkt_forward(sv, wc, d, S);
            counts = std::to_string(prim_prg_list_size(wc->pkt_count_lptr)) + " " +
                     std::to_string(ip_pim_sm_pkt_count_entry_get(wc->pkt_count_lptr, S)->pkt_count);
        },
        4);
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(counts, "1 2");
    ASSERT_EQ(g_ip.size(), 6u);
    EXPECT_EQ(g_ip[0].substr(0, 11), "1 if=3/0 ch");
    EXPECT_EQ(g_ip[1].substr(0, 11), "1 if=1/0 ch");
    EXPECT_EQ(g_ip[2].substr(0, 11), "1 if=2/0 ch");
    // A single journal line and a single trace line for two counted datagrams show that the second
    // one did not start the timer again.
    EXPECT_EQ(kt::joined(r.journal), "data rate timer 1 at 3\n");
    EXPECT_EQ(kt::joined(r.odb), "  Starting the Data Rate timer.\n");
}

// SPT set-up: an (S, G)RPT-bit entry has the bit cleared and goes on, an
// existing SPT entry stops everything, a new entry copies the (*, G)
// table without its in interface; the results entry names both.
TEST_F(IpPimSmRteTable, SptSetup) {
    // The route to S leaves by interface 0, which is also in the shared entry's list. A new entry
    // therefore copies [1:10 0:01] without 0:01 and ends as [1:10]. An existing entry keeps its
    // own list, empty here, whether or not its RPT bit gets cleared.
    const struct {
        const char *what;
        int existing;  // -1 none, 0 SPT entry, 1 RPT-bit entry
        std::string table;
        size_t joins, results;
    } cases[] = {
        {"no entry", -1, "(10.5.5.5,224.1.1.1) [1:10] (*,224.1.1.1)R [1:10 0:01] ", 1, 1},
        {"an SPT entry", 0, "(10.5.5.5,224.1.1.1) [] (*,224.1.1.1)R [1:10 0:01] ", 0, 0},
        {"an RPT-bit entry", 1, "(10.5.5.5,224.1.1.1) [] (*,224.1.1.1)R [1:10 0:01] ", 1, 1},
    };
    for (const auto &c : cases) {
        std::string table;
        int in = -1;
        const int existing = c.existing;
        const BlockRun r = run_block([&table, &in, existing](Sv *sv) {
            route_add(addr(10, 5, 0, 0), addr(10, 0, 0, 2));
            sv->ucast_rte_table = g_routes;
            IpT_Pim_Sm_Rte_Entry *wc = ip_pim_sm_rte_entry_wc_create(RP, G);
            ip_pim_sm_oif_table_add(wc->out_intf_table, 1, 1);
            ip_pim_sm_oif_table_add(wc->out_intf_table, 0, 0);
            ip_pim_sm_mcast_rte_entry_add(sv, wc, 1);
            // The value of existing doubles as the RPT bit. The in interface starts undefined, so
            // a 0 found later can only come from the set-up, and an untouched SPT entry is
            // recognised by still being undefined.
            if (existing >= 0) spt(sv, S, VMC_INT_UNDEF, existing, {});
            ip_pim_sm_spt_setup(sv, wc, S);
            table = table_of(sv);
            in = ip_pim_sm_mcast_rte_entry_get(sv, G, S, 0)->in_intf;
        });
        ASSERT_EQ(r.result.status, 0) << c.what << ": " << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(table, c.table) << c.what;
        EXPECT_EQ(g_ip.size(), c.joins) << c.what;
        EXPECT_EQ(in, c.existing == 0 ? VMC_INT_UNDEF : 0) << c.what;
        // One log entry goes with each switch. The case that stops early must log nothing, as well
        // as send no Join.
        ASSERT_EQ(r.logs.size(), c.results) << c.what;
        if (c.results) {
            EXPECT_EQ(
                r.logs[0],
                "RESULT(S):\n This multicast router is switching to a\n Shortest Path Tree (SPT) for the Source,\n"
                " 10.5.5.5 and the Group, 224.1.1.1.\n Note that all the multicast routers along\n the shortest "
                "path from this router to the\n Source will be switching to SPT.\n\n")
                << c.what;
        }
    }
}

TEST_F(IpPimSmRteTable, RouteEntryPrint) {
    const BlockRun r = run_block([](Sv *sv) {
        IpT_Pim_Sm_Rte_Entry *wc = ip_pim_sm_rte_entry_wc_create(RP, G);
        ip_pim_sm_oif_table_add(wc->out_intf_table, 3, 1);
        ip_pim_sm_oif_table_add(wc->out_intf_table, 1, 0);
        // Adding the entry to the table also gives it an owner, so the body does not free it after
        // printing.
        ip_pim_sm_mcast_rte_entry_add(sv, wc, 1);
        ip_pim_sm_mcast_rte_entry_odb_print(wc);
    });
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    // For a (*, G) entry the source line shows the RP's address. The out interfaces are printed in
    // list order, 3 before 1, each with its local and downstream flags.
    EXPECT_EQ(
        kt::joined(r.odb),
        kt::joined({"*", "Source Address  \t:\t\t10.0.2.9", "IP Group Address\t:\t\t224.1.1.1",
                    "WC-bit          \t:\t\t1", "RPT-bit         \t:\t\t1", "SPT-bit         \t:\t\t0",
                    "In Interface    \t:\t\tVMC_INT_UNDEF", "Out Interface Table\t:\t\t(3[1, 0], 1[0, 1])",
                    "                \t\t\tformat: (Out Intf [local_members_flag, downstream_members_flag],...)"}));
}

}  // namespace

namespace {

// Datagrams whose hand-over has not run when the run ends are released.
TEST_F(IpPimSmRteTable, HandOversPendingAtTheEndAreReleased) {
    const BlockRun r = run_block([](Sv *sv) {
        ip_pim_sm_send_hello_msg(sv);
        // The Hellos are handed over by events still waiting at the current time, not by direct
        // calls, so ending the run inside the same event leaves them undelivered and g_ip empty.
        // Their release is verified by the leak check in run_block, not by an assertion here.
        prim_sim_end("stopped with three hand-overs pending", NULL, NULL, NULL);
    });
    ASSERT_EQ(r.result.status, 1);
    EXPECT_EQ(kt::joined(r.result.fatal_lines), "stopped with three hand-overs pending\n");
    EXPECT_TRUE(g_ip.empty()) << kt::joined(g_ip);
}

}  // namespace
