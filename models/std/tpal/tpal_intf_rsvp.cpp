/*
 * tpal_intf_rsvp.cpp: the RSVP interface process model tpal_intf_rsvp
 * (tpal_intf_rsvp.h, its function block in tpal_intf_rsvp_proc.h) and the
 * ICI format "tpal_rsvp_ind".
 *
 * States: create (initial, forced: the start-up) -> wait (unforced; its
 * exit reads the invocation) -> Path (an invocation with a TpalT_Rsvp_Arg:
 * a session starts or ends), Resv (a Path upcall, code 1) or Error (a Resv
 * Error upcall, code 4), each forced and back to wait. Any other invocation
 * finds no transition out of wait, which is the frame's transition error.
 *
 * Data path: the TCP or UDP interface (Path) and the dispatcher passing on
 * RSVP's upcalls (Resv, Error) -> this process -> "rsvp_req" downcalls,
 * remote interrupts scheduled (never forced) to the node's RSVP module.
 *
 * Ownership: a downcall's records are new and pass to RSVP with the ICI. A
 * Path upcall's records are the receiver's copies: Resv frees them with
 * their list and the ICI once its downcalls are built. A Resv Error
 * upcall's records are RSVP's reservation state: Error destroys only the
 * ICI. The profiles are the data-definition database's.
 *
 * The private status 0 of a node without RSVP lives in the state block,
 * which lasts as long as the module memory that points at it is read.
 */
#include "tpal_intf_rsvp.h"

#include <cstdio>
#include <cstring>

#include "ip_addr_v4.h"
#include "nmu_data_def.h"
#include "nmu_notif_log.h"
#include "nmu_pr.h"
#include "rip_udp_v3.h"
#include "rsvp_appl_intf.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tpal_intf_rsvp_proc.h"
#include "tpal_ip_v3.h"

