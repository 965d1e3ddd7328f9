/*
 * tcp_conn_stand_ins.cpp: recording stand-ins of the TCP connection's
 * functions that are not built yet (tcp_conn_stand_ins.h says what each
 * records and does).
 */
#include "tcp_conn_stand_ins.h"

#include <cstdarg>
#include <cstdio>

#include "sim_library.h"
#include "tcp_conn_v3.h"

namespace {

void tcp_stand_ins_reset(void) { tcp_conn_stand_in_calls().clear(); }
SIM_LIBRARY_RESET(tcp_stand_ins_reset);

/* Appends "<function> conn <id>" and the formatted arguments (fmt may be
 * NULL). The id comes from the connection's trace label, not its TCB,
 * which is gone when a connection is released at the end of the run. */
void tcp_stand_in_record(const char *function, const char *fmt = NULL, ...) {
    const TcpT_Conn_Sv *sv = tcp_conn_sv();
    int id = -1;
    if (sv != NULL) std::sscanf(sv->tcp_conn_id_str, "tcp_conn_id_%d", &id);
    char line[256];
    int n = std::snprintf(line, sizeof line, "%s conn %d", function, id);
    if (fmt != NULL && n > 0 && n < (int)sizeof line - 1) {
        line[n++] = ' ';
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(line + n, sizeof line - n, fmt, ap);
        va_end(ap);
    }
    tcp_conn_stand_in_calls().push_back(line);
}

}  // namespace

std::vector<std::string> &tcp_conn_stand_in_calls(void) {
    static std::vector<std::string> calls;
    return calls;
}

/* ---- acknowledgement processing ---- */

int tcp_ack_check(void) {
    tcp_stand_in_record("tcp_ack_check");
    return 1;
}
void tcp_fast_retrans(TcpT_Seq window) { tcp_stand_in_record("tcp_fast_retrans", "window %u", window); }
void tcp_send_window_update(TcpT_Seq wl1, TcpT_Seq wl2, TcpT_Seq window) {
    tcp_stand_in_record("tcp_send_window_update", "wl1 %u wl2 %u window %u", wl1, wl2, window);
    TcpT_Conn_Sv *sv = tcp_conn_sv();
    sv->snd_wl1 = wl1;
    sv->snd_wl2 = wl2;
    sv->snd_wnd = window << sv->snd_scale;
}

/* ---- selective acknowledgement ---- */

void tcp_sack_initialize(void) { tcp_stand_in_record("tcp_sack_initialize"); }
void tcp_sack_memory_free(void) { tcp_stand_in_record("tcp_sack_memory_free"); }
void tcp_sackoption_set(Packet *) { tcp_stand_in_record("tcp_sackoption_set"); }
void tcp_sacklist_print(void) { tcp_stand_in_record("tcp_sacklist_print"); }
void tcp_scoreboard_print(void) { tcp_stand_in_record("tcp_scoreboard_print"); }
TcpT_Sack_Option *tcp_sackoption_get(Packet *) {
    tcp_stand_in_record("tcp_sackoption_get");
    return NULL;
}
void tcp_scoreboard_update_sack(TcpT_Sack_Option *) { tcp_stand_in_record("tcp_scoreboard_update_sack"); }
void tcp_scoreboard_update_newack(TcpT_Seq ack) { tcp_stand_in_record("tcp_scoreboard_update_newack", "ack %u", ack); }
void tcp_scoreboard_clear(void) { tcp_stand_in_record("tcp_scoreboard_clear"); }
TcpT_Sackblock *tcp_scoreboard_find_retransmission(int amount) {
    tcp_stand_in_record("tcp_scoreboard_find_retransmission", "amount %d", amount);
    return NULL;
}
void tcp_sacklist_update_block(TcpT_Seq start, TcpT_Seq end) {
    tcp_stand_in_record("tcp_sacklist_update_block", "start %u end %u", start, end);
}
void tcp_sacklist_update_newack(TcpT_Seq rcv_nxt) {
    tcp_stand_in_record("tcp_sacklist_update_newack", "rcv_nxt %u", rcv_nxt);
}
void tcp_sacklist_clear(void) { tcp_stand_in_record("tcp_sacklist_clear"); }
