/*
 * ip_encap_v4.cpp: stand-in for the IP encapsulation process.
 *
 * It registers its module in the process registry with "protocol"
 * "ip_encap" (so that IP finds it and the streams between them) and
 * destroys every packet that reaches it with the route indication IP
 * attached to it, recording each in the stand-ins' journal with its input
 * stream. The issue that builds the real process
 * replaces this file.
 */
#include "ip_stand_in.h"
#include "nmu_pr.h"

namespace {

struct IpT_Encap_Stand_In_Sv {
    int fsm_position;
    int received;
};

using Sv = IpT_Encap_Stand_In_Sv;
using Tv = SimT_Fsm_No_Temps;

void init_enter(Sv *, Tv *) {
    const Objid module = prim_id_self();
    NmuPrT_Process_Record *record =
        nmu_pr_process_register(prim_topo_parent(module), module, prim_pro_self(), "ip_encap_v4");
    nmu_pr_attr_set(record, "protocol", NmuPrC_String, "ip_encap", (const char *)NULL);
}

bool is_strm(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }

void wait_exit(Sv *sv, Tv *) {
    const int strm = prim_intrpt_strm();
    Packet *pk = prim_pk_get(strm);
    if (pk == NULL) return;
    sv->received++;
    ip_stand_in_event_write("ip_encap_v4", "packet", strm);
    ip_stand_in_dgram_discard(pk);
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, 1}};
constexpr Tr wait_tr[] = {{is_strm, wait_exit, 1}, {nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{"init", 1, init_enter, nullptr, to_wait},
                                             {"wait", 0, nullptr, nullptr, wait_tr}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, received)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states, .initial_state = 0, .svars = svars};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_encap_v4, model)
