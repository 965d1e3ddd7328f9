/*
 * ip_auto_addr.cpp: automatic addressing of wired networks and radio
 * subnets (see ip_auto_addr.h).
 *
 * Design: three simulation-wide lists, all plain kernel lists searched
 * linearly (they are used at start-up only):
 *   - the known-address table: IpT_Known_Subnet records, each owning its
 *     IpT_Known_Iface records; a gateway's record is also on the subnet's
 *     gateway list (borrowed there);
 *   - the marks: the rows an addressing pass has handled, so the routers
 *     that come later read the addresses already written;
 *   - the radio subnets already addressed.
 * A network is resolved whole on the first request for one of its rows;
 * every result is written back into the rows with prim_ima_obj_attr_set,
 * and every router reads its rows afterwards. Conflicts end the run before
 * anything more is changed.
 *
 * Two guards beyond the plain walk: a class with no free network left ends
 * the run instead of going on with the unset address, and the next free
 * address stops before the all-ones host part (the network's directed
 * broadcast, which IP would treat as a broadcast destination).
 */
#include "ip_auto_addr.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ip_cmn_rte_table.h"
#include "ip_notif_log_support.h"
#include "nmu_gw.h"
#include "nmu_pr.h"
#include "sim_library.h"

namespace {

const char *const ip3_trace_label = "ip_addresses";
const char *const ip3_unnumbered_label = "ip_interfaces";
// These two texts are compared with the attribute values character by character, so they act as
// markers: a zero text in an address asks for an automatic address and in a mask means that none
// is configured.
const char *const ip3_zero_text = "0.0.0.0";
const char *const ip3_unnumbered_text = "Unnumbered";

// NULL means the table has not been built, while an empty list means it was built and no address
// was known. The difference matters because ip3_known_address_table_build returns at once when the
// pointer is set.
PrgT_List *IpI_Known_Address_Table = NULL;
PrgT_List *IpI_Auto_Addr_Cache = NULL;   /* Objid* of the rows handled */
PrgT_List *IpI_Radio_Subid_Cache = NULL; /* Objid* of the subnets addressed */
// Kept apart from the table pointer, since the table can also come into being through
// ip3_known_subnet_add, without a print.
int ip3_table_printed = 0;
int ip3_cleanup_done = 0;

/* What the pass under way holds, released before a conflict ends the run:
 * the collection of a wired pass; the records found and the pending rows
 * of a radio pass. */
IpT_Interface_Collection *ip3_pass_collection = NULL;
PrgT_List *ip3_pass_found = NULL;
PrgT_List *ip3_pass_pending = NULL;

// Each pointer is cleared once its object is gone, so a second call does nothing. The found list
// is destroyed without freeing its records, whereas the pending pairs were allocated by the radio
// pass and are freed with their list.
void ip3_pass_release(void) {
    if (ip3_pass_collection != NULL) ip3_interface_collection_free(ip3_pass_collection);
    ip3_pass_collection = NULL;
    if (ip3_pass_found != NULL) prim_prg_list_destroy(ip3_pass_found);
    ip3_pass_found = NULL;
    if (ip3_pass_pending != NULL) {
        prim_prg_list_free(ip3_pass_pending);
        prim_prg_list_destroy(ip3_pass_pending);
    }
    ip3_pass_pending = NULL;
}

// Takes the address of the list pointer so that it can be cleared here. The mark functions and the
// searches test for NULL, so the list is created again on the next mark.
void ip3_objid_list_destroy(PrgT_List **list_ptr) {
    if (*list_ptr == NULL) return;
    prim_prg_list_free(*list_ptr);
    prim_prg_list_destroy(*list_ptr);
    *list_ptr = NULL;
}

void ip3_known_table_destroy(void) {
    if (IpI_Known_Address_Table == NULL) return;
    while (prim_prg_list_size(IpI_Known_Address_Table) > 0) {
        IpT_Known_Subnet *s = (IpT_Known_Subnet *)prim_prg_list_remove(IpI_Known_Address_Table, PRGC_LISTPOS_HEAD);
        // The gateway list holds the same record pointers as the interface list, so only the list
        // itself is destroyed. Freeing its elements too would free each gateway record twice.
        prim_prg_list_destroy(s->gateways);
        prim_prg_list_free(s->ifaces);
        prim_prg_list_destroy(s->ifaces);
        prim_prg_mem_free(s);
    }
    prim_prg_list_destroy(IpI_Known_Address_Table);
    IpI_Known_Address_Table = NULL;
}

// Puts every list, pass pointer and flag back to its value at load, so no mark, subnet or printed
// flag of one simulation is seen by the next.
void ip3_auto_addr_reset(void) {
    ip3_pass_release();
    ip3_known_table_destroy();
    ip3_objid_list_destroy(&IpI_Auto_Addr_Cache);
    ip3_objid_list_destroy(&IpI_Radio_Subid_Cache);
    ip3_table_printed = 0;
    ip3_cleanup_done = 0;
}

SIM_LIBRARY_RESET(ip3_auto_addr_reset);

bool ip3_tracing(void) { return prim_prg_odb_ltrace_active(ip3_trace_label) != 0; }

std::string ip3_text(Objid obj, const char *attr) {
    char text[PRIMC_TEXT_SIZE] = "";
    prim_ima_obj_attr_get(obj, attr, text);
    return text;
}

std::string ip3_member_text(const IpT_Net_Trav_Interface *member) {
    char text[512];
    ip3_net_trav_object_string_print(member, NMU_TEXT_BUF(text));
    return text;
}

// The arguments go straight to a C variadic call, so strings must be passed as c_str(), not as
// std::string. A result longer than 255 characters is cut by snprintf.
template <class... A>
std::string ip3_format(const char *fmt, A... args) {
    char line[256];
    std::snprintf(line, sizeof line, fmt, args...);
    return line;
}

/* The row of an interface index of an IP module, or 0x80000001. */
Objid ip3_module_row(Objid ip_module, int index) {
    Objid comp = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_get(ip_module, "ip addr info", &comp) || comp == PRIMC_OBJID_INVALID)
        return PRIMC_OBJID_INVALID;
    // The index comes from an interface table and is checked against the rows that really exist,
    // so callers need to test only for the invalid id.
    if (index < 0 || index >= prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW)) return PRIMC_OBJID_INVALID;
    return prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, index);
}

