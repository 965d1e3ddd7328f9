/*
 * rip_udp_v3.h: the UDP process rip_udp_v3 (rip_udp_v3.cpp) as the
 * modules above it use it.
 *
 * One UDP module per node sits between the modules that use UDP and the
 * node's IP encapsulation module (input and output stream 0; the other
 * streams lead to the modules above). It registers as "protocol" "udp" in
 * the process registry and as IP protocol 17.
 *
 * A module binds a local port with a forced remote interrupt of code
 * UdpC_Create_Port carrying a "udp_command_v3" ICI: "local_port" the port
 * (-1: UDP picks the next port of its counter, which starts at 255 and
 * skips bound ports, and does not write it back), "strm_index" UDP's output stream towards the module (0: UDP finds
 * it and writes it back), and on a LAN node "rem_port" (-1: no particular
 * peer). When the interrupt returns, "status" is UdpC_Port_Bound, or
 * UdpC_Port_Taken when the port was bound already (nothing is bound then;
 * the first binding keeps the port).
 *
 * A module sends a packet by sending it to UDP on its stream with a
 * "udp_command_v3" ICI installed: "local_port" the source port (any, bound
 * or not), "rem_addr" and "rem_port" the destination, "connection_class"
 * and "Type of Service" for IP. UDP wraps it in a "udp_dgram_v2" datagram
 * and forces it to IP.
 *
 * UDP delivers each arriving datagram's payload to the stream bound to its
 * destination port, as a forced send with its one delivery ICI (a
 * "udp_command_v3") installed: "rem_addr" and "rem_port" the source,
 * "local_port" the destination port and "Type of Service" as IP delivered
 * it. The ICI stays UDP's: the receiver reads it during the send and must
 * not destroy it, nor send to UDP while it is being delivered to. A
 * datagram for a port nobody bound is destroyed.
 */
#ifndef RIP_UDP_V3_H
#define RIP_UDP_V3_H

#include <sim_kernel.h>

/* The command and delivery ICI: every attribute an integer, defaults 0
 * but "local_port" and "rem_port" -1. */
#define UdpC_Command_Ici_Format "udp_command_v3"

/* Attributes of "udp_command_v3" (all integers), in the format's order. */
#define UdpC_Cmd_Strm_Index "strm_index"
#define UdpC_Cmd_Local_Port "local_port"
#define UdpC_Cmd_Status "status"
#define UdpC_Cmd_Rem_Addr "rem_addr"
#define UdpC_Cmd_Rem_Port "rem_port"
#define UdpC_Cmd_Connection_Class "connection_class"
#define UdpC_Cmd_Type_Of_Service "Type of Service"

/* Remote interrupt code of a CREATE. */
#define UdpC_Create_Port 1

/* "status" of a CREATE. */
#define UdpC_Port_Bound 1
#define UdpC_Port_Taken 2

/* The first port UDP picks for a CREATE with "local_port" -1. */
#define UdpC_First_Auto_Port 255

/* RIP's port, for which a LAN node records no LAN session. */
#define UdpC_Rip_Port 520

/* One port binding, made by a successful CREATE and kept for the run. */
typedef struct UdpT_Port_Record {
    Objid app_objid; /* the module that issued the CREATE */
    int strm_index;  /* UDP's output stream towards it */
    int local_port;  /* the bound port */
} UdpT_Port_Record;

#endif /* RIP_UDP_V3_H */
