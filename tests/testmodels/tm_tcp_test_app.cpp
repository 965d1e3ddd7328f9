// tm_tcp_test_app.cpp: tcp_test_app, a scripted application above TCP: a
// user of the TCP application interface on a module with streams to and
// from its node's TCP module.
//
// The module's compound "script" holds one command per row, run at the
// row's "time" (rows of equal time in row order). "action":
//   "open" / "listen": an active / passive OPEN through a new handle (the
//     connection's index is the number of opens before it): "remote
//     address" (text, "0.0.0.0"), "remote port" (-1), "local port" (-1:
//     the counter's value), "type of service" (0);
//   "send": "count" (1) packets of "size" octets (1) on connection
//     "connection" (0), with "urgent" (toggle) written into the command ICI;
//     all at once, or paced: with "interval" (seconds, > 0) one packet at
//     the row's time and one every interval after it; with "outstanding"
//     (octets, > 0) as many as keep at most that many octets sent that the
//     far end's tcp_test_app has not yet taken (at least one packet when
//     none is outstanding), the rest as the far end takes them. A row
//     naming both is paced by "interval";
//   "receive": RECEIVE of "count" packets on "connection";
//   "close", "abort": on "connection";
//   "journal": "keep" (1): 0 keeps no journal lines from the row on, 1
//     keeps them again (long runs that no test reads).
// A row with "conn_id" sends its command with a command ICI of its own
// whose "conn_id" is that value (an OPEN then also names "local port",
// "remote address", "remote port" and "type of service" itself), for
// commands that name connections the application does not hold.
// Each "tcp_open_ind" is answered with the module's "accept status" (0).
// The script starts one step after the module's first invocation, after
// TCP's own start-up step; with the module's "immediate start" (0) set,
// rows of time 0 run in that first invocation instead, before TCP's
// start-up step has come.
//
// Journal lines, <m> "<node>.<module>", times "%g":
//   "<m> open <k> at <t>: conn_id <id>" (k: the connection, or "raw");
//   "<m> status at <t>: conn_id <c> status <s> urgent <u>" (remote code 0);
//   "<m> open ind at <t>: conn id <c> rem addr <a> rem port <p> accept <s>";
//   "<m> packet at <t>: bytes <n> created <t> id <i> conn_id <c> status <s>
//     urgent <u>" (a packet delivered on a stream, then destroyed; every
//     packet waiting on the stream is taken at its interrupt, those before
//     the last one, sent quietly, as "... id <i> quiet");
//   "<m> remote <code> at <t>" for any other remote interrupt.
// It destroys every "tcp_status_ind" it receives; a "tcp_open_ind" stays
// the connection's, which reads it back and destroys it. The command ICIs
// are the module's until the run ends.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "sim_fsm.h"
#include "tcp_api.h"
#include "tm_hooks.h"
#include "tm_tcp.h"

