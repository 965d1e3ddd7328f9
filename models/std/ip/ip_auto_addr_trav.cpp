/*
 * ip_auto_addr_trav.cpp: network and node traversal for IP auto-addressing
 * (ip3_net_trav_*, ip3_node_trav_*, the link and radio interface tables).
 *
 * Network traversal: nmu_gw walks from one interface record to records
 * {neighbouring node, link}. A node is left once (the visited nodes); a
 * (node, link) pair is listed once (the visited interfaces); an IP node is
 * left only over the links of the interface it was entered by, so the walk
 * never crosses an IP node into another network. Every node with IP met is
 * collected.
 *
 * Node traversal: nmu_gw walks from a transceiver over the node's packet
 * streams, against their direction from a transmitter and with it from a
 * receiver, and stops at the first stream that reaches the IP module; it
 * never walks through IP or IPX. The walk ends at transceivers of the other
 * kind (a transmitter-side walk at receivers, queues and external systems).
 *
 * Other nodes are read through the process registry ("ip" and "ipx"
 * records) and through the IP module's state variable
 * "link_iface_table_ptr". Records come from kernel pools that live for the
 * process, so the package keeps nothing per simulation.
 */
#include "ip_auto_addr_trav.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "nmu_gw.h"
#include "nmu_pr.h"

