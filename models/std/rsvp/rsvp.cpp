/*
 * rsvp.cpp: the node's RSVP process model rsvp (rsvp.h), and the downcall
 * ICI format "rsvp_req" (rsvp_appl_intf.h).
 *
 * States: init (unforced) registers the process at the begin-simulation
 * invocation and starts it on IP's remote interrupt 0 -> idle (unforced;
 * its exit classifies the interrupt) -> one forced state per event -> idle:
 *   Path         a Path message: create or refresh a Path state, route it
 *                on (unicast table, or PIM-SM entries), upcall at a receiver;
 *   PathTear     a Path Tear message or a Path Release request;
 *   Sender       a Sender request: a local sender's Path state;
 *   Refresh      the refresh cycle (self interrupt): expiries and refreshes;
 *   No_Support   a Resv or Resv Tear that arrived on an interface with RSVP
 *                off, handled as a plain datagram;
 *   Resv         a Resv message or a Reserve request: the Resv states,
 *                their traffic control and the Resv upstream (rsvp_resv.h);
 *   ResvTear     a Resv Tear message or a Reserve Release request: the
 *                Resv states go or shrink, tears and reduced Resvs upstream;
 *   ResvError    a Resv Error: blockade, errors downstream, or the upcall
 *                at a receiver;
 *   ResvConfirm  a Resv Confirm: logged at its destination, else routed on.
 * An event before IP's signal is disposed of in init, which keeps waiting;
 * a message on an unknown interface, a Path Error or an unknown type is
 * counted as received and destroyed in idle's exit transition.
 *
 * Data path: IP's encapsulation -> any input stream -> idle's exit ->
 * a state -> "rsvp" packets on output stream 0 (rsvp_msg_send), upcalls
 * to the application side's module.
 *
 * The state lists and their states are the process's; the packet and the
 * request of an invocation wait in the state block (msg_pk, req_ici) until
 * the state that serves them consumes them. The release hook frees all of
 * it with the pending local-repair keys.
 */
#include "rsvp.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ip_higher_layer_proto_reg.h"
#include "ip_pim_sm_support.h"
#include "nmu_data_def.h"
#include "nmu_pr.h"
#include "nmu_text.h"
#include "rsvp_log_support.h"
#include "rsvp_resv.h"
#include "sim_library.h"

namespace {

using Sv = RsvpT_Sv;

/* What idle's exit takes from one interrupt. */
struct Tv {
    int msg_type = 0;                /* stream: the message type */
    int support = 1;                 /* stream: 0 for a Resv or Resv Tear on an interface with RSVP off */
    int known_intf = 1;              /* stream: 0 when no interface has the receiving address */
    int discard = 0;                 /* stream: 1 for a message no state serves (unknown interface,
                                       Path Error, unknown type) */
    RsvpT_Msg_Fields *fields = NULL; /* stream: the packet's body (left in the packet) */
    int in_intf = -1;                /* stream: list position of the receiving interface */
    // The receiving interface's address, taken from IP's indication. The Resv and Path handlers
    // hand it on as the local end of the hop.
    IpT_Address in_addr = RsvpC_No_Address;
    IpT_Address dest_addr = RsvpC_No_Address; /* the datagram's */
    IpT_Address src_addr = RsvpC_No_Address;
    RsvpT_Sender_Descr *descr = NULL;  /* Path-kind messages: the first descriptor */
    RsvpT_Sender *sender = NULL;       /* and its first sender */
    // Points at the record inside the request's ICI. The state that serves the request passes it
    // on or frees it, so it is valid for one invocation.
    RsvpT_Session *req_session = NULL; /* remote: the request's "Session" */
};

/* A scheduled local repair names its Path state by value, since the state
 * may go before the repair runs. */
struct RsvpT_Repair_Key {
    // Session, sender and receiving interface together are the search key of
    // rsvp_pstate_match_sender_intf_find, so the repair finds the state again or learns that it is
    // gone.
    RsvpT_Session session;
    RsvpT_Sender sender;
    int in_intf_index;
};

// The IP protocol number of RSVP. rsvp_protocol_start registers it with IP, so that IP hands
// datagrams of this protocol to the process.
constexpr int RsvpC_Protocol_Number = 46;
// The code given to the self interrupts of the refresh cycle. is_self tests the interrupt type
// alone, so another self interrupt with a different code would also lead to Refresh.
constexpr int RsvpC_Refresh_Code = 5;
// Stands where rsvp_msg_path_send otherwise gets the receiving interface, when there is none to
// leave out. As an int the value is negative (-2147483645), so it equals no list position.
constexpr int RsvpC_No_Skip = 0x80000003;

// The state block of the process that is executing now. The operations at the end use it because
// they are called without an sv argument; outside an invocation of this process the pointer does
// not stand for it.
Sv *rsvp_sv(void) { return static_cast<Sv *>(SimI_Mod_State_Ptr); }

// Defines the downcall ICI. Pointer fields default to 0, so rsvp_req_record reads a field the
// requester left unset as NULL, and an unset style reads as -1.
void rsvp_req_format_register(void) {
    const int P = PRIMC_FD_TYPE_POINTER;
    static const PrimT_Ici_Attr_Def attrs[] = {
        {RsvpC_Req_Session, P, 0, 0.0},
        {RsvpC_Req_Sender, P, 0, 0.0},
        {RsvpC_Req_Flow, P, 0, 0.0},
        {RsvpC_Req_Incoming_Traffic, P, 0, 0.0},
        {RsvpC_Req_Sender_Descr, P, 0, 0.0},
        {RsvpC_Req_Profile, P, 0, 0.0},
        {RsvpC_Req_Style, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    };
    prim_ici_format_define(RsvpC_Req_Ici_Format, attrs, (int)(sizeof attrs / sizeof attrs[0]));
}
SIM_LIBRARY_REGISTRATION(rsvp_req_format_register);

/* ---- small helpers ---- */

template <class T>
T *rsvp_at(PrgT_List *list, int i) {
    // The cast is unchecked: the caller must know the element type of the list and keep i below
    // rsvp_size(list).
    return static_cast<T *>(prim_prg_list_access(list, i));
}

// Counts a NULL list as empty, which lets loops run over lists that may not exist, such as a
// descriptor list of a message or the multicast tables of a node without PIM.
int rsvp_size(PrgT_List *list) { return list != NULL ? prim_prg_list_size(list) : 0; }

// True as soon as one label is being traced; the remaining labels are then not asked.
bool rsvp_traced(std::initializer_list<const char *> labels) {
    for (const char *label : labels)
        if (prim_prg_odb_ltrace_active(label)) return true;
    return false;
}

bool rsvp_path_traced(void) { return rsvp_traced({"rsvp_path", "rsvp"}); }
/* The trace flag of the sending operations. */
int rsvp_send_trace(void) { return rsvp_traced({"rsvp_path", "rsvp", "rsvp_msg"}) ? 1 : 0; }

bool rsvp_is_multicast(IpT_Address addr) { return (addr >> 28) == 0xeu; }

// Compares by value, since a message, a request and a state each hold their own session record.
// All three parts must agree; the same address with another port is another flow.
bool rsvp_session_equal(const RsvpT_Session *a, const RsvpT_Session *b) {
    return a->dest_addr == b->dest_addr && a->dest_port == b->dest_port && a->protocol_id == b->protocol_id;
}

// Takes a position in IP's interface list, not an interface number. A position outside the list,
// such as -1, gives NULL, which the callers must test for.
IpT_Interface_Info *rsvp_intf(const Sv *sv, int position) {
    if (position < 0 || position >= rsvp_size(sv->iface_table_ptr)) return NULL;
    return rsvp_at<IpT_Interface_Info>(sv->iface_table_ptr, position);
}

// Gives RsvpC_No_Address both for a position outside the list and for an interface without an
// address range.
IpT_Address rsvp_intf_addr(const Sv *sv, int position) {
    const IpT_Interface_Info *intf = rsvp_intf(sv, position);
    return intf != NULL && intf->addr_range != NULL ? intf->addr_range->address : RsvpC_No_Address;
}

/* Each write of an RSVP statistic is the value, then 0.0. */
void rsvp_stat_pair(Stathandle stat, double value) {
    prim_stat_write(stat, value);
    prim_stat_write(stat, 0.0);
}

// Called after a state has finished changing a list, so the statistic shows the size left at the
// end of the event. Like the other statistics it falls back to 0.0 at once.
void rsvp_state_count_write(Stathandle stat, PrgT_List *list) { rsvp_stat_pair(stat, (double)rsvp_size(list)); }

/* Frees every element of an owned list of plain records, and the list. */
void rsvp_list_release(PrgT_List *list) {
    // Only for records that own no further memory, since the elements are freed without their own
    // deallocator. Lists of Path, Resv or blockade states go through rsvp_state_list_release
    // instead.
    if (list == NULL) return;
    prim_prg_list_free(list);
    prim_prg_list_destroy(list);
}

/* Empties the out-interface list of a Path state that is replaced. */
void rsvp_pstate_replace(RsvpT_Path_State *state) {
    // The state stays in the list until it expires, is torn down or is made active again.
    // Meanwhile the flag keeps it out of refreshes and of the search for active states. The
    // emptied list matters on revival: rsvp_path_mcast_rules then fills it as for a new state.
    state->replaced = 1;
    prim_prg_list_free(state->out_intf_list);
}

/* The first active Path state of the flow destination and sender other
 * than except, or NULL. */
RsvpT_Path_State *rsvp_pstate_active_find(Sv *sv, const RsvpT_Session *session, const RsvpT_Sender *sender,
                                          const RsvpT_Path_State *except) {
    // Address and port of the sender must both match. The receiving interface is not compared,
    // which is how a state made before the flow moved to another interface is found.
    for (int i = 0; i < rsvp_size(sv->path_state_list_ptr); i++) {
        auto *p = rsvp_at<RsvpT_Path_State>(sv->path_state_list_ptr, i);
        if (p != except && !p->replaced && rsvp_session_equal(p->session, session) &&
            p->sender->src_addr == sender->src_addr && p->sender->src_port == sender->src_port)
            return p;
    }
    return NULL;
}

/* Takes the state out of the Path-state list and frees it. */
void rsvp_pstate_remove(Sv *sv, RsvpT_Path_State *state) {
    for (int i = 0; i < rsvp_size(sv->path_state_list_ptr); i++)
        if (rsvp_at<RsvpT_Path_State>(sv->path_state_list_ptr, i) == state) {
            // Removal shifts the later elements down, so i is no longer a valid place to go on
            // from; the loop ends here.
            prim_prg_list_remove(sv->path_state_list_ptr, i);
            break;
        }
    // Frees the state whether or not the loop found it in the list, so the caller must not touch
    // it afterwards.
    rsvp_pstate_mem_dealloc(state);
}

/* The reservations after an active Path state goes, when its flow
 * destination has a Resv state (the first one decides the style). */
void rsvp_pstate_loss_resv_update(Sv *sv, RsvpT_Path_State *state) {
    // Works from the state's own session and sender, so the state must still be allocated here.
    // Both callers free it only after this returns.
    const RsvpT_Resv_State *rstate = rsvp_rstate_match_session_find(sv->resv_state_list_ptr, state->session);
    if (rstate == NULL) return;
    if (rstate->style == RsvpC_Style_Wild_Card)
        rsvp_rstate_wc_update(state);
    else
        rsvp_rstate_ff_se_update(state);
}

/* Destroys the packet the invocation serves. */
void rsvp_msg_pk_destroy(Sv *sv) {
    // Clearing msg_pk makes a second call harmless. The states rely on that: they call this at
    // their end even when a request brought no packet or when the packet has already been sent on.
    // Message fields in Tv point into the packet and are dead afterwards.
    if (sv->msg_pk != NULL) prim_pk_destroy(sv->msg_pk);
    sv->msg_pk = NULL;
}

/* Takes the request the invocation serves (the caller consumes it). */
Ici *rsvp_req_take(Sv *sv) {
    // Clearing req_ici moves the ownership to the caller; otherwise rsvp_release could dispose of
    // the same request a second time.
    Ici *req = sv->req_ici;
    sv->req_ici = NULL;
    return req;
}

template <class T>
T *rsvp_req_record(Ici *req, const char *field) {
    // Starts from NULL so that a missing request and an unset field look the same to the caller.
    // The field is an untyped pointer: T must be the type the requester stored.
    void *rec = NULL;
    if (req != NULL) prim_ici_attr_get(req, field, &rec);
    return static_cast<T *>(rec);
}

/* ---- start-up ---- */

void rsvp_register(Sv *sv) {
    // The registry gets the address of this field, not its value. Other processes therefore see it
    // turn to 1 in rsvp_protocol_start without a new registration.
    sv->rsvp_status = 0;
    sv->module_objid = prim_id_self();
    sv->node_objid = prim_topo_parent(sv->module_objid);
    NmuPrT_Process_Record *record = nmu_pr_process_register(sv->node_objid, sv->module_objid, prim_pro_self(), "rsvp");
    nmu_pr_attr_set(record, "protocol", NmuPrC_String, "rsvp", "module id", NmuPrC_Objid, sv->module_objid,
                    "RSVP Status", NmuPrC_Pointer, (void *)&sv->rsvp_status, (const char *)NULL);
}

/* One double of the first row of "RSVP Protocol Parameters"; ends the run
 * naming what is missing. */
void rsvp_param_read(Objid row, const char *field, double *out) {
    // The line is built before the read, so it is ready if the read fails; a successful read
    // leaves it unused.
    char line[128];
    snprintf(line, sizeof line, "Unable to get \"%s\" from the attribute \"RSVP Protocol Parameters\".", field);
    if (!prim_ima_obj_attr_get(row, field, out)) rsvp_error(line, NULL, NULL);
}

void rsvp_params_read(Sv *sv) {
    Objid comp = PRIMC_OBJID_INVALID;
    // The order of the tests matters: the rows are counted only once the compound attribute has
    // been read. At least one row is required because row 0 is read next.
    if (!prim_ima_obj_attr_get(sv->module_objid, "RSVP Protocol Parameters", &comp) ||
        prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW) < 1)
        rsvp_error("Unable to get the attribute \"RSVP Protocol Parameters\".", NULL, NULL);
    // Only the first row counts; further rows are ignored.
    const Objid row = prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
    // The configured interval is not kept, only the timer derived from it below. With an interval
    // of 30 s and a draw between 0 and 1 the node's period lies between 15 and 45 s, which keeps
    // the nodes from refreshing in step.
    double refresh_interval = 0.0;
    rsvp_param_read(row, "Refresh Interval", &refresh_interval);
    rsvp_param_read(row, "Lifetime Multiplier", &sv->lifetime_multiplier);
    rsvp_param_read(row, "Blockade Multiplier", &sv->blockade_multiplier);
    rsvp_param_read(row, "Waiting Time", &sv->waiting_time);
    /* One draw per node, kept for the whole run. */
    sv->refresh_timer = refresh_interval * (0.5 + prim_dist_uniform(1.0));
}

// Registers the statistics from a table that pairs each name with the state block member for its
// handle. A new statistic needs only a member and a row; writing to one before this has run would
// use an unset handle.
void rsvp_stats_register(Sv *sv) {
    const struct {
        // A pointer to a member: it names a field of the state block and is applied to sv in the
        // loop at the end.
        Stathandle Sv::*handle;
        const char *name;
        int kind;
    } stats[] = {
        {&Sv::locl_path_pkts_sent_hndl, "RSVP.Path Messages Sent (packets/sec)", PRIMC_STAT_LOCAL},
        {&Sv::locl_path_pkts_rcv_hndl, "RSVP.Path Messages Received (packets/sec)", PRIMC_STAT_LOCAL},
        {&Sv::locl_resv_pkts_sent_hndl, "RSVP.Resv Messages Sent (packets/sec)", PRIMC_STAT_LOCAL},
        {&Sv::locl_resv_pkts_rcv_hndl, "RSVP.Resv Messages Received (packets/sec)", PRIMC_STAT_LOCAL},
        {&Sv::locl_conf_pkts_sent_hndl, "RSVP.Resv Conf Messages Sent (packets/sec)", PRIMC_STAT_LOCAL},
        {&Sv::locl_conf_pkts_rcvd_hndl, "RSVP.Resv Conf Messages Received (packets/sec)", PRIMC_STAT_LOCAL},
        {&Sv::locl_total_pkts_sent_hndl, "RSVP.Total RSVP Traffic Sent (packets/sec)", PRIMC_STAT_LOCAL},
        {&Sv::locl_total_pkts_rcv_hndl, "RSVP.Total RSVP Traffic Received (packets/sec)", PRIMC_STAT_LOCAL},
        {&Sv::locl_req_success_hndl, "RSVP.Number of Successful Requests", PRIMC_STAT_LOCAL},
        {&Sv::locl_req_reject_hndl, "RSVP.Number of Rejected Requests", PRIMC_STAT_LOCAL},
        {&Sv::locl_pstate_num_hndl, "RSVP.Number of Path States", PRIMC_STAT_LOCAL},
        {&Sv::locl_rstate_num_hndl, "RSVP.Number of Resv States", PRIMC_STAT_LOCAL},
        {&Sv::locl_bstate_num_hndl, "RSVP.Number of Blockade States", PRIMC_STAT_LOCAL},
        {&Sv::global_total_pkts_rcvd_hndl, "RSVP.RSVP Control Traffic Received (packets/sec)", PRIMC_STAT_GLOBAL},
        {&Sv::global_total_pkts_sent_hndl, "RSVP.RSVP Control Traffic Sent (packets/sec)", PRIMC_STAT_GLOBAL},
    };
    for (const auto &s : stats) sv->*s.handle = prim_stat_reg(s.name, -1, s.kind);
}

/* The records of the node with that "protocol"; the caller destroys the
 * list. */
PrgT_List *rsvp_node_records(const Sv *sv, const char *protocol) {
    // Only the list belongs to the caller. The records in it stay the registry's, so the list is
    // destroyed without freeing its elements.
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, sv->node_objid, "protocol",
                            NmuPrC_String, protocol, (const char *)NULL);
    return found;
}

