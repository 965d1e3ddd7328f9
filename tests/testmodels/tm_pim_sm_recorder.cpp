// tm_pim_sm_recorder.cpp: a recording stand-in of the PIM-SM process under
// its model name, ip_pim_sm, for tests of IP and IGMP that need no PIM-SM
// routing (and so no rendezvous-point table).
//
// It sets itself up at its first invocation ("setup" in the IP stand-ins'
// journal, ip_stand_in.h) and records every later one there. An invocation
// with argument memory is an IGMP router group's notification: it records
// "igmp join" or "igmp leave" with the interface index and "igmp group"
// with the group address, then frees the record. Any other invocation
// destroys the datagram handed to it through the parent memory ("dgram").
//
// A run gets it in place of the model library's ip_pim_sm when the
// test-model library is loaded before the model library
// (ipscn::pim_sm_recorder); its state blocks have a memory category of
// their own, so runs of both in one test process coexist.
#include "ip_igmp_support.h"
#include "ip_stand_in.h"

namespace {

using Sv = IpT_Child_Stand_In_Sv;
using Tv = SimT_Fsm_No_Temps;

void setup_enter(Sv *sv, Tv *) {
    sv->invocations = 1;
    ip_stand_in_event_write("ip_pim_sm", "setup", 0);
}

void wait_exit(Sv *sv, Tv *) {
    sv->invocations++;
    auto *note = static_cast<IpT_Igmp_Rte_Pim_Sm_Arg_Mem *>(prim_pro_argmem_access());
    if (note == NULL) {
        ip_child_stand_in_invoked("ip_pim_sm");
        return;
    }
    ip_stand_in_event_write("ip_pim_sm", note->request == IpC_Igmp_Pim_Sm_Join ? "igmp join" : "igmp leave",
                            note->intf_index);
    ip_stand_in_event_write("ip_pim_sm", "igmp group", (int)note->grp_addr);
    ip_igmp_rte_pim_sm_arg_mem_dealloc(note);
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{0, "init", SimC_Fsm_Forced, setup_enter, nullptr, to_wait},
                                             {1, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, invocations)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states, .initial_state = 0, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT_IN_CATEGORY(ip_pim_sm, model, "proc state vars (ip_pim_sm recorder)")
