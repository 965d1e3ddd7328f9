// tm_gna_called_parties.cpp: the recording called parties
// (tm_gna_called_parties.h). Built alone into the parties library
// (tests/CMakeLists.txt), which the client/server manager's tests load
// first; it records into the list of the test-model library
// (tm_library.cpp).
#include "tm_gna_called_parties.h"

#include <cstdio>
#include <cstring>

#include "gna_app_records.h"
#include "gna_support.h"
#include "sim_fsm.h"
#include "tm_hooks.h"
#include "tpal_support.h"

namespace {

// State of one recording party. init_enter fills it once, idle_exit reads it on later invocations,
// and party_release gives back the two owned objects. The session and the protocol text are handed
// out by address in the OPEN request, so they live here and not in locals.
struct TmT_Called_Party_Sv {
    int fsm_position;
    Objid tpal_objid;
    Ici *open_ici;             /* owned "tpal_req" of the passive session */
    GnaT_App_Session *session; /* owned; its address is the "Application ID" */
    char model[32];
    int party;         /* its position in tm_gna_called_parties(), from 1 */
    char protocol[64]; /* the session's "Protocol", kept for the session */
};

using Sv = TmT_Called_Party_Sv;
using Tv = SimT_Fsm_No_Temps;

// Builds one journal line from the current interrupt. Stream interrupts show code -1 and other
// interrupts show strm -1 and waiting 0, so only the field that applies is queried. A first packet
// on stream 2 for party 1 gives "strm 2 waiting 1 ... party 1", with code -1.
void party_journal(const Sv *sv, const char *what = "invoke") {
    int mode = 0;
    prim_pro_invoker(prim_pro_self(), &mode);
    const int type = prim_intrpt_type();
    const int strm = type == PRIMC_INTRPT_STRM ? prim_intrpt_strm() : -1;
    const int code = type == PRIMC_INTRPT_STRM ? -1 : prim_intrpt_code();
    const int waiting = strm >= 0 ? prim_strm_pk_count(strm) : 0;
    Ici *ici = prim_intrpt_ici();
    char format[PRIMC_NAME_SIZE] = "none";
    if (ici != NULL) prim_ici_format(ici, format);
    // "none" means no ICI or no such attribute, while "null" means the attribute is there but
    // holds a null pointer.
    const char *app_id = "none";
    if (ici != NULL && prim_ici_attr_exists(ici, TpalC_Ind_Application_Id)) {
        void *id = NULL;
        prim_ici_attr_get(ici, TpalC_Ind_Application_Id, &id);
        app_id = id != NULL ? "set" : "null";
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s %s: mode %d type %d code %d strm %d waiting %d ici %s app id %s party %d",
                  sv->model, what, mode, type, code, strm, waiting, format, app_id, sv->party);
    tm_journal().push_back(line);
}

/* The passive OPEN a real called party makes at its first invocation. */
void party_passive_open(Sv *sv, int port, int app_type, const char *service, const char *transport_attr) {
    Objid compound = PRIMC_OBJID_INVALID;
    // Only the first row of the compound attribute is consulted; without the attribute or a row,
    // sv->protocol keeps its earlier content.
    if (prim_ima_obj_attr_get(prim_id_self(), "Transport Protocol", &compound) && compound != PRIMC_OBJID_INVALID &&
        prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW) > 0)
        prim_ima_obj_attr_text_get(prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, 0), transport_attr,
                                   sv->protocol, sizeof sv->protocol);
    sv->session = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
    sv->session->owner_process = prim_pro_self();
    sv->open_ici = prim_ici_create(TpalC_Req_Ici_Format);
    Ici *ici = sv->open_ici;
    prim_ici_attr_set(ici, TpalC_Req_Flags, TpalC_Flag_Passive);
    prim_ici_attr_set(ici, TpalC_Req_Local_Port, port);
    prim_ici_attr_set(ici, TpalC_Req_Remote_Port, TpalC_Port_Unspec);
    prim_ici_attr_set(ici, TpalC_Req_Remote_Address, TpalC_Host_Unspec);
    prim_ici_attr_set(ici, TpalC_Req_Service, service);
    prim_ici_attr_set(ici, TpalC_Req_Sess_Type, TpalC_Sess_Type_Passive);
    prim_ici_attr_set(ici, TpalC_Req_Application_Type, app_type);
    // The session's address serves as the identifier, so the block must stay allocated while the
    // session can still be referred to.
    prim_ici_attr_set(ici, TpalC_Req_Application_Id, (void *)sv->session);
    prim_ici_attr_set(ici, TpalC_Req_Protocol, (const char *)sv->protocol);
    // Installed before the interrupt is forced, because the interrupt carries the ICI installed at
    // that moment.
    prim_ici_install(ici);
    prim_intrpt_force_remote(TpalC_App_Open, sv->tpal_objid);
}

