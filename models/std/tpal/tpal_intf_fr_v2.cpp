/*
 * tpal_intf_fr_v2.cpp: the TPAL Frame Relay interface process. Frame Relay
 * carries no connection signalling here, so the interface runs a small
 * session protocol of its own with the peer interface over the node's
 * FRAD: setup frames for open, open confirmation, close and close
 * confirmation, and encapsulating frames for data. Frames are matched to
 * sessions by SAP, ports and session state.
 *
 * The dispatcher tpal_v3 creates it for an "fr" transport and invokes it
 * with the applications' requests and data; the FRAD sends every frame on
 * the registered stream with a "frms_fr_appl_info" ICI carrying the SAP.
 *
 * States: init (forced: the whole start-up in the first invocation), wait
 * (unforced: its exit classifies the interrupt into an event and a
 * session; events no other state takes stay in wait), and the forced
 * states open, data_rcv, ind, data_snd and req, all back to wait.
 *
 * The registry attribute "SAP" names the SAP of the most recently opened
 * session that is still alive, or an int of the process holding -1 when
 * none is: the FRAD may write through it, so it never names freed memory.
 *
 * Each destination block sent with a frame is read by the FRAD during the
 * forced send only; the next frame's block replaces and frees it, and the
 * last one goes at the end of the run. The "frms_fr_dest_info" ICI of a
 * frame belongs to the FRAD.
 *
 * Requests that name a session no longer in the list (the record may serve
 * another session by then) are ignored; data for them is destroyed with a
 * warning.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "nmu_pr.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tpal_intf_fr.h"
#include "tpal_support.h"

namespace {

#define TpalC_Fr_Ev_Nothing (-1)
#define TpalC_Fr_Sessions_Per_Block 16
#define TpalC_Fr_Text_Size 512

/* Shared by every instance. */
int session_defined = 0;
Pmohandle session_pmh = NULL;

void tpal_intf_fr_package_reset(void) {
    session_defined = 0;
    session_pmh = NULL;
}
SIM_LIBRARY_RESET(tpal_intf_fr_package_reset);

struct TpalT_Fr_Sv {
    int fsm_position;
    Objid my_id;
    Objid node_objid;
    char *node_name;
    const char *my_tpal_addr;
    TpalT_Trans_Rec *trans_rec_ptr;
    PrgT_List *session_list;
    int cur_assigned_port;
    char *dest_info_ptr;
    double *packet_load_ptr, *bit_load_ptr;
    double packet_sec_load, bit_sec_load;
    double fr_packet_load, fr_bit_load, fr_packet_sec_load, fr_bit_sec_load;
    double *packet_thru_ptr, *bit_thru_ptr;
    double packet_sec_thru, bit_sec_thru;
    double fr_packet_thru, fr_bit_thru, fr_packet_sec_thru, fr_bit_sec_thru;
    double ete_delay;
    Stathandle tpal_fr_act_sess, FR_pksec_load, FR_bitsec_load, FR_pksec_thru, FR_bitsec_thru, FR_pkt_load, FR_bit_load,
        FR_pkt_thru, FR_bit_thru, FR_ete_delay;
    int passive_session;
    int *num_sessions_ptr;
    int num_fr_sessions;
    NmuPrT_Process_Record *appl_process_rechandle;
    int no_sap; /* -1: what "SAP" names while no session lives */
};

/* What the wait state's exit found. */
struct TpalT_Fr_Tv {
    int event;
    TpalT_Fr_Session *session;
    Packet *frame; /* a setup frame, or the packet a data frame carried */
};

using Sv = TpalT_Fr_Sv;
using Tv = TpalT_Fr_Tv;

/* ---- messages ---- */

[[noreturn]] void tpal_intf_fr_error(const char *line1, const char *line2 = NULL, const char *line3 = NULL) {
    prim_sim_end("Error in TPAL FR interface process (tpal_intf_fr_v2):", line1 ? line1 : "", line2 ? line2 : "",
                 line3 ? line3 : "");
}

void tpal_intf_fr_warn(const char *msg) {
    prim_prg_odb_print_major("Warning from TPAL FR interface process (tpal_intf_fr_v2):", msg, (const char *)NULL);
}

bool fr_tracing(void) {
    return prim_sim_debug() && (prim_prg_odb_ltrace_active("tpal") || prim_prg_odb_ltrace_active("tpal_fr"));
}

void tpal_intf_fr_trace(const char *line1, const char *line2) {
    if (fr_tracing()) prim_prg_odb_print_major(line1, line2, (const char *)NULL);
}

const char *fr_nil(const char *text) { return text != NULL ? text : "VMC_NIL"; }

/* ---- the function block ---- */

void tpal_intf_fr_module_prereq(void) {
    if (prim_id_to_type(prim_id_self()) != PRIMC_OBJTYPE_PROCESSOR)
        tpal_intf_fr_error("Reason: The \"tpal_intf_fr\" process model should be",
                           "        contained within a processor module.");
}

TpalT_Fr_Session *fr_session_at(const Sv *sv, int i) {
    return static_cast<TpalT_Fr_Session *>(prim_prg_list_access(sv->session_list, i));
}

