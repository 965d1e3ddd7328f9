/*
 * nmu_devices.cpp: router device functions (nmu_dv_*).
 *
 * The IP router calls the table builders and predicates once at start-up
 * and nmu_dv_firewall_accept for every datagram that reaches a firewall
 * node. The firewall check reads the datagram in place: the header record
 * in "fields", the transport packet in "data" (or, for the last fragment,
 * in the whole datagram it carries in "ip_dgram") and that packet's ports.
 * Nothing is taken out of the datagram, so it leaves the check exactly as
 * it came.
 *
 * Ports of a carried segment: read in place from the "fields" record of a
 * "tcp_seg_v2" segment or a "udp_dgram_v2" datagram (tcp_seg_sup.h).
 *
 * Per-simulation state: the two pool handles and the package's records of
 * what it created (slot elements, proxy elements, maps and proxy-table
 * lists); the library reset frees those records and what they hold.
 */
#include "nmu_devices.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ip_dgram_sup.h"
#include "ip_notif_log_support.h"
#include "nmu_tan.h"
#include "sim_library.h"
#include "tcp_seg_sup.h"

namespace {

const char *const nmu_dv_error_line = "Error in NMU devices package:";

/* IP protocol numbers whose datagrams every firewall passes. */
const int nmu_dv_passed_protocols[] = {81, 88, 1, 180, 2, -2};

// NULL means the pool is not defined yet: the two element creators define it at their first
// allocation, and the reset puts NULL back so that the next simulation defines it anew.
Pmohandle nmu_dv_slot_pool = NULL;
Pmohandle nmu_dv_proxy_pool = NULL;

/* What the package created in this simulation: slot elements, proxy
 * elements, and plain blocks (interface-slot maps, proxy-table lists). NULL
 * until the first of each kind. */
PrgT_List *nmu_dv_slot_elems = NULL;
PrgT_List *nmu_dv_proxy_elems = NULL;
PrgT_List *nmu_dv_blocks = NULL;

/* Takes every element out of *list, hands it to release and destroys the
 * list. */
void nmu_dv_owned_release(PrgT_List **list, void (*release)(void *)) {
    // No list exists until something of its kind is created, so a reset is fine in a simulation
    // that built no table.
    if (*list == NULL) return;
    while (prim_prg_list_size(*list) > 0) release(prim_prg_list_remove(*list, PRGC_LISTPOS_HEAD));
    prim_prg_list_destroy(*list);
    *list = NULL;
}

void nmu_dv_slot_elem_release(void *elem) {
    // The slot holds its queue and the packets still waiting in it. The packets go first, then the
    // list, then the record, because each is reachable only through the next.
    NmuT_Dv_Slot_Elem *slot = (NmuT_Dv_Slot_Elem *)elem;
    if (slot->pk_list != NULL) {
        while (prim_prg_list_size(slot->pk_list) > 0)
            prim_pk_destroy((Packet *)prim_prg_list_remove(slot->pk_list, PRGC_LISTPOS_HEAD));
        prim_prg_list_destroy(slot->pk_list);
    }
    prim_prg_mem_free(slot);
}

void nmu_dv_proxy_elem_release(void *elem) {
    // The distribution was loaded for this one row by nmu_dv_proxy_elem_create and is not shared
    // with another element, so it ends with the element.
    NmuT_Dv_Proxy_Elem *proxy = (NmuT_Dv_Proxy_Elem *)elem;
    nmu_dist_destroy(proxy->latency_dist);
    prim_prg_mem_free(proxy);
}

// Elements are released through the package's own records, not through the tables that callers
// hold. After a reset, the slot, map and proxy-table pointers handed out earlier are no longer
// valid. The list given to nmu_dv_slot_table_build belongs to its caller and is not freed here.
void nmu_dv_reset(void) {
    nmu_dv_owned_release(&nmu_dv_slot_elems, nmu_dv_slot_elem_release);
    nmu_dv_owned_release(&nmu_dv_proxy_elems, nmu_dv_proxy_elem_release);
    nmu_dv_owned_release(&nmu_dv_blocks, prim_prg_mem_free);
    nmu_dv_slot_pool = NULL;
    nmu_dv_proxy_pool = NULL;
}

SIM_LIBRARY_RESET(nmu_dv_reset);

/* Records elem as created by the package in *list. */
void nmu_dv_owned_add(PrgT_List **list, void *elem) {
    if (*list == NULL) *list = prim_prg_list_create();
    prim_prg_list_insert(*list, elem, PRGC_LISTPOS_TAIL);
}

/* How messages name an object: a compound row as `row N of "ATTR" of
 * HOLDER`, anything else by its hierarchical name. */
std::string nmu_dv_object_describe(Objid obj) {
    char name[NmuC_Tan_Hname_Size] = "";
    if (prim_id_to_type(obj) != PRIMC_OBJTYPE_COMPOUND_ROW) {
        nmu_tan_hname_get(obj, NMU_TEXT_BUF(name));
        return name;
    }
    // Two steps up from a row: its parent is the compound, whose name is the attribute, and the
    // compound's parent is the holder. The holder may itself be a row, so the function calls
    // itself until it meets an object that is not one. Row 2 of a node X's proxy table reads: row
    // 2 of "Proxy Server Information" of X.
    Objid compound = prim_topo_parent(obj);
    char row[PRIMC_NAME_SIZE] = "", attr[PRIMC_TEXT_SIZE] = "";
    prim_ima_obj_attr_text_get(obj, "name", row, sizeof row);
    prim_ima_obj_attr_text_get(compound, "name", attr, sizeof attr);
    return std::string("row ") + row + " of \"" + attr + "\" of " + nmu_dv_object_describe(prim_topo_parent(compound));
}

/* Ends the simulation for an attribute of obj that could not be read as
 * what (e.g. "a number"). */
[[noreturn]] void nmu_dv_attr_unreadable(Objid obj, const char *attr, const char *what) {
    const std::string line = "The attribute \"" + std::string(attr) + "\" of " + nmu_dv_object_describe(obj) +
                             " cannot be read as " + what + ".";
    prim_sim_end(nmu_dv_error_line, line.c_str(), NULL, NULL);
}

double nmu_dv_double_read(Objid obj, const char *attr) {
    double value = 0.0;
    // A failed read ends the simulation, so callers use the returned value without a check.
    if (!prim_ima_obj_attr_get(obj, attr, &value)) nmu_dv_attr_unreadable(obj, attr, "a number");
    return value;
}

// Compound attributes are read through this function too, as their value is the object id of the
// compound; hence the caller supplies the wording of the error in what.
int nmu_dv_int_read(Objid obj, const char *attr, const char *what) {
    int value = 0;
    if (!prim_ima_obj_attr_get(obj, attr, &value)) nmu_dv_attr_unreadable(obj, attr, what);
    return value;
}

/* The compound object of a compound attribute. */
Objid nmu_dv_compound_read(Objid obj, const char *attr) { return nmu_dv_int_read(obj, attr, "a compound"); }

int nmu_dv_row_count(Objid compound) { return prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW); }
Objid nmu_dv_row(Objid compound, int i) { return prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i); }