namespace {

// Five of the six attributes are pointers that default to 0 and the sender objid defaults to -1.
// The upcall handlers below start their own variables from the same values, so a field that was
// not set reads as NULL or -1.
void tpal_intf_rsvp_formats(void) {
    const int P = PRIMC_FD_TYPE_POINTER;
    static const PrimT_Ici_Attr_Def attrs[] = {
        {TpalC_Rsvp_Ind_Session, P, 0, 0.0},     {TpalC_Rsvp_Ind_Flow, P, 0, 0.0},
        {TpalC_Rsvp_Ind_Sender_List, P, 0, 0.0}, {TpalC_Rsvp_Ind_Outgoing_Traffic, P, 0, 0.0},
        {TpalC_Rsvp_Ind_Profile, P, 0, 0.0},     {TpalC_Rsvp_Ind_Sender_Objid, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    };
    // The count comes from the table itself, so a new row needs no other change here.
    prim_ici_format_define(TpalC_Rsvp_Ind_Ici_Format, attrs, (int)(sizeof attrs / sizeof attrs[0]));
}
SIM_LIBRARY_REGISTRATION(tpal_intf_rsvp_formats);

#define TPAL_RSVP_LOG_HANDLES(X) \
    X(tpal_rsvp_config_error_log_def, PRIMC_LOG_CONFIG, "IP", "Model_Configuration_Error", NULL, 25)
NMU_NOTIF_LOG_HANDLE_DEFS(TPAL_RSVP_LOG_HANDLES)

constexpr int TpalC_Rsvp_Proto_Tcp = 6;
// These are the IP protocol numbers, 6 for TCP and 17 for UDP. Path writes them into the session
// it sends to RSVP, and Resv compares the protocol of an upcall with them to choose which session
// list to search.
constexpr int TpalC_Rsvp_Proto_Udp = 17;
// A TCP session whose remote address holds this value has no usable address yet. Path then reads
// the address from the command ICI.
constexpr IpT_Address TpalC_Rsvp_No_Address = (IpT_Address)0xfefefefeu;

struct TpalT_Intf_Rsvp_Sv {
    int fsm_position;
    Objid rsvp_objid; /* the node's RSVP module: every downcall goes there */
    // May be NULL. The code that reads it checks first, and then treats the session lists as
    // empty.
    TpalT_Mod_Mem *tpal_mod_shared_mem_ptr;
    Loghandle tpal_rsvp_config_error_loghndl; /* only on a node with RSVP */
    // Module memory also points here when the RSVP record was found but holds no "RSVP Status"
    // pointer.
    int no_rsvp_status;                       /* the private 0 of a node without RSVP */
};

/* What wait's exit reads of an invocation. */
struct TpalT_Intf_Rsvp_Tv {
    // A non-NULL value selects Path, whatever the interrupt was. The two fields below then keep
    // their defaults.
    const TpalT_Rsvp_Arg *arg = NULL; /* borrowed from the invoking interface */
    Ici *ind = NULL;                  /* the upcall's "tpal_rsvp_ind" */
    int code = 0;
};

using Sv = TpalT_Intf_Rsvp_Sv;
using Tv = TpalT_Intf_Rsvp_Tv;

Sv *tpal_rsvp_sv(void) { return static_cast<Sv *>(SimI_Mod_State_Ptr); }

// The debugger test comes first, so a run outside the debugger does not look up the trace labels.
bool tpal_rsvp_traced(void) {
    return prim_sim_debug() && (prim_prg_odb_ltrace_active("rsvp_app") || prim_prg_odb_ltrace_active("rsvp"));
}

/* One minor debugger line of a format and one value. */
template <class T>
void tpal_rsvp_minor_print(const char *fmt, T value) {
    // snprintf cuts a longer text to fit, so a very long profile name shortens the line and cannot
    // overrun it.
    char line[160];
    std::snprintf(line, sizeof line, fmt, value);
    prim_prg_odb_print_minor(line, (const char *)NULL);
}

// The dotted text need only last for the call. A temporary lives to the end of the full
// expression, so the c_str() pointer stays valid while the line is printed.
void tpal_rsvp_addr_print(const char *fmt, IpT_Address addr) {
    tpal_rsvp_minor_print(fmt, ip_address_dotted(addr).c_str());
}

template <class T>
T *tpal_rsvp_ind_record(Ici *ind, const char *field) {
    // Starts as NULL so that a field that cannot be read looks the same as one that was never set.
    // The callers test for NULL only.
    void *rec = NULL;
    prim_ici_attr_get(ind, field, &rec);
    return static_cast<T *>(rec);
}

// A NULL list counts as empty, so the loops below can run up to this size without a check of their
// own.
int tpal_rsvp_list_size(PrgT_List *list) { return list != NULL ? prim_prg_list_size(list) : 0; }

/* Installs req, schedules the downcall to RSVP at now + delay, and puts
 * back the ICI installed before. Consumes req (it passes to RSVP). */
void tpal_rsvp_downcall_schedule(Ici *req, int code, double delay) {
    // The scheduled interrupt carries the ICI that is installed at the moment of scheduling, so
    // req must go in first. The earlier ICI is put back because this process also runs inside an
    // invocation by a TPAL interface, whose own ICI must still be installed afterwards.
    Ici *before = prim_ici_install(req);
    prim_intrpt_schedule_remote(prim_sim_time() + delay, code, tpal_rsvp_sv()->rsvp_objid);
    prim_ici_install(before);
}

// The source stays with its owner, which is a profile, the application's parameters or an upcall
// that is about to be freed. RSVP gets a record of its own.
RsvpT_Tspec *tpal_rsvp_tspec_copy(const RsvpT_Tspec *tspec) {
    RsvpT_Tspec *copy = rsvp_mem_tspec_alloc();
    *copy = *tspec;
    return copy;
}

/* A new descriptor of tspec's values (consumed), with a copy of the
 * sender unless the style is Wild Card. */
RsvpT_Sender_Descr *tpal_rsvp_descr_build(RsvpT_Tspec *tspec, const RsvpT_Sender *sender, int style) {
    // tspec is freed on the next line, so the caller must not use it again. It reads the rate and
    // size from the descriptor instead.
    RsvpT_Sender_Descr *d = rsvp_sender_descr_create(style != RsvpC_Style_Wild_Card ? sender : NULL, tspec);
    rsvp_mem_tspec_dealloc(tspec);
    return d;
}

/* ---- Path: a session starts or ends ---- */

/* The two integers "rem_addr" and "rem_port" of a command ICI. */
void tpal_rsvp_cmd_remote_get(Ici *cmd, const char *addr_field, const char *port_field, IpT_Address *addr, int *port) {
    // If an attribute cannot be read, the results are address 0 and the unspecified port. The
    // address is stored in the ICI as a plain integer, hence the int variable and the cast.
    int a = 0, p = TpalC_Port_Unspec;
    prim_ici_attr_get(cmd, addr_field, &a);
    prim_ici_attr_get(cmd, port_field, &p);
    *addr = (IpT_Address)a;
    *port = p;
}

// The invoking interface passes only its session, and the session's state tells whether this is a
// start or an end. Both cases send one sender downcall, with the remote end as the RSVP session
// and the local address and port as the sender.
void path_enter(Sv *, Tv *tv) {
    const TpalT_Rsvp_Arg *arg = tv->arg;
    IpT_Address dest_addr = 0;
    int dest_port = TpalC_Port_Unspec, protocol = 0, local_port = TpalC_Port_Unspec;
    bool start = false;
    Ici *req = NULL;
    if (arg->transport_id == TpalC_Rsvp_Transport_Tcp) {
        const TpalT_Tcp_Session *s = static_cast<const TpalT_Tcp_Session *>(arg->session);
        protocol = TpalC_Rsvp_Proto_Tcp;
        // Established is the only status that means a start. Any other status is taken as the end
        // of the session.
        start = s->status == TpalC_Tcp_Established;
        req = s->req_ici;
        dest_addr = s->rem_addr;
        dest_port = s->rem_port;
        // A starting session takes its remote end from the command ICI. An ending one uses its own
        // fields, unless they hold no real address or port. For example, a closing session with a
        // proper address but rem_port 0 gets both values from the command ICI, not just the port.
        if (start || dest_addr == TpalC_Rsvp_No_Address || dest_port == 0 || dest_port == TpalC_Port_Unspec)
            tpal_rsvp_cmd_remote_get(s->tcp_cmd_ici, TcpC_Cmd_Rem_Addr, TcpC_Cmd_Rem_Port, &dest_addr, &dest_port);
    } else if (arg->transport_id == TpalC_Rsvp_Transport_Udp) {
        const TpalT_Udp_Session *s = static_cast<const TpalT_Udp_Session *>(arg->session);
        protocol = TpalC_Rsvp_Proto_Udp;
        // The open flag is one bit among others, so it is masked out. A UDP session without it is
        // ending.
        start = (s->flags & TpalC_Udp_Flag_Open) != 0;
        req = s->req_ici;
        tpal_rsvp_cmd_remote_get(s->udp_cmd_ici, UdpC_Cmd_Rem_Addr, UdpC_Cmd_Rem_Port, &dest_addr, &dest_port);
    } else {
        // This call does not return, so req is set on every path that reaches the attribute reads
        // below.
        tpal_rsvp_error("RSVP Interface process was invoked from an unknown TPAL process.", "", "");
    }
    // Stays NULL for an application that gave no RSVP parameters. The downcall is then still sent,
    // but without flow specifications.
    const GnaT_Rsvp_Params *params = NULL;
    prim_ici_attr_get(req, TpalC_Req_Rsvp_Parameters, &params);
    prim_ici_attr_get(req, TpalC_Req_Local_Port, &local_port);
    if (tpal_rsvp_traced()) {
        prim_prg_odb_print_major(
            "RSVP Interface process (tpal_intf_rsvp) received a request",
            start ? "to start RSVP processing for a session with" : "to end RSVP processing for a session with",
            (const char *)NULL);
        tpal_rsvp_addr_print("Destination address:\t \t%s", dest_addr);
        tpal_rsvp_minor_print("Destination port: \t\t%d", dest_port);
    }
    if (start) {
        const RsvpT_Tspec *out = NULL, *in = NULL;
        if (params != NULL) {
            out = static_cast<const RsvpT_Tspec *>(params->outbound_flow_specification);
            in = static_cast<const RsvpT_Tspec *>(params->inbound_flow_specification);
        }
        // The outbound specification describes what this node sends and becomes the flow. The
        // inbound one describes what it expects back and becomes the incoming traffic.
        tpal_rsvp_sender_downcall_send(RsvpC_Req_Sender_Code, dest_addr, dest_port, protocol, arg->local_addr,
                                       local_port, out, in);
    } else {
        // A release identifies the path by session and sender alone, so no flow specification is
        // passed.
        tpal_rsvp_sender_downcall_send(RsvpC_Req_Path_Release_Code, dest_addr, dest_port, protocol, arg->local_addr,
                                       local_port, NULL, NULL);
    }
}

/* ---- Resv: a Path upcall ---- */

/* The local address the return flow is sent from: the UDP interface's,
 * else (a module without UDP) the address the Path was sent to. */
IpT_Address tpal_rsvp_return_sender_addr(const Sv *sv, const RsvpT_Session *session) {
    // Both pointers are checked because the address is published by the UDP interface and may not
    // be there. It is read on each upcall, not kept.
    const TpalT_Mod_Mem *mem = sv->tpal_mod_shared_mem_ptr;
    if (mem != NULL && mem->udp_local_ip_addr != NULL) return *static_cast<const IpT_Address *>(mem->udp_local_ip_addr);
    return session->dest_addr;
}

// Answers a Path upcall in two separate steps. First it announces the return flow, if the upcall
// describes one, then it looks for the local session and decides on a reservation. The first step
// does not depend on the second, so the return flow is announced even when no session matches or
// no profile fits.
void resv_enter(Sv *sv, Tv *tv) {
    Ici *ind = tv->ind;
    const RsvpT_Session *session = tpal_rsvp_ind_record<RsvpT_Session>(ind, TpalC_Rsvp_Ind_Session);
    PrgT_List *senders = tpal_rsvp_ind_record<PrgT_List>(ind, TpalC_Rsvp_Ind_Sender_List);
    int sender_objid = -1;
    prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Sender_Objid, &sender_objid);
    // Only the first sender of the list is considered.
    const RsvpT_Sender *sender =
        tpal_rsvp_list_size(senders) > 0 ? static_cast<const RsvpT_Sender *>(prim_prg_list_access(senders, 0)) : NULL;
    const bool traced = tpal_rsvp_traced();
    if (session == NULL || sender == NULL) {
        /* Nothing to decide for: RSVP always sends both. */
        rsvp_path_upcall_ici_dispose(ind);
        return;
    }
    if (traced) {
        prim_prg_odb_print_major("RSVP Interface process (tpal_intf_rsvp) was informed that",
                                 "the local RSVP process received a new Path message.", (const char *)NULL);
        tpal_rsvp_addr_print("Sender IP address: \t\t%s", sender->src_addr);
        tpal_rsvp_minor_print("Sender port: \t\t\t%d", sender->src_port);
        prim_prg_odb_print_major("Making reservation decision.", (const char *)NULL);
    }
    const RsvpT_Tspec *outgoing = tpal_rsvp_ind_record<RsvpT_Tspec>(ind, TpalC_Rsvp_Ind_Outgoing_Traffic);
    // The roles are turned round for the return flow: the Path's sender becomes the destination,
    // and the session's destination port becomes the sender port. For a Path from A port 5000 to B
    // port 80, the downcall names A port 5000 as the destination and port 80 at the local address
    // as the sender.
    if (outgoing != NULL)
        tpal_rsvp_sender_downcall_send(RsvpC_Req_Sender_Code, sender->src_addr, sender->src_port, session->protocol_id,
                                       tpal_rsvp_return_sender_addr(sv, session), session->dest_port, outgoing, NULL);
    const RsvpT_Tspec *flow = tpal_rsvp_ind_record<RsvpT_Tspec>(ind, TpalC_Rsvp_Ind_Flow);
    Ici *req = NULL;
    if (session->protocol_id == TpalC_Rsvp_Proto_Tcp) {
        TpalT_Tcp_Session *s = tpal_rsvp_match_sess_tcp_find(session, sender);
        if (s != NULL) {
            // Set as soon as the session matches, before the reservation is decided, so it does
            // not tell whether a reservation was made.
            s->rsvp_flag = 1;
            req = s->req_ici;
        }
    } else if (session->protocol_id == TpalC_Rsvp_Proto_Udp) {
        TpalT_Udp_Session *s = tpal_rsvp_match_sess_udp_find(session, sender);
        if (s != NULL) {
            s->rsvp_flag = 1;
            req = s->req_ici;
        }
    } else {
        // The upcall must be freed before the error call, which does not return.
        rsvp_path_upcall_ici_dispose(ind); /* nothing of the upcall outlives the run */
        tpal_rsvp_error("RSVP Interface Process cannot identify", "protocol ID in the request from RSVP", "");
    }
    RsvpT_Sender_Descr *descr = NULL;
    int style = RsvpC_Unset;
    const RsvpT_Profile *profile = NULL;
    // Both are needed: req leads to the profile names, and flow gives the rate to compare and the
    // values to fill in. If either is missing, descr stays NULL and no reservation is requested.
    if (req != NULL && flow != NULL)
        descr = tpal_rsvp_reserve_decide(req, sender_objid, sender, flow, &style, &profile);
    if (descr != NULL) {
        // From here descr belongs to RSVP. It can still be printed below because the downcall is
        // only scheduled and is not delivered while this state runs.
        tpal_rsvp_reserve_request(RsvpC_Req_Reserve_Code, session, descr, style, profile, 0.0);
        if (traced) {
            prim_prg_odb_print_major("RSVP Interface process is issuing resv. downcall",
                                     "with the following parameters:", (const char *)NULL);
            tpal_rsvp_flowdescr_print(descr);
        }
    } else if (traced) {
        prim_prg_odb_print_major("No reservation is to be made.", (const char *)NULL);
    }
    // Must come last, since session, sender, flow and outgoing all point into the upcall. The
    // downcalls hold their own copies, so nothing sent to RSVP depends on these records.
    rsvp_path_upcall_ici_dispose(ind);
}

/* ---- Error: a Resv Error upcall ---- */

void error_enter(Sv *, Tv *tv) {
    // Decides what to do with a failed reservation: ask again later, if the profile has a retry
    // part that accepts the sender, or else release it. Session and sender are borrowed from RSVP
    // here and must not be changed or freed.
    Ici *ind = tv->ind;
    const RsvpT_Session *session = tpal_rsvp_ind_record<RsvpT_Session>(ind, TpalC_Rsvp_Ind_Session);
    const RsvpT_Profile *profile = tpal_rsvp_ind_record<const RsvpT_Profile>(ind, TpalC_Rsvp_Ind_Profile);
    PrgT_List *senders = tpal_rsvp_ind_record<PrgT_List>(ind, TpalC_Rsvp_Ind_Sender_List);
    int sender_objid = -1;
    prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Sender_Objid, &sender_objid);
    const int n = tpal_rsvp_list_size(senders);
    // Takes the last sender of the list, unlike Resv, which takes the first. An empty or missing
    // list means a reservation without a named sender.
    const RsvpT_Sender *sender = n > 0 ? static_cast<const RsvpT_Sender *>(prim_prg_list_access(senders, n - 1)) : NULL;
    // Replaces whatever the ICI held. A profile part then matches only if its sender list has the
    // any-sender entry.
    if (sender == NULL) sender_objid = TpalC_Rsvp_Any_Sender;
    // Without a session there is nothing to retry or release, so only the ICI is destroyed.
    if (session == NULL) {
        prim_ici_destroy(ind);
        return;
    }
    const bool traced = tpal_rsvp_traced();
    if (traced) {
        prim_prg_odb_print_major("RSVP Interface process (tpal_intf_rsvp) was informed",
                                 "that the local RSVP process received a Resv Error message",
                                 "for the following RSVP reservation:", (const char *)NULL);
        tpal_rsvp_addr_print("Session destination IP address: %s", session->dest_addr);
        if (sender == NULL) {
            prim_prg_odb_print_minor("Wild card style reservation.", "Making reservation decision.",
                                     (const char *)NULL);
        } else {
            tpal_rsvp_addr_print("Sender address: \t\t%s", sender->src_addr);
            tpal_rsvp_minor_print("Sender port: \t\t\t%d", sender->src_port);
            prim_prg_odb_print_minor("Making reservation decision.", (const char *)NULL);
        }
    }
    double delay = 0.0;
    int style = RsvpC_Unset;
    RsvpT_Sender_Descr *descr = NULL;
    // The retry decision also fills in style when it returns NULL, because the release below needs
    // it. The other branch has to set style itself.
    if (profile != NULL) {
        descr = tpal_rsvp_reserve_retry_decide(sender, profile, sender_objid, &delay, &style);
    } else {
        /* No profile to read a retry part or a style from: the reservation
         * is released at once, in the style its sender list shows. */
        style = sender != NULL ? RsvpC_Style_Fixed_Filter : RsvpC_Style_Wild_Card;
    }
    // A descriptor means a retry, sent after the profile's retry time. NULL means a release.
    // Exactly one downcall is sent either way.
    if (descr != NULL) {
        tpal_rsvp_reserve_request(RsvpC_Req_Reserve_Code, session, descr, style, NULL, delay);
        if (traced) {
            char when[64];
            std::snprintf(when, sizeof when, "Retry time: \t\t\t%f", prim_sim_time() + delay);
            prim_prg_odb_print_major("RSVP Interface process is scheduling the resv retry.",
                                     "with the following parameters:", when, (const char *)NULL);
            tpal_rsvp_flowdescr_print(descr);
        }
    } else {
        // The release names the sender but carries no Tspec. In Wild Card style it names no sender
        // either, matching how the reservation was described.
        RsvpT_Sender_Descr *release = rsvp_sender_descr_create(style != RsvpC_Style_Wild_Card ? sender : NULL, NULL);
        tpal_rsvp_reserve_request(RsvpC_Req_Reserve_Release_Code, session, release, style, profile, delay);
        if (traced)
            prim_prg_odb_print_major("RSVP Inferface process will not re-attempt the reservation.",
                                     "Tearing down the reservation.", (const char *)NULL);
    }
    prim_ici_destroy(ind);
}