bool fr_session_matches(const TpalT_Fr_Session *s, int t, int sap, int p_l, int p_r) {
    if (s->local_port != p_r) return false;
    switch (t) {
    case 0:
        return s->sap == sap && s->remote_port == p_l;
    case TpalC_Fr_Req_Open_Conf:
        return s->state == TpalC_Fr_Open_Wait && s->sap == sap && s->remote_port == p_l;
    case TpalC_Fr_Req_Close:
        return s->state == TpalC_Fr_Xfer && s->sap == sap && s->remote_port == p_l;
    case TpalC_Fr_Req_Open:
        return s->state == TpalC_Fr_Idle;
    case TpalC_Fr_Req_Close_Conf:
        return s->state == TpalC_Fr_Closing_Wait && s->sap == sap && s->remote_port == p_l;
    default:
        return false;
    }
}

/* Classifies *frame; a data frame is replaced by the packet it carries. */
TpalT_Fr_Session *tpal_intf_fr_sess_from_port(Sv *sv, Packet **frame, int sap, int *req_type) {
    char format[PRIMC_NAME_SIZE] = "";
    prim_pk_format(*frame, format);
    int t = 0, p_l = TpalC_Port_Unspec, p_r = TpalC_Port_Unspec;
    if (strcmp(format, TpalC_Fr_Setup_Pk_Format) == 0) {
        prim_pk_nfd_access(*frame, "Request Type", &t);
        if (t != TpalC_Fr_Req_Abort && t != TpalC_Fr_Req_Close && t != TpalC_Fr_Req_Close_Conf &&
            t != TpalC_Fr_Req_Open && t != TpalC_Fr_Req_Open_Conf) {
            char line[96];
            snprintf(line, sizeof line, "Invalid request type (%d) in packet (%d).", t, prim_pk_id(*frame));
            prim_pk_destroy(*frame);
            *frame = NULL;
            tpal_intf_fr_error(line);
        }
        if (fr_tracing()) {
            const char *local = NULL, *remote = NULL;
            prim_pk_nfd_access(*frame, "Local TPAL Address", &local);
            prim_pk_nfd_access(*frame, "Remote TPAL Address", &remote);
            char line[2 * TpalC_Fr_Text_Size + 96];
            snprintf(line, sizeof line, "Local TPAL Address: (%s)\tRemote TPAL Address (%s) was found.", fr_nil(local),
                     fr_nil(remote));
            tpal_intf_fr_trace("In the function tpal_intf_fr_sess_from_port, the session", line);
        }
        prim_pk_nfd_access(*frame, "Local Port", &p_l);
        prim_pk_nfd_access(*frame, "Remote Port", &p_r);
    } else if (strcmp(format, TpalC_Fr_Encap_Pk_Format) == 0) {
        Packet *data = NULL;
        prim_pk_nfd_get(*frame, "Data Packet", &data);
        prim_pk_nfd_access(*frame, "Local Port", &p_l);
        prim_pk_nfd_access(*frame, "Remote Port", &p_r);
        prim_pk_destroy(*frame);
        *frame = data;
    } else {
        prim_pk_destroy(*frame);
        *frame = NULL;
        tpal_intf_fr_error("Received Data Packet of invalid format");
    }
    *req_type = t;
    const int n = prim_prg_list_size(sv->session_list);
    for (int i = 0; i < n; ++i) {
        TpalT_Fr_Session *s = fr_session_at(sv, i);
        if (!fr_session_matches(s, t, sap, p_l, p_r)) continue;
        if (t == TpalC_Fr_Req_Open && s->remote_tpal_addr != NULL &&
            strcmp(s->remote_tpal_addr, TpalC_Host_Unspec) == 0)
            s->sap = sap;
        return s;
    }
    if (t == 0) *req_type = -1;
    return NULL;
}

TpalT_Fr_Pvc_Info tpal_intf_pvc_selection_info_create(const TpalT_Fr_Session *s) {
    return TpalT_Fr_Pvc_Info{{s->type_of_service, -1, (int)0xfefefefe, (int)0xfefefefe, -1, -1}};
}

void tpal_to_frad_pk_send(Sv *sv, Packet *frame, TpalT_Fr_Session *s) {
    const TpalT_Fr_Map_Entry *peer = tpal_fr_addr_from_name(s->remote_tpal_addr);
    if (peer == NULL) {
        prim_pk_destroy(frame);
        tpal_intf_fr_error("Unable to get FR nodes from Remote Address.");
    }
    if (fr_tracing()) {
        char line[2 * TpalC_Fr_Text_Size + 96];
        snprintf(line, sizeof line, "Remote TPAL Address (%s)\tRemote FRAD Address (%s)", fr_nil(s->remote_tpal_addr),
                 fr_nil(peer->node_name));
        tpal_intf_fr_trace("In function tpal_to_frad_pk_send, sending packet to", line);
    }
    /* The FRAD has read the previous block during its send. */
    if (sv->dest_info_ptr != NULL) prim_prg_mem_free(sv->dest_info_ptr);
    sv->dest_info_ptr = static_cast<char *>(prim_prg_mem_alloc(TpalC_Fr_Dest_Block_Size));
    char *block = sv->dest_info_ptr;
    memset(block, 0, TpalC_Fr_Dest_Block_Size);
    snprintf(block, TpalC_Fr_Dest_Slot_Size, "%s", sv->node_name ? sv->node_name : "");
    if (peer->node_name != NULL)
        snprintf(block + TpalC_Fr_Dest_Slot_Size, TpalC_Fr_Dest_Slot_Size, "%s", peer->node_name);
    snprintf(block + 2 * TpalC_Fr_Dest_Slot_Size, TpalC_Fr_Dest_Slot_Size, "tpal");
    snprintf(block + 3 * TpalC_Fr_Dest_Slot_Size, TpalC_Fr_Dest_Slot_Size, "tpal");
    TpalT_Fr_Pvc_Info pvc = tpal_intf_pvc_selection_info_create(s);
    Ici *ici = prim_ici_create(TpalC_Fr_Dest_Ici_Format);
    if (ici == NULL || !prim_ici_attr_set(ici, "SAP", s->sap) ||
        !prim_ici_attr_set(ici, "destination address", (void *)block) ||
        !prim_ici_attr_set(ici, "PVC matching information", (void *)&pvc)) {
        if (ici != NULL) prim_ici_destroy(ici);
        prim_pk_destroy(frame);
        tpal_intf_fr_error("Unable to set up destination information for the FRAD.");
    }
    prim_pk_ici_set(frame, ici);
    prim_pk_send_forced(frame, sv->trans_rec_ptr->strm_index);
}