namespace {

// NULL means the pool is not defined yet. ip3_pool_alloc fills the handle on the first allocation
// and nothing resets it, so each later request, in whatever run of the process, draws from the
// same pool.
Pmohandle ip3_entry_pool = NULL;
Pmohandle ip3_interface_pool = NULL;
Pmohandle ip3_node_pool = NULL;
Pmohandle ip3_node_trav_pool = NULL;

/* Returns a new zeroed object of the named pool, defined on first use. */
void *ip3_pool_alloc(Pmohandle *pool, const char *name, size_t size) {
    // The name and object size count only on the first call for a handle, so a handle must be used
    // with a single record type for its whole life.
    if (*pool == NULL) *pool = prim_prg_pmo_define(name, size, 64);
    return prim_prg_pmo_alloc(*pool);
}

/* Borrows: the first registry record of node with that "protocol", or
 * NULL. */
NmuPrT_Process_Record *ip3_node_protocol_record(Objid node, const char *protocol) {
    PrgT_List found{};
    prim_prg_list_init(&found);
    NmuPrT_Process_Record *record = NULL;
    // The discovery calls here report a match with -1, which doubles as "true" throughout this
    // package. Position 0 is read only after a match, and the record stays the registry's
    // property: callers read attributes from it and must not free it.
    if (nmu_pr_process_discover(PRIMC_OBJID_INVALID, &found, "node objid", NmuPrC_Objid, node, "protocol",
                                NmuPrC_String, protocol, (const char *)NULL) == -1)
        record = (NmuPrT_Process_Record *)prim_prg_list_access(&found, 0);
    prim_prg_list_init(&found); /* releases the list's storage */
    return record;
}

/* The "module objid" of the node's record of that protocol, or
 * 0x80000001. */
Objid ip3_node_protocol_module(Objid node, const char *protocol) {
    // The invalid id stands both for a node without that protocol and for a record whose attribute
    // cannot be read, so callers need one test only.
    Objid module = PRIMC_OBJID_INVALID;
    NmuPrT_Process_Record *record = ip3_node_protocol_record(node, protocol);
    if (record != NULL) nmu_pr_attr_get(record, "module objid", NmuPrC_Objid, &module);
    return module;
}

/* Borrows: the link interface table that an IP module keeps in its state
 * variable "link_iface_table_ptr", or NULL. */
const PrgT_List *ip3_module_link_iface_table(Objid ip_module) {
    // The kernel hands back the address of the state variable, not its value, hence the extra
    // dereference below. NULL can therefore come from a missing variable or from a module whose
    // table pointer is still NULL.
    void *addr = NULL;
    prim_ima_obj_svar_get(ip_module, "link_iface_table_ptr", &addr);
    return addr != NULL ? *(PrgT_List **)addr : NULL;
}

IpT_Link_Iface_Entry *ip3_table_entry(const PrgT_List *table, int pos) {
    return (IpT_Link_Iface_Entry *)prim_prg_list_access(table, pos);
}

/* Consumes every interface record of list (the list stays, empty). */
void ip3_interface_list_empty(PrgT_List *list) {
    while (prim_prg_list_size(list) > 0) ip3_net_trav_interface_dealloc(prim_prg_list_remove(list, PRGC_LISTPOS_HEAD));
}

/* Consumes list with every record in it, through dealloc. */
void ip3_record_list_free(PrgT_List *list, void (*dealloc)(void *)) {
    if (list == NULL) return;
    while (prim_prg_list_size(list) > 0) dealloc(prim_prg_list_remove(list, PRGC_LISTPOS_HEAD));
    prim_prg_list_destroy(list);
}

// Adapter that gives the typed release function the void * signature ip3_record_list_free expects,
// which avoids calling through a cast function pointer.
void ip3_net_trav_node_dealloc_any(void *node_rec) { ip3_net_trav_node_dealloc((IpT_Net_Trav_Node *)node_rec); }

/* The interface index of the stream at which a node walk from transceiver
 * (of node, whose IP module is ip_module) stops: -1 with it in *index_out,
 * else 0 (*index_out is left alone). */
int ip3_interface_walk(Objid node, Objid ip_module, Objid transceiver, int tx_side, int *index_out) {
    // Leaves before the visited list is created, so this path has nothing to release.
    // ip3_interface_from_radio_transceiver relies on this test for nodes without IP.
    if (ip_module == PRIMC_OBJID_INVALID || transceiver == PRIMC_OBJID_INVALID) return 0;

    // The context carries the whole state of one walk and lives on the stack. found_stream and
    // done are the result slots, written by ip3_node_trav_collection_handler; the other fields
    // steer the neighbour, through and useful queries.
    IpT_Node_Trav_Context context;
    context.found_stream = PRIMC_OBJID_INVALID;
    context.visited_modules = prim_prg_list_create();
    context.tx_side = tx_side;
    context.ip_module = ip_module;
    context.ipx_module = ip3_node_protocol_module(node, "ipx");
    context.done = 0;
    // The start object has no stream because no stream led to it. Every later object names the
    // stream it was reached over, which is how the final stream gets back to this function.
    IpT_Node_Trav_Object start = {transceiver, PRIMC_OBJID_INVALID};
    nmu_gw(&start, ip3_node_trav_neighbor_query, ip3_node_trav_object_useful_query, ip3_node_trav_collection_handler,
           &context, ip3_node_trav_through_neighbor_query, ip3_node_trav_object_dealloc);
    // Releases only the visited list. found_stream is a plain object id held in the context, so it
    // can still be read afterwards.
    ip3_node_trav_collection_dealloc(&context);

    int index = -1;
    // Two failures end in 0: the walk never reached the IP module, or the stream it arrived by has
    // no readable "ip addr index". The attribute call signals success with -1.
    if (context.found_stream == PRIMC_OBJID_INVALID ||
        prim_ima_obj_attr_get(context.found_stream, "ip addr index", &index) != -1)
        return 0;
    if (index_out) *index_out = index;
    return -1;
}

/* The first association of link (direction dir, object type) whose parent
 * is node, or 0x80000001. */
Objid ip3_link_end_of_node(Objid link, int dir, int type, Objid node) {
    // The ends of a link are transceiver modules, so the node they belong to is found through
    // their parent. When a node has several ends on the link, the first association wins.
    const int n = prim_topo_assoc_count(link, dir, type);
    for (int i = 0; i < n; i++) {
        const Objid module = prim_topo_assoc(link, dir, type, i);
        if (prim_topo_parent(module) == node) return module;
    }
    return PRIMC_OBJID_INVALID;
}

int ip3_type_is_one_of(int type, std::initializer_list<int> types) {
    for (int t : types)
        if (t == type) return 1;
    return 0;
}

}  // namespace

/* ---- Network traversal ---- */

int ip3_node_has_ip(Objid node) {
    // No result list is passed because only existence matters here. The kernel's -1 is turned into
    // 1, so callers can use the result as an ordinary flag.
    return nmu_pr_process_discover(PRIMC_OBJID_INVALID, NULL, "node objid", NmuPrC_Objid, node, "protocol",
                                   NmuPrC_String, "ip", (const char *)NULL) == -1
               ? 1
               : 0;
}