/* The "fields" record of an "ip_dgram_v4" packet, or NULL. */
const IpT_Dgram_Fields *nmu_dv_dgram_fields(Packet *pk) {
    char format[PRIMC_NAME_SIZE];
    prim_pk_format(pk, format);
    // The format is compared before the field is touched, since the header record is looked up by
    // a field name of this one format. The pointer returned refers to the record inside the
    // packet, so it must not be freed or kept beyond the packet.
    if (std::strcmp(format, IpC_Dgram_Format) != 0) return NULL;
    IpT_Dgram_Fields *fields = NULL;
    if (!prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &fields)) return NULL;
    return fields;
}

/* The packet in a packet field of pk (left there), or NULL when the field
 * is unset. */
Packet *nmu_dv_carried_packet(Packet *pk, const char *field) {
    Packet *carried = NULL;
    if (!prim_pk_nfd_access(pk, field, &carried)) return NULL;
    return carried;
}

/* The decision of one proxy element: its latency, drawn again while below
 * 0.0, and its deployed value. */
int nmu_dv_proxy_decide(const NmuT_Dv_Proxy_Elem *proxy, double *latency_ptr) {
    // The limit stops a distribution that yields nothing but negative values from looping forever;
    // reaching it ends the simulation with the message below.
    for (int draws = 0; draws < NmuC_Dv_Latency_Draw_Limit; draws++) {
        const double latency = nmu_dist_outcome(proxy->latency_dist);
        if (latency >= 0.0) {
            *latency_ptr = latency;
            // The latency has been stored even when deployed is 0, so a caller should look at the
            // returned decision before using it.
            return proxy->deployed;
        }
    }
    char text[PRIMC_TEXT_SIZE] = "";
    // The element keeps just the loaded distribution, so the text the user entered is fetched
    // again from the row; this is what row_objid is stored for.
    prim_ima_obj_attr_text_get(proxy->row_objid, "Latency (secs)", text, sizeof text);
    const std::string line2 = "The \"Latency (secs)\" \"" + std::string(text) + "\" of " +
                              nmu_dv_object_describe(proxy->row_objid) + " drew a value below 0.0";
    const std::string line3 = std::to_string(NmuC_Dv_Latency_Draw_Limit) + " times in a row.";
    prim_sim_end(nmu_dv_error_line, line2.c_str(), line3.c_str(),
                 "Give the proxy latency a distribution that yields values of 0.0 or more.");
}

}  // namespace

