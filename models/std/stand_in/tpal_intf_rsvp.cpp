/*
 * tpal_intf_rsvp.cpp: the RSVP interface process model tpal_intf_rsvp and
 * the ICI format "tpal_rsvp_ind" (tpal_intf_rsvp.h).
 *
 * States: create (initial, forced) and wait (unforced) dispatch alike: an
 * invocation with argument memory goes to request, the first one without
 * goes to start, one without during a "tpal_rsvp_ind" interrupt goes to
 * upcall, every other one back to wait. start, request and upcall are
 * forced and return to wait.
 *
 * upcall disposes of what RSVP sent: the copies a Path upcall carries and
 * the ICI of every upcall (a Resv Error upcall's records are RSVP's).
 *
 * For a TCP session (transport id 0) the request is a start when the
 * session is established, else an end; for a UDP session (1) a start while
 * it is open, else an end, to its command ICI's destination. Both are
 * traced under "rsvp_app" or "rsvp" with the destination. No downcall
 * reaches RSVP yet.
 *
 * Replaced by the RSVP interface of the transport adaptation layer, built
 * with the RSVP process model (models/std/tpal then holds it).
 *
 * The private status 0 of a node without RSVP lives in the state block,
 * which lasts as long as the module memory that points at it is read.
 */
#include "tpal_intf_rsvp.h"

#include <cstdio>
#include <cstring>

#include "nmu_pr.h"
#include "rip_udp_v3.h"
#include "rsvp_mem_support.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tpal_intf_tcp_v3.h"
#include "tpal_intf_udp_v3.h"

namespace {

void tpal_intf_rsvp_formats(void) {
    const int P = PRIMC_FD_TYPE_POINTER;
    static const PrimT_Ici_Attr_Def attrs[] = {
        {TpalC_Rsvp_Ind_Session, P, 0, 0.0},     {TpalC_Rsvp_Ind_Flow, P, 0, 0.0},
        {TpalC_Rsvp_Ind_Sender_List, P, 0, 0.0}, {TpalC_Rsvp_Ind_Outgoing_Traffic, P, 0, 0.0},
        {TpalC_Rsvp_Ind_Profile, P, 0, 0.0},     {TpalC_Rsvp_Ind_Sender_Objid, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    };
    prim_ici_format_define(TpalC_Rsvp_Ind_Ici_Format, attrs, (int)(sizeof attrs / sizeof attrs[0]));
}
SIM_LIBRARY_REGISTRATION(tpal_intf_rsvp_formats);

struct TpalT_Intf_Rsvp_Sv {
    int fsm_position;
    int started;
    int no_rsvp_status; /* the private 0 of a node without RSVP */
};

/* Borrows mem: the RSVP status of the node, or the private 0. */
int *tpal_intf_rsvp_status_find(TpalT_Intf_Rsvp_Sv *sv) {
    Objid node = prim_topo_parent(prim_id_self());
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, node, "protocol", NmuPrC_String,
                            "rsvp", (const char *)NULL);
    int n = prim_prg_list_size(found);
    void *status = NULL;
    if (n == 1) {
        NmuPrT_Process_Record *rec = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0));
        if (!nmu_pr_attr_get(rec, "RSVP Status", NmuPrC_Pointer, &status)) status = NULL;
    }
    prim_prg_list_destroy(found);
    if (n > 1) prim_sim_end("Error: Several processes found in the local node.", NULL, NULL, NULL);
    return status != NULL ? static_cast<int *>(status) : &sv->no_rsvp_status;
}

bool has_arg(const TpalT_Intf_Rsvp_Sv *, const SimT_Fsm_No_Temps *) { return prim_pro_argmem_access() != NULL; }
bool is_upcall(const TpalT_Intf_Rsvp_Sv *sv, const SimT_Fsm_No_Temps *) {
    if (!sv->started || prim_intrpt_type() != PRIMC_INTRPT_REMOTE) return false;
    Ici *ici = prim_intrpt_ici();
    char format[128] = "";
    if (ici == NULL) return false;
    prim_ici_format(ici, format);
    return strcmp(format, TpalC_Rsvp_Ind_Ici_Format) == 0;
}
bool is_start(const TpalT_Intf_Rsvp_Sv *sv, const SimT_Fsm_No_Temps *) {
    return !sv->started && prim_pro_argmem_access() == NULL;
}

void start_enter(TpalT_Intf_Rsvp_Sv *sv, SimT_Fsm_No_Temps *) {
    sv->started = 1;
    int *status = tpal_intf_rsvp_status_find(sv);
    TpalT_Mod_Mem *mod_mem = static_cast<TpalT_Mod_Mem *>(prim_pro_modmem_access());
    if (mod_mem != NULL) mod_mem->rsvp_status_ptr = status;
}

bool tpal_intf_rsvp_trace(void) {
    return prim_sim_debug() && (prim_prg_odb_ltrace_active("rsvp_app") || prim_prg_odb_ltrace_active("rsvp"));
}

/* Reads what a start or end takes of the session's "tpal_req" and traces
 * the request with its destination. */
