// PIM-SM support records and messages: initial values, pools, the message
// family's deep copy, destroy and print, the unknown-type end, the route,
// DR and RP lookups, and the one-per-run RP address validation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ip_pim_sm_support.h"
#include "ip_rte_v4_test_support.h"
#include "ip_transport_test_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"

namespace {

using mt::addr;

// Runs body at 1.0 s in a hook process with the model library loaded.
simk::RunResult run_in_sim(std::function<void()> body) {
    // Static because the hook below captures nothing and so can reach the body only through a
    // variable that outlives this call's locals.
    static std::function<void()> s_body;
    s_body = std::move(body);
    tm_hooks()["a"] = [](TmHookCtx &c) {
        // The first invocation only asks for a self interrupt at 1.0 s, and the second, which that
        // interrupt brings, runs the body. The 2.0 s duration set below leaves room for it.
        if (c.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
        if (c.invocation == 1) s_body();
    };
    kt::Scenario s;
    s.module("a");
    s.duration = 2.0;
    // Standard error is captured so that runs meant to end fatally don't clutter the test output.
    // The fatal lines still reach the caller in the returned result.
    testing::internal::CaptureStderr();
    simk::RunResult r = simk::run(mt::with_model_library(s.text()));
    testing::internal::GetCapturedStderr();
    // Each run made through this helper also checks for leaks, so a body must give back what it
    // allocates. A body that ends the run early needs a release hook to do so.
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    // The body usually holds references to the calling test's locals, so it is dropped before they
    // go out of scope.
    s_body = nullptr;
    return r;
}

// Asks for the pool by name and size, then returns how many of its records are out. The name must
// be spelled as the support code spells it, record name plus " data structures", or another pool
// would be counted.
int in_use(const char *record, size_t size) {
    return prim_prg_pmo_in_use(prim_prg_pmo_define((std::string(record) + " data structures").c_str(), size, 1));
}

class IpPimSmSupport : public mt::FreshLibrary {};

// One record of each kind is allocated, its fields are printed into a single line before anything
// is written to them, and that line is compared after the run. A new field needs a place in the
// format, the arguments and the expected text, all in the same order.
TEST_F(IpPimSmSupport, RecordsStartWithTheirInitialValues) {
    std::string got;
    const simk::RunResult r = run_in_sim([&got] {
        char line[512];
        IpT_Pim_Sm_Rte_Entry *e = ip_pim_sm_rte_entry_alloc();
        IpT_Pim_Sm_Dr_Entry *d = ip_pim_sm_dr_entry_alloc();
        IpT_Pim_Sm_Rp_Info *rp = ip_pim_sm_rp_info_alloc();
        IpT_Pim_Sm_Out_Intf_Table_Entry *o = ip_pim_sm_out_intf_table_entry_alloc();
        IpT_Pim_Sm_Pkt_Count_Entry *p = ip_pim_sm_pkt_count_entry_alloc();
        IpT_Pim_Sm_Msg *m = ip_pim_sm_msg_create();
        IpT_Pim_Sm_Hello_Msg *h = ip_pim_sm_hello_msg_create();
        IpT_Pim_Sm_Register_Msg *g = ip_pim_sm_register_msg_create();
        IpT_Pim_Sm_Join_Prune_Msg *j = ip_pim_sm_join_prune_msg_create();
        IpT_Pim_Sm_Join_Prune_List_Elem *l = ip_pim_sm_join_prune_list_elem_alloc();
        IpT_Pim_Sm_Join_Prune_Src *s = ip_pim_sm_join_prune_src_alloc();
        // Lists are printed as their size, or as -1 if the pointer is null, so an expected 0 means
        // that the allocator has already made an empty list. The two "== NULL" arguments print 1
        // for a pointer that starts null.
        std::snprintf(line, sizeof line,
                      "rte %d %d %x %x %d %x %d %d | dr %x %d %x | rp %x %x | oif %x %d %d | count %x %d %d | "
                      "msg %d %d | hello %x %d %g | reg %d %d | jp %x %d %g %d | elem %x %d %d %d %d | src %x %d %d",
                      e->rpt_bit, e->spt_bit, e->src_addr, e->grp_addr, e->wc_bit, e->in_intf,
                      e->out_intf_table ? prim_prg_list_size(e->out_intf_table) : -1, e->pkt_count_lptr == NULL,
                      d->dr_addr, d->is_dr, d->intf_index, rp->grp_addr, rp->rp_addr, o->intf_index,
                      o->local_members_flag, o->downstream_members_flag, p->src_addr, p->pkt_count, p->switched_flag,
                      m->type, m->msg_body == NULL, h->OptionType, h->OptionLength, h->OptionValue, g->Border_bit,
                      g->Null_bit, j->Upstream_Neighbor, j->Num_Groups, j->Holdtime,
                      j->grp_list ? prim_prg_list_size(j->grp_list) : -1, l->grp_addr, l->Num_Join_Srcs,
                      l->Num_Prune_Srcs, l->join_list ? prim_prg_list_size(l->join_list) : -1,
                      l->prune_list ? prim_prg_list_size(l->prune_list) : -1, s->src_addr, s->wc_bit, s->rpt_bit);
        // The buffer is local to the body, so the text is copied out for the comparison that
        // follows the run.
        got = line;
        ip_pim_sm_rte_entry_dealloc(e);
        ip_pim_sm_dr_entry_dealloc(d);
        ip_pim_sm_rp_info_dealloc(rp);
        ip_pim_sm_out_intf_table_entry_dealloc(o);
        ip_pim_sm_pkt_count_entry_dealloc(p);
        m->type = IpC_Pim_Sm_Msg_Register;  // a message of type -1 cannot be destroyed
        // This body belongs to m and goes with it in the destroy below. The separate Register body
        // g has no message around it and is destroyed by itself.
        m->msg_body = ip_pim_sm_register_msg_create();
        ip_pim_sm_msg_destroy(m);
        ip_pim_sm_hello_msg_destroy(h);
        ip_pim_sm_register_msg_destroy(g);
        ip_pim_sm_join_prune_msg_destroy(j);
        ip_pim_sm_join_prune_list_elem_dealloc(l);
        ip_pim_sm_join_prune_src_dealloc(s);
    });
    // Checked first because a run that ended early leaves got empty, and the fatal lines say more
    // than a text mismatch would.
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    // Addresses and some integers are in hex. Read "rte" as: RPT-bit 0, SPT-bit 0, source and
    // group fefefefe, WC-bit 0, in interface 7ffffffe, an empty out interface list (0) and a null
    // packet count pointer (1).
    EXPECT_EQ(got,
              "rte 0 0 fefefefe fefefefe 0 7ffffffe 0 1 | dr fefefefe 0 7ffffffe | rp fefefefe fefefefe | "
              "oif 7ffffffe 0 0 | count fefefefe 0 0 | msg -1 1 | hello 7ffffffe 0 -1 | reg 0 0 | "
              "jp fefefefe 0 -1 0 | elem fefefefe 0 0 0 0 | src fefefefe 0 0");
}

// Every record comes from its named pool and goes back to it.
TEST_F(IpPimSmSupport, EachRecordUsesItsNamedPool) {
    // Hides each record type behind void pointers so that one loop can test them all. The record
    // text is the first part of the pool's name, and size must be that of the same type, since
    // both are used to find the pool.
    struct Case {
        const char *record;
        size_t size;
        std::function<void *()> alloc;
        std::function<void(void *)> free;
    };
    const std::vector<Case> cases = {
        {"IpT_Pim_Sm_Rte_Entry", sizeof(IpT_Pim_Sm_Rte_Entry), [] { return (void *)ip_pim_sm_rte_entry_alloc(); },
         [](void *p) { ip_pim_sm_rte_entry_dealloc((IpT_Pim_Sm_Rte_Entry *)p); }},
        {"IpT_Pim_Sm_Dr_Entry", sizeof(IpT_Pim_Sm_Dr_Entry), [] { return (void *)ip_pim_sm_dr_entry_alloc(); },
         [](void *p) { ip_pim_sm_dr_entry_dealloc((IpT_Pim_Sm_Dr_Entry *)p); }},
        {"IpT_Pim_Sm_Rp_Info", sizeof(IpT_Pim_Sm_Rp_Info), [] { return (void *)ip_pim_sm_rp_info_alloc(); },
         [](void *p) { ip_pim_sm_rp_info_dealloc((IpT_Pim_Sm_Rp_Info *)p); }},
        {"IpT_Pim_Sm_Out_Intf_Table_Entry", sizeof(IpT_Pim_Sm_Out_Intf_Table_Entry),
         [] { return (void *)ip_pim_sm_out_intf_table_entry_alloc(); },
         [](void *p) { ip_pim_sm_out_intf_table_entry_dealloc((IpT_Pim_Sm_Out_Intf_Table_Entry *)p); }},
        {"IpT_Pim_Sm_Pkt_Count_Entry", sizeof(IpT_Pim_Sm_Pkt_Count_Entry),
         [] { return (void *)ip_pim_sm_pkt_count_entry_alloc(); },
         [](void *p) { ip_pim_sm_pkt_count_entry_dealloc((IpT_Pim_Sm_Pkt_Count_Entry *)p); }},
        {"IpT_Pim_Sm_Hello_Msg", sizeof(IpT_Pim_Sm_Hello_Msg), [] { return (void *)ip_pim_sm_hello_msg_create(); },
         [](void *p) { ip_pim_sm_hello_msg_destroy((IpT_Pim_Sm_Hello_Msg *)p); }},
        {"IpT_Pim_Sm_Register_Msg", sizeof(IpT_Pim_Sm_Register_Msg),
         [] { return (void *)ip_pim_sm_register_msg_create(); },
         [](void *p) { ip_pim_sm_register_msg_destroy((IpT_Pim_Sm_Register_Msg *)p); }},
        {"IpT_Pim_Sm_Join_Prune_Msg", sizeof(IpT_Pim_Sm_Join_Prune_Msg),
         [] { return (void *)ip_pim_sm_join_prune_msg_create(); },
         [](void *p) { ip_pim_sm_join_prune_msg_destroy((IpT_Pim_Sm_Join_Prune_Msg *)p); }},
        {"IpT_Pim_Sm_Msg", sizeof(IpT_Pim_Sm_Msg), [] { return (void *)ip_pim_sm_msg_create(); },
         [](void *p) {
             // A new message has type -1, which destroy refuses, so it is given a valid type
             // first. The null body keeps this case to the message's own pool.
             auto *m = (IpT_Pim_Sm_Msg *)p;
             m->type = IpC_Pim_Sm_Msg_Hello;
             m->msg_body = NULL;
             ip_pim_sm_msg_destroy(m);
         }},
        {"IpT_Pim_Sm_Join_Prune_List_Elem", sizeof(IpT_Pim_Sm_Join_Prune_List_Elem),
         [] { return (void *)ip_pim_sm_join_prune_list_elem_alloc(); },
         [](void *p) { ip_pim_sm_join_prune_list_elem_dealloc((IpT_Pim_Sm_Join_Prune_List_Elem *)p); }},
        {"IpT_Pim_Sm_Join_Prune_Src", sizeof(IpT_Pim_Sm_Join_Prune_Src),
         [] { return (void *)ip_pim_sm_join_prune_src_alloc(); },
         [](void *p) { ip_pim_sm_join_prune_src_dealloc((IpT_Pim_Sm_Join_Prune_Src *)p); }},
    };
    // Mismatches are gathered as text and compared once after the run, so one wrong pool doesn't
    // hide the others.
    std::vector<std::string> failures;
    const simk::RunResult r = run_in_sim([&] {
        for (const auto &c : cases) {
            void *rec = c.alloc();
            // Counted while the record is held and again once it is freed, so the right pool shows
            // 1 and then 0. A record drawn from some other pool would be reported as "0 then 0".
            // Each case frees its record before the next starts, so the counts don't mix.
            const int held = in_use(c.record, c.size);
            c.free(rec);
            const int after = in_use(c.record, c.size);
            if (held != 1 || after != 0)
                failures.push_back(std::string(c.record) + ": " + std::to_string(held) + " then " +
                                   std::to_string(after));
        }
    });
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(kt::joined(failures), "");
}

// Makes one source entry for a join or prune list. The caller puts it into a list, and it is then
// freed along with the message that holds the list.
IpT_Pim_Sm_Join_Prune_Src *src(IpT_Address a, int wc, int rpt) {
    IpT_Pim_Sm_Join_Prune_Src *s = ip_pim_sm_join_prune_src_alloc();
    s->src_addr = a;
    s->wc_bit = wc;
    s->rpt_bit = rpt;
    return s;
}

// A Join/Prune of two groups, two join sources and one prune source each.
IpT_Pim_Sm_Msg *join_prune_two_groups() {
    // The counts are fields of their own, not derived from the lists, so they are set by hand to
    // agree with what is inserted below. PrintOfHelloRegisterAndShortLists later makes them
    // disagree on purpose.
    IpT_Pim_Sm_Join_Prune_Msg *jp = ip_pim_sm_join_prune_msg_create();
    jp->Upstream_Neighbor = addr(10, 0, 0, 1);
    jp->Num_Groups = 2;
    jp->Holdtime = 65535.0;
    for (int g = 0; g < 2; g++) {
        IpT_Pim_Sm_Join_Prune_List_Elem *e = ip_pim_sm_join_prune_list_elem_alloc();
        e->grp_addr = addr(224, 1, 1, g + 1);
        e->Num_Join_Srcs = 2;
        e->Num_Prune_Srcs = 1;
        prim_prg_list_insert(e->join_list, src(addr(10, g, 0, 1), 1, 1), PRGC_LISTPOS_TAIL);
        prim_prg_list_insert(e->join_list, src(addr(10, g, 0, 2), 0, 0), PRGC_LISTPOS_TAIL);
        prim_prg_list_insert(e->prune_list, src(addr(10, g, 0, 3), 0, 1), PRGC_LISTPOS_TAIL);
        prim_prg_list_insert(jp->grp_list, e, PRGC_LISTPOS_TAIL);
    }
    // The message takes over the body, so a single ip_pim_sm_msg_destroy on it gives back the
    // groups and sources as well.
    IpT_Pim_Sm_Msg *m = ip_pim_sm_msg_create();
    m->type = IpC_Pim_Sm_Msg_Join_Prune;
    m->msg_body = jp;
    return m;
}

// Returns the print lines as strings that outlive the run. They are copied before the list's own
// lines are freed, and the list itself is destroyed last. It uses kernel lists, so it is called
// from inside a run body.
std::vector<std::string> printed(const IpT_Pim_Sm_Msg *m) {
    PrgT_List *lines = prim_prg_list_create();
    ip_pim_sm_msg_print(m, lines);
    std::vector<std::string> out;
    for (int i = 0; i < prim_prg_list_size(lines); i++) out.push_back((const char *)prim_prg_list_access(lines, i));
    prim_prg_list_free(lines);
    prim_prg_list_destroy(lines);
    return out;
}

// The twelve lines expected for group g of join_prune_two_groups: three for the group, then three
// for each of its three sources. The spacing is part of the comparison.
std::vector<std::string> group_lines(int g) {
    const std::string n = std::to_string(g);
    return {"      Mcast_Grp_Addr    ip_addr      224.1.1." + std::to_string(g + 1) + "       (32)",
            "      Num_Join_Srcs     int          2               (16)",
            "      Num_Prune_Srcs    int          1               (16)",
            "      Join_Src_Addr_0  ip_addr      10." + n + ".0.1        (32)",
            "         WC-bit         int          1               (1)",
            "         RPT-bit        int          1               (1)",
            "      Join_Src_Addr_1  ip_addr      10." + n + ".0.2        (32)",
            "         WC-bit         int          0               (1)",
            "         RPT-bit        int          0               (1)",
            "      Prune_Src_Addr_0 ip_addr      10." + n + ".0.3        (32)",
            "         WC-bit         int          0               (1)",
            "         RPT-bit        int          1               (1)"};
}

// The copy is independent (a change to it leaves the original), prints
// the same lines, and destroying both gives every record back.
TEST_F(IpPimSmSupport, JoinPruneCopyPrintAndDestroy) {
    // The counts start at -1, which no pool count can be, so a value that was never filled in
    // can't pass for a 0.
    std::vector<std::string> original, copied;
    int src_pool_held = -1, src_pool_after = -1, elem_after = -1, msg_after = -1, jp_after = -1;
    const simk::RunResult r = run_in_sim([&] {
        IpT_Pim_Sm_Msg *m = join_prune_two_groups();
        auto *c = static_cast<IpT_Pim_Sm_Msg *>(ip_pim_sm_msg_copy(m, sizeof *m));
        // Read while both messages are alive: 2 messages of 2 groups with 3 sources each make 12.
        // A copy that shared its sources with the original would give 6.
        src_pool_held = in_use("IpT_Pim_Sm_Join_Prune_Src", sizeof(IpT_Pim_Sm_Join_Prune_Src));
        // The change is made at the deepest level, the first join source of the first group, since
        // a copy that stopped at the message, the body or the group list would let it show through
        // in the original.
        auto *cjp = static_cast<IpT_Pim_Sm_Join_Prune_Msg *>(c->msg_body);
        auto *celem = static_cast<IpT_Pim_Sm_Join_Prune_List_Elem *>(prim_prg_list_access(cjp->grp_list, 0));
        static_cast<IpT_Pim_Sm_Join_Prune_Src *>(prim_prg_list_access(celem->join_list, 0))->src_addr =
            addr(99, 9, 9, 9);
        original = printed(m);
        copied = printed(c);
        // The original goes first, so the copy's destroy has to work from records of its own.
        ip_pim_sm_msg_destroy(m);
        ip_pim_sm_msg_destroy(c);
        // The pools are read inside the run, after both destroys, and each must be back to 0.
        src_pool_after = in_use("IpT_Pim_Sm_Join_Prune_Src", sizeof(IpT_Pim_Sm_Join_Prune_Src));
        elem_after = in_use("IpT_Pim_Sm_Join_Prune_List_Elem", sizeof(IpT_Pim_Sm_Join_Prune_List_Elem));
        msg_after = in_use("IpT_Pim_Sm_Msg", sizeof(IpT_Pim_Sm_Msg));
        jp_after = in_use("IpT_Pim_Sm_Join_Prune_Msg", sizeof(IpT_Pim_Sm_Join_Prune_Msg));
    });
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    // The three lines of the message body come first, then twelve for each group in list order.
    std::vector<std::string> expected = {"      Upstream_Neighbor ip_addr     10.0.0.1        (32)",
                                         "      Num_Groups        int         2               (8)",
                                         "      Holdtime          double      65535.000000    (16)"};
    for (int g = 0; g < 2; g++)
        for (const auto &l : group_lines(g)) expected.push_back(l);
    // The original was printed after the copy was changed, so a full match here is what proves the
    // two independent.
    EXPECT_EQ(kt::joined(original), kt::joined(expected));
    ASSERT_EQ(copied.size(), expected.size());
    EXPECT_EQ(copied[6], "      Join_Src_Addr_0  ip_addr      99.9.9.9        (32)");
    EXPECT_EQ(src_pool_held, 12);
    EXPECT_EQ(src_pool_after, 0);
    EXPECT_EQ(elem_after, 0);
    EXPECT_EQ(msg_after, 0);
    EXPECT_EQ(jp_after, 0);
}

// Counts larger than the lists print only what exists; Hello and Register
// print their fields.
TEST_F(IpPimSmSupport, PrintOfHelloRegisterAndShortLists) {
    std::vector<std::string> hello, reg, jp;
    const simk::RunResult r = run_in_sim([&] {
        IpT_Pim_Sm_Msg *h = ip_pim_sm_msg_create();
        auto *hb = ip_pim_sm_hello_msg_create();
        // All three fields get values other than their initial ones, so the expected lines can't
        // come from an untouched body.
        hb->OptionType = 1;
        hb->OptionLength = 2;
        hb->OptionValue = 65535.0;
        h->type = IpC_Pim_Sm_Msg_Hello;
        h->msg_body = hb;
        hello = printed(h);
        ip_pim_sm_msg_destroy(h);
        IpT_Pim_Sm_Msg *g = ip_pim_sm_msg_create();
        g->type = IpC_Pim_Sm_Msg_Register;
        // The body is left as created, so both bits are expected to print as 0.
        g->msg_body = ip_pim_sm_register_msg_create();
        reg = printed(g);
        ip_pim_sm_msg_destroy(g);
        IpT_Pim_Sm_Msg *m = join_prune_two_groups();
        auto *body = static_cast<IpT_Pim_Sm_Join_Prune_Msg *>(m->msg_body);
        // The body now claims 5 groups where the list holds 2, and the second group claims 9 join
        // sources where it holds 2. Neither the print nor the destroy after it may reach past the
        // end of a list.
        body->Num_Groups = 5;
        static_cast<IpT_Pim_Sm_Join_Prune_List_Elem *>(prim_prg_list_access(body->grp_list, 1))->Num_Join_Srcs = 9;
        jp = printed(m);
        ip_pim_sm_msg_destroy(m);
    });
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(kt::joined(hello), kt::joined({"      OptionType        int         1               (16)",
                                             "      OptionLength      int         2               (16)",
                                             "      OptionValue       double      65535.000000    (32)"}));
    EXPECT_EQ(kt::joined(reg), kt::joined({"      Border_bit        int         0               (1)",
                                           "      Null_bit          int         0               (1)"}));
    // Three body lines and twelve for each of the two groups, 27 in all, the same as with correct
    // counts.
    EXPECT_EQ(jp.size(), 3u + 2 * 12) << "two groups with their sources, however large the counts";
}

// A type other than 0, 1 and 3 ends the run, from copy, destroy or print.
PrgT_List *s_print_lines = nullptr;

// Each use gets a run of its own, because the first one to meet the bad type ends the run it is
// in.
TEST_F(IpPimSmSupport, UnknownMessageTypeEndsTheRun) {
    const std::vector<std::function<void(IpT_Pim_Sm_Msg *)>> uses = {
        [](IpT_Pim_Sm_Msg *m) { ip_pim_sm_msg_copy(m, sizeof *m); },
        [](IpT_Pim_Sm_Msg *m) { ip_pim_sm_msg_destroy(m); },
        [](IpT_Pim_Sm_Msg *m) {
            // Kept in a static because the print doesn't return here, so only the release hook can
            // destroy the list.
            s_print_lines = prim_prg_list_create();
            ip_pim_sm_msg_print(m, s_print_lines);
        }};
    for (size_t i = 0; i < uses.size(); i++) {
        // Static so that the release hook, which captures nothing, can find the message after the
        // run body has been cut short.
        static IpT_Pim_Sm_Msg *s_msg;
        tm_hooks()["a:release"] = [](TmHookCtx &) {  // the run ends inside the use
            // Freed as plain memory because ip_pim_sm_msg_destroy would stop at the unknown type
            // again. The list exists only for the print use, hence the test for null, and the
            // pointer is cleared so that a later run can't destroy it twice.
            prim_prg_mem_free(s_msg);
            if (s_print_lines) prim_prg_list_destroy(s_print_lines);
            s_print_lines = nullptr;
        };
        const simk::RunResult r = run_in_sim([&, i] {
            s_msg = ip_pim_sm_msg_create();
            // 2 lies in the gap between the valid types 1 and 3, so a check of the range alone
            // would let it through.
            s_msg->type = 2;
            uses[i](s_msg);
        });
        ASSERT_EQ(r.status, 1) << i;
        // The text is the same for all three uses and names the copy function each time, so the
        // index i in the failure message is what tells them apart.
        EXPECT_EQ(kt::joined(r.fatal_lines),
                  kt::joined({"Error in PIM-SM support code: ", "Error in function ip_pim_sm_msg_copy.",
                              "Unknown message is stored in IpT_Pim_Sm_Msg data structure."}))
            << i;
    }
}

// Builds a route entry for the lookup table. The RPT-bit follows the WC-bit, so wc = 1 gives a (*,
// G) entry with both set and wc = 0 an (S, G) entry with both clear.
IpT_Pim_Sm_Rte_Entry *route(int wc, IpT_Address s, IpT_Address g, int in, int spt) {
    IpT_Pim_Sm_Rte_Entry *e = ip_pim_sm_rte_entry_alloc();
    e->wc_bit = wc;
    e->rpt_bit = wc;
    e->src_addr = s;
    e->grp_addr = g;
    e->in_intf = in;
    e->spt_bit = spt;
    return e;
}

// Each case builds a small route list, looks up one arrival (source, group, interface) and
// compares the position of the entry returned. The RP and DR lookups are then checked in the same
// run.
TEST_F(IpPimSmSupport, LookupsFollowTheReversePathRule) {
    const IpT_Address G = addr(224, 1, 1, 1), H = addr(224, 2, 2, 2), S = addr(10, 0, 0, 5), T = addr(10, 0, 0, 6),
                      RP = addr(10, 9, 9, 9);
    const int U = VMC_INT_UNDEF;
    struct Case {
        const char *what;
        std::vector<std::vector<int>> routes;  // wc, source (0 S, 1 T, 2 RP), group (0 G, 1 H), in, spt
        IpT_Address source, group;
        int in;
        int expected;  // position of the answer, -1 none
    };
    // The fifth and sixth cases differ only in the SPT-bit. The (S, G) entry expects interface 3
    // and the datagram arrives on 4. With the bit 0 the (*, G) entry at position 1 answers, and
    // with the bit 1 there is no answer, although that (*, G) entry would accept any interface.
    const Case cases[] = {
        {"(*, G) with undefined in interface matches any arrival", {{1, 2, 0, U, 0}}, S, G, 4, 0},
        {"(*, G) on another interface: none", {{1, 2, 0, 2, 0}}, S, G, 4, -1},
        {"an undefined arrival matches (*, G)", {{1, 2, 0, 2, 0}}, S, G, U, 0},
        {"(S, G) on its in interface first", {{0, 0, 0, 3, 0}, {1, 2, 0, U, 0}}, S, G, 3, 0},
        {"(S, G) SPT-bit 0 elsewhere falls through to (*, G)", {{0, 0, 0, 3, 0}, {1, 2, 0, U, 0}}, S, G, 4, 1},
        {"(S, G) SPT-bit 1 elsewhere answers none", {{0, 0, 0, 3, 1}, {1, 2, 0, U, 0}}, S, G, 4, -1},
        {"another source's (S, G) is skipped", {{0, 1, 0, 4, 1}, {1, 2, 0, U, 0}}, S, G, 3, 1},
        {"another group is skipped", {{1, 2, 1, U, 0}}, S, G, 3, -1},
    };
    std::vector<std::string> failures;
    std::string rp_answers, dr_answers;
    const simk::RunResult r = run_in_sim([&] {
        // The small numbers in a case's routes index these arrays, so their order must match the
        // comment in Case.
        const IpT_Address sources[] = {S, T, RP}, groups[] = {G, H};
        for (const auto &c : cases) {
            PrgT_List *list = prim_prg_list_create();
            for (const auto &v : c.routes)
                prim_prg_list_insert(list, route(v[0], sources[v[1]], groups[v[2]], v[3], v[4]), PRGC_LISTPOS_TAIL);
            // The result is a pointer into the list, so the loop below turns it into a position by
            // comparing pointers. A null result matches no entry and leaves -1.
            const IpT_Pim_Sm_Rte_Entry *e = ip_pim_sm_support_mcast_rte_entry_get(c.group, c.source, c.in, list);
            int got = -1;
            for (int i = 0; i < prim_prg_list_size(list); i++)
                if (prim_prg_list_access(list, i) == e) got = i;
            if (got != c.expected) failures.push_back(std::string(c.what) + ": " + std::to_string(got));
            // Route entries own an out interface list, so each goes through its own dealloc. The
            // RP and DR records further down have no such list, and freeing them with the list is
            // enough.
            while (prim_prg_list_size(list) > 0)
                ip_pim_sm_rte_entry_dealloc((IpT_Pim_Sm_Rte_Entry *)prim_prg_list_remove(list, PRGC_LISTPOS_HEAD));
            prim_prg_list_destroy(list);
        }
        PrgT_List *rps = prim_prg_list_create();
        // Both entries are for group G, so the answer depends on list order. Nothing is entered
        // for H, which tests the lookup that finds nothing.
        for (IpT_Address rp : {addr(10, 0, 0, 1), addr(10, 0, 0, 2)}) {
            IpT_Pim_Sm_Rp_Info *info = ip_pim_sm_rp_info_alloc();
            info->grp_addr = G;
            info->rp_addr = rp;
            prim_prg_list_insert(rps, info, PRGC_LISTPOS_TAIL);
        }
        // For H the address lookup must return what prints as "Invalid", and the record lookup
        // must return null. The two digits at the end are 1 when the record lookups behave.
        rp_answers = mt::dotted(ip_pim_sm_rp_addr_get(rps, G)) + " " + mt::dotted(ip_pim_sm_rp_addr_get(rps, H)) + " " +
                     std::to_string(ip_pim_sm_rp_info_get(rps, G) == prim_prg_list_access(rps, 0)) +
                     std::to_string(ip_pim_sm_rp_info_get(rps, H) == NULL);
        prim_prg_list_free(rps);
        prim_prg_list_destroy(rps);
        PrgT_List *drs = prim_prg_list_create();
        // Interface 2 appears twice and the entry at position 0 must be found. Interface 5 is at
        // position 1, and 7 is absent and gives null.
        for (int intf : {2, 5, 2}) {
            IpT_Pim_Sm_Dr_Entry *d = ip_pim_sm_dr_entry_alloc();
            d->intf_index = intf;
            prim_prg_list_insert(drs, d, PRGC_LISTPOS_TAIL);
        }
        dr_answers = std::to_string(ip_pim_sm_dr_entry_get(drs, 2) == prim_prg_list_access(drs, 0)) +
                     std::to_string(ip_pim_sm_dr_entry_get(drs, 5) == prim_prg_list_access(drs, 1)) +
                     std::to_string(ip_pim_sm_dr_entry_get(drs, 7) == NULL);
        prim_prg_list_free(drs);
        prim_prg_list_destroy(drs);
    });
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(kt::joined(failures), "");
    EXPECT_EQ(rp_answers, "10.0.0.1 Invalid 11") << "the first RP entry of the group wins";
    EXPECT_EQ(dr_answers, "111");
}

// Three RPs, the second and third not registered: both listed in order in
// the log entry, then the run ends; a second call in the same run returns
// at once.
TEST_F(IpPimSmSupport, RpValidationListsTheUnregisteredOncePerRun) {
    static std::string s_second;
    // A host and a router joined by one link, the least that gives the network registered
    // interface addresses to check against.
    auto scenario = [] {
        ipscn::Scenario s;
        s.extra = iptr::kLinkModels;
        s.nodes = {iptr::node("A", "ip_host"), iptr::node("R", "ip_router")};
        s.links = {iptr::link("ppp", "A", 0, "R", 0)};
        return s;
    };
    // Builds an RP list in the given order, with each RP serving the same group. The caller frees
    // the records and then the list.
    auto rp_list = [](std::vector<IpT_Address> rps) {
        PrgT_List *list = prim_prg_list_create();
        for (IpT_Address a : rps) {
            IpT_Pim_Sm_Rp_Info *info = ip_pim_sm_rp_info_alloc();
            info->grp_addr = addr(224, 1, 1, 1);
            info->rp_addr = a;
            prim_prg_list_insert(list, info, PRGC_LISTPOS_TAIL);
        }
        return list;
    };
    // Reads the address of A's first interface from the running simulation, so the valid RP
    // doesn't depend on how addresses are assigned. It works only inside a run.
    auto registered = [] {
        auto *table = iprt::svar<PrgT_List *>("A.ip", "interface_table_ptr");
        return static_cast<IpT_Interface_Info *>(prim_prg_list_access(table, 0))->addr_range->address;
    };
    const Loghandle none{};
    // First run: all registered, then the second call with bad ones returns at once.
    const ipscn::Outcome once = ipscn::run(scenario(), [&] {
        PrgT_List *good = rp_list({registered()});
        // This call uses up the run's one validation, and it passes because its only address is
        // registered.
        ip_pim_sm_rp_addr_validate(good, none);
        PrgT_List *bad = rp_list({addr(10, 77, 0, 1)});
        const bool same = ip_pim_sm_rp_addr_validate(bad, none) == bad;
        for (PrgT_List *l : {good, bad}) {
            prim_prg_list_free(l);
            prim_prg_list_destroy(l);
        }
        return std::string(same ? "returned" : "other");
    });
    ASSERT_EQ(once.result.status, 0) << once.fatal();
    EXPECT_EQ(once.checked, "returned\n");
    // Static because the run ends inside the validation, leaving the release hook to free the
    // list.
    static PrgT_List *s_list;
    tm_hooks()["probe:release"] = [](TmHookCtx &) {  // the run ends inside the check
        prim_prg_list_free(s_list);
        prim_prg_list_destroy(s_list);
    };
    testing::internal::CaptureStderr();
    const ipscn::Outcome o = ipscn::run(scenario(), [&] {
        // This is a new run, so the validation is due again. The registered address comes first to
        // show that it is left out of the report.
        s_list = rp_list({registered(), addr(10, 77, 0, 1), addr(10, 77, 0, 2)});
        Loghandle log = prim_prg_log_handle_create(0, "PIM-SM", "Configuration_Error", 25);
        // The run ends in this call. The text returned after it would appear only if the
        // validation let the bad addresses through.
        ip_pim_sm_rp_addr_validate(s_list, log);
        return std::string("not ended");
    });
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(o.result.status, 1);
    EXPECT_EQ(o.fatal(), kt::joined({"Error in PIM-SM support code: ", "Invalid Rendezvous Point address(s) specified.",
                                     "Check simulation log messages from the PIM-SM model for more information.",
                                     "Simulation Logging can be enabled/disabled in the Simulation Editor."}));
    // Both bad addresses must share a single log entry.
    ASSERT_EQ(o.logs.size(), 1u);
    EXPECT_EQ(o.logs[0],
              "ERROR(S):\n The following Rendezvous Point (RP) IP\n address(s) are invalid.\n\t1.\t10.77.0.1\n\t2.\t"
              "10.77.0.2\n\nACTION(S):\n Terminating the simulation.\n\nSUGGESTION(S):\n Make sure that the above IP "
              "address(s) are valid.\n A valid IP address is one which is assigned to\n any valid IP interface in the "
              "network. A valid\n IP interface is one which is attached to a link.\n\n");
}

}  // namespace
