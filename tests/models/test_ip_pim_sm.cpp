// The PIM-SM process ip_pim_sm of one multicast router, under a test parent
// that stands in for IP: it publishes the node's "ip" record (interfaces,
// unicast routes), creates the process at time 0, hands it crafted
// datagrams and IGMP notifications, and records every datagram the process
// hands back. The RP table comes from the scenario's RP table publisher.
//
// The router: interface k is 10.0.k.1/24, all multicast but interface 4.
// The RP of G is 10.9.9.9, behind 10.0.1.2 on interface 1; this router
// (10.0.1.1) is the RP of H. A remote source R lies behind 10.0.3.2 on
// interface 3; the source A is attached on interface 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ip_cmn_rte_table.h"
#include "ip_igmp_support.h"
#include "ip_pim_sm.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nato.h"
#include "nmu_pr.h"
#include "nmu_text.h"
#include "pim_sm_test_support.h"
#include "results.h"

namespace {

using mt::addr;
using mt::dotted;
using Rte = IpT_Pim_Sm_Rte_Entry;

// The two groups give both roles: for G this router is an ordinary router with the RP upstream on
// interface 1, for H it is the RP itself and has nowhere to send a Join.
const IpT_Address G = addr(224, 1, 1, 1), H = addr(224, 2, 2, 2), RP = addr(10, 9, 9, 9), ME = addr(10, 0, 1, 1),
                  R = addr(10, 8, 0, 5), A = addr(10, 0, 0, 5);
// Interface 4 has no multicast, so it sends no Hello and has no DR entry. after_hellos relies on
// there being one such interface.
const int kIntfs = 5, kPlainIntf = 4;
// The RP of 224.4.4.4: a registered address without a route to it.
const IpT_Address kUnroutedRp = addr(10, 7, 7, 7);

using Step = std::function<void()>;

// The memory shared by parent and process, used in both directions: child_pkptr is the datagram
// being handed over and major_port its interface, inbound when the parent writes it, outbound when
// the process does.
IpT_Ptc_Mem g_ptc;
// The "ip" record publishes the address of this variable, not the list itself, so it has to
// outlive the process.
PrgT_List *g_intfs;
IpT_Cmn_Rte_Table *g_routes;
// Set when the self interrupt of time 0 creates the process; the steps start at time 1 and can use
// it freely.
Prohandle g_pim;
// Looked up by index when the step's interrupt fires, so the vector must stay unchanged while a
// run is under way.
std::vector<Step> g_steps;

std::string name_of(IpT_Address a) {
    if (a == G) return "G";
    if (a == H) return "H";
    if (a == RP) return "RP";
    if (a == R) return "R";
    if (a == A) return "A";
    return dotted(a);
}

// ---- what the parent sees ----

PrgT_List *registry_list(const char *attr) {
    // Finds the record the process registered with protocol "pim" and reads one pointer attribute
    // from it. The result is null unless exactly one such record exists. Destroying the list of
    // matches leaves the returned list alone: that one belongs to the process.
    PrgT_List *records = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "protocol", NmuPrC_String, "pim", (const char *)NULL);
    void *list = nullptr;
    if (prim_prg_list_size(records) == 1)
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(records, 0)), attr, NmuPrC_Pointer,
                        &list);
    prim_prg_list_destroy(records);
    return static_cast<PrgT_List *>(list);
}

// This is the process's live table, not a copy. One IGMP case relies on that and inserts an entry
// through it.
PrgT_List *route_table() { return registry_list("multicast route table"); }

// The route table as "(S|*,G)R|T in=I [intf:local downstream ...]" words;
// R marks the RPT-bit of an (S, G) entry, T the SPT-bit.
std::string table_text() {
    // A (*, G) entry prints without an R even when its RPT-bit is set, since the star already says
    // so. Example: "(R,G)R in=1 [] (*,G) in=1 [2:01]" is R pruned off the shared tree, while the
    // shared tree still feeds a downstream router on interface 2. Entries come in list order, so
    // the expected texts also pin the (S, G) entries before the (*, G) one.
    const PrgT_List *table = route_table();
    std::string out;
    for (int i = 0; table != nullptr && i < prim_prg_list_size(table); i++) {
        const auto *e = static_cast<const Rte *>(prim_prg_list_access(table, i));
        out += std::string(i ? " " : "") + "(" + (e->wc_bit ? "*" : name_of(e->src_addr)) + "," + name_of(e->grp_addr) +
               ")" + (e->wc_bit == 0 && e->rpt_bit ? "R" : "") + (e->spt_bit ? "T" : "") +
               " in=" + (e->in_intf == VMC_INT_UNDEF ? "U" : std::to_string(e->in_intf)) + " [";
        // Two digits follow each interface, local members first: 2:10 has hosts that joined
        // through IGMP, 2:01 a downstream router that sent a Join.
        for (int k = 0; k < prim_prg_list_size(e->out_intf_table); k++) {
            const auto *o =
                static_cast<const IpT_Pim_Sm_Out_Intf_Table_Entry *>(prim_prg_list_access(e->out_intf_table, k));
            out += (k ? " " : "") + std::to_string(o->intf_index) + ":" + std::to_string(o->local_members_flag) +
                   std::to_string(o->downstream_members_flag);
        }
        out += "]";
    }
    // A table that is not published and one without entries both read "empty".
    return out.empty() ? "empty" : out;
}

std::string dr_text() {
    const PrgT_List *drs = registry_list("multicast dr list");
    std::string out;
    for (int i = 0; drs != nullptr && i < prim_prg_list_size(drs); i++) {
        const auto *d = static_cast<const IpT_Pim_Sm_Dr_Entry *>(prim_prg_list_access(drs, i));
        out += std::string(i ? " " : "") + std::to_string(d->intf_index) + ":" + dotted(d->dr_addr) +
               (d->is_dr ? "/dr" : "");
    }
    return out;
}

// Count is the number the message claims; the list's size bounds it too, so a count above the size
// can't read past the end. The digits are WC-bit and RPT-bit: RP/11 stands for the shared tree,
// R/00 for the source's own tree, R/01 for R on the shared tree.
std::string sources_text(const PrgT_List *srcs, int count) {
    std::string out;
    for (int k = 0; k < count && k < prim_prg_list_size(srcs); k++) {
        const auto *s = static_cast<const IpT_Pim_Sm_Join_Prune_Src *>(prim_prg_list_access(srcs, k));
        out += (k ? " " : "") + name_of(s->src_addr) + "/" + std::to_string(s->wc_bit) + std::to_string(s->rpt_bit);
    }
    return out;
}