/* ---- the states ---- */

void create_enter(Sv *, Tv *) { tpal_rsvp_sv_init(); }

// Argument memory is checked first. When an interface invoked this process with an argument, the
// current interrupt is not an RSVP upcall, so its ICI and code are left unread.
void wait_exit(Sv *, Tv *tv) {
    tv->arg = static_cast<const TpalT_Rsvp_Arg *>(prim_pro_argmem_access());
    if (tv->arg != NULL) return;
    tv->ind = prim_intrpt_ici();
    tv->code = prim_intrpt_code();
}

bool has_arg(const Sv *, const Tv *tv) { return tv->arg != NULL; }
// The conditions out of wait exclude each other: one needs an argument, the other two need none
// and compare with different codes. Keep it so when adding a transition.
bool is_path_upcall(const Sv *, const Tv *tv) { return tv->arg == NULL && tv->code == RsvpC_Ind_Path_Upcall_Code; }
bool is_resv_error_upcall(const Sv *, const Tv *tv) {
    return tv->arg == NULL && tv->code == RsvpC_Ind_Resv_Error_Upcall_Code;
}

// Kept in the same order as the rows of the states table, and used there and as transition
// targets. Change both together.
enum { St_Create, St_Wait, St_Path, St_Resv, St_Error };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr create_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr Tr wait_tr[] = {
    {has_arg, nullptr, St_Path}, {is_path_upcall, nullptr, St_Resv}, {is_resv_error_upcall, nullptr, St_Error}};
