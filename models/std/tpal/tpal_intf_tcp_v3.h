/*
 * tpal_intf_tcp_v3.h: the TPAL TCP interface (tpal_intf_tcp_v3.cpp), which
 * carries TPAL sessions one to one over TCP connections.
 *
 * The dispatcher tpal_v3 creates it for a "tcp" transport. At start-up it
 * registers its node's TPAL address with every IP address of the node's IP
 * module in the TPAL<->IP map (tpal_ip_v3.h); an OPEN resolves the remote
 * TPAL address through the map and opens a connection through the TCP
 * application interface (tcp_api.h) with a handle of its own. TCP's status
 * indications become OPEN confirmations (20), CLOSE (66) and ABORT (130)
 * indications; its open indication of a listening connection becomes an
 * OPEN indication (18). The interface closes a connection by itself after
 * the application's last packet of a session ("gna" command 5), and starts
 * and ends RSVP reservations of active sessions through the module's
 * tpal_intf_rsvp.
 *
 * The module memory's first word points at the session list, which the
 * RSVP interface process walks.
 */
#ifndef TPAL_INTF_TCP_V3_H
#define TPAL_INTF_TCP_V3_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "tcp_api.h"

/* Session status. */
enum {
    TpalC_Tcp_Unconfirmed = 0, /* OPEN requested */
    TpalC_Tcp_Open_Ind = 1,    /* a passive session received a connection request */
    TpalC_Tcp_Established = 2, /* OPEN confirmed */
    TpalC_Tcp_Closing = 3      /* CLOSE or ABORT requested, or the last packet sent */
};

/* One session (pool "TPAL TCP session structure", 16 per block). */
typedef struct TpalT_Tcp_Session {
    Ici *tcp_cmd_ici;         /* the handle copy's "tcp_command_v3", owned */
    Ici *ind_ici;             /* the session's "tpal_ind", owned */
    Ici *req_ici;             /* the application's "tpal_req" */
    int app_strm;             /* TPAL output stream to the application */
    Objid app_objid;          /* the application module */
    int conn_id;              /* the TCP connection */
    int local_port;           /* TCP's local port */
    int rem_port;             /* the peer an open indication reported; -1 until then */
    IpT_Address rem_addr;     /* likewise; 0xfefefefe until then */
    TcpT_Api_Handle tcp_hndl; /* the session's copy of the interface's handle */
    int status;               /* TpalC_Tcp_* */
    int rsvp_flag;            /* 1 while a reservation started for the session is in place */
} TpalT_Tcp_Session;

/* The first session of session_list (TpalT_Tcp_Session *) with that
 * connection id, or NULL. */
TpalT_Tcp_Session *tpal_intf_tcp_sess_from_cid(PrgT_List *session_list, int conn_id);
/* Among the sessions of session_list with that local port and a status
 * below TpalC_Tcp_Established, the one of lowest status (the first on
 * ties), or NULL. */
TpalT_Tcp_Session *tpal_intf_tcp_sess_from_port(PrgT_List *session_list, int local_port);
/* Removes the session from session_list and frees it with its command
 * ICI. Its "tpal_ind" is retired (tpal_intf_ind_retire), so indications
 * already scheduled with it are delivered first. */
void tpal_intf_tcp_sess_destroy(PrgT_List *session_list, TpalT_Tcp_Session *session);

#endif /* TPAL_INTF_TCP_V3_H */