IpT_Net_Trav_Interface *ip3_net_trav_interface_create(void) {
    IpT_Net_Trav_Interface *record = (IpT_Net_Trav_Interface *)ip3_pool_alloc(
        &ip3_interface_pool, "IpT_Net_Trav_Interface", sizeof(IpT_Net_Trav_Interface));
    // Zeroed memory is not a neutral state for these fields: 0 is a usable interface index. The
    // ids, index and protocol therefore get explicit "unknown" values, which later code tests for.
    record->node = PRIMC_OBJID_INVALID;
    record->gateway = 0;
    record->link = PRIMC_OBJID_INVALID;
    record->ip_module = PRIMC_OBJID_INVALID;
    record->row = PRIMC_OBJID_INVALID;
    record->index = -1;
    record->routing_protocol = -1;
    return record;
}

void ip3_net_trav_interface_dealloc(void *record) { prim_prg_mem_free(record); }

IpT_Net_Trav_Node *ip3_net_trav_node_create(void) {
    IpT_Net_Trav_Node *node_rec =
        (IpT_Net_Trav_Node *)ip3_pool_alloc(&ip3_node_pool, "IpT_Net_Trav_Node", sizeof(IpT_Net_Trav_Node));
    node_rec->node = PRIMC_OBJID_INVALID;
    return node_rec;
}

void ip3_net_trav_node_dealloc(IpT_Net_Trav_Node *node_rec) { prim_prg_mem_free(node_rec); }

int ip3_net_trav_node_is_visited(IpT_Interface_Collection *collection, Objid node) {
    const int n = prim_prg_list_size(collection->visited_nodes);
    for (int i = 0; i < n; i++)
        if (((IpT_Net_Trav_Node *)prim_prg_list_access(collection->visited_nodes, i))->node == node) return 1;
    return 0;
}

// The key is the pair, not the node alone. Two parallel links L1 and L2 to node B thus give two
// records, (B, L1) and (B, L2), while the node list still lets B be expanded just once.
int ip3_net_trav_interface_is_visited(IpT_Interface_Collection *collection, Objid node, Objid link) {
    const int n = prim_prg_list_size(collection->visited_interfaces);
    for (int i = 0; i < n; i++) {
        const IpT_Net_Trav_Interface *v =
            (IpT_Net_Trav_Interface *)prim_prg_list_access(collection->visited_interfaces, i);
        if (v->node == node && v->link == link) return 1;
    }
    return 0;
}

void ip3_net_trav_node_visited_list_add(IpT_Interface_Collection *collection, Objid node) {
    IpT_Net_Trav_Node *node_rec = ip3_net_trav_node_create();
    node_rec->node = node;
    prim_prg_list_insert(collection->visited_nodes, node_rec, PRGC_LISTPOS_TAIL);
}

void ip3_net_trav_interface_visited_list_add(IpT_Interface_Collection *collection, Objid node, Objid link) {
    IpT_Net_Trav_Interface *v = ip3_net_trav_interface_create();
    v->node = node;
    v->link = link;
    prim_prg_list_insert(collection->visited_interfaces, v, PRGC_LISTPOS_TAIL);
}

// Expands one record of the walk into out_list. For a node with IP, record->ip_module must already
// be set, normally by ip3_net_trav_object_useful_query, because the link table is read through it.
// The interface index is also stored in the record here, so a record that returns early at the
// visited test keeps the index it had.
void ip3_net_trav_neighbor_query(void *collection_ptr, void *record_ptr, PrgT_List *out_list) {
    IpT_Interface_Collection *collection = (IpT_Interface_Collection *)collection_ptr;
    IpT_Net_Trav_Interface *record = (IpT_Net_Trav_Interface *)record_ptr;
    if (ip3_net_trav_node_is_visited(collection, record->node)) {
        // Any records already in the list are released, not just unlinked, so a repeated node
        // contributes no neighbours and leaves nothing behind.
        ip3_interface_list_empty(out_list);
        return;
    }
    // The node is marked before its links are examined, so a loop in the topology that leads back
    // here finds it already visited and the walk ends.
    ip3_net_trav_node_visited_list_add(collection, record->node);

    /* An IP node is left only over the links of the interface it was
     * entered by. */
    const int has_ip = ip3_node_has_ip(record->node);
    const PrgT_List *table = NULL;
    if (has_ip) {
        table = ip3_module_link_iface_table(record->ip_module);
        record->index = ip3_link_iface_index_from_link(table, record->link);
    }
    // Both directions are scanned because a one-way link shows its neighbour in one of them only.
    // A neighbour that appears in both is listed once per link, thanks to the (node, link) check
    // below.
    for (int dir : {PRIMC_TOPO_ASSOC_OUT, PRIMC_TOPO_ASSOC_IN}) {
        const int n_neighbours = prim_topo_assoc_count(record->node, dir, PRIMC_OBJTYPE_NODE);
        for (int k = 0; k < n_neighbours; k++) {
            const Objid neighbour = prim_topo_assoc(record->node, dir, PRIMC_OBJTYPE_NODE, k);
            // prim_topo_connect needs its ends in link direction, so the pair is swapped for
            // incoming associations. With record node A and neighbour B, the outgoing pass asks
            // for A to B and the incoming pass for B to A.
            const Objid from = dir == PRIMC_TOPO_ASSOC_OUT ? record->node : neighbour;
            const Objid to = dir == PRIMC_TOPO_ASSOC_OUT ? neighbour : record->node;
            const int n_links = prim_topo_connect_count(from, to, PRIMC_OBJTYPE_LINK);
            for (int i = 0; i < n_links; i++) {
                const Objid link = prim_topo_connect(from, to, PRIMC_OBJTYPE_LINK, i);
                // If an IP node was entered over a link of interface 2, its other links with index
                // 2 are followed and a link with index 0 is skipped. A node without IP, such as a
                // switch, has no such limit and passes the walk on over all its links.
                if (has_ip && ip3_link_iface_index_from_link(table, link) != record->index) continue;
                if (ip3_net_trav_interface_is_visited(collection, neighbour, link)) continue;
                IpT_Net_Trav_Interface *next = ip3_net_trav_interface_create();
                next->node = neighbour;
                next->link = link;
                prim_prg_list_insert(out_list, next, PRGC_LISTPOS_TAIL);
                // The pair is recorded when it is listed, not when it is later processed. Waiting
                // until then would let the second direction, or another node, queue the same pair
                // again.
                ip3_net_trav_interface_visited_list_add(collection, neighbour, link);
            }
        }
    }
}

