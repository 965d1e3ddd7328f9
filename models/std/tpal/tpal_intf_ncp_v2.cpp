/*
 * tpal_intf_ncp_v2.cpp: the TPAL NCP interface process (see
 * tpal_intf_ncp_v2.h).
 *
 * States: init (unforced: the start-up's first half in its enter
 * executives, the second half in its exit on a self interrupt), wait
 * (unforced: its exit classifies the interrupt into an event and a
 * session), and the forced states open, data_rcv, ind, data_snd, req,
 * seg_snd, rip, sap, all back to wait but data_rcv and data_snd, which go
 * on to seg_snd when this end owes the next packet.
 *
 * Ownership: a session owns its command ICI with every address in it, its
 * "tpal_ind", its two SAR buffers and the last NCP indication ICI with the
 * six addresses it carries. A session ends on a failed OPEN or on NCP's
 * CLOSE indication; what is still held when the run ends goes through the
 * release hook. Requests that name a session no longer in the list (the
 * record may have been handed to another session) are ignored.
 */
#include "tpal_intf_ncp_v2.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "nmu_pr.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tpal_support.h"

namespace {

/* The states after the skeleton's. */
enum { S_Seg_Snd = TpalC_St_Own, S_Rip, S_Sap };

// This process's own events, stored in Tv::event beside the shared TpalC_Ev_* values. The
// transition predicates here compare with ==, so an interrupt yields one event at a time and the
// values are never combined.
#define TpalC_Ncp_Ev_App_Code4 0x100
#define TpalC_Ncp_Ev_Reply 0x200
#define TpalC_Ncp_Ev_Remote_Data 0x400
#define TpalC_Ncp_Ev_Busy 0x800

// Both bounds are usable ports: ncp_ephemeral_port hands out 1024 to 5000 inclusive, 3977 in all,
// and then wraps to 1024.
#define TpalC_Ncp_Port_First 1024
#define TpalC_Ncp_Port_Last 5000
// Room for 15 characters and the terminator; ncp_own_text turns down an address family with 16
// digits or more.
#define TpalC_Ncp_Addr_Text_Size 16

/* A flag in a session's "passive" word (0 active, 1 passive): the
 * application's last packet (command 5) came before the OPEN completed. */
#define TpalC_Ncp_Close_Pending 0x100

// Tests bit 0 alone because the word can also carry TpalC_Ncp_Close_Pending: 0x101 is a passive
// session with a close pending, 0x100 an active one. Comparing the whole word with 1 would take
// the first for active.
bool ncp_passive(const TpalT_Ncp_Session *s) { return (s->passive & 1) != 0; }

// Defines the four ICI formats this process exchanges with NCP, SAP, RIP and its peers. The
// attribute names are the contract: the get and set calls further down use the same strings, so a
// rename here has to be made there too.
void tpal_intf_ncp_formats(void) {
    const int I = PRIMC_FD_TYPE_INTEGER, P = PRIMC_FD_TYPE_POINTER;
    // The session's command ICI. Its six address attributes are also listed in ncp_ici_addr_attrs,
    // which the cleanup walks; an address attribute added here needs an entry there or its address
    // is not destroyed with the ICI.
    static const PrimT_Ici_Attr_Def req[] = {
        {"remote node", P, 0, 0.0},   {"remote network", P, 0, 0.0},    {"remote socket", I, 0, 0.0},
        {"local socket", I, 0, 0.0},  {"task number", I, 0, 0.0},       {"local node", P, 0, 0.0},
        {"local network", P, 0, 0.0}, {"next node", P, 0, 0.0},         {"next network", P, 0, 0.0},
        {"packet type", I, 0, 0.0},   {"connection number", I, 0, 0.0},
    };
    /* The queries carry the session and the transport record back, and the
     * remote ICI its protocol to the peer's dispatcher, under the request's
     * names. */
    static const PrimT_Ici_Attr_Def sap[] = {
        {"request type", I, 0, 0.0},         {"server type", I, 0, 0.0},     {TpalC_Req_Session_Id, P, 0, 0.0},
        {TpalC_Req_Transport_Id, P, 0, 0.0}, {"server net addr", P, 0, 0.0}, {"server node addr", P, 0, 0.0},
        {"server socket num", I, 0, 0.0},
    };
    // Serves in both directions: the query fills "dest network" with a copy, and the reply is read
    // for that attribute and the two next hop addresses, which rip_enter then owns.
    static const PrimT_Ici_Attr_Def rip[] = {
        {"dest network", P, 0, 0.0},     {TpalC_Req_Session_Id, P, 0, 0.0}, {TpalC_Req_Transport_Id, P, 0, 0.0},
        {"next hop network", P, 0, 0.0}, {"next hop node", P, 0, 0.0},
    };
    // Names are from the receiver's side: the sender puts its own remote port into "local port",
    // so the receiver can look its session up without swapping anything.
    static const PrimT_Ici_Attr_Def remote[] = {
        {TpalC_Req_Protocol, P, 0, 0.0}, {"local port", I, -1, 0.0},      {"remote port", I, -1, 0.0},
        {"remote net addr", P, 0, 0.0},  {"remote node addr", P, 0, 0.0},
    };
    // The attribute counts are computed from the tables, so adding a row needs no further change
    // here.
    prim_ici_format_define(TpalC_Ncp_Req_Ici_Format, req, (int)(sizeof req / sizeof req[0]));
    prim_ici_format_define(TpalC_Ncp_Sap_Ici_Format, sap, (int)(sizeof sap / sizeof sap[0]));
    prim_ici_format_define(TpalC_Ncp_Rip_Ici_Format, rip, (int)(sizeof rip / sizeof rip[0]));
    prim_ici_format_define(TpalC_Ncp_Remote_Ici_Format, remote, (int)(sizeof remote / sizeof remote[0]));
}
SIM_LIBRARY_REGISTRATION(tpal_intf_ncp_formats);

/* The interface's named variables of its own. */
#define NCP_FIELDS(F)                                                                                 \
    F(TpalT_Ipx_Map_Entry *, loc_addr_map)            /* the node's entry in the TPAL<->IPX map */    \
    F(void *, ipx_interface_lptr)                     /* the IPX process's "interface information" */ \
    F(TpalT_Ipx_Interface *, local_ipx_interface_ptr) /* its first interface */                       \
    F(int, ipx_interface_table_size)                                                                  \
    F(NmuT_Addr *, local_node_addr) /* own copies of the first interface's numbers */                 \
    F(char[TpalC_Ncp_Addr_Text_Size], local_node_addr_str)                                            \
    F(NmuT_Addr *, local_net_addr)                                                                    \
    F(char[TpalC_Ncp_Addr_Text_Size], local_net_addr_str)                                             \
    F(int, local_socket)                                                                              \
    /* Counts and statistics' handles nothing writes. */                                              \
    F(double, ncp_packet_sec_load)                                                                    \
    F(double, ncp_bit_sec_load)                                                                       \
    F(double, ncp_packet_sec_thru)                                                                    \
    F(double, ncp_bit_sec_thru)                                                                       \
    F(Stathandle, tpal_act_sess)                                                                      \
    F(Stathandle, TPAL_pksec_load)                                                                    \
    F(Stathandle, TPAL_bitsec_load)                                                                   \
    F(Stathandle, TPAL_pksec_thru)                                                                    \
    F(Stathandle, TPAL_bitsec_thru)                                                                   \
    F(Stathandle, TPAL_pkt_load)                                                                      \
    F(Stathandle, TPAL_bit_load)                                                                      \
    F(Stathandle, TPAL_pkt_thru)                                                                      \
    F(Stathandle, TPAL_bit_thru)                                                                      \
    F(Stathandle, TPAL_ete_delay)                                                                     \
    F(int, server_node) /* the node registers a server */                                             \
    F(int, max_send_size)                                                                             \
    F(int, max_pk_size)                                                                               \
    F(int, burst_mode_enabled)                                                                        \
    F(Objid, rip_objid)                                                                               \
    F(Objid, sap_objid)                                                                               \
    F(Objid, tpal_objid)                                                                              \
    F(Objid, ipx_rte_objid)                                                                           \
    F(Objid, own_node_objid)

// The state one interface process keeps between interrupts. NCP_FIELDS expands here into members
// and again in own_svars into the table of state variables, so one new entry in the list serves
// both. The shared tpal_intf_* helpers work on the base member.
struct TpalT_Ncp_Sv {
    int fsm_position;
    SIM_FSM_DECLARE_FIELDS(NCP_FIELDS)
    TpalT_Intf_Base base;
};

/* What the wait state's exit found. */
struct TpalT_Ncp_Tv {
    // Set by the wait state's exit and then changed by data_snd_enter and data_rcv_enter to steer
    // the transition out of those states.
    int event;
    // NULL when the interrupt concerns no listed session, and after a CLOSE indication has
    // destroyed it; predicates that can run in those cases test it before reading the status.
    TpalT_Ncp_Session *session;
};

using Sv = TpalT_Ncp_Sv;
using Tv = TpalT_Ncp_Tv;

TPAL_INTF_WAIT_CONDITIONS(Sv, Tv);

/* ---- errors, warnings, traces ---- */

void ncp_session_release(void *session);

// Tells the shared interface code this interface's names, its session type, the hook that releases
// a session and the rules that apply. The hook is declared just above because the descriptor
// refers to it before its definition.
constexpr TpalT_Intf_Desc ncp_desc = {
    TPAL_INTF_NAMES("NCP", "NCP", "TPAL NCP interface process (tpal_intf_ncp_v2)"),
    TPAL_INTF_SESSIONS(TpalT_Ncp_Session, "TPAL NCP session structure", ncp_session_release), .trace_label = "tpal_ncp",
    .serv_reg_event = TpalC_Ncp_Ev_App_Code4,
    .rules = TpalC_Intf_Fatal_Unknowns | TpalC_Intf_Data_Flags | TpalC_Intf_Transport_Remotes};

// Does not return, and the code counts on that: pointers are used without a further test after a
// failed check has called it, and ncp_ephemeral_port ends with it instead of a return value.
[[noreturn]] void ncp_error(const char *msg) { tpal_intf_error(&ncp_desc, msg); }
void ncp_warn(const char *msg) { tpal_intf_warn(&ncp_desc, msg); }
void ncp_major(const Sv *sv, const char *line) { tpal_intf_trace(&sv->base, line); }
void ncp_minor(const Sv *sv, const char *line) { tpal_intf_trace_minor(&sv->base, line); }

/* ---- ICIs and their addresses ---- */

/* The addresses an ICI may carry, in the order they are destroyed. */
const char *const ncp_ici_addr_attrs[] = {"local network", "local node",     "next network",
                                          "next node",     "remote network", "remote node"};

/* Sets an address attribute of an ICI to addr (handed over). */
bool ncp_ici_addr_set(Ici *ici, const char *attr, NmuT_Addr *addr) {
    return prim_ici_attr_set(ici, attr, (void *)addr) != 0;
}

/* Destroys the address an ICI attribute holds, if any, and clears it. */
bool ncp_ici_addr_clear(Ici *ici, const char *attr) {
    // The attribute is cleared before the address is destroyed, so the ICI never points at freed
    // memory. An attribute holding no address counts as success; false means it could not be read
    // or the address could not be destroyed.
    NmuT_Addr *addr = NULL;
    if (!prim_ici_attr_get(ici, attr, &addr)) return false;
    prim_ici_attr_set(ici, attr, (void *)NULL);
    return addr == NULL || nmu_addr_destroy(addr) != 0;
}

/* A command ICI with every address in it. */
void ncp_command_ici_destroy(Ici *ici) {
    // open_enter reaches this with NULL, through the session's cleanup, when the command ICI could
    // not be created.
    if (ici == NULL) return;
    // A failure on one address only warns, so the remaining addresses and the ICI itself are still
    // destroyed.
    for (const char *attr : ncp_ici_addr_attrs)
        if (!ncp_ici_addr_clear(ici, attr)) ncp_warn("Failed to destroy NmuT_Addr in NCP ICI.");
    prim_ici_destroy(ici);
}

/* ---- function block ---- */

void tpal_intf_ncp_error(const char *msg) { ncp_error(msg); }

void tpal_intf_ncp_warn(const char *msg) { ncp_warn(msg); }

/* Destroys an NCP indication ICI with the six addresses it carries. */
void tpal_intf_ncp_ind_ici_destroy(Ici *ici) {
    if (ici == NULL) return;
    // The same six attributes as in the command ICI, but stricter: an attribute that cannot be
    // read, or an address that cannot be destroyed, ends the run here instead of giving a warning.
    for (const char *attr : ncp_ici_addr_attrs) {
        NmuT_Addr *addr = NULL;
        char msg[128];
        if (!prim_ici_attr_get(ici, attr, &addr)) {
            snprintf(msg, sizeof msg, "Failed to get value in '%s' field in ipx_ul_ind ICI.", attr);
            tpal_intf_ncp_error(msg);
        }
        if (addr != NULL && !nmu_addr_destroy(addr)) {
            snprintf(msg, sizeof msg, "Failed to destroy NmuT_Addr object in '%s' field.", attr);
            tpal_intf_ncp_error(msg);
        }
        prim_ici_attr_set(ici, attr, (void *)NULL);
    }
    prim_ici_destroy(ici);
}

// Typed access to the shared session list, for callers that loop from 0 to the count less one.
TpalT_Ncp_Session *ncp_session_at(const Sv *sv, int i) {
    return static_cast<TpalT_Ncp_Session *>(tpal_intf_session_at(&sv->base, i));
}

// Linear search that returns the first match, or NULL. A session without a connection holds -1 and
// is therefore not found by a real connection number; ncp_open_through_ncp or ncp_classify_ncp
// stores the number once NCP has given one.
TpalT_Ncp_Session *tpal_intf_ncp_sess_from_cid(const Sv *sv, int conn_id) {
    if (sv->base.trace_active) {
        char line[64];
        snprintf(line, sizeof line, "Searching for connection ID:\t%d", conn_id);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    const int n = tpal_intf_session_count(&sv->base);
    for (int i = 0; i < n; ++i)
        if (ncp_session_at(sv, i)->conn_id == conn_id) return ncp_session_at(sv, i);
    return NULL;
}

// Finds the session that a first indication from NCP is meant for, when its connection number is
// not known yet. It returns NULL when no session on the port is still opening.
TpalT_Ncp_Session *tpal_intf_ncp_sess_from_port(const Sv *sv, int port) {
    if (sv->base.trace_active) {
        char line[64];
        snprintf(line, sizeof line, "Searching for port number:\t%d", port);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    TpalT_Ncp_Session *best = NULL;
    const int n = tpal_intf_session_count(&sv->base);
    for (int i = 0; i < n; ++i) {
        TpalT_Ncp_Session *s = ncp_session_at(sv, i);
        // Sessions at TpalC_Ncp_Sent or above are past their opening and are skipped. Among the
        // others the lowest status wins: of two candidates at 4 and 3 the one at 3 is returned. On
        // a tie the earlier one in the list stays, because the comparison is strict.
        if (s->local_port == port && s->status < TpalC_Ncp_Sent && (best == NULL || s->status < best->status)) best = s;
    }
    return best;
}

// Finds the session a peer's remote interrupt refers to. Both ports, both peer addresses and the
// status have to match; a session that does not hold the turn is passed over, since it could not
// send anyway. NULL is a normal result.
TpalT_Ncp_Session *tpal_intf_ncp_sess_from_addr(const Sv *sv, const NmuT_Addr *net, const NmuT_Addr *node,
                                                int remote_port, int local_port) {
    if (sv->base.trace_active) {
        char line1[64], line2[128];
        snprintf(line1, sizeof line1, "Searching for local port: \t%d,\t", local_port);
        snprintf(line2, sizeof line2, "remote address:\t%s.%s,\tport:\t%d", tpal_ipx_addr_text(net).c_str(),
                 tpal_ipx_addr_text(node).c_str(), remote_port);
        prim_prg_odb_print_major(line1, line2, (const char *)NULL);
    }
    TpalT_Ncp_Session *found = NULL;
    const int n = tpal_intf_session_count(&sv->base);
    for (int i = 0; i < n; ++i) {
        TpalT_Ncp_Session *s = ncp_session_at(sv, i);
        // A session without a map entry has no peer address to compare and cannot match.
        const TpalT_Ipx_Map_Entry *peer = s->peer_map_entry;
        if (s->local_port != local_port || s->remote_port != remote_port || s->status != TpalC_Ncp_Turn ||
            peer == NULL || !nmu_addr_equal(peer->net_addr, net) || !nmu_addr_equal(peer->node_addr, node))
            continue;
        // The first match is kept; a further one gives a warning and does not replace it.
        if (found == NULL)
            found = s;
        else
            tpal_intf_ncp_warn("Multiple sessions match remote data interrupt.");
    }
    return found;
}

/* Removes the session from the list (when it is there) and frees it with
 * everything it owns but its "tpal_ind", which the caller retires. */
void ncp_session_free(TpalT_Ncp_Session *s) {
    // The session list is not touched here, so a listed session has to be taken out by the caller
    // before its record is freed. The members are released before the record because they are
    // reached only through it.
    if (s->ncp_ind_ici != NULL) tpal_intf_ncp_ind_ici_destroy(s->ncp_ind_ici);
    ncp_command_ici_destroy(s->command_ici);
    if (s->seg_buf != NULL) prim_sar_buf_destroy(s->seg_buf);
    if (s->rsm_buf != NULL) prim_sar_buf_destroy(s->rsm_buf);
    prim_prg_mem_free(s);
}

// Removal comes before the free; otherwise the list would keep a pointer to freed memory. The
// caller has to deal with s->ind_ici first, since the pointer to it is lost with the record:
// ind_enter retires it, ncp_failed_open_discard destroys it.
void tpal_intf_ncp_sess_destroy(Sv *sv, TpalT_Ncp_Session *s) {
    tpal_intf_session_remove(&sv->base, s);
    ncp_session_free(s);
}

/* A session still listed at the end of the run, with its "tpal_ind". */
void ncp_session_release(void *session) {
    // Takes a void pointer because the shared code calls it through the descriptor without knowing
    // the session type.
    TpalT_Ncp_Session *s = static_cast<TpalT_Ncp_Session *>(session);
    if (s->ind_ici != NULL) prim_ici_destroy(s->ind_ici);
    ncp_session_free(s);
}

/* ---- helpers of the states ---- */

/* Installs ici, forces a remote interrupt at module, puts back what was
 * installed. */
void ncp_force(Ici *ici, int code, Objid module) {
    // A forced interrupt runs the receiver before the call returns. Callers build on this:
    // ncp_open_through_ncp reads NCP's answer from the same ICI right afterwards, and the query
    // ICIs are destroyed as soon as the call is back. Restoring the earlier ICI keeps this one
    // from being attached to later sends.
    Ici *before = prim_ici_install(ici);
    prim_intrpt_force_remote(code, module);
    prim_ici_install(before);
}

/* A remote interrupt at the current time to the session's application
 * with its "tpal_ind" installed; false when no event results. */
bool ncp_app_notify(const TpalT_Ncp_Session *s, int code) {
    // Scheduled and not forced, so the application reads the ICI after this call has returned. The
    // ICI must outlive the event, which is why ind_enter retires it and does not destroy it on a
    // CLOSE.
    return tpal_intf_remote_schedule(s->ind_ici, code, s->app_objid);
}

// Reports the length of the session list, not the counter behind num_sessions_ptr, so a session
// must have left the list before this is called for its end to show.
void ncp_sessions_stat_write(const Sv *sv) {
    prim_stat_write(sv->base.stats.stat[TpalC_Stat_Sessions], (double)tpal_intf_session_count(&sv->base));
}

/* The single registry record of that protocol on this node whose module is
 * connected to `neighbour`; 0 matches, 1, or more are told apart. */
int ncp_discover(const Sv *sv, Objid neighbour, const char *protocol, NmuPrT_Process_Record **rec) {
    // On return *rec is the first record found, or NULL when there is none. It is also set when
    // several were found, so callers have to check the returned count before using it.
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(neighbour, found, "protocol", NmuPrC_String, protocol, "node objid", NmuPrC_Objid,
                            sv->own_node_objid, (const char *)NULL);
    const int n = prim_prg_list_size(found);
    *rec = n > 0 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
    // Only the result list goes; callers go on to read attributes from the record in *rec.
    prim_prg_list_destroy(found);
    return n;
}

/* Copies of the node's own numbers into "local node" and "local network". */
bool ncp_local_addrs_set(const Sv *sv, Ici *ici) {
    // Copies are needed because the ICI's cleanup destroys the addresses it carries, while the
    // originals stay in use until ncp_release destroys them.
    return ncp_ici_addr_set(ici, "local node", nmu_addr_copy(sv->local_node_addr, 0)) &&
           ncp_ici_addr_set(ici, "local network", nmu_addr_copy(sv->local_net_addr, 0));
}

/* Replaces an address attribute by a copy of addr (the old one destroyed). */
bool ncp_ici_addr_copy_set(Ici *ici, const char *attr, const NmuT_Addr *addr) {
    // The old address is destroyed before addr is copied, so addr must not be the very address
    // this attribute holds.
    ncp_ici_addr_clear(ici, attr);
    NmuT_Addr *copy = nmu_addr_copy(addr, 0);
    return copy != NULL && ncp_ici_addr_set(ici, attr, copy);
}

/* The forced OPEN of a session whose next hop is set: status 4, the command
 * ICI to NCP, the connection number read back. false when the OPEN failed
 * (the caller discards the session). */
bool ncp_open_through_ncp(Sv *sv, TpalT_Ncp_Session *s, const char *trace, bool major) {
    // Set before the interrupt goes out, so the session is already marked as waiting for its OPEN
    // while NCP handles the command.
    s->status = TpalC_Ncp_Wait_Open;
    // One command ICI serves the whole session and its packet type is rewritten at each stage:
    // OPEN here, then reply, request or burst from ind_open and data_rcv_enter, and release in
    // req_enter.
    if (!prim_ici_attr_set(s->command_ici, "packet type", TpalC_Ncp_Pk_Open))
        ncp_error("Unable to set the packet type field of the request ICI.");
    if (major)
        ncp_major(sv, trace);
    else
        ncp_minor(sv, trace);
    ncp_force(s->command_ici, TpalC_Ncp_Code_Ncp, sv->base.trans_rec_ptr->module_objid);
    // NCP answers by writing the connection number into the command ICI. Valid numbers are
    // positive, so 0, a negative value or an unreadable attribute counts as a failed OPEN: 7 is
    // stored and gives true, 0 gives false.
    int conn_id = 0;
    if (prim_ici_attr_get(s->command_ici, "connection number", &conn_id) && conn_id > 0) {
        s->conn_id = conn_id;
        return true;
    }
    tpal_intf_bkpt("tpal_intf_ncp.open-fail");
    return false;
}

/* A new query ICI ("ncp_sap" or "ncp_rip") naming the session and the
 * transport record. */
Ici *ncp_query_ici(const Sv *sv, const char *format, TpalT_Ncp_Session *s) {
    // The session pointer travels with the query because the answer comes in a different ICI at a
    // later interrupt; ncp_classify_reply uses the name in the reply to find the session again.
    Ici *q = prim_ici_create(format);
    if (q == NULL || !prim_ici_attr_set(q, TpalC_Req_Session_Id, (void *)s) ||
        !prim_ici_attr_set(q, TpalC_Req_Transport_Id, (void *)sv->base.trans_rec_ptr))
        return NULL;
    return q;
}

/* RIP and SAP answer with a new ICI of their own, so the query, with the
 * address copy it may carry, is destroyed once the forced interrupt is
 * done. */
void ncp_query_ici_destroy(Ici *q) {
    // The address goes first, as it can be reached only through the ICI.
    ncp_ici_addr_clear(q, "dest network");
    prim_ici_destroy(q);
}

/* Asks RIP for the next hop to the peer's network: status 3. */
void ncp_rip_query(Sv *sv, TpalT_Ncp_Session *s, const NmuT_Addr *dest_net) {
    // Has to be set before the query leaves: to_rip accepts a reply only for a session in this
    // status.
    s->status = TpalC_Ncp_Wait_Rip;
    Ici *q = ncp_query_ici(sv, TpalC_Ncp_Rip_Ici_Format, s);
    // The query gets a copy that ncp_query_ici_destroy frees below; the caller's address belongs
    // to the map entry and must survive.
    if (q == NULL || !ncp_ici_addr_set(q, "dest network", nmu_addr_copy(dest_net, 0)))
        ncp_error("Unable to set up RIP request ICI.");
    if (sv->base.trace_active) {
        char line[64];
        snprintf(line, sizeof line, "Querying RIP for next hop to net\t: [%s]", tpal_ipx_addr_text(dest_net).c_str());
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    ncp_force(q, TpalC_Ncp_Code_Query, sv->rip_objid);
    ncp_query_ici_destroy(q);
}

/* The active open's next step once the peer's numbers are known (open step
 * 8.2 to 8.4, and after a SAP reply): the same network opens through NCP,
 * another asks RIP. false when the OPEN through NCP failed. */
bool ncp_active_open_continue(Sv *sv, TpalT_Ncp_Session *s) {
    const TpalT_Ipx_Map_Entry *peer = s->peer_map_entry;
    // Reached from open_enter, the session is not in the list yet and would be lost if it were not
    // freed before the error. Reached from sap_enter it is listed, and the release hook takes care
    // of it.
    if (peer == NULL || peer->net_addr == NULL) {
        /* A session not listed yet is this call's to free. */
        if (tpal_intf_session_index(sv->base.session_list, s) < 0) ncp_session_free(s);
        ncp_error("Invalid IPX Address specified for active open.");
    }
    // Anything but a definite 1 is treated as a different network and goes through RIP.
    if (nmu_addr_equal(peer->net_addr, sv->local_net_addr) != 1) {
        ncp_rip_query(sv, s, peer->net_addr);
        // True here means that the query is out, not that the connection is open; rip_enter sends
        // the OPEN when the answer arrives.
        return true;
    }
    // On a shared network the peer is its own next hop. With this node on network 10 and the peer
    // at node 7 of network 10, the next node becomes 7 and the next network 10.
    if (!ncp_ici_addr_copy_set(s->command_ici, "next node", peer->node_addr) ||
        !ncp_ici_addr_copy_set(s->command_ici, "next network", peer->net_addr))
        ncp_error("Unable to set up IPX addresses in NCP command ICI.");
    return ncp_open_through_ncp(sv, s, "Sending OPEN request to NCP for local net connection.", true);
}

/* Discards a session whose OPEN failed after the application was given
 * it (a RIP or SAP reply): removed, freed with its "tpal_ind" (nothing is
 * scheduled with it), and no longer counted. */
void ncp_failed_open_discard(Sv *sv, TpalT_Ncp_Session *s) {
    // For sessions that are already listed and counted. An OPEN that fails inside open_enter is
    // handled there, because that session has been neither. The "tpal_ind" is destroyed first,
    // while the record still holds the pointer to it.
    ncp_minor(sv, "OPEN request failed: local socket may already be bound.");
    if (s->ind_ici != NULL) prim_ici_destroy(s->ind_ici);
    tpal_intf_ncp_sess_destroy(sv, s);
    // The test keeps the shared counter from going below 0.
    if (*sv->base.num_sessions_ptr > 0) (*sv->base.num_sessions_ptr)--;
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) {
    // First half of the start-up: sets up the shared base, registers this process and finds out
    // whether the node is a server. The searches for IPX, SAP and RIP wait for init_exit, which
    // runs on the self interrupt scheduled at the end.
    tpal_intf_begin(&sv->base, &ncp_desc);
    tpal_intf_trace_eval(&sv->base);
    tpal_intf_trans_rec_get(&sv->base);
    tpal_intf_tpal_addr_get(&sv->base);
    sv->tpal_objid = prim_id_self();
    sv->own_node_objid = prim_topo_parent(sv->tpal_objid);
    // Marked invalid until init_exit has discovered the real modules.
    sv->rip_objid = sv->sap_objid = sv->ipx_rte_objid = PRIMC_OBJID_INVALID;

    NmuPrT_Process_Record *own =
        nmu_pr_process_register(sv->own_node_objid, sv->tpal_objid, prim_pro_self(), "tpal_intf_ncp");
    // One "server" process connected to this module is enough to treat the node as a server; which
    // one it is does not matter, so only the list's size is read.
    PrgT_List *servers = prim_prg_list_create();
    nmu_pr_process_discover(sv->tpal_objid, servers, "Protocol", NmuPrC_String, "server", (const char *)NULL);
    sv->server_node = prim_prg_list_size(servers) > 0;
    prim_prg_list_destroy(servers);
    // Published in this process's own registry record: 3 for a server, 4 for a client.
    nmu_pr_attr_set(own, "NCP App Type", NmuPrC_Double, sv->server_node ? 3.0 : 4.0, (const char *)NULL);
    ncp_minor(sv, sv->server_node ? "Registering as Server NLM." : "Registering as NCP Client.");

    sv->base.cur_assigned_port = TpalC_Ncp_Port_First;
    tpal_intf_attach(&sv->base);
    /* The counts start at 0 with the zero-filled block. */
    tpal_intf_start_schedule();
}

/* The text form of an own number into a 16-character buffer. */
void ncp_own_text(const NmuT_Addr *addr, char *buf, const char *failure) {
    // The length is tested before the conversion because nmu_addr_to_string is given no buffer
    // size. A family of 12 digits fits; one of 16 is refused, since the terminator would fall
    // outside the buffer.
    if (addr->family->num_digits >= TpalC_Ncp_Addr_Text_Size || !nmu_addr_to_string(addr, buf)) ncp_error(failure);
}

// Second half of the start-up, a chain in which each step needs the one before: the NCP module
// leads to the IPX process, its interface table to this node's own addresses, those to the entry
// in the address map, and the IPX module to SAP and RIP. A missing link ends the run, so later
// states use these values unchecked.
void init_exit(Sv *sv, Tv *) {
    tpal_intf_trace_eval(&sv->base);
    const Objid ncp_mod = sv->base.trans_rec_ptr->module_objid;
    NmuPrT_Process_Record *ipx = NULL;
    const int n_ipx = ncp_discover(sv, ncp_mod, "ipx", &ipx);
    if (n_ipx == 0) ncp_error("Unable to discover IPX module in Process Registry.");
    // Zero has been dealt with above, so this catches several IPX processes, between which there
    // is no way to choose.
    if (n_ipx != 1) ncp_error("Error: either zero or several IPX processes in the local node.");
    if (!nmu_pr_attr_get(ipx, "module objid", NmuPrC_Objid, &sv->ipx_rte_objid))
        ncp_error("Failed to obtain the ipx_rte object ID.");
    if (!nmu_pr_attr_get(ipx, "interface information", NmuPrC_Pointer, &sv->ipx_interface_lptr))
        ncp_error("Failed to obtain the IPX interface table.");
    // The registry attribute holds the address of IPX's list pointer, not the list itself, hence
    // the extra dereference.
    PrgT_List *ifaces = sv->ipx_interface_lptr ? *static_cast<PrgT_List **>(sv->ipx_interface_lptr) : NULL;
    if (ifaces == NULL) ncp_error("Failed to obtain pointer to IPX Interface list.");
    sv->ipx_interface_table_size = prim_prg_list_size(ifaces);
    if (sv->ipx_interface_table_size <= 0) ncp_error("Found no IPX Interfaces on local node.");
    sv->local_ipx_interface_ptr = static_cast<TpalT_Ipx_Interface *>(prim_prg_list_access(ifaces, 0));
    const TpalT_Ipx_Interface *first = sv->local_ipx_interface_ptr;
    // Own copies, so that ncp_release can destroy them without touching IPX's table. A missing
    // first interface also leaves NULL here and ends the run, which is why `first` is used without
    // a test further down.
    sv->local_net_addr = first ? nmu_addr_copy(first->net_addr, 0) : NULL;
    if (sv->local_net_addr == NULL) ncp_error("Failed to obtain IPX Network Address from IPX Interface Table record.");
    sv->local_node_addr = nmu_addr_copy(first->node_addr, 0);
    if (sv->local_node_addr == NULL) ncp_error("Failed to obtain IPX Node Address from IPX Interface Table record.");
    ncp_own_text(sv->local_net_addr, sv->local_net_addr_str, "Failed to convert IPX Net Address to string.");
    ncp_own_text(sv->local_node_addr, sv->local_node_addr_str, "Failed to convert IPX Node Address to string.");
    if (sv->base.trace_active) {
        char line[64];
        snprintf(line, sizeof line, "Local IPX address:\t[%s.%s]", sv->local_net_addr_str, sv->local_node_addr_str);
        prim_prg_odb_print_minor("Identified IPX address for TPAL interface:", line, (const char *)NULL);
    }
    // Enters this node's TPAL name with its IPX address in the map. open_enter looks names up in
    // that map and ind_open looks up addresses, so a node has to be entered before others can
    // resolve it.
    sv->loc_addr_map = tpal_ipx_addr_register(sv->base.tpal_addr, sv->local_node_addr, sv->local_net_addr);
    // The next three attributes decide how open_enter sets a session up: with burst mode segments
    // are cut at the maximum send size, without it at the maximum packet size.
    if (!prim_ima_obj_attr_get(ncp_mod, "Maximum Send Size", &sv->max_send_size))
        ncp_error("Failed to obtain 'Maximum Send Size' attribute.");
    if (!prim_ima_obj_attr_get(ncp_mod, "Maximum Packet Size", &sv->max_pk_size))
        ncp_error("Failed to obtain 'Maximum Packet Size' attribute.");
    if (!prim_ima_obj_attr_get(ncp_mod, "Burst Mode", &sv->burst_mode_enabled))
        ncp_error("Failed to obtain 'Burst Mode' attribute.");
    // Each row names a protocol, its two error texts and, as a pointer to member, the field that
    // receives the module's id, so the loop below serves both.
    static const struct {
        const char *protocol, *none, *several;
        Objid Sv::*objid;
    } peers[] = {
        {"sap", "Unable to find SAP in process registry.",
         "Unable to identify SAP in process registry, due to multiple entries.", &Sv::sap_objid},
        {"ipx_rip", "Unable to find RIP in process registry.",
         "Unable to identify RIP in process registry, due to multiple entries.", &Sv::rip_objid},
    };
    // Both are searched for as neighbours of the IPX module found above, not of NCP, so
    // ipx_rte_objid must be known by now.
    for (const auto &p : peers) {
        NmuPrT_Process_Record *rec = NULL;
        const int n = ncp_discover(sv, sv->ipx_rte_objid, p.protocol, &rec);
        if (n == 0) ncp_error(p.none);
        if (n > 1) ncp_error(p.several);
        if (!nmu_pr_attr_get(rec, "module objid", NmuPrC_Objid, &(sv->*p.objid))) ncp_error(p.none);
    }
}

/* ---- wait: classification ---- */

void ncp_classify_direct(Sv *sv, Tv *tv) {
    // Direct invocations come in two kinds: a stream interrupt brings a packet from NCP, and a
    // self interrupt is the close that seg_snd_enter scheduled for itself.
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        // Only the session is looked up here. The packet stays on the stream until data_rcv_enter
        // takes it.
        Ici *ici = tpal_intf_ici_get(&sv->base);
        int conn_id = 0;
        if (!prim_ici_attr_get(ici, "connection number", &conn_id))
            ncp_error("Unable to get connection number from ICI.");
        tv->session = tpal_intf_ncp_sess_from_cid(sv, conn_id);
        if (tv->session == NULL) ncp_error("Unable to find session matching NCP connection ID.");
        tv->event = TpalC_Ev_Data_Ind;
        return;
    }
    if (type == PRIMC_INTRPT_SELF) {
        ncp_major(sv, "Sending Close request to NCP.");
        // The interrupt's code is the connection number, put there by seg_snd_enter. From here the
        // close takes the same way as one requested by the application.
        tv->session = tpal_intf_ncp_sess_from_cid(sv, prim_intrpt_code());
        if (tv->session == NULL) ncp_error("Unable to find session matching NCP connection ID.");
        tv->event = TpalC_Ev_Close_Req;
        return;
    }
    ncp_error("Unknown interrupt type for direct invocation.");
}

/* An indication from the NCP module. */
void ncp_classify_ncp(Sv *sv, Tv *tv, Ici *ici) {
    // Sorts an indication by packet type first and connection status second, then finds its
    // session, by connection number if possible and otherwise by port.
    int status = 0, conn_id = 0, pk_type = 0;
    if (!prim_ici_attr_get(ici, "connection status", &status) ||
        !prim_ici_attr_get(ici, "connection number", &conn_id) || !prim_ici_attr_get(ici, "packet type", &pk_type))
        ncp_error("Unable to get packet type, status or connection ID from ICI.");
    if (pk_type == TpalC_Ncp_Pk_Busy) {
        tv->event = TpalC_Ncp_Ev_Busy;
        /* Not kept: destroyed with its addresses. */
        tpal_intf_ncp_ind_ici_destroy(ici);
        // tv->session stays NULL: a busy notice is not tied to a session here.
        return;
    }
    // The packet type decides before the status does, so an incoming OPEN is an indication
    // whatever its status. For the other types 0 confirms an OPEN and 1 reports a close.
    if (pk_type == TpalC_Ncp_Pk_Open)
        tv->event = TpalC_Ev_Open_Ind;
    else if (status == 0)
        tv->event = TpalC_Ev_Open_Conf;
    else if (status == 1)
        tv->event = TpalC_Ev_Close_Ind;
    else {
        tpal_intf_ncp_ind_ici_destroy(ici);
        ncp_error("Received indication of unknown type from NCP.");
    }
    tv->session = tpal_intf_ncp_sess_from_cid(sv, conn_id);
    if (tv->session == NULL) {
        // The first indication for a passive session carries a connection number that no session
        // has yet, so the port in "task number" finds the listener.
        int port = 0;
        if (!prim_ici_attr_get(ici, "task number", &port)) ncp_error("Unable to get port from ICI.");
        tv->session = tpal_intf_ncp_sess_from_port(sv, port);
        // Binds the session to its connection. A listener on port 20 with conn_id -1 that is found
        // for connection 12 is matched by 12 from the next interrupt on.
        if (tv->session != NULL) tv->session->conn_id = conn_id;
    }
    if (tv->session == NULL) {
        /* The indication is this process's: it goes before the run ends. */
        tpal_intf_ncp_ind_ici_destroy(ici);
        ncp_error("Received data from NCP for nonexistent session.");
    }
}

/* A remote data indication from the peer's adaptation layer. */
void ncp_classify_remote_data(Sv *sv, Tv *tv, Ici *ici) {
    // The peer has data but not the turn. If the matching session here holds the turn, the event
    // leads to seg_snd_enter, whose packet, empty if nothing is queued, passes the turn to the
    // peer. If none holds it there is nothing to hand over, and the event is dropped.
    ncp_major(sv, "Received remote indication that data is available.");
    NmuT_Addr *net = NULL, *node = NULL;
    int rport = 0, lport = 0;
    if (!prim_ici_attr_get(ici, "remote net addr", &net) || !prim_ici_attr_get(ici, "remote node addr", &node) ||
        !prim_ici_attr_get(ici, "remote port", &rport) || !prim_ici_attr_get(ici, "local port", &lport))
        ncp_error("Unable to get address information from ICI.");
    tv->session = tpal_intf_ncp_sess_from_addr(sv, net, node, rport, lport);
    if (tv->session == NULL) {
        tv->event = TpalC_Ev_None;
        ncp_major(sv, "No sessions were waiting on the upper layer application.");
    } else {
        tv->event = TpalC_Ncp_Ev_Remote_Data;
    }
    // The receiver destroys the two addresses, while the sender destroys the ICI when its forced
    // interrupt returns. Clearing the attributes first leaves no pointers to freed addresses in
    // it. The addresses can go only now, after the session search has used them.
    prim_ici_attr_set(ici, "remote net addr", (void *)NULL);
    prim_ici_attr_set(ici, "remote node addr", (void *)NULL);
    if ((net != NULL && !nmu_addr_destroy(net)) || (node != NULL && !nmu_addr_destroy(node)))
        ncp_error("Failed to destroy NmuT_Addr object from remote data indication ICI.");
}

/* A SAP or RIP reply for a session no longer listed: its addresses and the
 * ICI go. */
void ncp_reply_drop(Ici *ici) {
    // One list covers both reply formats. Each format has only some of these attributes, so
    // existence is tested before reading.
    static const char *const attrs[] = {"server net addr", "server node addr", "dest network", "next hop network",
                                        "next hop node"};
    for (const char *attr : attrs) {
        NmuT_Addr *addr = NULL;
        if (prim_ici_attr_exists(ici, attr) && prim_ici_attr_get(ici, attr, &addr) && addr != NULL)
            nmu_addr_destroy(addr);
    }
    prim_ici_destroy(ici);
}

/* A RIP or SAP reply to a session's query. */
void ncp_classify_reply(Sv *sv, Tv *tv, Ici *ici) {
    // When the session is found the reply ICI is left alone: rip_enter or sap_enter fetches it
    // again during the same interrupt and destroys it there.
    tv->session = static_cast<TpalT_Ncp_Session *>(tpal_intf_session_named(&sv->base, ici));
    tv->event = TpalC_Ncp_Ev_Reply;
    if (tv->session == NULL) {
        ncp_reply_drop(ici);
        tv->event = TpalC_Ev_None;
    }
}

bool ncp_is_reply(const Sv *sv, Ici *ici) {
    // Interrupts from the NCP module are ruled out before the format is looked at; they are
    // indications and belong to ncp_classify_ncp.
    if (prim_intrpt_type() != PRIMC_INTRPT_REMOTE || prim_intrpt_source() == sv->base.trans_rec_ptr->module_objid)
        return false;
    char format[64] = "";
    prim_ici_format(ici, format);
    return strcmp(format, TpalC_Ncp_Rip_Ici_Format) == 0 || strcmp(format, TpalC_Ncp_Sap_Ici_Format) == 0;
}

// Sorts what other processes send, in this order: SAP and RIP replies, NCP indications,
// application requests, and last the peer's data notice.
void ncp_classify_indirect(Sv *sv, Tv *tv) {
    Ici *ici = tpal_intf_ici_get(&sv->base);
    /* Replies come as remote interrupts of codes an application's requests
     * have too: told apart by their format first. */
    if (ncp_is_reply(sv, ici)) {
        ncp_classify_reply(sv, tv, ici);
        return;
    }
    TpalT_Intf_Request r;
    switch (tpal_intf_request_classify(&sv->base, ici, &r)) {
    case TpalC_Intf_Request_Transport:
        ncp_classify_ncp(sv, tv, ici);
        return;
    // A peer's data notice is not an application request, so the shared classifier does not know
    // it. It is recognised by its interrupt code, and any other code ends the run.
    case TpalC_Intf_Request_Unknown:
        if (prim_intrpt_code() != TpalC_Ncp_Code_Remote_Data) ncp_error("Unknown request.");
        ncp_classify_remote_data(sv, tv, ici);
        return;
    default:
        tv->event = r.event;
        tv->session = static_cast<TpalT_Ncp_Session *>(r.session);
    }
}

// Runs for each interrupt that reaches the idle process. The previous event and session are wiped
// before sorting, so a branch that sets nothing leaves "no event, no session" and not stale
// values.
void wait_exit(Sv *sv, Tv *tv) {
    tpal_intf_trace_eval(&sv->base);
    *tv = Tv{TpalC_Ev_None, NULL};
    if (tpal_intf_direct())
        ncp_classify_direct(sv, tv);
    else
        ncp_classify_indirect(sv, tv);
}

// The session can be read without a test because ncp_classify_remote_data sets this event only
// after it has found one. Sending is allowed only while this end holds the turn.
bool to_seg_snd(const Sv *, const Tv *tv) {
    return tv->event == TpalC_Ncp_Ev_Remote_Data &&
           (tv->session->status == TpalC_Ncp_Turn || tv->session->status == TpalC_Ncp_Close_Turn);
}
// SAP and RIP replies give the same event; the session's status tells which question was open, and
// to_sap is the counterpart. A reply whose session is gone has had its event reset, so tv->session
// is set here.
bool to_rip(const Sv *, const Tv *tv) {
    return tv->event == TpalC_Ncp_Ev_Reply && tv->session->status == TpalC_Ncp_Wait_Rip;
}
bool to_sap(const Sv *, const Tv *tv) {
    return tv->event == TpalC_Ncp_Ev_Reply && tv->session->status == TpalC_Ncp_Wait_Sap;
}

/* ---- open ---- */

/* The next free ephemeral port from cur_assigned_port on. */
int ncp_ephemeral_port(Sv *sv) {
    // Both ends count, so 5000 - 1024 + 1 = 3977 tries look at each port exactly once.
    const int range = TpalC_Ncp_Port_Last - TpalC_Ncp_Port_First + 1;
    for (int tried = 0; tried < range; ++tried) {
        const int port = sv->base.cur_assigned_port;
        // Moves on whether or not the port turns out to be free, so the next search starts behind
        // the one returned. At 5000 the cursor goes back to 1024.
        sv->base.cur_assigned_port = port >= TpalC_Ncp_Port_Last ? TpalC_Ncp_Port_First : port + 1;
        bool used = false;
        const int n = tpal_intf_session_count(&sv->base);
        // Compares with the local port of each listed session, so ports the applications chose
        // themselves are avoided too.
        for (int i = 0; i < n && !used; ++i) used = ncp_session_at(sv, i)->local_port == port;
        if (!used) return port;
    }
    ncp_error("All ephemeral ports are bound; can't assign temporary port.");
}

// Resolves the peer's name, picks a local port, and builds the session with its command ICI. A
// passive session then waits for NCP; an active one asks SAP for a server, asks RIP for a route or
// sends its OPEN at once. The session is listed and counted only after this, so an OPEN that fails
// on the spot leaves neither behind.
void open_enter(Sv *sv, Tv *) {
    Ici *req = prim_intrpt_ici();
    const TpalT_Intf_Open o = tpal_intf_open_read(&sv->base, req, false);
    const char *raddr = o.raddr;
    int rport = o.rport, lport = o.lport;
    // The name has to be in the address map already; an unknown name ends the run, for passive
    // opens as well.
    TpalT_Ipx_Map_Entry *entry = tpal_ipx_addr_from_name(sv->local_node_addr, raddr);
    if (entry == NULL) {
        char msg[600];
        snprintf(msg, sizeof msg, "Unable to resolve TPAL name \"%s\" to an IPX address.", raddr ? raddr : "");
        ncp_error(msg);
    }
    if (lport == TpalC_Port_Unspec) lport = ncp_ephemeral_port(sv);
    /* Checked before the session is made, so that the end leaves nothing. */
    const bool active = tpal_intf_open_active(&sv->base, o.flags, true);
    const TpalT_App_Rec *app = NULL;
    TpalT_Ncp_Session *s = static_cast<TpalT_Ncp_Session *>(tpal_intf_open_session_new(&sv->base, &app));
    // Kept because the application's request ICI is written again later: sap_enter puts the
    // server's name into it, and ind_open the peer's name and port.
    s->req_ici = req;
    s->app_strm = app->strm_index;
    s->app_objid = app->module_objid;
    // Tells data_snd_enter that there is no peer to signal yet; ind_open fills in the real module.
    s->peer_tpal_objid = PRIMC_OBJID_INVALID;
    s->local_port = lport;
    s->remote_port = rport;
    s->peer_map_entry = entry;
    // With burst mode enabled the session starts optimistic, unprobed and with the larger
    // configured segment limit. data_rcv_enter falls back to max_pk_size if the peer refuses the
    // probe.
    s->burst_state = sv->burst_mode_enabled ? TpalC_Ncp_Burst_Unprobed : TpalC_Ncp_Burst_Off;
    s->seg_size = sv->burst_mode_enabled ? sv->max_send_size : sv->max_pk_size;
    // seg_buf queues the application's packets until seg_snd_enter cuts them into segments;
    // rsm_buf puts received segments together again in data_rcv_enter.
    s->seg_buf = prim_sar_buf_create(0, 0);
    s->rsm_buf = prim_sar_buf_create(2, 4);
    s->command_ici = prim_ici_create(TpalC_Ncp_Req_Ici_Format);
    if (s->command_ici == NULL) {
        // Frees the half-built session before the error; it is not in the list, so the release
        // hook would not find it.
        tpal_intf_ncp_sess_destroy(sv, s);
        ncp_error("Unable to create NCP command ICI.");
    }
    Ici *cmd = s->command_ici;
    if (active) {
        // The command ICI gets copies because its cleanup destroys what it carries, while the map
        // entry is shared with other sessions.
        if (!ncp_ici_addr_set(cmd, "remote node", nmu_addr_copy(entry->node_addr, 0)) ||
            !ncp_ici_addr_set(cmd, "remote network", nmu_addr_copy(entry->net_addr, 0)))
            ncp_error("Unable to set up IPX addresses in NCP command ICI.");
        // NCP itself is addressed through its fixed socket, so the application's port travels as
        // the task number. A client on port 1024 opening port 20 sends local socket 1024 and task
        // number 20, and the server uses that 20 to find its listener.
        if (!prim_ici_attr_set(cmd, "remote socket", TpalC_Ncp_Socket) ||
            !prim_ici_attr_set(cmd, "local socket", lport) || !prim_ici_attr_set(cmd, "task number", rport))
            ncp_error("Unable to set up NCP command ICI.");
        s->passive = 0;
        // One value for the whole process, overwritten by each OPEN; ncp_diag prints the latest.
        sv->local_socket = lport;
    } else {
        // The mirror image of the active case: the fixed socket is the local one and the listening
        // port is the task number. The remote values set here are replaced in ind_open by those of
        // the client that connects.
        if (!prim_ici_attr_set(cmd, "remote socket", rport) ||
            !prim_ici_attr_set(cmd, "local socket", TpalC_Ncp_Socket) || !prim_ici_attr_set(cmd, "task number", lport))
            ncp_error("Unable to set up NCP command ICI.");
        s->passive = 1;
        sv->local_socket = TpalC_Ncp_Socket;
    }
    if (!ncp_local_addrs_set(sv, cmd)) ncp_error("Unable to set up NCP command ICI.");
    if (sv->base.trace_active) {
        char line[600];
        if (active)
            snprintf(line, sizeof line, "Local port %d -> (%s) port %d", lport, entry->tpal_addr, rport);
        else
            snprintf(line, sizeof line, "Binding local port %d for incoming traffic.", lport);
        prim_prg_odb_print_major("Opening TPAL/NCP session:", line, (const char *)NULL);
    }
    // Set before any OPEN goes out, as ncp_open_through_ncp overwrites it with the real number.
    s->conn_id = -1;
    if (active) {
        void *host_spec_addr = NULL;
        // Yields the address of the variable, not its value, so it is read as a pointer to a
        // string pointer. It stays NULL when the variable is not found, and the normal open is
        // taken.
        prim_ima_obj_svar_get(sv->tpal_objid, "host_spec", &host_spec_addr);
        const char *host_spec = host_spec_addr ? *static_cast<const char **>(host_spec_addr) : NULL;
        if (host_spec != NULL && strcmp(host_spec, TpalC_Host_Random_Local) == 0) {
            // The destination is left to SAP: the peer resolved from the name is only provisional,
            // and sap_enter replaces it with the server from the reply. The port doubles as the
            // server type asked for.
            s->status = TpalC_Ncp_Wait_Sap;
            Ici *q = ncp_query_ici(sv, TpalC_Ncp_Sap_Ici_Format, s);
            if (q == NULL || !prim_ici_attr_set(q, "request type", 1) || !prim_ici_attr_set(q, "server type", rport))
                ncp_error("Unable to set up SAP request ICI.");
            if (sv->base.trace_active) {
                char l1[64], l2[600];
                snprintf(l1, sizeof l1, "Querying SAP for nearest server of type\t: %d", rport);
                snprintf(l2, sizeof l2, "TPAL had selected server\t: %s", raddr ? raddr : "");
                prim_prg_odb_print_minor(l1, l2, (const char *)NULL);
            }
            ncp_force(q, TpalC_Ncp_Code_Query, sv->sap_objid);
            // Destroyed directly, as a SAP query carries no address of its own.
            prim_ici_destroy(q);
        } else if (!ncp_active_open_continue(sv, s)) {
            // The application learns of the failure from the empty session id in its request ICI.
            // The early return skips the list, the counter and the writing of the application's
            // ICIs.
            if (!prim_ici_attr_set(req, TpalC_Req_Session_Id, (void *)NULL))
                ncp_warn("Unable to set session ID in request ICI to NIL.");
            ncp_minor(sv, "OPEN request failed: local socket may already be bound.");
            tpal_intf_ncp_sess_destroy(sv, s);
            return;
        }
    } else {
        // Nothing is sent to NCP. The session waits until ncp_classify_ncp finds it by its port.
        s->status = TpalC_Ncp_Passive_Pending;
    }
    // From here on the session can be found by interrupts, since the lookups search this list
    // alone. Sessions that ended above never got in.
    prim_prg_list_insert(sv->base.session_list, s, PRGC_LISTPOS_TAIL);
    (*sv->base.num_sessions_ptr)++;
    tpal_intf_open_icis_write(&sv->base, req, s, entry->tpal_addr, lport, -1, &s->ind_ici,
                              "Unable to set fields in application request ICI.");
}

/* ---- data from the application ---- */

void data_snd_enter(Sv *sv, Tv *tv) {
    // Queues the application's packet, first asking the peer for the turn if this end lacks it.
    // When this end holds the turn, data_snd_to_seg goes on to seg_snd at once. Resetting the
    // event to TpalC_Ev_None on the early returns prevents that.
    TpalT_Ncp_Session *s = tv->session;
    ncp_major(sv, "Received data from application.");
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) {
        ncp_warn("Unable to get packet from application.");
        tv->event = TpalC_Ev_None;
        return;
    }
    // A close is already on its way, so the packet can no longer be sent; having been taken off
    // the stream, it must be destroyed here.
    if (s->status == TpalC_Ncp_Closing) {
        if (sv->base.trace_active) ncp_warn("Tried to send data to closed session; SEND request ignored.");
        tpal_intf_bkpt("tpal_intf_ncp.send-closed");
        prim_pk_destroy(pk);
        tv->event = TpalC_Ev_None;
        return;
    }
    /* Before the OPEN completes there is no peer to signal yet. */
    if (s->status != TpalC_Ncp_Turn && s->status >= TpalC_Ncp_Sent && s->peer_tpal_objid != PRIMC_OBJID_INVALID) {
        // Asks the peer for the turn. Its ncp_classify_remote_data looks for the session that
        // holds it and answers with a packet, after which data_rcv_enter at this end sends what is
        // queued.
        Ici *r = prim_ici_create(TpalC_Ncp_Remote_Ici_Format);
        if (r == NULL) ncp_error("Unable to create ICI for remote net interrupt.");
        if (!prim_ici_attr_set(r, TpalC_Req_Protocol, (void *)"ncp"))
            ncp_warn("Unable to set protocol field of remote ICI.");
        // Written from the receiver's side. A session here with local port 1024 and remote port 20
        // sends local port 20 and remote port 1024. The addresses are this node's own, which are
        // the remote ones for the peer.
        if (!prim_ici_attr_set(r, "local port", s->remote_port) ||
            !prim_ici_attr_set(r, "remote port", s->local_port) ||
            !ncp_ici_addr_set(r, "remote net addr", nmu_addr_copy(sv->local_net_addr, 0)) ||
            !ncp_ici_addr_set(r, "remote node addr", nmu_addr_copy(sv->local_node_addr, 0)))
            ncp_warn("Unable to set address fields of remote ICI.");
        ncp_force(r, TpalC_Ncp_Code_Remote_Data, s->peer_tpal_objid);
        // The peer has already destroyed the two addresses during the forced interrupt, so the ICI
        // is all that is left to free.
        prim_ici_destroy(r);
    }
    // Only whole packets are asked for a command; a segment is queued as it is.
    if (!prim_sar_pk_is_segment(pk)) {
        int command = 0;
        if (!prim_pk_nfd_is_set(pk, TpalC_Command_Field) || !prim_pk_nfd_access(pk, TpalC_Command_Field, &command))
            ncp_error("Unable to access the 'command' field of the application packet.");
        // The last packet turns the status into its closing form without losing who has the turn:
        // with the turn it becomes Close_Turn, without it Close_Sent. Before the OPEN has
        // completed the status is still needed for the opening, so the wish is kept as a flag.
        if (command == TpalC_Command_Last_Packet) {
            if (s->status == TpalC_Ncp_Turn)
                s->status = TpalC_Ncp_Close_Turn;
            else if (s->status >= TpalC_Ncp_Sent)
                s->status = TpalC_Ncp_Close_Sent;
            else
                s->passive |= TpalC_Ncp_Close_Pending; /* takes effect when the OPEN completes */
        }
    }
    // The last packet is queued like any other, so its data still leaves; seg_snd_enter starts the
    // close only when this buffer is empty.
    prim_sar_segbuf_pk_insert(s->seg_buf, pk, 0);
}

// The event test matters because data_snd_enter clears it when the packet was missing or refused.
// A session without the turn leaves its data queued until the peer's next packet.
bool data_snd_to_seg(const Sv *, const Tv *tv) {
    return tv->session != NULL &&
           (tv->session->status == TpalC_Ncp_Turn || tv->session->status == TpalC_Ncp_Close_Turn) &&
           tv->event == TpalC_Ev_Data_Req;
}

/* ---- sending the next NCP packet ---- */

void seg_snd_enter(Sv *sv, Tv *tv) {
    // Sends exactly one packet and with it gives up the turn. In order of preference it is the
    // burst-mode probe, the next segment of queued data, or an empty packet that only passes the
    // turn.
    TpalT_Ncp_Session *s = tv->session;
    Packet *pk = NULL;
    // The active end probes once, before any data. Data already queued waits for the answer and
    // follows from data_rcv_enter, which finds the buffer not empty.
    if (!ncp_passive(s) && s->burst_state == TpalC_Ncp_Burst_Unprobed && sv->burst_mode_enabled) {
        ncp_major(sv, "Sending Burst Mode ping.");
        s->burst_state = TpalC_Ncp_Burst_Probed;
        pk = prim_pk_create(0);
    } else if (prim_sar_buf_size(s->seg_buf) > 0) {
        // Takes at most seg_size; the rest stays queued for later turns.
        pk = prim_sar_srcbuf_seg_remove(s->seg_buf, s->seg_size);
    } else {
        pk = prim_pk_create(0);
    }
    if (pk == NULL) {
        ncp_warn("Unable to create NCP packet to send.");
        return;
    }
    // Empty packets and probes are counted here as well; the receiving side counts segments only.
    sv->base.packet_load += 1.0;
    sv->base.bit_load += (double)prim_pk_total_size_get(pk);
    tpal_intf_send_stats_write(&sv->base.stats, pk);
    // The command ICI goes along so that NCP gets the connection and the packet type. It stays the
    // session's own and is reused for the next packet.
    Ici *before = prim_ici_install(s->command_ici);
    prim_pk_send(pk, sv->base.trans_rec_ptr->strm_index);
    prim_ici_install(before);
    if (s->status == TpalC_Ncp_Close_Sent || s->status == TpalC_Ncp_Close_Turn) {
        // The close has to wait for the last data. With three segments left, two turns end in
        // Close_Sent and the third empties the buffer and schedules the close.
        if (prim_sar_buf_size(s->seg_buf) == 0) {
            ncp_major(sv, "Scheduling close request.");
            // No ICI may be attached to the self interrupt; all it needs is the connection number,
            // which travels as its code. Scheduling at the current time lets the wait state take
            // the close as an interrupt of its own, after this packet has been sent.
            Ici *none = prim_ici_install(NULL);
            Evhandle ev = prim_intrpt_schedule_self(prim_sim_time(), s->conn_id);
            prim_ici_install(none);
            if (!prim_ev_valid(ev)) ncp_warn("Unable to schedule self interrupt for NCP CLOSE command.");
            // Set now and not when the close is carried out, so that data arriving in between is
            // already refused by data_snd_enter.
            s->status = TpalC_Ncp_Closing;
        } else {
            s->status = TpalC_Ncp_Close_Sent;
        }
    } else {
        s->status = TpalC_Ncp_Sent;
    }
}

/* ---- a packet from NCP ---- */

void data_rcv_enter(Sv *sv, Tv *tv) {
    // Any packet from NCP gives this end the turn. The function processes the packet, notes the
    // turn in the status, and decides whether to answer at once or to keep the turn for the
    // application.
    TpalT_Ncp_Session *s = tv->session;
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    /* Answered: a segment that completed nothing, and at a passive end the
     * burst-mode probe; an empty packet otherwise hands over the turn. */
    const bool segment = pk != NULL && prim_sar_pk_is_segment(pk);
    // These two feed the decision at the end: whether a whole packet reached the application, and
    // whether a probe needs an answer.
    bool delivered = false, probe = false;
    if (pk == NULL) {
        ncp_warn("Unable to get packet from transport layer.");
    } else if (segment) {
        ncp_major(sv, "Received segment from NCP.");
        // The statistics are taken before the segment goes into the reassembly buffer, which takes
        // the packet over.
        sv->base.packet_thru += 1.0;
        sv->base.bit_thru += (double)prim_pk_total_size_get(pk);
        sv->base.ete_delay = prim_sim_time() - prim_pk_creation_time_get(pk);
        tpal_intf_recv_stats_write(&sv->base.stats, pk, prim_pk_creation_time_get(pk));
        prim_sar_rsmbuf_seg_insert(s->rsm_buf, pk);
        // One segment may complete no packet, one or several, so the buffer is emptied until it
        // returns NULL.
        for (Packet *app_pk; (app_pk = prim_sar_rsmbuf_pk_remove(s->rsm_buf)) != NULL;) {
            ncp_major(sv, "Forwarding packet to application.");
            // The "tpal_ind" goes with the packet so that the application can tell which session
            // it belongs to.
            Ici *before = prim_ici_install(s->ind_ici);
            prim_pk_send(app_pk, s->app_strm);
            prim_ici_install(before);
            delivered = true;
        }
    } else {
        // A packet without data is a control message, and its meaning is in the indication ICI
        // that ind_enter kept. With no such ICI the type stays 0 after the warning. The completion
        // code is read only for a reply.
        int pk_type = 0, code = 0;
        if (s->ncp_ind_ici == NULL || !prim_ici_attr_get(s->ncp_ind_ici, "packet type", &pk_type))
            ncp_warn("Unable to get packet type from NCP indication ICI.");
        if (pk_type == TpalC_Ncp_Pk_Reply && !prim_ici_attr_get(s->ncp_ind_ici, "completion code", &code))
            ncp_warn("Unable to get completion code from NCP indication ICI.");
        // Has to be worked out before the block below, which switches burst_state to On; tested
        // afterwards, a first probe would no longer be recognised.
        probe = ncp_passive(s) && pk_type == TpalC_Ncp_Pk_Burst &&
                (s->burst_state == TpalC_Ncp_Burst_Unprobed || s->burst_state == TpalC_Ncp_Burst_Off);
        if (s->burst_state <= TpalC_Ncp_Burst_Probed && pk_type == TpalC_Ncp_Pk_Burst) {
            ncp_major(sv, "Receiving Burst Mode ping.");
            // Serves both ends: the passive one switches on when the probe arrives, the active one
            // when its probe is answered in kind. Later packets are then marked as burst.
            s->burst_state = TpalC_Ncp_Burst_On;
            if (!prim_ici_attr_set(s->command_ici, "packet type", TpalC_Ncp_Pk_Burst))
                ncp_warn("Unable to set packet type in NCP request ICI.");
        } else if (s->burst_state == TpalC_Ncp_Burst_Probed && pk_type == TpalC_Ncp_Pk_Reply &&
                   code == TpalC_Ncp_Burst_Refused) {
            // The peer does not do burst mode: the session goes back to plain requests and to the
            // smaller segment size for all that follows.
            ncp_major(sv, "Receiving Burst Mode ping error response.");
            s->burst_state = TpalC_Ncp_Burst_Off;
            if (!prim_ici_attr_set(s->command_ici, "packet type", TpalC_Ncp_Pk_Request))
                ncp_warn("Unable to set packet type in NCP request ICI.");
            s->seg_size = sv->max_pk_size;
        }
        prim_pk_destroy(pk);
        ncp_major(sv, "Empty packet received.");
    }
    // The turn is now here. A session that was closing keeps that wish by changing to Close_Turn.
    s->status = s->status == TpalC_Ncp_Close_Sent ? TpalC_Ncp_Close_Turn : TpalC_Ncp_Turn;
    // Answers at once when data is queued, when the segment completed nothing and the peer needs
    // the turn to go on, when a probe awaits its answer, or when a close is due. Otherwise the
    // turn is kept for the application. Of a packet in three segments the first two are answered
    // with empty packets, the third is delivered and not answered.
    tv->event =
        (prim_sar_buf_size(s->seg_buf) > 0 || (segment && !delivered) || probe || s->status == TpalC_Ncp_Close_Turn)
            ? TpalC_Ncp_Ev_Remote_Data
            : TpalC_Ev_None;
}

bool data_rcv_to_seg(const Sv *, const Tv *tv) { return tv->event == TpalC_Ncp_Ev_Remote_Data; }

/* Data (or the last packet) queued before the OPEN completed leaves once
 * the session first holds the turn. */
bool ind_to_seg(const Sv *, const Tv *tv) {
    // The session is NULL here after a CLOSE indication. Close_Turn goes on even with an empty
    // buffer, because the close itself is started from seg_snd_enter. A passive session comes out
    // of the OPEN without the turn and goes back to wait.
    const TpalT_Ncp_Session *s = tv->session;
    return s != NULL &&
           ((s->status == TpalC_Ncp_Turn && prim_sar_buf_size(s->seg_buf) > 0) || s->status == TpalC_Ncp_Close_Turn);
}

/* ---- indications from NCP ---- */

void ind_open(Sv *sv, Tv *tv, Ici *ici) {
    // Completes the OPEN at either end: fills in what the indication tells about the peer, decides
    // who sends first, and then notifies the application.
    TpalT_Ncp_Session *s = tv->session;
    // Borrowed from the indication ICI, which the session keeps and later destroys with its
    // addresses; the command ICI below therefore gets copies.
    NmuT_Addr *rnode = NULL, *rnet = NULL, *nnet = NULL, *nnode = NULL;
    int rsocket = 0, task = 0;
    if (!prim_ici_attr_get(ici, "remote node", &rnode) || !prim_ici_attr_get(ici, "remote network", &rnet) ||
        !prim_ici_attr_get(ici, "remote socket", &rsocket) || !prim_ici_attr_get(ici, "next network", &nnet) ||
        !prim_ici_attr_get(ici, "next node", &nnode) || !prim_ici_attr_get(ici, "task number", &task))
        ncp_warn("Unable to get remote address information from NCP command ICI.");
    // A passive session learns its peer only now, so the command ICI takes addresses, socket, task
    // and connection number from the indication. The active end had them set when it sent its
    // OPEN.
    if (ncp_passive(s) && s->status == TpalC_Ncp_Passive_Pending) {
        Ici *cmd = s->command_ici;
        if (!ncp_ici_addr_copy_set(cmd, "remote node", rnode) || !ncp_ici_addr_copy_set(cmd, "remote network", rnet) ||
            !ncp_ici_addr_copy_set(cmd, "next network", nnet) || !ncp_ici_addr_copy_set(cmd, "next node", nnode) ||
            !prim_ici_attr_set(cmd, "remote socket", rsocket) || !prim_ici_attr_set(cmd, "task number", task) ||
            !prim_ici_attr_set(cmd, "connection number", s->conn_id))
            ncp_error("Unable to set up IPX addresses in NCP command ICI.");
    }
    // Holds for the passive end, which waits for the first request. The active end changes it to
    // Turn below, as it is the one to send first.
    s->status = TpalC_Ncp_Sent;
    TpalT_Ipx_Map_Entry *peer = tpal_ipx_addr_to_name(rnet, rnode);
    // Without a name the session goes on, but peer_tpal_objid stays invalid and data_snd_enter
    // does not signal this peer.
    if (peer == NULL) {
        ncp_warn("Unable to find TPAL name of remote host.");
    } else {
        if (!prim_ici_attr_set(s->ind_ici, TpalC_Ind_Remote_Address, (void *)peer->tpal_addr) ||
            !prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Address, (void *)peer->tpal_addr))
            ncp_warn("Unable to set address information in application ICIs.");
        s->peer_tpal_objid = peer->module_objid;
        s->peer_map_entry = peer;
    }
    int pk_type;
    if (ncp_passive(s)) {
        // The two ends read different fields, matching what open_enter wrote: for the listener the
        // client's port is the remote socket, for the client the server's port is the task number.
        // In the example of 1024 opening 20, the server stores 1024 and the client 20.
        s->remote_port = rsocket;
        pk_type = TpalC_Ncp_Pk_Reply;
    } else {
        s->remote_port = task;
        s->status = TpalC_Ncp_Turn;
        pk_type = sv->burst_mode_enabled ? TpalC_Ncp_Pk_Burst : TpalC_Ncp_Pk_Request;
    }
    if (!prim_ici_attr_set(s->command_ici, "packet type", pk_type))
        ncp_warn("Unable to set packet type in NCP request ICI.");
    /* A last packet offered before the OPEN completed counts now. */
    if (s->passive & TpalC_Ncp_Close_Pending) {
        // Cleared so that it takes effect once: 0x101 goes back to 1. The status takes its closing
        // form and keeps the turn where it is.
        s->passive &= ~TpalC_Ncp_Close_Pending;
        s->status = s->status == TpalC_Ncp_Turn ? TpalC_Ncp_Close_Turn : TpalC_Ncp_Close_Sent;
    }
    if (!prim_ici_attr_set(s->ind_ici, TpalC_Ind_Remote_Port, s->remote_port) ||
        !prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Port, s->remote_port))
        ncp_warn("Unable to set port in application ICIs.");
    // Comes last, when both ICIs are complete, because the application reads them on this
    // interrupt.
    if (!ncp_app_notify(s, tv->event == TpalC_Ev_Open_Ind ? TpalC_App_Open_Ind : TpalC_App_Open_Conf))
        ncp_warn("Unable to schedule remote interrupt for OPEN indication or confirmation.");
}

