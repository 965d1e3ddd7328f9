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

// Stored as the event when a frame matched no session; the frame is already destroyed by then, so
// the process just goes back to waiting.
#define TpalC_Fr_Ev_Nothing (-1)
// Trace buffers are sized from this: 2 * 512 + 96 = 1120 bytes hold two texts of full length plus
// the fixed wording, and snprintf cuts anything longer.
#define TpalC_Fr_Text_Size 512

/* The interface's named variables of its own. */
#define FR_FIELDS(F)                                                         \
    F(Objid, my_id)                                                          \
    F(Objid, node_objid)                                                     \
    F(char *, node_name)     /* own copy of the node's "name" */             \
    F(char *, dest_info_ptr) /* the last frame's destination block, owned */ \
    /* Four counts no frame changes. */                                      \
    F(double, fr_packet_sec_load)                                            \
    F(double, fr_bit_sec_load)                                               \
    F(double, fr_packet_sec_thru)                                            \
    F(double, fr_bit_sec_thru)                                               \
    F(int, passive_session)                                                  \
    F(int, num_fr_sessions)                                                  \
    F(NmuPrT_Process_Record *, appl_process_rechandle)

// State that lasts for the whole run. The process owns node_name and dest_info_ptr and frees both
// in fr_release; the sessions hang off the list in base.
struct TpalT_Fr_Sv {
    int fsm_position;
    // Expands FR_FIELDS into members. The same list builds own_svars below, so a field added there
    // is declared and published together.
    SIM_FSM_DECLARE_FIELDS(FR_FIELDS)
    int no_sap; /* -1: what "SAP" names while no session lives */
    // The part handed to the shared tpal_intf_* helpers: address, transport record, session list,
    // port counter and the load and throughput totals.
    TpalT_Intf_Base base;
};

/* What the wait state's exit found. */
struct TpalT_Fr_Tv {
    int event;
    // NULL when nothing matched; ind_enter also clears it once the session may have been freed.
    TpalT_Fr_Session *session;
    // Owned by whichever state handles the event. That state destroys it or passes it on, then
    // sets it to NULL.
    Packet *frame; /* a setup frame, or the packet a data frame carried */
};

using Sv = TpalT_Fr_Sv;
using Tv = TpalT_Fr_Tv;

TPAL_INTF_WAIT_CONDITIONS(Sv, Tv);

/* ---- messages ---- */

void fr_session_release(void *session);

// Ties this interface to the shared helpers: its names for messages, the session type, and
// fr_session_release as the way to free a session. The function is declared just above because the
// table needs it before its definition.
constexpr TpalT_Intf_Desc fr_desc = {
    TPAL_INTF_NAMES("Frame Relay", "FR", "TPAL FR interface process (tpal_intf_fr_v2)"),
    TPAL_INTF_SESSIONS(TpalT_Fr_Session, "TPAL FR session structure", fr_session_release), .trace_label = "tpal_fr",
    .rules = TpalC_Intf_Fatal_Unknowns | TpalC_Intf_Error_Blank_Lines};

/* The run ends with up to three lines (NULL ones empty). */
[[noreturn]] void tpal_intf_fr_error(const char *line1, const char *line2 = NULL, const char *line3 = NULL) {
    // Control does not come back from here, so callers destroy the packets and ICIs they hold
    // before they call an error.
    tpal_intf_error_lines(&fr_desc, line1, line2, line3);
}

void tpal_intf_fr_warn(const char *msg) { tpal_intf_warn(&fr_desc, msg); }

// Needs the debugger as well as one of the two trace labels. Callers test it before formatting
// text, which spares normal runs that work.
bool fr_tracing(void) {
    return prim_sim_debug() && (prim_prg_odb_ltrace_active("tpal") || prim_prg_odb_ltrace_active("tpal_fr"));
}

void tpal_intf_fr_trace(const char *line1, const char *line2) {
    if (fr_tracing()) prim_prg_odb_print_major(line1, line2, (const char *)NULL);
}

// Keeps a null pointer from reaching a %s conversion, which would be undefined behaviour.
const char *fr_nil(const char *text) { return text != NULL ? text : "VMC_NIL"; }

/* ---- the function block ---- */

void tpal_intf_fr_module_prereq(void) {
    if (prim_id_to_type(prim_id_self()) != PRIMC_OBJTYPE_PROCESSOR)
        tpal_intf_fr_error("Reason: The \"tpal_intf_fr\" process model should be",
                           "        contained within a processor module.");
}

TpalT_Fr_Session *fr_session_at(const Sv *sv, int i) {
    return static_cast<TpalT_Fr_Session *>(tpal_intf_session_at(&sv->base, i));
}