// One datagram handed to the parent: "sent if=I to=D ttl=T bits=B" and
// what it carries.
std::string sent_text(Packet *dgram) {
    // The pointers read below still belong to the datagram, which the caller destroys after the
    // text is made.
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &f);
    char head[160];
    // For a Register the process leaves the interface at -1, since it is unicast to the RP and the
    // choice of route is left to IP. The bits are the whole datagram: 416 for a Join/Prune is 160
    // of IP header and 256 of message.
    std::snprintf(head, sizeof head, "sent if=%d to=%s ttl=%d bits=%lld", g_ptc.major_port,
                  f ? name_of(f->dest_addr).c_str() : "-", f ? f->ttl : -1, (long long)prim_pk_total_size_get(dgram));
    std::string out = head;
    if (f == nullptr) return out;
    // 103 is the IP protocol number of PIM. Other datagrams are multicast data, shown by source
    // and group.
    if (f->protocol != 103) return out + " data " + name_of(f->src_addr) + "->" + name_of(f->dest_addr);
    Packet *pim = nullptr;
    prim_pk_nfd_access(dgram, IpC_Dgram_Data_Field, &pim);
    IpT_Pim_Sm_Msg *msg = nullptr;
    if (pim) prim_pk_nfd_access(pim, IpC_Pim_Sm_Message_Field, &msg);
    if (msg == nullptr) return out + " ?";
    if (msg->type == IpC_Pim_Sm_Msg_Hello) return out + " Hello";
    // The encapsulated datagram travels in a packet field of its own beside the message body, so
    // its addresses are read from there.
    if (msg->type == IpC_Pim_Sm_Msg_Register) {
        const auto *reg = static_cast<const IpT_Pim_Sm_Register_Msg *>(msg->msg_body);
        Packet *data = nullptr;
        prim_pk_nfd_access(pim, IpC_Pim_Sm_Data_Pkt_Field, &data);
        IpT_Dgram_Fields *df = nullptr;
        if (data) prim_pk_nfd_access(data, IpC_Dgram_Fields_Field, &df);
        return out + " Register b" + std::to_string(reg->Border_bit) + "n" + std::to_string(reg->Null_bit) + " of " +
               (df ? name_of(df->src_addr) + "->" + name_of(df->dest_addr) : "-");
    }
    // What is neither a Hello nor a Register is read as a Join/Prune. A further message type needs
    // its own branch above this cast.
    const auto *jp = static_cast<const IpT_Pim_Sm_Join_Prune_Msg *>(msg->msg_body);
    out += " JP up=" + name_of(jp->Upstream_Neighbor);
    for (int g = 0; g < jp->Num_Groups && g < prim_prg_list_size(jp->grp_list); g++) {
        const auto *e = static_cast<const IpT_Pim_Sm_Join_Prune_List_Elem *>(prim_prg_list_access(jp->grp_list, g));
        out += " " + name_of(e->grp_addr) + " J(" + sources_text(e->join_list, e->Num_Join_Srcs) + ") P(" +
               sources_text(e->prune_list, e->Num_Prune_Srcs) + ")";
    }
    return out;
}

// ---- what the parent hands the process ----

struct Src {
    // The bits follow the address in the order that join_prune copies them: {RP, 1, 1} asks for
    // the shared tree, {R, 0, 0} for the tree of source R, and {R, 0, 1} concerns R on the shared
    // tree.
    IpT_Address addr;
    int wc, rpt;
};

// Consumes pk: a datagram from src to dest carrying it, handed to the
// process as arrived on intf.
void deliver(Packet *pk, IpT_Address src, IpT_Address dest, int protocol, int payload_bits, int intf) {
    // A null pk gives a datagram without a data field. Otherwise ownership passes from pk to the
    // datagram, and then to the process with the invocation.
    Packet *dgram = prim_pk_create_fmt(IpC_Dgram_Format);
    if (pk != nullptr) prim_pk_nfd_set(dgram, IpC_Dgram_Data_Field, pk);
    prim_pk_bulk_size_set(dgram, payload_bits);
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->src_addr = src;
    f->dest_addr = dest;
    f->protocol = protocol;
    f->ttl = 8;
    // The lengths are in bytes, the argument in bits: a Join/Prune of 256 bits gives 32.
    f->orig_len = f->frag_len = payload_bits / 8;
    // The copy and destroy functions let the packet own the structure, so it goes away together
    // with the datagram.
    prim_pk_nfd_set(dgram, IpC_Dgram_Fields_Field, (void *)f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy,
                    sizeof(IpT_Dgram_Fields));
    // Both members must be set before the invocation, because the process reads the datagram and
    // its arrival interface from there.
    g_ptc.child_pkptr = dgram;
    g_ptc.major_port = intf;
    prim_pro_invoke(g_pim, NULL);
}

Packet *data_dgram(IpT_Address src, IpT_Address group) {
    // An IP datagram of 8000 payload bits with no inner packet. With the 160 bits of header it
    // shows as 8160 in the journal, both when forwarded and after a Register is unwrapped.
    Packet *dgram = prim_pk_create_fmt(IpC_Dgram_Format);
    prim_pk_bulk_size_set(dgram, 8000);
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->src_addr = src;
    f->dest_addr = group;
    f->protocol = 17;
    // Forwarded data is expected with ttl=8 again: the process hands the datagram back without
    // lowering it.
    f->ttl = 8;
    prim_pk_nfd_set(dgram, IpC_Dgram_Fields_Field, (void *)f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy,
                    sizeof(IpT_Dgram_Fields));
    return dgram;
}

// Data goes in as the bare datagram, not wrapped by deliver, so a forwarded one can be compared
// with it directly.
void data(IpT_Address src, IpT_Address group, int intf) {
    g_ptc.child_pkptr = data_dgram(src, group);
    g_ptc.major_port = intf;
    prim_pro_invoke(g_pim, NULL);
}

void join_prune(IpT_Address from, IpT_Address upstream, IpT_Address group, std::vector<Src> joins,
                std::vector<Src> prunes, int intf) {
    // Builds a message with a single group element whose two lists hold the joined and the pruned
    // sources. The upstream address is a parameter of its own, so that a case can send a
    // Join/Prune meant for a neighbour.
    IpT_Pim_Sm_Join_Prune_List_Elem *elem = ip_pim_sm_join_prune_list_elem_alloc();
    elem->grp_addr = group;
    for (const Src &s : joins) {
        IpT_Pim_Sm_Join_Prune_Src *src = ip_pim_sm_join_prune_src_alloc();
        *src = {s.addr, s.wc, s.rpt};
        prim_prg_list_insert(elem->join_list, src, PRGC_LISTPOS_TAIL);
    }
    for (const Src &s : prunes) {
        IpT_Pim_Sm_Join_Prune_Src *src = ip_pim_sm_join_prune_src_alloc();
        *src = {s.addr, s.wc, s.rpt};
        prim_prg_list_insert(elem->prune_list, src, PRGC_LISTPOS_TAIL);
    }
    // The counts are message fields apart from the lists and have to agree with them; sent_text,
    // for one, reads both.
    elem->Num_Join_Srcs = (int)joins.size();
    elem->Num_Prune_Srcs = (int)prunes.size();
    IpT_Pim_Sm_Join_Prune_Msg *body = ip_pim_sm_join_prune_msg_create();
    body->Upstream_Neighbor = upstream;
    body->Num_Groups = 1;
    prim_prg_list_insert(body->grp_list, elem, PRGC_LISTPOS_TAIL);
    deliver(ip_pim_sm_pkt_create(IpC_Pim_Sm_Msg_Join_Prune, body), from, addr(224, 0, 0, 13), 103, 256, intf);
}

