/*
 * tpal_intf_aal5_v2.cpp: the TPAL AAL5 interface process and the TPAL<->ATM
 * address map (see tpal_intf_aal5_v2.h).
 *
 * States: init (forced: the whole start-up in the creating invocation),
 * wait (unforced: an interrupt from the AAL module goes to ind, every other
 * one to req), req and ind (forced, back to wait).
 *
 * Ownership: a session's "tpal_aal5_if" ICI and its "tpal_ind" are the
 * interface's from the OPEN request until the AAL module's CLOSE or ABORT
 * indication. The live sessions are kept in a private list, only to tell
 * requests for an ended session (whose ICI is gone, and may have been
 * handed to another session) from live ones, and to release what is still
 * held when the run ends.
 */
#include "tpal_intf_aal5_v2.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "nmu_pr.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tpal_support.h"

const char *const TpalC_Aal5_UL_Handle_Name = "tpal_aal5_if";

namespace {

#define TpalC_Aal5_Name_Size 512

/* ---- the ATM map ---- */

PrgT_List *map_list = NULL; /* TpalT_Atm_Map_Entry *, in registration order */

static_assert(offsetof(TpalT_Atm_Map_Entry, tpal_addr) == offsetof(TpalT_Name_Map_Head, tpal_addr) &&
              offsetof(TpalT_Atm_Map_Entry, hier_name) == offsetof(TpalT_Name_Map_Head, hier_name));

const TpalT_Atm_Map_Entry *atm_entry(const void *e) { return static_cast<const TpalT_Atm_Map_Entry *>(e); }

/* The "Unspecified" row: address -1. */
void atm_sentinel(void *e) { static_cast<TpalT_Atm_Map_Entry *>(e)->atm_addr = -1; }

void atm_found_trace(const void *e, int) {
    char line[64];
    snprintf(line, sizeof line, "ATM address: %d", atm_entry(e)->atm_addr);
    prim_prg_odb_print_minor(line, (const char *)NULL);
}

/* Every ancestor of a node is in its hierarchical name, the top included:
 * ".lan.campus.net" for a node in subnet lan of subnet campus in the top
 * named net. A lookup by address traces as the last lookup by name did:
 * the two share one switch for all nodes. */
constexpr TpalT_Name_Map_Kind atm_kind = {
    TPAL_NAME_MAP_KIND(TpalT_Atm_Map_Entry, "ATM", "tpal_aal5", tpal_intf_aal5_error), .found_trace = atm_found_trace,
    .to_name_format = "Looking up TPAL address for ATM address (%s)\n",
    .rules = TpalC_Name_Map_Hier_With_Top | TpalC_Name_Map_Not_Found_Major | TpalC_Name_Map_Traces_As_Last,
    .sentinel = atm_sentinel};
TpalT_Name_Map atm_map = {&atm_kind, &map_list, 0};

void aal5_map_release(void) { tpal_name_map_release(&atm_map); }
SIM_LIBRARY_RESET(aal5_map_release);

bool atm_match(const void *e, const void *atm_addr) {
    return atm_entry(e)->atm_addr == *static_cast<const int *>(atm_addr);
}

void aal5_formats(void) {
    const int I = PRIMC_FD_TYPE_INTEGER, P = PRIMC_FD_TYPE_POINTER, O = PRIMC_FD_TYPE_OBJID;
    static const PrimT_Ici_Attr_Def attrs[] = {
        {"Remote Address", I, -1, 0.0}, {"Remote Port", I, -1, 0.0}, {"AAL Type", I, 0, 0.0},
        {"Local Port", I, -1, 0.0},     {"flags", I, 0, 0.0},        {"app strm idx", I, -1, 0.0},
        {"app objid", O, 0, 0.0},       {"Indication", P, 0, 0.0},
    };
    prim_ici_format_define(TpalC_Aal5_UL_Handle_Name, attrs, (int)(sizeof attrs / sizeof attrs[0]));
}
SIM_LIBRARY_REGISTRATION(aal5_formats);

/* ---- the process ---- */

/* A live session: its "tpal_aal5_if" ICI and the request ICI of its OPEN. */
struct TpalT_Aal5_Live {
    Ici *if_ici;
    Ici *req_ici;
};

/* The interface's named variables of its own. */
#define AAL5_FIELDS(F)                                                           \
    F(TpalT_Atm_Map_Entry *, loc_addr_map) /* the node's entry in the ATM map */ \
    F(int, num_sessions)                   /* no session changes it */

/* The base's session list holds the live sessions (TpalT_Aal5_Live *). */
struct TpalT_Aal5_Sv {
    int fsm_position;
    SIM_FSM_DECLARE_FIELDS(AAL5_FIELDS)
    TpalT_Intf_Base base;
};

using Sv = TpalT_Aal5_Sv;
using Tv = SimT_Fsm_No_Temps;

/* A live session at the end of the run: its ICI and "tpal_ind". */
void aal5_live_release(void *session) {
    auto *live = static_cast<TpalT_Aal5_Live *>(session);
    Ici *ind = NULL;
    if (prim_ici_attr_get(live->if_ici, "Indication", &ind) && ind != NULL) prim_ici_destroy(ind);
    prim_ici_destroy(live->if_ici);
    prim_prg_mem_free(live);
}

constexpr TpalT_Intf_Desc aal5_desc = {
    TPAL_INTF_NAMES("ATM", "AAL5", "TPAL AAL5 interface process (tpal_intf_aal5_v2)"),
    TPAL_INTF_SESSIONS(TpalT_Aal5_Live, NULL, aal5_live_release)};

TpalT_Aal5_Live *aal5_live_at(const Sv *sv, int i) {
    return static_cast<TpalT_Aal5_Live *>(tpal_intf_session_at(&sv->base, i));
}

int aal5_live_index(const Sv *sv, const Ici *if_ici) {
    const int n = tpal_intf_session_count(&sv->base);
    for (int i = 0; i < n; ++i)
        if (aal5_live_at(sv, i)->if_ici == if_ici) return i;
    return -1;
}

/* Whether if_ici is a live session opened with req_ici. */
bool aal5_live(const Sv *sv, const Ici *if_ici, const Ici *req_ici) {
    const int i = aal5_live_index(sv, if_ici);
    return i >= 0 && aal5_live_at(sv, i)->req_ici == req_ici;
}

/* Removes the session from the list and destroys its ICI; its "tpal_ind"
 * is the caller's. */
void aal5_session_end(Sv *sv, Ici *if_ici) {
    const int i = aal5_live_index(sv, if_ici);
    if (i >= 0) prim_prg_mem_free(prim_prg_list_remove(sv->base.session_list, i));
    prim_ici_destroy(if_ici);
}

/* ---- init ---- */

/* The module at the far end of a module's output stream `index` (in the
 * kernel's order of its output streams), or invalid. */
Objid aal5_far_module(Objid module, int index) {
    const Objid strm = prim_topo_assoc(module, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM, index);
    return strm == PRIMC_OBJID_INVALID ? PRIMC_OBJID_INVALID
                                       : prim_topo_assoc(strm, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM_END_MODULE, 0);
}

void init_enter(Sv *sv, Tv *) {
    TpalT_Intf_Base *b = &sv->base;
    tpal_intf_begin(b, &aal5_desc);
    tpal_intf_trans_rec_get(b);
    const Objid self = prim_id_self(), aal = b->trans_rec_ptr->module_objid;
    Objid next = aal5_far_module(aal, 0);
    if (next == self) next = aal5_far_module(aal, 1);
    if (next == PRIMC_OBJID_INVALID) tpal_intf_aal5_error("Unable to get Objid of AAL5 module.");
    const char *tpal_addr = tpal_intf_tpal_addr_get(b);

    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "protocol", NmuPrC_String, "atm_layer", "node objid",
                            NmuPrC_Objid, prim_topo_parent(self), (const char *)NULL);
    const int n = prim_prg_list_size(found);
    NmuPrT_Process_Record *atm = n == 1 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
    prim_prg_list_destroy(found);
    if (atm == NULL) tpal_intf_aal5_error("Error: either zero or several atm_layer processes in the local node.");
    Objid atm_mod = PRIMC_OBJID_INVALID;
    if (!nmu_pr_attr_get(atm, "module objid", NmuPrC_Objid, &atm_mod) || atm_mod == PRIMC_OBJID_INVALID)
        tpal_intf_aal5_error("Unable to get Objid of atm_layer module.");
    int atm_addr = 0;
    if (!prim_ima_obj_attr_get(atm_mod, "address", &atm_addr))
        tpal_intf_aal5_error("Unable to get address from ATM layer attribute.");
    sv->loc_addr_map = tpal_aal5_addr_register(tpal_addr, atm_addr);

