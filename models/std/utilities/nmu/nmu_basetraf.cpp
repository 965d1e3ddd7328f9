/*
 * nmu_basetraf.cpp: the base-traffic agenda (see nmu_basetraf.h).
 *
 * An agenda is built from three sources: the kernel's traffic matrix (the
 * node's location, its destinations and their intervals), the
 * destination-to-source map (who sends to the node) and the node address
 * registry (the peers' addresses and objects, by hierarchical name).
 * Events are collected as pooled records, put in start-time order by a
 * stable sort (events of equal start keep the order in which they were
 * made) and copied into the agenda's own array.
 *
 * The registry list is sorted by name, so registrations and look-ups cost
 * O(log n) comparisons. The map's lists hold pooled one-int records.
 */
#include "nmu_basetraf.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nmu_tan.h"
#include "sim_library.h"

namespace {

const char *const NmuC_Basetraf_Trace = "basetraf";

/* The node address registry: one list per index, only index 0 exists. */
const int NmuC_Basetraf_List_Count = 1;
// Allocated at the first registration and released by the reset, so NULL here means that no node
// has registered yet in this simulation. Look-ups then answer "not found".
PrgT_List **NmuI_Basetraf_Node_Addr_List_Array = NULL;

// NULL while no map exists, which is what tells an agenda build to make one. The lists shrink as
// agendas are built, because each build takes its node's source records out.
NmuT_Basetraf_Dest_To_Src_Map *NmuI_Basetraf_Dest_To_Src_Map = NULL;
Pmohandle nmu_basetraf_location_id_pool = NULL;
Pmohandle nmu_basetraf_event_pool = NULL;

// Two variables are needed because a status of 0 alone can't tell "not asked yet" from an answer
// of 0.
int nmu_basetraf_tim_asked = 0;
int nmu_basetraf_tim_status = 0;

int nmu_basetraf_duration_read = 0;
double nmu_basetraf_duration = 1000.0;

// Returns the package state to its start values, so that a following simulation reads its
// attribute, opens the matrix and defines its pools anew. Agendas already handed out are not
// touched here.
void nmu_basetraf_reset(void) {
    if (NmuI_Basetraf_Node_Addr_List_Array != NULL) {
        for (int k = 0; k < NmuC_Basetraf_List_Count; k++) {
            PrgT_List *list = NmuI_Basetraf_Node_Addr_List_Array[k];
            if (list == NULL) continue;
            while (prim_prg_list_size(list) > 0) {
                NmuT_Basetraf_Node_Addr *rec = (NmuT_Basetraf_Node_Addr *)prim_prg_list_remove(list, PRGC_LISTPOS_HEAD);
                prim_prg_mem_free(rec->hname);
                // The registry owns the address passed at registration: it is destroyed here, so
                // the registrant must not destroy it as well. The agendas' destination entries
                // hold the same pointers and must not be used after this.
                ip_address_destroy_dynamic(rec->address);
                prim_prg_mem_free(rec);
            }
            prim_prg_list_destroy(list);
        }
        prim_prg_mem_free(NmuI_Basetraf_Node_Addr_List_Array);
        NmuI_Basetraf_Node_Addr_List_Array = NULL;
    }
    // The map goes before the pool handles are cleared, since its lists still hold records taken
    // from the location ID pool.
    nmu_basetraf_dest_to_src_map_destroy();
    nmu_basetraf_location_id_pool = NULL;
    nmu_basetraf_event_pool = NULL;
    nmu_basetraf_tim_asked = 0;
    nmu_basetraf_tim_status = 0;
    nmu_basetraf_duration_read = 0;
    nmu_basetraf_duration = 1000.0;
}

}  // namespace

SIM_LIBRARY_RESET(nmu_basetraf_reset);