// Shared by Path, Resv and Error. They are forced states, so each runs to its end and returns to
// wait within the same invocation.
constexpr Tr back_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Create, "create", SimC_Fsm_Forced, create_enter, nullptr, create_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {St_Path, "Path", SimC_Fsm_Forced, path_enter, nullptr, back_tr},
    {St_Resv, "Resv", SimC_Fsm_Forced, resv_enter, nullptr, back_tr},
    {St_Error, "Error", SimC_Fsm_Forced, error_enter, nullptr, back_tr},
};
// Lists the state variables by name for the kernel. The FSM position and the private status are
// not listed.
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, rsvp_objid), SIM_FSM_SVAR(Sv, tpal_mod_shared_mem_ptr),
                                   SIM_FSM_SVAR(Sv, tpal_rsvp_config_error_loghndl)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = St_Create, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

/* ---- the function block ---- */

void tpal_rsvp_sv_init(void) {
    // Finds RSVP in the same node, keeps its module id as the target of the downcalls, and
    // publishes a status pointer for the rest of TPAL. It runs once, from create, before any
    // session or upcall is handled.
    Sv *sv = tpal_rsvp_sv();
    const Objid node = prim_topo_parent(prim_id_self());
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, node, "protocol", NmuPrC_String,
                            "rsvp", (const char *)NULL);
    const int n = prim_prg_list_size(found);
    // The record is used only if it is the single match, and it is fetched before the list is
    // destroyed. With no match, rec stays NULL and the node counts as one without RSVP.
    NmuPrT_Process_Record *rec = n == 1 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
    prim_prg_list_destroy(found);
    // One node may hold at most one RSVP process, since there would be no way to choose where the
    // downcalls go.
    if (n > 1) prim_sim_end("Error: Several processes found in the local node.", NULL, NULL, NULL);
    sv->tpal_mod_shared_mem_ptr = static_cast<TpalT_Mod_Mem *>(prim_pro_modmem_access());
    sv->rsvp_objid = PRIMC_OBJID_INVALID;
    int *status = &sv->no_rsvp_status;
    if (rec != NULL) {
        void *p = NULL;
        // The private status is replaced only if the attribute can be read and is not NULL, so the
        // published pointer always has a variable behind it.
        if (nmu_pr_attr_get(rec, "RSVP Status", NmuPrC_Pointer, &p) && p != NULL) status = static_cast<int *>(p);
        nmu_pr_attr_get(rec, "module id", NmuPrC_Objid, &sv->rsvp_objid);
        tpal_rsvp_log_init();
    }
    // Module memory gets a pointer, not a value, so a later change of RSVP's status is seen there
    // without a new lookup.
    if (sv->tpal_mod_shared_mem_ptr != NULL) sv->tpal_mod_shared_mem_ptr->rsvp_status_ptr = status;
}