// A Join/Prune from the downstream router 10.0.k.2 of interface k to us.
void jp_from(int k, IpT_Address group, std::vector<Src> joins, std::vector<Src> prunes = {}) {
    join_prune(addr(10, 0, k, 2), addr(10, 0, k, 1), group, std::move(joins), std::move(prunes), k);
}

void hello(IpT_Address from, int intf) {
    // The 96 bits match what the process sends itself: 256 in the journal, less 160 of IP header.
    deliver(ip_pim_sm_pkt_create(IpC_Pim_Sm_Msg_Hello, ip_pim_sm_hello_msg_create()), from, addr(224, 0, 0, 13), 103,
            96, intf);
}

void register_msg(IpT_Address source, IpT_Address group, int intf) {
    // A Register is unicast to this router, unlike the other PIM messages. The 8224 bits are the
    // inner datagram's 8160 and 64 of Register header.
    Packet *pk = ip_pim_sm_pkt_create(IpC_Pim_Sm_Msg_Register, ip_pim_sm_register_msg_create());
    prim_pk_nfd_set(pk, IpC_Pim_Sm_Data_Pkt_Field, data_dgram(source, group));
    deliver(pk, addr(10, 0, intf, 2), ME, 103, 8224, intf);
}

void igmp(int request, IpT_Address group, int intf) {
    // Notifications reach the process as the argument of the invocation, while datagrams come
    // through g_ptc with a NULL argument. The note is handed over with the call and not freed
    // here.
    IpT_Igmp_Rte_Pim_Sm_Arg_Mem *note = ip_igmp_rte_pim_sm_arg_mem_alloc();
    note->request = request;
    note->grp_addr = group;
    note->intf_index = intf;
    prim_pro_invoke(g_pim, note);
}
void igmp_join(IpT_Address group, int intf) { igmp(IpC_Igmp_Pim_Sm_Join, group, intf); }
void igmp_leave(IpT_Address group, int intf) { igmp(IpC_Igmp_Pim_Sm_Leave, group, intf); }

// Steps write into the same journal as the sent datagrams and the tables, so the expected lists
// check the order of all three.
void note(const std::string &line) { tm_journal().push_back(line); }

// ---- the run ----

struct PimRun {
    // Holds copies of what the kernel and the hooks collected, so that a test can look at them
    // after the global state has been reset. Each trace line starts with its simulation time and a
    // space.
    simk::RunResult result;
    std::vector<std::string> journal, logs, trace;
    int received = 0;  // PIM packets the process counted as received
    std::string fatal() const { return kt::joined(result.fatal_lines); }
};

// What a run's set-up varies.
struct PimSetup {
    // The defaults describe a working node; a fault case changes one member and leaves the others.
    bool rp_table = true;  // the RP table publisher is there
    int ip_records = 1;    // "ip" records of the node
    double interval = 1.0;
};
// The hook takes no argument for the set-up, so run_pim leaves it here for parent_set_up.
PimSetup g_setup;

// Runs in the hook's first invocation, before the process exists: the process looks up the "ip"
// record, the interfaces and the routes when it starts, so they must be published by then.
void parent_set_up() {
    const Objid node = prim_topo_parent(prim_id_self());
    // Clears what an earlier run left. A leftover child_pkptr would be taken by the hook for a
    // datagram just handed over.
    g_ptc = IpT_Ptc_Mem{};
    g_intfs = pimt::interfaces_create(kIntfs, {kPlainIntf});
    NatoT_Table *ip_table = nato_table_build_start("ip_table", 1);
    // The address table maps each interface address to this node. The two RP addresses are added
    // as well, so that the case with kUnroutedRp gets as far as the unicast route lookup and fails
    // there.
    for (int k = 0; k < kIntfs; k++) nato_table_address_register(ip_table, (int)addr(10, 0, k, 1), 0, node);
    for (IpT_Address rp : {RP, kUnroutedRp}) nato_table_address_register(ip_table, (int)rp, 0, node);
    g_routes = ip_cmn_rte_table_create(node);
    Ip_Cmn_Rte_Table_Entry_Add(g_routes, NULL, addr(10, 9, 0, 0), addr(255, 255, 0, 0), addr(10, 0, 1, 2),
                               IpT_Port_Info{1, 0}, 1, IpC_Rte_Static, 1);
    Ip_Cmn_Rte_Table_Entry_Add(g_routes, NULL, addr(10, 8, 0, 0), addr(255, 255, 0, 0), addr(10, 0, 3, 2),
                               IpT_Port_Info{3, 0}, 1, IpC_Rte_Static, 1);
    // The process insists on exactly one "ip" record; the fault cases ask for none or two.
    for (int k = 0; k < g_setup.ip_records; k++) {
        NmuPrT_Process_Record *rec = nmu_pr_process_register(node, prim_id_self(), prim_pro_self(), "ip");
        nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip", "ip route table", NmuPrC_Pointer, (void *)g_routes,
                        "address", NmuPrC_Pointer, (void *)&g_intfs, (const char *)NULL);
    }
}