    tpal_intf_attach(b);
    /* The counts and num_sessions start at 0 with the zero-filled block. */
}

/* ---- req ---- */

void req_data(Sv *sv, Ici *req, Ici *if_ici) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) tpal_intf_aal5_error("Unable to get packet from input stream.");
    if (!aal5_live(sv, if_ici, req)) {
        prim_pk_destroy(pk);
        tpal_intf_aal5_warn("Received data for unknown session; SEND request ignored.");
        return;
    }
    tpal_intf_sent(&sv->base, pk);
    Packet *carrier = tpal_intf_pk_wrap(pk);
    if (carrier == NULL) tpal_intf_aal5_error("Unable to create encapsulating packet for outgoing data.");
    Ici *before = prim_ici_install(if_ici);
    prim_pk_send(carrier, sv->base.trans_rec_ptr->strm_index);
    prim_ici_install(before);
}

void req_open(Sv *sv, Ici *req) {
    Ici *if_ici = prim_ici_create(TpalC_Aal5_UL_Handle_Name);
    if (if_ici == NULL) tpal_intf_aal5_error("Unable to set session or transport ID in request ICI.");
    /* Listed at once, so that whatever ends the run below leaves nothing. */
    auto *live = static_cast<TpalT_Aal5_Live *>(prim_prg_mem_alloc(sizeof(TpalT_Aal5_Live)));
    live->if_ici = if_ici;
    live->req_ici = req;
    prim_prg_list_insert(sv->base.session_list, live, PRGC_LISTPOS_TAIL);
    if (!prim_ici_attr_set(req, TpalC_Req_Transport_Id, (void *)sv->base.trans_rec_ptr) ||
        !prim_ici_attr_set(req, TpalC_Req_Session_Id, (void *)if_ici))
        tpal_intf_aal5_error("Unable to set session or transport ID in request ICI.");
    void *app_id = NULL;
    const char *raddr = NULL;
    int app_type = 0, aal_type = 0, sess_type = 0, rport = 0, lport = 0, flags = 0;
    if (!prim_ici_attr_get(req, TpalC_Req_Application_Id, &app_id) ||
        !prim_ici_attr_get(req, TpalC_Req_Application_Type, &app_type) ||
        !prim_ici_attr_get(req, TpalC_Req_Remote_Address, &raddr) ||
        !prim_ici_attr_get(req, TpalC_Req_Aal_Type, &aal_type) ||
        !prim_ici_attr_get(req, TpalC_Req_Sess_Type, &sess_type) ||
        !prim_ici_attr_get(req, TpalC_Req_Remote_Port, &rport) ||
        !prim_ici_attr_get(req, TpalC_Req_Local_Port, &lport) || !prim_ici_attr_get(req, TpalC_Req_Flags, &flags))
        tpal_intf_aal5_error("Unable to read session information from OPEN request ICI.");
    const TpalT_Atm_Map_Entry *peer = tpal_aal5_addr_from_name(raddr);
    if (peer == NULL) {
        char msg[TpalC_Aal5_Name_Size + 64];
        snprintf(msg, sizeof msg, "Unable to resolve TPAL name \"%s\" to an ATM address.", raddr ? raddr : "");
        tpal_intf_aal5_error(msg);
    }
    const TpalT_App_Rec *app = static_cast<const TpalT_App_Rec *>(prim_pro_argmem_access());
    if (app == NULL) tpal_intf_aal5_error("Unable to get application information for OPEN request.");
    if (!prim_ici_attr_set(if_ici, "Remote Address", peer->atm_addr) ||
        !prim_ici_attr_set(if_ici, "Remote Port", rport) || !prim_ici_attr_set(if_ici, "AAL Type", aal_type) ||
        !prim_ici_attr_set(if_ici, "Local Port", lport) || !prim_ici_attr_set(if_ici, "flags", flags) ||
        !prim_ici_attr_set(if_ici, "app strm idx", app->strm_index) ||
        !prim_ici_attr_set(if_ici, "app objid", app->module_objid))
        tpal_intf_aal5_error("Unable to set session information in AAL5 interface ICI.");
    Ici *ind = prim_ici_create(TpalC_Ind_Ici_Format);
    if (ind == NULL || !prim_ici_attr_set(ind, TpalC_Ind_Session_Id, (void *)if_ici) ||
        !prim_ici_attr_set(ind, TpalC_Ind_Application_Id, app_id) ||
        !prim_ici_attr_set(ind, TpalC_Ind_Sess_Type, sess_type) || !prim_ici_attr_set(ind, TpalC_Ind_Flags, flags) ||
        !prim_ici_attr_set(ind, TpalC_Ind_Remote_Address, (void *)raddr) ||
        !prim_ici_attr_set(ind, TpalC_Ind_Remote_Port, rport) ||
        !prim_ici_attr_set(ind, TpalC_Ind_Application_Type, app_type)) {
        if (ind != NULL) prim_ici_destroy(ind);
        tpal_intf_aal5_error("Unable to set up indication ICI.");
    }
    if (!prim_ici_attr_set(if_ici, "Indication", (void *)ind)) {
        prim_ici_destroy(ind);
        tpal_intf_aal5_error("Unable to set indication in interface ICI.");
    }
    if (!tpal_intf_remote_schedule(if_ici, TpalC_Aal5_Code_Open, sv->base.trans_rec_ptr->module_objid))
        tpal_intf_aal5_warn("Unable to schedule remote interrupt for OPEN request.");
    prim_stat_write(sv->base.stats.stat[TpalC_Stat_Sessions], 1.0);
}