namespace {

int nmu_basetraf_tracing(void) { return prim_prg_odb_ltrace_active(NmuC_Basetraf_Trace); }

void nmu_basetraf_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void nmu_basetraf_trace(const char *format, ...) {
    // Room for one full hierarchical name plus 128 characters of fixed text; a longer line is cut
    // by vsnprintf rather than overrunning the buffer.
    char line[NmuC_Tan_Hname_Size + 128];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // The variable argument list ends at a null pointer. The cast matters because a bare NULL may
    // be passed as an integer of another size.
    prim_prg_odb_print_minor(line, (const char *)NULL);
}

/* The registry list of an index; NULL for another index than 0 or before
 * the first registration. */
PrgT_List *nmu_basetraf_node_addr_list(int list_index) {
    if (list_index < 0 || list_index >= NmuC_Basetraf_List_Count || NmuI_Basetraf_Node_Addr_List_Array == NULL)
        return NULL;
    return NmuI_Basetraf_Node_Addr_List_Array[list_index];
}

// Reads the "duration" attribute once and keeps it; without that attribute the value stays 1000.
// The flag is set first, so later calls return the stored value without asking again.
double nmu_basetraf_duration_get(void) {
    if (!nmu_basetraf_duration_read) {
        nmu_basetraf_duration_read = 1;
        nmu_basetraf_duration = 1000.0;
        if (prim_ima_sim_attr_exists("duration"))
            prim_ima_sim_attr_get(PRIMC_SIM_ATTR_DOUBLE, "duration", &nmu_basetraf_duration);
    }
    return nmu_basetraf_duration;
}

// The caller owns the record until it is added to the event list. bits and packets are totals over
// the interval, not rates; an end of -1.0 marks a single packet sent towards a source.
NmuT_Basetraf_Event *nmu_basetraf_event_create(double start, double end, double bits, double packets, int dest) {
    NmuT_Basetraf_Event *ev = (NmuT_Basetraf_Event *)prim_prg_pmo_alloc(nmu_basetraf_event_pool);
    ev->start_time = start;
    ev->end_time = end;
    ev->bits = bits;
    ev->packets = packets;
    ev->dest_index = dest;
    return ev;
}

/* Appends an event to the agenda's collection (traced when tracing). */
void nmu_basetraf_event_add(PrgT_List *events, NmuT_Basetraf_Event *ev, int tracing) {
    prim_prg_list_insert(events, ev, PRGC_LISTPOS_TAIL);
    if (tracing) nmu_basetraf_event_print(ev);
}

void nmu_basetraf_location_name(int id, char (&name)[NmuC_Tan_Hname_Size]) {
    prim_tim_location_name_get(id, name, sizeof name);
}

/* Step 6: the destination-to-source events of the node's S sources. */
void nmu_basetraf_sources_add(PrgT_List *sources, int source_count, int list_index, double delay, double spread,
                              NmuT_Basetraf_Dest *dests, PrgT_List *events, int tracing) {
    char name[NmuC_Tan_Hname_Size];
    for (int i = 0; i < source_count; i++) {
        // With delay 10 and spread 4 these packets fall between 10 and 12, while the conversations
        // are offset by 14 to 18, so they come first when matrix times are not negative. The
        // number is drawn before the look-up, so an unregistered peer doesn't shift the random
        // sequence.
        const double t = delay + prim_dist_uniform(0.5 * spread);
        // Takes the record out of the map's own list, so a second build from the same map would
        // find no sources for this node. The name must be fetched before the record is freed.
        int *id = (int *)prim_prg_list_remove(sources, PRGC_LISTPOS_HEAD);
        nmu_basetraf_location_name(*id, name);
        prim_prg_mem_free(id);
        // An unregistered source gets no event but keeps its slot, with a null address, so the
        // indexes of the peers after it don't move.
        if (!nmu_basetraf_node_addr_from_hname(name, list_index, &dests[i].address, &dests[i].node_objid)) continue;
        if (tracing) {
            nmu_basetraf_trace("==> To source (%s)", name);
            nmu_basetraf_trace("    At time (%f)", t);
        }
        nmu_basetraf_event_add(events, nmu_basetraf_event_create(t, -1.0, 0.0, 0.0, i), tracing);
    }
}

/* Step 7 for one destination: the conversation's events, walked from the
 * matrix's intervals; answers the standard deviation of its mean packet
 * sizes. */
double nmu_basetraf_conversation_add(int self_id, int dest_id, int dest_index, double offset, PrgT_List *events,
                                     int tracing) {
    const double duration = nmu_basetraf_duration_get();
    int count = 0;
    // count starts at 0, so the loop reads nothing if the call leaves it unset.
    prim_tim_traffic_header_get(self_id, dest_id, &count);
    NmuT_Basetraf_Event *held = NULL; /* a traffic-free event still growing */
    double sum = 0.0, sum_sq = 0.0;
    int loaded = 0;
    int read = 0;
    double last_end = 0.0;
    for (int k = 0; k < count; k++) {
        double start, end, bits, packets;
        prim_tim_traffic_index_get(self_id, dest_id, k, &start, &end, &bits, &packets);
        read = 1;
        last_end = end;
        // Intervals are taken to come in time order: the first one to start after the simulation's
        // end stops the walk. Its end has already been stored in last_end, so the closing event
        // then lies at that later time.
        if (start + offset > duration) break;
        // Adjacent empty intervals become one event: with an offset of 5, empty intervals 0 to 10
        // and 10 to 20 give a single event from 5 to 25. Only the end moves, so a gap between two
        // empty intervals is covered too.
        if (bits == 0.0 && packets == 0.0) {
            if (held != NULL)
                held->end_time = end + offset;
            else
                held = nmu_basetraf_event_create(start + offset, end + offset, 0.0, 0.0, dest_index);
            continue;
        }
        // The held event must be added before the loaded one, since it starts earlier and its end
        // is final now.
        if (held != NULL) {
            nmu_basetraf_event_add(events, held, tracing);
            held = NULL;
        }
        nmu_basetraf_event_add(
            events, nmu_basetraf_event_create(start + offset, end + offset, bits, packets, dest_index), tracing);
        /* A mean packet size needs packets: an interval of bits without
         * packets has none. */
        if (packets > 0.0) {
            // Each interval counts once, whatever its number of packets. For 8000 bits in 10
            // packets and 12000 bits in 10, the sizes are 800 and 1200, the mean is 1000, the
            // variance is 2080000 / 2 - 1000000 = 40000 and the deviation is 200.
            const double m = bits / packets;
            sum += m;
            sum_sq += m * m;
            loaded++;
        }
    }
    if (held != NULL) nmu_basetraf_event_add(events, held, tracing);

    const double mean = loaded > 0 ? sum / loaded : 0.0;
    double std_dev = 0.0;
    if (loaded >= 2) {
        /* Rounding may take a variance of equal sizes just below zero. */
        const double variance = sum_sq / loaded - mean * mean;
        std_dev = variance > 0.0 ? std::sqrt(variance) : 0.0;
    }
    if (tracing) {
        nmu_basetraf_trace("    pk_size_std_dev:           %20.10f", std_dev);
        nmu_basetraf_trace("    conversation_pk_size_mean: %20.10f", mean);
    }
    // Without this event the load of the last interval would stay in force after its end. The
    // length of 100 is positive, so the trace prints it as an ordinary interval with zero rates. A
    // conversation with no intervals gets none.
    if (read) {
        const double t = last_end + offset;
        if (tracing) nmu_basetraf_trace("Adding final event to set bits and pks to 0.0 at start time: %20.5f", t);
        nmu_basetraf_event_add(events, nmu_basetraf_event_create(t, t + 100.0, 0.0, 0.0, dest_index), tracing);
    }
    return std_dev;
}

}  // namespace