void tpal_setup_pk_send(Sv *sv, TpalT_Fr_Session *s) {
    Packet *frame = prim_pk_create_fmt(TpalC_Fr_Setup_Pk_Format);
    if (frame == NULL) tpal_intf_fr_error("Unable to create Frame Relay setup packet.");
    if (fr_tracing()) {
        char line[2 * TpalC_Fr_Text_Size + 96];
        snprintf(line, sizeof line, "Local TPAL Address: (%s) to \tRemote TPAL Address (%s)", fr_nil(sv->my_tpal_addr),
                 fr_nil(s->remote_tpal_addr));
        tpal_intf_fr_trace("In the function tpal_setup_pk_send, sending packet from", line);
    }
    int type = 0;
    switch (s->state) {
    case TpalC_Fr_Open_Wait:
        type = TpalC_Fr_Req_Open;
        break;
    case TpalC_Fr_Xfer:
        type = TpalC_Fr_Req_Open_Conf;
        break;
    case TpalC_Fr_Closing_Wait:
        type = TpalC_Fr_Req_Close;
        break;
    case TpalC_Fr_Closing:
        type = TpalC_Fr_Req_Close_Conf;
        break;
    }
    const auto text_field = [&](const char *field, const char *text) {
        const char *t = text ? text : "";
        prim_pk_nfd_set(frame, field, prim_prg_mem_copy_create(t, strlen(t) + 1), prim_prg_mem_copy_create,
                        prim_prg_mem_free, strlen(t) + 1);
    };
    prim_pk_nfd_set(frame, "Local Port", s->local_port);
    text_field("Local TPAL Address", sv->my_tpal_addr);
    prim_pk_nfd_set(frame, "Remote Port", s->remote_port);
    text_field("Remote TPAL Address", s->remote_tpal_addr);
    prim_pk_nfd_set(frame, "Request Type", type);
    tpal_to_frad_pk_send(sv, frame, s);
}

/* "SAP" in the registry: the newest live session's SAP, else -1. */
void fr_registry_sap_point(Sv *sv) {
    const int n = prim_prg_list_size(sv->session_list);
    int *sap = n > 0 ? &fr_session_at(sv, n - 1)->sap : &sv->no_sap;
    nmu_pr_attr_set(sv->appl_process_rechandle, "SAP", NmuPrC_Pointer, (void *)sap, (const char *)NULL);
}

void tpal_intf_fr_sess_destroy(Sv *sv, TpalT_Fr_Session *s) {
    const int i = tpal_intf_session_index(sv->session_list, s);
    if (i >= 0) prim_prg_list_remove(sv->session_list, i);
    for (char *text : {s->local_tpal_addr, s->remote_tpal_addr})
        if (text != NULL) prim_prg_mem_free(text);
    prim_prg_mem_free(s);
    if (sv->appl_process_rechandle != NULL) fr_registry_sap_point(sv);
}

/* A remote interrupt at the current time to the session's application with
 * its "tpal_ind" installed; false when no event results. */
bool fr_app_notify(const TpalT_Fr_Session *s, int code) {
    Ici *before = prim_ici_install(s->ind_ici);
    const Evhandle ev = prim_intrpt_schedule_remote(prim_sim_time(), code, s->app_objid);
    prim_ici_install(before);
    return prim_ev_valid(ev) != 0;
}

