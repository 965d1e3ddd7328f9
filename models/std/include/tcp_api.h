/*
 * tcp_api.h: the TCP application interface (tcp_api.cpp).
 *
 * The calls through which a process above TCP opens, feeds, drains, closes
 * and aborts the TCP connections of its node, and the three ICI formats that
 * pass between it and TCP. Every call runs in the caller's process: commands
 * reach the node's TCP module as forced remote interrupts with the handle's
 * "tcp_command_v3" ICI installed, and data as a forced packet on the
 * caller's stream to TCP, so TCP has handled a command, and written its
 * replies into the command ICI, before the call returns. The command ICI
 * stays installed afterwards, as every installed ICI does.
 *
 * A handle (TcpT_Api_Handle) stands for one TCP user: tcp_app_register makes
 * it, tcp_intf_hndl_copy copies it field by field. Its command ICI is made
 * by the first tcp_connection_open through it and carries the connection id
 * that TCP writes there; the later commands of that connection go with the
 * same ICI. Each connection therefore needs a handle of its own: a copy
 * made before the first open gets its own ICI at its own first open, a copy
 * made after it shares the ICI (and the connection). The command ICI is the
 * caller's: it destroys it (prim_ici_destroy) when the connection is done,
 * once for all the copies that share it.
 *
 * "tcp_command_v3" (integers): "conn_id" (0 opens a new connection; TCP
 * writes the new id or -1), "local_port" (-1 none given), "strm_index"
 * (TCP's stream towards the application; 0 lets TCP find it), "rem_addr"
 * (0.0.0.0 any), "rem_port" (-1 any), "Type of Service" (-1 adopt the
 * first segment's), "urgent" (set by the caller before tcp_data_send) and
 * "num_pks" (packets the application will take).
 * "tcp_status_ind" (integers): "ICI type" (always its default, 2),
 * "conn_id", "status" (TcpC_Status_*) and "urgent" (data delivered).
 * "tcp_open_ind" (integers): "conn id", "rem addr", "rem port" and "accept
 * status" (written by the application during the interrupt; 6 refuses the
 * connection) and "ICI type" (always its default, 0).
 * Every attribute defaults to 0 except "local_port" and "rem_port" (-1)
 * and the "ICI type" of "tcp_status_ind" (2).
 */
#ifndef TCP_API_H
#define TCP_API_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "nmu_text.h"

/* ICI formats. */
#define TcpC_Command_Ici_Format "tcp_command_v3"
#define TcpC_Status_Ind_Ici_Format "tcp_status_ind"
#define TcpC_Open_Ind_Ici_Format "tcp_open_ind"

/* Attributes of "tcp_command_v3" (all integers), in the format's order. */
#define TcpC_Cmd_Conn_Id "conn_id"
#define TcpC_Cmd_Local_Port "local_port"
#define TcpC_Cmd_Strm_Index "strm_index"
#define TcpC_Cmd_Rem_Addr "rem_addr"
#define TcpC_Cmd_Rem_Port "rem_port"
#define TcpC_Cmd_Type_Of_Service "Type of Service"
#define TcpC_Cmd_Urgent "urgent"
#define TcpC_Cmd_Num_Pks "num_pks"
/* Attributes of "tcp_status_ind" (all integers). */
#define TcpC_Status_Ici_Type "ICI type"
#define TcpC_Status_Conn_Id "conn_id"
#define TcpC_Status_Status "status"
#define TcpC_Status_Urgent "urgent"
/* Attributes of "tcp_open_ind" (all integers). */
#define TcpC_Open_Ici_Type "ICI type"
#define TcpC_Open_Conn_Id "conn id"
#define TcpC_Open_Rem_Addr "rem addr"
#define TcpC_Open_Rem_Port "rem port"
#define TcpC_Open_Accept_Status "accept status"

/* Remote interrupt codes of the commands at the TCP module. */
#define TcpC_Command_Active_Open 1
#define TcpC_Command_Passive_Open 2
#define TcpC_Command_Receive 4
#define TcpC_Command_Close 5
#define TcpC_Command_Abort 6

