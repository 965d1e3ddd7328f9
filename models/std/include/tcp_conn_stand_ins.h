/*
 * tcp_conn_stand_ins.h: the recording stand-ins of the TCP connection's
 * functions that are not built yet (tcp_conn_stand_ins.cpp): the ACK test
 * and selective acknowledgement, under the names of tcp_conn_v3.h.
 *
 * Each stand-in appends one line to the run's call record,
 *   "<function> conn <conn_id>[ <arguments>]",
 * and otherwise does only what its callers rely on: tcp_ack_check answers
 * 1, tcp_send_window_update records the peer's window (snd_wl1, snd_wl2,
 * and snd_wnd shifted left by snd_scale) and the functions with results
 * answer 0 or NULL. The record is emptied before every run.
 */
#ifndef TCP_CONN_STAND_INS_H
#define TCP_CONN_STAND_INS_H

#include <string>
#include <vector>

/* The calls of the stand-ins in this run, in call order. */
std::vector<std::string> &tcp_conn_stand_in_calls(void);

#endif /* TCP_CONN_STAND_INS_H */