void ind_enter(Sv *sv, Tv *tv) {
    TpalT_Ncp_Session *s = tv->session;
    Ici *ici = prim_intrpt_ici();
    /* The new indication replaces the kept one, which goes with its
     * addresses. */
    if (s->ncp_ind_ici != NULL && s->ncp_ind_ici != ici) tpal_intf_ncp_ind_ici_destroy(s->ncp_ind_ici);
    // Kept after this interrupt because data_rcv_enter reads the packet type and the completion
    // code from it.
    s->ncp_ind_ici = ici;
    const char *what = NULL;
    switch (tv->event) {
    case TpalC_Ev_Open_Ind:
    case TpalC_Ev_Open_Conf:
        what = tv->event == TpalC_Ev_Open_Ind ? "OPEN indication" : "OPEN confirmation";
        ind_open(sv, tv, ici);
        break;
    case TpalC_Ev_Close_Ind:
        what = "CLOSE indication";
        // The order matters: the application is notified with the "tpal_ind", which is then
        // retired and not destroyed because the event is still to come, and only then is the
        // session freed.
        if (!ncp_app_notify(s, TpalC_App_Close_Ind))
            ncp_warn("Unable to schedule remote interrupt for CLOSE/ABORT indication.");
        tpal_intf_ind_retire(s->ind_ici);
        // Also destroys the indication ICI that has just been stored in the session, so `ici` must
        // not be used after this.
        tpal_intf_ncp_sess_destroy(sv, s);
        // Lets ind_to_seg see that there is no session left to send for.
        tv->session = NULL;
        (*sv->base.num_sessions_ptr)--;
        break;
    default:
        ncp_error("Unknown indication received from transport.");
    }
    // After the switch, so that a closed session is no longer in the list being counted.
    ncp_sessions_stat_write(sv);
    if (sv->base.trace_active) {
        char line[64];
        snprintf(line, sizeof line, "TPAL NCP interface received %s.", what);
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
}

/* ---- CLOSE and ABORT ---- */

void req_enter(Sv *sv, Tv *tv) {
    // Serves the application's CLOSE and ABORT as well as the close that seg_snd_enter scheduled.
    // The session is not freed here; it lives on until NCP's CLOSE indication reaches ind_enter.
    TpalT_Ncp_Session *s = tv->session;
    if (tv->event != TpalC_Ev_Close_Req && tv->event != TpalC_Ev_Abort_Req) {
        ncp_warn("Unknown request received.");
        return;
    }
    if (!prim_ici_attr_set(s->command_ici, "packet type", TpalC_Ncp_Pk_Release))
        ncp_error("Unable to set the packet type field of the request ICI.");
    ncp_major(sv, "Forwarding CLOSE request to NCP.");
    ncp_force(s->command_ici, TpalC_Ncp_Code_Ncp, sv->base.trans_rec_ptr->module_objid);
    s->status = TpalC_Ncp_Closing;
}

/* ---- RIP and SAP replies ---- */

void rip_enter(Sv *sv, Tv *tv) {
    // Takes over the reply and its three addresses. The two next hop addresses move into the
    // command ICI, the rest is destroyed here, and then the OPEN goes to NCP.
    TpalT_Ncp_Session *s = tv->session;
    Ici *reply = prim_intrpt_ici();
    NmuT_Addr *hop_net = NULL, *hop_node = NULL, *dest = NULL;
    if (!prim_ici_attr_get(reply, "next hop network", &hop_net) ||
        !prim_ici_attr_get(reply, "next hop node", &hop_node)) {
        ncp_reply_drop(reply);
        ncp_error("Failed to get value in 'next hop node' field in ncp_rip ICI.");
    }
    if (!prim_ici_attr_get(reply, "dest network", &dest))
        ncp_warn("Failed to get value in 'dest network' field in ncp_rip ICI.");
    // The ICI can go at once because its addresses are now held by the local pointers.
    prim_ici_destroy(reply);
    // The text is made before the address is destroyed, for use in the warning below.
    const std::string dest_text = tpal_ipx_addr_text(dest);
    if (dest != NULL && !nmu_addr_destroy(dest)) ncp_warn("Failed to destroy NmuT_Addr in 'dest network' field.");
    // A next hop needs both parts. If only one came, it is still this function's to destroy.
    if (hop_net == NULL || hop_node == NULL) {
        if (hop_net != NULL) nmu_addr_destroy(hop_net);
        if (hop_node != NULL) nmu_addr_destroy(hop_node);
        char msg[160];
        snprintf(msg, sizeof msg,
                 "RIP response did not include valid 'next hop node' for local net: %s, remote net: %s",
                 sv->local_net_addr_str, dest_text.c_str());
        ncp_warn(msg);
        tpal_intf_bkpt("rip.error");
        return;
    }
    // Destroys what the attributes may still hold, since setting them below would overwrite the
    // only pointers.
    ncp_ici_addr_clear(s->command_ici, "next node");
    ncp_ici_addr_clear(s->command_ici, "next network");
    // The reply's addresses are handed over without copying, so they must not be destroyed here.
    if (!ncp_ici_addr_set(s->command_ici, "next node", hop_node) ||
        !ncp_ici_addr_set(s->command_ici, "next network", hop_net))
        ncp_error("Unable to set up next hop IPX addresses in NCP command ICI.");
    if (sv->base.trace_active) {
        char line[96];
        snprintf(line, sizeof line, "Next Hop Network.Node\t: [%s.%s]", tpal_ipx_addr_text(hop_net).c_str(),
                 tpal_ipx_addr_text(hop_node).c_str());
        prim_prg_odb_print_minor("RIP response received.", line, (const char *)NULL);
    }
    // The application has had its session since open_enter, so a failure now has to take it out of
    // the list and the count as well.
    if (!ncp_open_through_ncp(sv, s, "Sending OPEN request to NCP.", false)) ncp_failed_open_discard(sv, s);
}

void sap_enter(Sv *sv, Tv *tv) {
    // Replaces the provisional peer from open_enter with the server that SAP named, and then takes
    // up the active open where open_enter left it, with NCP or with RIP.
    TpalT_Ncp_Session *s = tv->session;
    Ici *reply = prim_intrpt_ici();
    NmuT_Addr *snet = NULL, *snode = NULL;
    int socket = 0;
    if (!prim_ici_attr_get(reply, "server net addr", &snet) || !prim_ici_attr_get(reply, "server node addr", &snode) ||
        !prim_ici_attr_get(reply, "server socket num", &socket)) {
        ncp_reply_drop(reply);
        ncp_error("Failed to get values from ncp_sap ICI.");
    }
    // SAP answers with an address, while the application and the rest of this code work with the
    // map entry and its TPAL name.
    TpalT_Ipx_Map_Entry *server = tpal_ipx_addr_to_name(snet, snode);
    bool open_failed = false;
    if (server == NULL) {
        tpal_intf_bkpt("sap.error");
        ncp_minor(sv, "SAP response received, but no server identified.");
    } else {
        if (!prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Address, (void *)server->tpal_addr))
            ncp_error("Unable to set remote TPAL address in request ICI.");
        // The destination written in open_enter has to go before the server's is set, or its
        // addresses would be lost. The new ones are copies from the map entry.
        if (!ncp_ici_addr_clear(s->command_ici, "remote node") || !ncp_ici_addr_clear(s->command_ici, "remote network"))
            ncp_warn("Failed to destroy NmuT_Addr in NCP ICI.");
        if (!ncp_ici_addr_set(s->command_ici, "remote node", nmu_addr_copy(server->node_addr, 0)) ||
            !ncp_ici_addr_set(s->command_ici, "remote network", nmu_addr_copy(server->net_addr, 0)))
            ncp_error("Unable to set up IPX addresses in NCP command ICI.");
        s->peer_map_entry = server;
        // The port the application asked for served as the server type; from now on the server's
        // socket counts.
        s->remote_port = socket;
        if (sv->base.trace_active) {
            char line[96];
            snprintf(line, sizeof line, "Server Network.Node\t: [%s.%s]", tpal_ipx_addr_text(snet).c_str(),
                     tpal_ipx_addr_text(snode).c_str());
            prim_prg_odb_print_minor("SAP response received.", line, (const char *)NULL);
        }
        // Only remembered here, so that the reply's addresses and the reply are freed on every
        // path before the session is discarded.
        open_failed = !ncp_active_open_continue(sv, s);
    }
    if ((snet != NULL && !nmu_addr_destroy(snet)) || (snode != NULL && !nmu_addr_destroy(snode)))
        ncp_warn("Failed to destroy NmuT_Addr in SAP ICI.");
    prim_ici_destroy(reply);
    if (open_failed) ncp_failed_open_discard(sv, s);
}