TpalT_Intf_Stats fr_stats(const Sv *sv) {
    TpalT_Intf_Stats st;
    TPAL_INTF_STATS_FROM_FIELDS(st, sv, tpal_fr_act_sess, FR);
    return st;
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) {
    tpal_intf_fr_module_prereq();
    sv->my_id = prim_id_self();
    sv->node_objid = prim_topo_parent(sv->my_id);
    sv->session_list = prim_prg_list_create();
    sv->no_sap = -1;
    sv->trans_rec_ptr = static_cast<TpalT_Trans_Rec *>(prim_pro_parmem_access());
    if (sv->trans_rec_ptr == NULL) tpal_intf_fr_error("Unable to get transport record from parent memory.");
    sv->my_tpal_addr = static_cast<const char *>(prim_pro_argmem_access());
    if (sv->my_tpal_addr == NULL) tpal_intf_fr_error("Unable to get TPAL address from invocation argument.");
    prim_intrpt_port_register(0, sv->trans_rec_ptr->strm_index);
    TpalT_Intf_Stats st;
    tpal_intf_stats_register("Frame Relay", &st);
    TPAL_INTF_STATS_INTO_FIELDS(st, sv, tpal_fr_act_sess, FR);
    sv->packet_load_ptr = sv->trans_rec_ptr->packet_load_ptr;
    sv->bit_load_ptr = sv->trans_rec_ptr->bit_load_ptr;
    sv->packet_thru_ptr = sv->trans_rec_ptr->packet_thru_ptr;
    sv->bit_thru_ptr = sv->trans_rec_ptr->bit_thru_ptr;
    sv->num_sessions_ptr = sv->trans_rec_ptr->num_sessions_ptr;
    /* The doubles, passive_session and num_fr_sessions start at 0 with the
     * zero-filled block. */
    char name[TpalC_Fr_Text_Size] = "";
    prim_ima_obj_attr_text_get(sv->node_objid, "name", name, sizeof name);
    sv->node_name = static_cast<char *>(prim_prg_mem_copy_create(name, strlen(name) + 1));
    tpal_fr_addr_register(sv->my_tpal_addr, sv->node_name);
    if (fr_tracing()) {
        char line[2 * TpalC_Fr_Text_Size + 64];
        snprintf(line, sizeof line, "Tpal Address %s: The FR Node name is %s", sv->my_tpal_addr, sv->node_name);
        tpal_intf_fr_trace(line, NULL);
    }
    char model[128] = "";
    prim_ima_obj_attr_text_get(sv->my_id, "process model", model, sizeof model);
    sv->appl_process_rechandle = nmu_pr_process_register(sv->node_objid, sv->my_id, prim_pro_self(), model);
    nmu_pr_attr_set(sv->appl_process_rechandle, "FR appl name", NmuPrC_String, "tpal", (const char *)NULL);
    sv->dest_info_ptr = static_cast<char *>(prim_prg_mem_alloc(TpalC_Fr_Dest_Block_Size));
    memset(sv->dest_info_ptr, 0, TpalC_Fr_Dest_Block_Size);
    sv->cur_assigned_port = 0;
}

/* ---- wait: classification ---- */

int fr_event_of(int req_type) {
    switch (req_type) {
    case 0:
        return TpalC_Ev_Data_Ind;
    case TpalC_Fr_Req_Abort:
        return TpalC_Ev_Abort_Ind;
    case TpalC_Fr_Req_Close:
        return TpalC_Ev_Close_Ind;
    case TpalC_Fr_Req_Close_Conf:
        return TpalC_Ev_Close_Conf;
    case TpalC_Fr_Req_Open:
        return TpalC_Ev_Open_Ind;
    case TpalC_Fr_Req_Open_Conf:
        return TpalC_Ev_Open_Conf;
    default:
        return TpalC_Fr_Ev_Nothing;
    }
}

void fr_classify_direct(Sv *sv, Tv *tv) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) tpal_intf_fr_error("Unknown interrupt type for direct invocation.");
    Packet *frame = prim_pk_get(sv->trans_rec_ptr->strm_index);
    if (frame == NULL) tpal_intf_fr_error("Unable to get packet from the stream.");
    Ici *ici = prim_pk_ici_get(frame);
    char format[PRIMC_NAME_SIZE] = "";
    if (ici != NULL) prim_ici_format(ici, format);
    if (strcmp(format, TpalC_Fr_Appl_Ici_Format) != 0) {
        char line[PRIMC_NAME_SIZE + 64];
        snprintf(line, sizeof line, "Incorrect ICI (%s) attached to the packet from FRAD", format);
        prim_pk_destroy(frame);
        tpal_intf_fr_error(line);
    }
    int sap = -1;
    prim_ici_attr_get(ici, "SAP", &sap);
    if (fr_tracing()) {
        char line[64];
        snprintf(line, sizeof line, "SAP %d", sap);
        tpal_intf_fr_trace("Tpal FR Intf: Session from", line);
    }
    prim_pk_ici_set(frame, NULL);
    prim_ici_destroy(ici);
    int t = 0;
    tv->session = tpal_intf_fr_sess_from_port(sv, &frame, sap, &t);
    tv->frame = frame;
    if (tv->session != NULL) {
        tv->event = fr_event_of(t);
        return;
    }
    if (t == -1)
        tpal_intf_fr_trace("Unknown request code. Unable to match packet arrival to session.",
                           "It may be for a terminated session.");
    else
        tpal_intf_fr_trace("Unable to match packet arrival to session.", "It may be for a terminated session.");
    if (frame != NULL) prim_pk_destroy(frame);
    tv->frame = NULL;
    tv->event = TpalC_Fr_Ev_Nothing;
}

/* The session a request names: only a live one opened with this ICI. */
TpalT_Fr_Session *fr_session_of_request(const Sv *sv, Ici *ici) {
    TpalT_Fr_Session *s = NULL;
    if (!prim_ici_attr_get(ici, TpalC_Req_Session_Id, &s)) tpal_intf_fr_error("Unable to get session ID from ICI.");
    return tpal_intf_session_index(sv->session_list, s) >= 0 && s->req_ici == ici ? s : NULL;
}

void fr_classify_indirect(Sv *sv, Tv *tv) {
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) tpal_intf_fr_error("Unable to get ICI accompanying interrupt.");
    if (fr_tracing()) prim_ici_print(ici);
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        tv->session = fr_session_of_request(sv, ici);
        tv->event = TpalC_Ev_Data_Req;
        if (tv->session == NULL) {
            Packet *pk = prim_pk_get(prim_intrpt_strm());
            if (pk != NULL) prim_pk_destroy(pk);
            tpal_intf_fr_warn("Received data for unknown session; SEND request ignored.");
            tv->event = TpalC_Fr_Ev_Nothing;
        }
        return;
    }
    if (type != PRIMC_INTRPT_REMOTE) tpal_intf_fr_error("Unknown interrupt type for indirect invocation.");
    switch (prim_intrpt_code()) {
    case TpalC_App_Open:
        tv->event = TpalC_Ev_Open_Req;
        return;
    case TpalC_App_Close:
    case TpalC_App_Abort:
        tv->session = fr_session_of_request(sv, ici);
        tv->event = tv->session == NULL                     ? TpalC_Fr_Ev_Nothing
                    : prim_intrpt_code() == TpalC_App_Close ? TpalC_Ev_Close_Req
                                                            : TpalC_Ev_Abort_Req;
        return;
    default:
        tpal_intf_fr_error("Unknown request from the application");
    }
}