// Initializes the matrix at the first call and repeats that answer afterwards, even when it
// reported a failure; only the reset allows another try.
int nmu_basetraf_tim_open(void) {
    if (!nmu_basetraf_tim_asked) {
        nmu_basetraf_tim_asked = 1;
        nmu_basetraf_tim_status = prim_tim_init();
    }
    return nmu_basetraf_tim_status;
}

// Stores the node under its hierarchical name and takes over the address. It answers -1 on success
// and 0 for an invalid index, in which case the address stays with the caller. A name already
// present is not looked for: a second registration adds a second record.
int nmu_basetraf_node_addr_reg(Objid node, int list_index, IpT_Address *address) {
    if (list_index < 0 || list_index >= NmuC_Basetraf_List_Count) return 0;
    char hname[NmuC_Tan_Hname_Size];
    nmu_tan_hname_get(node, NMU_TEXT_BUF(hname));
    if (NmuI_Basetraf_Node_Addr_List_Array == NULL)
        NmuI_Basetraf_Node_Addr_List_Array =
            (PrgT_List **)prim_prg_mem_alloc(NmuC_Basetraf_List_Count * sizeof(PrgT_List *));
    PrgT_List *&list = NmuI_Basetraf_Node_Addr_List_Array[list_index];
    if (list == NULL) list = prim_prg_list_create();
    NmuT_Basetraf_Node_Addr *rec = (NmuT_Basetraf_Node_Addr *)prim_prg_mem_alloc(sizeof(NmuT_Basetraf_Node_Addr));
    // The replacement frees the old hname, so this relies on the new record's memory being zeroed.
    // The name must be set before the sorted insertion, which compares it.
    nmu_prg_string_replace(rec, hname);
    rec->address = address;
    rec->node_objid = node;
    // Look-ups use the same comparison function; inserting by any other order would make them miss
    // names.
    prim_prg_list_insert_sorted(list, rec, nmu_topo_node_addr_comp);
    return -1;
}