/* ---- diagnostics and release ---- */

constexpr TpalT_Intf_Row<const char *> ncp_status_texts[] = {{TpalC_Ncp_Passive_Pending, "passive open pending"},
                                                             {TpalC_Ncp_Sent, "established"},
                                                             {TpalC_Ncp_Turn, "waiting on application"},
                                                             {TpalC_Ncp_Close_Sent, "pending close"},
                                                             {TpalC_Ncp_Closing, "closing"}};

void ncp_session_print(const void *session) {
    const TpalT_Ncp_Session *s = static_cast<const TpalT_Ncp_Session *>(session);
    printf("Application Objid (%d) through stream %d; local port %d; connection ID %d: ", (int)s->app_objid,
           s->app_strm, s->local_port, s->conn_id);
    // Only the statuses in the table have a text; a session still waiting for SAP, RIP or the OPEN
    // prints as unknown.
    printf("%s\n", tpal_intf_lookup(ncp_status_texts, s->status, "(status unknown)"));
    // The buffers report bits, hence the division by 8.
    printf("\tBytes in SEG buffer: %d\tBytes in RSM buffer: %d\n", (int)(prim_sar_buf_size(s->seg_buf) / 8),
           (int)(prim_sar_buf_size(s->rsm_buf) / 8));
}