void wait_exit(Sv *sv, Tv *tv) {
    *tv = Tv{TpalC_Ev_None, NULL, NULL};
    int mode = -1;
    prim_pro_invoker(prim_pro_self(), &mode);
    if (mode == PRIMC_PRO_INVOKER_KERNEL)
        fr_classify_direct(sv, tv);
    else
        fr_classify_indirect(sv, tv);
}

bool not_nothing(const Tv *tv) { return tv->event != TpalC_Fr_Ev_Nothing; }
bool to_data_snd(const Sv *, const Tv *tv) { return tv->event == TpalC_Ev_Data_Req; }
bool to_open(const Sv *, const Tv *tv) { return tv->event == TpalC_Ev_Open_Req; }
bool to_data_rcv(const Sv *, const Tv *tv) { return tv->event == TpalC_Ev_Data_Ind; }
bool to_ind(const Sv *, const Tv *tv) {
    return ((tv->event & 0x02) && tv->event != TpalC_Ev_Data_Ind && not_nothing(tv)) ||
           tv->event == TpalC_Ev_Open_Conf || tv->event == TpalC_Ev_Close_Conf;
}
bool to_req(const Sv *, const Tv *tv) {
    return (tv->event & 0x01) && tv->event != TpalC_Ev_Data_Req && tv->event != TpalC_Ev_Open_Req && not_nothing(tv);
}

/* ---- open ---- */

void open_enter(Sv *sv, Tv *) {
    Ici *req = prim_intrpt_ici();
    const char *raddr = NULL;
    int rport = 0, lport = 0, flags = 0, tos = 0;
    if (!prim_ici_attr_get(req, TpalC_Req_Remote_Address, &raddr) ||
        !prim_ici_attr_get(req, TpalC_Req_Remote_Port, &rport) ||
        !prim_ici_attr_get(req, TpalC_Req_Local_Port, &lport) || !prim_ici_attr_get(req, TpalC_Req_Flags, &flags) ||
        !prim_ici_attr_get(req, TpalC_Req_Type_Of_Service, &tos))
        tpal_intf_fr_error("Unable to read session information from OPEN command ICI.");
    if (tpal_fr_addr_from_name(raddr) == NULL) tpal_intf_fr_error("Unable to get FR nodes from Remote Address.");
    const bool active = flags & TpalC_Flag_Active, passive = flags & TpalC_Flag_Passive;
    if (active && passive) tpal_intf_fr_error("ACTIVE and PASSIVE session options are mutually exclusive.");
    if (passive && lport == TpalC_Port_Unspec) tpal_intf_fr_error("FR Passive Sessions must have a local port.");
    if (!active && !passive) tpal_intf_fr_error("FR sessions must be opened with ACTIVE or PASSIVE option.");
    if (active && lport == TpalC_Port_Unspec) {
        lport = tpal_fr_ephemeral_port(sv->session_list, &sv->cur_assigned_port);
        if (lport == TpalC_Port_Unspec)
            tpal_intf_fr_error("All ephemeral ports are bound; can't assign temporary port.");
    }
    auto *s = static_cast<TpalT_Fr_Session *>(
        tpal_intf_session_alloc(&session_defined, &session_pmh, "TPAL FR session structure", sizeof(TpalT_Fr_Session),
                                TpalC_Fr_Sessions_Per_Block));
    if (s == NULL) tpal_intf_fr_error("Unable to allocate session structure.");
    const TpalT_App_Rec *app = static_cast<const TpalT_App_Rec *>(prim_pro_argmem_access());
    if (app == NULL) {
        prim_prg_mem_free(s);
        tpal_intf_fr_error("Unable to get application information for OPEN command.");
    }
    *s = TpalT_Fr_Session{};
    s->req_ici = req;
    s->app_strm = app->strm_index;
    s->app_objid = app->module_objid;
    s->local_port = lport;
    s->remote_port = rport;
    s->type_of_service = tos;
    s->local_tpal_addr = static_cast<char *>(prim_prg_mem_copy_create(sv->my_tpal_addr, strlen(sv->my_tpal_addr) + 1));
    s->remote_tpal_addr = static_cast<char *>(prim_prg_mem_copy_create(raddr, strlen(raddr) + 1));
    s->sap = -1;
    if (active) {
        if (fr_tracing()) {
            char l1[2 * TpalC_Fr_Text_Size + 96], l2[96];
            snprintf(l1, sizeof l1, "Opening Active FR Session: Local TPAL Address (%s) Remote TPAL Address (%s)",
                     s->local_tpal_addr, s->remote_tpal_addr);
            snprintf(l2, sizeof l2, "Local Port (%d) Remote Port (%d)", lport, rport);
            tpal_intf_fr_trace(l1, l2);
        }
        s->state = TpalC_Fr_Open_Wait;
    } else {
        if (fr_tracing()) {
            char l1[TpalC_Fr_Text_Size + 96];
            snprintf(l1, sizeof l1, "Opening Passive FR Session: Local TPAL Address (%s) Local Port (%d)",
                     s->local_tpal_addr, lport);
            tpal_intf_fr_trace(l1, NULL);
        }
        s->state = TpalC_Fr_Idle;
    }
    prim_prg_list_insert(sv->session_list, s, PRGC_LISTPOS_TAIL);
    fr_registry_sap_point(sv);
    const int failed = tpal_intf_open_icis_set(req, (void *)sv->trans_rec_ptr, s, raddr, lport, 0, &s->ind_ici);
    if (failed & TpalC_Open_Req_Set_Failed) tpal_intf_fr_warn("Unable to set fields in request ICI.");
    if (failed & TpalC_Open_Req_Get_Failed) tpal_intf_fr_warn("Unable to get application ID from request ICI.");
    if (failed & TpalC_Open_Ind_Failed) tpal_intf_fr_error("Unable to set up indication ICI.");
    if (active) {
        tpal_setup_pk_send(sv, s);
        return;
    }
    if (!fr_app_notify(s, TpalC_App_Open_Conf))
        tpal_intf_fr_warn("Unable to schedule remote interrupt for OPEN confirmation");
    tpal_intf_fr_trace("Sending Open Confirmation to the application layer.",
                       "An acknowledgement for Service Registration.");
}