// Both outputs are cleared before anything can fail, so a caller that ignores the answer still
// finds a null address and an invalid object. Either output pointer may be NULL. The address
// returned still belongs to the registry.
int nmu_basetraf_node_addr_from_hname(const char *hname, int list_index, IpT_Address **address, Objid *node) {
    if (address) *address = NULL;
    if (node) *node = PRIMC_OBJID_INVALID;
    PrgT_List *list = nmu_basetraf_node_addr_list(list_index);
    if (list == NULL || hname == NULL) return 0;
    // Only the name is filled in, because the comparison reads nothing else; it doesn't write to
    // it, which is why the const can be cast away.
    NmuT_Basetraf_Node_Addr key = {const_cast<char *>(hname), NULL, PRIMC_OBJID_INVALID};
    const NmuT_Basetraf_Node_Addr *rec =
        (const NmuT_Basetraf_Node_Addr *)prim_prg_list_elem_find(list, nmu_topo_node_addr_comp, &key, NULL, NULL);
    if (rec == NULL) return 0;
    if (address) *address = rec->address;
    if (node) *node = rec->node_objid;
    return -1;
}

// Inverts the matrix, which lists destinations by source. If location 0 sends to 2 and 3, and
// location 1 sends to 2, list 2 becomes {0, 1} and list 3 becomes {0}. Sources are visited in
// ascending order, so each list is ascending too.
void nmu_basetraf_dest_to_src_map_build(void) {
    nmu_basetraf_dest_to_src_map_destroy();
    const int n = prim_tim_num_locations_get();
    NmuT_Basetraf_Dest_To_Src_Map *map =
        (NmuT_Basetraf_Dest_To_Src_Map *)prim_prg_mem_alloc(sizeof(NmuT_Basetraf_Dest_To_Src_Map));
    PrgT_List **lists = n > 0 ? (PrgT_List **)prim_prg_mem_alloc((size_t)n * sizeof(PrgT_List *)) : NULL;
    if (map == NULL || (n > 0 && lists == NULL))
        prim_sim_end("Memory allocation failed for NMU Basetraf Destination to Source Map.", NULL, NULL, NULL);
    map->location_count = n;
    map->source_lists = lists;
    for (int j = 0; j < n; j++) lists[j] = prim_prg_list_create();
    NmuI_Basetraf_Dest_To_Src_Map = map;
    nmu_basetraf_location_id_pool = prim_prg_pmo_define("NMU Basetraf Tim Location ID", sizeof(int), 2048);
    for (int j = 0; j < n; j++) {
        if (prim_tim_is_source_id(j) != 1) continue;
        const int count = prim_tim_num_destinations_get(j);
        for (int k = 0; k < count; k++) {
            int dest = 0;
            // The destination ID indexes lists, so one outside 0 to n - 1 must be skipped.
            if (!prim_tim_destination_id_get(j, k, &dest) || dest < 0 || dest >= n) continue;
            int *id = (int *)prim_prg_pmo_alloc(nmu_basetraf_location_id_pool);
            *id = j;
            prim_prg_list_insert(lists[dest], id, PRGC_LISTPOS_TAIL);
        }
    }
}

// The list still belongs to the map and is gone once the map is destroyed. NULL means no map or an
// unknown location; a location without sources gives an empty list.
PrgT_List *nmu_basetraf_dest_to_src_list_get(int location_id) {
    const NmuT_Basetraf_Dest_To_Src_Map *map = NmuI_Basetraf_Dest_To_Src_Map;
    if (map == NULL || location_id < 0 || location_id >= map->location_count) return NULL;
    return map->source_lists[location_id];
}

// Shows what is left in the map: a node that has already built its agenda appears with 0 sources.
void nmu_basetraf_dest_to_src_map_print(void) {
    const NmuT_Basetraf_Dest_To_Src_Map *map = NmuI_Basetraf_Dest_To_Src_Map;
    if (map == NULL) return;
    char name[NmuC_Tan_Hname_Size];
    for (int j = 0; j < map->location_count; j++) {
        const PrgT_List *sources = map->source_lists[j];
        nmu_basetraf_location_name(j, name);
        std::printf("Destination (%s) has (%d) source(s):\n", name, prim_prg_list_size(sources));
        for (int k = 0; k < prim_prg_list_size(sources); k++) {
            nmu_basetraf_location_name(*(const int *)prim_prg_list_access(sources, k), name);
            std::printf("\t(%s)\n", name);
        }
    }
}