/* The node's one record with that "protocol", or NULL; two or more end the
 * run with the line. */
NmuPrT_Process_Record *rsvp_node_record_at_most_one(const Sv *sv, const char *protocol, const char *line) {
    PrgT_List *found = rsvp_node_records(sv, protocol);
    const int n = prim_prg_list_size(found);
    NmuPrT_Process_Record *record =
        n == 1 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
    // The record pointer outlives the list, because the list only refers to records of the
    // registry. It is destroyed before the error so that both ways out release it.
    prim_prg_list_destroy(found);
    if (n > 1) rsvp_error(line, "", "");
    return record;
}

// For attributes that hold an address. The pointer starts as NULL, so the callers test the result
// before they follow it.
void *rsvp_record_pointer(NmuPrT_Process_Record *record, const char *attr) {
    void *ptr = NULL;
    nmu_pr_attr_get(record, attr, NmuPrC_Pointer, &ptr);
    return ptr;
}

// Runs once, on IP's signal. The order counts: the parameters give the timer that schedules the
// first refresh, the statistics must be registered before the first writes, and IP's tables must
// be known before a route is asked for.
void rsvp_protocol_start(Sv *sv) {
    // Makes the first route query off the node's subnets look the gateway up; the answer is kept
    // from then on.
    sv->gateway_known = 0;
    sv->default_gtwy_available = 0; /* the IP lookup below reads a host's default gateway */
    sv->rsvp_status = 1;
    sv->path_state_list_ptr = prim_prg_list_create();
    sv->resv_state_list_ptr = prim_prg_list_create();
    sv->blockade_state_list_ptr = prim_prg_list_create();
    sv->traffic_cntrl_state_list_ptr = prim_prg_list_create();
    sv->number_success_resv = 0;
    sv->number_reject_resv = 0;
    rsvp_params_read(sv);
    // Stays 0, refreshes on, when the simulation attribute does not exist.
    int efficiency = 0;
    /* Outside the library the attribute may not exist: refreshes stay on. */
    if (prim_ima_sim_attr_exists("RSVP Sim Efficiency"))
        prim_ima_sim_attr_get(PRIMC_SIM_ATTR_TOGGLE, "RSVP Sim Efficiency", &efficiency);
    sv->rsvp_sim_efficiency = efficiency;
    rsvp_stats_register(sv);
    // The registration takes the number through a pointer, so a constant cannot be passed
    // directly.
    int number = RsvpC_Protocol_Number;
    Ip_Higher_Layer_Protocol_Register("rsvp", &number);
    // Ends the run unless the node has exactly one IP process. The interface table it fetches is
    // used by nearly every later step.
    rsvp_ip_ucast_tables_ptr_get();
    rsvp_ip_mcast_table_ptr_get();
    rsvp_app_intf_objid_get();
    rsvp_notif_log_handles_init();
    // With the efficiency attribute on, no refresh is ever scheduled, since refresh_enter only
    // continues a cycle that was begun here. The expiry passes are part of that cycle, so they do
    // not run either.
    if (sv->rsvp_sim_efficiency == 0) {
        // The first refresh comes one full period after the start. With a timer of 20 s and a
        // start at 5 s it falls at 25 s.
        const double next = prim_sim_time() + sv->refresh_timer;
        prim_intrpt_schedule_self(next, RsvpC_Refresh_Code);
        if (rsvp_traced({"rsvp_path", "rsvp_resv", "rsvp"})) rsvp_odb_refresh_schedule(next);
    }
    rsvp_stat_pair(sv->locl_pstate_num_hndl, 0.0);
    rsvp_stat_pair(sv->locl_rstate_num_hndl, 0.0);
}

/* ---- conditions ---- */

bool is_start(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_REMOTE && prim_intrpt_code() == 0; }

// Relies on the request codes being consecutive, from the Sender request to the Path Release. A
// request code added outside this range would not be classified in idle nor disposed of in init.
bool is_request_code(int code) { return code >= RsvpC_Req_Sender_Code && code <= RsvpC_Req_Path_Release_Code; }

// Everything that may arrive before IP's signal: a packet from IP or a request of the application
// side. init_exit consumes it and the transition leads back to init.
bool is_early_event(const Sv *, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_STRM ||
           (prim_intrpt_type() == PRIMC_INTRPT_REMOTE && is_request_code(prim_intrpt_code()));
}

// Reads the interrupt of the current invocation, not Tv. It therefore gives the same answer in the
// conditions and later inside the forced states, which use it to tell a message from a request.
bool is_strm(void) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }
bool is_remote(int code) { return prim_intrpt_type() == PRIMC_INTRPT_REMOTE && prim_intrpt_code() == code; }
/* A message that one of the processing states serves. */
bool is_served_msg(const Tv *tv, int msg_type) { return is_strm() && !tv->discard && tv->msg_type == msg_type; }