// Runs the steps, step k at time k + 1; the route table is written to the
// journal half a second after each step ("table: ..."), when every
// datagram of the step has been handed over. The process starts at 0.
PimRun run_pim(std::vector<Step> steps, PimSetup setup = {}) {
    // Both globals must be set before simk::run, since the hook reads them from inside the
    // simulation.
    g_steps = std::move(steps);
    g_setup = setup;
    tm_hooks()["ip"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            parent_set_up();
            // The interrupt code says what to do: -1 creates the process, k runs step k, 1000 + k
            // writes the table after it. Step 2, for example, runs at 3.0 and its table follows at
            // 3.5 under code 1002. The scheme holds for up to 1000 steps.
            prim_intrpt_schedule_self(0.0, -1);
            for (int k = 0; k < (int)g_steps.size(); k++) {
                prim_intrpt_schedule_self(k + 1.0, k);
                prim_intrpt_schedule_self(k + 1.5, 1000 + k);
            }
            return;
        }
        // This test has to precede the one on the interrupt type. A hand-over during a self
        // interrupt would otherwise be taken for that interrupt and run its step again.
        if (g_ptc.child_pkptr != NULL) {  // handed over by the process
            Packet *pk = g_ptc.child_pkptr;
            // Cleared at once, so that the next invocation does not take the same datagram for a
            // new one after it has been destroyed.
            g_ptc.child_pkptr = NULL;
            note(sent_text(pk));
            prim_pk_destroy(pk);
            return;
        }
        if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        const int code = prim_intrpt_code();
        if (code == -1) {
            // Creation hands over g_ptc as the parent's memory; the first invocation then starts
            // the process. The start-up Hellos thus come before the output of any step.
            g_pim = prim_pro_create("ip_pim_sm", &g_ptc);
            prim_pro_invoke(g_pim, NULL);
        } else if (code >= 1000) {
            note("table: " + table_text());
        } else {
            g_steps[code]();
        }
    };
    // The interface list and the routes belong to the test parent. They are released when the
    // module goes, which keeps the leak check below at zero.
    tm_hooks()["ip:release"] = [](TmHookCtx &) { pimt::interfaces_and_routes_destroy(g_intfs, g_routes); };
    kt::Scenario sc;
    if (setup.rp_table)
        sc.module("rp", "ip_pim_sm_rp_publisher",
                  R"("attributes": {"RP Information Table": {"type": "compound",
                     "row": {"Group Address": "0.0.0.0", "RP Address": "0.0.0.0"},
                     "default": [{"Group Address": "224.1.1.1", "RP Address": "10.9.9.9"},
                                 {"Group Address": "224.2.2.2", "RP Address": "10.0.1.1"},
                                 {"Group Address": "224.4.4.4", "RP Address": "10.7.7.7"}]}})");
    // With a threshold of 5 and the default interval of 1 second, the sixth packet within an
    // interval is the first above the limit.
    sc.module("ip", "tm_hook",
              R"("attributes": {"ip_pim_sm.Source Threshold": 5.0, "ip_pim_sm.Interval": )" +
                  std::to_string(setup.interval) + "}");
    // With n steps the last one runs at n and its table is written at n + 0.5; the remaining time
    // lets timers fire once more. Seven steps give a run of 9 seconds.
    sc.duration = (double)g_steps.size() + 2.0;
    simk::RunOptions o = mt::with_model_library(sc.text());
    // The order matters: the library chosen by with_model_library is kept as an extra one before
    // the next line replaces it.
    o.extra_libraries = {o.library};  // the model library's ip_pim_sm, not the recorder
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    // Needed for the received count below, which goes through the single values of the statistic.
    o.record_all_values = true;
    o.trace_labels = {"pim-sm"};
    // The sink captures nothing and reaches this run's trace through the static pointer. It is set
    // anew for each run, because it points into a local object and is good only until run_pim
    // returns.
    static std::vector<std::string> *trace;
    PimRun out;
    trace = &out.trace;
    o.odb_sink = [](const std::string &l) {
        char at[32];
        // Whole seconds print without decimals, so a line at time 3 starts with "3 "; the tests
        // split at that space or match on it.
        std::snprintf(at, sizeof at, "%.9g ", prim_sim_time());
        trace->push_back(at + l);
    };
    // Runs that end in a fatal error write to stderr. The text is captured and thrown away, since
    // the tests read the fatal lines from the result.
    testing::internal::CaptureStderr();
    out.result = simk::run(o);
    testing::internal::GetCapturedStderr();
    for (const auto &entry : simk::log_entries()) out.logs.push_back(entry.text);
    // The process writes a 1.0 to this statistic for a received packet. Counting just those values
    // leaves out any other sample.
    for (const auto &st : simk::stats_records())
        if (st.owner_name == "node.ip" && st.name == "PIM-SM.PIM-SM Control Traffic Received (packets/sec)")
            for (const auto &v : st.values) out.received += v.second == 1.0;
    out.journal = tm_journal();
    // Checked after every run, the fatal ones included, so a message or entry that the process
    // fails to free shows up in whichever test caused it.
    for (const auto &leak : out.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    // Drops the step closures, and what they captured, before the next run.
    g_steps.clear();
    return out;
}

// The journal after the start-up Hellos (one per multicast interface).
std::vector<std::string> after_hellos(const PimRun &r) {
    // Four Hellos for five interfaces, one of them plain. A journal that is too short fails the
    // expectation, and the min keeps the erase within range so the test can go on and report.
    std::vector<std::string> out = r.journal;
    const size_t hellos = kIntfs - 1;
    EXPECT_GE(out.size(), hellos);
    out.erase(out.begin(), out.begin() + std::min(hellos, out.size()));
    return out;
}

struct Case {
    const char *what;
    std::vector<Step> steps;
    std::vector<std::string> expected;  // the journal after the start-up Hellos
};

class IpPimSm : public mt::FreshLibrary {
  protected:
    // Each case is a simulation of its own. A run that does not end with status 0 stops the
    // remaining cases, because the ASSERT returns from this function.
    void run_cases(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            const PimRun r = run_pim(c.steps);
            ASSERT_EQ(r.result.status, 0) << c.what << ": " << r.fatal() << r.result.error;
            EXPECT_EQ(kt::joined(after_hellos(r)), kt::joined(c.expected)) << c.what;
            // The journal and the hooks are global and each case expects a journal of its own, so
            // they are reset before the next run.
            tm_reset();
        }
    }
};

// The two Joins that most cases expect. The shared tree is asked for with the RP as source and
// both bits set, R's tree with R and no bits; the interface and upstream neighbour follow from the
// unicast routes.
const char *const kJoinToRp = "sent if=1 to=224.0.0.13 ttl=1 bits=416 JP up=10.0.1.2 G J(RP/11) P()";
const char *const kJoinToR = "sent if=3 to=224.0.0.13 ttl=1 bits=416 JP up=10.0.3.2 G J(R/00) P()";

// Start-up: one Hello on every multicast interface, the registry record
// with both tables, every router DR of each of its multicast interfaces.
TEST_F(IpPimSm, StartUpSendsHellosAndPublishesItsTables) {
    // The step runs at 1.0, after the Hellos of time 0 and before its table at 1.5, which fixes
    // the order of the expected lines. The process name in the record is that of the parent's
    // model, tm_hook, and not ip_pim_sm.
    const PimRun r = run_pim({[] {
        note(dr_text());
        PrgT_List *records = prim_prg_list_create();
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "protocol", NmuPrC_String, "pim", (const char *)NULL);
        char name[64] = "";
        NmuT_Text_Buf buf = NMU_TEXT_BUF(name);
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(records, 0)), "process name",
                        NmuPrC_String, &buf);
        prim_prg_list_destroy(records);
        note(std::string("process name ") + name);
    }});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(kt::joined(r.journal),
              kt::joined(
                  {"sent if=0 to=224.0.0.13 ttl=1 bits=256 Hello", "sent if=1 to=224.0.0.13 ttl=1 bits=256 Hello",
                   "sent if=2 to=224.0.0.13 ttl=1 bits=256 Hello", "sent if=3 to=224.0.0.13 ttl=1 bits=256 Hello",
                   "0:10.0.0.1/dr 1:10.0.1.1/dr 2:10.0.2.1/dr 3:10.0.3.1/dr", "process name tm_hook", "table: empty"}));
}

