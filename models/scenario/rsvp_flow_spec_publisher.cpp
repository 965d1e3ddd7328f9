/*
 * rsvp_flow_spec_publisher.cpp: the scenario's stand-in for the network's
 * QoS configuration object, which publishes the RSVP flow specifications
 * that applications name in their RSVP parameters.
 *
 * A module of this model (in a configuration node of its own) reads its
 * compound attribute "RSVP Flow Specification", one row per flow
 * specification:
 *   "Name"         text,
 *   "Bucket Rate"  bytes per second,
 *   "Bucket Size"  bytes,
 * and in its begin-simulation invocation, before any client/server manager
 * has started, inserts one RsvpT_Tspec record per row as the entry of the
 * row's name in the data-definition category "RSVP Flow Specification".
 * The records are the module's and are freed when the run ends.
 *
 * The run ends with a message naming the module when a row's name is empty
 * or repeats an earlier row's.
 *
 * States: init (forced: publishes) -> wait (unforced: nothing more).
 */
#include <string>

#include "nmu_data_def.h"
#include "rsvp_mem_support.h"
#include "sim_fsm.h"

namespace {

const char *const rsvp_flow_spec_attr = "RSVP Flow Specification";

struct RsvpT_Flow_Spec_Publisher_Sv {
    int fsm_position;
    PrgT_List *tspec_lptr; /* RsvpT_Tspec*, owned, in row order */
};

using Sv = RsvpT_Flow_Spec_Publisher_Sv;
using Tv = SimT_Fsm_No_Temps;

void flow_spec_publisher_release(Sv *sv) {
    if (sv->tspec_lptr == NULL) return;
    prim_prg_list_free(sv->tspec_lptr);
    prim_prg_list_destroy(sv->tspec_lptr);
    sv->tspec_lptr = NULL;
}

PRIM_NORETURN void flow_spec_publisher_error(Sv *sv, const std::string &line) {
    char node[PRIMC_NAME_SIZE] = "", module[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", node, sizeof node);
    prim_ima_obj_attr_text_get(prim_id_self(), "name", module, sizeof module);
    const std::string where = std::string("In the flow specification publisher ") + node + "." + module + ":";
    flow_spec_publisher_release(sv);
    prim_sim_end("Error in the RSVP flow specification publisher:", where.c_str(), line.c_str(), NULL);
}

void init_enter(Sv *sv, Tv *) {
    sv->tspec_lptr = prim_prg_list_create();
    Objid comp = PRIMC_OBJID_INVALID;
    if (prim_ima_obj_attr_exists(prim_id_self(), rsvp_flow_spec_attr))
        prim_ima_obj_attr_get(prim_id_self(), rsvp_flow_spec_attr, &comp);
    const int rows = comp != PRIMC_OBJID_INVALID ? prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW) : 0;
    for (int i = 0; i < rows; i++) {
        const Objid row = prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, i);
        char name[PRIMC_TEXT_SIZE] = "";
        prim_ima_obj_attr_text_get(row, "Name", name, sizeof name);
        const std::string where = "Row " + std::to_string(i) + " of \"RSVP Flow Specification\"";
        if (name[0] == '\0') flow_spec_publisher_error(sv, where + " has no name.");
        if (nmu_data_def_entry_access(rsvp_flow_spec_attr, name) != NULL)
            flow_spec_publisher_error(sv, where + " repeats the name \"" + name + "\".");
        auto *tspec = static_cast<RsvpT_Tspec *>(prim_prg_mem_alloc(sizeof(RsvpT_Tspec)));
        prim_ima_obj_attr_get(row, "Bucket Rate", &tspec->bucket_rate);
        prim_ima_obj_attr_get(row, "Bucket Size", &tspec->bucket_size);
        prim_prg_list_insert(sv->tspec_lptr, tspec, PRGC_LISTPOS_TAIL);
        nmu_data_def_entry_insert(rsvp_flow_spec_attr, name, tspec);
    }
}

enum { St_Init, St_Wait };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait},
                                             {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, nullptr, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, tspec_lptr)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .terminate = flow_spec_publisher_release,
                                          .release = flow_spec_publisher_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(rsvp_flow_spec_publisher, model)