/* ---- slots ---- */

void nmu_dv_slot_table_build(PrgT_List *slot_table, Objid slot_info_objid) {
    // Rows are appended in order, so with a list that starts empty, element i describes row i.
    // That is the same slot number nmu_dv_iface_slot_map_create writes into its map, which lets a
    // map entry index this table.
    const int rows = nmu_dv_row_count(slot_info_objid);
    for (int i = 0; i < rows; i++)
        prim_prg_list_insert(slot_table, nmu_dv_slot_elem_create(nmu_dv_row(slot_info_objid, i)), PRGC_LISTPOS_TAIL);
}

NmuT_Dv_Slot_Elem *nmu_dv_slot_elem_create(Objid row_objid) {
    if (nmu_dv_slot_pool == NULL)
        nmu_dv_slot_pool = prim_prg_pmo_define("Slot Info allocation block", sizeof(NmuT_Dv_Slot_Elem), 10);
    // Both attributes are read before the allocation, so an unreadable one ends the simulation
    // with no half-filled element on record.
    const double speed = nmu_dv_double_read(row_objid, "Processor Speed");
    const double capacity = nmu_dv_double_read(row_objid, "Buffer Capacity");
    NmuT_Dv_Slot_Elem *slot = (NmuT_Dv_Slot_Elem *)prim_prg_pmo_alloc(nmu_dv_slot_pool);
    slot->processor_speed = speed;
    slot->buffer_capacity = capacity;
    slot->busy = 0;
    slot->pk_list = prim_prg_list_create();
    slot->buffer_usage_pkts = 0.0;
    slot->buffer_usage_bits = 0.0;
    slot->count = 0;
    nmu_dv_owned_add(&nmu_dv_slot_elems, slot);
    return slot;
}

int *nmu_dv_iface_slot_map_init(int num_interfaces) {
    // A negative count is treated as zero, which also keeps it from turning into a huge size in
    // the cast below.
    const int n = num_interfaces > 0 ? num_interfaces : 0;
    /* One entry at least, so that a map always exists to be printed. */
    int *map = (int *)prim_prg_mem_alloc(sizeof(int) * (size_t)(n > 0 ? n : 1));
    for (int i = 0; i < n; i++) map[i] = NmuC_Dv_No_Slot;
    nmu_dv_owned_add(&nmu_dv_blocks, map);
    return map;
}

int *nmu_dv_iface_slot_map_create(Objid slot_info_objid, int num_interfaces) {
    int *map = nmu_dv_iface_slot_map_init(num_interfaces);
    const int slots = nmu_dv_row_count(slot_info_objid);
    for (int s = 0; s < slots; s++) {
        const Objid list = nmu_dv_compound_read(nmu_dv_row(slot_info_objid, s), "Interface List");
        const int entries = nmu_dv_row_count(list);
        for (int e = 0; e < entries; e++) {
            const int k = nmu_dv_int_read(nmu_dv_row(list, e), "Interface Index", "an integer");
            // Indices outside the map are skipped without a message; this check keeps the accesses
            // below within the array, also when there are no interfaces at all.
            if (k < 0 || k >= num_interfaces) continue;
            // The first slot to list an interface keeps it. If slots 0 and 2 both list interface
            // 3, map[3] stays 0 and the warning is raised with 3, 0 and 2. An index listed twice
            // within one slot is reported the same way.
            if (map[k] == NmuC_Dv_No_Slot) {
                map[k] = s;
                continue;
            }
            if (prim_sim_debug()) {
                char line1[96], line2[96];
                std::snprintf(line1, sizeof line1, "Interface %d has been already assigned to slot %d.", k, map[k]);
                std::snprintf(line2, sizeof line2, "Its re-assignment to slot %d is being ignored.", s);
                prim_prg_odb_print_major(line1, line2, (const char *)NULL);
            }
            // The configuration warning is raised whether or not the debugger is on; the printed
            // lines above are an extra for debugging.
            ipnl_cfgwarn_intfmultislot(k, map[k], s);
        }
    }
    return map;
}