TEST_F(IpPimSm, JoinPruneBuildsAndPrunesTheTrees) {
    run_cases({
        {"a Join/Prune addressed to another router is ignored",
         {[] {
             join_prune(addr(10, 0, 2, 2), addr(10, 0, 2, 9), G, {{RP, 1, 1}}, {}, 2);
         }},
         {"table: empty"}},
        {"a (*, G) Join at the RP: in interface undefined, nothing sent",
         {[] {
             jp_from(2, H, {{ME, 1, 1}});
         }},
         {"table: (*,H) in=U [2:01]"}},
        {"a (*, G) Join elsewhere: a Join towards the RP",
         {[] {
             jp_from(2, G, {{RP, 1, 1}});
         }},
         {kJoinToRp, "table: (*,G) in=1 [2:01]"}},
        {"a (*, G) Join on the entry's in interface reaches only the (S, G) entries",
         {[] { igmp_join(G, 2); },
          [] {
              // The new (R, G) entry takes over interface 2 with its local members from (*, G) and
              // adds interface 0 for the Join. Its in interface is 3, so a Join goes towards R.
              jp_from(0, G, {{R, 0, 0}});
          },
          [] {
              // Interface 1 leads to the RP, so it can't become an out interface of (*, G). For
              // (R, G), which comes in on 3, it can, and it is added without another Join
              // upstream.
              jp_from(1, G, {{RP, 1, 1}});
          }},
         {kJoinToRp, "table: (*,G) in=1 [2:10]", kJoinToR, "table: (R,G) in=3 [2:10 0:01] (*,G) in=1 [2:10]",
          "table: (R,G) in=3 [2:10 0:01 1:01] (*,G) in=1 [2:10]"}},
        {"an (S, G) Join for a new source copies the (*, G) table without the in interface",
         {[] {
              // Only the first join creates the entry and sends a Join; the second adds interface
              // 3. That interface is also where R's data arrives, so the copy for (R, G) leaves it
              // out and starts with interface 2 alone.
              igmp_join(G, 2);
              igmp_join(G, 3);
          },
          [] {
              jp_from(0, G, {{R, 0, 0}});
          }},
         {kJoinToRp, "table: (*,G) in=1 [2:10 3:10]", kJoinToR,
          "table: (R,G) in=3 [2:10 0:01] (*,G) in=1 [2:10 3:10]"}},
        {"an (S, G)RPT-bit Prune without state and without (*, G) does nothing",
         {[] {
             jp_from(2, G, {}, {{R, 0, 1}});
         }},
         {"table: empty"}},
        {"an (S, G)RPT-bit Prune with (*, G) leaves pruned state and prunes towards the RP",
         {[] {
              jp_from(2, G, {{RP, 1, 1}});
          },
          [] {
              // The new entry copies [2:01] from (*, G) and loses interface 2 to the Prune. Empty
              // as it is, it stays in the table: it records that R is pruned here while (*, G)
              // goes on serving interface 2.
              jp_from(2, G, {}, {{R, 0, 1}});
          }},
         {kJoinToRp, "table: (*,G) in=1 [2:01]", "sent if=1 to=224.0.0.13 ttl=1 bits=416 JP up=10.0.1.2 G J() P(R/01)",
          "table: (R,G)R in=1 [] (*,G) in=1 [2:01]"}},
        {"an (S, G)RPT-bit Join refreshes the pruned entry towards the RP",
         {[] {
              jp_from(2, G, {{RP, 1, 1}});
          },
          [] {
              jp_from(2, G, {}, {{R, 0, 1}});
          },
          [] {
              // The Join comes from another interface than the Prune. Interface 3 is added to R's
              // entry, and (*, G) does not gain it.
              jp_from(3, G, {{R, 0, 1}});
          }},
         {kJoinToRp, "table: (*,G) in=1 [2:01]", "sent if=1 to=224.0.0.13 ttl=1 bits=416 JP up=10.0.1.2 G J() P(R/01)",
          "table: (R,G)R in=1 [] (*,G) in=1 [2:01]",
          "sent if=1 to=224.0.0.13 ttl=1 bits=416 JP up=10.0.1.2 G J(R/01) P()",
          "table: (R,G)R in=1 [3:01] (*,G) in=1 [2:01]"}},
        {"a (*, G) Prune that empties the table removes the entry and prunes towards the RP",
         {[] {
              jp_from(2, G, {{RP, 1, 1}});
          },
          [] {
              // Interface 2 was the last one, so the entry goes and the Prune carries the same
              // RP/11 source as the Join that built it.
              jp_from(2, G, {}, {{RP, 1, 1}});
          }},
         {kJoinToRp, "table: (*,G) in=1 [2:01]", "sent if=1 to=224.0.0.13 ttl=1 bits=416 JP up=10.0.1.2 G J() P(RP/11)",
          "table: empty"}},
        {"at the RP the emptied (*, G) entry goes without a Prune",
         {[] {
              jp_from(2, H, {{ME, 1, 1}});
          },
          [] {
              // The in interface is undefined at the RP, so there is no upstream neighbour to
              // prune.
              jp_from(2, H, {}, {{ME, 1, 1}});
          }},
         {"table: (*,H) in=U [2:01]", "table: empty"}},
        {"an (S, G) Prune that empties an SPT entry prunes towards the source and removes it",
         {[] {
              jp_from(0, G, {{R, 0, 0}});
          },
          [] {
              // The entry's in interface is 3, towards R, so the Prune goes there with R/00 and
              // not to the RP.
              jp_from(0, G, {}, {{R, 0, 0}});
          }},
         {kJoinToR, "table: (R,G) in=3 [0:01]", "sent if=3 to=224.0.0.13 ttl=1 bits=416 JP up=10.0.3.2 G J() P(R/00)",
          "table: empty"}},
    });
}

// A Join/Prune for another router is still counted as received.
TEST_F(IpPimSm, IgnoredJoinPruneIsCountedAsReceived) {
    // The same message as in the first case above, checked here by the statistic, which the
    // journal does not show.
    const PimRun r = run_pim({[] { join_prune(addr(10, 0, 2, 2), addr(10, 0, 2, 9), G, {{RP, 1, 1}}, {}, 2); }});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(r.received, 1);
}

