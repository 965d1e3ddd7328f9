// tm_tcp_stub.cpp: a stand-in for a node's TCP manager, as the TCP
// application interface sees it (the interface's tests drive it).
//
// At its first invocation it enters the process registry as "protocol"
// "tcp" with "Local Port" pointing at its next-local-port counter (1024 at
// the start). It answers the interface's commands in the command ICI, as
// the manager does, and writes one journal line per command:
//   remote 1|2 (OPEN): "remote <code>: conn_id <c> local_port <l> rem_addr
//     <a> rem_port <r> tos <t>" with the values it read; then it writes the
//     next connection id (1, 2, ...) into "conn_id" and moves the counter to
//     the local port + 1 when that port is at least 1024 and at least the
//     counter; with the module attribute "refuse open" set it writes -1
//     instead and changes nothing;
//   remote 4 (RECEIVE): "remote 4: conn_id <c> num_pks <n>";
//   remote 5, 6 (CLOSE, ABORT): "remote <code>: conn_id <c>";
//   a packet on a stream (SEND): "stream <s>: conn_id <c> urgent <u> bits
//     <size>"; the packet is destroyed.
// The state variable last_ici is the ICI that came with the latest command
// or packet.
//
// The process registry is the model library's, which the test-model
// library links.
#include <string>

#include "nmu_pr.h"
#include "sim_fsm.h"
#include "tcp_api.h"
#include "tm_hooks.h"

namespace {

struct TmT_Tcp_Stub_Sv {
    int fsm_position;
    int local_port; /* published as "Local Port" */
    int next_conn_id;
    int refuse_open;
    Ici *last_ici;
};

int stub_ici_int(Ici *ici, const char *attr) {
    int value = -99;
    if (ici) prim_ici_attr_get(ici, attr, &value);
    return value;
}

std::string stub_n(long long v) { return std::to_string(v); }

void stub_open(TmT_Tcp_Stub_Sv *sv, Ici *ici, int code) {
    const int conn_id = stub_ici_int(ici, TcpC_Cmd_Conn_Id), local_port = stub_ici_int(ici, TcpC_Cmd_Local_Port);
    unsigned rem_addr = 0;
    if (ici) prim_ici_attr_get(ici, TcpC_Cmd_Rem_Addr, &rem_addr);
    tm_journal().push_back("remote " + stub_n(code) + ": conn_id " + stub_n(conn_id) + " local_port " +
                           stub_n(local_port) + " rem_addr " + stub_n(rem_addr) + " rem_port " +
                           stub_n(stub_ici_int(ici, TcpC_Cmd_Rem_Port)) + " tos " +
                           stub_n(stub_ici_int(ici, TcpC_Cmd_Type_Of_Service)));
    if (!ici) return;
    if (sv->refuse_open) {
        prim_ici_attr_set(ici, TcpC_Cmd_Conn_Id, -1);
        return;
    }
    prim_ici_attr_set(ici, TcpC_Cmd_Conn_Id, sv->next_conn_id++);
    if (local_port >= 1024 && local_port >= sv->local_port) sv->local_port = local_port + 1;
}

void init_enter(TmT_Tcp_Stub_Sv *sv, SimT_Fsm_No_Temps *) {
    sv->local_port = 1024;
    sv->next_conn_id = 1;
    prim_ima_obj_attr_get(prim_id_self(), "refuse open", &sv->refuse_open);
    NmuPrT_Process_Record *rec =
        nmu_pr_process_register(prim_topo_parent(prim_id_self()), prim_id_self(), prim_pro_self(), "tm_tcp_stub");
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "tcp", "Local Port", NmuPrC_Pointer, (void *)&sv->local_port,
                    (const char *)NULL);
}

void idle_exit(TmT_Tcp_Stub_Sv *sv, SimT_Fsm_No_Temps *) {
    Ici *ici = prim_intrpt_ici();
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        sv->last_ici = ici;
        const int strm = prim_intrpt_strm();
        Packet *pk = prim_pk_get(strm);
        tm_journal().push_back("stream " + stub_n(strm) + ": conn_id " + stub_n(stub_ici_int(ici, TcpC_Cmd_Conn_Id)) +
                               " urgent " + stub_n(stub_ici_int(ici, TcpC_Cmd_Urgent)) + " bits " +
                               stub_n(pk ? prim_pk_total_size_get(pk) : -1));
        if (pk) prim_pk_destroy(pk);
        return;
    }
    if (type != PRIMC_INTRPT_REMOTE) return;
    sv->last_ici = ici;
    const int code = prim_intrpt_code();
    if (code == 1 || code == 2) {
        stub_open(sv, ici, code);
        return;
    }
    std::string line = "remote " + stub_n(code) + ": conn_id " + stub_n(stub_ici_int(ici, TcpC_Cmd_Conn_Id));
    if (code == 4) line += " num_pks " + stub_n(stub_ici_int(ici, TcpC_Cmd_Num_Pks));
    tm_journal().push_back(line);
}

using Tr = SimT_Fsm_Transition<TmT_Tcp_Stub_Sv, SimT_Fsm_No_Temps>;
constexpr Tr init_tr[] = {{nullptr, nullptr, 1}};
constexpr Tr idle_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Tcp_Stub_Sv, SimT_Fsm_No_Temps> states[] = {
    {0, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, idle_tr},
};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(TmT_Tcp_Stub_Sv, local_port), SIM_FSM_SVAR(TmT_Tcp_Stub_Sv, last_ici)};
constexpr SimT_Fsm_Model<TmT_Tcp_Stub_Sv, SimT_Fsm_No_Temps> model = {
    .states = states, .initial_state = 0, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_tcp_stub, model)