int *nmu_dv_iface_slot_map_verify(int *map, int num_interfaces) {
    if (map == NULL) return NULL;
    // The missing interfaces are gathered first so that one error names them together: a map of
    // four entries where 1 and 3 have no slot reports "1, 3". The map itself is not changed and is
    // handed back to the caller.
    std::string unslotted;
    for (int i = 0; i < num_interfaces; i++) {
        if (map[i] != NmuC_Dv_No_Slot) continue;
        if (!unslotted.empty()) unslotted += ", ";
        unslotted += std::to_string(i);
    }
    if (!unslotted.empty()) ipnl_cfgerr_intfnoslot(unslotted.c_str());
    return map;
}

void nmu_dv_slot_table_print(const PrgT_List *slot_table) {
    std::printf("\n\n");
    std::printf("                   ***** Slot Information Table *****\n\n");
    // A NULL table and an empty one print the same notice that slots are not in use.
    const int n = slot_table != NULL ? prim_prg_list_size(slot_table) : 0;
    if (n == 0) {
        std::printf("               --- Slot based processing is not in use ---\n");
    } else {
        std::printf("Slot        Processor          Buffer           Buffer Usage        Processor\n");
        std::printf("Index   Speed (pkts/sec)   Capacity (bits)   in bits     in pkts     Status\n");
        std::printf("-----   ----------------   ---------------   -------     -------    ---------\n");
        for (int i = 0; i < n; i++) {
            const NmuT_Dv_Slot_Elem *slot = (const NmuT_Dv_Slot_Elem *)prim_prg_list_access(slot_table, i);
            std::printf("  %2d       %8.0f        %10.0f    %9.0f  %10.0f        ", i, slot->processor_speed,
                        slot->buffer_capacity, slot->buffer_usage_bits, slot->buffer_usage_pkts);
            std::printf("%s\n", slot->busy == 0 ? "Idle" : "Busy");
        }
    }
    // Flushed so that the table shows at once even where standard output is buffered.
    std::fflush(stdout);
}

void nmu_dv_iface_slot_map_print(const int *map, int num_interfaces) {
    if (map == NULL) return;
    std::printf("\n\n");
    std::printf("                   ** Interface-Slot Mapping Table **\n\n");
    std::printf("                    Interface Index   Asssigned Slot\n");
    std::printf("                    ---------------   --------------\n");
    for (int i = 0; i < num_interfaces; i++) {
        if (map[i] == NmuC_Dv_No_Slot)
            std::printf("                          %2d            unspecified\n", i);
        else
            std::printf("                          %2d               %2d\n", i, map[i]);
    }
    std::fflush(stdout);
}

/* ---- device kinds ---- */

int nmu_dv_device_is_firewall(Objid node_objid, PrgT_List **proxy_table_ptr) {
    // The presence of the attribute is what makes a node a firewall. Without it *proxy_table_ptr
    // is left untouched, so the caller must set it beforehand or rely on the return value.
    if (!prim_ima_obj_attr_exists(node_objid, "Proxy Server Information")) return 0;
    nmu_dv_proxy_info_table_build(node_objid, proxy_table_ptr);
    return 1;
}

void nmu_dv_proxy_info_table_build(Objid node_objid, PrgT_List **proxy_table_ptr) {
    const Objid info = nmu_dv_compound_read(node_objid, "Proxy Server Information");
    PrgT_List *table = prim_prg_list_create();
    // The package keeps the table on record for the reset, so callers must not destroy it. Row
    // order is kept, and nmu_dv_firewall_accept depends on it when two rows name the same
    // application.
    nmu_dv_owned_add(&nmu_dv_blocks, table);
    const int rows = nmu_dv_row_count(info);
    for (int i = 0; i < rows; i++)
        prim_prg_list_insert(table, nmu_dv_proxy_elem_create(nmu_dv_row(info, i)), PRGC_LISTPOS_TAIL);
    *proxy_table_ptr = table;
}

