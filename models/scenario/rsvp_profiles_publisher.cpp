/*
 * rsvp_profiles_publisher.cpp: the scenario's stand-in for the network's
 * QoS configuration object, which publishes the RSVP reservation profiles
 * that the nodes' TPAL RSVP interfaces decide reservations from
 * (tpal_intf_rsvp.h).
 *
 * A module of this model (in a configuration node of its own) reads its
 * compound attribute "RSVP Profiles", one row per profile:
 *   "Profile Name"   text,
 *   "Threshold"      smallest Path bucket rate reserved for (bytes/s),
 *   "Style"          1 Wild Card, 2 Fixed Filter, 3 Shared Explicit,
 *   "Rate", "Size"   what to reserve; -1.0 takes the Path's component,
 *   "Senders"        the node names the reservation part applies to,
 *                    comma-separated; "*" stands for any sender,
 *   "Retry Time"     seconds,
 *   "Retry Rate", "Retry Size", "Retry Senders"
 *                    the retry part, likewise; "Retry Senders" "" for a
 *                    profile that never retries,
 * and in its begin-simulation invocation inserts one RsvpT_Profile per row
 * as the entry of the row's name in the data-definition category "RSVP
 * Profiles". A node name becomes the node's object id, which RSVP carries
 * as a Path's "Sender Object ID"; "*" becomes -1. The records are the
 * module's and are freed when the run ends.
 *
 * The run ends with a message naming the module and the row when a row's
 * name is empty or repeats an earlier row's, when a sender names no node,
 * or when a retry part leaves its rate or size out (negative).
 *
 * States: init (forced: publishes) -> wait (unforced: nothing more).
 */
#include <string>

#include "nmu_data_def.h"
#include "nmu_tan.h"
#include "sim_fsm.h"
#include "tpal_intf_rsvp.h"

