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

long long tcp_stand_in_bits(Packet *pk) { return pk != NULL ? (long long)prim_pk_total_size_get(pk) : 0; }

}  // namespace

std::vector<std::string> &tcp_conn_stand_in_calls(void) {
    static std::vector<std::string> calls;
    return calls;
}

/* ---- receive path ---- */

void tcp_seg_receive(Packet *segment, int flags) {
    tcp_stand_in_record("tcp_seg_receive", "flags %d bits %lld", flags, tcp_stand_in_bits(segment));
}
void tcp_command_receive(int count) { tcp_stand_in_record("tcp_command_receive", "count %d", count); }
void tcp_rcv_buf_process(void) { tcp_stand_in_record("tcp_rcv_buf_process"); }
