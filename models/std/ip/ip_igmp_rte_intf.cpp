/*
 * ip_igmp_rte_intf.cpp: stand-in for the IGMP router-interface process, one
 * per multicast-enabled interface of a multicast router.
 *
 * At its first invocation it copies its argument block (interface address,
 * interface index, the node's PIM-SM process), which IP reuses and frees
 * at once, and records the set-up with the interface index; every later
 * invocation is recorded and the datagram handed over is destroyed. The
 * issue that builds the real model replaces this file.
 */
#include "ip_rte_v4.h"
#include "ip_stand_in.h"

namespace {

struct IpT_Igmp_Rte_Intf_Stand_In_Sv {
    int fsm_position;
    int invocations;
    IpT_Address intf_addr;
    int intf_index;
    Prohandle pim_sm_prohandle;
};

using Sv = IpT_Igmp_Rte_Intf_Stand_In_Sv;
using Tv = SimT_Fsm_No_Temps;

void setup_enter(Sv *sv, Tv *) {
    sv->invocations = 1;
    const IpT_Igmp_Rte_Intf_Arg_Mem *arg = (const IpT_Igmp_Rte_Intf_Arg_Mem *)prim_pro_argmem_access();
    sv->intf_index = -1;
    if (arg != NULL) {
        sv->intf_addr = arg->intf_addr;
        sv->intf_index = arg->intf_index;
        sv->pim_sm_prohandle = arg->pim_sm_prohandle;
    }
    ip_stand_in_event_write("ip_igmp_rte_intf", "setup", sv->intf_index);
}

void wait_exit(Sv *sv, Tv *) {
    sv->invocations++;
    ip_child_stand_in_invoked("ip_igmp_rte_intf");
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{"init", 1, setup_enter, nullptr, to_wait},
                                             {"wait", 0, nullptr, wait_exit, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, invocations), SIM_FSM_SVAR(Sv, intf_addr),
                                   SIM_FSM_SVAR(Sv, intf_index), SIM_FSM_SVAR(Sv, pim_sm_prohandle)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states, .initial_state = 0, .svars = svars};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_igmp_rte_intf, model)
