// The RSVP interface process: its start-up writes the node's RSVP status
// (or a private 0) into the module memory and makes its log handle only
// on a node with RSVP, it disposes of every upcall it
// is given, and a request from an unknown transport id or a node with two
// RSVP processes ends the run.
#include <algorithm>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "results.h"
#include "rsvp_appl_intf.h"
#include "rsvp_mem_support.h"
#include "tm_hooks.h"
#include "tpal_intf_rsvp.h"
#include "tpal_rsvp_test_support.h"

namespace {

class TpalIntfRsvp : public mt::FreshLibrary {};

struct Outcome {
    simk::RunResult run;
    int status_seen = -1;         // what word 3 pointed at after the start-up
    bool points_at_rsvp = false;  // at the registered int
    int log_handles = 0;          // the configuration log handles the process made
};

// A TPAL stand-in that registers `rsvp_entries` "rsvp" processes of its node
// (each with "RSVP Status" at an int 1, the first `unreadable` of them
// without it), creates the child with module memory installed, starts it,
// and then invokes it with a request of transport id `req_id` (-1: none).
Outcome run_case(int rsvp_entries, int unreadable, int req_id) {
    static Outcome out;
    static int rsvp_status;
    static int entries, no_status, request_id;
    out = Outcome{};
    rsvp_status = 1;
    entries = rsvp_entries;
    no_status = unreadable;
    request_id = req_id;
    tm_hooks()["tpal"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        Objid self = prim_id_self(), node = prim_topo_parent(self);
        for (int i = 0; i < entries; ++i) {
            NmuPrT_Process_Record *rec = nmu_pr_process_register(node, self, prim_pro_self(), "rsvp");
            nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "rsvp", (const char *)NULL);
            if (i >= no_status) nmu_pr_attr_set(rec, "RSVP Status", NmuPrC_Pointer, &rsvp_status, (const char *)NULL);
        }
        static TpalT_Mod_Mem mem;
        mem = TpalT_Mod_Mem{};
        prim_pro_modmem_install(&mem);
        Prohandle child = prim_pro_create("tpal_intf_rsvp", nullptr);
        ASSERT_TRUE(prim_pro_valid(child));
        prim_pro_invoke(child, nullptr);
        ASSERT_NE(mem.rsvp_status_ptr, nullptr);
        out.status_seen = *mem.rsvp_status_ptr;
        out.points_at_rsvp = mem.rsvp_status_ptr == &rsvp_status;
        if (request_id >= 0) {
            TpalT_Rsvp_Arg arg = {request_id, nullptr, 0};
            prim_pro_invoke(child, &arg);
        }
    };
    kt::Scenario s;
    s.module("tpal");
    out.run = simk::run(mt::with_model_library(s.text()));
    for (const auto &h : simk::log_handles())
        out.log_handles += h.category == PRIMC_LOG_CONFIG && h.subject == "IP" &&
                           h.log_class == "Model_Configuration_Error" && h.limit == 25;
    return out;
}

TEST_F(TpalIntfRsvp, StartUpFindsTheNodesStatus) {
    struct Case {
        int entries, unreadable;
        int status;
        bool at_rsvp;
    };
    for (const Case &c : {Case{0, 0, 0, false}, Case{1, 0, 1, true}, Case{1, 1, 0, false}}) {
        SCOPED_TRACE(c.entries * 10 + c.unreadable);
        Outcome o = run_case(c.entries, c.unreadable, -1);
        ASSERT_EQ(o.run.status, 0) << o.run.error << kt::joined(o.run.fatal_lines);
        EXPECT_EQ(o.status_seen, c.status);
        EXPECT_EQ(o.points_at_rsvp, c.at_rsvp);
        EXPECT_EQ(o.log_handles, c.entries) << "a log handle only with an RSVP process";
    }
}

TEST_F(TpalIntfRsvp, FatalEnds) {
    Outcome two = run_case(2, 0, -1);
    EXPECT_NE(two.run.status, 0);
    EXPECT_EQ(two.run.fatal_lines, (std::vector<std::string>{"Error: Several processes found in the local node."}));
    Outcome unknown = run_case(0, 0, 2);
    EXPECT_NE(unknown.run.status, 0);
    EXPECT_EQ(unknown.run.fatal_lines,
              (std::vector<std::string>{"Error in RSVP Interface process (tpal_intf_rsvp).",
                                        "RSVP Interface process was invoked from an unknown TPAL process."}));
}