/* ---- data ---- */

void data_rcv_enter(Sv *sv, Tv *tv) {
    TpalT_Fr_Session *s = tv->session;
    Ici *before = prim_ici_install(s->ind_ici);
    if (fr_tracing()) {
        tpal_intf_fr_trace("Forwarding data from FR to application.", NULL);
        prim_ici_print(s->ind_ici);
    }
    Packet *pk = tv->frame;
    tv->frame = NULL;
    if (pk != NULL) {
        const double bytes = (double)prim_pk_total_size_get(pk) / 8.0;
        *sv->packet_thru_ptr += 1.0;
        *sv->bit_thru_ptr += bytes;
        sv->packet_sec_thru = 1.0;
        sv->bit_sec_thru = bytes;
        const double created = prim_pk_creation_time_get(pk);
        sv->ete_delay = prim_sim_time() - created;
        const TpalT_Intf_Stats st = fr_stats(sv);
        tpal_intf_recv_stats_write(&st, pk, created);
        prim_pk_send(pk, s->app_strm);
    }
    prim_ici_install(before);
}

void data_snd_enter(Sv *sv, Tv *tv) {
    if (fr_tracing()) tpal_intf_fr_trace("Data Packet received from application", NULL);
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) tpal_intf_fr_error("Unable to get data packet from stream.");
    TpalT_Fr_Session *s = tv->session;
    const double bytes = (double)prim_pk_total_size_get(pk) / 8.0;
    *sv->packet_load_ptr += 1.0;
    *sv->bit_load_ptr += bytes;
    sv->packet_sec_load = 1.0;
    sv->bit_sec_load = bytes;
    const TpalT_Intf_Stats st = fr_stats(sv);
    tpal_intf_send_stats_write(&st, pk);
    if (s->state == TpalC_Fr_Closing_Wait || s->state == TpalC_Fr_Closing) {
        char line[96];
        snprintf(line, sizeof line, "Unable to send packet (%d) because the session is closed", prim_pk_id(pk));
        prim_pk_destroy(pk);
        tpal_intf_fr_error(line);
    }
    Packet *frame = prim_pk_create_fmt(TpalC_Fr_Encap_Pk_Format);
    if (frame == NULL) {
        prim_pk_destroy(pk);
        tpal_intf_fr_error("Unable to create Frame Relay data packet.");
    }
    if (!prim_pk_nfd_set(frame, "Data Packet", pk)) {
        prim_pk_destroy(pk);
        prim_pk_destroy(frame);
        tpal_intf_fr_error("Unable to create Frame Relay data packet.");
    }
    prim_pk_nfd_set(frame, "Local Port", s->local_port);
    prim_pk_nfd_set(frame, "Remote Port", s->remote_port);
    tpal_to_frad_pk_send(sv, frame, s);
}

/* ---- indications ---- */

void fr_open_request(Sv *sv, Tv *tv) {
    TpalT_Fr_Session *s = tv->session;
    const char *addr = NULL;
    int port = TpalC_Port_Unspec;
    if (!prim_pk_nfd_access(tv->frame, "Local TPAL Address", &addr) ||
        !prim_pk_nfd_access(tv->frame, "Local Port", &port) || addr == NULL) {
        tpal_intf_fr_warn("Unable to get the remote address information from the Frame Relay tpal setup packet.");
        addr = "";
    }
    /* A caller the map does not hold could not be answered either. */
    const TpalT_Fr_Map_Entry *peer = tpal_fr_addr_from_name(addr);
    if (peer == NULL) {
        prim_pk_destroy(tv->frame);
        tv->frame = NULL;
        tpal_intf_fr_error("Unable to get FR nodes from Remote Address.");
    }
    /* The copy the open request named goes before the caller's replaces it. */
    if (s->remote_tpal_addr != NULL) prim_prg_mem_free(s->remote_tpal_addr);
    s->remote_tpal_addr = static_cast<char *>(prim_prg_mem_copy_create(addr, strlen(addr) + 1));
    s->remote_port = port;
    if (fr_tracing()) {
        char line[2 * TpalC_Fr_Text_Size + 96];
        snprintf(line, sizeof line, "Remote TPAL Address (%s)\tRemote FRAD Address (%s)", s->remote_tpal_addr,
                 fr_nil(peer->node_name));
        tpal_intf_fr_trace("Received an Open Indication from the Frame Relay layer.", line);
    }
    if (!prim_ici_attr_set(s->ind_ici, TpalC_Ind_Remote_Address, (void *)peer->tpal_addr) ||
        !prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Address, (void *)peer->tpal_addr) ||
        !prim_ici_attr_set(s->ind_ici, TpalC_Ind_Remote_Port, port) ||
        !prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Port, port))
        tpal_intf_fr_warn("Unable to set remote port in application ICI's.");
    s->state = TpalC_Fr_Xfer;
    if (!fr_app_notify(s, TpalC_App_Open_Ind))
        tpal_intf_fr_warn("Unable to schedule remote interrupt for OPEN indication.");
    prim_pk_destroy(tv->frame);
    tv->frame = NULL;
    tpal_setup_pk_send(sv, s);
}