void nmu_basetraf_dest_to_src_map_destroy(void) {
    NmuT_Basetraf_Dest_To_Src_Map *map = NmuI_Basetraf_Dest_To_Src_Map;
    if (map == NULL) return;
    for (int j = 0; j < map->location_count; j++) {
        // Freeing empties the list of its ID records; destroying then releases the list itself.
        // Both are needed, in this order.
        prim_prg_list_free(map->source_lists[j]);
        prim_prg_list_destroy(map->source_lists[j]);
    }
    prim_prg_mem_free(map->source_lists);
    prim_prg_mem_free(map);
    NmuI_Basetraf_Dest_To_Src_Map = NULL;
}

// Resolves the peers' names now, so they must have registered before this call: a later
// registration doesn't reach a finished agenda. The caller receives the two arrays and steps
// through the events with the scheduling function.
NmuT_Basetraf_Agenda nmu_basetraf_agenda_build(Objid, int list_index, double delay, double spread) {
    // A position of -1 stands before the first event, so the first scheduling call moves to event
    // 0.
    NmuT_Basetraf_Agenda agenda = {0, -1, 0, NULL, NULL};
    /* The map is built at the first build, and again when a tracer source
     * has destroyed it before this node built its agenda. */
    if (NmuI_Basetraf_Dest_To_Src_Map == NULL) nmu_basetraf_dest_to_src_map_build();
    nmu_basetraf_duration_get();
    if (nmu_basetraf_event_pool == NULL)
        nmu_basetraf_event_pool = prim_prg_pmo_define("nmu_basetraf_ev", sizeof(NmuT_Basetraf_Event), 2048);

    const int tracing = nmu_basetraf_tracing();
    // The node is the parent of the calling module, so this must run in a process of the node
    // whose agenda is wanted.
    const Objid node = prim_topo_parent(prim_id_self());
    char hname[NmuC_Tan_Hname_Size];
    nmu_tan_hname_get(node, NMU_TEXT_BUF(hname));
    if (tracing) {
        char line[NmuC_Tan_Hname_Size + 64];
        std::snprintf(line, sizeof line, "Source node (%s) building a basetraf agenda.", hname);
        prim_prg_odb_print_major(line, (const char *)NULL);
    }

    int self_id = 0;
    int dest_count = 0;
    int source_count = 0;
    PrgT_List *sources = NULL;
    if (prim_tim_location_id_get(hname, &self_id)) {
        if (prim_tim_is_source_id(self_id) == 1) dest_count = prim_tim_num_destinations_get(self_id);
        // A negative count would make the array below too small for the sources.
        if (dest_count < 0) dest_count = 0;
        sources = nmu_basetraf_dest_to_src_list_get(self_id);
        source_count = sources != NULL ? prim_prg_list_size(sources) : 0;
    }
    if (dest_count == 0 && source_count == 0) {
        if (tracing) nmu_basetraf_trace("Hierachical name is not in TIM or is not source of basetraf traffic");
        return agenda;
    }

    // Sources take slots 0 to source_count - 1 and destinations follow, which is the numbering
    // that dest_index uses. With 2 sources, the first destination is slot 2. A peer in both roles
    // has two slots.
    NmuT_Basetraf_Dest *dests =
        (NmuT_Basetraf_Dest *)prim_prg_mem_alloc((size_t)(source_count + dest_count) * sizeof(NmuT_Basetraf_Dest));
    PrgT_List *events = prim_prg_list_create();
    nmu_basetraf_sources_add(sources, source_count, list_index, delay, spread, dests, events, tracing);

    char name[NmuC_Tan_Hname_Size];
    for (int i = 0; i < dest_count; i++) {
        // One offset serves the whole conversation, which shifts its intervals together and keeps
        // their lengths and gaps.
        const double offset = delay + spread + prim_dist_uniform(spread);
        int dest_id = 0;
        prim_tim_destination_id_get(self_id, i, &dest_id);
        nmu_basetraf_location_name(dest_id, name);
        if (tracing) {
            nmu_basetraf_trace("==> To destination (%s)", name);
            nmu_basetraf_trace("    All specified times will be have an added offset of (%f)", offset);
            nmu_basetraf_trace("          start time            end time            bits/sec             pks/sec");
        }
        NmuT_Basetraf_Dest &dest = dests[source_count + i];
        if (!nmu_basetraf_node_addr_from_hname(name, list_index, &dest.address, &dest.node_objid)) continue;
        dest.pk_size_std_dev =
            nmu_basetraf_conversation_add(self_id, dest_id, source_count + i, offset, events, tracing);
    }

    // Events were appended peer by peer, so their times overlap. The scheduler steps through the
    // array without comparing times and depends on this order.
    prim_prg_list_sort(events, nmu_basetraf_event_compare);
    const int n = prim_prg_list_size(events);
    agenda.dest_count = source_count + dest_count;
    agenda.dests = dests;
    agenda.event_count = n;
    agenda.events = n > 0 ? (NmuT_Basetraf_Event *)prim_prg_mem_alloc((size_t)n * sizeof(NmuT_Basetraf_Event)) : NULL;
    for (int k = 0; k < n; k++) {
        NmuT_Basetraf_Event *ev = (NmuT_Basetraf_Event *)prim_prg_list_access(events, k);
        // The copy is by value, so the pooled record can be released at once. Pointers to events
        // handed out later point into this array.
        agenda.events[k] = *ev;
        prim_prg_mem_free(ev);
    }
    prim_prg_list_destroy(events);
    return agenda;
}