// Announces or withdraws this node as a sender. Session and sender records are newly allocated for
// each call and pass to RSVP with the ICI, so callers may pass values from records they free
// afterwards.
void tpal_rsvp_sender_downcall_send(int code, IpT_Address dest_addr, int dest_port, int protocol,
                                    IpT_Address sender_addr, int sender_port, const RsvpT_Tspec *flow,
                                    const RsvpT_Tspec *incoming) {
    Ici *req = prim_ici_create(RsvpC_Req_Ici_Format);
    RsvpT_Session *session = rsvp_mem_session_alloc();
    *session = RsvpT_Session{dest_addr, dest_port, protocol};
    RsvpT_Sender *sender = rsvp_mem_sender_alloc();
    *sender = RsvpT_Sender{sender_addr, sender_port};
    prim_ici_attr_set(req, RsvpC_Req_Session, (void *)session);
    prim_ici_attr_set(req, RsvpC_Req_Sender, (void *)sender);
    // Flow specifications go only with a sender announcement, and each only if given. The copies
    // leave the caller's records untouched.
    if (code == RsvpC_Req_Sender_Code) {
        if (flow != NULL) prim_ici_attr_set(req, RsvpC_Req_Flow, (void *)tpal_rsvp_tspec_copy(flow));
        if (incoming != NULL)
            prim_ici_attr_set(req, RsvpC_Req_Incoming_Traffic, (void *)tpal_rsvp_tspec_copy(incoming));
    }
    // A delay of 0 still goes through the event list, so RSVP handles the request after this
    // process has returned.
    tpal_rsvp_downcall_schedule(req, code, 0.0);
}