TEST_F(IpPimSm, RegistersGoDownTheSharedTreeUnlessTheRpIsOnTheSourcesTree) {
    run_cases({
        {"with (*, G) at the RP: down the shared tree",
         {[] {
              // The Register arrives on interface 1, yet its inner datagram leaves on interface 2
              // with 8160 bits: the wrapping is removed before it goes down the tree.
              jp_from(2, H, {{ME, 1, 1}});
          },
          [] { register_msg(R, H, 1); }},
         {"table: (*,H) in=U [2:01]", "sent if=2 to=H ttl=8 bits=8160 data R->H", "table: (*,H) in=U [2:01]"}},
        {"with the source's SPT entry at the RP: dropped",
         {[] {
              // One message joins both trees. A single Join goes out, towards R, as the RP has
              // none to send for its own group. The later Register is dropped because the data of
              // R reaches the RP over the (R, H) tree; the table stays as it was.
              jp_from(2, H, {{ME, 1, 1}, {R, 0, 0}});
          },
          [] { register_msg(R, H, 3); }},
         {"sent if=3 to=224.0.0.13 ttl=1 bits=416 JP up=10.0.3.2 H J(R/00) P()",
          "table: (R,H) in=3 [2:01] (*,H) in=U [2:01]", "table: (R,H) in=3 [2:01] (*,H) in=U [2:01]"}},
    });
}

// A Register without route entry writes the warning naming the datagram
// it carried and destroys it.
TEST_F(IpPimSm, UnroutableRegisterIsWarnedAndDropped) {
    // Static, so that the step can set them without a capture and the test can read them after the
    // run.
    static int pk_id, tree_id;
    const PimRun r = run_pim({[] {
        Packet *pk = ip_pim_sm_pkt_create(IpC_Pim_Sm_Msg_Register, ip_pim_sm_register_msg_create());
        Packet *d = data_dgram(R, H);
        // The warning names the inner datagram, not the Register around it. Its ids are taken
        // before the hand-over, since the process destroys the packet.
        pk_id = prim_pk_id(d);
        tree_id = prim_pk_tree_id(d);
        prim_pk_nfd_set(pk, IpC_Pim_Sm_Data_Pkt_Field, d);
        deliver(pk, addr(10, 0, 1, 2), ME, 103, 8224, 1);
    }});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(kt::joined(after_hellos(r)), kt::joined({"table: empty"}));
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "WARNING(S):\n Cannot route the multicast packet [Pkt ID: %d\n Pkt Tree ID: %d], destined to "
                  "224.2.2.2.\n\nACTION(S):\n Dropping this multicast packet.\n\nPOSSIBLE CAUSE(S):\n No host in the "
                  "network has joined the IP\n group 224.2.2.2.\n\n",
                  pk_id, tree_id);
    ASSERT_EQ(r.logs.size(), 1u);
    EXPECT_EQ(r.logs[0], expected);
}

TEST_F(IpPimSm, DataIsRegisteredForwardedOrDestroyed) {
    run_cases({
        {"an attached source at its DR: a Register to the RP",
         {[] { data(A, G, 0); }},
         {"sent if=-1 to=RP ttl=32 bits=8384 Register b0n0 of A->G", "table: empty"}},
        {"an attached source at a router that is not the link's DR: destroyed",
         {[] { hello(addr(10, 0, 0, 9), 0); }, [] { data(A, G, 0); }},
         {"table: empty", "table: empty"}},
        {"the RP as the source's DR, no entry: destroyed", {[] { data(A, H, 0); }}, {"table: empty"}},
        {"the RP as the source's DR with (*, G): down the shared tree, no Register",
         {[] {
              // The RP is also the DR of A's link, so it forwards the data itself instead of
              // sending a Register to its own address. An (A, H) entry with the RPT-bit results,
              // with the out interfaces of (*, H).
              jp_from(2, H, {{ME, 1, 1}});
          },
          [] { data(A, H, 0); }},
         {"table: (*,H) in=U [2:01]", "sent if=2 to=H ttl=8 bits=8160 data A->H",
          "table: (A,H)R in=U [2:01] (*,H) in=U [2:01]"}},
        {"a first-hop DR registers even with members on the source's link",
         {[] { igmp_join(G, 0); }, [] { data(A, G, 0); }},
         {kJoinToRp, "table: (*,G) in=1 [0:10]", "sent if=-1 to=RP ttl=32 bits=8384 Register b0n0 of A->G",
          "table: (*,G) in=1 [0:10]"}},
        {"a remote source without entry: destroyed", {[] { data(R, G, 3); }}, {"table: empty"}},
        {"a remote source on the shared tree: forwarded, counted",
         {[] { igmp_join(G, 2); }, [] { data(R, G, 1); }},
         {kJoinToRp, "table: (*,G) in=1 [2:10]", "sent if=2 to=G ttl=8 bits=8160 data R->G",
          "table: (*,G) in=1 [2:10]"}},
        {"the source's data on its SPT sets the SPT-bit and prunes it off the shared tree; "
         "then data on the shared tree is destroyed",
         {[] { igmp_join(G, 2); },
          [] {
              // R's first datagram on interface 3 goes out on 2 and 0 and sets the SPT-bit. The
              // process then prunes R off the shared tree through interface 1, with R/01 so that
              // other sources still come that way. A later datagram from R on interface 1 is a
              // duplicate arriving on the wrong side, so nothing is sent and both tables agree.
              jp_from(0, G, {{R, 0, 0}});
          },
          [] { data(R, G, 3); }, [] { data(R, G, 1); }},
         {kJoinToRp, "table: (*,G) in=1 [2:10]", kJoinToR, "table: (R,G) in=3 [2:10 0:01] (*,G) in=1 [2:10]",
          "sent if=2 to=G ttl=8 bits=8160 data R->G", "sent if=0 to=G ttl=8 bits=8160 data R->G",
          "sent if=1 to=224.0.0.13 ttl=1 bits=416 JP up=10.0.1.2 G J() P(R/01)",
          "table: (R,G)T in=3 [2:10 0:01] (*,G) in=1 [2:10]", "table: (R,G)T in=3 [2:10 0:01] (*,G) in=1 [2:10]"}},
    });
}

TEST_F(IpPimSm, HellosElectTheHighestAddress) {
    const PimRun r = run_pim({[] {
        hello(addr(10, 0, 2, 0), 2);
        note(dr_text());
        hello(addr(10, 0, 2, 7), 2);
        note(dr_text());
        hello(addr(10, 0, 2, 5), 2);
        hello(addr(10, 0, 2, 1), 2);
        note(dr_text());
    }});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(kt::joined(after_hellos(r)),
              kt::joined({"0:10.0.0.1/dr 1:10.0.1.1/dr 2:10.0.2.1/dr 3:10.0.3.1/dr",
                          "0:10.0.0.1/dr 1:10.0.1.1/dr 2:10.0.2.7 3:10.0.3.1/dr",
                          "0:10.0.0.1/dr 1:10.0.1.1/dr 2:10.0.2.7 3:10.0.3.1/dr", "table: empty"}));
    // Hellos that change nothing count as received too.
    EXPECT_EQ(r.received, 4);
}