TEST_F(TpalIntfRsvp, UpcallFormat) {
    kt::std_library_register();
    Ici *ici = prim_ici_create("tpal_rsvp_ind");
    ASSERT_NE(ici, nullptr);
    for (const char *attr : {"Session", "Flow", "Sender List", "Outgoing Traffic", "RSVP Profile"}) {
        void *p = &ici;
        EXPECT_TRUE(prim_ici_attr_get(ici, attr, &p)) << attr;
        EXPECT_EQ(p, nullptr) << attr;
    }
    int sender = 0;
    EXPECT_TRUE(prim_ici_attr_get(ici, "Sender Object ID", &sender));
    EXPECT_EQ(sender, -1);
    prim_ici_destroy(ici);
}

// A Path upcall's copies go with their list and the ICI (no session
// matches it); a Resv Error upcall's ICI goes (its records are RSVP's).
// The fixture finds nothing left in use.
TEST_F(TpalIntfRsvp, UpcallsAreDisposedOf) {
    static Prohandle child;
    static int invocations;
    invocations = 0;
    tm_hooks()["tpal"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            static TpalT_Mod_Mem mem;
            mem = TpalT_Mod_Mem{};
            prim_pro_modmem_install(&mem);
            child = prim_pro_create("tpal_intf_rsvp", nullptr);
            prim_pro_invoke(child, nullptr);
            for (int code : {1, 4}) {
                Ici *ind = prim_ici_create(TpalC_Rsvp_Ind_Ici_Format);
                if (code == 1) {
                    RsvpT_Session *session = rsvp_mem_session_alloc();
                    session->protocol_id = 6;
                    prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Session, (void *)session);
                    prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Flow, (void *)rsvp_mem_tspec_alloc());
                    PrgT_List *senders = prim_prg_list_create();
                    prim_prg_list_insert(senders, rsvp_mem_sender_alloc(), PRGC_LISTPOS_TAIL);
                    prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Sender_List, (void *)senders);
                }
                prim_ici_install(ind);
                prim_intrpt_schedule_remote(1.0, code, prim_id_self());
                prim_ici_install(nullptr);
            }
            return;
        }
        invocations++;
        prim_pro_invoke(child, nullptr);
    };
    kt::Scenario s;
    s.module("tpal");
    const simk::RunResult r = simk::run(mt::with_model_library(s.text()));
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(invocations, 2);
}

}  // namespace