// Decides whether a frame belongs to a session. The ports in a frame are written from the sender's
// side, so they are compared crosswise: a frame with Local Port 1024 and Remote Port 80 fits a
// session here whose local_port is 80 and remote_port is 1024. For setup frames the session's
// state must also be the one in which that request is expected.
bool fr_session_matches(const TpalT_Fr_Session *s, int t, int sap, int p_l, int p_r) {
    if (s->local_port != p_r) return false;
    switch (t) {
    // Data is matched by SAP and ports alone; the session's state is not looked at.
    case 0:
        return s->sap == sap && s->remote_port == p_l;
    case TpalC_Fr_Req_Open_Conf:
        return s->state == TpalC_Fr_Open_Wait && s->sap == sap && s->remote_port == p_l;
    case TpalC_Fr_Req_Close:
        return s->state == TpalC_Fr_Xfer && s->sap == sap && s->remote_port == p_l;
    // A listening session does not know its caller yet, so only the local port and the idle state
    // count. Once it has accepted a caller it is no longer idle and cannot take a second one.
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
    // Starts empty, so a format that is not filled in compares unequal to both known names and
    // ends in the last branch.
    char format[PRIMC_NAME_SIZE] = "";
    prim_pk_format(*frame, format);
    int t = 0, p_l = TpalC_Port_Unspec, p_r = TpalC_Port_Unspec;
    if (strcmp(format, TpalC_Fr_Setup_Pk_Format) == 0) {
        prim_pk_nfd_access(*frame, "Request Type", &t);
        // Checked before any port is read, so the session search below sees known request types
        // only.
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
        // The carried packet is taken out first and the ports are read next, because the frame is
        // destroyed straight after. From then on the caller's pointer names the carried packet,
        // not the frame.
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
    // The first match in list order wins. New sessions are added at the tail, so of two idle
    // sessions on the same local port the older one takes the call.
    const int n = prim_prg_list_size(sv->base.session_list);
    for (int i = 0; i < n; ++i) {
        TpalT_Fr_Session *s = fr_session_at(sv, i);
        if (!fr_session_matches(s, t, sap, p_l, p_r)) continue;
        // A session listening for an unspecified remote address adopts the SAP the open request
        // came in on; later frames are compared against it. A session that named its remote
        // address keeps the SAP it has.
        if (t == TpalC_Fr_Req_Open && s->remote_tpal_addr != NULL &&
            strcmp(s->remote_tpal_addr, TpalC_Host_Unspec) == 0)
            s->sap = sap;
        return s;
    }
    // Tells the caller that it was data that found no session; an unmatched setup frame keeps its
    // request type instead.
    if (t == 0) *req_type = -1;
    return NULL;
}

TpalT_Fr_Pvc_Info tpal_intf_pvc_selection_info_create(const TpalT_Fr_Session *s) {
    // Only the type of service comes from the session; the other values are the same for every
    // frame. The casts are needed because those constants do not fit an int, and braces refuse a
    // narrowing conversion.
    return TpalT_Fr_Pvc_Info{{s->type_of_service, -1, (int)0xfefefefe, (int)0xfefefefe, -1, -1}};
}

// Last step for both setup and data frames. It takes over the frame on each path: the frame is
// either sent to the FRAD or destroyed before the error, so callers must not touch it afterwards.
void tpal_to_frad_pk_send(Sv *sv, Packet *frame, TpalT_Fr_Session *s) {
    // The session knows its peer by TPAL address, while the FRAD needs a node name; the map entry
    // supplies it.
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
    // A fresh block for each frame, freed by the next send or by fr_release. The ICI carries only
    // its address.
    sv->dest_info_ptr = static_cast<char *>(prim_prg_mem_alloc(TpalC_Fr_Dest_Block_Size));
    char *block = sv->dest_info_ptr;
    // Zeroing leaves the peer's slot an empty string when the map entry has no node name.
    memset(block, 0, TpalC_Fr_Dest_Block_Size);
    // The block is four slots of equal size: this node's name, the peer node's name, then "tpal"
    // twice. snprintf cuts a name that is too long for its slot and still terminates it, so no
    // slot runs into the next.
    snprintf(block, TpalC_Fr_Dest_Slot_Size, "%s", sv->node_name ? sv->node_name : "");
    if (peer->node_name != NULL)
        snprintf(block + TpalC_Fr_Dest_Slot_Size, TpalC_Fr_Dest_Slot_Size, "%s", peer->node_name);
    snprintf(block + 2 * TpalC_Fr_Dest_Slot_Size, TpalC_Fr_Dest_Slot_Size, "tpal");
    snprintf(block + 3 * TpalC_Fr_Dest_Slot_Size, TpalC_Fr_Dest_Slot_Size, "tpal");
    // Lives on this function's stack while the ICI carries its address. That holds only because
    // the send below is forced and the FRAD reads it before the call returns; a send with a delay
    // would leave the pointer dangling.
    TpalT_Fr_Pvc_Info pvc = tpal_intf_pvc_selection_info_create(s);
    Ici *ici = prim_ici_create(TpalC_Fr_Dest_Ici_Format);
    // The chain stops at the first failure, so a NULL ICI is never written to. The ICI and the
    // frame are then released separately, since they are not yet joined.
    if (ici == NULL || !prim_ici_attr_set(ici, "SAP", s->sap) ||
        !prim_ici_attr_set(ici, "destination address", (void *)block) ||
        !prim_ici_attr_set(ici, "PVC matching information", (void *)&pvc)) {
        if (ici != NULL) prim_ici_destroy(ici);
        prim_pk_destroy(frame);
        tpal_intf_fr_error("Unable to set up destination information for the FRAD.");
    }
    prim_pk_ici_set(frame, ici);
    prim_pk_send_forced(frame, sv->base.trans_rec_ptr->strm_index);
}

// Builds a setup frame whose request type follows from the session's state, so callers must set
// the new state before calling. For example, open_enter sets Open_Wait and an open request goes
// out; fr_open_request sets Xfer and the same call sends an open confirmation.
void tpal_setup_pk_send(Sv *sv, TpalT_Fr_Session *s) {
    Packet *frame = prim_pk_create_fmt(TpalC_Fr_Setup_Pk_Format);
    if (frame == NULL) tpal_intf_fr_error("Unable to create Frame Relay setup packet.");
    if (fr_tracing()) {
        char line[2 * TpalC_Fr_Text_Size + 96];
        snprintf(line, sizeof line, "Local TPAL Address: (%s) to \tRemote TPAL Address (%s)",
                 fr_nil(sv->base.tpal_addr), fr_nil(s->remote_tpal_addr));
        tpal_intf_fr_trace("In the function tpal_setup_pk_send, sending packet from", line);
    }
    // An idle session has no frame of its own and would leave the type at 0; none of the callers
    // sends in that state.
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
    // Gives the frame its own copy of a text, with the functions to copy and free it. The frame
    // must not point into the session, which ind_enter frees right after sending a close
    // confirmation. The size counts the terminator: "abc" is 4 bytes, and a NULL text becomes an
    // empty one of 1 byte.
    const auto text_field = [&](const char *field, const char *text) {
        const char *t = text ? text : "";
        prim_pk_nfd_set(frame, field, prim_prg_mem_copy_create(t, strlen(t) + 1), prim_prg_mem_copy_create,
                        prim_prg_mem_free, strlen(t) + 1);
    };
    // Local and remote are meant from this side; fr_session_matches on the peer swaps them back.
    prim_pk_nfd_set(frame, "Local Port", s->local_port);
    text_field("Local TPAL Address", sv->base.tpal_addr);
    prim_pk_nfd_set(frame, "Remote Port", s->remote_port);
    text_field("Remote TPAL Address", s->remote_tpal_addr);
    prim_pk_nfd_set(frame, "Request Type", type);
    tpal_to_frad_pk_send(sv, frame, s);
}

/* "SAP" in the registry: the newest live session's SAP, else -1. */
void fr_registry_sap_point(Sv *sv) {
    // Depends on the list already being up to date, so it is called after each insertion or
    // removal. With sessions A and B listed it names B's SAP; once B is removed it names A's, and
    // after A it names no_sap.
    const int n = tpal_intf_session_count(&sv->base);
    int *sap = n > 0 ? &fr_session_at(sv, n - 1)->sap : &sv->no_sap;
    nmu_pr_attr_set(sv->appl_process_rechandle, "SAP", NmuPrC_Pointer, (void *)sap, (const char *)NULL);
}

/* A session out of the list with its texts; its "tpal_ind" is the
 * caller's. */
void fr_session_free(TpalT_Fr_Session *s) {
    for (char *text : {s->local_tpal_addr, s->remote_tpal_addr})
        if (text != NULL) prim_prg_mem_free(text);
    prim_prg_mem_free(s);
}

/* A session still listed at the end of the run, with its "tpal_ind". */
void fr_session_release(void *session) {
    // Takes a void pointer because the descriptor's release hook is typed that way. Here nobody
    // else holds the "tpal_ind", unlike in ind_enter, which retires it before destroying the
    // session.
    TpalT_Fr_Session *s = static_cast<TpalT_Fr_Session *>(session);
    if (s->ind_ici != NULL) prim_ici_destroy(s->ind_ici);
    fr_session_free(s);
}

void tpal_intf_fr_sess_destroy(Sv *sv, TpalT_Fr_Session *s) {
    // The session has to leave the list first, because the registry's new SAP is picked from the
    // sessions that remain. The last line then moves the registry off the memory just freed,
    // before any other process can run.
    tpal_intf_session_remove(&sv->base, s);
    fr_session_free(s);
    if (sv->appl_process_rechandle != NULL) fr_registry_sap_point(sv);
}

/* A remote interrupt at the current time to the session's application with
 * its "tpal_ind" installed; false when no event results. */
bool fr_app_notify(const TpalT_Fr_Session *s, int code) {
    return tpal_intf_remote_schedule(s->ind_ici, code, s->app_objid);
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) {
    // Comes first: the steps after it take the parent of this module to be the node whose name is
    // read and registered.
    tpal_intf_fr_module_prereq();
    sv->my_id = prim_id_self();
    sv->node_objid = prim_topo_parent(sv->my_id);
    // Must come before the other calls on base, which work on what it sets up.
    tpal_intf_begin(&sv->base, &fr_desc);
    // Set by hand, since the zero-filled block would leave 0 here instead of the "no session"
    // value.
    sv->no_sap = -1;
    tpal_intf_trans_rec_get(&sv->base);
    tpal_intf_tpal_addr_get(&sv->base);
    tpal_intf_attach(&sv->base);
    /* The counts, passive_session and num_fr_sessions start at 0 with the
     * zero-filled block. */
    char name[TpalC_Fr_Text_Size] = "";
    prim_ima_obj_attr_text_get(sv->node_objid, "name", name, sizeof name);
    sv->node_name = static_cast<char *>(prim_prg_mem_copy_create(name, strlen(name) + 1));
    // Puts this interface in the address map. Opens and sends look up the remote address there and
    // end the run if it is missing.
    tpal_fr_addr_register(sv->base.tpal_addr, sv->node_name);
    if (fr_tracing()) {
        char line[2 * TpalC_Fr_Text_Size + 64];
        snprintf(line, sizeof line, "Tpal Address %s: The FR Node name is %s", sv->base.tpal_addr, sv->node_name);
        tpal_intf_fr_trace(line, NULL);
    }
    char model[128] = "";
    prim_ima_obj_attr_text_get(sv->my_id, "process model", model, sizeof model);
    // The handle is kept because the "SAP" attribute is rewritten each time a session comes or
    // goes.
    sv->appl_process_rechandle = nmu_pr_process_register(sv->node_objid, sv->my_id, prim_pro_self(), model);
    nmu_pr_attr_set(sv->appl_process_rechandle, "FR appl name", NmuPrC_String, "tpal", (const char *)NULL);
    // An empty block to begin with; the first send frees it and puts its own in place.
    sv->dest_info_ptr = static_cast<char *>(prim_prg_mem_alloc(TpalC_Fr_Dest_Block_Size));
    memset(sv->dest_info_ptr, 0, TpalC_Fr_Dest_Block_Size);
    sv->base.cur_assigned_port = 0;
}

/* ---- wait: classification ---- */

/* The event of a frame by its request type (0: data). */
constexpr TpalT_Intf_Row<int> fr_events[] = {{0, TpalC_Ev_Data_Ind},
                                             {TpalC_Fr_Req_Abort, TpalC_Ev_Abort_Ind},
                                             {TpalC_Fr_Req_Close, TpalC_Ev_Close_Ind},
                                             {TpalC_Fr_Req_Close_Conf, TpalC_Ev_Close_Conf},
                                             {TpalC_Fr_Req_Open, TpalC_Ev_Open_Ind},
                                             {TpalC_Fr_Req_Open_Conf, TpalC_Ev_Open_Conf}};

// Handles a frame from the FRAD: checks the ICI, takes the SAP from it, finds the session and
// turns the request type into an event. On a match the frame stays in tv for the next state;
// otherwise it ends here.
void fr_classify_direct(Sv *sv, Tv *tv) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) tpal_intf_fr_error("Unknown interrupt type for direct invocation.");
    Packet *frame = prim_pk_get(sv->base.trans_rec_ptr->strm_index);
    if (frame == NULL) tpal_intf_fr_error("Unable to get packet from the stream.");
    Ici *ici = prim_pk_ici_get(frame);
    // Left empty when the frame has no ICI, so a missing ICI and one of the wrong format fail the
    // same test below.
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
    // The ICI is detached before it is destroyed, so the frame does not keep a reference to freed
    // memory.
    prim_pk_ici_set(frame, NULL);
    prim_ici_destroy(ici);
    int t = 0;
    // The frame is passed by address because it may come back as the packet it carried.
    tv->session = tpal_intf_fr_sess_from_port(sv, &frame, sap, &t);
    tv->frame = frame;
    if (tv->session != NULL) {
        // A data frame leaves t at 0 and becomes Data_Ind; a close request becomes Close_Ind.
        tv->event = tpal_intf_lookup(fr_events, t, TpalC_Fr_Ev_Nothing);
        return;
    }
    if (t == -1)
        tpal_intf_fr_trace("Unknown request code. Unable to match packet arrival to session.",
                           "It may be for a terminated session.");
    else
        tpal_intf_fr_trace("Unable to match packet arrival to session.", "It may be for a terminated session.");
    // A late frame for a session already gone is normal, so it is dropped with a trace and not an
    // error. For data this is the carried packet, the frame around it being gone already.
    if (frame != NULL) prim_pk_destroy(frame);
    tv->frame = NULL;
    tv->event = TpalC_Fr_Ev_Nothing;
}