/* The IP module of a row: the parent of the row's compound attribute. */
Objid ip3_row_module(Objid row) { return prim_topo_parent(prim_topo_parent(row)); }

int ip3_module_gateway(Objid ip_module) {
    // Starts at 0, so a module counts as a gateway only when its attribute reads as 1, the value
    // ip3_known_iface_add tests for.
    int gateway = 0;
    prim_ima_obj_attr_get(ip_module, "gateway", &gateway);
    return gateway;
}

/* The link interface table an IP module keeps in its state (borrowed). */
const PrgT_List *ip3_module_link_table(Objid ip_module) {
    void *addr = NULL;
    // The call yields the address of the module's state variable, not the list, hence the extra
    // dereference below. The table is therefore read as it stands now, and it is NULL if the
    // module has not set it yet.
    prim_ima_obj_svar_get(ip_module, "link_iface_table_ptr", &addr);
    return addr != NULL ? *(PrgT_List **)addr : NULL;
}

/* A member's routing protocol: the simulation's, or its row's own. */
int ip3_member_rte_protocol(Objid row) {
    char name[PRIMC_TEXT_SIZE] = "";
    const int dyn = ip_dyn_rte_protocol_obtain(NMU_TEXT_BUF(name));
    // A protocol chosen for the whole simulation wins over the row. Only the default setting lets
    // the row's own text decide.
    if (dyn != IpC_Dyn_Rte_Default) return dyn;
    const std::string text = ip3_text(row, "routing protocol");
    static const struct {
        const char *name;
        int protocol;
    } known[] = {{"RIP", IpC_Intf_Rte_Proto_Rip},     {"IGRP", IpC_Intf_Rte_Proto_Igrp},
                 {"EIGRP", IpC_Intf_Rte_Proto_Eigrp}, {"OSPF", IpC_Intf_Rte_Proto_Ospf},
                 {"BGP", IpC_Intf_Rte_Proto_Bgp},     {"None", IpC_Intf_Rte_Proto_None}};
    for (const auto &k : known)
        if (text == k.name) return k.protocol;
    // A name outside the built-in list is looked up as a custom routing protocol.
    return ip_cmn_rte_table_custom_rte_protocol_id_get(text.c_str());
}

/* The class whose default network fits n interfaces. */
int ip3_class_for_count(int n) {
    if (n < 200) return IpC_Address_Class_C;
    if (n < 40000) return IpC_Address_Class_B;
    return IpC_Address_Class_A;
}

/* Builds and prints the table on the first request of the simulation. */
void ip3_known_table_ensure(void) {
    ip3_known_address_table_build();
    if (!ip3_table_printed) {
        ip3_table_printed = 1;
        ip3_known_address_table_print();
    }
}

IpT_Known_Subnet *ip3_known_subnet_obtain(IpT_Address network, IpT_Address mask) {
    IpT_Known_Subnet *s = ip3_known_subnet_find(network, mask);
    return s != NULL ? s : ip3_known_subnet_add(network, mask);
}

/* Takes the members' rows from their modules' link interface tables; a
 * member whose module has no table, or whose link the table does not map,
 * is dropped (it has no row to read or write). */
void ip3_collection_rows_resolve(IpT_Interface_Collection *collection) {
    PrgT_List *members = collection->members;
    // The index moves on only when a member is kept, because removing one shifts the next member
    // into the current position.
    for (int i = 0; i < prim_prg_list_size(members);) {
        IpT_Net_Trav_Interface *m = (IpT_Net_Trav_Interface *)prim_prg_list_access(members, i);
        const PrgT_List *table = ip3_module_link_table(m->ip_module);
        const int index = table != NULL ? ip3_link_iface_index_from_link(table, m->link) : -1;
        const Objid row = index >= 0 ? ip3_module_row(m->ip_module, index) : PRIMC_OBJID_INVALID;
        if (row == PRIMC_OBJID_INVALID) {
            // Once removed from the list, the member is no longer reached by the collection, so it
            // has to be released here.
            ip3_net_trav_interface_dealloc(prim_prg_list_remove(members, i));
            continue;
        }
        m->index = index;
        m->row = row;
        m->routing_protocol = ip3_member_rte_protocol(row);
        i++;
    }
}