namespace {

// ---- the process among stand-ins: "tpal" a hook holding the module memory
// (no TCP or UDP session lists, no UDP address), "rsvp" the journaling
// RSVP stand-in, "upcaller" sending the upcalls as RSVP does ----

constexpr IpT_Address kDest = 0x0a000001;    // 10.0.0.1, the flow destination (this node)
constexpr IpT_Address kSender = 0x0a000002;  // 10.0.0.2, the Path's sender
constexpr int kSenderObjid = 777;

// One upcall as RSVP sends it: the flow destination {10.0.0.1, 5000,
// protocol}, a Path from 10.0.0.2 port 6000 of 50000/10000 (Path upcall)
// with the outgoing traffic when out_rate > 0; the sender list empty for
// a Wild Card Resv Error.
struct Upcall {
    int code;
    int protocol = 17;
    bool wild = false;
    double out_rate = 0.0;
    bool with_profile = false;  // the Resv Error carries the run's profile
};

int lines_with(const std::vector<std::string> &lines, const std::string &part) {
    int n = 0;
    for (const std::string &l : lines) n += l.find(part) != std::string::npos;
    return n;
}

struct StandInRun {
    simk::RunResult run;
    std::vector<std::string> downcalls;  // "<code> at <t>: <what it carries>"
    std::vector<std::string> odb;
    std::vector<std::string> logs;
};

StandInRun run_stand_ins(const Upcall &u, int profile_style = RsvpC_Style_Fixed_Filter,
                         std::vector<int> retry_ids = {}) {
    static Prohandle child;
    static Upcall up;
    static tprt::TestProfile prof;
    static int style;
    static std::vector<int> retry;
    up = u;
    style = profile_style;
    retry = std::move(retry_ids);
    tm_hooks()["tpal"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(0.5, 0);  // after the RSVP stand-in registered
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
            static TpalT_Mod_Mem mem;
            mem = TpalT_Mod_Mem{};
            prim_pro_modmem_install(&mem);
            child = prim_pro_create("tpal_intf_rsvp", nullptr);
            prim_pro_invoke(child, nullptr);
            return;
        }
        prim_pro_invoke(child, nullptr);  // as the dispatcher passes an upcall on
    };
    tm_hooks()["upcaller"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        const Objid tpal = kt::mod("tpal");
        Ici *ind = prim_ici_create(TpalC_Rsvp_Ind_Ici_Format);
        RsvpT_Session *session = rsvp_mem_session_alloc();
        *session = {kDest, 5000, up.protocol};
        PrgT_List *senders = prim_prg_list_create();
        if (!up.wild) {
            RsvpT_Sender *sender = rsvp_mem_sender_alloc();
            *sender = {kSender, 6000};
            prim_prg_list_insert(senders, sender, PRGC_LISTPOS_TAIL);
        }
        prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Session, (void *)session);
        prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Sender_List, (void *)senders);
        prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Sender_Objid, up.wild ? -1 : kSenderObjid);
        if (up.code == RsvpC_Ind_Path_Upcall_Code) {
            // The copies pass to the receiver.
            RsvpT_Tspec *flow = rsvp_mem_tspec_alloc();
            *flow = {50000.0, 10000.0};
            prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Flow, (void *)flow);
            if (up.out_rate > 0.0) {
                RsvpT_Tspec *out = rsvp_mem_tspec_alloc();
                *out = {up.out_rate, 1000.0};
                prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Outgoing_Traffic, (void *)out);
            }
            prim_ici_install(ind);
            prim_intrpt_schedule_remote(prim_sim_time(), up.code, tpal);
            prim_ici_install(nullptr);
            return;
        }
        // A Resv Error upcall lends RSVP's records for the forced interrupt.
        tprt::profile_make(prof, 0.0, style, {-1.0, -1.0}, {-1}, 0.2, retry);
        if (up.with_profile) prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Profile, (void *)&prof.profile);
        prim_ici_install(ind);
        prim_intrpt_force_remote(up.code, tpal);
        prim_ici_install(nullptr);
        while (prim_prg_list_size(senders) > 0)
            rsvp_mem_sender_dealloc(static_cast<RsvpT_Sender *>(prim_prg_list_remove(senders, PRGC_LISTPOS_HEAD)));
        prim_prg_list_destroy(senders);
        rsvp_mem_session_dealloc(session);
        tprt::profile_free(prof);
    };
    kt::Scenario s;
    s.module("tpal").module("rsvp", "tpal_test_rsvp").module("upcaller");
    StandInRun out;
    simk::RunOptions o = mt::with_model_library(s.text());
    o.debug = true;
    o.trace_labels = {"rsvp_app"};
    o.odb_sink = [&out](const std::string &l) { out.odb.push_back(l); };
    out.run = simk::run(o);
    for (const std::string &l : tm_journal()) {
        const size_t at = l.find(" downcall ");
        if (at != std::string::npos) out.downcalls.push_back(l.substr(at + 10));
    }
    for (const auto &e : simk::log_entries()) out.logs.push_back(e.text);
    return out;
}