// The answer is 0 as soon as ip3_net_trav_neighbor_query has marked the node, so another record
// for the same node under a different link does not expand it again.
void ip3_net_trav_through_neighbor_query(void *collection, void *record, int *flag_out) {
    *flag_out =
        ip3_net_trav_node_is_visited((IpT_Interface_Collection *)collection, ((IpT_Net_Trav_Interface *)record)->node)
            ? 0
            : 1;
}

// More than a yes/no question: for a node with IP it also fills in ip_module and the gateway flag,
// which the neighbour query and the collected copy depend on. Dropping or reordering this callback
// would leave those fields at their defaults.
void ip3_net_trav_object_useful_query(void *, void *record_ptr, int *flag_out) {
    IpT_Net_Trav_Interface *record = (IpT_Net_Trav_Interface *)record_ptr;
    NmuPrT_Process_Record *ip_record = ip3_node_protocol_record(record->node, "ip");
    if (ip_record == NULL) {
        *flag_out = 0;
        return;
    }
    *flag_out = 1;
    nmu_pr_attr_get(ip_record, "module objid", NmuPrC_Objid, &record->ip_module);
    // Starts empty so that an unset text cannot match. Sixteen bytes hold "gateway" and its
    // terminator with room to spare; other values leave the flag as it was, 0 for a new record.
    char gateway[16] = "";
    NmuT_Text_Buf gateway_buf = NMU_TEXT_BUF(gateway);
    if (nmu_pr_attr_get(ip_record, "gateway node", NmuPrC_String, &gateway_buf) == -1 &&
        std::strcmp(gateway, "gateway") == 0)
        record->gateway = 1;
}

void ip3_net_trav_collection_handler(void *collection, void *record) {
    // The collection gets its own copy because the walker's record has a separate lifetime. Later
    // changes to the walked record do not reach the member, and the collection releases its copy
    // independently.
    IpT_Net_Trav_Interface *member = ip3_net_trav_interface_create();
    *member = *(const IpT_Net_Trav_Interface *)record;
    prim_prg_list_insert(((IpT_Interface_Collection *)collection)->members, member, PRGC_LISTPOS_TAIL);
}

IpT_Interface_Collection *ip3_interface_collection_create(void) {
    IpT_Interface_Collection *collection =
        (IpT_Interface_Collection *)prim_prg_mem_alloc(sizeof(IpT_Interface_Collection));
    collection->members = prim_prg_list_create();
    collection->visited_interfaces = prim_prg_list_create();
    collection->visited_nodes = prim_prg_list_create();
    return collection;
}