// Takes over descr but copies session, which belongs to the upcall. The profile is passed as a
// plain pointer because it belongs to the data-definition database.
void tpal_rsvp_reserve_request(int code, const RsvpT_Session *session, RsvpT_Sender_Descr *descr, int style,
                               const RsvpT_Profile *profile, double delay) {
    Ici *req = prim_ici_create(RsvpC_Req_Ici_Format);
    RsvpT_Session *copy = rsvp_mem_session_alloc();
    *copy = *session;
    prim_ici_attr_set(req, RsvpC_Req_Session, (void *)copy);
    prim_ici_attr_set(req, RsvpC_Req_Style, style);
    prim_ici_attr_set(req, RsvpC_Req_Sender_Descr, (void *)descr);
    // With NULL the attribute is left unset, as in a retry after a Resv Error.
    if (profile != NULL) prim_ici_attr_set(req, RsvpC_Req_Profile, (void *)profile);
    tpal_rsvp_downcall_schedule(req, code, delay);
}

// Finds the TCP session that receives the announced flow. Its local port must be the destination
// port of the RSVP session and its remote end the Path's sender. The first match is returned, NULL
// if there is none.
TpalT_Tcp_Session *tpal_rsvp_match_sess_tcp_find(const RsvpT_Session *session, const RsvpT_Sender *sender) {
    const TpalT_Mod_Mem *mem = tpal_rsvp_sv()->tpal_mod_shared_mem_ptr;
    PrgT_List *list = mem != NULL ? static_cast<PrgT_List *>(mem->tcp_session_list) : NULL;
    for (int i = 0; i < tpal_rsvp_list_size(list); i++) {
        auto *s = static_cast<TpalT_Tcp_Session *>(prim_prg_list_access(list, i));
        if (s->local_port != session->dest_port) continue;
        // The remote end is tried in two places: the session's own fields, then the command ICI.
        // Address and port must both match in the same place.
        if (s->rem_port == sender->src_port && s->rem_addr == sender->src_addr) return s;
        IpT_Address addr = 0;
        int port = TpalC_Port_Unspec;
        tpal_rsvp_cmd_remote_get(s->tcp_cmd_ici, TcpC_Cmd_Rem_Addr, TcpC_Cmd_Rem_Port, &addr, &port);
        if (port == sender->src_port && addr == sender->src_addr) return s;
    }
    return NULL;
}