// Handles a request or data from an application. The shared classifier reads the ICI and yields
// both the event and the session it names; a request it does not recognise ends the run.
void fr_classify_indirect(Sv *sv, Tv *tv) {
    Ici *ici = tpal_intf_ici_get(&sv->base);
    if (fr_tracing()) prim_ici_print(ici);
    TpalT_Intf_Request r;
    if (tpal_intf_request_classify(&sv->base, ici, &r) != TpalC_Intf_Request_Taken)
        tpal_intf_fr_error("Unknown request from the application");
    tv->event = r.event;
    tv->session = static_cast<TpalT_Fr_Session *>(r.session);
}

// Runs on each interrupt and clears tv first, so no session or frame from an earlier event can be
// taken for this one's. A direct invocation means the FRAD, an indirect one the dispatcher.
void wait_exit(Sv *sv, Tv *tv) {
    *tv = Tv{TpalC_Ev_None, NULL, NULL};
    if (tpal_intf_direct())
        fr_classify_direct(sv, tv);
    else
        fr_classify_indirect(sv, tv);
}

/* ---- open ---- */

void open_enter(Sv *sv, Tv *) {
    // The application's own ICI. The session keeps it as req_ici, and fr_open_request later writes
    // the caller's address and port into it.
    Ici *req = prim_intrpt_ici();
    const TpalT_Intf_Open o = tpal_intf_open_read(&sv->base, req, true);
    const char *raddr = o.raddr;
    int rport = o.rport, lport = o.lport;
    // Applies to passive opens as well, and comes before the session is created, so a failure
    // leaves no half-built session in the list.
    if (tpal_fr_addr_from_name(raddr) == NULL) tpal_intf_fr_error("Unable to get FR nodes from Remote Address.");
    const bool active = tpal_intf_open_active(&sv->base, o.flags, true);
    // An incoming open request finds a listening session by its local port only, so without one it
    // could not be reached.
    if (!active && lport == TpalC_Port_Unspec) tpal_intf_fr_error("FR Passive Sessions must have a local port.");
    if (active && lport == TpalC_Port_Unspec) {
        // The helper gets the session list and, by address, the counter of assigned ports, which
        // it can move on for the next open.
        lport = tpal_fr_ephemeral_port(sv->base.session_list, &sv->base.cur_assigned_port);
        if (lport == TpalC_Port_Unspec)
            tpal_intf_fr_error("All ephemeral ports are bound; can't assign temporary port.");
    }
    const TpalT_App_Rec *app = NULL;
    auto *s = static_cast<TpalT_Fr_Session *>(tpal_intf_open_session_new(&sv->base, &app));
    s->req_ici = req;
    // Two ways back to the application: the stream carries received packets, the object id is the
    // target of the remote interrupts.
    s->app_strm = app->strm_index;
    s->app_objid = app->module_objid;
    s->local_port = lport;
    s->remote_port = rport;
    s->type_of_service = o.tos;
    // Both addresses are private copies, because fr_session_free frees them with the session.
    s->local_tpal_addr =
        static_cast<char *>(prim_prg_mem_copy_create(sv->base.tpal_addr, strlen(sv->base.tpal_addr) + 1));
    s->remote_tpal_addr = static_cast<char *>(prim_prg_mem_copy_create(raddr, strlen(raddr) + 1));
    // No SAP is known yet.
    s->sap = -1;
    if (active) {
        if (fr_tracing()) {
            char l1[2 * TpalC_Fr_Text_Size + 96], l2[96];
            snprintf(l1, sizeof l1, "Opening Active FR Session: Local TPAL Address (%s) Remote TPAL Address (%s)",
                     s->local_tpal_addr, s->remote_tpal_addr);
            snprintf(l2, sizeof l2, "Local Port (%d) Remote Port (%d)", lport, rport);
            tpal_intf_fr_trace(l1, l2);
        }
        // Makes tpal_setup_pk_send below send an open request, and lets only an open confirmation
        // match among the setup frames.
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
    // The tail matters: fr_registry_sap_point takes the last entry as the newest session. The
    // insertion must therefore come before that call.
    prim_prg_list_insert(sv->base.session_list, s, PRGC_LISTPOS_TAIL);
    fr_registry_sap_point(sv);
    // Creates the "tpal_ind" in s->ind_ici, so it has to precede the setup frame and the
    // notification, both of which can lead to its use.
    tpal_intf_open_icis_write(&sv->base, req, s, raddr, lport, 0, &s->ind_ici);
    // An active open is confirmed to the application later, when the peer's open confirmation
    // reaches ind_enter. A passive one has no peer to wait for and is confirmed at once.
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
    // Passes a received packet up to the application, with the session's "tpal_ind" travelling
    // along as the installed ICI.
    TpalT_Fr_Session *s = tv->session;
    Ici *before = prim_ici_install(s->ind_ici);
    if (fr_tracing()) {
        tpal_intf_fr_trace("Forwarding data from FR to application.", NULL);
        prim_ici_print(s->ind_ici);
    }
    // Ownership leaves tv before the send. A frame that carried no packet gives NULL here; nothing
    // is counted or sent, but the ICI is still restored.
    Packet *pk = tv->frame;
    tv->frame = NULL;
    if (pk != NULL) {
        // The statistics need the packet, so they come before the send, after which it belongs to
        // the application.
        tpal_intf_delivered(&sv->base, pk, prim_pk_creation_time_get(pk));
        *sv->base.packet_thru_ptr += 1.0;
        *sv->base.bit_thru_ptr += sv->base.bit_sec_thru;
        prim_pk_send(pk, s->app_strm);
    }
    // Puts back the ICI that was installed on entry, so that later sends or interrupts do not
    // carry this session's by accident.
    prim_ici_install(before);
}

// Wraps an application's packet in an encapsulating frame and sends it through the FRAD. The
// packet belongs to this function from the moment it leaves the stream until the frame takes it.
void data_snd_enter(Sv *sv, Tv *tv) {
    if (fr_tracing()) tpal_intf_fr_trace("Data Packet received from application", NULL);
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) tpal_intf_fr_error("Unable to get data packet from stream.");
    TpalT_Fr_Session *s = tv->session;
    tpal_intf_sent(&sv->base, pk);
    *sv->base.packet_load_ptr += 1.0;
    *sv->base.bit_load_ptr += sv->base.bit_sec_load;
    // Once either side has begun to close, sending more data ends the run.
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
    // On success the frame owns the packet and the two travel together. On failure they are still
    // separate, so both are destroyed.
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
    // A listening session accepts a caller. The frame's "Local" fields describe the caller, so
    // here they become the session's remote address and port.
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
    // Copied because addr was read from the frame, which is destroyed further down while the
    // session lives on.
    s->remote_tpal_addr = static_cast<char *>(prim_prg_mem_copy_create(addr, strlen(addr) + 1));
    s->remote_port = port;
    if (fr_tracing()) {
        char line[2 * TpalC_Fr_Text_Size + 96];
        snprintf(line, sizeof line, "Remote TPAL Address (%s)\tRemote FRAD Address (%s)", s->remote_tpal_addr,
                 fr_nil(peer->node_name));
        tpal_intf_fr_trace("Received an Open Indication from the Frame Relay layer.", line);
    }
    // The ICIs get the map entry's text, not the session's copy, because that copy is freed with
    // the session while an ICI may still be in the application's hands.
    if (!prim_ici_attr_set(s->ind_ici, TpalC_Ind_Remote_Address, (void *)peer->tpal_addr) ||
        !prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Address, (void *)peer->tpal_addr) ||
        !prim_ici_attr_set(s->ind_ici, TpalC_Ind_Remote_Port, port) ||
        !prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Port, port))
        tpal_intf_fr_warn("Unable to set remote port in application ICI's.");
    // Set before the reply: with Xfer, tpal_setup_pk_send answers with an open confirmation,
    // whereas Idle would give no request type.
    s->state = TpalC_Fr_Xfer;
    if (!fr_app_notify(s, TpalC_App_Open_Ind))
        tpal_intf_fr_warn("Unable to schedule remote interrupt for OPEN indication.");
    prim_pk_destroy(tv->frame);
    tv->frame = NULL;
    tpal_setup_pk_send(sv, s);
}