// Moves to the next event and schedules an interrupt for its start; answers -1 when one was
// scheduled, 0 when none is left. At the end the position is set to event_count, so further calls
// keep answering 0 and the data function gives NULL.
int nmu_basetraf_next_event_schedule(NmuT_Basetraf_Agenda *agenda) {
    if (agenda == NULL) return 0;
    if (agenda->position + 1 >= agenda->event_count) {
        agenda->position = agenda->event_count;
        return 0;
    }
    agenda->position++;
    prim_intrpt_schedule_self(agenda->events[agenda->position].start_time, -1);
    return -1;
}

// Gives the event scheduled last, for use when its interrupt arrives. Fetch it before scheduling
// the next one, which moves the position. It is NULL before the first scheduling.
NmuT_Basetraf_Event *nmu_basetraf_event_data_get(NmuT_Basetraf_Agenda *agenda) {
    if (agenda == NULL || agenda->position < 0 || agenda->position >= agenda->event_count) return NULL;
    return &agenda->events[agenda->position];
}

// The sign is the reverse of strcmp's: 1 means that a goes ahead of b. Starts of 3 and 7 give 1,
// so the event at 3 comes first.
int nmu_basetraf_event_compare(const void *a, const void *b) {
    const double ta = ((const NmuT_Basetraf_Event *)a)->start_time;
    const double tb = ((const NmuT_Basetraf_Event *)b)->start_time;
    return ta < tb ? 1 : (ta > tb ? -1 : 0);
}

// Answers 1 when the name of a sorts first, as the list functions expect. Both names must be
// non-null, since strcmp reads them.
int nmu_topo_node_addr_comp(const void *a, const void *b) {
    const int c = std::strcmp(((const NmuT_Basetraf_Node_Addr *)a)->hname, ((const NmuT_Basetraf_Node_Addr *)b)->hname);
    return c < 0 ? 1 : (c > 0 ? -1 : 0);
}

void nmu_prg_string_replace(NmuT_Basetraf_Node_Addr *record, const char *text) {
    if (record == NULL) return;
    char *copy = NULL;
    // The copy is made before the old name is freed, so text may point into the record's own name.
    // A NULL text leaves the record without one.
    if (text != NULL) copy = (char *)prim_prg_mem_copy_create(text, std::strlen(text) + 1);
    prim_prg_mem_free(record->hname);
    record->hname = copy;
}

void nmu_basetraf_event_print(const NmuT_Basetraf_Event *event) {
    if (event == NULL) return;
    const double length = event->end_time - event->start_time;
    // The -1.0 marker is tested first, because such an event would otherwise look like one of
    // negative length. Totals are turned into rates only for a positive length: 8000 bits from 5
    // to 15 print as 800 per second.
    if (event->end_time == -1.0)
        nmu_basetraf_trace("Sending dest to src packet at (%f)", event->start_time);
    else if (length > 0.0)
        nmu_basetraf_trace("%20.5f %19.5f %19.3f %19.3f", event->start_time, event->end_time, event->bits / length,
                           event->packets / length);
    else
        nmu_basetraf_trace("Negative or 0 length interval at time: %.5f", event->start_time);
}