// The message conditions depend on what idle_exit has put into Tv, so they hold only when
// evaluated after it.
bool is_path(const Sv *, const Tv *tv) { return is_served_msg(tv, RsvpC_Msg_Path); }
// One state serves both the message and the application's release; path_tear_enter tells them
// apart with is_strm.
bool is_path_tear(const Sv *, const Tv *tv) {
    return is_served_msg(tv, RsvpC_Msg_Path_Tear) || is_remote(RsvpC_Req_Path_Release_Code);
}
// Only the message needs RSVP on the receiving interface. A Reserve request comes from the node
// itself and has no such interface.
bool is_resv(const Sv *, const Tv *tv) {
    return (is_served_msg(tv, RsvpC_Msg_Resv) && tv->support == 1) || is_remote(RsvpC_Req_Reserve_Code);
}
bool is_resv_tear(const Sv *, const Tv *tv) {
    return (is_served_msg(tv, RsvpC_Msg_Resv_Tear) && tv->support == 1) || is_remote(RsvpC_Req_Reserve_Release_Code);
}
// Does not look at support: the classification does not ask for it with a Resv Error, so it keeps
// its initial 1.
bool is_resv_error(const Sv *, const Tv *tv) { return is_served_msg(tv, RsvpC_Msg_Resv_Error); }
// A Resv Confirm is served whether or not the interface has RSVP on; the support value found for
// it only affects the trace.
bool is_resv_confirm(const Sv *, const Tv *tv) { return is_served_msg(tv, RsvpC_Msg_Resv_Confirm); }
bool is_self(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_SELF; }
bool is_sender(const Sv *, const Tv *) { return is_remote(RsvpC_Req_Sender_Code); }
// The counterpart of the support test in is_resv and is_resv_tear. For these two message types
// exactly one of the states is chosen.
bool is_no_support(const Sv *, const Tv *tv) {
    return (is_served_msg(tv, RsvpC_Msg_Resv) || is_served_msg(tv, RsvpC_Msg_Resv_Tear)) && tv->support == 0;
}
// Covers the cases is_served_msg excludes, so a message is either discarded or served, and the
// order of the two in idle_tr does not matter.
bool is_discarded(const Sv *, const Tv *tv) { return is_strm() && tv->discard; }

/* ---- init ---- */

void init_enter(Sv *, Tv *) {
    // init is entered again after each early event, since that transition leads back to it. The
    // test keeps the process from registering a second time.
    if (prim_intrpt_type() == PRIMC_INTRPT_BEGSIM) rsvp_sv_init(RsvpC_Sv_Init_Register);
}

/* IP's signal starts the protocol; an event before it is disposed of. */
void init_exit(Sv *, Tv *) {
    // The condition ignores its arguments, so NULL will do. rsvp_sv_init treats any pass other
    // than the registering one as the start, and the interrupt type serves as that other value.
    if (is_start(NULL, NULL)) {
        rsvp_sv_init(prim_intrpt_type());
    } else if (is_strm()) {
        // No state will see this packet, so both it and the ICI that came with it must be consumed
        // here.
        prim_pk_destroy(prim_pk_get(prim_intrpt_strm()));
        if (prim_intrpt_ici() != NULL) prim_ici_destroy(prim_intrpt_ici());
    } else if (is_early_event(NULL, NULL) && prim_intrpt_ici() != NULL) {
        // A request's ICI carries records of its own, so destroying the ICI alone would leak them.
        rsvp_appl_req_ici_dispose(prim_intrpt_ici());
    }
}

/* ---- idle: classification ---- */

void rsvp_received_count(Sv *sv, int msg_type) {
    // The Path statistic is the default: it takes Path, Path Tear and Path Error, and also
    // messages of an unknown type. Resv, Resv Tear and Resv Error share one statistic, and Resv
    // Confirm has its own.
    Stathandle stat = sv->locl_path_pkts_rcv_hndl;
    if (msg_type == RsvpC_Msg_Resv || msg_type == RsvpC_Msg_Resv_Tear || msg_type == RsvpC_Msg_Resv_Error)
        stat = sv->locl_resv_pkts_rcv_hndl;
    else if (msg_type == RsvpC_Msg_Resv_Confirm)
        stat = sv->locl_conf_pkts_rcvd_hndl;
    rsvp_stat_pair(stat, 1.0);
}

bool rsvp_is_resv_kind(int m) {
    return m == RsvpC_Msg_Resv || m == RsvpC_Msg_Resv_Tear || m == RsvpC_Msg_Resv_Error || m == RsvpC_Msg_Resv_Confirm;
}

// Reads everything the conditions and states need from the packet and its indication into Tv, and
// leaves the packet in msg_pk. Nothing is decided by sending or changing states here; the outcome
// is the message type together with the support and discard values.
void rsvp_msg_classify(Sv *sv, Tv *tv) {
    rsvp_stat_pair(sv->locl_total_pkts_rcv_hndl, 1.0);
    rsvp_stat_pair(sv->global_total_pkts_rcvd_hndl, 1.0);
    // From here the state block owns the packet. The state that serves it, or discard_exec, must
    // destroy it or send it on.
    sv->msg_pk = prim_pk_get(prim_intrpt_strm());
    RsvpT_Msg_Header *header = NULL;
    prim_pk_nfd_access(sv->msg_pk, RsvpC_Msg_Header_Field, &header);
    // A packet without a header gets type 0 and is still counted as received below.
    const int m = header != NULL ? header->msg_type : 0;
    tv->msg_type = m;
    Ici *ind = prim_intrpt_ici();
    int received = 0;
    prim_ici_attr_get(ind, "interface_received", &received);
    tv->in_addr = (IpT_Address)received;
    // Turns the receiving address into a position in the interface list. The later steps use
    // in_intf only when this succeeded, since a message on an unknown interface is discarded.
    tv->known_intf = rsvp_ucast_intf_index_find(sv->iface_table_ptr, tv->in_addr, &tv->in_intf) != 0;
    if (!tv->known_intf) rsvp_log_msg_rcvd_unknown_intf(tv->in_addr);
    // The body is accessed, not taken: the pointer stays valid only while msg_pk exists.
    prim_pk_nfd_access(sv->msg_pk, RsvpC_Msg_Fields_Field, &tv->fields);
    // Support can be asked for only with a valid position, hence the test for a known interface.
    // Path messages are left out and keep support at 1.
    if (tv->known_intf && (m == RsvpC_Msg_Resv || m == RsvpC_Msg_Resv_Tear || m == RsvpC_Msg_Resv_Confirm)) {
        tv->support = rsvp_intf_support_rsvp_decide(tv->in_intf, sv->iface_table_ptr);
        if (tv->support == 0 && rsvp_traced({"rsvp_msg", "rsvp_resv", "rsvp"}))
            rsvp_log_intf_not_support(tv->in_addr, m);
    }
    int dest = 0, src = 0;
    prim_ici_attr_get(ind, "dest_addr", &dest);
    prim_ici_attr_get(ind, "src_addr", &src);
    tv->dest_addr = (IpT_Address)dest;
    tv->src_addr = (IpT_Address)src;
    // The last read of the indication is just above; its addresses live on in Tv.
    prim_ici_destroy(ind);
    // Counted before the discard decision, so a discarded message appears in the received
    // statistics too.
    rsvp_received_count(sv, m);
    // Any type outside the range from Path to Resv Confirm is unknown. Path Error lies inside the
    // range and needs its own test, because no state serves it.
    tv->discard = !tv->known_intf || m < RsvpC_Msg_Path || m > RsvpC_Msg_Resv_Confirm || m == RsvpC_Msg_Path_Error;
    // Only the first descriptor and its first sender are used. If either is missing the pointers
    // stay NULL, and path_enter and path_tear_enter then look for no state.
    if (!rsvp_is_resv_kind(m) && tv->fields != NULL && rsvp_size(tv->fields->descr_list) > 0) {
        tv->descr = rsvp_at<RsvpT_Sender_Descr>(tv->fields->descr_list, 0);
        if (rsvp_size(tv->descr->sender_list) > 0) tv->sender = rsvp_at<RsvpT_Sender>(tv->descr->sender_list, 0);
    }
    // Decides which side's trace label applies, so that tracing only the Path side does not print
    // Resv traffic, and the other way round.
    const bool resv_side = rsvp_is_resv_kind(m);
    if (!rsvp_traced({"rsvp_msg", "rsvp", resv_side ? "rsvp_resv" : "rsvp_path"}) || tv->fields == NULL) return;
    // With RSVP on, a Resv travels hop by hop and is shown with the hop named in its body. A
    // Confirm, or a Resv passing as a plain datagram, is shown with the datagram's own addresses.
    if ((m == RsvpC_Msg_Resv || m == RsvpC_Msg_Resv_Tear || m == RsvpC_Msg_Resv_Error) && tv->support == 1)
        rsvp_odb_message_print(m, tv->fields->hop, tv->in_addr, tv->in_addr, RsvpC_Odb_Received);
    else if (resv_side)
        rsvp_odb_message_print(m, tv->src_addr, tv->dest_addr, tv->in_addr, RsvpC_Odb_Received);
    else
        rsvp_odb_message_print(m, tv->sender != NULL ? tv->sender->src_addr : RsvpC_No_Address,
                               tv->fields->session != NULL ? tv->fields->session->dest_addr : RsvpC_No_Address,
                               tv->in_addr, RsvpC_Odb_Received);
}

void rsvp_request_classify(Sv *sv, Tv *tv) {
    const int code = prim_intrpt_code();
    // Held in the state block, so rsvp_release can still dispose of it if the run ends before a
    // state takes it.
    sv->req_ici = prim_intrpt_ici();
    tv->req_session = rsvp_req_record<RsvpT_Session>(sv->req_ici, RsvpC_Req_Session);
    const bool path_side = code == RsvpC_Req_Sender_Code || code == RsvpC_Req_Path_Release_Code;
    // A Path Release belongs to both sides, since the loss of a Path state also changes
    // reservations; either label prints it.
    const bool resv_side =
        code == RsvpC_Req_Reserve_Code || code == RsvpC_Req_Reserve_Release_Code || code == RsvpC_Req_Path_Release_Code;
    if ((path_side && rsvp_path_traced()) || (resv_side && rsvp_traced({"rsvp_resv", "rsvp"})))
        rsvp_odb_request_rcv_print(code, tv->req_session);
}

// Runs before the conditions of idle_tr are evaluated and fills in what they read. A self
// interrupt needs no classification beyond its type.
void idle_exit(Sv *sv, Tv *tv) {
    switch (prim_intrpt_type()) {
    case PRIMC_INTRPT_SELF:
        if (rsvp_traced({"rsvp_path", "rsvp_resv", "rsvp"})) rsvp_odb_refresh_print();
        break;
    case PRIMC_INTRPT_STRM:
        rsvp_msg_classify(sv, tv);
        break;
    case PRIMC_INTRPT_REMOTE:
        // Remote interrupts with other codes are not taken over: their ICI is neither stored nor
        // read here.
        if (is_request_code(prim_intrpt_code())) rsvp_request_classify(sv, tv);
        break;
    default:
        break;
    }
}

// Runs on idle's transition to itself, so a message that no state serves is released without
// entering a forced state.
void discard_exec(Sv *sv, Tv *) { rsvp_msg_pk_destroy(sv); }

/* ---- Sender ---- */

