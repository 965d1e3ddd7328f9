/*
 * peg.cpp: the packet error generator `peg`.
 *
 * States: INIT (forced) -> wait (unforced); wait leaves for Send_Data on a
 * datagram on input stream 2 and for Recv_Data on one on input stream 1;
 * both return to wait.
 *
 * It keeps no state beyond its counters and never ends the simulation: a
 * datagram without "data" is reported by the summary builder and passes,
 * one that carries anything but a TCP segment passes untouched.
 */
#include "peg.h"

#include <cstdio>

#include "nmu_tan.h"

#include "sim_fsm.h"

namespace {

/* The state block, in the order of its named variables. */
struct PegT_Sv {
    int fsm_position;
    Ici *send_iciptr; /* the ICI of the last send-direction datagram */
    int send_total_pkcnt;
    int recv_total_pkcnt;
    int send_drop_pkcnt;
    int recv_drop_pkcnt; /* stays 0 */
    Stathandle send_total_pkcnt_stathandle;
    Stathandle send_drop_pkcnt_stathandle;
    Stathandle recv_total_pkcnt_stathandle;
    Stathandle recv_drop_pkcnt_stathandle;
    Ici *recv_iciptr;   /* the ICI of the last receive-direction datagram */
    int send_drop_rate; /* not 0: drop in the send direction */
    int recv_drop_rate; /* has no effect */
};

using Sv = PegT_Sv;
using Tv = SimT_Fsm_No_Temps;

/* Seconds 3 and 4 of every 5: [5m + 3, 5m + 5) of the time truncated to
 * whole seconds. */
bool peg_drop_window(double t) { return (long long)t % 5 >= 3; }

/* Reads an integer attribute of the module; an absent one reads 0. A
 * value that is not an integer ends the run naming the module and the
 * attribute: reading it as 0 would turn dropping off without a word. */
void peg_rate_read(const char *attr, int *out) {
    const Objid self = prim_id_self();
    *out = 0;
    if (!prim_ima_obj_attr_exists(self, attr) || prim_ima_obj_attr_get(self, attr, out) == -1) return;
    char module[NmuC_Tan_Hname_Size] = "";
    nmu_tan_hname_get(self, NMU_TEXT_BUF(module));
    double value = 0.0;
    char value_text[64] = "";
    if (prim_ima_obj_attr_get(self, attr, &value) == -1) std::snprintf(value_text, sizeof value_text, " (%g)", value);
    char line[NmuC_Tan_Hname_Size + 192];
    std::snprintf(line, sizeof line, "peg (%s): the attribute \"%s\" is not an integer%s.", module, attr,
                  value_text);
    prim_sim_end(line, NULL, NULL, NULL);
}

void init_enter(Sv *sv, Tv *) {
    sv->send_total_pkcnt_stathandle = prim_stat_reg("send_total_pkcnt", -1, PRIMC_STAT_LOCAL);
    sv->send_drop_pkcnt_stathandle = prim_stat_reg("send_drop_pkcnt", -1, PRIMC_STAT_LOCAL);
    sv->recv_total_pkcnt_stathandle = prim_stat_reg("recv_total_pkcnt", -1, PRIMC_STAT_LOCAL);
    sv->recv_drop_pkcnt_stathandle = prim_stat_reg("recv_drop_pkcnt", -1, PRIMC_STAT_LOCAL);
    sv->send_total_pkcnt = 0;
    sv->recv_total_pkcnt = 0;
    sv->send_drop_pkcnt = 0;
    sv->recv_drop_pkcnt = 0;
    peg_rate_read("peg_send_drop_rate", &sv->send_drop_rate);
    peg_rate_read("peg_recv_drop_rate", &sv->recv_drop_rate);
    prim_stat_write(sv->send_total_pkcnt_stathandle, 0.0);
    prim_stat_write(sv->send_drop_pkcnt_stathandle, 0.0);
    prim_stat_write(sv->recv_total_pkcnt_stathandle, 0.0);
    prim_stat_write(sv->recv_drop_pkcnt_stathandle, 0.0);
    std::printf("Send Drop Rate: %d\n", sv->send_drop_rate);
    std::printf("Recv Drop Rate: %d\n", sv->recv_drop_rate);
}

void send_enter(Sv *sv, Tv *) {
    Packet *pk =
        snDgramTake(PegC_Strm_Send_In, &sv->send_iciptr, &sv->send_total_pkcnt, sv->send_total_pkcnt_stathandle);
    if (pk == NULL) return;
    Ici *ici = sv->send_iciptr;
    SnoopT_Tcp_Info info;
    const bool segment = !snIsOtherPayload(pk) && pegGetTcpInfo(pk, &info) == 0;
    if (segment && !info.syn && !info.fin && sv->send_drop_rate != 0 && peg_drop_window(prim_sim_time())) {
        sv->send_drop_pkcnt++;
        std::printf("Packet droped.  send_total_pkcnt == %d && \n", sv->send_total_pkcnt);
        prim_stat_write(sv->send_drop_pkcnt_stathandle, (double)sv->send_drop_pkcnt);
        prim_pk_destroy(pk);
        return;
    }
    snDgramForward(pk, PegC_Strm_Send_Out, ici);
}

void recv_enter(Sv *sv, Tv *) {
    Packet *pk =
        snDgramTake(PegC_Strm_Recv_In, &sv->recv_iciptr, &sv->recv_total_pkcnt, sv->recv_total_pkcnt_stathandle);
    if (pk == NULL) return;
    Ici *ici = sv->recv_iciptr;
    SnoopT_Tcp_Info info;
    if (!snIsOtherPayload(pk)) pegGetTcpInfo(pk, &info);
    sv->recv_drop_rate = 0;
    snDgramForward(pk, PegC_Strm_Recv_Out, ici);
}

bool send_side(const Sv *, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_STRM && prim_intrpt_strm() == PegC_Strm_Send_In;
}
bool recv_side(const Sv *, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_STRM && prim_intrpt_strm() == PegC_Strm_Recv_In;
}

enum { St_Init, St_Wait, St_Send_Data, St_Recv_Data };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, St_Wait}};
constexpr Tr wait_tr[] = {{send_side, nullptr, St_Send_Data}, {recv_side, nullptr, St_Recv_Data}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "INIT", SimC_Fsm_Forced, init_enter, nullptr, to_wait},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, nullptr, wait_tr},
    {St_Send_Data, "Send_Data", SimC_Fsm_Forced, send_enter, nullptr, to_wait},
    {St_Recv_Data, "Recv_Data", SimC_Fsm_Forced, recv_enter, nullptr, to_wait},
};
constexpr SimT_Fsm_Svar svars[] = {
    SIM_FSM_SVAR(Sv, send_iciptr),
    SIM_FSM_SVAR(Sv, send_total_pkcnt),
    SIM_FSM_SVAR(Sv, recv_total_pkcnt),
    SIM_FSM_SVAR(Sv, send_drop_pkcnt),
    SIM_FSM_SVAR(Sv, recv_drop_pkcnt),
    SIM_FSM_SVAR(Sv, send_total_pkcnt_stathandle),
    SIM_FSM_SVAR(Sv, send_drop_pkcnt_stathandle),
    SIM_FSM_SVAR(Sv, recv_total_pkcnt_stathandle),
    SIM_FSM_SVAR(Sv, recv_drop_pkcnt_stathandle),
    SIM_FSM_SVAR(Sv, recv_iciptr),
    SIM_FSM_SVAR(Sv, send_drop_rate),
    SIM_FSM_SVAR(Sv, recv_drop_rate),
};
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = St_Init, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(peg, model)

int pegGetTcpInfo(Packet *dgram, SnoopT_Tcp_Info *info) { return snGetTcpInfo(dgram, info); }