void req_enter(Sv *sv, Tv *) {
    Ici *req = prim_intrpt_ici();
    Ici *if_ici = NULL;
    if (req == NULL || !prim_ici_attr_get(req, TpalC_Req_Session_Id, &if_ici))
        tpal_intf_aal5_error("Unable to get session ID from ICI.");
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        req_data(sv, req, if_ici);
        return;
    }
    if (type != PRIMC_INTRPT_REMOTE) tpal_intf_aal5_error("Unknown interrupt type.");
    switch (prim_intrpt_code()) {
    case TpalC_App_Open:
        req_open(sv, req);
        return;
    case TpalC_App_Close:
    case TpalC_App_Abort:
        /* A session that has ended is no longer there to close. */
        if (!aal5_live(sv, if_ici, req)) return;
        if (!tpal_intf_remote_schedule(if_ici, TpalC_Aal5_Code_Close, sv->base.trans_rec_ptr->module_objid))
            tpal_intf_aal5_warn("Unable to schedule remote interrupt for CLOSE request.");
        return;
    default:
        tpal_intf_aal5_error("Unknown request issued by application.");
    }
}

/* ---- ind ---- */

void ind_data(Sv *sv, Ici *if_ici, Ici *ind) {
    Packet *carrier = prim_pk_get(sv->base.trans_rec_ptr->strm_index);
    if (carrier == NULL) {
        tpal_intf_aal5_warn("Unable to get packet from input stream.");
        return;
    }
    double created = 0.0;
    Packet *pk = tpal_intf_pk_unwrap(carrier, &created);
    if (pk == NULL) {
        tpal_intf_aal5_warn("Unable to decapsulate incoming data.");
        return;
    }
    tpal_intf_delivered(&sv->base, pk, created);
    int strm = -1;
    if (!prim_ici_attr_get(if_ici, "app strm idx", &strm)) {
        prim_pk_destroy(pk);
        tpal_intf_aal5_error("Unable to get stream index from interface ICI.");
    }
    Ici *before = prim_ici_install(ind);
    prim_pk_send(pk, strm);
    prim_ici_install(before);
}