/* Masks and routing protocols must agree; answers the mask (0 when no
 * member has one). */
IpT_Address ip3_collection_mask_check(const IpT_Interface_Collection *collection) {
    // Zero doubles as "no mask seen yet". The text of the first mask is kept beside it because the
    // error message quotes both masks as they were configured.
    IpT_Address mask = 0;
    std::string mask_text;
    int ref_set = 0, ref_protocol = 0;
    for (int i = 0; i < prim_prg_list_size(collection->members); i++) {
        const IpT_Net_Trav_Interface *m = (const IpT_Net_Trav_Interface *)prim_prg_list_access(collection->members, i);
        const std::string text = ip3_text(m->row, "subnet mask");
        if (text != ip3_zero_text) {
            const IpT_Address value = ip_address_create(text.c_str());
            if (mask == 0) {
                mask = value;
                mask_text = text;
            } else if (value != mask) {
                ip3_auto_addr_error(
                    ip3_format("Incompatible subnet masks used: (%s) and (%s)", text.c_str(), mask_text.c_str())
                        .c_str(),
                    "check interfaces of following node and link against neighbors:", ip3_member_text(m).c_str());
            }
        }
        // Routing protocols are compared among gateways only; a host on the network takes part in
        // the mask check alone.
        if (m->gateway != 1) continue;
        if (!ref_set) {
            ref_set = 1;
            ref_protocol = m->routing_protocol;
        } else if (m->routing_protocol != ref_protocol) {
            // The log entry must come first, since the error call below ends the run.
            ipnl_cfgerr_rte_proto_inconsistency(m->node, m->index);
            ip3_auto_addr_error("Incompatible routing protocols have been configured. ",
                                "Check the following router interface against neighbor routers' interfaces:",
                                ip3_member_text(m).c_str());
        }
    }
    return mask;
}

/* The network of the configured members (0 when none is configured); may
 * set the mask from the first address's class. */
IpT_Address ip3_collection_network_check(const IpT_Interface_Collection *collection, IpT_Address *mask_ptr) {
    IpT_Address network = 0;
    for (int i = 0; i < prim_prg_list_size(collection->members); i++) {
        const IpT_Net_Trav_Interface *m = (const IpT_Net_Trav_Interface *)prim_prg_list_access(collection->members, i);
        const std::string text = ip3_text(m->row, "address");
        // Members waiting for an address and unnumbered members say nothing about the network, so
        // they cannot cause a conflict here.
        if (text == ip3_zero_text || text == ip3_unnumbered_text) continue;
        const IpT_Address address = ip_address_create(text.c_str());
        // The class default is used only if no member has a mask, because the mask check has
        // already gone over the whole collection. From then on the later addresses are verified
        // against this mask.
        if (*mask_ptr == 0) {
            *mask_ptr = ip_default_smask_create(address);
        } else if (!ip_smask_address_verify(address, *mask_ptr)) {
            ip3_auto_addr_error(ip3_format("address (%s) and subnet mask (%s) conflict.", text.c_str(),
                                           ip_address_dotted(*mask_ptr).c_str())
                                    .c_str(),
                                "Check following interface and its neighbors:", ip3_member_text(m).c_str());
        }
        const IpT_Address own = address & *mask_ptr;
        if (network == 0) {
            network = own;
        } else if (own != network) {
            ip3_auto_addr_error(ip3_format("Incompatible subnet addresses used on same network: (%s) and (%s)",
                                           ip_address_dotted(network).c_str(), ip_address_dotted(own).c_str())
                                    .c_str(),
                                NULL, NULL);
        }
    }
    return network;
}

// Marked as not returning, so the callers may use the address after their check without handling
// the invalid value again.
PRIM_NORETURN void ip3_no_more_addresses(IpT_Address network) {
    ip3_auto_addr_error(
        ip3_format("No more addresses available in subnet (%s)\n", ip_address_dotted(network).c_str()).c_str(), NULL,
        NULL);
}

void ip3_known_iface_list_print(const PrgT_List *list) {
    for (int i = 0; i < prim_prg_list_size(list); i++) {
        const IpT_Known_Iface *k = (const IpT_Known_Iface *)prim_prg_list_access(list, i);
        std::printf("ADDR (%s), OBJID (%d)\n", ip_address_dotted(k->address).c_str(), (int)k->row);
    }
}

}  // namespace

/* ---- entry points ---- */

