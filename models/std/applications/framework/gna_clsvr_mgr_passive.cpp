/*
 * gna_clsvr_mgr_passive.cpp: the client/server manager's passive called
 * parties, multicast groups and LAN clients (gna_clsvr_mgr.h).
 *
 * A node of workstation type 0 registers "Video Conferencing" (port 100)
 * and "Voice" (port 104) with its TPAL and keeps one passive called party
 * of each kind listening; the party opens its passive session itself, from
 * the TPAL module id it finds in its argument memory. The same nodes join
 * the multicast groups of "Multicasting Specification" through IP's
 * membership request, one remote interrupt with code 0 and an
 * "ip_rte_req_v4" ICI per group, which IP consumes; the manager installs
 * no ICI afterwards, so the ICI goes with that interrupt only.
 */
#include <cstring>

#include "gna_clsvr_mgr.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "ip_rte_v4.h"
#include "tpal_support.h"

namespace {

/* What differs between the two kinds of passive party. The service names
 * live for the run: TPAL's server registry keeps the pointer. */
struct GnaT_Passive_Party {
    const char *transport_attr; /* in the first row of "Transport Protocol" */
    const char *service_name;
    int port;
    const char *process_model;
    const char *set_failure;
    const char *server_type_failure;
};

const GnaT_Passive_Party gna_passive_video_party = {
    "Video Conferencing Transport",
    "Video Conferencing",
    GnaC_Port_Video,
    "gna_video_called_mgr",
    "Unable to set ICI attributes for video application registration.",
    "Unable to set ICI attribute Server Type during video application registration."};
const GnaT_Passive_Party gna_passive_voice_party = {
    "Voice Transport",
    "Voice",
    GnaC_Port_Voice,
    "gna_voice_called_mgr",
    "Unable to set ICI attributes for voice application registration.",
    "Unable to set ICI attribute Server Type during voice application registration."};

const double gna_passive_party_popularity = 10.0;

/* The first row of the module's compound attr, or PRIMC_OBJID_INVALID. */
Objid gna_clsvr_mgr_first_row(Objid module, const char *attr) {
    Objid compound = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_get(module, attr, &compound) || compound == PRIMC_OBJID_INVALID) return PRIMC_OBJID_INVALID;
    if (prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW) <= 0) return PRIMC_OBJID_INVALID;
    return prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
}

void gna_passive_party_spawn(GnaT_Clsvr_Mgr_Sv *sv, const GnaT_Passive_Party &party) {
    Ici *ici = prim_ici_create(TpalC_Serv_Reg_Ici_Format);
    if (ici == NULL) gna_client_nam_error("Unable to create ICI for service registration.", "", "");
    /* TPAL copies the protocol when it registers: a local buffer does. */
    char protocol[PRIMC_TEXT_SIZE] = "";
    const Objid row = gna_clsvr_mgr_first_row(sv->my_objid, "Transport Protocol");
    if (row == PRIMC_OBJID_INVALID || !prim_ima_obj_attr_text_get(row, party.transport_attr, protocol, sizeof protocol))
        gna_client_nam_error(party.set_failure, "", "");
    if (!prim_ici_attr_set(ici, TpalC_Reg_Protocol, (const char *)protocol) ||
        !prim_ici_attr_set(ici, TpalC_Reg_Service_Name, party.service_name) ||
        !prim_ici_attr_set(ici, TpalC_Reg_Port, party.port) ||
        !prim_ici_attr_set(ici, TpalC_Reg_Popularity, gna_passive_party_popularity))
        gna_client_nam_error(party.set_failure, "", "");
    if (!prim_ici_attr_set(ici, TpalC_Reg_Server_Type, 0)) gna_client_nam_error(party.server_type_failure, "", "");
    prim_ici_install(ici);
    prim_intrpt_force_remote(TpalC_App_Serv_Reg, sv->my_tpal_objid);
    prim_ici_install(NULL);
    prim_ici_destroy(ici);

    const Prohandle party_handle = prim_pro_create(party.process_model, NULL);
    if (!prim_pro_valid(party_handle)) gna_client_nam_error("Unable to create client process.", "", "");
    prim_pro_tag_set(party_handle, "Passive");
    if (!prim_pro_invoke(party_handle, &sv->my_tpal_objid))
        gna_client_nam_error("Unable to invoke client session process for initialization.", "", "");
}

/* Asks the IP module to join group at time; IP consumes the ICI. */
void gna_multicast_join_schedule(Objid ip_module, IpT_Address group, double time) {
    Ici *ici = prim_ici_create(IpC_Rte_Req_Ici_Format);
    prim_ici_attr_set(ici, IpC_Rte_Req_Type, IpC_Rte_Req_Type_Membership);
    prim_ici_attr_set(ici, IpC_Rte_Req_Mcast_Group_Address, group);
    prim_ici_attr_set(ici, IpC_Rte_Req_Mcast_Major_Port, 0);
    prim_ici_attr_set(ici, IpC_Rte_Req_Mcast_Minor_Port, 0);
    prim_ici_install(ici);
    prim_intrpt_schedule_remote(time, 0, ip_module);
    prim_ici_install(NULL);
}