NmuT_Dv_Proxy_Elem *nmu_dv_proxy_elem_create(Objid row_objid) {
    if (nmu_dv_proxy_pool == NULL)
        nmu_dv_proxy_pool = prim_prg_pmo_define("Proxy Info allocation block", sizeof(NmuT_Dv_Proxy_Elem), 11);
    char application[PRIMC_TEXT_SIZE] = "", latency[PRIMC_TEXT_SIZE] = "";
    if (!prim_ima_obj_attr_get(row_objid, "Application", application))
        nmu_dv_attr_unreadable(row_objid, "Application", "a text");
    const int deployed = nmu_dv_int_read(row_objid, "Proxy Server Deployed", "an integer");
    if (!prim_ima_obj_attr_get(row_objid, "Latency (secs)", latency))
        nmu_dv_attr_unreadable(row_objid, "Latency (secs)", "a text");
    // "None" becomes a constant distribution of 0.0, so nmu_dv_proxy_decide can draw from each
    // element without a special case for proxies that add no delay.
    NmuT_Dist_Handle *dist =
        std::strcmp(latency, "None") == 0 ? nmu_dist_load("constant", 0.0, 0.0) : nmu_dist_load_from_string(latency);
    NmuT_Dv_Proxy_Elem *proxy = (NmuT_Dv_Proxy_Elem *)prim_prg_pmo_alloc(nmu_dv_proxy_pool);
    // A name missing from the port table gives the unknown port. The search by key in
    // nmu_dv_firewall_accept runs only for keys above that value, so such a row is not matched
    // there.
    proxy->application_port = nmu_dv_port_from_application_name(application);
    proxy->deployed = deployed;
    proxy->latency_dist = dist;
    proxy->row_objid = row_objid;
    nmu_dv_owned_add(&nmu_dv_proxy_elems, proxy);
    return proxy;
}

int nmu_dv_device_is_cache_server(Objid node_objid) {
    if (!prim_ima_obj_attr_exists(node_objid, "Cache Hit Rate")) return 0;
    double hit_rate = -1.0;
    // A rate below 0.0 marks a node that has the attribute but does not cache; 0.0 itself still
    // counts as a cache server.
    if (!prim_ima_obj_attr_get(node_objid, "Cache Hit Rate", &hit_rate)) return 0;
    return hit_rate >= 0.0 ? 1 : 0;
}

int nmu_dv_device_is_ipcloud(Objid node_objid, void *) {
    return prim_ima_obj_attr_exists(node_objid, "Packet Latency (secs)") ? 1 : 0;
}

/* ---- firewall ---- */

int nmu_dv_firewall_accept(Packet *dgram, PrgT_List *proxy_table, double *latency_ptr) {
    *latency_ptr = 0.0;
    // A packet of another format gives NULL here and is not refused at once: its ports stay
    // unknown, so the "Other Applications" row decides, if there is one.
    const IpT_Dgram_Fields *fields = nmu_dv_dgram_fields(dgram);
    if (fields != NULL)
        for (int protocol : nmu_dv_passed_protocols)
            if (fields->protocol == protocol) return 1;

    int src_port, dest_port, frag;
    nmu_dv_port_info_get(dgram, &src_port, &dest_port, &frag);
    // A fragment without the whole datagram shows no ports, so it passes with no latency. The
    // proxy decision is taken at the fragment that carries the whole.
    if (frag == 1) return 1;
    // Routing traffic of RIP and BGP passes on either port, before the proxy rows are looked at,
    // so no proxy setting can cut routers off from each other.
    if (src_port == NmuC_Dv_Port_Rip || src_port == NmuC_Dv_Port_Bgp || dest_port == NmuC_Dv_Port_Rip ||
        dest_port == NmuC_Dv_Port_Bgp)
        return 1;

    // The source port is tried first, so it wins when both ports lie in the application range,
    // bounds included. A request usually has the application's port as destination and the reply
    // has it as source; both thus find the same row.
    int key = NmuC_Dv_Port_Unknown;
    if (src_port >= NmuC_Dv_Port_Application_Min && src_port <= NmuC_Dv_Port_Application_Max)
        key = src_port;
    else if (dest_port >= NmuC_Dv_Port_Application_Min && dest_port <= NmuC_Dv_Port_Application_Max)
        key = dest_port;

    const int n = proxy_table != NULL ? prim_prg_list_size(proxy_table) : 0;
    if (key > NmuC_Dv_Port_Unknown) {
        for (int i = 0; i < n; i++) {
            const NmuT_Dv_Proxy_Elem *proxy = (const NmuT_Dv_Proxy_Elem *)prim_prg_list_access(proxy_table, i);
            // The first matching row settles the matter: if its proxy is not deployed the datagram
            // is refused, and the "Other Applications" row is not consulted.
            if (proxy->application_port == key) return nmu_dv_proxy_decide(proxy, latency_ptr);
        }
    }
    // Reached when no application port was found or no row names it. This search runs from the
    // tail, so the last "Other Applications" row counts, whereas the search above takes the first
    // match.
    for (int i = n - 1; i >= 0; i--) {
        const NmuT_Dv_Proxy_Elem *proxy = (const NmuT_Dv_Proxy_Elem *)prim_prg_list_access(proxy_table, i);
        if (proxy->application_port == NmuC_Dv_Port_Other_Applications) return nmu_dv_proxy_decide(proxy, latency_ptr);
    }
    // With no row that applies, or no table, the datagram is refused.
    return 0;
}