int ip3_addr_resolve(Objid row, int intf_index, PrgT_List *link_iface_table, int rte_protocol, int *unnumbered_ptr,
                     PrgT_List *intf_list, Objid *link_ptr) {
    // The link is handed back before any of the early returns, so the caller gets it even when no
    // address is assigned.
    const Objid link = ip3_link_iface_link_from_index(link_iface_table, intf_index, 0);
    *link_ptr = link;
    // The callee only ever sets the flag to 1 and does not clear it, so the caller must pass it in
    // as 0. Otherwise the test below would return before the row is addressed.
    const int unnumbered_result =
        ip_unnumbered_address_resolve(row, intf_index, link_iface_table, rte_protocol, unnumbered_ptr, intf_list, link);
    if (*unnumbered_ptr == 1) return unnumbered_result;
    ip3_known_table_ensure();
    // An earlier pass, started from another router on the same network, may have handled this row
    // already. Its attributes then hold the outcome and the network is not walked again.
    if (ip3_auto_addr_iface_visited(row)) return -1;
    // A row without a link has no network to walk. It is left unchanged and unmarked, and 0 tells
    // the caller that nothing was resolved, against -1 for a row that was handled.
    if (link == PRIMC_OBJID_INVALID) return 0;

    const Objid ip_module = ip3_row_module(row);
    IpT_Interface_Collection *collection = ip3_pass_collection = ip3_interface_collection_create();
    IpT_Net_Trav_Interface *start = ip3_net_trav_interface_create();
    start->node = prim_topo_parent(ip_module);
    start->link = link;
    start->ip_module = ip_module;
    start->row = row;
    start->index = intf_index;
    // Used as a yes or no question: no result list is passed, and -1 is taken to mean that the
    // start node has an IP process registered as a gateway. Only then does the start carry a
    // routing protocol into the walk.
    if (nmu_pr_process_discover(PRIMC_OBJID_INVALID, NULL, "node objid", NmuPrC_Objid, start->node, "protocol",
                                NmuPrC_String, "ip", "gateway node", NmuPrC_String, "gateway",
                                (const char *)NULL) == -1) {
        start->gateway = 1;
        start->routing_protocol = rte_protocol;
    }
    // The start is put through the handler by hand, as the walk reports what it finds from there
    // on. Its node and link are then noted as visited so that the walk does not come back over
    // them.
    ip3_net_trav_collection_handler(collection, start);
    ip3_net_trav_interface_visited_list_add(collection, start->node, start->link);
    nmu_gw(start, ip3_net_trav_neighbor_query, ip3_net_trav_object_useful_query, ip3_net_trav_collection_handler,
           collection, ip3_net_trav_through_neighbor_query, ip3_net_trav_interface_dealloc);
    // The collection is still used after this, so it must hold its own copy of the start and not
    // this pointer.
    ip3_net_trav_interface_dealloc(start);
    ip3_collection_rows_resolve(collection);
    // Both checks come before the first write of an address, so a conflict leaves the members'
    // rows as they were configured. The mask check must run first because the network check
    // depends on its result and may fill it in.
    IpT_Address mask = ip3_collection_mask_check(collection);
    IpT_Address network = ip3_collection_network_check(collection, &mask);
    // No member has a configured address, so the network is chosen by size: 3 members take the
    // first free class C network with 255.255.255.0. A mask configured without any address gives
    // way to the class default here.
    if (network == 0) {
        const int addr_class = ip3_class_for_count(prim_prg_list_size(collection->members));
        network = ip3_next_available_subnet_checked(addr_class);
        mask = ip_default_smask_from_class(addr_class);
    }
    ip3_interface_collection_addr_assign(collection, network, mask);
    ip3_pass_release();
    return -1;
}

void ip3_addr_unconn_node_create(Objid row, int intf_index, PrgT_List *) {
    IpT_Interface_Collection *collection = ip3_pass_collection = ip3_interface_collection_create();
    IpT_Net_Trav_Interface *member = ip3_net_trav_interface_create();
    member->ip_module = ip3_row_module(row);
    member->node = prim_topo_parent(member->ip_module);
    member->row = row;
    member->index = intf_index;
    // A collection with a single member lets this case share ip3_interface_collection_addr_assign
    // with the walked networks.
    prim_prg_list_insert(collection->members, member, PRGC_LISTPOS_TAIL);
    ip3_net_trav_interface_visited_list_add(collection, member->node, PRIMC_OBJID_INVALID);
    ip3_known_table_ensure();
    // The row gets a whole class C network to itself, since it shares no link with any other
    // interface.
    const IpT_Address network = ip3_next_available_subnet_checked(IpC_Address_Class_C);
    ip3_interface_collection_addr_assign(collection, network, ip_default_smask_from_class(IpC_Address_Class_C));
    ip3_pass_release();
}

void ip3_auto_addr_cleanup(void) {
    if (ip3_cleanup_done) return;
    ip3_cleanup_done = 1;
    // Only the marks go; the known-address table and the list of radio subnets stay in place.
    ip3_auto_addr_cache_free();
}

/* ---- unnumbered interfaces ---- */

