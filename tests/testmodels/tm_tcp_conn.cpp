// tm_tcp_conn.cpp: the recording stand-in of the connection process
// tcp_conn_v3 (tm_tcp.h says what it records and how it ends). Everything
// but the model's entry points is internal, so that the stand-in never
// takes the place of a function of the model library.
#include <cstdio>
#include <string>

#include "ip_addr_v4.h"
#include "nmu_dt.h"
#include "sim_fsm.h"
#include "tcp_api.h"
#include "tcp_manager_v3.h"
#include "tm_hooks.h"
#include "tm_tcp.h"

// Writes one journal line for each invocation of a connection process, taken from the manager's
// event and the connection block, and can then rename the block's state or end the process.
// init_enter picks up the block and parameters from parent memory and records the OPEN; being
// forced, "init" passes straight on to "wait", whose exit code records each later invocation. Both
// go through tm_conn_record, which matches the two static lists that tests fill by node,
// connection id, and event code or invocation number. A matching end entry destroys the process,
// and tm_conn_terminate then reports the end to the module.
std::vector<TmTcpConnEnd> &tm_tcp_conn_ends() {
    static std::vector<TmTcpConnEnd> ends;
    return ends;
}

std::vector<TmTcpConnState> &tm_tcp_conn_states() {
    static std::vector<TmTcpConnState> states;
    return states;
}

namespace {

struct TmT_Tcp_Conn_Sv {
    int fsm_position;
    TcpT_Conn_Block *tcb;
    TcpT_Params *params;
    int conn_id;
    // Copied at the OPEN, so the removal at the end uses that key even if the block's local_key
    // changes later.
    int key;
    int end_status;
    // Set by the first matching end entry, so a second match can neither replace end_status nor
    // destroy the process again.
    int ending;
    int invocations;
    char node[64];
};

using Sv = TmT_Tcp_Conn_Sv;
using Tv = SimT_Fsm_No_Temps;

std::string tm_conn_prefix(const Sv *sv) { return "conn " + std::string(sv->node) + " " + std::to_string(sv->conn_id); }

// The line is built before any rename, so a state name given for invocation 0 first shows in the
// line of invocation 1. Without an event, code, count and flags read -1.
void tm_conn_record(Sv *sv) {
    const TcpT_Mgr_Event *ev = static_cast<const TcpT_Mgr_Event *>(prim_pro_argmem_access());
    const TcpT_Conn_Block *t = sv->tcb;
    std::string pk = "none";
    if (ev != nullptr && ev->packet != nullptr) {
        char fmt[PRIMC_NAME_SIZE] = "";
        prim_pk_format(ev->packet, fmt);
        pk = std::string(fmt[0] ? fmt : "unformatted") + " " +
             std::to_string((long long)prim_pk_total_size_get(ev->packet));
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  ": code %d packet %s count %d flags %d state %s ports %d %d rem %s local %s keys %d %d tos %d "
                  "strm %d mss %d",
                  ev ? ev->code : -1, pk.c_str(), ev ? ev->count : -1, ev ? ev->flags : -1, t->state_name,
                  t->local_port, t->rem_port, ip_address_dotted(t->rem_addr).c_str(),
                  ip_address_dotted(t->local_addr).c_str(), t->local_key, t->remote_key, t->tos, t->app_strm,
                  sv->params->max_seg_size);
    tm_journal().push_back(tm_conn_prefix(sv) + line);
    for (const TmTcpConnState &st : tm_tcp_conn_states())
        if ((st.node.empty() || st.node == sv->node) && st.conn_id == sv->conn_id && st.invocation == sv->invocations)
            std::snprintf(sv->tcb->state_name, sizeof sv->tcb->state_name, "%s", st.state_name.c_str());
    sv->invocations++;
    if (ev == nullptr) return;
    // The packet goes only after its format and size have been put in the line.
    if (ev->packet != nullptr) prim_pk_destroy(ev->packet);
    for (const TmTcpConnEnd &e : tm_tcp_conn_ends())
        if ((e.node.empty() || e.node == sv->node) && e.conn_id == sv->conn_id && e.on_code == ev->code &&
            !sv->ending) {
            sv->ending = 1;
            // Stored before the destroy call because tm_conn_terminate sends and journals this
            // value.
            sv->end_status = e.status;
            prim_pro_destroy(prim_pro_self());
        }
}

void init_enter(Sv *sv, Tv *) {
    const TcpT_Conn_Ptc_Mem *mem = static_cast<const TcpT_Conn_Ptc_Mem *>(prim_pro_parmem_access());
    sv->tcb = mem->tcb;
    sv->params = mem->params;
    sv->conn_id = sv->tcb->conn_id;
    sv->key = sv->tcb->local_key;
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", sv->node, sizeof sv->node);
    tm_conn_record(sv);
}

void wait_exit(Sv *sv, Tv *) { tm_conn_record(sv); }

void tm_conn_terminate(Sv *sv) {
    nmu_dt_item_remove(sv->tcb->key_table, (NmuT_Dt_Key)sv->key);
    Ici *ind = prim_ici_create(TcpC_Status_Ind_Ici_Format);
    prim_ici_attr_set(ind, TcpC_Status_Conn_Id, sv->conn_id);
    prim_ici_attr_set(ind, TcpC_Status_Status, sv->end_status);
    // The indication is installed just for the scheduling call; putting the former ICI back keeps
    // later interrupts from carrying it.
    Ici *before = prim_ici_install(ind);
    prim_intrpt_schedule_remote(prim_sim_time(), TcpC_Mgr_Conn_Ended, prim_id_self());
    prim_ici_install(before);
    tm_journal().push_back(tm_conn_prefix(sv) + ": ended status " + std::to_string(sv->end_status));
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{nullptr, nullptr, 1}};
constexpr Tr wait_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {0, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {1, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states, .initial_state = 0, .terminate = tm_conn_terminate};

}  // namespace

SIM_FSM_MODEL_EXPORT(tcp_conn_v3, model)
