/*
 * tpal_intf_udp_v3.h: the TPAL UDP interface (tpal_intf_udp_v3.cpp), which
 * carries TPAL sessions over the node's UDP process.
 *
 * The dispatcher tpal_v3 creates it for a "udp" transport. UDP has no
 * connections, so the interface keeps the sessions itself: an OPEN binds
 * the session's local port in UDP with a CREATE (rip_udp_v3.h) and is
 * confirmed at once (20); ephemeral ports are chosen here (1025 up to 5000,
 * then 1024 on). Every datagram UDP delivers is matched to a session:
 * exactly by peer name and ports, by a multicast remote name, or to a
 * passive listener (remote port -1), which the first datagram binds to its
 * peer and announces with an OPEN indication (18). The application's last
 * packet ("gna" command 5) closes the session after it is sent (66); a
 * CLOSE or ABORT request gives 18 and then 66. Closed session records stay
 * in the list and are reused by later OPENs (an ephemeral OPEN takes a
 * closed active record with its port, an explicit port a closed passive
 * record of that port), keeping their binding in UDP.
 *
 * The module memory's second word points at the session list and its
 * fourth at the interface's local IP address; the RSVP interface process
 * reads both.
 */
#ifndef TPAL_INTF_UDP_V3_H
#define TPAL_INTF_UDP_V3_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"

/* Session flags. */
#define TpalC_Udp_Flag_Open 0x1   /* the session is open */
#define TpalC_Udp_Flag_Active 0x2 /* opened actively */
#define TpalC_Udp_Flag_Bound 0x4  /* the local port is bound in UDP */

/* One session (pool "TPAL UDP session structure", 16 per block). */
typedef struct TpalT_Udp_Session {
    Ici *udp_cmd_ici;     /* "udp_command_v3", owned; made by the first OPEN of the record */
    Ici *ind_ici;         /* the session's "tpal_ind", owned; NULL once a closed session's is retired */
    Ici *req_ici;         /* the application's "tpal_req" (compared only once the session is closed) */
    int app_strm;         /* TPAL output stream to the application */
    Objid app_objid;      /* the application module */
    const char *rem_name; /* the remote TPAL name (borrowed); a listener's becomes its first peer's */
    int rem_port;         /* the remote port; a listener's -1 becomes its first peer's */
    int local_port;
    int flags;     /* TpalC_Udp_Flag_* */
    int tos;       /* type of service */
    int rsvp_flag; /* 1 once the reservation set-up was tried for the session */
} TpalT_Udp_Session;

/* The session of session_list a datagram from rem_addr, rem_port to
 * local_port belongs to (pk: its application packet, borrowed, or NULL):
 * an open session with that local port and the source's TPAL name and
 * port, or with that remote port and a multicast remote name; else the
 * last passive listener on the port, then bound to the source (its ICIs
 * and remote name and port), unless the datagram is a stray (command 2, at
 * most 8 bits). *passive_session becomes 1 when a listener was chosen,
 * else 0. NULL when none. */
TpalT_Udp_Session *tpal_intf_udp_sess_from_port(PrgT_List *session_list, IpT_Address rem_addr, int rem_port,
                                                int local_port, Packet *pk, int *passive_session);

#endif /* TPAL_INTF_UDP_V3_H */