int ip_unnumbered_address_resolve(Objid row, int intf_index, PrgT_List *, int rte_protocol, int *unnumbered_ptr,
                                  PrgT_List *intf_list, Objid link) {
    const std::string address = ip3_text(row, "address");
    const bool trace = prim_prg_odb_ltrace_active(ip3_unnumbered_label) != 0;
    if (trace)
        prim_prg_odb_print_minor(
            ip3_format("Read Ip Interface = %s and interface number = %d", address.c_str(), intf_index).c_str(),
            (const char *)NULL);
    if (address != ip3_unnumbered_text) return 0;
    // Without OSPF an unnumbered interface is turned into one that waits for an automatic address.
    // The flag stays unset, so ip3_addr_resolve goes on and treats the row like the others.
    if (rte_protocol != IpC_Intf_Rte_Proto_Ospf) {
        prim_ima_obj_attr_set(row, "address", ip3_zero_text);
        return 0;
    }
    *unnumbered_ptr = 1;
    // The interface still counts as unnumbered, but with no link it gets no address and its row
    // keeps the text it had.
    if (link == PRIMC_OBJID_INVALID) {
        if (trace) prim_prg_odb_print_minor("Link Objid = Invalid", (const char *)NULL);
        return 0;
    }
    // The number is the current size of the list, so the addresses differ between interfaces only
    // if the caller adds an entry to the list between two calls.
    const int count = intf_list != NULL ? prim_prg_list_size(intf_list) : 0;
    char addr_text[IpC_Address_Text_Size], mask_text[IpC_Address_Text_Size];
    ip_unnumbered_iface_address_assign(count, NMU_TEXT_BUF(addr_text), NMU_TEXT_BUF(mask_text));
    if (trace)
        prim_prg_odb_print_minor(
            ip3_format("Printing address = %s and interface number = %d", addr_text, count).c_str(),
            (const char *)NULL);
    prim_ima_obj_attr_set(row, "address", (const char *)addr_text);
    prim_ima_obj_attr_set(row, "subnet mask", (const char *)mask_text);
    return -1;
}

void ip_unnumbered_iface_address_assign(int count, NmuT_Text_Buf addr_buf, NmuT_Text_Buf mask_buf) {
    ip_address_print(addr_buf, (IpT_Address)(count + 1) * 256u);
    ip_address_print(mask_buf, IpI_Broadcast_Addr);
}

/* ---- known-address table ---- */

void ip3_known_address_table_build(void) {
    if (IpI_Known_Address_Table != NULL) return;
    // Created before the search so that the pointer is set even if no module or address is found;
    // later calls then return at once.
    IpI_Known_Address_Table = prim_prg_list_create();
    PrgT_List *found = ip3_pass_found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "protocol", NmuPrC_String, "ip", (const char *)NULL);
    for (int i = 0; i < prim_prg_list_size(found); i++) {
        Objid ip_module = PRIMC_OBJID_INVALID;
        nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(found, i), "module objid", NmuPrC_Objid,
                        &ip_module);
        Objid comp = PRIMC_OBJID_INVALID;
        // A module without an id or without the address attribute has no rows to read and is
        // passed over.
        if (ip_module == PRIMC_OBJID_INVALID || !prim_ima_obj_attr_get(ip_module, "ip addr info", &comp)) continue;
        const int rows = prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW);
        for (int r = 0; r < rows; r++)
            ip3_known_address_table_add(prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, r));
    }
    ip3_pass_release();
}

void ip3_known_address_table_add(Objid row) {
    const std::string address_text = ip3_text(row, "address");
    if (address_text == ip3_zero_text || address_text == ip3_unnumbered_text) return;
    const IpT_Address address = ip_address_create(address_text.c_str());
    if (address == IpC_Address_Invalid || (address & 0xffu) == 0) return;
    std::string mask_text = ip3_text(row, "subnet mask");
    IpT_Address mask;
    if (mask_text == ip3_zero_text) {
        mask = ip_default_smask_create(address);
        mask_text = ip_address_dotted(mask);
        prim_ima_obj_attr_set(row, "subnet mask", mask_text.c_str());
    } else {
        mask = ip_address_create(mask_text.c_str());
    }
    IpT_Known_Subnet *subnet = ip3_known_subnet_obtain(address & mask, mask);
    // Duplicates are looked for among configured addresses of the same network and mask. Addresses
    // given out later need no such test, because ip3_next_available_address skips the recorded
    // ones.
    if (ip3_known_iface_find(subnet, address) != NULL)
        ip3_auto_addr_error(
            ip3_format("Configuration Error: address (%s), mask (%s)", address_text.c_str(), mask_text.c_str()).c_str(),
            "appears more than once.", NULL);
    ip3_known_iface_add(row, subnet, address, ip3_module_gateway(ip3_row_module(row)));
}

void ip3_known_address_table_print(void) {
    if (!ip3_tracing()) return;
    if (IpI_Known_Address_Table == NULL) {
        std::printf("Known address table is empty.\n");
        return;
    }
    for (int i = 0; i < prim_prg_list_size(IpI_Known_Address_Table); i++) {
        const IpT_Known_Subnet *s = (const IpT_Known_Subnet *)prim_prg_list_access(IpI_Known_Address_Table, i);
        std::printf("\n----------- subnet: ADDR (%s), MASK (%s) -------------\n", ip_address_dotted(s->network).c_str(),
                    ip_address_dotted(s->mask).c_str());
        if (prim_prg_list_size(s->ifaces) == 0)
            std::printf("No known interface addresses\n");
        else
            ip3_known_iface_list_print(s->ifaces);
        std::printf("Interfaces of Gateway(s)\n");
        if (prim_prg_list_size(s->gateways) == 0)
            std::printf("No known gateway interface addresses\n");
        else
            ip3_known_iface_list_print(s->gateways);
        std::printf("\n----------------------------------------------------------------------\n\n");
    }
}

PrgT_List *ip3_known_address_table(void) { return IpI_Known_Address_Table; }

