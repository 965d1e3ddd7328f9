// The RSVP interface process: its start-up writes the node's RSVP status
// (or a private 0) into the module memory, it disposes of every upcall it
// is given, and a request from an unknown transport id or a node with two
// RSVP processes ends the run.
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "rsvp_mem_support.h"
#include "tpal_intf_rsvp.h"

namespace {

class TpalIntfRsvp : public mt::FreshLibrary {};

struct Outcome {
    simk::RunResult run;
    int status_seen = -1;         // what word 3 pointed at after the start-up
    bool points_at_rsvp = false;  // at the registered int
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
