/*
 * ip_pim_sm_rp_publisher.cpp: the scenario's stand-in for the configuration
 * object that tells every PIM-SM router the rendezvous point (RP) of each
 * group.
 *
 * A module of this model (in a configuration node of its own) reads its
 * compound attribute "RP Information Table", one row per group:
 *   "Group Address"  dotted group text,
 *   "RP Address"     dotted address of the group's RP,
 * and in its begin-simulation invocation, before any IP process has
 * started, publishes the list of IpT_Pim_Sm_Rp_Info records (in row order)
 * as the entry "RP Information Table" of the data-definition category
 * "IP Multicast Information". The list and its records are the module's
 * and are freed when the run ends.
 *
 * The run ends with a message naming the module when a group text is not a
 * multicast address, when an RP text is not an address, or when two rows
 * name the same group.
 *
 * States: init (forced: publishes) -> wait (unforced: nothing more).
 */
#include <string>

#include "ip_addr_v4.h"
#include "ip_pim_sm_support.h"
#include "nmu_data_def.h"
#include "sim_fsm.h"

namespace {

struct IpT_Pim_Sm_Rp_Publisher_Sv {
    int fsm_position;
    PrgT_List *rp_info_lptr; /* IpT_Pim_Sm_Rp_Info*, owned */
};

using Sv = IpT_Pim_Sm_Rp_Publisher_Sv;
using Tv = SimT_Fsm_No_Temps;

void rp_publisher_release(Sv *sv) {
    if (sv->rp_info_lptr == NULL) return;
    while (prim_prg_list_size(sv->rp_info_lptr) > 0)
        ip_pim_sm_rp_info_dealloc(
            static_cast<IpT_Pim_Sm_Rp_Info *>(prim_prg_list_remove(sv->rp_info_lptr, PRGC_LISTPOS_HEAD)));
    prim_prg_list_destroy(sv->rp_info_lptr);
    sv->rp_info_lptr = NULL;
}

PRIM_NORETURN void rp_publisher_error(Sv *sv, const std::string &line) {
    char node[PRIMC_NAME_SIZE] = "", module[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", node, sizeof node);
    prim_ima_obj_attr_text_get(prim_id_self(), "name", module, sizeof module);
    const std::string where = std::string("In the RP table publisher ") + node + "." + module + ":";
    rp_publisher_release(sv);
    prim_sim_end("Error in the PIM-SM RP table publisher:", where.c_str(), line.c_str(), NULL);
}

IpT_Address rp_publisher_address(Sv *sv, Objid row, int index, const char *attr) {
    char text[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_get(row, attr, text);
    const IpT_Address a = ip_address_text_valid(text) ? ip_address_create(text) : IpC_Address_Invalid;
    const bool group = std::string(attr) == "Group Address";
    if (a == IpC_Address_Invalid || (group && (a >> 28) != 0xE))
        rp_publisher_error(sv, "Row " + std::to_string(index) + " of \"RP Information Table\": \"" + text +
                                   "\" is not " + (group ? "a multicast group address." : "an IP address."));
    return a;
}

void init_enter(Sv *sv, Tv *) {
    sv->rp_info_lptr = prim_prg_list_create();
    Objid comp = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(prim_id_self(), "RP Information Table", &comp);
    const int rows = comp != PRIMC_OBJID_INVALID ? prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW) : 0;
    for (int i = 0; i < rows; i++) {
        const Objid row = prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, i);
        const IpT_Address group = rp_publisher_address(sv, row, i, "Group Address");
        const IpT_Address rp = rp_publisher_address(sv, row, i, "RP Address");
        if (ip_pim_sm_rp_info_get(sv->rp_info_lptr, group) != NULL)
            rp_publisher_error(sv, "Row " + std::to_string(i) + " of \"RP Information Table\" repeats a group.");
        IpT_Pim_Sm_Rp_Info *info = ip_pim_sm_rp_info_alloc();
        info->grp_addr = group;
        info->rp_addr = rp;
        prim_prg_list_insert(sv->rp_info_lptr, info, PRGC_LISTPOS_TAIL);
    }
    nmu_data_def_entry_insert("IP Multicast Information", "RP Information Table", sv->rp_info_lptr);
}

enum { St_Init, St_Wait };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait},
                                             {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, nullptr, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, rp_info_lptr)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .terminate = rp_publisher_release,
                                          .release = rp_publisher_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_pim_sm_rp_publisher, model)