IpT_Known_Subnet *ip3_known_subnet_add(IpT_Address network, IpT_Address mask) {
    // Creates the table when needed, which also makes ip3_known_address_table_build see it as
    // built. The configured addresses must therefore be read in before the first subnet is added
    // this way.
    if (IpI_Known_Address_Table == NULL) IpI_Known_Address_Table = prim_prg_list_create();
    IpT_Known_Subnet *s = (IpT_Known_Subnet *)prim_prg_mem_alloc(sizeof(IpT_Known_Subnet));
    s->network = network;
    s->mask = mask;
    s->ifaces = prim_prg_list_create();
    s->gateways = prim_prg_list_create();
    prim_prg_list_insert(IpI_Known_Address_Table, s, PRGC_LISTPOS_TAIL);
    return s;
}

// IpC_Address_Invalid as the mask matches any mask, which the search for a free network uses: a
// network known under any mask is taken. With a real mask both values must agree.
IpT_Known_Subnet *ip3_known_subnet_find(IpT_Address network, IpT_Address mask) {
    const int n = IpI_Known_Address_Table ? prim_prg_list_size(IpI_Known_Address_Table) : 0;
    for (int i = 0; i < n; i++) {
        IpT_Known_Subnet *s = (IpT_Known_Subnet *)prim_prg_list_access(IpI_Known_Address_Table, i);
        if (s->network == network && (mask == IpC_Address_Invalid || s->mask == mask)) return s;
    }
    return NULL;
}

// The record belongs to the interface list; the gateway list only borrows it. No check for an
// address already present is made here, so the caller must have made sure that it is new.
IpT_Known_Iface *ip3_known_iface_add(Objid row, IpT_Known_Subnet *subnet, IpT_Address address, int gateway) {
    IpT_Known_Iface *k = (IpT_Known_Iface *)prim_prg_mem_alloc(sizeof(IpT_Known_Iface));
    k->address = address;
    k->row = row;
    prim_prg_list_insert(subnet->ifaces, k, PRGC_LISTPOS_TAIL);
    if (gateway == 1) prim_prg_list_insert(subnet->gateways, k, PRGC_LISTPOS_TAIL);
    return k;
}

IpT_Known_Iface *ip3_known_iface_find(const IpT_Known_Subnet *subnet, IpT_Address address) {
    for (int i = 0; i < prim_prg_list_size(subnet->ifaces); i++) {
        IpT_Known_Iface *k = (IpT_Known_Iface *)prim_prg_list_access(subnet->ifaces, i);
        if (k->address == address) return k;
    }
    return NULL;
}

// Answers the gateway recorded first for the network, or the invalid address if the network is
// unknown or has no gateway. It does not build the table, so before the first build it finds
// nothing.
IpT_Address ip3_known_gateway_iface_any(IpT_Address address, IpT_Address mask) {
    const IpT_Known_Subnet *s = ip3_known_subnet_find(address & mask, mask);
    if (s == NULL || prim_prg_list_size(s->gateways) == 0) return IpC_Address_Invalid;
    return ((const IpT_Known_Iface *)prim_prg_list_access(s->gateways, 0))->address;
}

/* ---- free networks and addresses ---- */

IpT_Address ip3_next_available_subnet_address(int addr_class) {
    IpT_Address candidate;
    switch (addr_class) {
    case IpC_Address_Class_A:
        candidate = 0x01000000u;
        break;
    case IpC_Address_Class_B:
        candidate = 0x80000000u;
        break;
    case IpC_Address_Class_C:
        candidate = 0xc0000000u;
        break;
    default:
        return IpC_Address_Invalid;
    }
    // An increment result of 0 means the class has no further network, and the caller gets the
    // invalid address.
    while (ip3_known_subnet_find(candidate, IpC_Address_Invalid) != NULL)
        if (ip_net_address_increment(&candidate, addr_class) == 0) return IpC_Address_Invalid;
    return candidate;
}

IpT_Address ip3_next_available_subnet_checked(int addr_class) {
    const IpT_Address network = ip3_next_available_subnet_address(addr_class);
    if (network == IpC_Address_Invalid) {
        const char letter = addr_class == IpC_Address_Class_A ? 'A' : addr_class == IpC_Address_Class_B ? 'B' : 'C';
        ip3_auto_addr_error(ip3_format("No more networks available in class (%c)", letter).c_str(), NULL, NULL);
    }
    return network;
}

// Searches upward from the network address each time and so returns the lowest free address. It
// does not record it; without a following ip3_known_iface_add the next call would return the same
// one.
IpT_Address ip3_next_available_address(const IpT_Known_Subnet *subnet) {
    IpT_Address address = subnet->network;
    const IpT_Address host_bits = ~subnet->mask;
    for (;;) {
        if (ip_address_increment(&address, subnet->mask) == 0) return IpC_Address_Invalid;
        if (host_bits != 0 && (address & host_bits) == host_bits) return IpC_Address_Invalid;
        if (ip3_known_iface_find(subnet, address) == NULL) return address;
    }
}

/* ---- addressing a collection ---- */