void tpal_intf_rsvp_request_trace(Ici *req, bool start, IpT_Address dest_addr, int dest_port) {
    void *params = NULL;
    int local_port = TpalC_Port_Unspec;
    prim_ici_attr_get(req, TpalC_Req_Rsvp_Parameters, &params);
    prim_ici_attr_get(req, TpalC_Req_Local_Port, &local_port);
    if (!tpal_intf_rsvp_trace()) return;
    char addr_line[64], port_line[64];
    snprintf(addr_line, sizeof addr_line, "Destination address:\t \t%s", ip_address_dotted(dest_addr).c_str());
    snprintf(port_line, sizeof port_line, "Destination port: \t\t%d", dest_port);
    prim_prg_odb_print_major(
        "RSVP Interface process (tpal_intf_rsvp) received a request",
        start ? "to start RSVP processing for a session with" : "to end RSVP processing for a session with",
        (const char *)NULL);
    prim_prg_odb_print_minor(addr_line, port_line, (const char *)NULL);
}

/* A TCP session's start or end: a start when the session is established,
 * else an end. The destination of a start is where the connection was
 * opened to; of an end, the peer the session holds, or that destination
 * when the session holds none. */
void tpal_intf_rsvp_tcp_request(const TpalT_Rsvp_Arg *arg) {
    const TpalT_Tcp_Session *s = static_cast<const TpalT_Tcp_Session *>(arg->session);
    if (s == NULL) return;
    const bool start = s->status == TpalC_Tcp_Established;
    int ici_addr = 0, ici_port = TpalC_Port_Unspec;
    prim_ici_attr_get(s->tcp_cmd_ici, TcpC_Cmd_Rem_Addr, &ici_addr);
    prim_ici_attr_get(s->tcp_cmd_ici, TcpC_Cmd_Rem_Port, &ici_port);
    IpT_Address dest_addr = s->rem_addr;
    int dest_port = s->rem_port;
    if (start || dest_addr == IpC_Address_Invalid || dest_port == 0 || dest_port == TpalC_Port_Unspec) {
        dest_addr = (IpT_Address)ici_addr;
        dest_port = ici_port;
    }
    tpal_intf_rsvp_request_trace(s->req_ici, start, dest_addr, dest_port);
}

/* A UDP session's start or end: a start while the session is open, else an
 * end; the destination is its command ICI's either way. */
void tpal_intf_rsvp_udp_request(const TpalT_Rsvp_Arg *arg) {
    const TpalT_Udp_Session *s = static_cast<const TpalT_Udp_Session *>(arg->session);
    if (s == NULL) return;
    int dest_addr = 0, dest_port = TpalC_Port_Unspec;
    prim_ici_attr_get(s->udp_cmd_ici, UdpC_Cmd_Rem_Addr, &dest_addr);
    prim_ici_attr_get(s->udp_cmd_ici, UdpC_Cmd_Rem_Port, &dest_port);
    tpal_intf_rsvp_request_trace(s->req_ici, (s->flags & TpalC_Udp_Flag_Open) != 0, (IpT_Address)dest_addr, dest_port);
}

void request_enter(TpalT_Intf_Rsvp_Sv *, SimT_Fsm_No_Temps *) {
    const TpalT_Rsvp_Arg *arg = static_cast<const TpalT_Rsvp_Arg *>(prim_pro_argmem_access());
    if (arg->transport_id != TpalC_Rsvp_Transport_Tcp && arg->transport_id != TpalC_Rsvp_Transport_Udp)
        prim_sim_end("Error in RSVP Interface process (tpal_intf_rsvp).",
                     "RSVP Interface process was invoked from an unknown TPAL process.", NULL, NULL);
    if (arg->transport_id == TpalC_Rsvp_Transport_Tcp)
        tpal_intf_rsvp_tcp_request(arg);
    else
        tpal_intf_rsvp_udp_request(arg);
}

/* Consumes the upcall's ICI, and a Path upcall's copies with it. */
void upcall_enter(TpalT_Intf_Rsvp_Sv *, SimT_Fsm_No_Temps *) {
    Ici *ind = prim_intrpt_ici();
    if (prim_intrpt_code() == 1)
        rsvp_path_upcall_ici_dispose(ind);
    else
        prim_ici_destroy(ind);
}

enum { St_Create, St_Wait, St_Start, St_Request, St_Upcall };
using Tr = SimT_Fsm_Transition<TpalT_Intf_Rsvp_Sv, SimT_Fsm_No_Temps>;
constexpr Tr dispatch_tr[] = {{has_arg, nullptr, St_Request},
                              {is_start, nullptr, St_Start},
                              {is_upcall, nullptr, St_Upcall},
                              {nullptr, nullptr, St_Wait}};
constexpr Tr back_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<TpalT_Intf_Rsvp_Sv, SimT_Fsm_No_Temps> states[] = {
    {St_Create, "create", SimC_Fsm_Forced, nullptr, nullptr, dispatch_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, nullptr, dispatch_tr},
    {St_Start, "start", SimC_Fsm_Forced, start_enter, nullptr, back_tr},
    {St_Request, "request", SimC_Fsm_Forced, request_enter, nullptr, back_tr},
    {St_Upcall, "upcall", SimC_Fsm_Forced, upcall_enter, nullptr, back_tr},
};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(TpalT_Intf_Rsvp_Sv, started)};
constexpr SimT_Fsm_Model<TpalT_Intf_Rsvp_Sv, SimT_Fsm_No_Temps> model = {
    .states = states, .initial_state = St_Create, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tpal_intf_rsvp, model)
