// tm_fr_stand_ins.cpp: frad_test_layer, a stand-in for the FRAD around the
// TPAL Frame Relay interface, following only the contract the interface
// relies on. It registers "protocol" "fr" in its first invocation. Every
// frame its TPAL module sends it (forced) carries a "frms_fr_dest_info":
// the stand-in reads "SAP" and the peer's node name (bytes 128-255 of the
// destination block) during the send, destroys that ICI and relays the
// frame to the stand-in of the node of that "name" by a remote interrupt
// after its module attribute "delay" (default 0), never through links; an
// unknown node name drops the frame. The receiving stand-in sends the
// frame to its TPAL module with a new "frms_fr_appl_info" whose "SAP" is
// the sender's.
// Journal lines, "<node> frad <what> sap <s> to <peer>", <what> being
// "req <request type>" for a setup frame or "data <bits>" for a data
// frame; the first frame of a stand-in adds " from <slot 0> <slot 2>
// <slot 3> pvc <six ints>".
#include <cstring>
#include <string>
#include <vector>

#include "sim_fsm.h"
#include "sim_library.h"
#include "tm_fr.h"
#include "tm_hooks.h"
#include "tm_layer_support.h"
#include "tm_tpal_test_app.h"
#include "tpal_intf_fr.h"

namespace {

constexpr char TmC_Fr_Relay[] = "frad_test_relay";

void tm_fr_formats(void) {
    static const PrimT_Ici_Attr_Def relay[] = {{"frame", PRIMC_FD_TYPE_POINTER, 0, 0.0},
                                               {"SAP", PRIMC_FD_TYPE_INTEGER, 0, 0.0}};
    prim_ici_format_define(TmC_Fr_Relay, relay, 2);
    static const PrimT_Ici_Attr_Def appl[] = {{"SAP", PRIMC_FD_TYPE_INTEGER, 0, 0.0}};
    prim_ici_format_define(TpalC_Fr_Appl_Ici_Format, appl, 1);
}

/* Relays scheduled and not yet taken, with their frames, of the whole run. */
std::vector<Ici *> &fr_relays() {
    static std::vector<Ici *> relays;
    return relays;
}

struct TmT_Fr_Sv {
    int fsm_position;
    int frames_seen;
};

Objid fr_frad_of(const char *node_name) {
    const int n = prim_topo_object_count(PRIMC_OBJTYPE_NODE);
    for (int i = 0; i < n; ++i) {
        const Objid node = prim_topo_object(PRIMC_OBJTYPE_NODE, i);
        if (tm_name(node) == node_name) return tm_record_module(tm_record(node, "fr"));
    }
    return PRIMC_OBJID_INVALID;
}

void fr_relay(Objid to, Packet *frame, int sap, double at) {
    Ici *r = prim_ici_create(TmC_Fr_Relay);
    prim_ici_attr_set(r, "frame", (void *)frame);
    prim_ici_attr_set(r, "SAP", sap);
    fr_relays().push_back(r);
    tm_schedule(at, 0, to, r);
}

void fr_init(TmT_Fr_Sv *, SimT_Fsm_No_Temps *) { tm_register("fr"); }

void fr_from_tpal(TmT_Fr_Sv *sv) {
    Packet *frame = prim_pk_get(prim_intrpt_strm());
    Ici *ici = prim_pk_ici_get(frame);
    int sap = 0;
    const char *block = NULL;
    int *pvc = NULL;
    prim_ici_attr_get(ici, "SAP", &sap);
    prim_ici_attr_get(ici, "destination address", &block);
    prim_ici_attr_get(ici, "PVC matching information", &pvc);
    const std::string peer = block != NULL ? std::string(block + TpalC_Fr_Dest_Slot_Size) : "";
    char format[PRIMC_NAME_SIZE] = "";
    prim_pk_format(frame, format);
    std::string what;
    if (std::strcmp(format, TpalC_Fr_Setup_Pk_Format) == 0) {
        int t = 0;
        prim_pk_nfd_access(frame, "Request Type", &t);
        what = "req " + std::to_string(t);
    } else {
        what = "data " + std::to_string((long long)prim_pk_total_size_get(frame));
    }
    std::string line = tm_node_name() + " frad " + what + " sap " + std::to_string(sap) + " to " + peer;
    if (sv->frames_seen++ == 0 && block != NULL && pvc != NULL) {
        line += std::string(" from ") + block + " " + (block + 2 * TpalC_Fr_Dest_Slot_Size) + " " +
                (block + 3 * TpalC_Fr_Dest_Slot_Size) + " pvc";
        for (int i = 0; i < 6; ++i) line += " " + std::to_string(pvc[i]);
    }
    tm_journal().push_back(line);
    prim_pk_ici_set(frame, NULL);
    prim_ici_destroy(ici);
    const Objid to = fr_frad_of(peer.c_str());
    if (to == PRIMC_OBJID_INVALID) {
        prim_pk_destroy(frame);
        return;
    }
    fr_relay(to, frame, sap, prim_sim_time() + tm_delay());
}

void fr_from_peer(Ici *r) {
    void *held = NULL;
    int sap = 0;
    prim_ici_attr_get(r, "frame", &held);
    Packet *frame = static_cast<Packet *>(held);
    prim_ici_attr_get(r, "SAP", &sap);
    auto &relays = fr_relays();
    for (auto it = relays.begin(); it != relays.end(); ++it)
        if (*it == r) {
            relays.erase(it);
            break;
        }
    prim_ici_destroy(r);
    Ici *appl = prim_ici_create(TpalC_Fr_Appl_Ici_Format);
    prim_ici_attr_set(appl, "SAP", sap);
    prim_pk_ici_set(frame, appl);
    prim_pk_send(frame, tm_tpal_out_strm(prim_id_self(), tm_own_tpal()));
}

void fr_idle_exit(TmT_Fr_Sv *sv, SimT_Fsm_No_Temps *) {
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        fr_from_tpal(sv);
        return;
    }
    Ici *ici = prim_intrpt_ici();
    char format[64] = "";
    if (type == PRIMC_INTRPT_REMOTE && ici != NULL) prim_ici_format(ici, format);
    if (std::strcmp(format, TmC_Fr_Relay) == 0) fr_from_peer(ici);
}