void ip3_interface_collection_addr_assign(IpT_Interface_Collection *collection, IpT_Address network, IpT_Address mask) {
    // The network is recorded even if all members turn out to be configured, so it is not handed
    // out as free later.
    IpT_Known_Subnet *subnet = ip3_known_subnet_obtain(network, mask);
    const int n = prim_prg_list_size(collection->members);
    if (ip3_tracing())
        std::printf("\n\n\n--------- Assigning Addresses for collection with (%d) interfaces. ---------\n", n);
    for (int i = 0; i < n; i++) {
        const IpT_Net_Trav_Interface *m = (const IpT_Net_Trav_Interface *)prim_prg_list_access(collection->members, i);
        // Any text other than the zero address is kept, including that of an unnumbered interface.
        if (ip3_text(m->row, "address") != ip3_zero_text) {
            ip3_interface_addr_leave(m);
        } else {
            const IpT_Address address = ip3_next_available_address(subnet);
            if (address == IpC_Address_Invalid) ip3_no_more_addresses(network);
            ip3_interface_addr_assign(m, address, mask);
            ip3_known_iface_add(m->row, subnet, address, ip3_module_gateway(m->ip_module));
        }
        // Configured members are marked too, which spares their routers a second walk of the same
        // network.
        ip3_auto_addr_iface_mark(m->row);
    }
}

void ip3_interface_addr_assign(const IpT_Net_Trav_Interface *member, IpT_Address address, IpT_Address mask) {
    prim_ima_obj_attr_set(member->row, "address", ip_address_dotted(address).c_str());
    prim_ima_obj_attr_set(member->row, "subnet mask", ip_address_dotted(mask).c_str());
    if (ip3_tracing()) ip3_net_trav_object_print(member);
}

void ip3_interface_addr_leave(const IpT_Net_Trav_Interface *member) {
    if (!ip3_tracing()) return;
    std::printf("\nDid not change:");
    ip3_net_trav_object_print(member);
}

/* ---- radio subnets ---- */

void ip3_radio_address_resolve(PrgT_List *, Objid subnet, Objid) {
    if (ip3_radio_subnet_assigned(subnet)) return;
    ip3_known_table_ensure();
    PrgT_List *found = ip3_pass_found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "subnet", NmuPrC_Objid, subnet, "protocol", NmuPrC_String, "ip",
                            "protocol type", NmuPrC_String, "radio ip", (const char *)NULL);
    // Counted before the loop empties the list. The count includes processes that are skipped
    // later for lack of a radio interface or row.
    const int n = prim_prg_list_size(found);
    const int addr_class = ip3_class_for_count(n);
    // Only a first choice: it holds until a configured row is met, whose network then replaces it.
    IpT_Address network = ip3_next_available_subnet_checked(addr_class);
    IpT_Address mask = ip_default_smask_from_class(addr_class);
    if (ip3_tracing())
        std::printf("\n\n\n--------- Resolving IP Addresses for collection with (%d) radio interfaces. ---------\n", n);
    PrgT_List *pending = ip3_pass_pending = prim_prg_list_create(); /* the rows addressed before the network was set */
    int configured_met = 0;
    while (prim_prg_list_size(found) > 0) {
        NmuPrT_Process_Record *record = (NmuPrT_Process_Record *)prim_prg_list_remove(found, PRGC_LISTPOS_HEAD);
        PrgT_List *table = NULL;
        Objid ip_module = PRIMC_OBJID_INVALID;
        nmu_pr_attr_get(record, "radio interface list", NmuPrC_Pointer, &table);
        nmu_pr_attr_get(record, "module objid", NmuPrC_Objid, &ip_module);
        if (table == NULL || prim_prg_list_size(table) == 0) continue;
        // Only the first radio interface of a module is addressed here. The others are merely
        // checked at the end of the round.
        const Objid row =
            ip3_module_row(ip_module, ((const IpT_Link_Iface_Entry *)prim_prg_list_access(table, 0))->index);
        if (row == PRIMC_OBJID_INVALID) continue;
        const std::string mask_text = ip3_text(row, "subnet mask");
        const std::string address_text = ip3_text(row, "address");
        const bool configured = address_text != ip3_zero_text;
        const IpT_Address address = configured ? ip_address_create(address_text.c_str()) : 0;
        // A row without an address counts as belonging to the current network, so the assign
        // function does not report it as moved.
        IpT_Address own_network = configured ? address & mask : network;
        if (configured && !configured_met) {
            configured_met = 1;
            if (mask_text == ip3_zero_text) {
                prim_ima_obj_attr_set(row, "subnet mask", ip_address_dotted(mask).c_str());
            } else if (ip_address_create(mask_text.c_str()) != mask) {
                mask = ip_address_create(mask_text.c_str());
                // The network was computed with the old mask above and has to be taken again with
                // the row's own mask.
                own_network = address & mask;
            }
            network = own_network;
        } else if (configured && own_network == network) {
            prim_ima_obj_attr_set(row, "subnet mask", ip_address_dotted(mask).c_str());
        } else {
            // Reached by rows without an address and by configured rows outside the chosen
            // network. The latter lose their address, and a warning names the old and the new one.
            ip3_radio_interface_addr_assign(row, ip_module, network, own_network, mask);
            // Before the first configured row only rows without an address get here, so the
            // pending list holds no configured ones. Row and module are both kept, as both are
            // needed to assign again.
            if (!configured_met) {
                Objid *pair = (Objid *)prim_prg_mem_alloc(2 * sizeof(Objid));
                pair[0] = row;
                pair[1] = ip_module;
                prim_prg_list_insert(pending, pair, PRGC_LISTPOS_TAIL);
            }
        }
        for (int k = 1; k < prim_prg_list_size(table); k++) {
            const Objid other =
                ip3_module_row(ip_module, ((const IpT_Link_Iface_Entry *)prim_prg_list_access(table, k))->index);
            if (other == PRIMC_OBJID_INVALID) continue;
            // Further radio interfaces get no automatic address; one that lacks a mask or an
            // address only leads to a warning.
            if (ip3_text(other, "subnet mask") == ip3_zero_text || ip3_text(other, "address") == ip3_zero_text)
                ipnl_protwarn_radio_staticassignment_req();
        }
    }
    /* Rows addressed before a configured row set the network move into it,
     * as rows of its own that never had a configured address. */
    for (int i = 0; configured_met && i < prim_prg_list_size(pending); i++) {
        const Objid *pair = (const Objid *)prim_prg_list_access(pending, i);
        ip3_radio_interface_addr_assign(pair[0], pair[1], network, network, mask);
    }
    ip3_pass_release();
    ip3_radio_subnet_mark(subnet);
}