void ind_enter(Sv *sv, Tv *) {
    Ici *if_ici = prim_intrpt_ici();
    Ici *ind = NULL;
    if (if_ici == NULL || !prim_ici_attr_get(if_ici, "Indication", &ind))
        tpal_intf_aal5_error("Unable to get indication ICI from interface ICI.");
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        ind_data(sv, if_ici, ind);
        return;
    }
    if (type != PRIMC_INTRPT_REMOTE) tpal_intf_aal5_error("Unknown indication received.");
    Objid app = PRIMC_OBJID_INVALID;
    if (!prim_ici_attr_get(if_ici, "app objid", &app))
        tpal_intf_aal5_error("Unable to get application Objid from interface ICI.");
    const int code = prim_intrpt_code();
    bool ended = false;
    switch (code) {
    case TpalC_App_Open_Ind:
        break;
    case TpalC_App_Open_Conf: {
        int atm_addr = 0;
        if (!prim_ici_attr_get(if_ici, "Remote Address", &atm_addr))
            tpal_intf_aal5_error("Unable to get remote address from indication/confirmation ICI.");
        const TpalT_Atm_Map_Entry *peer = tpal_aal5_addr_to_name(atm_addr);
        if (peer == NULL)
            tpal_intf_aal5_warn("Unable to get name of remote host.");
        else if (!prim_ici_attr_set(ind, TpalC_Ind_Remote_Address, (void *)peer->tpal_addr))
            tpal_intf_aal5_warn("Unable to set remote address in indication ICI.");
        break;
    }
    case TpalC_App_Close_Ind:
    case TpalC_App_Abort_Ind:
        aal5_session_end(sv, if_ici);
        prim_stat_write(sv->base.stats.stat[TpalC_Stat_Sessions], 0.0);
        ended = true;
        break;
    default:
        tpal_intf_aal5_error("Unknown indication received.");
    }
    if (!tpal_intf_remote_schedule(ind, code, app))
        tpal_intf_aal5_error("Unable to schedule remote interrupt for indication.");
    /* Destroyed after the application has received it. */
    if (ended) tpal_intf_ind_retire(ind);
}