namespace {

struct RsvpT_Profiles_Publisher_Sv {
    int fsm_position;
    PrgT_List *profile_lptr; /* RsvpT_Profile*, owned with their parts, in row order */
};

using Sv = RsvpT_Profiles_Publisher_Sv;
using Tv = SimT_Fsm_No_Temps;

void profiles_publisher_flow_free(RsvpT_Profile_Flow *flow) {
    if (flow == NULL) return;
    prim_prg_mem_free(flow->tspec);
    prim_prg_list_free(flow->senders);
    prim_prg_list_destroy(flow->senders);
    prim_prg_mem_free(flow);
}

void profiles_publisher_release(Sv *sv) {
    if (sv->profile_lptr == NULL) return;
    while (prim_prg_list_size(sv->profile_lptr) > 0) {
        auto *p = static_cast<RsvpT_Profile *>(prim_prg_list_remove(sv->profile_lptr, PRGC_LISTPOS_HEAD));
        profiles_publisher_flow_free(p->resv_part);
        profiles_publisher_flow_free(p->retry_part);
        prim_prg_mem_free(p);
    }
    prim_prg_list_destroy(sv->profile_lptr);
    sv->profile_lptr = NULL;
}

PRIM_NORETURN void profiles_publisher_error(Sv *sv, const std::string &line) {
    char node[PRIMC_NAME_SIZE] = "", module[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", node, sizeof node);
    prim_ima_obj_attr_text_get(prim_id_self(), "name", module, sizeof module);
    const std::string where = std::string("In the RSVP profiles publisher ") + node + "." + module + ":";
    profiles_publisher_release(sv);
    prim_sim_end("Error in the RSVP profiles publisher:", where.c_str(), line.c_str(), NULL);
}

/* Appends to list one new int per comma-separated name of text: -1 for
 * "*", else the object id of the node of that (hierarchical) name. */
void profiles_publisher_senders_read(Sv *sv, const std::string &where, const std::string &attr, const char *text,
                                     PrgT_List *list) {
    const std::string all = text;
    size_t from = 0;
    while (from <= all.size()) {
        size_t comma = all.find(',', from);
        if (comma == std::string::npos) comma = all.size();
        std::string name = all.substr(from, comma - from);
        const size_t first = name.find_first_not_of(' ');
        name = first == std::string::npos ? "" : name.substr(first, name.find_last_not_of(' ') - first + 1);
        int id = TpalC_Rsvp_Any_Sender;
        if (name != "*") {
            const Objid node = nmu_tan_objid_from_hname_get(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_NODE, name.c_str());
            if (node == PRIMC_OBJID_INVALID)
                profiles_publisher_error(sv, where + ": \"" + attr + "\" names no node \"" + name + "\".");
            id = (int)node;
        }
        auto *entry = static_cast<int *>(prim_prg_mem_alloc(sizeof(int)));
        *entry = id;
        prim_prg_list_insert(list, entry, PRGC_LISTPOS_TAIL);
        from = comma + 1;
    }
}

/* A new part of the row's rate and size attributes, with no senders yet. */
RsvpT_Profile_Flow *profiles_publisher_flow_read(Objid row, const char *rate_attr, const char *size_attr) {
    auto *flow = static_cast<RsvpT_Profile_Flow *>(prim_prg_mem_alloc(sizeof(RsvpT_Profile_Flow)));
    flow->tspec = static_cast<RsvpT_Tspec *>(prim_prg_mem_alloc(sizeof(RsvpT_Tspec)));
    flow->tspec->bucket_rate = flow->tspec->bucket_size = -1.0;
    prim_ima_obj_attr_get(row, rate_attr, &flow->tspec->bucket_rate);
    prim_ima_obj_attr_get(row, size_attr, &flow->tspec->bucket_size);
    flow->senders = prim_prg_list_create();
    return flow;
}

void init_enter(Sv *sv, Tv *) {
    sv->profile_lptr = prim_prg_list_create();
    Objid comp = PRIMC_OBJID_INVALID;
    if (prim_ima_obj_attr_exists(prim_id_self(), TpalC_Rsvp_Profiles_Category))
        prim_ima_obj_attr_get(prim_id_self(), TpalC_Rsvp_Profiles_Category, &comp);
    const int rows = comp != PRIMC_OBJID_INVALID ? prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW) : 0;
    for (int i = 0; i < rows; i++) {
        const Objid row = prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, i);
        char name[PRIMC_TEXT_SIZE] = "", senders[PRIMC_TEXT_SIZE] = "", retry_senders[PRIMC_TEXT_SIZE] = "";
        prim_ima_obj_attr_text_get(row, "Profile Name", name, sizeof name);
        prim_ima_obj_attr_text_get(row, "Senders", senders, sizeof senders);
        prim_ima_obj_attr_text_get(row, "Retry Senders", retry_senders, sizeof retry_senders);
        const std::string where = "Row " + std::to_string(i) + " of \"RSVP Profiles\"";
        if (name[0] == '\0') profiles_publisher_error(sv, where + " has no profile name.");
        if (nmu_data_def_entry_access(TpalC_Rsvp_Profiles_Category, name) != NULL)
            profiles_publisher_error(sv, where + " repeats the profile name \"" + name + "\".");
        auto *p = static_cast<RsvpT_Profile *>(prim_prg_mem_alloc(sizeof(RsvpT_Profile)));
        prim_prg_list_insert(sv->profile_lptr, p, PRGC_LISTPOS_TAIL);
        prim_ima_obj_attr_get(row, "Threshold", &p->threshold);
        prim_ima_obj_attr_get(row, "Style", &p->style);
        prim_ima_obj_attr_get(row, "Retry Time", &p->retry_time);
        /* Each part belongs to the listed profile at once, so an error
         * frees it with the rest. */
        p->resv_part = profiles_publisher_flow_read(row, "Rate", "Size");
        profiles_publisher_senders_read(sv, where, "Senders", senders, p->resv_part->senders);
        if (retry_senders[0] != '\0') {
            p->retry_part = profiles_publisher_flow_read(row, "Retry Rate", "Retry Size");
            profiles_publisher_senders_read(sv, where, "Retry Senders", retry_senders, p->retry_part->senders);
            /* A retry follows a Resv Error, which brings no Path Tspec that
             * a -1.0 could stand for. */
            if (p->retry_part->tspec->bucket_rate < 0.0 || p->retry_part->tspec->bucket_size < 0.0)
                profiles_publisher_error(
                    sv, where + ": the retry part needs a \"Retry Rate\" and a \"Retry Size\" of 0 or more.");
        }
        nmu_data_def_entry_insert(TpalC_Rsvp_Profiles_Category, name, p);
    }
}

enum { St_Init, St_Wait };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait},
                                             {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, nullptr, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, profile_lptr)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .terminate = profiles_publisher_release,
                                          .release = profiles_publisher_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(rsvp_profiles_publisher, model)