// The two networks tell the cases apart: equal means a plain assignment, different means that a
// configured address is replaced and must be reported.
void ip3_radio_interface_addr_assign(Objid row, Objid ip_module, IpT_Address network, IpT_Address own_network,
                                     IpT_Address mask) {
    IpT_Known_Subnet *subnet = ip3_known_subnet_obtain(network, mask);
    const IpT_Address address = ip3_next_available_address(subnet);
    if (address == IpC_Address_Invalid) ip3_no_more_addresses(network);
    prim_ima_obj_attr_set(row, "subnet mask", ip_address_dotted(mask).c_str());
    const std::string new_text = ip_address_dotted(address);
    if (own_network == network) {
        prim_ima_obj_attr_set(row, "address", new_text.c_str());
    } else {
        // Read before the write below, as the warning needs the address that is about to be
        // overwritten.
        const std::string old_text = ip3_text(row, "address");
        prim_ima_obj_attr_set(row, "address", new_text.c_str());
        ipnl_protwarn_radio_static_reassign(old_text.c_str(), new_text.c_str());
    }
    ip3_known_iface_add(row, subnet, address, ip3_module_gateway(ip_module));
}

// Set after the whole subnet is addressed, so the other radio processes of the subnet return at
// once from ip3_radio_address_resolve.
void ip3_radio_subnet_mark(Objid subnet) {
    if (IpI_Radio_Subid_Cache == NULL) IpI_Radio_Subid_Cache = prim_prg_list_create();
    Objid *mark = (Objid *)prim_prg_mem_alloc(sizeof(Objid));
    *mark = subnet;
    prim_prg_list_insert(IpI_Radio_Subid_Cache, mark, PRGC_LISTPOS_TAIL);
}

int ip3_radio_subnet_assigned(Objid subnet) {
    // A list not yet created counts as empty, so the first query needs no set-up.
    const int n = IpI_Radio_Subid_Cache ? prim_prg_list_size(IpI_Radio_Subid_Cache) : 0;
    for (int i = 0; i < n; i++)
        if (*(const Objid *)prim_prg_list_access(IpI_Radio_Subid_Cache, i) == subnet) return 1;
    return 0;
}

/* ---- marks ---- */

void ip3_auto_addr_iface_mark(Objid row) {
    if (IpI_Auto_Addr_Cache == NULL) IpI_Auto_Addr_Cache = prim_prg_list_create();
    Objid *mark = (Objid *)prim_prg_mem_alloc(sizeof(Objid));
    *mark = row;
    prim_prg_list_insert(IpI_Auto_Addr_Cache, mark, PRGC_LISTPOS_TAIL);
}

int ip3_auto_addr_iface_visited(Objid row) {
    const int n = IpI_Auto_Addr_Cache ? prim_prg_list_size(IpI_Auto_Addr_Cache) : 0;
    for (int i = 0; i < n; i++)
        if (*(const Objid *)prim_prg_list_access(IpI_Auto_Addr_Cache, i) == row) return 1;
    return 0;
}

void ip3_auto_addr_cache_free(void) { ip3_objid_list_destroy(&IpI_Auto_Addr_Cache); }

/* ---- errors and traces ---- */

void ip3_auto_addr_error(const char *line1, const char *line2, const char *line3) {
    // The pass is released before the texts are used, so they must not point into the collection
    // or its lists. The callers pass string temporaries, which live until the call is over.
    ip3_pass_release();
    prim_sim_end("IP Address Configuration Error:", line1 ? line1 : "", line2 ? line2 : "", line3 ? line3 : "");
}

// Only traces the two interfaces; unlike ip3_auto_addr_error it neither ends the run nor releases
// the pass.
void ip3_addressing_conflict(const IpT_Net_Trav_Interface *first, IpT_Address first_addr,
                             const IpT_Net_Trav_Interface *second, IpT_Address second_addr) {
    if (!ip3_tracing()) return;
    std::printf("\n***************************\n");
    std::printf("Addressing Conflict Between:\n");
    std::printf("First Interface with address (%s)\n", ip_address_dotted(first_addr).c_str());
    ip3_net_trav_object_print(first);
    std::printf("\nSecond Interface with address (%s)\n", ip_address_dotted(second_addr).c_str());
    ip3_net_trav_object_print(second);
}