void sender_enter(Sv *sv, Tv *tv) {
    // From here this state owns the request and must destroy its ICI at the end, on both outcomes.
    Ici *req = rsvp_req_take(sv);
    RsvpT_Sender *sender = rsvp_req_record<RsvpT_Sender>(req, RsvpC_Req_Sender);
    RsvpT_Tspec *flow = rsvp_req_record<RsvpT_Tspec>(req, RsvpC_Req_Flow);
    RsvpT_Session *session = tv->req_session;
    // Allocated before the route is known, because its own session record is what the route query
    // reads. Without a route it is freed again and never enters the list.
    RsvpT_Path_State *state = rsvp_pstate_mem_alloc();
    if (session != NULL) *state->session = *session;
    // The pointer moves into the state instead of being copied, which is why this record is
    // missing from the releases at the end, unlike session, sender and flow.
    state->incoming_tspec = rsvp_req_record<RsvpT_Tspec>(req, RsvpC_Req_Incoming_Traffic);
    state->replaced = 0;
    // A local sender sends no Path messages to its own node that could renew the state. It lasts
    // until a Path Release.
    state->expiry_time = RsvpC_Never_Expires;
    IpT_Address next_hop = RsvpC_No_Address;
    int out_intf = 0;
    // Starts as true, so a multicast destination passes without a route query and keeps position 0
    // and no next hop. For a unicast destination the query overwrites all three.
    int found = -1;
    if (!rsvp_is_multicast(state->session->dest_addr)) {
        found = rsvp_unicast_route_query(state->session->dest_addr, &next_hop, &out_intf);
        if (!found) rsvp_log_route_not_found(state->session->dest_addr);
    }
    // An outgoing interface with RSVP off counts as no route: the sender gets no Path state there.
    if (found && !rsvp_intf_support_rsvp_decide(out_intf, sv->iface_table_ptr)) found = 0;
    if (found && sender != NULL && flow != NULL) {
        // Fills the outgoing record before the Path is sent below, since the sending works from
        // the state's list.
        rsvp_pstate_ucast_out_intf_list_set(state->out_intf_list, out_intf, next_hop, sv->iface_table_ptr);
        *state->tspec = *flow;
        *state->sender = *sender;
        // At the head, so searches from the front meet the newest local sender first.
        prim_prg_list_insert(sv->path_state_list_ptr, state, PRGC_LISTPOS_HEAD);
        rsvp_state_count_write(sv->locl_pstate_num_hndl, sv->path_state_list_ptr);
        // The node's id marks the state as belonging to a sender here. rsvp_appl_resv_upcall
        // reports this field to the application when a reservation fails.
        state->sender_objid = (int)sv->node_objid;
        if (rsvp_path_traced()) rsvp_odb_pstate_print(state, "created");
        // The first Path goes out at once instead of waiting for the refresh cycle, and no
        // interface is left out since none received it. The number of messages sent goes straight
        // to the statistics.
        rsvp_stats_sent_update(RsvpC_Msg_Path,
                               rsvp_msg_path_send(state, RsvpC_Msg_Path, RsvpC_No_Skip, sv->iface_table_ptr,
                                                  sv->refresh_timer, rsvp_send_trace()));
    } else {
        if (rsvp_path_traced()) rsvp_odb_route_not_found(state->session->dest_addr);
        rsvp_pstate_mem_dealloc(state);
    }
    // The state holds copies of these three records, so the request's own can go whether the state
    // was kept or not.
    if (session != NULL) rsvp_mem_session_dealloc(session);
    if (sender != NULL) rsvp_mem_sender_dealloc(sender);
    if (flow != NULL) rsvp_mem_tspec_dealloc(flow);
    if (req != NULL) prim_ici_destroy(req);
}

/* ---- Path ---- */

/* What the Path processing decided so far. */
struct RsvpT_Path_Step {
    RsvpT_Path_State *state;     /* the state the message matched or made */
    RsvpT_Path_State *candidate; /* the state to forward, or NULL */
    // 0 for a Path that only repeats what is known: it renews the expiry time, and the refresh
    // cycle does the sending.
    int forward;                 /* 1 when the Path must go on now */
};

/* Step 2: the Path state of the message's sender on the receiving
 * interface, found or made. */
RsvpT_Path_Step rsvp_path_state_take(Sv *sv, const Tv *tv, bool mcast) {
    const RsvpT_Session *session = tv->fields->session;
    RsvpT_Path_Step step = {NULL, NULL, 0};
    // The search can also return a replaced state, so the flag is tested before the state becomes
    // the candidate.
    step.state = rsvp_pstate_match_sender_intf_find(sv->path_state_list_ptr, session, tv->sender, tv->in_intf, NULL);
    if (step.state != NULL) {
        if (rsvp_path_traced()) rsvp_odb_pstate_print(step.state, "found");
        if (!step.state->replaced) step.candidate = step.state;
        // A new previous hop must be taken over, since reservations are sent to it. It also makes
        // the Path go on now rather than at the next refresh.
        if (step.state->prev_hop != tv->fields->hop) {
            step.state->prev_hop = tv->fields->hop;
            step.forward = 1;
        }
        // The descriptor may lack a traffic description; the state then keeps the one it has.
        if (tv->descr->tspec != NULL && !rsvp_tspec_is_equal(step.state->tspec, tv->descr->tspec)) {
            *step.state->tspec = *tv->descr->tspec;
            step.forward = 1;
        }
        return step;
    }
    // No state exists for this sender on this interface, so whatever is chosen below has to be
    // forwarded at once.
    step.forward = 1;
    RsvpT_Path_State *active = rsvp_pstate_active_find(sv, session, tv->sender, NULL);
    // A multicast Path can also reach a node whose active state already leads to a unicast target.
    // That state then serves the message too, and no second one is made for the receiving
    // interface.
    if (mcast && rsvp_is_multicast(tv->dest_addr) && active != NULL && active->ucast_target != RsvpC_No_Address) {
        if (rsvp_path_traced()) rsvp_odb_pstate_print(active, "found");
        step.state = step.candidate = active;
        return step;
    }
    // A unicast sender has one active state. If its Path now arrives on interface 2 instead of 1,
    // the state of 1 is marked replaced before the state of 2 is made. For multicast that choice
    // waits until the expected interface is known.
    if (!mcast && active != NULL) rsvp_pstate_replace(active);
    step.state = rsvp_pstate_from_msg_create(tv->fields, tv->in_intf, tv->in_addr, sv->path_state_list_ptr);
    step.state->replaced = 0;
    // For multicast the candidate stays NULL here; rsvp_path_mcast_rules decides whether the new
    // state is the one to forward.
    if (!mcast) step.candidate = step.state;
    return step;
}

/* Step 6: the reverse-path rules of a multicast flow; E the interface the
 * flow is expected on, out_list the route's records (consumed). */
void rsvp_path_mcast_rules(Sv *sv, const Tv *tv, RsvpT_Path_Step *step, int expected, bool local, PrgT_List *out_list) {
    const RsvpT_Session *session = tv->fields->session;
    // The active state sits on an interface the flow is no longer expected on. With the state on 1
    // and 2 expected, the state of 1 is replaced, and a state already in the list for 2 becomes
    // active and is forwarded.
    if (step->candidate != NULL && step->candidate->in_intf_index != expected) {
        rsvp_pstate_replace(step->candidate);
        RsvpT_Path_State *on_expected =
            rsvp_pstate_match_sender_intf_find(sv->path_state_list_ptr, session, tv->sender, expected, NULL);
        if (on_expected != NULL) {
            on_expected->replaced = 0;
            step->candidate = on_expected;
            step->forward = 1;
        }
    } else if (step->state->in_intf_index == expected && step->candidate == NULL) {
        // The message came in where the flow is expected, but its state was new or had been
        // replaced. It becomes the active one and is forwarded.
        step->candidate = step->state;
        // On a router only one state of the sender stays active, so another active one is
        // replaced. A receiving node skips this and keeps the others as they are.
        if (!local) {
            RsvpT_Path_State *other = rsvp_pstate_active_find(sv, session, tv->sender, step->state);
            if (other != NULL) rsvp_pstate_replace(other);
        }
        step->state->replaced = 0;
        step->forward = 1;
    } else if (step->candidate == NULL && !step->state->replaced) {
        // Reached by a state just made on an interface other than the expected one: a state found
        // active is already the candidate, and one found replaced is excluded by the condition.
        step->candidate = step->state;
    }
    // From here out_list must end in exactly one place: handed to the candidate or released. A
    // receiving node has none, and the release accepts NULL.
    RsvpT_Path_State *c = step->candidate;
    if (c == NULL || local) {
        rsvp_list_release(out_list);
        return;
    }
    // The candidate already has outgoing records, all from the multicast route. An unchanged route
    // keeps them and drops the new list.
    if (rsvp_size(c->out_intf_list) > 0 && c->ucast_target == RsvpC_No_Address) {
        if (!rsvp_mcast_out_route_differ(c->out_intf_list, out_list)) {
            rsvp_list_release(out_list);
            return;
        }
        rsvp_list_release(c->out_intf_list);
        c->out_intf_list = out_list;
        // When the Path goes on now anyway, the caller sends it to the new interfaces. Otherwise
        // the change of route alone calls for a repair, which is delayed by the waiting time.
        if (!step->forward) {
            auto *key = static_cast<RsvpT_Repair_Key *>(prim_prg_mem_alloc(sizeof(RsvpT_Repair_Key)));
            key->session = *c->session;
            key->sender = *c->sender;
            key->in_intf_index = c->in_intf_index;
            // Keeps the key reachable until the scheduled call takes it out, so a run that ends
            // earlier can still free it in rsvp_release.
            prim_prg_list_insert(sv->repair_key_list, key, PRGC_LISTPOS_TAIL);
            prim_intrpt_schedule_call(prim_sim_time() + sv->waiting_time, 0, rsvp_msg_path_local_repair, key);
        }
    } else if (rsvp_size(c->out_intf_list) > 0) {
        // A state with a unicast target keeps its last outgoing record, which moves to the front
        // of the new list: [a, b] and a new [c] become [b, c]. It has to leave the old list first,
        // or the release would free it.
        prim_prg_list_insert(out_list, prim_prg_list_remove(c->out_intf_list, PRGC_LISTPOS_TAIL), PRGC_LISTPOS_HEAD);
        rsvp_list_release(c->out_intf_list);
        c->out_intf_list = out_list;
    } else {
        // The state has no outgoing records, because it is new or was emptied when it was
        // replaced; the route's list is taken as it is.
        rsvp_list_release(c->out_intf_list);
        c->out_intf_list = out_list;
        if (rsvp_path_traced()) rsvp_odb_pstate_print(c, "created");
    }
}

/* Step 7's end: a changed Path refreshes the reservations made for it. */
void rsvp_path_resv_refresh(Sv *sv, const Tv *tv, RsvpT_Path_State *candidate) {
    // The first Resv state of the session gives the style for all refreshes below. Without one
    // there is nothing to refresh upstream.
    RsvpT_Resv_State *rstate = rsvp_rstate_match_session_find(sv->resv_state_list_ptr, candidate->session);
    if (rstate == NULL) return;
    PrgT_List *matched = rsvp_rstate_match_pstate_find(sv->resv_state_list_ptr, candidate, 0);
    if (rsvp_size(matched) > 0) {
        rsvp_resv_intf_refresh(candidate->session, candidate->prev_hop, tv->in_addr, tv->in_intf, rstate->style, 1);
        // The changed Path may alter what traffic control has installed. Only then is the refresh
        // repeated, so that the previous hop learns the updated reservation.
        int changed = 0;
        rsvp_tcstate_update(rstate, &changed);
        if (changed)
            rsvp_resv_intf_refresh(candidate->session, candidate->prev_hop, tv->in_addr, tv->in_intf, rstate->style, 1);
    }
    // The list holds pointers to states that live on in the Resv-state list, so only the list
    // itself goes.
    if (matched != NULL) prim_prg_list_destroy(matched);
}

