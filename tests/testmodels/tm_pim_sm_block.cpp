// tm_pim_sm_block.cpp: a process holding the PIM-SM state block, for the
// tests of the PIM-SM function block.
//
// Created as a child with an IpT_Ptc_Mem as parent memory, it sets up the
// parts of the block that the process's start-up would (its handles, the
// parent memory, an empty route table, 224.0.0.13, "interval" 2 s, the
// four control-traffic statistics, the log handles). Every invocation by
// another process runs the hook "tm_pim_sm_block" with the block current;
// a delivered interrupt (the data-rate timer) is written to the journal as
// "data rate timer <code> at <time>". When the run ends it frees the route
// table and the DR list.
#include <cstdio>

#include "ip_pim_sm.h"
#include "sim_fsm.h"
#include "tm_hooks.h"

namespace {

using Sv = IpT_Pim_Sm_Sv;
using Tv = SimT_Fsm_No_Temps;

void init_enter(Sv *sv, Tv *) {
    sv->own_ph = prim_pro_self();
    sv->own_process_id = prim_pro_id(sv->own_ph);
    sv->parent_ph = prim_pro_parent(sv->own_ph);
    sv->ip_ptc_mem_ptr = static_cast<IpT_Ptc_Mem *>(prim_pro_parmem_access());
    sv->mcast_rte_table_lptr = prim_prg_list_create();
    sv->all_pim_rte_mcast_addr = ip_address_create("224.0.0.13");
    sv->interval = 2.0;
    sv->locl_num_pim_sm_sent_bps_hndl = prim_stat_reg("PIM-SM.PIM-SM Control Traffic Sent (bits/sec)", -1, 0);
    sv->locl_num_pim_sm_sent_pps_hndl = prim_stat_reg("PIM-SM.PIM-SM Control Traffic Sent (packets/sec)", -1, 0);
    ip_pim_sm_sim_log_handles_init();
}

void wait_exit(Sv *, Tv *) {
    int mode = 0;
    prim_pro_invoker(prim_pro_self(), &mode);
    if (mode == 1) {
        auto it = tm_hooks().find("tm_pim_sm_block");
        TmHookCtx c{"tm_pim_sm_block", 1};
        if (it != tm_hooks().end()) it->second(c);
        return;
    }
    char line[64];
    std::snprintf(line, sizeof line, "data rate timer %d at %.9g", prim_intrpt_code(), prim_sim_time());
    tm_journal().push_back(line);
}

void tm_pim_sm_block_release(Sv *sv) {
    while (sv->mcast_rte_table_lptr != NULL && prim_prg_list_size(sv->mcast_rte_table_lptr) > 0)
        ip_pim_sm_rte_entry_dealloc(
            static_cast<IpT_Pim_Sm_Rte_Entry *>(prim_prg_list_remove(sv->mcast_rte_table_lptr, PRGC_LISTPOS_HEAD)));
    if (sv->mcast_rte_table_lptr != NULL) prim_prg_list_destroy(sv->mcast_rte_table_lptr);
    sv->mcast_rte_table_lptr = NULL;
    if (sv->dr_lptr != NULL) {
        prim_prg_list_free(sv->dr_lptr);
        prim_prg_list_destroy(sv->dr_lptr);
        sv->dr_lptr = NULL;
    }
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{0, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait},
                                             {1, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, to_wait}};
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = 0, .terminate = tm_pim_sm_block_release, .release = tm_pim_sm_block_release};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_pim_sm_block, model)