// Port and AppType are template arguments so that each instantiation is a plain function that a
// constexpr state table can hold. Any port other than GnaC_Port_Video takes the voice names.
template <int Port, int AppType>
void init_enter(Sv *sv, Tv *) {
    const bool video = Port == GnaC_Port_Video;
    std::snprintf(sv->model, sizeof sv->model, "%s", video ? "gna_video_called_mgr" : "gna_voice_called_mgr");
    const Objid *tpal = static_cast<const Objid *>(prim_pro_argmem_access());
    sv->tpal_objid = tpal != NULL ? *tpal : PRIMC_OBJID_INVALID;
    int mode = 0;
    prim_pro_invoker(prim_pro_self(), &mode);
    tm_gna_called_parties().push_back({sv->model, prim_pro_self(), sv->tpal_objid, mode});
    // Taken after the push, so the first party gets 1. Both models share the list, so a voice
    // party created after one video party gets 2. This must precede party_journal, which prints
    // the number.
    sv->party = (int)tm_gna_called_parties().size();
    party_journal(sv, "created");
    party_passive_open(sv, Port, AppType, video ? "Video Conferencing" : "Voice",
                       video ? "Video Conferencing Transport" : "Voice Transport");
}

// Journals before taking the packet, so that "waiting" still counts it. Interrupts other than
// stream ones leave just the journal line.
void idle_exit(Sv *sv, Tv *) {
    party_journal(sv);
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) return;
    // Extends the line party_journal has just pushed, so nothing may be journaled in between. The
    // size is in bits: 800 bits append " bytes 100", and a remainder below 8 bits is dropped.
    tm_journal().back() += " bytes " + std::to_string(prim_pk_total_size_get(pk) / 8);
    prim_pk_destroy(pk);
}

// Serves as both the terminate and the release hook of the models; clearing the pointers keeps a
// second call from freeing the same objects again.
void party_release(Sv *sv) {
    if (sv->open_ici != NULL) prim_ici_destroy(sv->open_ici);
    sv->open_ici = NULL;
    prim_prg_mem_free(sv->session);
    sv->session = NULL;
}

// The values double as state ids and as positions in party_states, so the order here must match
// the table.
enum { St_Init, St_Idle };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
// Shared by both states: it moves init on to idle and brings idle back to itself after each
// invocation.
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, St_Idle}};
template <int Port, int AppType>
constexpr SimT_Fsm_State<Sv, Tv> party_states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter<Port, AppType>, nullptr, to_idle_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, to_idle_tr},
};
// Only tpal_objid can be looked up by name from outside the process.
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, tpal_objid)};
constexpr SimT_Fsm_Model<Sv, Tv> video_model = {.states = party_states<GnaC_Port_Video, GnaC_Service_Video>,
                                                .initial_state = St_Init,
                                                .terminate = party_release,
                                                .release = party_release,
                                                .svars = SIM_FSM_BLOCK_SVARS(svars)};
constexpr SimT_Fsm_Model<Sv, Tv> voice_model = {.states = party_states<GnaC_Port_Voice, GnaC_Service_Voice>,
                                                .initial_state = St_Init,
                                                .terminate = party_release,
                                                .release = party_release,
                                                .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

// The exported names match the strings init_enter stores in sv->model, which appear in the journal
// and the party list; rename them together.
SIM_FSM_MODEL_EXPORT_IN_CATEGORY(gna_video_called_mgr, video_model, "proc state vars (gna_video_called_mgr, recording)")
SIM_FSM_MODEL_EXPORT_IN_CATEGORY(gna_voice_called_mgr, voice_model, "proc state vars (gna_voice_called_mgr, recording)")