// Accepts NULL. The three lists own separate records, including the copies in members, so each is
// emptied in turn before the collection itself goes; pointers taken from members are invalid
// afterwards.
void ip3_interface_collection_free(IpT_Interface_Collection *collection) {
    if (collection == NULL) return;
    ip3_record_list_free(collection->members, ip3_net_trav_interface_dealloc);
    ip3_record_list_free(collection->visited_interfaces, ip3_net_trav_interface_dealloc);
    ip3_record_list_free(collection->visited_nodes, ip3_net_trav_node_dealloc_any);
    prim_prg_mem_free(collection);
}

void ip3_net_trav_object_string_print(const IpT_Net_Trav_Interface *record, NmuT_Text_Buf out) {
    if (out.text == NULL || out.size == 0) return;
    char node_parent[PRIMC_TEXT_SIZE] = "", node_name[PRIMC_TEXT_SIZE] = "";
    // "invalid" and "?" are printed only when the record has no link or no row. The buffers are
    // cleared before the attributes are read, so a present object with an unreadable name shows an
    // empty text instead.
    char link_parent[PRIMC_TEXT_SIZE] = "invalid", link_name[PRIMC_TEXT_SIZE] = "invalid";
    char address[PRIMC_TEXT_SIZE] = "?", mask[PRIMC_TEXT_SIZE] = "?";
    prim_ima_obj_attr_get(prim_topo_parent(record->node), "name", node_parent);
    prim_ima_obj_attr_get(record->node, "name", node_name);
    if (record->link != PRIMC_OBJID_INVALID) {
        link_parent[0] = link_name[0] = '\0';
        prim_ima_obj_attr_get(prim_topo_parent(record->link), "name", link_parent);
        prim_ima_obj_attr_get(record->link, "name", link_name);
    }
    if (record->row != PRIMC_OBJID_INVALID) {
        address[0] = mask[0] = '\0';
        prim_ima_obj_attr_get(record->row, "address", address);
        prim_ima_obj_attr_get(record->row, "subnet mask", mask);
    }
    std::snprintf(out.text, out.size, "Node: (%s.%s) [%s], Link (%s.%s), Index (%d), Address (%s), Mask (%s)\n",
                  node_parent, node_name, record->gateway == 1 ? "ROUTER" : "NON-ROUTER", link_parent, link_name,
                  record->index, address, mask);
}

void ip3_net_trav_object_print(const IpT_Net_Trav_Interface *record) {
    /* Four names and two attribute texts of at most PRIMC_TEXT_SIZE - 1
     * characters each, and the fixed text. */
    char text[8 * PRIMC_TEXT_SIZE];
    ip3_net_trav_object_string_print(record, NMU_TEXT_BUF(text));
    // The formatted text already ends in a newline, so this second one puts a blank line between
    // records.
    std::printf("%s\n", text);
}

void ip3_interface_collection_print(const IpT_Interface_Collection *collection) {
    const int n = prim_prg_list_size(collection->members);
    for (int i = 0; i < n; i++)
        ip3_net_trav_object_print((const IpT_Net_Trav_Interface *)prim_prg_list_access(collection->members, i));
}

/* ---- Node traversal ---- */

int ip3_transceiver_from_link(Objid node, Objid link, Objid *transceiver_out) {
    Objid transceiver = PRIMC_OBJID_INVALID;
    switch (prim_id_to_type(link)) {
    case PRIMC_OBJTYPE_LINK_SIMPLEX:
        // A simplex link has one sending node. If that is this node, the transmitter is the link's
        // own source; otherwise the receiver must belong to this node, and a link that does not
        // touch the node yields no transceiver.
        if (prim_topo_assoc(link, PRIMC_TOPO_ASSOC_IN, PRIMC_OBJTYPE_NODE, 0) == node)
            transceiver = prim_topo_assoc(link, PRIMC_TOPO_ASSOC_IN, PRIMC_OBJTYPE_PT_TX, 0);
        else
            transceiver = ip3_link_end_of_node(link, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_PT_RX, node);
        break;
    case PRIMC_OBJTYPE_LINK_DUPLEX:
        // Both ends of a duplex link have a transmitter and a receiver, so the parent test is what
        // picks this node's side. The transmitter is preferred, and the receiver is used only when
        // the node has none on the link.
        transceiver = ip3_link_end_of_node(link, PRIMC_TOPO_ASSOC_IN, PRIMC_OBJTYPE_PT_TX, node);
        if (transceiver == PRIMC_OBJID_INVALID)
            transceiver = ip3_link_end_of_node(link, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_PT_RX, node);
        break;
    case PRIMC_OBJTYPE_LINK_BUS:
        transceiver = ip3_bus_transceiver_find(node, link);
        break;
    default:
        break;
    }
    if (transceiver_out) *transceiver_out = transceiver;
    return transceiver != PRIMC_OBJID_INVALID ? -1 : 0;
}