// Prints the process's addresses, its traffic totals, with bits turned into bytes, and its
// sessions. The whole address map is printed only when debugging with the "tpal_ipx" trace active;
// otherwise a hint tells how to get it.
void ncp_diag(Sv *sv) {
    const TpalT_Intf_Base *b = &sv->base;
    tpal_intf_diag_banner(b);
    printf("IPX Node address                          : %s\n", sv->local_node_addr_str);
    printf("IPX Net address                           : %s\n", sv->local_net_addr_str);
    printf("IPX Socket                                : %d\n", sv->local_socket);
    tpal_intf_diag_totals("bytes", (int)(b->bit_load / 8), (int)b->packet_load, (int)(b->bit_thru / 8),
                          (int)b->packet_thru);
    printf("\nActive Sessions:\n");
    tpal_intf_diag_sessions(b, ncp_session_print);
    if (prim_sim_debug() && prim_prg_odb_ltrace_active("tpal_ipx")) {
        printf("\n");
        tpal_ipx_addr_map_print();
    } else {
        printf("Use \"proldiag %d tpal_ipx\" to view TPAL<->IPX address map.\n", prim_pro_id(prim_pro_self()));
    }
}

/* The end of the run: every session with what it owns, and the two own
 * address copies. */
void ncp_release(Sv *sv) {
    // The sessions go first, through ncp_session_release. The interface table and the map entries
    // are not destroyed here, since this process only refers to them.
    tpal_intf_release(&sv->base);
    if (sv->local_node_addr != NULL) nmu_addr_destroy(sv->local_node_addr);
    if (sv->local_net_addr != NULL) nmu_addr_destroy(sv->local_net_addr);
    // Leaves no pointers to freed addresses behind; the tests above would then skip them.
    sv->local_node_addr = sv->local_net_addr = NULL;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
// The row without a condition is the way back to wait for events that no other row takes, so it
// belongs at the end.
constexpr Tr own_wait_tr[] = {{to_seg_snd, nullptr, S_Seg_Snd},
                              {to_rip, nullptr, S_Rip},
                              {to_sap, nullptr, S_Sap},
                              {nullptr, nullptr, TpalC_St_Wait}};
// Joins the transitions shared with the other TPAL interfaces and the three that only NCP needs.
constexpr auto wait_tr = tpal_intf_wait_transitions(tpal_intf_skeleton_wait_tr, own_wait_tr);
constexpr Tr data_rcv_tr[] = {{data_rcv_to_seg, nullptr, S_Seg_Snd}, {nullptr, nullptr, TpalC_St_Wait}};
constexpr Tr ind_tr[] = {{ind_to_seg, nullptr, S_Seg_Snd}, {nullptr, nullptr, TpalC_St_Wait}};
constexpr Tr data_snd_tr[] = {{data_snd_to_seg, nullptr, S_Seg_Snd}, {nullptr, nullptr, TpalC_St_Wait}};
// The shared skeleton's states get their executives here. The three own states follow in the order
// of the enum at the top, whose values the transitions use as targets.
constexpr auto states = tpal_intf_states<Sv, Tv>(
    {SimC_Fsm_Unforced, init_enter, init_exit, wait_exit, wait_tr, open_enter, data_rcv_enter, ind_enter,
     data_snd_enter, req_enter, data_rcv_tr, ind_tr, data_snd_tr},
    tpal_intf_own_state<Sv, Tv>(S_Seg_Snd, "seg_snd", seg_snd_enter),
    tpal_intf_own_state<Sv, Tv>(S_Rip, "rip", rip_enter), tpal_intf_own_state<Sv, Tv>(S_Sap, "sap", sap_enter));
// Generated from the same list as the members of TpalT_Ncp_Sv, so the two cannot drift apart.
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, NCP_FIELDS);
// The first argument is the name a variable is known by from outside, the second the member of the
// base; they differ for local_tpal_addr, which is tpal_addr inside.
constexpr SimT_Fsm_Svar base_svars[] = {
    TPAL_INTF_SVAR(local_tpal_addr, tpal_addr),         TPAL_INTF_SVAR(trans_rec_ptr, trans_rec_ptr),
    TPAL_INTF_SVAR(session_list, session_list),         TPAL_INTF_SVAR(cur_assigned_port, cur_assigned_port),
    TPAL_INTF_SVAR(packet_load_ptr, packet_load_ptr),   TPAL_INTF_SVAR(bit_load_ptr, bit_load_ptr),
    TPAL_INTF_SVAR(packet_thru_ptr, packet_thru_ptr),   TPAL_INTF_SVAR(bit_thru_ptr, bit_thru_ptr),
    TPAL_INTF_SVAR(num_sessions_ptr, num_sessions_ptr), TPAL_INTF_SVAR(trace_active, trace_active)};
constexpr SimT_Fsm_Svar count_svars[] = {TPAL_INTF_COUNT_SVARS(ncp_packet_load, ncp_bit_load, packet_sec_load,
                                                               bit_sec_load, ncp_packet_thru, ncp_bit_thru,
                                                               packet_sec_thru, bit_sec_thru, ete_delay)};
constexpr SimT_Fsm_Svar stat_svars[] = {TPAL_INTF_STAT_SVARS(tpal_ncp_act_sess, NCP)};
constexpr SimT_Fsm_Svar_Group svar_groups[] = TPAL_INTF_SVAR_GROUPS(Sv, own_svars, base_svars, count_svars, stat_svars);
// Puts together the states, the variable tables, the diagnostic print and the clean-up at the end
// of the run.
constexpr auto model = tpal_intf_model<Sv, Tv>(states, svar_groups, ncp_diag, ncp_release);

}  // namespace

// Stands outside the unnamed namespace because the model has to be visible to the rest of the
// program; everything else above stays private to this source.
SIM_FSM_MODEL_EXPORT(tpal_intf_ncp_v2, model)