void nmu_dv_port_info_get(Packet *dgram, int *src_port_ptr, int *dest_port_ptr, int *frag_ptr) {
    *src_port_ptr = NmuC_Dv_Port_Unknown;
    *dest_port_ptr = NmuC_Dv_Dest_Port_Unknown;
    *frag_ptr = 0;
    const IpT_Dgram_Fields *fields = nmu_dv_dgram_fields(dgram);
    // On this and the other early returns the outputs keep the defaults set above, so callers can
    // read them without a status.
    if (fields == NULL) return;

    Packet *carrier = dgram;
    if (fields->frag == 1) {
        // A fragment's own data field is not used for the ports; they are taken from the whole
        // datagram it carries. If that is absent, frag is set to 1 and the ports stay unknown.
        carrier = nmu_dv_carried_packet(dgram, IpC_Dgram_Whole_Field);
        if (carrier == NULL) {
            *frag_ptr = 1;
            return;
        }
    }
    Packet *payload = nmu_dv_carried_packet(carrier, IpC_Dgram_Data_Field);
    if (payload == NULL) return;

    char format[PRIMC_NAME_SIZE];
    prim_pk_format(payload, format);
    // TCP and UDP are the two formats read; another payload leaves the ports unknown, as does a
    // segment whose record is unset.
    if (std::strcmp(format, TcpC_Seg_Format) == 0) {
        const TcpT_Seg_Fields *seg = NULL;
        if (!prim_pk_nfd_access(payload, TcpC_Seg_Fields_Field, &seg) || seg == NULL) return;
        *src_port_ptr = seg->src_port;
        *dest_port_ptr = seg->dest_port;
    } else if (std::strcmp(format, UdpC_Dgram_Format) == 0) {
        const UdpT_Dgram_Fields *udp = NULL;
        if (!prim_pk_nfd_access(payload, UdpC_Dgram_Fields_Field, &udp) || udp == NULL) return;
        *src_port_ptr = udp->src_port;
        *dest_port_ptr = udp->dest_port;
    }
}

int nmu_dv_port_from_application_name(const char *name) {
    static const struct {
        const char *name;
        int port;
    } ports[] = {
        {"Custom Application", NmuC_Dv_Port_Custom_Application},
        {"Database", NmuC_Dv_Port_Database},
        {"Email", NmuC_Dv_Port_Email},
        {"Ftp", NmuC_Dv_Port_Ftp},
        {"Http", NmuC_Dv_Port_Http},
        {"Print", NmuC_Dv_Port_Print},
        {"Remote Login", NmuC_Dv_Port_Remote_Login},
        {"Video Conferencing", NmuC_Dv_Port_Video_Conferencing},
        {"Voice", NmuC_Dv_Port_Voice},
        {"Other Applications", NmuC_Dv_Port_Other_Applications},
    };
    if (name == NULL) return NmuC_Dv_Port_Unknown;
    // The match is exact, case included: "Http" finds its port, while "http" gives the unknown
    // port.
    for (const auto &entry : ports)
        if (std::strcmp(name, entry.name) == 0) return entry.port;
    return NmuC_Dv_Port_Unknown;
}