Objid ip3_bus_transceiver_find(Objid node, Objid bus) {
    const int n_tx = prim_topo_child_count(node, PRIMC_OBJTYPE_BUS_TX);
    for (int i = 0; i < n_tx; i++) {
        const Objid tx = prim_topo_child(node, PRIMC_OBJTYPE_BUS_TX, i);
        // Argument order expresses the tap's direction: transmitter to bus here, bus to receiver
        // in the loop below. One tap is enough to prove the attachment.
        if (prim_topo_connect(tx, bus, PRIMC_OBJTYPE_BUS_TAP, 0) != PRIMC_OBJID_INVALID) return tx;
    }
    const int n_rx = prim_topo_child_count(node, PRIMC_OBJTYPE_BUS_RX);
    for (int i = 0; i < n_rx; i++) {
        const Objid rx = prim_topo_child(node, PRIMC_OBJTYPE_BUS_RX, i);
        if (prim_topo_connect(bus, rx, PRIMC_OBJTYPE_BUS_TAP, 0) != PRIMC_OBJID_INVALID) return rx;
    }
    return PRIMC_OBJID_INVALID;
}

int ip3_interface_from_link(Objid node, Objid link, int *index_out) {
    // Preset so that every failure below leaves -1 in the output. ip3_link_iface_table_build can
    // thus ignore the return value and still store a defined index.
    if (index_out) *index_out = -1;
    const Objid ip_module = ip3_node_protocol_module(node, "ip");
    if (ip_module == PRIMC_OBJID_INVALID) return 0;
    Objid transceiver = PRIMC_OBJID_INVALID;
    if (!ip3_transceiver_from_link(node, link, &transceiver)) return 0;
    const int type = prim_id_to_type(transceiver);
    // The transceiver's type decides the walk's direction: transmitters are traced back to IP,
    // receivers forward to it.
    return ip3_interface_walk(node, ip_module, transceiver, type == PRIMC_OBJTYPE_PT_TX || type == PRIMC_OBJTYPE_BUS_TX,
                              index_out);
}

int ip3_interface_from_radio_transceiver(Objid transceiver, int *index_out) {
    if (index_out) *index_out = -1;
    const Objid node = prim_topo_parent(transceiver);
    return ip3_interface_walk(node, ip3_node_protocol_module(node, "ip"), transceiver,
                              prim_id_to_type(transceiver) == PRIMC_OBJTYPE_RA_TX, index_out);
}

IpT_Node_Trav_Object *ip3_node_trav_object_create(Objid module, Objid stream) {
    IpT_Node_Trav_Object *object = (IpT_Node_Trav_Object *)ip3_pool_alloc(&ip3_node_trav_pool, "IpT_Node_Trav_Object",
                                                                          sizeof(IpT_Node_Trav_Object));
    object->module = module;
    object->stream = stream;
    return object;
}

void ip3_node_trav_object_dealloc(void *object) { prim_prg_mem_free(object); }

void ip3_node_trav_visited_list_add(IpT_Node_Trav_Context *context, Objid module) {
    // The visited list reuses the walk's object type with no stream, since only the module id is
    // compared.
    prim_prg_list_insert(context->visited_modules, ip3_node_trav_object_create(module, PRIMC_OBJID_INVALID),
                         PRGC_LISTPOS_TAIL);
}

int ip3_node_trav_module_is_visited(const IpT_Node_Trav_Context *context, Objid module) {
    const int n = prim_prg_list_size(context->visited_modules);
    for (int i = 0; i < n; i++)
        if (((IpT_Node_Trav_Object *)prim_prg_list_access(context->visited_modules, i))->module == module) return 1;
    return 0;
}

// Frees the list and its records but not the context, which belongs to the caller. The pointer is
// cleared so the freed list is not reachable through it.
void ip3_node_trav_collection_dealloc(IpT_Node_Trav_Context *context) {
    ip3_record_list_free(context->visited_modules, ip3_node_trav_object_dealloc);
    context->visited_modules = NULL;
}