/* Steps 3 to 7; false when the state was dropped for want of a route. */
bool rsvp_path_route_and_forward(Sv *sv, const Tv *tv) {
    // Finds or makes the state, renews it, works out where the flow goes, and then either tells
    // the application or forwards the Path. Callers must ensure that fields, session and sender
    // are present.
    const RsvpT_Session *session = tv->fields->session;
    const bool mcast = rsvp_is_multicast(session->dest_addr);
    const IpT_Interface_Info *in = rsvp_intf(sv, tv->in_intf);
    // The multicast test needs the interface's number rather than its list position, or -1 when
    // the position is not valid. For unicast any address of the node will do, whatever the
    // receiving interface.
    const bool local = mcast ? rsvp_mcast_dest_addr_is_local(sv->mcast_addr_list_ptr, session->dest_addr,
                                                             in != NULL ? in->index : -1) != 0
                             : rsvp_ucast_dest_addr_is_local(sv->iface_table_ptr, session->dest_addr) != 0;
    RsvpT_Path_Step step = rsvp_path_state_take(sv, tv, mcast);
    // The message carries the sending node's refresh period, so the lifetime follows the
    // neighbour's timer and not this node's. With a multiplier of 3 and a period of 30 s, a state
    // renewed at 100 s expires at 190 s.
    step.state->expiry_time = prim_sim_time() + sv->lifetime_multiplier * tv->fields->time_value;
    if (mcast) {
        // A receiving node asks for no route and so expects the flow where it arrived.
        int expected = tv->in_intf;
        PrgT_List *out_list = NULL;
        if (!local) {
            out_list = prim_prg_list_create();
            // Without a multicast route the state is removed, whether this message made it or only
            // found it. The list was not handed on yet and is released here.
            if (!rsvp_mcast_route_query(tv->dest_addr, step.state, tv->in_intf, out_list, &expected)) {
                rsvp_log_mcast_route_not_found(sv->msg_pk, tv->dest_addr, tv->in_intf);
                if (rsvp_path_traced()) rsvp_odb_route_not_found(session->dest_addr);
                rsvp_list_release(out_list);
                rsvp_pstate_remove(sv, step.state);
                return false;
            }
        }
        // Takes over out_list, which must not be used after this call.
        rsvp_path_mcast_rules(sv, tv, &step, expected, local, out_list);
    } else if (!local) {
        IpT_Address next_hop = RsvpC_No_Address;
        int out_intf = 0;
        if (!rsvp_unicast_route_query(session->dest_addr, &next_hop, &out_intf)) {
            rsvp_log_route_not_found(session->dest_addr);
            if (rsvp_path_traced()) rsvp_odb_route_not_found(session->dest_addr);
            // The state must not stay without a route, even if earlier messages had kept it alive.
            rsvp_pstate_remove(sv, step.state);
            return false;
        }
        // Set again by each Path that finds a route, so a changed route reaches the state even
        // when the message brings nothing new.
        rsvp_pstate_ucast_out_intf_list_set(step.state->out_intf_list, out_intf, next_hop, sv->iface_table_ptr);
        if (step.forward && rsvp_path_traced()) rsvp_odb_pstate_print(step.state, "created");
    }
    // The state is kept and its lifetime renewed, but nothing is sent: either the Path changed
    // nothing or no state qualifies for forwarding.
    if (!step.forward || step.candidate == NULL) return true;
    // A Path ends at the receiver, where the application hears of it. Elsewhere it is sent on,
    // with the receiving interface given as the one to leave out.
    if (local)
        rsvp_appl_path_upcall(step.candidate, tv->fields->incoming_tspec);
    else
        rsvp_stats_sent_update(RsvpC_Msg_Path,
                               rsvp_msg_path_send(step.candidate, RsvpC_Msg_Path, tv->in_intf, sv->iface_table_ptr,
                                                  sv->refresh_timer, rsvp_send_trace()));
    // Comes after the Path has gone on, and only for a Path that was forwarded or delivered.
    rsvp_path_resv_refresh(sv, tv, step.candidate);
    return true;
}

void path_enter(Sv *sv, Tv *tv) {
    /* A Path without a sender names no state: nothing to keep. */
    if (tv->fields != NULL && tv->fields->session != NULL && tv->sender != NULL) rsvp_path_route_and_forward(sv, tv);
    // Only now, since session, sender and descriptor all point into the packet.
    rsvp_msg_pk_destroy(sv);
    rsvp_state_count_write(sv->locl_pstate_num_hndl, sv->path_state_list_ptr);
}

/* ---- PathTear ---- */

void path_tear_enter(Sv *sv, Tv *tv) {
    RsvpT_Path_State *state = NULL;
    // Set by the search to the place of the state it found; used for the removal only when there
    // is one.
    int position = -1;
    const bool from_msg = is_strm();
    if (from_msg) {
        if (tv->fields != NULL && tv->fields->session != NULL && tv->sender != NULL)
            state = rsvp_pstate_match_sender_intf_find(sv->path_state_list_ptr, tv->fields->session, tv->sender,
                                                       tv->in_intf, &position);
        if (state == NULL && tv->fields != NULL) rsvp_log_msg_not_path_state_found(tv->fields, RsvpC_Msg_Path_Tear);
    } else {
        // An application's release. The two records are read before the ICI goes and are freed on
        // their own after the search.
        Ici *req = rsvp_req_take(sv);
        RsvpT_Sender *sender = rsvp_req_record<RsvpT_Sender>(req, RsvpC_Req_Sender);
        if (req != NULL) prim_ici_destroy(req);
        // A state made by a Sender request has no receiving interface and is looked up under the
        // local one.
        if (tv->req_session != NULL && sender != NULL)
            state = rsvp_pstate_match_sender_intf_find(sv->path_state_list_ptr, tv->req_session, sender,
                                                       RsvpC_Local_Interface, &position);
        if (tv->req_session != NULL) rsvp_mem_session_dealloc(tv->req_session);
        if (sender != NULL) rsvp_mem_sender_dealloc(sender);
    }
    if (state != NULL) {
        // Taken out before the reservations are updated, so the update no longer finds this state
        // in the list.
        prim_prg_list_remove(sv->path_state_list_ptr, position);
        // A replaced state goes without a word: its flow runs through another state, and a Path
        // Tear or a change of reservations would hit that one.
        if (!state->replaced) {
            // A tear from the network is not sent back where it came from; one from the
            // application has no interface to leave out. The -1.0 stands where a Path passes the
            // refresh period.
            rsvp_stats_sent_update(
                RsvpC_Msg_Path_Tear,
                rsvp_msg_path_send(state, RsvpC_Msg_Path_Tear, from_msg ? tv->in_intf : RsvpC_No_Skip,
                                   sv->iface_table_ptr, -1.0, rsvp_send_trace()));
            rsvp_pstate_loss_resv_update(sv, state);
            if (rsvp_path_traced()) rsvp_odb_pstate_print(state, "deleted");
        }
        // Last, because the tear and the update of the reservations both read the state.
        rsvp_pstate_mem_dealloc(state);
    }
    // Does nothing after a release request, which brings no packet.
    rsvp_msg_pk_destroy(sv);
    rsvp_state_count_write(sv->locl_pstate_num_hndl, sv->path_state_list_ptr);
    rsvp_state_count_write(sv->locl_rstate_num_hndl, sv->resv_state_list_ptr);
}

/* ---- Resv ---- */

void resv_enter(Sv *sv, Tv *tv) {
    // A message is only lent to the handler, since its body stays in the packet destroyed below. A
    // request is handed over for good.
    if (is_strm())
        rsvp_resv_msg_serve(tv->fields, tv->in_intf, tv->in_addr);
    else
        rsvp_resv_request_serve(rsvp_req_take(sv), tv->req_session);
    rsvp_msg_pk_destroy(sv);
    rsvp_state_count_write(sv->locl_rstate_num_hndl, sv->resv_state_list_ptr);
    rsvp_state_count_write(sv->locl_bstate_num_hndl, sv->blockade_state_list_ptr);
}

/* ---- ResvTear, ResvError ---- */

void resv_tear_enter(Sv *sv, Tv *tv) {
    // As in Resv, the handler borrows the message's body but takes over the request.
    if (is_strm())
        rsvp_resv_tear_msg_serve(tv->fields, tv->in_intf, tv->in_addr);
    else
        rsvp_resv_release_serve(rsvp_req_take(sv), tv->req_session);
    rsvp_msg_pk_destroy(sv);
    rsvp_state_count_write(sv->locl_rstate_num_hndl, sv->resv_state_list_ptr);
}

/* Whether the node receives the flow destination: a multicast group joined
 * on the interface at in_intf, or one of the node's addresses. */
bool rsvp_session_received_here(Sv *sv, const RsvpT_Session *session, int in_intf) {
    // A unicast destination may be on any of the node's interfaces, so in_intf plays no part here.
    if (!rsvp_is_multicast(session->dest_addr))
        return rsvp_ucast_dest_addr_is_local(sv->iface_table_ptr, session->dest_addr) != 0;
    // Turns the position into the interface number the multicast address list works with; an
    // invalid position becomes -1.
    const IpT_Interface_Info *in = rsvp_intf(sv, in_intf);
    return rsvp_mcast_dest_addr_is_local(sv->mcast_addr_list_ptr, session->dest_addr, in != NULL ? in->index : -1) !=
           0;
}

// Whether the node is a receiver is worked out here and passed along, as it decides between an
// upcall and sending the error on downstream. A message without a session is only destroyed.
void resv_error_enter(Sv *sv, Tv *tv) {
    if (tv->fields != NULL && tv->fields->session != NULL)
        rsvp_resv_error_msg_serve(tv->fields, tv->in_intf, tv->in_addr,
                                  rsvp_session_received_here(sv, tv->fields->session, tv->in_intf));
    rsvp_state_count_write(sv->locl_bstate_num_hndl, sv->blockade_state_list_ptr);
    rsvp_msg_pk_destroy(sv);
}

/* Sends the packet the invocation serves on along the unicast route to
 * its datagram's destination, unchanged, from src_addr: the outgoing
 * interface's position, or -1 (the packet still held) without a route. */
int rsvp_msg_pk_route_on(Sv *sv, const Tv *tv, IpT_Address src_addr) {
    IpT_Address next_hop = RsvpC_No_Address;
    int out_intf = 0;
    // On failure msg_pk is untouched, so the caller still has to destroy it.
    if (!rsvp_unicast_route_query(tv->dest_addr, &next_hop, &out_intf)) return -1;
    Packet *pk = sv->msg_pk;
    // Sending gives the packet away. Clearing the pointer first turns the caller's later
    // rsvp_msg_pk_destroy into a no-op.
    sv->msg_pk = NULL;
    // The ICI tells IP source, destination, outgoing interface and next hop. It must be installed
    // before the send to travel with the packet.
    prim_ici_install(rsvp_msg_ici_create(src_addr, tv->dest_addr, out_intf, next_hop));
    prim_pk_send(pk, 0);
    rsvp_stats_sent_update(tv->msg_type, 1);
    // Uninstalled at once, so that a later send or interrupt of this invocation does not carry it
    // by mistake.
    prim_ici_install(NULL);
    return out_intf;
}

/* ---- ResvConfirm: delivered at its destination, else routed on ---- */

void resv_confirm_enter(Sv *sv, Tv *tv) {
    // Points into the packet, so it must not be read once rsvp_msg_pk_route_on has sent the
    // packet.
    const RsvpT_Msg_Fields *body = tv->fields;
    if (body == NULL || body->session == NULL) {
        rsvp_msg_pk_destroy(sv);
        return;
    }
    if (rsvp_ucast_dest_addr_is_local(sv->iface_table_ptr, tv->dest_addr)) {
        // The delivery is only logged: normally when a Resv state of the session still exists,
        // otherwise as a confirm without a state.
        if (rsvp_rstate_match_session_find(sv->resv_state_list_ptr, body->session) != NULL)
            rsvp_log_resv_conf_msg_rcvd(body);
        else
            rsvp_log_msg_no_resv_state_found(body->session, NULL, tv->in_addr, RsvpC_Msg_Resv_Confirm);
    } else {
        // Copied by value before the packet leaves, because the trace below still needs it.
        // Without an error spec the datagram's source stands in.
        const IpT_Address error_node = body->error_spec != NULL ? body->error_spec->error_node : tv->src_addr;
        const int out = rsvp_msg_pk_route_on(sv, tv, error_node);
        if (out >= 0 && rsvp_traced({"rsvp_msg", "rsvp", "rsvp_resv"}))
            rsvp_odb_message_print(RsvpC_Msg_Resv_Confirm, error_node, tv->dest_addr, rsvp_intf_addr(sv, out),
                                   RsvpC_Odb_Sending);
    }
    // Destroys a confirm that was delivered here or found no route; one that was sent on is
    // already gone from msg_pk.
    rsvp_msg_pk_destroy(sv);
}

/* ---- No_Support ---- */