// A Resv Error upcall: a retry part listing the sender retries after the
// retry time without a profile; one not listing it releases after the
// retry time; none releases at once. A Wild Card error (no sender, id -1)
// is retried only by a retry part listing -1. Without a profile the
// reservation is released at once, in the style its sender list shows.
TEST_F(TpalIntfRsvp, ResvErrorRetriesOrReleases) {
    const std::string flow = "session 10.0.0.1/5000/17 sender none flow none incoming none ";
    const struct {
        const char *what;
        Upcall upcall;
        int style;
        std::vector<int> retry_ids;
        std::string downcall;
    } cases[] = {
        {"retry part lists the sender",
         {4, 17, false, 0.0, true},
         2,
         {kSenderObjid},
         "2 at 1.2: " + flow + "descr 20000/10000 senders 10.0.0.2/6000 style 2 profile none"},
        {"retry part lists any sender",
         {4, 17, false, 0.0, true},
         3,
         {-1},
         "2 at 1.2: " + flow + "descr 20000/10000 senders 10.0.0.2/6000 style 3 profile none"},
        {"retry part without the sender",
         {4, 17, false, 0.0, true},
         2,
         {555},
         "3 at 1.2: " + flow + "descr none senders 10.0.0.2/6000 style 2 profile set"},
        {"no retry part",
         {4, 17, false, 0.0, true},
         2,
         {},
         "3 at 1: " + flow + "descr none senders 10.0.0.2/6000 style 2 profile set"},
        {"wild card, retry part lists -1",
         {4, 17, true, 0.0, true},
         1,
         {-1},
         "2 at 1.2: " + flow + "descr 20000/10000 senders - style 1 profile none"},
        {"wild card, retry part lists a sender",
         {4, 17, true, 0.0, true},
         1,
         {kSenderObjid},
         "3 at 1.2: " + flow + "descr none senders - style 1 profile set"},
        {"no profile, a sender",
         {4, 17, false, 0.0, false},
         2,
         {-1},
         "3 at 1: " + flow + "descr none senders 10.0.0.2/6000 style 2 profile none"},
        {"no profile, wild card",
         {4, 17, true, 0.0, false},
         2,
         {-1},
         "3 at 1: " + flow + "descr none senders - style 1 profile none"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        tm_reset();
        StandInRun r = run_stand_ins(k.upcall, k.style, k.retry_ids);
        ASSERT_EQ(r.run.status, 0) << r.run.error << kt::joined(r.run.fatal_lines);
        EXPECT_EQ(r.downcalls, std::vector<std::string>{k.downcall});
        const bool retried = k.downcall[0] == '2';
        EXPECT_EQ(lines_with(r.odb, "RSVP Interface process is scheduling the resv retry."), retried ? 1 : 0)
            << kt::joined(r.odb);
        EXPECT_EQ(lines_with(r.odb, "RSVP Inferface process will not re-attempt the reservation."), retried ? 0 : 1);
        if (retried) {
            // The retry's heading is one major paragraph that ends with
            // the time the retry leaves at.
            const std::vector<std::string> heading = {"*", "RSVP Interface process is scheduling the resv retry.",
                                                      "with the following parameters:", "Retry time: \t\t\t1.200000"};
            auto at = std::search(r.odb.begin(), r.odb.end(), heading.begin(), heading.end());
            EXPECT_NE(at, r.odb.end()) << kt::joined(r.odb);
        }
    }
}

// A Path upcall on a node without a UDP interface: the return flow's
// sender is the address the Path was sent to, announced although no
// session matches; without outgoing traffic nothing is sent. A flow
// destination of protocol 9 ends the run.
TEST_F(TpalIntfRsvp, PathUpcallWithoutSessions) {
    StandInRun back = run_stand_ins({1, 6, false, 30000.0, false});
    ASSERT_EQ(back.run.status, 0) << kt::joined(back.run.fatal_lines);
    EXPECT_EQ(back.downcalls, std::vector<std::string>{"1 at 1: session 10.0.0.2/6000/6 sender 10.0.0.1/5000 flow "
                                                       "30000/1000 incoming none descr none senders - style -1 "
                                                       "profile none"});
    EXPECT_EQ(lines_with(back.odb, "No reservation is to be made."), 1) << kt::joined(back.odb);
    tm_reset();
    StandInRun none = run_stand_ins({1, 17, false, 0.0, false});
    ASSERT_EQ(none.run.status, 0) << kt::joined(none.run.fatal_lines);
    EXPECT_TRUE(none.downcalls.empty()) << kt::joined(none.downcalls);
    tm_reset();
    StandInRun bad = run_stand_ins({1, 9, false, 0.0, false});
    EXPECT_NE(bad.run.status, 0);
    EXPECT_EQ(bad.run.fatal_lines, (std::vector<std::string>{"Error in RSVP Interface process (tpal_intf_rsvp).",
                                                             "RSVP Interface Process cannot identify",
                                                             "protocol ID in the request from RSVP"}));
}

}  // namespace