void ind_enter(Sv *sv, Tv *tv) {
    TpalT_Fr_Session *s = tv->session;
    switch (tv->event) {
    case TpalC_Ev_Open_Ind:
        fr_open_request(sv, tv);
        break;
    case TpalC_Ev_Open_Conf:
        s->state = TpalC_Fr_Xfer;
        tpal_intf_fr_trace("Received an Open Confirmation from the Frame Relay layer", NULL);
        if (!fr_app_notify(s, TpalC_App_Open_Conf))
            tpal_intf_fr_warn("Unable to schedule remote interrupt for OPEN confirmation.");
        break;
    case TpalC_Ev_Close_Ind:
    case TpalC_Ev_Abort_Ind:
        tpal_intf_fr_trace("Received a Close or Abort from the Frame Relay layer", NULL);
        if (!fr_app_notify(s, tv->event == TpalC_Ev_Close_Ind ? TpalC_App_Close_Ind : TpalC_App_Abort_Ind))
            tpal_intf_fr_warn("Unable to schedule remote interrupt for CLOSE/ABORT indication.");
        s->state = TpalC_Fr_Closing;
        tpal_setup_pk_send(sv, s);
        /* Destroyed after the application has received it. */
        tpal_intf_ind_retire(s->ind_ici);
        tpal_intf_fr_sess_destroy(sv, s);
        break;
    case TpalC_Ev_Close_Conf:
        tpal_intf_fr_trace("Received a Close Confirmation from the Frame Relay layer", NULL);
        if (!fr_app_notify(s, TpalC_App_Close_Conf))
            tpal_intf_fr_warn("Unable to schedule remote interrupt for CLOSE confirmation.");
        tpal_intf_ind_retire(s->ind_ici);
        tpal_intf_fr_sess_destroy(sv, s);
        break;
    default:
        if (tv->frame != NULL) prim_pk_destroy(tv->frame);
        tv->frame = NULL;
        tpal_intf_fr_error("Unknown indication received from transport.");
    }
    tv->session = NULL;
    if (tv->frame != NULL) prim_pk_destroy(tv->frame);
    tv->frame = NULL;
    prim_stat_write(sv->tpal_fr_act_sess, (double)prim_prg_list_size(sv->session_list));
}

/* ---- CLOSE and ABORT ---- */

void req_enter(Sv *sv, Tv *tv) {
    TpalT_Fr_Session *s = tv->session;
    if (tv->event != TpalC_Ev_Close_Req && tv->event != TpalC_Ev_Abort_Req) {
        tpal_intf_fr_warn("Unknown request received at the req state.");
        return;
    }
    if (fr_tracing()) {
        const TpalT_Fr_Map_Entry *peer = tpal_fr_addr_from_name(s->remote_tpal_addr);
        char l1[2 * TpalC_Fr_Text_Size + 96], l2[2 * TpalC_Fr_Text_Size + 96];
        snprintf(l1, sizeof l1, "REQ_CLOSE: Local TPAL Address(%s) Remote TPAL Address (%s)", sv->my_tpal_addr,
                 s->remote_tpal_addr);
        snprintf(l2, sizeof l2, "REQ_CLOSE: Local FRAD (%s) Remote FRAD (%s)", fr_nil(sv->node_name),
                 fr_nil(peer != NULL ? peer->node_name : NULL));
        tpal_intf_fr_trace(l1, l2);
        tpal_intf_fr_trace("Forwarding CLOSE request to FR.", NULL);
    }
    s->state = TpalC_Fr_Closing_Wait;
    tpal_setup_pk_send(sv, s);
}

/* ---- diagnostics and release ---- */

const char *fr_state_name(int state) {
    static const char *const names[] = {"IDLE", "OPEN_WAIT", "XFER", "CLOSING_WAIT", "CLOSING"};
    return state >= TpalC_Fr_Idle && state <= TpalC_Fr_Closing ? names[state - TpalC_Fr_Idle] : "UNKNOWN";
}