namespace {

#define TmC_App_Max_Conns 64

/* Remote interrupt codes from this one up (with no ICI) wake the paced row
 * of the code's offset: the far end has taken some of its octets. */
#define TmC_App_Pace_Wake_Code 1000000

/* A paced "send" row's progress. */
struct TmT_App_Pace {
    int started;
    int left; /* packets still to send */
    int size; /* octets per packet */
    double interval;
    long long limit;       /* octets outstanding at most ("outstanding" rows) */
    long long outstanding; /* octets sent that the far end has not taken */
    int wake_pending;      /* a wake-up interrupt is on its way */
    int row;
    Objid app;
    TcpT_Api_Handle *h;
};

struct TmT_Tcp_App_Sv {
    int fsm_position;
    int registered;
    TcpT_Api_Handle base;
    TcpT_Api_Handle conns[TmC_App_Max_Conns];
    int conn_count;
    Ici *raw_icis[TmC_App_Max_Conns]; /* command ICIs of rows with "conn_id" */
    int raw_count;
    Objid *rows; /* owned */
    int row_count;
    TmT_App_Pace *paces; /* owned, one per row */
    int accept_status;
    int journal;
};

using Sv = TmT_Tcp_App_Sv;
using Tv = SimT_Fsm_No_Temps;

/* The packets of "outstanding" rows not yet taken at the far end, by tree
 * id (TCP hands the far end the packets it was given). */
std::unordered_map<int, TmT_App_Pace *> &app_in_flight() {
    static std::unordered_map<int, TmT_App_Pace *> in_flight;
    return in_flight;
}

void app_journal(const std::string &line) { tm_journal().push_back(tm_module_label() + " " + line); }

std::string app_now() { return tm_time_text(prim_sim_time()); }

[[noreturn]] void app_error(const std::string &line) {
    const std::string who = "Error in scripted TCP application (tcp_test_app), module " + tm_module_label() + ":";
    prim_sim_end(who.c_str(), line.c_str(), NULL, NULL);
}

int app_ici_int(Ici *ici, const char *attr) {
    int v = -99;
    if (ici != NULL) prim_ici_attr_get(ici, attr, &v);
    return v;
}

/* A handle whose command ICI is a new one of the row's, with "conn_id". */
TcpT_Api_Handle *app_raw_handle(Sv *sv, Objid row, TcpT_Api_Handle *scratch) {
    if (sv->raw_count >= TmC_App_Max_Conns) app_error("too many rows with \"conn_id\".");
    Ici *ici = prim_ici_create(TcpC_Command_Ici_Format);
    sv->raw_icis[sv->raw_count++] = ici;
    prim_ici_attr_set(ici, TcpC_Cmd_Conn_Id, tm_row_value(row, "conn_id", 0));
    *scratch = tcp_intf_hndl_copy(sv->base);
    scratch->command_ici = ici;
    return scratch;
}

TcpT_Api_Handle *app_conn(Sv *sv, Objid row, int index) {
    const int k = tm_row_value(row, "connection", 0);
    if (k < 0 || k >= sv->conn_count)
        app_error("row " + std::to_string(index) + " of \"script\": no connection " + std::to_string(k) + ".");
    return &sv->conns[k];
}

void app_open(Sv *sv, Objid row, int passive) {
    const int command = passive ? TcpC_Command_Passive_Open : TcpC_Command_Active_Open;
    const IpT_Address rem = ip_address_create(tm_row_text(row, "remote address", "0.0.0.0").c_str());
    const int rem_port = tm_row_value(row, "remote port", -1), local_port = tm_row_value(row, "local port", -1);
    const int tos = tm_row_value(row, "type of service", 0);
    if (tm_row_has(row, "conn_id")) {
        TcpT_Api_Handle scratch;
        Ici *ici = app_raw_handle(sv, row, &scratch)->command_ici;
        prim_ici_attr_set(ici, TcpC_Cmd_Local_Port, local_port);
        prim_ici_attr_set(ici, TcpC_Cmd_Rem_Addr, rem);
        prim_ici_attr_set(ici, TcpC_Cmd_Rem_Port, rem_port);
        prim_ici_attr_set(ici, TcpC_Cmd_Type_Of_Service, tos);
        Ici *before = prim_ici_install(ici);
        prim_intrpt_force_remote(command, scratch.tcp_objid);
        prim_ici_install(before);
        if (sv->journal)
            app_journal("open raw at " + app_now() + ": conn_id " + std::to_string(app_ici_int(ici, TcpC_Cmd_Conn_Id)));
        return;
    }
    if (sv->conn_count >= TmC_App_Max_Conns) app_error("too many connections.");
    TcpT_Api_Handle *h = &sv->conns[sv->conn_count];
    *h = tcp_intf_hndl_copy(sv->base);
    const int k = sv->conn_count++;
    const int id = tcp_connection_open(h, rem, rem_port, local_port, command, tos);
    if (sv->journal) app_journal("open " + std::to_string(k) + " at " + app_now() + ": conn_id " + std::to_string(id));
}

/* Sends what the paced row may send now: one packet per interval, or up to
 * its limit of outstanding octets. */
void app_pace_step(TmT_App_Pace *pace) {
    pace->wake_pending = 0;
    if (pace->interval > 0.0) {
        if (pace->left <= 0) return;
        tcp_data_send(pace->h, prim_pk_create((Pk_Size)pace->size * 8));
        if (--pace->left > 0) prim_intrpt_schedule_self(prim_sim_time() + pace->interval, pace->row);
        return;
    }
    while (pace->left > 0 && (pace->outstanding == 0 || pace->outstanding + pace->size <= pace->limit)) {
        Packet *pk = prim_pk_create((Pk_Size)pace->size * 8);
        app_in_flight()[prim_pk_tree_id(pk)] = pace;
        pace->outstanding += pace->size;
        pace->left--;
        tcp_data_send(pace->h, pk);
    }
}

/* The far end's side of an "outstanding" row: pk, taken here, is no longer
 * outstanding at its sender, which is woken when it waits for room. */
void app_pace_taken(Packet *pk) {
    auto &in_flight = app_in_flight();
    if (in_flight.empty()) return;
    const auto it = in_flight.find(prim_pk_tree_id(pk));
    if (it == in_flight.end()) return;
    TmT_App_Pace *pace = it->second;
    in_flight.erase(it);
    pace->outstanding -= pace->size;
    if (pace->left > 0 && !pace->wake_pending) {
        pace->wake_pending = 1;
        Ici *before = prim_ici_install(NULL);
        prim_intrpt_schedule_remote(prim_sim_time(), TmC_App_Pace_Wake_Code + pace->row, pace->app);
        prim_ici_install(before);
    }
}

/* Starts a "send" row with "interval" or "outstanding"; 0 when the row is
 * not paced. */
int app_pace_start(Sv *sv, Objid row, int index, TcpT_Api_Handle *h, int count, int size) {
    const double interval = tm_row_value(row, "interval", 0.0);
    const double limit = tm_row_value(row, "outstanding", 0.0);
    if (!(interval > 0.0) && !(limit > 0.0)) return 0;
    TmT_App_Pace *pace = &sv->paces[index];
    pace->started = 1;
    pace->left = count;
    pace->size = size;
    pace->interval = interval > 0.0 ? interval : 0.0;
    pace->limit = (long long)limit;
    pace->row = index;
    pace->app = prim_id_self();
    pace->h = h;
    app_pace_step(pace);
    return 1;
}

void app_row_run(Sv *sv, int index) {
    const Objid row = sv->rows[index];
    const std::string action = tm_row_text(row, "action", "");
    if (!sv->registered) {
        sv->base = tcp_app_register(prim_id_self());
        sv->registered = 1;
        if (sv->base.tcp_objid == PRIMC_OBJID_INVALID) app_error("no TCP module in this node.");
    }
    if (action == "open" || action == "listen") {
        app_open(sv, row, action == "listen");
        return;
    }
    if (action == "journal") {
        sv->journal = tm_row_value(row, "keep", 1) != 0;
        return;
    }
    TcpT_Api_Handle scratch;
    TcpT_Api_Handle *h = tm_row_has(row, "conn_id") ? app_raw_handle(sv, row, &scratch) : app_conn(sv, row, index);
    if (action == "send") {
        prim_ici_attr_set(h->command_ici, TcpC_Cmd_Urgent, tm_row_value(row, "urgent", 0));
        const int count = tm_row_value(row, "count", 1), size = tm_row_value(row, "size", 1);
        if (tm_row_has(row, "conn_id") || !app_pace_start(sv, row, index, h, count, size))
            for (int i = 0; i < count; ++i) tcp_data_send(h, prim_pk_create((Pk_Size)size * 8));
    } else if (action == "receive") {
        tcp_receive_command_send(h, tm_row_value(row, "count", 1));
    } else if (action == "close") {
        tcp_connection_close(h);
    } else if (action == "abort") {
        tcp_connection_abort(h);
    } else {
        app_error("row " + std::to_string(index) + " of \"script\": unknown \"action\" \"" + action + "\".");
    }
}

/* Schedules every row at its time; with at_once, runs those of the current
 * time now, in row order. */
void app_script_schedule(Sv *sv, bool at_once) {
    const std::vector<Objid> rows = tm_script_rows(prim_id_self());
    sv->row_count = (int)rows.size();
    sv->rows = static_cast<Objid *>(prim_prg_mem_alloc(sizeof(Objid) * (rows.size() + 1)));
    for (int i = 0; i < sv->row_count; ++i) sv->rows[i] = rows[i];
    sv->paces = static_cast<TmT_App_Pace *>(prim_prg_mem_alloc(sizeof(TmT_App_Pace) * (rows.size() + 1)));
    memset(sv->paces, 0, sizeof(TmT_App_Pace) * (rows.size() + 1));
    for (int i = 0; i < sv->row_count; ++i) {
        double t = 0.0;
        if (!prim_ima_obj_attr_get(rows[i], "time", &t)) app_error("row " + std::to_string(i) + " has no \"time\".");
        if (at_once && t <= prim_sim_time())
            app_row_run(sv, i);
        else
            prim_intrpt_schedule_self(t, i);
    }
}

void init_enter(Sv *sv, Tv *) {
    sv->accept_status = 0;
    prim_ima_obj_attr_get(prim_id_self(), "accept status", &sv->accept_status);
    sv->journal = 1;
    int immediate = 0;
    prim_ima_obj_attr_get(prim_id_self(), "immediate start", &immediate);
    if (immediate)
        app_script_schedule(sv, true);
    else
        prim_intrpt_schedule_self(prim_sim_time(), -1);
}

void app_status_record(Sv *sv, Ici *ind) {
    if (!sv->journal) return;
    app_journal("status at " + app_now() + ": conn_id " + std::to_string(app_ici_int(ind, TcpC_Status_Conn_Id)) +
                " status " + std::to_string(app_ici_int(ind, TcpC_Status_Status)) + " urgent " +
                std::to_string(app_ici_int(ind, TcpC_Status_Urgent)));
}

void wait_exit(Sv *sv, Tv *) {
    const int type = prim_intrpt_type();
    Ici *ici = prim_intrpt_ici();
    if (type == PRIMC_INTRPT_SELF) {
        const int code = prim_intrpt_code();
        if (code == -1)
            app_script_schedule(sv, false);
        else if (code >= 0 && code < sv->row_count && sv->paces[code].started)
            app_pace_step(&sv->paces[code]);
        else if (code >= 0 && code < sv->row_count)
            app_row_run(sv, code);
    } else if (type == PRIMC_INTRPT_STRM) {
        /* Packets sent quietly wait ahead of the one that interrupts. */
        const int strm = prim_intrpt_strm();
        for (int left = prim_strm_pk_count(strm); left > 0; --left) {
            Packet *pk = prim_pk_get(strm);
            if (pk == NULL) break;
            app_pace_taken(pk);
            if (!sv->journal) {
                prim_pk_destroy(pk);
                continue;
            }
            const std::string ind = left > 1 ? " quiet"
                                             : " conn_id " + std::to_string(app_ici_int(ici, TcpC_Status_Conn_Id)) +
                                                   " status " + std::to_string(app_ici_int(ici, TcpC_Status_Status)) +
                                                   " urgent " + std::to_string(app_ici_int(ici, TcpC_Status_Urgent));
            app_journal("packet at " + app_now() + ": bytes " +
                        std::to_string((long long)prim_pk_total_size_get(pk) / 8) + " created " +
                        tm_time_text(prim_pk_creation_time_get(pk)) + " id " + std::to_string(prim_pk_id(pk)) + ind);
            prim_pk_destroy(pk);
        }
        if (ici != NULL) prim_ici_destroy(ici);
    } else if (type == PRIMC_INTRPT_REMOTE && ici == NULL && prim_intrpt_code() >= TmC_App_Pace_Wake_Code &&
               prim_intrpt_code() - TmC_App_Pace_Wake_Code < sv->row_count) {
        app_pace_step(&sv->paces[prim_intrpt_code() - TmC_App_Pace_Wake_Code]);
    } else if (type == PRIMC_INTRPT_REMOTE) {
        char format[PRIMC_NAME_SIZE] = "";
        if (ici != NULL) prim_ici_format(ici, format);
        const std::string f = format;
        if (f == TcpC_Open_Ind_Ici_Format) {
            prim_ici_attr_set(ici, TcpC_Open_Accept_Status, sv->accept_status);
            IpT_Address rem = 0;
            prim_ici_attr_get(ici, TcpC_Open_Rem_Addr, &rem);
            if (sv->journal)
                app_journal("open ind at " + app_now() + ": conn id " +
                            std::to_string(app_ici_int(ici, TcpC_Open_Conn_Id)) + " rem addr " +
                            ip_address_dotted(rem) + " rem port " +
                            std::to_string(app_ici_int(ici, TcpC_Open_Rem_Port)) + " accept " +
                            std::to_string(sv->accept_status));
        } else if (f == TcpC_Status_Ind_Ici_Format) {
            app_status_record(sv, ici);
            prim_ici_destroy(ici);
        } else if (sv->journal) {
            app_journal("remote " + std::to_string(prim_intrpt_code()) + " at " + app_now());
        }
    }
}

void app_release(Sv *sv) {
    for (int i = 0; i < sv->conn_count; ++i)
        if (sv->conns[i].command_ici != NULL) prim_ici_destroy(sv->conns[i].command_ici);
    for (int i = 0; i < sv->raw_count; ++i) prim_ici_destroy(sv->raw_icis[i]);
    if (sv->rows != NULL) prim_prg_mem_free(sv->rows);
    sv->rows = NULL;
    if (sv->paces != NULL) {
        /* Packets still on their way no longer count against this module. */
        auto &in_flight = app_in_flight();
        for (auto it = in_flight.begin(); it != in_flight.end();)
            it = it->second >= sv->paces && it->second < sv->paces + sv->row_count + 1 ? in_flight.erase(it) : ++it;
        prim_prg_mem_free(sv->paces);
    }
    sv->paces = NULL;
    sv->conn_count = sv->raw_count = 0;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{nullptr, nullptr, 1}};
constexpr Tr wait_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {0, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {1, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
};
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = 0, .terminate = app_release, .release = app_release};

}  // namespace

SIM_FSM_MODEL_EXPORT(tcp_test_app, model)