void no_support_enter(Sv *sv, Tv *tv) {
    const bool traced = rsvp_traced({"rsvp_msg", "rsvp", "rsvp_resv"});
    // The message is meant for this node, but it came in where RSVP is off, so it is dropped
    // without touching the Resv states.
    if (rsvp_ucast_dest_addr_is_local(sv->iface_table_ptr, tv->dest_addr)) {
        if (traced) rsvp_odb_intf_not_support(RsvpC_No_Address, RsvpC_No_Address);
        rsvp_msg_pk_destroy(sv);
        return;
    }
    // Keeps the original source address, since the node only passes the datagram along.
    const int out = rsvp_msg_pk_route_on(sv, tv, tv->src_addr);
    // Without a route the packet is still held and has to go here; on success nothing is left to
    // destroy.
    if (out < 0) {
        rsvp_log_route_not_found(tv->dest_addr);
        if (traced) rsvp_odb_route_not_found(tv->dest_addr);
        rsvp_msg_pk_destroy(sv);
    } else if (traced) {
        rsvp_odb_intf_not_support(rsvp_intf_addr(sv, out), tv->dest_addr);
    }
}

/* ---- Refresh ---- */

/* Step 1: expired Path states go (without a Path Tear), active ones are
 * refreshed. */
void rsvp_refresh_path_states(Sv *sv) {
    const double now = prim_sim_time();
    PrgT_List *list = sv->path_state_list_ptr;
    // The index moves only past states that stay. If state 0 expires and is removed, the next one
    // slides into place 0 and is looked at in the following round.
    for (int i = 0; i < rsvp_size(list);) {
        auto *p = rsvp_at<RsvpT_Path_State>(list, i);
        // A state whose time is exactly now is still valid and is refreshed; it goes in the next
        // cycle if nothing renews it.
        if (p->expiry_time < now) {
            // Only the loss of an active state concerns the reservations. The update reads the
            // state, so it comes before the state is freed.
            if (!p->replaced) rsvp_pstate_loss_resv_update(sv, p);
            if (rsvp_path_traced()) rsvp_odb_pstate_print(p, "deleted expired");
            prim_prg_list_remove(list, i);
            rsvp_pstate_mem_dealloc(p);
            continue;
        }
        // Replaced states send nothing and simply wait for their expiry or a tear.
        if (!p->replaced)
            rsvp_stats_sent_update(RsvpC_Msg_Path,
                                   rsvp_msg_path_send(p, RsvpC_Msg_Path, RsvpC_No_Skip, sv->iface_table_ptr,
                                                      sv->refresh_timer, rsvp_send_trace()));
        i++;
    }
}

/* Steps 2 and 3: expired blockade and Resv states go. */
void rsvp_refresh_resv_side_expiries(Sv *sv) {
    const double now = prim_sim_time();
    for (int i = 0; i < rsvp_size(sv->blockade_state_list_ptr);) {
        auto *b = rsvp_at<RsvpT_Blockade_State>(sv->blockade_state_list_ptr, i);
        // As with Path states, a time equal to now still counts as valid, and i stays put after a
        // removal.
        if (b->expiry_time >= now) {
            i++;
            continue;
        }
        prim_prg_list_remove(sv->blockade_state_list_ptr, i);
        rsvp_bstate_mem_dealloc(b);
    }
    for (int i = 0; i < rsvp_size(sv->resv_state_list_ptr);) {
        auto *r = rsvp_at<RsvpT_Resv_State>(sv->resv_state_list_ptr, i);
        if (r->expiry_time >= now) {
            i++;
            continue;
        }
        /* The reservation installed for it follows the states that stay. */
        int changed = 0;
        // Works out the installed reservation as if r were already gone, while r is still in the
        // list and readable. The changed result is not acted on here, because rsvp_refresh_resvs
        // sends the Resvs upstream next in the same cycle.
        rsvp_tcstate_update_without(r, r, &changed);
        prim_prg_list_remove(sv->resv_state_list_ptr, i);
        rsvp_rstate_mem_dealloc(r);
    }
}

/* A local reservation covers the Path state: the receiver refreshes it. */
bool rsvp_pstate_locally_reserved(Sv *sv, const RsvpT_Path_State *p) {
    // An unset interface marks a reservation made by the node's own application. A wildcard
    // reservation covers every sender of the session; with the other styles the sender must be in
    // the filter list.
    for (int i = 0; i < rsvp_size(sv->resv_state_list_ptr); i++) {
        const auto *r = rsvp_at<RsvpT_Resv_State>(sv->resv_state_list_ptr, i);
        if (r->intf_index == RsvpC_Unset && rsvp_session_equal(r->session, p->session) &&
            (r->style == RsvpC_Style_Wild_Card || rsvp_sender_in_list_included(p->sender, r->filter_list)))
            return true;
    }
    return false;
}

/* Step 4: one Resv refresh per flow destination and previous hop, for the
 * reservations of downstream hops and of the local application alike. */
void rsvp_refresh_resvs(Sv *sv) {
    // Remembers one Path state for each refresh already sent. It only borrows the states, so it is
    // destroyed without freeing them.
    PrgT_List *handled = prim_prg_list_create();
    for (int i = 0; i < rsvp_size(sv->path_state_list_ptr); i++) {
        auto *p = rsvp_at<RsvpT_Path_State>(sv->path_state_list_ptr, i);
        // The sender is on this node, so there is no previous hop to send a Resv to.
        if (p->in_intf_index == RsvpC_Local_Interface) continue;
        const RsvpT_Resv_State *r = rsvp_rstate_match_session_find(sv->resv_state_list_ptr, p->session);
        // When the session's first Resv state is the application's own, it must cover this sender;
        // otherwise this Path state calls for no refresh.
        if (r == NULL || (r->intf_index == RsvpC_Unset && !rsvp_pstate_locally_reserved(sv, p))) continue;
        bool seen = false;
        for (int k = 0; k < rsvp_size(handled) && !seen; k++) {
            const auto *h = rsvp_at<RsvpT_Path_State>(handled, k);
            // Two senders of one session behind the same hop share one refresh; behind two
            // different hops they get one each. A replaced state in the list does not count, so an
            // active one with the same hop still gets its own.
            seen = !h->replaced && h->prev_hop == p->prev_hop && rsvp_session_equal(h->session, p->session);
        }
        if (seen) continue;
        rsvp_resv_intf_refresh(p->session, p->prev_hop, p->in_intf_addr, p->in_intf_index, r->style, 2);
        prim_prg_list_insert(handled, p, PRGC_LISTPOS_TAIL);
    }
    prim_prg_list_destroy(handled);
}

// The order matters: expired Path and Resv states go first, so that the Resv refreshes at the end
// are built from the states that remain.
void refresh_enter(Sv *sv, Tv *) {
    rsvp_refresh_path_states(sv);
    rsvp_refresh_resv_side_expiries(sv);
    rsvp_refresh_resvs(sv);
    // Keeps the cycle going with the same period as before; leaving Refresh without this would end
    // it for the rest of the run.
    prim_intrpt_schedule_self(prim_sim_time() + sv->refresh_timer, RsvpC_Refresh_Code);
    rsvp_state_count_write(sv->locl_pstate_num_hndl, sv->path_state_list_ptr);
    rsvp_state_count_write(sv->locl_rstate_num_hndl, sv->resv_state_list_ptr);
    rsvp_state_count_write(sv->locl_bstate_num_hndl, sv->blockade_state_list_ptr);
}

/* ---- diagnostics and release ---- */

void rsvp_diag(Sv *sv) {
    // Prints one side per call, and the Path side wins when both labels are active. With neither
    // it prints how to ask for them.
    if (prim_prg_odb_ltrace_active("rsvp_path")) {
        rsvp_pstate_list_print(sv->path_state_list_ptr, sv->iface_table_ptr);
    } else if (prim_prg_odb_ltrace_active("rsvp_resv")) {
        rsvp_rstate_list_print(sv->resv_state_list_ptr, sv->iface_table_ptr);
        printf("\n\n");
        rsvp_bstate_list_print(sv->blockade_state_list_ptr);
    } else {
        const int id = prim_pro_id(prim_pro_self());
        printf(
            "Use \"proldiag %d rsvp_path\" to view Path states created on the node,\n and \"proldiag %d "
            "rsvp_resv\" to view Reservation and Blockade strates created at the node.\n",
            id, id);
    }
}

// Hands each element to its own deallocator, which the states need as they own further records.
// Taking the head until the list is empty avoids any index into a shrinking list.
template <class T>
void rsvp_state_list_release(PrgT_List *list, void (*dealloc)(T *)) {
    if (list == NULL) return;
    while (prim_prg_list_size(list) > 0) dealloc(static_cast<T *>(prim_prg_list_remove(list, PRGC_LISTPOS_HEAD)));
    prim_prg_list_destroy(list);
}

/* The run ends with the process alive: everything it holds goes. */
void rsvp_release(Sv *sv) {
    // Only what the process owns is released. The route, interface and multicast tables are
    // pointers into other processes' data and must stay.
    rsvp_state_list_release(sv->path_state_list_ptr, rsvp_pstate_mem_dealloc);
    rsvp_state_list_release(sv->resv_state_list_ptr, rsvp_rstate_mem_dealloc);
    rsvp_state_list_release(sv->blockade_state_list_ptr, rsvp_bstate_mem_dealloc);
    rsvp_state_list_release(sv->traffic_cntrl_state_list_ptr, rsvp_tstate_mem_dealloc);
    sv->path_state_list_ptr = sv->resv_state_list_ptr = NULL;
    sv->blockade_state_list_ptr = sv->traffic_cntrl_state_list_ptr = NULL;
    // Repairs that never ran still have their keys here; those that ran took theirs out before
    // freeing them.
    rsvp_list_release(sv->repair_key_list);
    sv->repair_key_list = NULL;
    rsvp_msg_pk_destroy(sv);
    // rsvp_req_take clears req_ici before the disposal, so nothing is left pointing at the freed
    // request.
    if (sv->req_ici != NULL) rsvp_appl_req_ici_dispose(rsvp_req_take(sv));
}

// The table of states below lists its rows in this same order; keep the two together when adding a
// state.
enum {
    St_Init,
    St_Idle,
    St_Path,
    St_Resv,
    St_ResvConfirm,
    St_PathTear,
    St_ResvTear,
    St_ResvError,
    St_Refresh,
    St_Sender,
    St_No_Support
};
using Tr = SimT_Fsm_Transition<Sv, Tv>;
// An early event leads back to init, which goes on waiting for IP's signal.
constexpr Tr init_tr[] = {{is_start, nullptr, St_Idle}, {is_early_event, nullptr, St_Init}};
// The conditions exclude one another, so at most one row applies to an interrupt. The first row is
// the only one with an action: it stays in idle and destroys the message.
constexpr Tr idle_tr[] = {
    {is_discarded, discard_exec, St_Idle},
    {is_path, nullptr, St_Path},
    {is_path_tear, nullptr, St_PathTear},
    {is_resv, nullptr, St_Resv},
    {is_resv_tear, nullptr, St_ResvTear},
    {is_resv_error, nullptr, St_ResvError},
    {is_resv_confirm, nullptr, St_ResvConfirm},
    {is_self, nullptr, St_Refresh},
    {is_sender, nullptr, St_Sender},
    {is_no_support, nullptr, St_No_Support},
};
// Shared by all the forced states: having done their work on entry, they return to idle without a
// condition.
constexpr Tr back_tr[] = {{nullptr, nullptr, St_Idle}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Unforced, init_enter, init_exit, init_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, idle_tr},
    {St_Path, "Path", SimC_Fsm_Forced, path_enter, nullptr, back_tr},
    {St_Resv, "Resv", SimC_Fsm_Forced, resv_enter, nullptr, back_tr},
    {St_ResvConfirm, "ResvConfirm", SimC_Fsm_Forced, resv_confirm_enter, nullptr, back_tr},
    {St_PathTear, "PathTear", SimC_Fsm_Forced, path_tear_enter, nullptr, back_tr},
    {St_ResvTear, "ResvTear", SimC_Fsm_Forced, resv_tear_enter, nullptr, back_tr},
    {St_ResvError, "ResvError", SimC_Fsm_Forced, resv_error_enter, nullptr, back_tr},
    {St_Refresh, "Refresh", SimC_Fsm_Forced, refresh_enter, nullptr, back_tr},
    {St_Sender, "Sender", SimC_Fsm_Forced, sender_enter, nullptr, back_tr},
    {St_No_Support, "No_Support", SimC_Fsm_Forced, no_support_enter, nullptr, back_tr},
};
constexpr auto svars = SIM_FSM_FIELD_SVARS(RsvpT_Sv, RSVP_SV_FIELDS);
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = rsvp_diag,
                                          .release = rsvp_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