// Searches in two passes. The first compares remote addresses in the command ICIs; the second,
// only if that finds nothing, compares remote names. An address match anywhere in the list
// therefore wins over a name match earlier in it.
TpalT_Udp_Session *tpal_rsvp_match_sess_udp_find(const RsvpT_Session *session, const RsvpT_Sender *sender) {
    const TpalT_Mod_Mem *mem = tpal_rsvp_sv()->tpal_mod_shared_mem_ptr;
    PrgT_List *list = mem != NULL ? static_cast<PrgT_List *>(mem->udp_session_list) : NULL;
    const int n = tpal_rsvp_list_size(list);
    // Shared by both passes: the session must be open, and both its ports must match the RSVP
    // session and the sender.
    auto ports_match = [&](const TpalT_Udp_Session *s) {
        return (s->flags & TpalC_Udp_Flag_Open) && s->local_port == session->dest_port &&
               s->rem_port == sender->src_port;
    };
    for (int i = 0; i < n; i++) {
        auto *s = static_cast<TpalT_Udp_Session *>(prim_prg_list_access(list, i));
        if (!ports_match(s)) continue;
        IpT_Address addr = 0;
        int port = TpalC_Port_Unspec;
        tpal_rsvp_cmd_remote_get(s->udp_cmd_ici, UdpC_Cmd_Rem_Addr, UdpC_Cmd_Rem_Port, &addr, &port);
        if (addr == sender->src_addr) return s;
    }
    const TpalT_Ip_Map_Entry *peer = tpal_ip_addr_to_name(sender->src_addr);
    // A sender address with no TPAL name cannot be compared with the sessions' remote names, so
    // the search ends here.
    if (peer == NULL || peer->tpal_addr == NULL) return NULL;
    for (int i = 0; i < n; i++) {
        auto *s = static_cast<TpalT_Udp_Session *>(prim_prg_list_access(list, i));
        if (ports_match(s) && s->rem_name != NULL && std::strcmp(s->rem_name, peer->tpal_addr) == 0) return s;
    }
    return NULL;
}

RsvpT_Sender_Descr *tpal_rsvp_reserve_decide(Ici *req, int sender_objid, const RsvpT_Sender *sender,
                                             const RsvpT_Tspec *path_tspec, int *style, const RsvpT_Profile **profile) {
    const GnaT_Rsvp_Params *params = NULL;
    prim_ici_attr_get(req, TpalC_Req_Rsvp_Parameters, &params);
    /* A session without RSVP parameters has no profiles. */
    RsvpT_Tspec *tspec = tpal_rsvp_resv_params_find(params != NULL ? params->profile_name_list : NULL, sender_objid,
                                                    path_tspec, style, profile);
    // style and profile are set only when a Tspec was found, so *style is read only in that case.
    // The Tspec is used up by the descriptor.
    return tspec != NULL ? tpal_rsvp_descr_build(tspec, sender, *style) : NULL;
}

// Goes through the application's profile names in order and returns the Tspec of the first profile
// that fits, so the order of the list is a preference. On NULL, style and profile are left as the
// caller set them.
RsvpT_Tspec *tpal_rsvp_resv_params_find(PrgT_List *names, int sender_objid, const RsvpT_Tspec *path_tspec, int *style,
                                        const RsvpT_Profile **profile) {
    const bool traced = tpal_rsvp_traced();
    const int n = tpal_rsvp_list_size(names);
    if (n == 0) {
        if (traced)
            prim_prg_odb_print_minor("Reservation will not be made, because no profiles are defined on this node.",
                                     (const char *)NULL);
        return NULL;
    }
    for (int i = 0; i < n; i++) {
        const char *name = static_cast<const char *>(prim_prg_list_access(names, i));
        const auto *p =
            static_cast<const RsvpT_Profile *>(nmu_data_def_entry_access(TpalC_Rsvp_Profiles_Category, name));
        // A missing profile is skipped, not fatal. The log entry is written even when tracing is
        // off, and the next name is tried.
        if (p == NULL) {
            if (traced)
                tpal_rsvp_minor_print("Reservation may not be made, because the profile \"%s\" does not exist.", name);
            tpal_rsvp_no_matching_profile_log_write(name);
            continue;
        }
        // The profile applies only to flows at or above its threshold. With a threshold of 8000, a
        // Path rate of 8000 is accepted and a rate of 7999 moves on to the next profile.
        if (p->threshold > path_tspec->bucket_rate) {
            if (traced)
                tpal_rsvp_minor_print(
                    "Reservation may not be made, because the profile \"%s\" specifies higher threshold.", name);
            continue;
        }
        // A profile can still fail here because its sender list does not include this sender. The
        // loop then goes on to the next one.
        RsvpT_Tspec *tspec = tpal_rsvp_sender_tspec_find(p->resv_part, sender_objid, path_tspec);
        if (tspec != NULL) {
            *style = p->style;
            *profile = p;
            return tspec;
        }
    }
    return NULL;
}

RsvpT_Sender_Descr *tpal_rsvp_reserve_retry_decide(const RsvpT_Sender *sender, const RsvpT_Profile *profile,
                                                   int sender_objid, double *retry_time, int *style) {
    RsvpT_Tspec *tspec = tpal_rsvp_resv_params_retry_find(profile, sender_objid, retry_time, style);
    return tspec != NULL ? tpal_rsvp_descr_build(tspec, sender, *style) : NULL;
}

RsvpT_Tspec *tpal_rsvp_resv_params_retry_find(const RsvpT_Profile *profile, int sender_objid, double *retry_time,
                                              int *style) {
    *retry_time = 0.0;
    *style = profile->style;
    // Retry time is 0 and style is already set at this point, so a profile without a retry part
    // leads to a release at once in the profile's own style.
    if (profile->retry_part == NULL) return NULL;
    *retry_time = profile->retry_time;
    // No Path Tspec is at hand after an error, so the retry part's values are taken exactly as
    // they stand.
    return tpal_rsvp_sender_tspec_find(profile->retry_part, sender_objid, NULL);
}

