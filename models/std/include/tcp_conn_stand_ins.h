/*
 * tcp_conn_stand_ins.h: the recording stand-ins of the TCP connection's
 * functions that are not built yet (tcp_conn_stand_ins.cpp): the receive
 * path, under the names of tcp_conn_v3.h.
 *
 * Each stand-in appends one line to the run's call record,
 *   "<function> conn <conn_id>[ <arguments>]"
 * (arguments: "flags <f> bits <n>" for tcp_seg_receive, "count <n>" for
 * tcp_command_receive), and otherwise does nothing. The record is emptied
 * before every run.
 */
#ifndef TCP_CONN_STAND_INS_H
#define TCP_CONN_STAND_INS_H

#include <string>
#include <vector>

/* The calls of the stand-ins in this run, in call order. */
std::vector<std::string> &tcp_conn_stand_in_calls(void);

#endif /* TCP_CONN_STAND_INS_H */