/* Adds the outgoing record of a PIM-SM out-interface entry: the interface
 * with that number, its address when RSVP is on there, else the state's
 * previous hop; no next hop. */
void rsvp_mcast_out_intf_add(Sv *sv, PrgT_List *out_list, const RsvpT_Path_State *state, int intf_number) {
    // PIM names interfaces by number, while the Path states use list positions, so the number is
    // converted first.
    const int position = rsvp_intf_index_from_port_get(sv->iface_table_ptr, intf_number);
    const IpT_Address addr =
        rsvp_intf_support_rsvp_decide(position, sv->iface_table_ptr) ? rsvp_intf_addr(sv, position) : state->prev_hop;
    prim_prg_list_insert(out_list, rsvp_pstate_intf_info_create(addr, position, RsvpC_No_Address), PRGC_LISTPOS_TAIL);
}

// Appends one record for each outgoing interface of the route entry, in the entry's order. Records
// already in out_list, such as a unicast one towards the RP, stay in front.
void rsvp_mcast_entry_out_intfs_add(Sv *sv, PrgT_List *out_list, const RsvpT_Path_State *state,
                                    const IpT_Pim_Sm_Rte_Entry *entry) {
    for (int i = 0; i < rsvp_size(entry->out_intf_table); i++)
        rsvp_mcast_out_intf_add(sv, out_list, state,
                                rsvp_at<IpT_Pim_Sm_Out_Intf_Table_Entry>(entry->out_intf_table, i)->intf_index);
}

/* A host's gateway as its IP module names it ("default gateway"): the
 * known-gateway tables behind ip_rte_local_gateway_find are filled only by
 * automatic addressing, so a manually addressed host would find none. */
void rsvp_default_gateway_read(Sv *sv) {
    // Depends on gateway_status and ip_process_id, so it has to run after both are set, as at the
    // end of rsvp_ip_ucast_tables_ptr_get.
    char text[PRIMC_TEXT_SIZE] = "";
    sv->default_gtwy_available = 0;
    if (sv->gateway_status == 1 || !prim_ima_obj_attr_exists(sv->ip_process_id, "default gateway") ||
        !prim_ima_obj_attr_get(sv->ip_process_id, "default gateway", text) || text[0] == '\0' ||
        strcmp(text, "0.0.0.0") == 0)
        return;
    sv->default_gtwy_addr = ip_address_create(text);
    // Set only after the address is in place; the route query trusts default_gtwy_addr only while
    // this is 1.
    sv->default_gtwy_available = 1;
}

}  // namespace

SIM_FSM_MODEL_EXPORT(rsvp, model)

/* ---- operations of the process ---- */

void rsvp_sv_init(int pass) {
    Sv *sv = rsvp_sv();
    // Two passes with different needs: the registering one at the begin of the simulation, and the
    // start once IP is ready. Any value other than the registering one selects the start.
    if (pass == RsvpC_Sv_Init_Register) {
        rsvp_register(sv);
        // Made in the first pass, before the state lists, which wait for IP's signal.
        sv->repair_key_list = prim_prg_list_create();
    } else {
        rsvp_protocol_start(sv);
    }
}

// Adds count messages of one type to its own statistic and to the local and global totals. Types
// that are neither on the Path nor on the Resv side fall to the confirm statistic.
void rsvp_stats_sent_update(int msg_type, int count) {
    Sv *sv = rsvp_sv();
    Stathandle stat = sv->locl_conf_pkts_sent_hndl;
    if (msg_type == RsvpC_Msg_Path || msg_type == RsvpC_Msg_Path_Tear)
        stat = sv->locl_path_pkts_sent_hndl;
    else if (msg_type == RsvpC_Msg_Resv || msg_type == RsvpC_Msg_Resv_Error || msg_type == RsvpC_Msg_Resv_Tear)
        stat = sv->locl_resv_pkts_sent_hndl;
    rsvp_stat_pair(stat, (double)count);
    rsvp_stat_pair(sv->locl_total_pkts_sent_hndl, (double)count);
    rsvp_stat_pair(sv->global_total_pkts_sent_hndl, (double)count);
}

int rsvp_addr_directly_attached(IpT_Address addr) {
    Sv *sv = rsvp_sv();
    for (int i = 0; i < rsvp_size(sv->iface_table_ptr); i++) {
        const IpT_Interface_Info *intf = rsvp_intf(sv, i);
        if (intf->addr_range != NULL &&
            (addr & intf->addr_range->subnet_mask) == (intf->addr_range->address & intf->addr_range->subnet_mask))
            return i;
    }
    return -1;
}

// Returns -1 when a route is found and 0 when not, so the result is tested as true or false and
// not as an error code. The outputs are written only on success.
int rsvp_unicast_route_query(IpT_Address dest, IpT_Address *next_hop, int *intf_index) {
    Sv *sv = rsvp_sv();
    const int attached = rsvp_addr_directly_attached(dest);
    if (attached >= 0) {
        *next_hop = dest;
        *intf_index = attached;
        // A destination on one of the node's own subnets is its own next hop and needs no table.
        return -1;
    }
    IpT_Address hop = RsvpC_No_Address;
    IpT_Port_Info port = {};
    int proto = 0;
    if (sv->gateway_status == 1) {
        // Result -1 means no entry. The search does not stop there: the forwarding lookup below
        // still runs, with no address as the hop.
        if (ip_cmn_rte_table_lookup(0x80000003, sv->ip_route_table_ptr, dest, &hop, &port, &proto) != -1) {
            if (!ip_rte_local_gateway_find(sv->iface_table_ptr, &hop)) return 0;
            sv->next_addr_gateway = hop;
            sv->gateway_known = 1;
        }
    } else {
        /* A host sends everything off its subnets to its one gateway,
         * looked up once per run. */
        if (!sv->gateway_known) {
            IpT_Address gateway = sv->default_gtwy_addr;
            // The configured default gateway is preferred; the search among known gateways runs
            // only without one. If both fail nothing is stored, so the next query tries again.
            if (!sv->default_gtwy_available && !ip_rte_local_gateway_find(sv->iface_table_ptr, &gateway)) return 0;
            sv->next_addr_gateway = gateway;
            sv->gateway_known = 1;
        }
        hop = sv->next_addr_gateway;
    }
    // The call below may change hop through its pointer. A host returns the gateway as it was
    // before the call, while a gateway node returns what the call left in hop.
    const IpT_Address resolved_for = hop;
    int position = 0;
    IpT_Interface_Info *intf = NULL;
    // Settles the outgoing interface for the hop. Here -1 is the failure, the reverse of this
    // function's own result.
    if (ip_rte_dgram_fwding_parameters_obtain(sv->ip_route_table_ptr, sv->iface_table_ptr, &hop, &position, &intf,
                                              &port, &proto) == -1)
        return 0;
    *next_hop = sv->gateway_status == 1 ? hop : resolved_for;
    *intf_index = position;
    return -1;
}

// Returns -1 with the outgoing records in out_list, or 0 when the Path cannot go on. dest is the
// datagram's address and may be unicast on the way to the RP, while the group always comes from
// the session. It may also set the state's ucast_target.
int rsvp_mcast_route_query(IpT_Address dest, RsvpT_Path_State *state, int in_intf, PrgT_List *out_list, int *expected) {
    Sv *sv = rsvp_sv();
    const IpT_Address group = state->session->dest_addr;
    // Stays NULL on a node without a PIM route table as well as for a group without an entry; the
    // branches below treat both alike.
    const IpT_Pim_Sm_Rte_Entry *r = sv->mcast_rte_table_lptr != NULL
                                        ? ip_pim_sm_support_mcast_rte_entry_get(group, state->sender->src_addr,
                                                                                VMC_INT_UNDEF, sv->mcast_rte_table_lptr)
                                        : NULL;
    *expected = VMC_INT_UNDEF;
    if (rsvp_is_multicast(dest)) {
        // True when the sender sits on the subnet of the receiving interface, so this router is
        // the first one the flow meets.
        if (rsvp_addr_directly_attached(state->sender->src_addr) == in_intf) {
            /* The sender's first-hop router: it must be the DR there. */
            const IpT_Interface_Info *in = rsvp_intf(sv, in_intf);
            const IpT_Pim_Sm_Dr_Entry *dr = sv->dsgn_rtr_list_ptr != NULL && in != NULL
                                                ? ip_pim_sm_dr_entry_get(sv->dsgn_rtr_list_ptr, in->index)
                                                : NULL;
            if (dr == NULL || dr->is_dr != 1) {
                // Empties the list but leaves it in existence, since the caller owns it and
                // destroys it.
                prim_prg_list_free(out_list);
                return 0;
            }
            const IpT_Address rp = ip_pim_sm_rp_addr_get(sv->rp_info_table_lptr, group);
            if (!rsvp_ucast_dest_addr_is_local(sv->iface_table_ptr, rp)) {
                // As long as the flow has not switched to the shortest-path tree, the Path must
                // also reach the RP, and it goes there by unicast.
                if (r == NULL || r->spt_bit == 0) {
                    IpT_Address next_hop = RsvpC_No_Address;
                    int out_intf = 0;
                    /* Without a route towards the RP the Path goes no
                     * further that way. */
                    if (rsvp_unicast_route_query(rp, &next_hop, &out_intf)) {
                        prim_prg_list_insert(
                            out_list, rsvp_pstate_intf_info_create(rsvp_intf_addr(sv, out_intf), out_intf, next_hop),
                            PRGC_LISTPOS_TAIL);
                        // Marks the state as having a unicast leg. The expected interface below
                        // and the merging of lists in rsvp_path_mcast_rules both depend on it.
                        state->ucast_target = rp;
                    } else {
                        rsvp_log_route_not_found(rp);
                    }
                }
                *expected = in_intf;
                // An entry with both bits clear is specific to the source, so its own outgoing
                // interfaces are served besides the leg to the RP.
                if (r != NULL && r->wc_bit == 0 && r->rpt_bit == 0)
                    rsvp_mcast_entry_out_intfs_add(sv, out_list, state, r);
            } else if (r != NULL) {
                // This router is itself the RP. The unicast leg ends here, so the target is its
                // own receiving address and the entry's interfaces take over.
                state->ucast_target = state->in_intf_addr;
                rsvp_mcast_entry_out_intfs_add(sv, out_list, state, r);
            }
        } else {
            // Farther along the tree the route entry is the only source of outgoing interfaces;
            // without it the Path stops.
            if (r == NULL) {
                prim_prg_list_free(out_list);
                return 0;
            }
            rsvp_mcast_entry_out_intfs_add(sv, out_list, state, r);
        }
    } else if (!rsvp_ucast_dest_addr_is_local(sv->iface_table_ptr, dest)) {
        // A router between the first hop and the RP: the Path is addressed to the RP and passes
        // through by the unicast route.
        IpT_Address next_hop = RsvpC_No_Address;
        int out_intf = 0;
        if (rsvp_unicast_route_query(dest, &next_hop, &out_intf)) {
            prim_prg_list_insert(out_list,
                                 rsvp_pstate_intf_info_create(rsvp_intf_addr(sv, out_intf), out_intf, next_hop),
                                 PRGC_LISTPOS_TAIL);
            state->ucast_target = dest;
            *expected = in_intf;
        }
    } else {
        state->ucast_target = state->in_intf_addr;
        // The Path has reached the RP, but no entry exists for the group. The result counts as
        // success with an empty list, so the state is kept although nobody is served yet.
        if (r == NULL) return -1;
        if (r->wc_bit == 0 && r->rpt_bit == 0) {
            prim_prg_list_free(out_list);
            return 0;
        }
        // Reached with an entry for the shared tree, whose interfaces carry the Path down to the
        // receivers.
        rsvp_mcast_entry_out_intfs_add(sv, out_list, state, r);
    }
    // No outgoing interface means no route, and the caller then removes the state.
    if (prim_prg_list_size(out_list) == 0) return 0;
    if (r != NULL) {
        // Without a unicast leg the flow is expected on the entry's incoming interface, converted
        // from its number to a position, or on the receiving one if the entry names none. With a
        // unicast leg it is expected where the state already is.
        if (state->ucast_target == RsvpC_No_Address)
            *expected =
                r->in_intf != VMC_INT_UNDEF ? rsvp_intf_index_from_port_get(sv->iface_table_ptr, r->in_intf) : in_intf;
        else
            *expected = state->in_intf_index;
    }
    return -1;
}