/* "status" of "tcp_status_ind". */
#define TcpC_Status_Data 1
#define TcpC_Status_Open 2
#define TcpC_Status_Closed 3
#define TcpC_Status_Aborted 4

/* "ICI type" of "tcp_status_ind" (its default); "tcp_open_ind" has another. */
#define TcpC_Ici_Type_Status_Ind 2

/* "accept status" that refuses an arriving connection, and the format's
 * default (an application that writes nothing accepts). */
#define TcpC_Accept_Status_Refuse 6
#define TcpC_Accept_Status_Default 0

/* What the caller keeps for one TCP user. */
typedef struct TcpT_Api_Handle {
    Objid app_objid;     /* the caller's module */
    Objid tcp_objid;     /* the node's TCP module; PRIMC_OBJID_INVALID when the node has none */
    int strm_index;      /* the caller's output stream towards the TCP module */
    int *local_port_ptr; /* TCP's next-local-port counter (TCP's; read only) */
    Ici *command_ici;    /* "tcp_command_v3"; NULL until the first open through the handle */
} TcpT_Api_Handle;

/* Returns a handle for app_objid: the node's TCP module and its local-port
 * counter from the process registry (the entry with "protocol" "tcp" of
 * app_objid's node), the "src stream" of the packet stream from app_objid
 * to that module, and no command ICI. On a node without TCP the handle has
 * tcp_objid PRIMC_OBJID_INVALID and serves no command. A TCP entry without
 * its module or counter, or an application module without a stream to TCP,
 * ends the simulation. */
TcpT_Api_Handle tcp_app_register(Objid app_objid);

/* Returns a copy of handle, field by field: it shares the command ICI, if
 * handle has one. */
TcpT_Api_Handle tcp_intf_hndl_copy(TcpT_Api_Handle handle);

/* The local port TCP gives next to an open that names none (0: TCP has no
 * free port, or the node has no TCP). Reserves nothing. Borrows handle. */
int tcp_api_next_avail_port_get(const TcpT_Api_Handle *handle);

/* Opens a connection (command TcpC_Command_Active_Open or _Passive_Open) to
 * rem_addr and rem_port from local_port (-1: the counter's current value)
 * with type of service tos, and returns what TCP left in "conn_id": the new
 * connection id, or -1 when TCP refused. Makes the handle's command ICI
 * when it has none (the caller owns it, see above). An ICI that cannot be
 * made or set, or a handle of a node without TCP, ends the simulation.
 * Borrows handle (and writes its command ICI). */
int tcp_connection_open(TcpT_Api_Handle *handle, IpT_Address rem_addr, int rem_port, int local_port, int command,
                        int tos);

/* The three commands and the data send below go with the handle's command
 * ICI, so they need a handle of a node with TCP that has opened a
 * connection; any other handle ends the simulation (the packet of a data
 * send is destroyed first). Each borrows handle. */

/* Tells TCP that the application will take packet_count more packets of
 * the handle's connection. */
void tcp_receive_command_send(TcpT_Api_Handle *handle, int packet_count);

/* Closes, or aborts, the handle's connection. */
void tcp_connection_close(TcpT_Api_Handle *handle);
void tcp_connection_abort(TcpT_Api_Handle *handle);

/* Sends pk (consumed) on the handle's connection: forced on the handle's
 * stream with the command ICI installed (its "urgent" as the caller set
 * it). */
void tcp_data_send(TcpT_Api_Handle *handle, Packet *pk);

/* Writes into name the application name of a well-known port (20 "Ftp",
 * 23 "Telnet", 25 "E-mail", 80 "HTTP", 100 "Video Conf", 101 "Database",
 * 102 "Print", 103 "Custom Application", 104 "Voice Application"; any other
 * "Unknown"), cut to fit, and returns port. */
int tcp_appl_name_from_rem_port_get(int port, NmuT_Text_Buf name);

/* Ends the simulation with message (borrowed) as its only line. */
PRIM_NORETURN void tcp_api_fatal_error(const char *message);

#endif /* TCP_API_H */