/* The node's IP interface list, read once through the record's "address":
 * the address of IP's variable holding the list. */
void gna_multicast_mtu_read(GnaT_Clsvr_Mgr_Sv *sv, NmuPrT_Process_Record *ip) {
    void *list_var = NULL;
    if (!nmu_pr_attr_get(ip, "address", NmuPrC_Pointer, &list_var) || list_var == NULL) return;
    PrgT_List *interfaces = *static_cast<PrgT_List **>(list_var);
    if (prim_prg_list_size(interfaces) <= 0) return;
    const auto *first = static_cast<const IpT_Interface_Info *>(prim_prg_list_access(interfaces, 0));
    if (first != NULL) sv->mtu_sv = first->mtu - 40;
}

}  // namespace

PrgT_List *gna_clsvr_mgr_lan_records_find(Objid node) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node_type", NmuPrC_String, "lan_mac", "node objid",
                            NmuPrC_Objid, node, (const char *)NULL);
    return found;
}

int gna_client_object_is_lan(const GnaT_Clsvr_Mgr_Sv *sv) {
    PrgT_List *found = gna_clsvr_mgr_lan_records_find(sv->my_node_id);
    const int is_lan = prim_prg_list_size(found) > 0 ? 1 : 0;
    prim_prg_list_destroy(found);
    return is_lan;
}

void gna_llm_init(GnaT_Clsvr_Mgr_Sv *sv) {
    sv->sess_wkstn_id = -1;
    sv->last_wkstn_id = 0;
    sv->sess_lan_handle = llm_lan_handle_get(sv->my_node_id);
    PrgT_List *found = gna_clsvr_mgr_lan_records_find(sv->my_node_id);
    if (prim_prg_list_size(found) > 0) {
        double count = 0.0;
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "wkstn count",
                        NmuPrC_Double, &count);
        sv->number_of_wkstns = (int)count;
        sv->node_is_lan = 1;
    } else {
        sv->number_of_wkstns = 1;
        sv->node_is_lan = 0;
    }
    prim_prg_list_destroy(found);
}

void gna_client_nam_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in client nam process:", line1, line2, line3);
}

void gna_passive_video_client_spawn(GnaT_Clsvr_Mgr_Sv *sv) { gna_passive_party_spawn(sv, gna_passive_video_party); }

void gna_passive_voice_client_spawn(GnaT_Clsvr_Mgr_Sv *sv) { gna_passive_party_spawn(sv, gna_passive_voice_party); }

int nam_app_mcast_addr_validate(IpT_Address address) {
    const unsigned first = (address >> 24) & 0xffu, second = (address >> 16) & 0xffu, third = (address >> 8) & 0xffu;
    return first > 224 || second > 0 || third > 0 ? 1 : 0;
}

void gna_multicast_addresses_register(GnaT_Clsvr_Mgr_Sv *sv) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, sv->my_node_id, "protocol",
                            NmuPrC_String, "ip", (const char *)NULL);
    const int count = prim_prg_list_size(found);
    NmuPrT_Process_Record *ip =
        count == 1 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
    prim_prg_list_destroy(found);
    if (count > 1) prim_sim_end("Error: Several ip processes found in the local node.", "", "", "");
    if (ip == NULL) return;
    Objid ip_module = PRIMC_OBJID_INVALID;
    nmu_pr_attr_get(ip, "module objid", NmuPrC_Objid, &ip_module);
    gna_multicast_mtu_read(sv, ip);

    Objid multicasting = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_get(sv->my_objid, "Multicasting Specification", &multicasting) ||
        multicasting == PRIMC_OBJID_INVALID)
        return;
    const int rows = prim_topo_child_count(multicasting, PRIMC_OBJTYPE_COMPOUND_ROW);
    for (int r = 0; r < rows; ++r) {
        const Objid row = prim_topo_child(multicasting, PRIMC_OBJTYPE_COMPOUND_ROW, r);
        double join_time = 0.0;
        prim_ima_obj_attr_get(row, "Joining Time", &join_time);
        Objid addresses = PRIMC_OBJID_INVALID;
        if (!prim_ima_obj_attr_get(row, "Membership Addresses", &addresses) || addresses == PRIMC_OBJID_INVALID)
            continue;
        const int n = prim_topo_child_count(addresses, PRIMC_OBJTYPE_COMPOUND_ROW);
        for (int a = 0; a < n; ++a) {
            char text[PRIMC_TEXT_SIZE] = "";
            prim_ima_obj_attr_text_get(prim_topo_child(addresses, PRIMC_OBJTYPE_COMPOUND_ROW, a),
                                       "Supported Multicast Addresses", text, sizeof text);
            const IpT_Address group = ip_address_create(text);
            const unsigned first = (group >> 24) & 0xffu;
            if (group != IpC_Address_Invalid && first >= 224 && first <= 239 && nam_app_mcast_addr_validate(group))
                gna_multicast_join_schedule(ip_module, group, join_time);
            else
                gna_mcast_addr_invalid_log_write(text);
        }
    }
}