// Called when the waiting time after a change of route is over. Sends the Path at once to each
// interface of the state's new list instead of leaving it to the next refresh.
void rsvp_msg_path_local_repair(void *arg, int) {
    Sv *sv = rsvp_sv();
    auto *key = static_cast<RsvpT_Repair_Key *>(arg);
    for (int i = 0; i < rsvp_size(sv->repair_key_list); i++)
        if (rsvp_at<RsvpT_Repair_Key>(sv->repair_key_list, i) == key) {
            // The key leaves the list before it is freed below; otherwise rsvp_release would free
            // it a second time.
            prim_prg_list_remove(sv->repair_key_list, i);
            break;
        }
    // Searches by value, because the state that was repaired may have been freed and made anew in
    // the meantime.
    RsvpT_Path_State *state = rsvp_pstate_match_sender_intf_find(sv->path_state_list_ptr, &key->session, &key->sender,
                                                                 key->in_intf_index, NULL);
    prim_prg_mem_free(key);
    // A state that is gone or no longer active needs no repair; its key has already been freed.
    if (state == NULL || state->replaced) return;
    const bool traced = rsvp_traced({"rsvp_path", "rsvp", "rsvp_msg"});
    for (int i = 0; i < rsvp_size(state->out_intf_list); i++) {
        const auto *out = rsvp_at<RsvpT_Path_Out_Intf>(state->out_intf_list, i);
        RsvpT_Msg_Fields *fields = rsvp_msg_path_fields_create(state);
        // The next node stores this address as its previous hop and sends its reservations there,
        // so each message names its own outgoing interface.
        fields->hop = out->intf_addr;
        // The receiving node multiplies this period by its lifetime multiplier to get the state's
        // expiry time.
        fields->time_value = sv->refresh_timer;
        rsvp_msg_send(fields, state->sender->src_addr, state->session->dest_addr, out->intf_index, out->hop_addr,
                      RsvpC_Msg_Path);
        rsvp_stats_sent_update(RsvpC_Msg_Path, 1);
        if (traced)
            rsvp_odb_message_print(RsvpC_Msg_Path, state->sender->src_addr, state->session->dest_addr, out->intf_addr,
                                   RsvpC_Odb_Sending);
    }
}

// Tells the receiving application of a sender. A local receiver learns here which flow it can
// reserve for.
void rsvp_appl_path_upcall(const RsvpT_Path_State *state, const RsvpT_Tspec *traffic) {
    Sv *sv = rsvp_sv();
    /* A node without an application side has nobody to tell. */
    if (sv->rsvp_appl_intf_objid == PRIMC_OBJID_INVALID) return;
    Ici *ind = prim_ici_create(TpalC_Rsvp_Ind_Ici_Format);
    // Everything is copied because the interrupt is only scheduled: the state may change or go
    // before the application reads the ICI. The copies travel with the ICI and are not freed here.
    RsvpT_Session *session = rsvp_mem_session_alloc();
    *session = *state->session;
    RsvpT_Tspec *flow = rsvp_mem_tspec_alloc();
    *flow = *state->tspec;
    PrgT_List *senders = prim_prg_list_create();
    RsvpT_Sender *sender = rsvp_mem_sender_alloc();
    *sender = *state->sender;
    prim_prg_list_insert(senders, sender, PRGC_LISTPOS_TAIL);
    // Stays NULL when the Path carried no such traffic description, and is passed on that way.
    RsvpT_Tspec *outgoing = NULL;
    if (traffic != NULL) {
        outgoing = rsvp_mem_tspec_alloc();
        *outgoing = *traffic;
    }
    prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Session, (void *)session);
    prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Flow, (void *)flow);
    prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Sender_Objid, state->sender_objid);
    prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Sender_List, (void *)senders);
    prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Outgoing_Traffic, (void *)outgoing);
    // The installed ICI is the one attached to the interrupt scheduled next, so it is installed
    // just before and removed just after.
    prim_ici_install(ind);
    prim_intrpt_schedule_remote(prim_sim_time(), RsvpC_Ind_Path_Upcall_Code, sv->rsvp_appl_intf_objid);
    if (rsvp_path_traced()) prim_prg_odb_print_major("Sending a Path upcall to the application.\n", (const char *)NULL);
    prim_ici_install(NULL);
}

// Reports failed reservations to the application, as the interrupt code shows: one interrupt for a
// wildcard state, else one for each sender in the filter list that still has a Path state. Three
// filters of which one has lost its state give two interrupts.
void rsvp_appl_resv_upcall(PrgT_List *resv_list) {
    Sv *sv = rsvp_sv();
    /* A node without an application side has nobody to tell. */
    if (sv->rsvp_appl_intf_objid == PRIMC_OBJID_INVALID) return;
    for (int i = 0; i < rsvp_size(resv_list); i++) {
        const auto *r = rsvp_at<RsvpT_Resv_State>(resv_list, i);
        const bool wild = r->style == RsvpC_Style_Wild_Card;
        const int n = wild ? 1 : rsvp_size(r->filter_list);
        for (int k = 0; k < n; k++) {
            // A wildcard reservation names no particular sender, so -1 goes out in place of a
            // sender's id.
            int objid = -1;
            if (!wild) {
                const RsvpT_Path_State *p = rsvp_pstate_match_sender_find(
                    sv->path_state_list_ptr, r->session, rsvp_at<RsvpT_Sender>(r->filter_list, k));
                // Without a Path state there is no id to report, so this sender is skipped and the
                // others still get their interrupt.
                if (p == NULL) continue;
                objid = (int)p->sender_objid;
            }
            /* The records are lent for the forced interrupt. */
            Ici *ind = prim_ici_create(TpalC_Rsvp_Ind_Ici_Format);
            prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Session, (void *)r->session);
            prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Sender_List, (void *)r->filter_list);
            prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Profile, (void *)r->rsvp_profile);
            prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Sender_Objid, objid);
            prim_ici_install(ind);
            if (rsvp_traced({"rsvp_resv", "rsvp"}))
                prim_prg_odb_print_major("Sending a Resv Error upcall to the application.\n", (const char *)NULL);
            // Forced, so the receiver runs before this returns. That is why the state's own
            // records can be passed without copying; a scheduled interrupt could find them freed.
            prim_intrpt_force_remote(RsvpC_Ind_Resv_Error_Upcall_Code, sv->rsvp_appl_intf_objid);
            prim_ici_install(NULL);
        }
    }
}

void rsvp_ip_ucast_tables_ptr_get(void) {
    Sv *sv = rsvp_sv();
    PrgT_List *found = rsvp_node_records(sv, "ip");
    // Without IP no route can be found, and with several it would be unclear whose tables apply;
    // both end the run.
    if (prim_prg_list_size(found) != 1) {
        prim_prg_list_destroy(found);
        rsvp_error("Error: Zero or several IP processes found in the local node", "", "");
    }
    auto *record = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0));
    // The tables are borrowed, not copied, so changes IP makes in them are seen by later queries.
    sv->ip_route_table_ptr = static_cast<IpT_Cmn_Rte_Table *>(rsvp_record_pointer(record, "ip route table"));
    const auto *info = static_cast<const IpT_Info *>(rsvp_record_pointer(record, "interface information"));
    // Without the interface information the table is NULL, which rsvp_size counts as an empty one.
    sv->iface_table_ptr = info != NULL ? info->interface_table : NULL;
    nmu_pr_attr_get(record, "module objid", NmuPrC_Objid, &sv->ip_process_id);
    sv->mcast_addr_list_ptr = static_cast<PrgT_List *>(rsvp_record_pointer(record, "multicast address list"));
    char gateway[PRIMC_NAME_SIZE] = "";
    NmuT_Text_Buf buf = NMU_TEXT_BUF(gateway);
    nmu_pr_attr_get(record, "gateway node", NmuPrC_String, &buf);
    // Decides how rsvp_unicast_route_query works: 1 searches the route table, 0 sends everything
    // off the node's subnets to one gateway.
    sv->gateway_status = strcmp(gateway, "gateway") == 0 ? 1 : 0;
    prim_prg_list_destroy(found);
    // Last, because it needs the IP module's id and the gateway status read above.
    rsvp_default_gateway_read(sv);
}

void rsvp_ip_mcast_table_ptr_get(void) {
    Sv *sv = rsvp_sv();
    NmuPrT_Process_Record *record =
        rsvp_node_record_at_most_one(sv, "pim", "Several PIM processes found in the local node");
    // Cleared first, so a node without PIM is left with NULL tables and rsvp_mcast_route_query
    // takes every group as one without an entry.
    sv->mcast_rte_table_lptr = NULL;
    sv->dsgn_rtr_list_ptr = NULL;
    if (record != NULL) {
        sv->mcast_rte_table_lptr = static_cast<PrgT_List *>(rsvp_record_pointer(record, "multicast route table"));
        sv->dsgn_rtr_list_ptr = static_cast<PrgT_List *>(rsvp_record_pointer(record, "multicast dr list"));
        // Comes from the simulation-wide data and not from the PIM process's record. It is read
        // only after a DR entry was found, which requires the DR list set here with it.
        sv->rp_info_table_lptr =
            static_cast<PrgT_List *>(nmu_data_def_entry_access("IP Multicast Information", "RP Information Table"));
    }
}

void rsvp_app_intf_objid_get(void) {
    Sv *sv = rsvp_sv();
    NmuPrT_Process_Record *record =
        rsvp_node_record_at_most_one(sv, "tpal", "Error: Several TPAL processes found in the local node");
    // Stays invalid on a node without a TPAL process; both upcalls then return before they build
    // anything.
    sv->rsvp_appl_intf_objid = PRIMC_OBJID_INVALID;
    if (record != NULL) nmu_pr_attr_get(record, "module id", NmuPrC_Objid, &sv->rsvp_appl_intf_objid);
}

// Frees a request no state has served, with the records its fields point to. After this neither
// the ICI nor those records may be used.
void rsvp_appl_req_ici_dispose(Ici *req) {
    if (req == NULL) return;
    void *rec = NULL;
    if (prim_ici_attr_get(req, RsvpC_Req_Session, &rec) && rec != NULL)
        rsvp_mem_session_dealloc(static_cast<RsvpT_Session *>(rec));
    // Reset before each read, so that a failed read cannot leave the previous record's pointer in
    // place to be freed twice.
    rec = NULL;
    if (prim_ici_attr_get(req, RsvpC_Req_Sender, &rec) && rec != NULL)
        rsvp_mem_sender_dealloc(static_cast<RsvpT_Sender *>(rec));
    // Both fields hold the same type of record and are freed the same way.
    for (const char *field : {RsvpC_Req_Flow, RsvpC_Req_Incoming_Traffic}) {
        rec = NULL;
        if (prim_ici_attr_get(req, field, &rec) && rec != NULL) rsvp_mem_tspec_dealloc(static_cast<RsvpT_Tspec *>(rec));
    }
    rec = NULL;
    if (prim_ici_attr_get(req, RsvpC_Req_Sender_Descr, &rec) && rec != NULL)
        rsvp_mem_sender_descr_dealloc(static_cast<RsvpT_Sender_Descr *>(rec));
    // The ICI goes last, since the reads above still need it.
    prim_ici_destroy(req);
}
