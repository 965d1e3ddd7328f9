/*
 * ip_mcast_custom_rte_publisher.cpp: the scenario's stand-in for a routing
 * model that fills a multicast router's custom multicast route table.
 *
 * A module of this model sits in a multicast router node beside IP. At
 * its "Start Time" (seconds, 0.0 when unset) it finds the node's
 * "custom_mrp" registry record and adds one table entry per row of its
 * compound attribute "Multicast Routes":
 *   "Group Address"  dotted group text,
 *   "In Port Major"  the receiving interface's index,
 *   "In Port Minor"  the receiving minor port,
 *   "Out Ports"      rows of "Major" and "Minor", in forwarding order.
 * The in port is the port IP writes for the received datagram: over a
 * point-to-point interface, where nothing below names a minor port, that is
 * 2147483646 (0x7ffffffe), so rows for such interfaces give that value.
 *
 * The run ends with a message naming the module when the node has no
 * "custom_mrp" record or more than one, when a group text is not a valid
 * address, or when two rows name the same group and in port.
 *
 * States: init (forced: schedules the start) -> wait (unforced: publishes
 * at the start interrupt).
 */
#include <cstdio>
#include <string>

#include "ip_addr_v4.h"
#include "ip_mcast_custom_rte_table.h"
#include "nmu_pr.h"
#include "sim_fsm.h"

namespace {

struct IpT_Mcast_Custom_Publisher_Sv {
    int fsm_position;
    int entries_added;
};

using Sv = IpT_Mcast_Custom_Publisher_Sv;
using Tv = SimT_Fsm_No_Temps;

std::string publisher_module_name() {
    char node[PRIMC_NAME_SIZE] = "", module[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", node, sizeof node);
    prim_ima_obj_attr_text_get(prim_id_self(), "name", module, sizeof module);
    return std::string(node) + "." + module;
}

PRIM_NORETURN void publisher_error(const std::string &line) {
    const std::string where = "In the multicast route publisher " + publisher_module_name() + ":";
    prim_sim_end("Error in the custom multicast route publisher:", where.c_str(), line.c_str(), NULL);
}

IpT_Mcast_Custom_Rte_Table *publisher_table_find() {
    PrgT_List *records = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "node objid", NmuPrC_Objid, prim_topo_parent(prim_id_self()),
                            "protocol", NmuPrC_String, "custom_mrp", (const char *)NULL);
    const int n = prim_prg_list_size(records);
    void *table = NULL;
    if (n == 1)
        nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(records, 0), "multicast route table",
                        NmuPrC_Pointer, &table);
    prim_prg_list_destroy(records);
    if (n == 0) publisher_error("The node has no custom multicast routing process (\"custom_mrp\" record).");
    if (n > 1) publisher_error("The node has more than one \"custom_mrp\" record.");
    if (table == NULL) publisher_error("The \"custom_mrp\" record publishes no \"multicast route table\".");
    return static_cast<IpT_Mcast_Custom_Rte_Table *>(table);
}

int publisher_row_int(Objid row, const char *attr, int fallback) {
    int value = fallback;
    prim_ima_obj_attr_get(row, attr, &value);
    return value;
}

/* Returns a new list of the row's out ports. */
PrgT_List *publisher_out_ports(Objid row) {
    PrgT_List *ports = prim_prg_list_create();
    Objid comp = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_get(row, "Out Ports", &comp)) return ports;
    for (int k = 0; k < prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW); k++) {
        const Objid port_row = prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, k);
        auto *port = static_cast<IpT_Port_Info *>(prim_prg_mem_alloc(sizeof(IpT_Port_Info)));
        if (port == NULL) {
            prim_prg_list_free(ports);
            prim_prg_list_destroy(ports);
            publisher_error("Could not allocate memory for an out port.");
        }
        port->major_port = publisher_row_int(port_row, "Major", 0);
        port->minor_port = publisher_row_int(port_row, "Minor", 0);
        prim_prg_list_insert(ports, port, PRGC_LISTPOS_TAIL);
    }
    return ports;
}

void publisher_publish(Sv *sv) {
    IpT_Mcast_Custom_Rte_Table *table = publisher_table_find();
    Objid comp = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_get(prim_id_self(), "Multicast Routes", &comp)) return;
    for (int i = 0; i < prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW); i++) {
        const Objid row = prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, i);
        char text[PRIMC_NAME_SIZE] = "";
        prim_ima_obj_attr_get(row, "Group Address", text);
        const IpT_Address group = ip_address_text_valid(text) ? ip_address_create(text) : IpC_Address_Invalid;
        if (group == IpC_Address_Invalid || (group >> 28) != 0xE)
            publisher_error("Row " + std::to_string(i) + " of \"Multicast Routes\": \"" + text +
                            "\" is not a multicast group address.");
        const IpT_Port_Info in_port = {publisher_row_int(row, "In Port Major", 0),
                                       publisher_row_int(row, "In Port Minor", 0)};
        PrgT_List *ports = publisher_out_ports(row);
        if (Ip_Mcast_Custom_Rte_Table_Entry_Add(table, &in_port, group, ports) == 0) {
            prim_prg_list_free(ports);
            prim_prg_list_destroy(ports);
            publisher_error("Row " + std::to_string(i) + " of \"Multicast Routes\" repeats the group " + text +
                            " on in port " + std::to_string(in_port.major_port) + "/" +
                            std::to_string(in_port.minor_port) + ".");
        }
        sv->entries_added++;
    }
}

void init_enter(Sv *, Tv *) {
    double start = 0.0;
    prim_ima_obj_attr_get(prim_id_self(), "Start Time", &start);
    prim_intrpt_schedule_self(start, 0);
}

void wait_exit(Sv *sv, Tv *) {
    if (prim_intrpt_type() == PRIMC_INTRPT_SELF) publisher_publish(sv);
}

enum { St_Init, St_Wait };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait},
                                             {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, entries_added)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = St_Init, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_mcast_custom_rte_publisher, model)