TEST_F(IpPimSm, IgmpNotificationsBuildAndPruneTheSharedTree) {
    run_cases({
        {"a join where this router is not the DR changes nothing",
         {[] { hello(addr(10, 0, 2, 9), 2); }, [] { igmp_join(G, 2); }},
         {"table: empty", "table: empty"}},
        {"a join for a group whose RP is this router sends nothing",
         {[] { igmp_join(H, 2); }},
         {"table: (*,H) in=U [2:10]"}},
        {"a second join on another interface only adds it",
         {[] { igmp_join(G, 2); }, [] { igmp_join(G, 3); }},
         {kJoinToRp, "table: (*,G) in=1 [2:10]", "table: (*,G) in=1 [2:10 3:10]"}},
        {"a join on the (*, G) entry's in interface reaches only the (S, G) entries",
         {[] { igmp_join(G, 2); },
          [] {
              // Prepares an (R, G) entry coming in on 3, so that the join on interface 1 has an
              // entry it can change. That join leaves (*, G) alone, as 1 is its in interface.
              jp_from(0, G, {{R, 0, 0}});
          },
          [] { igmp_join(G, 1); }},
         {kJoinToRp, "table: (*,G) in=1 [2:10]", kJoinToR, "table: (R,G) in=3 [2:10 0:01] (*,G) in=1 [2:10]",
          "table: (R,G) in=3 [2:10 0:01 1:10] (*,G) in=1 [2:10]"}},
        {"the last leave prunes (*, G) towards the RP and clears the (S, G) entries",
         {[] { igmp_join(G, 2); },
          [] {
              // The leave empties (*, G), which is pruned and removed. (R, G) loses interface 2 as
              // well but stays, as the downstream router on interface 0 still wants it.
              jp_from(0, G, {{R, 0, 0}});
          },
          [] { igmp_leave(G, 2); }},
         {kJoinToRp, "table: (*,G) in=1 [2:10]", kJoinToR, "table: (R,G) in=3 [2:10 0:01] (*,G) in=1 [2:10]",
          "sent if=1 to=224.0.0.13 ttl=1 bits=416 JP up=10.0.1.2 G J() P(RP/11)", "table: (R,G) in=3 [0:01]"}},
        {"a leave without (*, G) only updates the (S, G) entries",
         {[] {
              // The entry is put into the process's table by hand, giving an (R, G) with local
              // members and no (*, G). The in interface must be set, since the Prune that follows
              // the leave goes out there. From the insertion on the table owns the entry.
              Rte *e = ip_pim_sm_rte_entry_spt_create(R, G);
              e->in_intf = 3;
              ip_pim_sm_oif_table_add(e->out_intf_table, 2, IpC_Pim_Sm_Local_Members);
              prim_prg_list_insert(route_table(), e, PRGC_LISTPOS_HEAD);
          },
          [] { igmp_leave(G, 2); }},
         {"table: (R,G) in=3 [2:10]", "sent if=3 to=224.0.0.13 ttl=1 bits=416 JP up=10.0.3.2 G J() P(R/00)",
          "table: empty"}},
        {"at the RP the last leave removes (*, G) without a Prune",
         {[] { igmp_join(H, 2); }, [] { igmp_leave(H, 2); }},
         {"table: (*,H) in=U [2:10]", "table: empty"}},
    });
}

// Data counted on a (*, G) entry with local members: more than threshold
// x interval packets in one interval switch the source to its SPT, once;
// exactly that many do not. The timer keeps running with no (*, G) left.
TEST_F(IpPimSm, DataRateCheckSwitchesAboveTheThresholdOnly) {
    // Makes a step that delivers n datagrams of R at one instant on interface 1, the side of the
    // shared tree. n is captured by value because the step runs long after burst has returned.
    auto burst = [](int n) {
        return [n] {
            for (int k = 0; k < n; k++) data(R, G, 1);
        };
    };
    // The timer starts with the first packet at 2.0 and checks at 3.0 after
    // that step's burst: 2 + 3 packets, then 6, then 7 (already switched).
    const PimRun r =
        run_pim({[] { igmp_join(G, 2); }, burst(2), burst(3), burst(6), burst(7), [] { igmp_leave(G, 2); }, [] {}});
    // Steps run at 1 to 7. The check at 3 sees 2 + 3 = 5 packets, which is not above 5; the one at
    // 4 sees 6 and switches; the one at 5 sees 7 and finds the (R, G) entry already there.
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    std::vector<std::string> tables, joins_to_r;
    // The forwarded datagrams are skipped; what matters here is the table after each step and how
    // many Joins went towards R.
    for (const auto &line : r.journal) {
        if (line.rfind("table: ", 0) == 0) tables.push_back(line);
        if (line == kJoinToR) joins_to_r.push_back(line);
    }
    const std::string star = "table: (*,G) in=1 [2:10]", both = "table: (R,G) in=3 [2:10] (*,G) in=1 [2:10]";
    // The fourth table is the first with (R, G). It has no T, since R's data keeps arriving on
    // interface 1 and not on 3. The leave at 6 empties both entries.
    EXPECT_EQ(kt::joined(tables), kt::joined({star, star, star, both, both, "table: empty", "table: empty"}));
    EXPECT_EQ(joins_to_r.size(), 1u) << "one switch only";
    int results = 0;
    for (const auto &l : r.logs) results += l.rfind("RESULT(S):\n This multicast router is switching", 0) == 0;
    EXPECT_EQ(results, 1);
    // The text before the first space is the time. The restarts go on at 7, 8 and 9, after the
    // leave at 6 has emptied the table; 9 is also the end of the run.
    std::vector<std::string> restarts;
    for (const auto &t : r.trace)
        if (t.find("Restarting the Data Rate timer.") != std::string::npos)
            restarts.push_back(t.substr(0, t.find(' ')));
    EXPECT_EQ(kt::joined(restarts), kt::joined({"3", "4", "5", "6", "7", "8", "9"}));
}

// The diagnostic print: the route table with each entry, or its absence.
TEST_F(IpPimSm, DiagnosisPrintsTheRouteTable) {
    // The first print at 1.0 finds an empty table, the second at 2.0 the (*, H) entry. The leading
    // digit of each expected line is that time.
    const PimRun r = run_pim({[] { prim_pro_diag(g_pim); },
                              [] {
                                  igmp_join(H, 2);
                                  prim_pro_diag(g_pim);
                              }});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    std::vector<std::string> printed;  // without the major prints' markers
    for (const auto &t : r.trace)
        if ((t.rfind("1 ", 0) == 0 || t.rfind("2 ", 0) == 0) && t.substr(2) != "*") printed.push_back(t);
    EXPECT_EQ(
        kt::joined(printed),
        kt::joined({"1 MULTICAST ROUTE TABLE", "1 =====================", "1 ZERO ENTRIES IN MULTICAST ROUTE TABLE",
                    "2 MULTICAST ROUTE TABLE", "2 =====================", "2 Source Address  \t:\t\t10.0.1.1",
                    "2 IP Group Address\t:\t\t224.2.2.2", "2 WC-bit          \t:\t\t1", "2 RPT-bit         \t:\t\t1",
                    "2 SPT-bit         \t:\t\t0", "2 In Interface    \t:\t\tVMC_INT_UNDEF",
                    "2 Out Interface Table\t:\t\t(2[1, 0])",
                    "2                 \t\t\tformat: (Out Intf [local_members_flag, downstream_members_flag],...)",
                    "2 "}));
}