/* What is still in transit when the run ends. */
void fr_relays_release(void) {
    for (Ici *r : fr_relays()) {
        void *frame = NULL;
        prim_ici_attr_get(r, "frame", &frame);
        if (frame != NULL) prim_pk_destroy(static_cast<Packet *>(frame));
        prim_ici_destroy(r);
    }
    fr_relays().clear();
}

void fr_release(TmT_Fr_Sv *) { fr_relays_release(); }

NmuPrT_Process_Record *fr_intf_record(const char *node) {
    const int n = prim_topo_object_count(PRIMC_OBJTYPE_NODE);
    for (int i = 0; i < n; ++i) {
        const Objid obj = prim_topo_object(PRIMC_OBJTYPE_NODE, i);
        if (tm_name(obj) != node) continue;
        PrgT_List *found = prim_prg_list_create();
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, obj, "FR appl name",
                                NmuPrC_String, "tpal", (const char *)NULL);
        NmuPrT_Process_Record *rec =
            prim_prg_list_size(found) > 0 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
        prim_prg_list_destroy(found);
        return rec;
    }
    return NULL;
}

}  // namespace

int *tm_fr_sap_ptr(const char *node) {
    NmuPrT_Process_Record *rec = fr_intf_record(node);
    void *p = NULL;
    if (rec == NULL || !nmu_pr_attr_get(rec, "SAP", NmuPrC_Pointer, &p)) return NULL;
    return static_cast<int *>(p);
}

namespace {

using FrTr = SimT_Fsm_Transition<TmT_Fr_Sv, SimT_Fsm_No_Temps>;
constexpr FrTr fr_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Fr_Sv, SimT_Fsm_No_Temps> fr_states[] = {
    {0, "init", SimC_Fsm_Forced, fr_init, nullptr, fr_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, fr_idle_exit, fr_tr}};
constexpr SimT_Fsm_Model<TmT_Fr_Sv, SimT_Fsm_No_Temps> fr_model = {
    .states = fr_states, .initial_state = 0, .release = fr_release};

}  // namespace

void tm_fr_deliver(const char *node, Packet *frame, int sap, double at) {
    const Objid to = fr_frad_of(node);
    if (to == PRIMC_OBJID_INVALID) {
        prim_pk_destroy(frame);
        return;
    }
    fr_relay(to, frame, sap, at);
}

bool tm_fr_sap_write(const char *node, int value) {
    int *p = tm_fr_sap_ptr(node);
    if (p == NULL) return false;
    *p = value;
    return true;
}

SIM_LIBRARY_REGISTRATION(tm_fr_formats);
SIM_LIBRARY_RESET(fr_relays_release);

SIM_FSM_MODEL_EXPORT(frad_test_layer, fr_model)