// Acts on a setup frame matched to a session: it moves the session's state, tells the application
// and, for opens and closes, answers the peer.
void ind_enter(Sv *sv, Tv *tv) {
    TpalT_Fr_Session *s = tv->session;
    switch (tv->event) {
    case TpalC_Ev_Open_Ind:
        fr_open_request(sv, tv);
        break;
    case TpalC_Ev_Open_Conf:
        // The session waited in Open_Wait for this. The application gets the confirmation it has
        // been due since open_enter.
        s->state = TpalC_Fr_Xfer;
        tpal_intf_fr_trace("Received an Open Confirmation from the Frame Relay layer", NULL);
        if (!fr_app_notify(s, TpalC_App_Open_Conf))
            tpal_intf_fr_warn("Unable to schedule remote interrupt for OPEN confirmation.");
        break;
    case TpalC_Ev_Close_Ind:
    case TpalC_Ev_Abort_Ind:
        tpal_intf_fr_trace("Received a Close or Abort from the Frame Relay layer", NULL);
        // The order in this case matters. The notice uses ind_ici, so it comes before that ICI is
        // retired; the reply reads the session's state, ports and addresses, so it goes out before
        // the session is destroyed.
        if (!fr_app_notify(s, tv->event == TpalC_Ev_Close_Ind ? TpalC_App_Close_Ind : TpalC_App_Abort_Ind))
            tpal_intf_fr_warn("Unable to schedule remote interrupt for CLOSE/ABORT indication.");
        // Turns the reply into a close confirmation, which the peer matches in its Closing_Wait
        // state.
        s->state = TpalC_Fr_Closing;
        tpal_setup_pk_send(sv, s);
        /* Destroyed after the application has received it. */
        tpal_intf_ind_retire(s->ind_ici);
        tpal_intf_fr_sess_destroy(sv, s);
        break;
    // This side asked for the close and kept the session until now; nothing is sent back, so the
    // exchange ends here.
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
    // The session may have been freed above, so the pointer is dropped in each case.
    tv->session = NULL;
    // Setup frames end here. fr_open_request has already destroyed its own and set the pointer to
    // NULL, so it is not freed twice.
    if (tv->frame != NULL) prim_pk_destroy(tv->frame);
    tv->frame = NULL;
    // Written after any removal, so the statistic shows the sessions still listed.
    prim_stat_write(sv->base.stats.stat[TpalC_Stat_Sessions], (double)tpal_intf_session_count(&sv->base));
}

/* ---- CLOSE and ABORT ---- */

void req_enter(Sv *sv, Tv *tv) {
    TpalT_Fr_Session *s = tv->session;
    // Anything else only warns and leaves the session as it was.
    if (tv->event != TpalC_Ev_Close_Req && tv->event != TpalC_Ev_Abort_Req) {
        tpal_intf_fr_warn("Unknown request received at the req state.");
        return;
    }
    if (fr_tracing()) {
        // Looked up for the trace only, so a missing entry prints as VMC_NIL; the send makes its
        // own lookup and treats that as an error.
        const TpalT_Fr_Map_Entry *peer = tpal_fr_addr_from_name(s->remote_tpal_addr);
        char l1[2 * TpalC_Fr_Text_Size + 96], l2[2 * TpalC_Fr_Text_Size + 96];
        snprintf(l1, sizeof l1, "REQ_CLOSE: Local TPAL Address(%s) Remote TPAL Address (%s)", sv->base.tpal_addr,
                 s->remote_tpal_addr);
        snprintf(l2, sizeof l2, "REQ_CLOSE: Local FRAD (%s) Remote FRAD (%s)", fr_nil(sv->node_name),
                 fr_nil(peer != NULL ? peer->node_name : NULL));
        tpal_intf_fr_trace(l1, l2);
        tpal_intf_fr_trace("Forwarding CLOSE request to FR.", NULL);
    }
    // CLOSE and ABORT take the same path: this state makes the setup frame a close request. The
    // session stays listed until the peer's confirmation, which matches only in this state, and
    // ind_enter then destroys it.
    s->state = TpalC_Fr_Closing_Wait;
    tpal_setup_pk_send(sv, s);
}

/* ---- diagnostics and release ---- */

const char *fr_state_name(int state) {
    // The names must follow the order of the state constants, since the state less TpalC_Fr_Idle
    // is the index. Idle gives entry 0; a value outside the range prints as UNKNOWN.
    static const char *const names[] = {"IDLE", "OPEN_WAIT", "XFER", "CLOSING_WAIT", "CLOSING"};
    return state >= TpalC_Fr_Idle && state <= TpalC_Fr_Closing ? names[state - TpalC_Fr_Idle] : "UNKNOWN";
}

void fr_session_print(const void *session) {
    const TpalT_Fr_Session *s = static_cast<const TpalT_Fr_Session *>(session);
    printf("Session Pointer address is 0X%llx.  Session pointer state is %s\n", (unsigned long long)(uintptr_t)s,
           fr_state_name(s->state));
    // The short form needs both the address and the port to be unset; with either one known, the
    // full form prints and fr_nil covers a missing text.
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

void fr_diag(Sv *sv) {
    const TpalT_Intf_Base *b = &sv->base;
    // A total whose pointer is not set prints as 0; others lose their fraction, so 12.7 prints as
    // 12.
    const auto whole = [](const double *p) { return p != NULL ? (int)*p : 0; };
    tpal_intf_diag_banner(b);
    printf("TPAL address: (%s)\n", b->tpal_addr ? b->tpal_addr : "");
    tpal_intf_diag_totals("bits", whole(b->bit_load_ptr), whole(b->packet_load_ptr), whole(b->bit_thru_ptr),
                          whole(b->packet_thru_ptr));
    printf("\n(%d) Active Sessions:\n", tpal_intf_session_count(b));
    tpal_intf_diag_sessions(b, fr_session_print);
}

/* The end of the run: every session with its texts and "tpal_ind", the
 * node name and the last destination block. */
void fr_release(Sv *sv) {
    // Sessions go first, through fr_session_release. The pointers freed after it are set to NULL,
    // so a second call would not free them again.
    tpal_intf_release(&sv->base);
    if (sv->node_name != NULL) prim_prg_mem_free(sv->node_name);
    sv->node_name = NULL;
    if (sv->dest_info_ptr != NULL) prim_prg_mem_free(sv->dest_info_ptr);
    sv->dest_info_ptr = NULL;
}

constexpr auto wait_tr = tpal_intf_wait_transitions(tpal_intf_skeleton_wait_tr, tpal_intf_to_wait<Sv, Tv>);
// The entries are positional, so each function's place decides which state runs it. The nullptr is
// the exit of init, which does its work on entry.
constexpr auto states = tpal_intf_states<Sv, Tv>({SimC_Fsm_Forced, init_enter, nullptr, wait_exit, wait_tr, open_enter,
                                                  data_rcv_enter, ind_enter, data_snd_enter, req_enter});
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, FR_FIELDS);
// Publishes members of base under the process's variable names, which can differ: my_tpal_addr is
// base.tpal_addr.
constexpr SimT_Fsm_Svar base_svars[] = {
    TPAL_INTF_SVAR(my_tpal_addr, tpal_addr),           TPAL_INTF_SVAR(trans_rec_ptr, trans_rec_ptr),
    TPAL_INTF_SVAR(session_list, session_list),        TPAL_INTF_SVAR(cur_assigned_port, cur_assigned_port),
    TPAL_INTF_SVAR(packet_load_ptr, packet_load_ptr),  TPAL_INTF_SVAR(bit_load_ptr, bit_load_ptr),
    TPAL_INTF_SVAR(packet_thru_ptr, packet_thru_ptr),  TPAL_INTF_SVAR(bit_thru_ptr, bit_thru_ptr),
    TPAL_INTF_SVAR(num_sessions_ptr, num_sessions_ptr)};
constexpr SimT_Fsm_Svar count_svars[] = {TPAL_INTF_COUNT_SVARS(fr_packet_load, fr_bit_load, packet_sec_load,
                                                               bit_sec_load, fr_packet_thru, fr_bit_thru,
                                                               packet_sec_thru, bit_sec_thru, ete_delay)};
constexpr SimT_Fsm_Svar stat_svars[] = {TPAL_INTF_STAT_SVARS(tpal_fr_act_sess, FR)};
// Joins the four tables into the one list of variables that the model gets; a table left out here
// would not be published.
constexpr SimT_Fsm_Svar_Group svar_groups[] = TPAL_INTF_SVAR_GROUPS(Sv, own_svars, base_svars, count_svars, stat_svars);
constexpr auto model = tpal_intf_model<Sv, Tv>(states, svar_groups, fr_diag, fr_release);

}  // namespace

// Stands outside the unnamed namespace, which keeps the rest of the code private to this unit; the
// model is reached through this export.
SIM_FSM_MODEL_EXPORT(tpal_intf_fr_v2, model)