void ip3_node_trav_neighbor_query(void *context_ptr, void *object_ptr, PrgT_List *out_list) {
    IpT_Node_Trav_Context *context = (IpT_Node_Trav_Context *)context_ptr;
    const IpT_Node_Trav_Object *object = (const IpT_Node_Trav_Object *)object_ptr;
    if (context->done) return;
    /* Against the streams from a transmitter, with them from a receiver;
     * the transceivers of the other kind end the walk. */
    const int dir = context->tx_side ? PRIMC_TOPO_ASSOC_IN : PRIMC_TOPO_ASSOC_OUT;
    const int type = prim_id_to_type(object->module);
    // The starting transceiver passes these tests because each direction excludes only the
    // opposite kind: a walk out from a receiver stops at transmitters, a walk back from a
    // transmitter stops at receivers.
    if (dir == PRIMC_TOPO_ASSOC_OUT &&
        ip3_type_is_one_of(type, {PRIMC_OBJTYPE_PT_TX, PRIMC_OBJTYPE_BUS_TX, PRIMC_OBJTYPE_RA_TX}))
        return;
    if (dir == PRIMC_TOPO_ASSOC_IN &&
        ip3_type_is_one_of(type, {PRIMC_OBJTYPE_QUEUE, PRIMC_OBJTYPE_ESYS, PRIMC_OBJTYPE_PT_RX, PRIMC_OBJTYPE_BUS_RX,
                                  PRIMC_OBJTYPE_RA_RX}))
        return;
    const int n = prim_topo_assoc_count(object->module, dir, PRIMC_OBJTYPE_STRM);
    for (int i = 0; i < n; i++) {
        const Objid stream = prim_topo_assoc(object->module, dir, PRIMC_OBJTYPE_STRM, i);
        // The far module is taken from the same side as the walk: the stream's source when going
        // against it, its destination when going with it.
        const Objid other = prim_topo_assoc(stream, dir, PRIMC_OBJTYPE_STRM_END_MODULE, 0);
        // The first stream found to a module is the one kept. If two streams join a module to IP,
        // only the first in association order can supply the interface index.
        if (other == PRIMC_OBJID_INVALID || ip3_node_trav_module_is_visited(context, other)) continue;
        prim_prg_list_insert(out_list, ip3_node_trav_object_create(other, stream), PRGC_LISTPOS_TAIL);
        ip3_node_trav_visited_list_add(context, other);
    }
}

void ip3_node_trav_through_neighbor_query(void *context_ptr, void *object, int *flag_out) {
    const IpT_Node_Trav_Context *context = (const IpT_Node_Trav_Context *)context_ptr;
    const Objid module = ((const IpT_Node_Trav_Object *)object)->module;
    *flag_out = context->done || module == context->ip_module || module == context->ipx_module ? 0 : 1;
}

void ip3_node_trav_object_useful_query(void *context_ptr, void *object, int *flag_out) {
    const IpT_Node_Trav_Context *context = (const IpT_Node_Trav_Context *)context_ptr;
    *flag_out = !context->done && ((const IpT_Node_Trav_Object *)object)->module == context->ip_module ? 1 : 0;
}

void ip3_node_trav_collection_handler(void *context_ptr, void *object) {
    IpT_Node_Trav_Context *context = (IpT_Node_Trav_Context *)context_ptr;
    // This object's stream is the last hop into IP, the one whose index attribute
    // ip3_interface_walk reads. Setting done then makes the three query callbacks refuse further
    // work, so a later arrival cannot replace it.
    context->found_stream = ((const IpT_Node_Trav_Object *)object)->stream;
    context->done = 1;
}

void ip3_node_trav_object_print(const IpT_Node_Trav_Object *object) {
    if (!prim_sim_debug() || !prim_prg_odb_ltrace_active("ip_addresses")) return;
    char module_name[PRIMC_TEXT_SIZE] = "", stream_name[PRIMC_TEXT_SIZE] = "invalid";
    prim_ima_obj_attr_get(object->module, "name", module_name);
    if (object->stream != PRIMC_OBJID_INVALID) prim_ima_obj_attr_get(object->stream, "name", stream_name);
    std::printf("module: Objid (%d), module (%s)\n", object->module, module_name);
    std::printf("stream: Objid (%d), module (%s)\n", object->stream, stream_name);
}

/* ---- Interface tables ---- */

IpT_Link_Iface_Entry *ip3_link_iface_entry_create(void) {
    IpT_Link_Iface_Entry *entry =
        (IpT_Link_Iface_Entry *)ip3_pool_alloc(&ip3_entry_pool, "IpT_Link_Iface_Entry", sizeof(IpT_Link_Iface_Entry));
    entry->link = PRIMC_OBJID_INVALID;
    entry->index = -1;
    return entry;
}