/* ---- wait ---- */

int aal5_from_aal(const Sv *sv) { return prim_intrpt_source() == sv->base.trans_rec_ptr->module_objid; }
bool to_ind(const Sv *sv, const Tv *) { return aal5_from_aal(sv); }

/* The end of the run: every live session with its ICI and "tpal_ind". */
void aal5_release(Sv *sv) { tpal_intf_release(&sv->base); }

using Tr = SimT_Fsm_Transition<Sv, Tv>;
enum { S_Init, S_Wait, S_Req, S_Ind };
constexpr Tr init_tr[] = {{nullptr, nullptr, S_Wait}};
constexpr Tr wait_tr[] = {{to_ind, nullptr, S_Ind}, {nullptr, nullptr, S_Req}};
constexpr Tr back_tr[] = {{nullptr, nullptr, S_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {S_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {S_Wait, "wait", SimC_Fsm_Unforced, nullptr, nullptr, wait_tr},
    {S_Req, "req", SimC_Fsm_Forced, req_enter, nullptr, back_tr},
    {S_Ind, "ind", SimC_Fsm_Forced, ind_enter, nullptr, back_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, AAL5_FIELDS);
constexpr SimT_Fsm_Svar base_svars[] = {TPAL_INTF_SVAR(trans_rec_ptr, trans_rec_ptr)};
constexpr SimT_Fsm_Svar count_svars[] = {TPAL_INTF_COUNT_SVARS(packet_load, bit_load, packet_sec_load, bit_sec_load,
                                                               packet_thru, bit_thru, packet_sec_thru, bit_sec_thru,
                                                               ete_delay)};
constexpr SimT_Fsm_Svar stat_svars[] = {TPAL_INTF_STAT_SVARS(tpal_aal5_act_sess, AAL5)};
constexpr SimT_Fsm_Svar_Group svar_groups[] = TPAL_INTF_SVAR_GROUPS(Sv, own_svars, base_svars, count_svars, stat_svars);
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = S_Init, .release = aal5_release, .svars = svar_groups};

}  // namespace

/* ---- the map's functions and the messages ---- */

TpalT_Atm_Map_Entry *tpal_aal5_addr_register(const char *tpal_addr, int atm_addr) {
    auto *e = static_cast<TpalT_Atm_Map_Entry *>(tpal_name_map_register(&atm_map, tpal_addr, NULL));
    e->atm_addr = atm_addr;
    return e;
}

TpalT_Atm_Map_Entry *tpal_aal5_addr_from_name(const char *name) {
    return static_cast<TpalT_Atm_Map_Entry *>(tpal_name_map_from_name(&atm_map, name, NULL, NULL));
}

TpalT_Atm_Map_Entry *tpal_aal5_addr_to_name(int atm_addr) {
    char key[16];
    snprintf(key, sizeof key, "%d", atm_addr);
    return static_cast<TpalT_Atm_Map_Entry *>(tpal_name_map_to_name(&atm_map, key, atm_match, &atm_addr));
}

void tpal_intf_aal5_error(const char *msg) { tpal_intf_error(&aal5_desc, msg); }

void tpal_intf_aal5_warn(const char *msg) { tpal_intf_warn(&aal5_desc, msg); }

SIM_FSM_MODEL_EXPORT(tpal_intf_aal5_v2, model)