RsvpT_Tspec *tpal_rsvp_sender_tspec_find(const RsvpT_Profile_Flow *part, int sender_objid,
                                         const RsvpT_Tspec *path_tspec) {
    // The part must exist, hold a Tspec and accept the sender. The sender test comes last because
    // it reads the part.
    if (part == NULL || part->tspec == NULL || !tpal_rsvp_objid_in_list_included(sender_objid, part->senders)) {
        if (tpal_rsvp_traced())
            prim_prg_odb_print_minor(
                "Reservation may not be made, because the profile does not contain the sender "
                "of the Path message.",
                (const char *)NULL);
        return NULL;
    }
    // A new record that the caller owns. The profile's own Tspec is shared through the database
    // and must not be changed.
    RsvpT_Tspec *tspec = rsvp_mem_tspec_alloc();
    tspec->bucket_rate = part->tspec->bucket_rate;
    tspec->bucket_size = part->tspec->bucket_size;
    // A value of -1 in the profile means that the Path's value is used, for rate and size
    // separately. For example, a part with rate -1 and size 2000, and a Path with rate 64000 and
    // size 1500, give 64000 and 2000.
    if (path_tspec != NULL && tspec->bucket_rate == -1.0) tspec->bucket_rate = path_tspec->bucket_rate;
    if (path_tspec != NULL && tspec->bucket_size == -1.0) tspec->bucket_size = path_tspec->bucket_size;
    return tspec;
}

// An entry matches if it is the sender itself or the any-sender value. An empty or NULL list
// accepts nobody, so a profile for all senders needs that entry.
int tpal_rsvp_objid_in_list_included(int objid, PrgT_List *list) {
    for (int i = 0; i < tpal_rsvp_list_size(list); i++) {
        const int *id = static_cast<const int *>(prim_prg_list_access(list, i));
        if (*id == objid || *id == TpalC_Rsvp_Any_Sender) return 1;
    }
    return 0;
}

void tpal_rsvp_flowdescr_print(const RsvpT_Sender_Descr *descr) {
    if (descr->tspec != NULL) {
        tpal_rsvp_minor_print("Bandwidth: \t\t\t%f", descr->tspec->bucket_rate);
        tpal_rsvp_minor_print("Buffer Size: \t\t\t%f", descr->tspec->bucket_size);
    }
    const int n = tpal_rsvp_list_size(descr->sender_list);
    // A Wild Card descriptor is built without a sender, so there may be no addresses to print.
    if (n == 0) return;
    prim_prg_odb_print_minor("Sender IP addresses:", (const char *)NULL);
    for (int i = 0; i < n; i++)
        tpal_rsvp_addr_print("\t\t\t\t%s",
                             static_cast<const RsvpT_Sender *>(prim_prg_list_access(descr->sender_list, i))->src_addr);
}

void tpal_rsvp_log_init(void) {
    tpal_rsvp_sv()->tpal_rsvp_config_error_loghndl = nmu_notif_log_handle_create(&tpal_rsvp_config_error_log_def);
}

// Uses the log handle that the start-up creates only on a node with RSVP. It is reached only while
// answering a Path upcall, which comes from that RSVP process.
void tpal_rsvp_no_matching_profile_log_write(const char *profile_name) {
    // Gives the format a string even for a NULL name. The text contains the name four times, so
    // the argument list must repeat it four times.
    const char *name = nmu_notif_log_text_or_empty(profile_name);
    prim_prg_log_entry_write(tpal_rsvp_sv()->tpal_rsvp_config_error_loghndl,
                             "ERROR(S):\n"
                             " The RSVP profile \"%s\" specified\n"
                             " in the list of profiles was not defined\n"
                             " in the \"RSVP Profiles\" attribute of the\n"
                             " QoS Configuration object.\n"
                             "\n"
                             "ACTION(S):\n"
                             " The profile \"%s\" will be ignored.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             " Same as above.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " 1. Include profile \"%s\"\n"
                             "    in the list of profiles specified using \n"
                             "    \"RSVP Profiles\" attribute of the\n"
                             "    QoS Configuration object.\n"
                             " 2. If the profile \"%s\" is not to be \n"
                             "    used, delete it from the \"Profile List\"\n"
                             "    of the application supporting RSVP (defined\n"
                             "    using \"RSVP Application Parameters.\" attribute).\n",
                             name, name, name, name);
}

PRIM_NORETURN void tpal_rsvp_error(const char *line1, const char *line2, const char *line3) {
    /* An empty line ends the message. */
    auto line = [](const char *l) { return l != NULL && l[0] != '\0' ? l : NULL; };
    // Each line is kept only if the one before it was. For example, the arguments "X", "" and "Y"
    // print X alone, because the empty second line also drops the third.
    const char *l1 = line(line1);
    const char *l2 = l1 != NULL ? line(line2) : NULL;
    const char *l3 = l2 != NULL ? line(line3) : NULL;
    prim_sim_end("Error in RSVP Interface process (tpal_intf_rsvp).", l1, l2, l3);
}

// The model table is in the unnamed namespace and cannot be reached by name from other files, so
// this export is its way out.
SIM_FSM_MODEL_EXPORT(tpal_intf_rsvp, model)
