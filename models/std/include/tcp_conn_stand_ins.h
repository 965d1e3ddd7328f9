/*
 * tcp_conn_stand_ins.h: the recording stand-ins of the TCP connection's
 * functions that are not built yet (tcp_conn_stand_ins.cpp): the ACK test,
 * the send path, the receive path, the acknowledgement, persist, SYN and
 * FIN functions and selective acknowledgement, under the names of
 * tcp_conn_v3.h.
 *
 * Each stand-in appends one line to the run's call record,
 *   "<function> conn <conn_id>[ <arguments>]"
 * (arguments: "seq <n> flags <f> data <bits|none>" for tcp_seg_send,
 * "flags <f> bits <n>" for tcp_command_send and tcp_seg_receive,
 * "count <n>" for tcp_command_receive, "flags <f>" for tcp_syn_send), and
 * otherwise does only what its callers rely on: tcp_ack_check answers 1,
 * tcp_command_send keeps the packet in the send buffer, tcp_seg_send
 * destroys its data, and the functions with results answer 0 or NULL. The
 * record is emptied before every run.
 */
#ifndef TCP_CONN_STAND_INS_H
#define TCP_CONN_STAND_INS_H

#include <string>
#include <vector>

/* The calls of the stand-ins in this run, in call order. */
std::vector<std::string> &tcp_conn_stand_in_calls(void);

#endif /* TCP_CONN_STAND_INS_H */