void ip3_link_iface_entry_destroy(IpT_Link_Iface_Entry *entry) { prim_prg_mem_free(entry); }

void ip3_link_iface_entry_add(PrgT_List *table, Objid link, int index) {
    IpT_Link_Iface_Entry *entry = ip3_link_iface_entry_create();
    entry->link = link;
    entry->index = index;
    prim_prg_list_insert(table, entry, PRGC_LISTPOS_TAIL);
}

void ip3_link_iface_table_build(Objid node, PrgT_List *table) {
    for (int dir : {PRIMC_TOPO_ASSOC_OUT, PRIMC_TOPO_ASSOC_IN}) {
        const int n = prim_topo_assoc_count(node, dir, PRIMC_OBJTYPE_LINK);
        for (int i = 0; i < n; i++) {
            const Objid link = prim_topo_assoc(node, dir, PRIMC_OBJTYPE_LINK, i);
            // A link that appears among both outgoing and incoming associations, as a duplex link
            // can, must give one entry, or ip3_link_iface_link_count_from_index would count it
            // twice.
            if (ip3_link_iface_entry_from_link(table, link) != NULL) continue;
            int index = -1;
            ip3_interface_from_link(node, link, &index);
            // A link that leads to no IP interface is entered too, with index -1, so the table
            // still lists every link of the node.
            ip3_link_iface_entry_add(table, link, index);
        }
    }
}

void ip3_radio_iface_table_build(Objid node, PrgT_List *table) {
    // Entries here are keyed by index and carry no link. A transmitter and a receiver that both
    // resolve to interface 3 produce one entry, and transceivers without a usable index are left
    // out.
    for (int type : {PRIMC_OBJTYPE_RA_TX, PRIMC_OBJTYPE_RA_RX}) {
        const int n = prim_topo_child_count(node, type);
        for (int i = 0; i < n; i++) {
            int index = -1;
            if (ip3_interface_from_radio_transceiver(prim_topo_child(node, type, i), &index) && index >= 0 &&
                !ip3_radio_iface_index_lookup(table, index))
                ip3_link_iface_entry_add(table, PRIMC_OBJID_INVALID, index);
        }
    }
}

int ip3_radio_iface_index_lookup(const PrgT_List *table, int index) {
    const int n = prim_prg_list_size(table);
    for (int i = 0; i < n; i++)
        if (ip3_table_entry(table, i)->index == index) return -1;
    return 0;
}

IpT_Link_Iface_Entry *ip3_link_iface_entry_from_link(const PrgT_List *table, Objid link) {
    const int n = prim_prg_list_size(table);
    for (int i = 0; i < n; i++) {
        IpT_Link_Iface_Entry *entry = ip3_table_entry(table, i);
        if (entry->link == link) return entry;
    }
    return NULL;
}

int ip3_link_iface_index_from_link(const PrgT_List *table, Objid link) {
    const IpT_Link_Iface_Entry *entry = ip3_link_iface_entry_from_link(table, link);
    // -1 covers both a link absent from the table and one entered without an interface; callers
    // cannot tell them apart here.
    return entry != NULL ? entry->index : -1;
}

int ip3_link_iface_link_count_from_index(const PrgT_List *table, int index) {
    int count = 0;
    const int n = prim_prg_list_size(table);
    // The comparison adds 1 or 0. A result above 1 means several links share one interface.
    for (int i = 0; i < n; i++) count += ip3_table_entry(table, i)->index == index;
    return count;
}

Objid ip3_link_iface_link_from_index(const PrgT_List *table, int index, int n) {
    const int size = prim_prg_list_size(table);
    for (int i = 0; i < size; i++) {
        const IpT_Link_Iface_Entry *entry = ip3_table_entry(table, i);
        // n is zero-based and drops only on an index match, because && evaluates it last. With
        // indices 0, 2, 2 and a request for index 2, n = 1, the first match lowers n to 0 and the
        // second returns its link.
        if (entry->index == index && n-- == 0) return entry->link;
    }
    return PRIMC_OBJID_INVALID;
}

int ip3_interface_is_radio_verify(const PrgT_List *radio_table, int index, int num_rows) {
    // The range test guards callers that use the index as a row number: with 4 rows only 0 to 3
    // can qualify, even if the table holds a higher index.
    return index >= 0 && index < num_rows && ip3_radio_iface_index_lookup(radio_table, index) ? 1 : 0;
}