TEST_F(IpPimSm, FaultsEndTheRunNamingTheirCause) {
    // The closing lines that each fatal message of the process carries, whatever the cause.
    const std::string tail =
        "Check simulation log messages from the PIM-SM model for more information.\nSimulation Logging can be "
        "enabled/disabled in the Simulation Editor.\n";
    const struct {
        const char *what;
        Step step;
        PimSetup setup;
        // fatal is the line between the common heading and the tail. log_start is compared with
        // the beginning of the last log entry; left empty, the log is not checked.
        std::string fatal, log_start;
    } cases[] = {
        {"a Hello on an interface without multicast",
         [] { hello(addr(10, 0, 4, 9), kPlainIntf); },
         {},
         "No DR information is found for the interface, 4.",
         "ERROR(S):\n No Designator Router (DR) information could be\n found in the list for the IP interface, 4."},
        {"a PIM message of type 2",
         [] {
             // Starts from a valid Hello and overwrites the packet's type field alone, so the
             // rejection comes from that field while the message body is still a Hello.
             Packet *pk = ip_pim_sm_pkt_create(IpC_Pim_Sm_Msg_Hello, ip_pim_sm_hello_msg_create());
             prim_pk_nfd_set(pk, IpC_Pim_Sm_Type_Field, 2);
             deliver(pk, addr(10, 0, 2, 2), ME, 103, 96, 2);
         },
         {},
         "An invalid event has occured.",
         ""},
        {"no RP table",
         [] {},
         {.rp_table = false},
         "No Rendevous Point information is provided.",
         "ERROR(S):\n PIM-SM multicast routing protocol is being used\n in this network. But, no Rendezvous Point "
         "(RP)\n information is provided.\n\nACTION(S):\n Terminating the simulation.\n\nSUGGESTION(S):\n Specify "
         "the RP information by using IP Attribute\n Config node model.\n\n"},
        {"a group without RP",
         [] { igmp_join(addr(224, 3, 3, 3), 2); },
         {},
         "No Rendezvous Point (RP) is found for the IP group, 224.3.3.3.",
         "ERROR(S):\n No Rendezvous Point (RP) information for the\n IP group address, 224.3.3.3,"},
        {"no route towards the RP",
         [] { igmp_join(addr(224, 4, 4, 4), 2); },
         {},
         "Could not find a unicast route to 10.7.7.7.",
         "ERROR(S):\n Could not find a Unicast route to the address,\n 10.7.7.7."},
        {"two IP records on the node",
         [] {},
         {.ip_records = 2},
         "Found none or more than one IP module for this node.",
         ""},
        {"no IP record on the node",
         [] {},
         {.ip_records = 0},
         "Found none or more than one IP module for this node.",
         ""},
        {"a data-rate period that is not positive",
         [] {},
         {.interval = 0.0},
         "The attribute \"ip_pim_sm.Interval\" of the IP module must be greater than 0 seconds.",
         ""},
    };
    for (const auto &c : cases) {
        // Where the set-up is at fault the step is empty, because the run is meant to end while
        // the process starts.
        const PimRun r = run_pim({c.step}, c.setup);
        ASSERT_EQ(r.result.status, 1) << c.what;
        EXPECT_EQ(r.fatal(), "Error in ip_pim_sm process model: \n" + c.fatal + "\n" + tail) << c.what;
        if (!c.log_start.empty()) {
            ASSERT_FALSE(r.logs.empty()) << c.what;
            // The expected text covers just the start of the entry, so later wording may change
            // without breaking the case.
            EXPECT_EQ(r.logs.back().rfind(c.log_start, 0), 0u) << c.what << ": " << r.logs.back();
        }
        tm_reset();
    }
}

// The RP table publisher refuses rows it cannot publish, naming itself.
TEST_F(IpPimSm, RpTablePublisherRefusesBadRows) {
    // Each row set breaks one rule: a unicast address as group, an octet above 255, a letter in
    // either address, a group given twice. Rows count from 0, so the repeated group is reported as
    // row 1, the second of its kind.
    const struct {
        const char *rows, *last_line;
    } cases[] = {
        {R"({"Group Address": "10.1.1.1", "RP Address": "10.0.1.1"})",
         "Row 0 of \"RP Information Table\": \"10.1.1.1\" is not a multicast group address."},
        {R"({"Group Address": "224.1.1.1", "RP Address": "10.0.1.300"})",
         "Row 0 of \"RP Information Table\": \"10.0.1.300\" is not an IP address."},
        {R"({"Group Address": "224.1.1.x", "RP Address": "10.0.1.1"})",
         "Row 0 of \"RP Information Table\": \"224.1.1.x\" is not a multicast group address."},
        {R"({"Group Address": "224.1.1.1", "RP Address": "10.0.1.x"})",
         "Row 0 of \"RP Information Table\": \"10.0.1.x\" is not an IP address."},
        {R"({"Group Address": "224.1.1.1", "RP Address": "10.0.1.1"}, {"Group Address": "224.1.1.1", "RP Address": "10.0.2.1"})",
         "Row 1 of \"RP Information Table\" repeats a group."},
    };
    for (const auto &c : cases) {
        // The publisher runs alone, with no "ip" module: it checks its rows itself and ends the
        // run without a PIM process to read them.
        kt::Scenario sc;
        sc.module("rp", "ip_pim_sm_rp_publisher",
                  std::string(R"("attributes": {"RP Information Table": {"type": "compound",
                     "row": {"Group Address": "0.0.0.0", "RP Address": "0.0.0.0"}, "default": [)") +
                      c.rows + "]}}");
        simk::RunOptions o = mt::with_model_library(sc.text());
        testing::internal::CaptureStderr();
        const simk::RunResult r = simk::run(o);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(r.status, 1) << c.rows << r.error;
        // Three lines are expected: the publisher's heading, the module node.rp by name, and the
        // row at fault.
        EXPECT_EQ(
            kt::joined(r.fatal_lines),
            kt::joined({"Error in the PIM-SM RP table publisher:", "In the RP table publisher node.rp:", c.last_line}))
            << c.rows;
        for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    }
}

}  // namespace
