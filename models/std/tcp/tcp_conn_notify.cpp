/*
 * tcp_conn_notify.cpp: the functions of a TCP connection that talk to its
 * application rather than to the peer: the open indication, the abort,
 * the offer of an arriving connection to a listener, and the registration
 * and annotation of the connection's statistics (tcp_conn_v3.h).
 */
#include <cstdio>

#include "ip_notif_log_support.h"
#include "nmu_tan.h"
#include "tcp_api.h"
#include "tcp_conn_v3.h"

namespace {

// Tells the application about its connection and labels the connection's statistics. Open and
// abort go out as scheduled status indications through tcp_conn_status_ind_send, whereas the offer
// of a connection forces an interrupt and reads the answer from the same ICI. Registration stores
// handles in the connection record through two tables of member pointers, and the renaming walks
// the second table again, so it has to come after registration.
const char *const tcp_ind_ici_fault = "Unable to create or initialize status indication ICI.";
const char *const tcp_ind_sched_fault = "Unable to schedule remote interrupt at application.";

/* A statistic of the connection: its name and where its handle lives. */
struct TcpT_Conn_Stat {
    const char *name;
    int kind;
    // A pointer to member, not an address: one constant table serves all connections, and the
    // record is supplied at the point of use.
    Stathandle TcpT_Conn_Sv::*handle;
};

/* Registered for every connection, in this order (index -1). */
const TcpT_Conn_Stat tcp_node_stats[] = {
    {"TCP.Delay (sec)", PRIMC_STAT_GLOBAL, &TcpT_Conn_Sv::tcp_global_delay_handle},
    {"TCP.Delay (sec)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_delay_handle},
    {"TCP.Traffic Received (packets)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::packet_thru_handle},
    {"TCP.Traffic Received (bytes)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::byte_thru_handle},
    {"TCP.Traffic Received (packets/sec)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::packet_sec_thru_handle},
    {"TCP.Traffic Received (bytes/sec)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::byte_sec_thru_handle},
};

/* Registered and annotated for connection ids below 32, in this order
 * (index: the connection id). */
const TcpT_Conn_Stat tcp_per_conn_stats[] = {
    {"TCP Connection.Delay (sec)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_ete_delay_handle},
    {"TCP Connection.Received Segment Sequence Number", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_rcv_seg_seq_no_handle},
    {"TCP Connection.Received Segment Ack Number", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_rcv_seg_ack_no_handle},
    {"TCP Connection.Sent Segment Sequence Number", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_sent_seg_seq_no_handle},
    {"TCP Connection.Sent Segment Ack Number", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_sent_seg_ack_no_handle},
    {"TCP Connection.Congestion Window Size (bytes)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_cwnd_size_handle},
    {"TCP Connection.Segment Round Trip Time (sec)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_mean_seg_rtt_handle},
    {"TCP Connection.Segment Round Trip Time Deviation", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_mean_seg_rtt_dev_handle},
    {"TCP Connection.Traffic Received (bytes)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_thruput_byte},
    {"TCP Connection.Traffic Received (packets)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_thruput_packets},
    {"TCP Connection.Traffic Received (bytes/sec)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_thruput_byte_sec},
    {"TCP Connection.Traffic Received (packets/sec)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_thruput_packets_sec},
    {"TCP Connection.Remote Receive Window Size (bytes)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_remote_rcv_win},
    {"TCP Connection.Retransmission Timeout (seconds)", PRIMC_STAT_LOCAL, &TcpT_Conn_Sv::tcp_rto_handle},
};

/* Status indication to the application. */
void tcp_conn_app_status_send(int status, const char *second_line) {
    // The result is dropped: a failure has already been warned about, and neither the open nor the
    // abort changes course because of it.
    tcp_conn_status_ind_send(tcp_conn_sv()->tcb_ptr->app_objid, 0, status, tcp_ind_ici_fault, tcp_ind_sched_fault,
                             second_line);
}

}  // namespace

void tcp_conn_abort(void) {
    TcpT_Conn_Sv *sv = tcp_conn_sv();
    // The flag limits the application to one notice; when it is already set, only the destruction
    // below remains.
    if (sv->tcp_app_notified == 0) {
        sv->tcp_app_notified = 1;
        tcp_conn_app_status_send(TcpC_Status_Aborted,
                                 "Application will not be notified that this connection has aborted.");
        // Tested first because the handle may hold no pending event.
        if (prim_ev_valid(sv->time_wait_evh)) prim_ev_cancel(sv->time_wait_evh);
    }
    if (!prim_pro_destroy(prim_pro_self())) tcp_conn_error("Unable to destroy socket process.", NULL, NULL);
}

void tcp_conn_app_notify_open(const char *state_name) {
    TcpT_Conn_Sv *sv = tcp_conn_sv();
    tcp_conn_app_status_send(TcpC_Status_Open, "Application will not be notified that this connection is open.");
    if (sv->tcp_trace_active) {
        char line[96];
        std::snprintf(line, sizeof line, "Entering state %s.", state_name);
        prim_prg_odb_print_major("Connection fully established.", line, (const char *)NULL);
    }
    // Set even if the indication could not be sent, since the connection is open regardless of
    // what the application heard.
    sv->conn_estab = 1;
}

// Asks the application whether it takes the arriving connection and returns its accept status; the
// caller has to act on a refusal.
int tcp_conn_app_open_indicate(void) {
    const TcpT_Conn_Block *tcb = tcp_conn_sv()->tcb_ptr;
    Ici *offer = prim_ici_create(TcpC_Open_Ind_Ici_Format);
    if (offer == NULL) {
        /* As for an application that writes nothing: the format's default. */
        tcp_conn_warn("Unable to create ICI for offering the connection to the application.",
                      "The connection is accepted.", NULL);
        return TcpC_Accept_Status_Default;
    }
    prim_ici_attr_set(offer, TcpC_Open_Conn_Id, tcb->conn_id);
    prim_ici_attr_set(offer, TcpC_Open_Rem_Addr, tcb->rem_addr);
    prim_ici_attr_set(offer, TcpC_Open_Rem_Port, tcb->rem_port);
    Ici *before = prim_ici_install(offer);
    // Forced, not scheduled: the application runs before this call returns, so its answer can be
    // read from the ICI on the next lines.
    prim_intrpt_force_remote(5, tcb->app_objid);
    // Preset so that the result is defined even if the attribute cannot be read.
    int accept_status = TcpC_Accept_Status_Default;
    prim_ici_attr_get(offer, TcpC_Open_Accept_Status, &accept_status);
    // Restored before the offer is destroyed, so that no destroyed ICI stays installed.
    prim_ici_install(before);
    prim_ici_destroy(offer);
    return accept_status;
}

void tcp_connection_statistics_register(void) {
    TcpT_Conn_Sv *sv = tcp_conn_sv();
    // The member pointer picks the field of this record to fill. The two delay entries share a
    // name and differ only in kind, global or local, so each needs its own handle.
    for (const TcpT_Conn_Stat &s : tcp_node_stats) sv->*s.handle = prim_stat_reg(s.name, -1, s.kind);
    const int id = sv->tcb_ptr->conn_id;
    // Higher ids leave the per-connection handles unregistered, so code writing to them must test
    // the id first. The receive path does so with its own constant of 32; the two limits have to
    // change together.
    if (id >= TcpC_Conn_Info_Entries) return;
    for (const TcpT_Conn_Stat &s : tcp_per_conn_stats) sv->*s.handle = prim_stat_reg(s.name, id, s.kind);
}

// Labels the per-connection statistics with the connection id, a port, the peer and the
// application. A nonzero active means this side opened the connection.
void tcp_connection_statistics_rename(int active) {
    TcpT_Conn_Sv *sv = tcp_conn_sv();
    const TcpT_Conn_Block *tcb = sv->tcb_ptr;
    if (tcb->conn_id >= TcpC_Conn_Info_Entries) return;
    char node[1024];
    // With no specific remote address there is no node name to look up, so a fixed label stands
    // in.
    if (tcb->rem_addr == IpI_Default_Addr) {
        std::snprintf(node, sizeof node, "Passive Session");
    } else {
        ipnl_ipaddr_to_nodename(tcb->rem_addr, NMU_TEXT_BUF(node));
        nmu_tan_dotted_hname_to_underscores(node);
    }
    char app[64];
    // The application is named from the port on the side that was connected to. If a client on
    // port 1025 opens to port 80, the client passes its remote port and the server its local one,
    // both 80, and both labels show Port 1025.
    tcp_appl_name_from_rem_port_get(active ? tcb->rem_port : tcb->local_port, NMU_TEXT_BUF(app));
    char text[1200];
    // The text cannot be cut: 1023 characters of node, 63 of application and about 45 for the rest
    // stay below 1200. Enlarging either buffer means checking this size again.
    std::snprintf(text, sizeof text, "(Conn %d, Port %d) <--> %s (%s)", tcb->conn_id,
                  active ? tcb->local_port : tcb->rem_port, node, app);
    // Uses the handles stored at registration, under the same id limit, so no unregistered handle
    // is annotated.
    for (const TcpT_Conn_Stat &s : tcp_per_conn_stats) prim_stat_annotate(sv->*s.handle, text);
}