void fr_diag(Sv *sv) {
    const auto whole = [](const double *p) { return p != NULL ? (int)*p : 0; };
    printf("====================\n TPAL Frame Relay interface\n====================\n");
    printf("TPAL address: (%s)\n", sv->my_tpal_addr ? sv->my_tpal_addr : "");
    printf("\nTotal bits sent: %d\nTotal packets sent: %d\n", whole(sv->bit_load_ptr), whole(sv->packet_load_ptr));
    printf("Total bits received: %d\nTotal packets received: %d\n", whole(sv->bit_thru_ptr),
           whole(sv->packet_thru_ptr));
    const int n = sv->session_list != NULL ? prim_prg_list_size(sv->session_list) : 0;
    printf("\n(%d) Active Sessions:\n", n);
    for (int i = 0; i < n; ++i) {
        const TpalT_Fr_Session *s = fr_session_at(sv, i);
        if (s == NULL) {
            printf("*** NIL session record ***\n");
            continue;
        }
        printf("Session Pointer address is 0X%llx.  Session pointer state is %s\n", (unsigned long long)(uintptr_t)s,
               fr_state_name(s->state));
        if (s->remote_tpal_addr == NULL && s->remote_port == TpalC_Port_Unspec) {
            printf("Remote tpal address not specified and remote port unspecified");
            printf("Application (%d) through stream %d; Remote TPAL Address VMC_NIL; Remote Port Unspec: \n",
                   (int)s->app_objid, s->app_strm);
        } else {
            printf("Application (%d) through stream %d; Remote TPAL Address %s; Remote Port %d: \n", (int)s->app_objid,
                   s->app_strm, fr_nil(s->remote_tpal_addr), s->remote_port);
            printf("                                    Local TPAL Address %s\n", fr_nil(s->local_tpal_addr));
            printf("\t\t\t\t\t\t\t\t\t Local Port Number %d\n", s->local_port);
        }
        printf("Session Pointer SAP value is %d\n", s->sap);
        printf("%s\n", std::string(94, '_').c_str());
    }
}

/* The end of the run: every session with its texts and "tpal_ind", the
 * node name and the last destination block. */
void fr_release(Sv *sv) {
    if (sv->session_list != NULL) {
        while (prim_prg_list_size(sv->session_list) > 0) {
            TpalT_Fr_Session *s = fr_session_at(sv, 0);
            if (s->ind_ici != NULL) prim_ici_destroy(s->ind_ici);
            prim_prg_list_remove(sv->session_list, 0);
            for (char *text : {s->local_tpal_addr, s->remote_tpal_addr})
                if (text != NULL) prim_prg_mem_free(text);
            prim_prg_mem_free(s);
        }
        prim_prg_list_destroy(sv->session_list);
        sv->session_list = NULL;
    }
    if (sv->node_name != NULL) prim_prg_mem_free(sv->node_name);
    sv->node_name = NULL;
    if (sv->dest_info_ptr != NULL) prim_prg_mem_free(sv->dest_info_ptr);
    sv->dest_info_ptr = NULL;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
enum { S_Init, S_Wait, S_Open, S_Data_Rcv, S_Ind, S_Data_Snd, S_Req };
constexpr Tr init_tr[] = {{nullptr, nullptr, S_Wait}};
constexpr Tr wait_tr[] = {
    {to_data_snd, nullptr, S_Data_Snd}, {to_open, nullptr, S_Open}, {to_data_rcv, nullptr, S_Data_Rcv},
    {to_ind, nullptr, S_Ind},           {to_req, nullptr, S_Req},   {nullptr, nullptr, S_Wait},
};
constexpr Tr back_tr[] = {{nullptr, nullptr, S_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {S_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {S_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {S_Open, "open", SimC_Fsm_Forced, open_enter, nullptr, back_tr},
    {S_Data_Rcv, "data_rcv", SimC_Fsm_Forced, data_rcv_enter, nullptr, back_tr},
    {S_Ind, "ind", SimC_Fsm_Forced, ind_enter, nullptr, back_tr},
    {S_Data_Snd, "data_snd", SimC_Fsm_Forced, data_snd_enter, nullptr, back_tr},
    {S_Req, "req", SimC_Fsm_Forced, req_enter, nullptr, back_tr},
};
#define FR_SV(f) SIM_FSM_SVAR(Sv, f)
constexpr SimT_Fsm_Svar svars[] = {
    FR_SV(my_id),
    FR_SV(node_objid),
    FR_SV(node_name),
    FR_SV(my_tpal_addr),
    FR_SV(trans_rec_ptr),
    FR_SV(session_list),
    FR_SV(cur_assigned_port),
    FR_SV(dest_info_ptr),
    FR_SV(packet_load_ptr),
    FR_SV(bit_load_ptr),
    FR_SV(packet_sec_load),
    FR_SV(bit_sec_load),
    FR_SV(fr_packet_load),
    FR_SV(fr_bit_load),
    FR_SV(fr_packet_sec_load),
    FR_SV(fr_bit_sec_load),
    FR_SV(packet_thru_ptr),
    FR_SV(bit_thru_ptr),
    FR_SV(packet_sec_thru),
    FR_SV(bit_sec_thru),
    FR_SV(fr_packet_thru),
    FR_SV(fr_bit_thru),
    FR_SV(fr_packet_sec_thru),
    FR_SV(fr_bit_sec_thru),
    FR_SV(ete_delay),
    FR_SV(tpal_fr_act_sess),
    FR_SV(FR_pksec_load),
    FR_SV(FR_bitsec_load),
    FR_SV(FR_pksec_thru),
    FR_SV(FR_bitsec_thru),
    FR_SV(FR_pkt_load),
    FR_SV(FR_bit_load),
    FR_SV(FR_pkt_thru),
    FR_SV(FR_bit_thru),
    FR_SV(FR_ete_delay),
    FR_SV(passive_session),
    FR_SV(num_sessions_ptr),
    FR_SV(num_fr_sessions),
    FR_SV(appl_process_rechandle),
};
#undef FR_SV
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = S_Init,
                                          .diag = fr_diag,
                                          .release = fr_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tpal_intf_fr_v2, model)
