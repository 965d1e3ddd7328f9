/*
 * ip_basetraf_src.cpp: the background-traffic tracer source of a node.
 *
 * IP creates one per node when the kernel holds an imported traffic
 * matrix, with its IpT_Ptc_Mem as parent memory. The source plays the
 * node's base-traffic agenda: for every rate change of a conversation
 * towards a traffic-matrix destination it sends a few "bgutil_tracer"
 * packets (encapsulation flag 31) inside IP datagrams of protocol -2,
 * which the routers on the way absorb into their routed background
 * utilization; for every source that sends to this node it sends one
 * empty datagram back (a destination-to-source event). Datagrams go to IP
 * through the shared block and a direct invocation of the parent.
 *
 * An agenda interval of length T gives N tracers ("Tracer Packets Per
 * Interval"), T / N apart. Each carries how long its rates hold: T / N x
 * 1.01 without redundancy; with it T / N x 2 x 1.1 (it also covers the next
 * tracer), and T / N x 1.2 for the interval's last. A new event of a
 * destination replaces its current one; repetitions already scheduled then
 * carry the new event's rates and the interval's count goes on.
 *
 * Per-simulation globals (the four settings, read by the first source
 * that starts, and whether the agenda package's destination-to-source map
 * was released) are reset before every run.
 */
#include <cstdio>

#include "ip_addr_v4.h"
#include "ip_dgram_sup.h"
#include "ip_higher_layer_proto_reg.h"
#include "ip_rte_v4.h"
#include "ip_rte_v4_main.h"
#include "nmu_basetraf.h"
#include "nmu_tan.h"
#include "sim_fsm.h"
#include "sim_library.h"

namespace {

/* One agenda destination. */
typedef struct IpT_Basetraf_Dest_State {
    int num_pkts_sent;                  /* tracers sent in the current interval */
    NmuT_Basetraf_Event *current_event; /* the agenda's; NULL before the first */
} IpT_Basetraf_Dest_State;

double sim_basetraf_delay = 30.0;
double traffic_growth_factor = 1.0;
int basetraf_pkt_repeat_num = 2;
int basetraf_pkt_redundant = 1;
int found_sim_basetraf_delay = 0;
int destroyed_dest_to_src_map = 0;

void ip_basetraf_src_globals_reset(void) {
    sim_basetraf_delay = 30.0;
    traffic_growth_factor = 1.0;
    basetraf_pkt_repeat_num = 2;
    basetraf_pkt_redundant = 1;
    found_sim_basetraf_delay = 0;
    destroyed_dest_to_src_map = 0;
}
SIM_LIBRARY_RESET(ip_basetraf_src_globals_reset);

struct IpT_Basetraf_Src_Sv {
    int fsm_position;
    IpT_Address my_addr;
    Objid my_id;
    int my_process_id;
    Prohandle my_process_handle;
    Prohandle parent_prohandle;
    NmuT_Basetraf_Agenda traffic_agenda; /* its arrays owned */
    int ip_address_compcode;
    IpT_Basetraf_Dest_State *destination_array; /* owned */
    Stathandle ete_delay_stathndl;
    IpT_Ptc_Mem *ip_ptc_mem_ptr;
};

using Sv = IpT_Basetraf_Src_Sv;
using Tv = SimT_Fsm_No_Temps;

PRIM_NORETURN void ip_basetraf_src_error(const char *text) {
    prim_sim_end("Error from IP basetraf src process model (ip_basetraf_src):", text, NULL, NULL);
}

bool trace_on(void) { return prim_prg_odb_ltrace_active("ip_basetraf_src") != 0; }

void hname_of(Objid obj, char (&buf)[NmuC_Tan_Hname_Size]) { nmu_tan_hname_get(obj, NMU_TEXT_BUF(buf)); }

Objid my_node(const Sv *sv) { return prim_topo_parent(sv->my_id); }

template <class T>
void sim_attr_read(int type, const char *name, T *value) {
    if (prim_ima_sim_attr_exists(name)) prim_ima_sim_attr_get(type, name, value);
}

/* Consumes tracer (NULL: a destination-to-source datagram): hands IP a
 * datagram for dest carrying it. */
void ip_basetraf_src_pk_send(Sv *sv, Packet *tracer, IpT_Address dest) {
    Packet *dgram = prim_pk_create_fmt(IpC_Dgram_Format);
    IpT_Dgram_Fields *fields = dgram != NULL ? ip_dgram_fdstruct_create() : NULL;
    if (dgram == NULL || fields == NULL) {
        if (tracer != NULL) prim_pk_destroy(tracer);
        if (dgram != NULL) prim_pk_destroy(dgram);
        ip_basetraf_src_error("Unable to create IP datagram.");
    }
    prim_pk_bulk_size_set(dgram, 0);
    fields->dest_addr = dest;
    fields->protocol = IpC_Protocol_Bgutil_Tracer;
    fields->connection_class = 0;
    fields->orig_len = 0;
    fields->frag_len = 0;
    fields->frag = 0;
    fields->ident = -1;
    fields->comp_method = 0;
    fields->original_size = 160;
    bool ok = prim_pk_nfd_set(dgram, IpC_Dgram_Fields_Field, fields, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy,
                              sizeof *fields) != 0;
    if (ok && tracer != NULL) {
        ok = prim_pk_nfd_set(dgram, IpC_Dgram_Data_Field, tracer) != 0;
        tracer = NULL;
    }
    if (!ok) {
        if (tracer != NULL) prim_pk_destroy(tracer);
        prim_pk_destroy(dgram);
        ip_basetraf_src_error("Unable to set data in IP datagram.");
    }
    prim_ici_install(NULL);
    sv->ip_ptc_mem_ptr->child_pro_id = sv->my_process_id;
    sv->ip_ptc_mem_ptr->child_pkptr = dgram;
    prim_pro_invoke(sv->parent_prohandle, NULL);
}

void *stathandle_copy(const void *rec, size_t size) { return prim_prg_mem_copy_create(rec, size); }

/* ---- states ---- */

void register_enter(Sv *sv, Tv *) {
    if (!found_sim_basetraf_delay) {
        found_sim_basetraf_delay = 1;
        sim_attr_read(PRIMC_SIM_ATTR_DOUBLE, "Background Traffic Start Delay", &sim_basetraf_delay);
        sim_attr_read(PRIMC_SIM_ATTR_DOUBLE, "Traffic Scaling Factor", &traffic_growth_factor);
        sim_attr_read(PRIMC_SIM_ATTR_INTEGER, "Tracer Packets Per Interval", &basetraf_pkt_repeat_num);
        sim_attr_read(PRIMC_SIM_ATTR_INTEGER, "Tracer Packet Redundancy", &basetraf_pkt_redundant);
    }
    sv->my_id = prim_id_self();
    sv->ete_delay_stathndl = prim_stat_reg("IP.Background Traffic Delay --> (sec)", -1, PRIMC_STAT_LOCAL);
    sv->my_process_handle = prim_pro_self();
    sv->my_process_id = prim_pro_id(sv->my_process_handle);
    sv->parent_prohandle = prim_pro_parent(sv->my_process_handle);
    sv->ip_ptc_mem_ptr = (IpT_Ptc_Mem *)prim_pro_parmem_access();
    sv->traffic_agenda.position = -1;
    sv->ip_address_compcode = nmu_basetraf_node_addr_get(my_node(sv), NmuC_Basetraf_List_Index, &sv->my_addr);
    if (sv->ip_address_compcode == -1)
        nmu_basetraf_node_addr_reg(my_node(sv), NmuC_Basetraf_List_Index, ip_address_create_dynamic(sv->my_addr));
    prim_intrpt_schedule_self(prim_sim_time(), 0);
    int number = IpC_Protocol_Bgutil_Tracer;
    Ip_Higher_Layer_Protocol_Register("basetraf", &number);
}

bool no_address(const Sv *sv, const Tv *) { return sv->ip_address_compcode == 0; }
bool no_events(const Sv *sv, const Tv *) { return sv->traffic_agenda.event_count == 0; }

void build_enter(Sv *sv, Tv *) {
    sv->traffic_agenda = nmu_basetraf_agenda_build(my_node(sv), NmuC_Basetraf_List_Index, sim_basetraf_delay, 10.0);
    if (sv->traffic_agenda.event_count == 0) return;
    const int n = sv->traffic_agenda.dest_count > 0 ? sv->traffic_agenda.dest_count : 1;
    sv->destination_array = (IpT_Basetraf_Dest_State *)prim_prg_mem_alloc(sizeof(IpT_Basetraf_Dest_State) * n);
    for (int d = 0; d < n; d++) sv->destination_array[d] = IpT_Basetraf_Dest_State{0, NULL};
    nmu_basetraf_next_event_schedule(&sv->traffic_agenda);
}

/* One tracer of destination d's current event ev. */
void tracer_generate(Sv *sv, int d, const NmuT_Basetraf_Event *ev) {
    const NmuT_Basetraf_Dest *dest = &sv->traffic_agenda.dests[d];
    IpT_Basetraf_Dest_State *state = &sv->destination_array[d];
    const double interval = ev->end_time - ev->start_time;
    const int n = basetraf_pkt_repeat_num;
    const int k = state->num_pkts_sent;
    const double per = n > 0 ? interval / n : 0.0;
    double hold;
    if (basetraf_pkt_redundant == 0)
        hold = per * 1.01;
    else if (k + 1 == n)
        hold = per * 1.2;
    else
        hold = per * 2.0 * 1.1;
    if (!(hold > 0.0)) return;
    const double bandwidth = ev->bits / interval, packets_per_sec = ev->packets / interval;
    Packet *tracer = prim_pk_create_fmt(IpC_Bgutil_Tracer_Format);
    prim_pk_nfd_set(tracer, "src_objid", sv->my_id);
    prim_pk_nfd_set(tracer, "dest_objid", dest->node_objid);
    prim_pk_nfd_set(tracer, "hold_time", hold);
    prim_pk_nfd_set(tracer, "bandwidth", bandwidth * traffic_growth_factor);
    prim_pk_nfd_set(tracer, "packets_per_sec", packets_per_sec * traffic_growth_factor);
    prim_pk_nfd_set(tracer, "pk_size_std_dev", dest->pk_size_std_dev);
    prim_pk_nfd_set(tracer, "ETE Stathandle", prim_prg_mem_copy_create(&sv->ete_delay_stathndl, sizeof(Stathandle)),
                    stathandle_copy, prim_prg_mem_free, sizeof(Stathandle));
    if (trace_on()) {
        char src_name[NmuC_Tan_Hname_Size], dest_name[NmuC_Tan_Hname_Size];
        hname_of(sv->my_id, src_name);
        hname_of(dest->node_objid, dest_name);
        char title[96], conv[2 * NmuC_Tan_Hname_Size + 48], iteration[64], values[128];
        std::snprintf(title, sizeof title, "Generating background utilization tracer packet (%d)", prim_pk_id(tracer));
        std::snprintf(conv, sizeof conv, "Conversation from src (%s) to dest (%s).", src_name, dest_name);
        std::snprintf(iteration, sizeof iteration, "Repeating tracer packet for iteration (%d).", k);
        std::snprintf(values, sizeof values, "%20.5f %19.5f %19.3f %19.3f", bandwidth, packets_per_sec,
                      dest->pk_size_std_dev, hold);
        prim_prg_odb_print_major(title, conv, iteration,
                                 "      Bandwidth (bps)       Packets/sec       Size Std Dev     Hold Time (sec)",
                                 "      ---------------       -----------       ------------     ---------------",
                                 values, (const char *)NULL);
    }
    prim_pk_encap_flag_set(tracer, IpC_Bgutil_Tracer_Encap_Flag);
    ip_basetraf_src_pk_send(sv, tracer, dest->address != NULL ? *dest->address : IpC_Address_Invalid);
    state->num_pkts_sent = k + 1;
    if (state->num_pkts_sent < n)
        prim_intrpt_schedule_self(prim_sim_time() + per, d);
    else
        state->num_pkts_sent = 0;
}

void generate_exit(Sv *sv, Tv *) {
    if (!destroyed_dest_to_src_map) {
        nmu_basetraf_dest_to_src_map_destroy();
        destroyed_dest_to_src_map = 1;
    }
    const int code = prim_intrpt_code();
    int d;
    NmuT_Basetraf_Event *ev;
    if (code < 0) {
        ev = nmu_basetraf_event_data_get(&sv->traffic_agenda);
        if (ev == NULL) return;
        d = ev->dest_index;
        sv->destination_array[d].current_event = ev;
        nmu_basetraf_next_event_schedule(&sv->traffic_agenda);
    } else {
        d = code;
        if (d >= sv->traffic_agenda.dest_count) return;
        ev = sv->destination_array[d].current_event;
        if (ev == NULL) return;
    }
    const NmuT_Basetraf_Dest *dest = &sv->traffic_agenda.dests[d];
    if (ev->end_time == -1.0) {
        if (trace_on()) {
            char own[NmuC_Tan_Hname_Size], peer[NmuC_Tan_Hname_Size], line[2 * NmuC_Tan_Hname_Size + 48];
            hname_of(sv->my_id, own);
            hname_of(dest->node_objid, peer);
            std::snprintf(line, sizeof line, "Conversation from dest (%s) to src (%s).", own, peer);
            prim_prg_odb_print_major("Generating Destination to Source packet", line, (const char *)NULL);
        }
        ip_basetraf_src_pk_send(sv, NULL, dest->address != NULL ? *dest->address : IpC_Address_Invalid);
        return;
    }
    tracer_generate(sv, d, ev);
}

void ip_basetraf_src_free(Sv *sv) {
    prim_prg_mem_free(sv->destination_array);
    sv->destination_array = NULL;
    prim_prg_mem_free(sv->traffic_agenda.events);
    prim_prg_mem_free(sv->traffic_agenda.dests);
    sv->traffic_agenda.events = NULL;
    sv->traffic_agenda.dests = NULL;
}

void stop_enter(Sv *sv, Tv *) {
    prim_prg_mem_free(sv->destination_array);
    sv->destination_array = NULL;
    prim_pro_destroy(prim_pro_self());
}

enum { Register, Build, Generate, Stop };

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr register_tr[] = {{no_address, nullptr, Stop}, {nullptr, nullptr, Build}};
constexpr Tr build_tr[] = {{no_events, nullptr, Stop}, {nullptr, nullptr, Generate}};
constexpr Tr generate_tr[] = {{nullptr, nullptr, Generate}};
constexpr Tr stop_tr[] = {{nullptr, nullptr, Stop}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {Register, "register", SimC_Fsm_Unforced, register_enter, nullptr, register_tr},
    {Build, "build", SimC_Fsm_Forced, build_enter, nullptr, build_tr},
    {Generate, "generate", SimC_Fsm_Unforced, nullptr, generate_exit, generate_tr},
    {Stop, "stop", SimC_Fsm_Unforced, stop_enter, nullptr, stop_tr},
};
constexpr SimT_Fsm_Svar svars[] = {
    SIM_FSM_SVAR(Sv, my_addr),
    SIM_FSM_SVAR(Sv, my_id),
    SIM_FSM_SVAR(Sv, my_process_id),
    SIM_FSM_SVAR(Sv, my_process_handle),
    SIM_FSM_SVAR(Sv, parent_prohandle),
    SIM_FSM_SVAR(Sv, traffic_agenda),
    SIM_FSM_SVAR(Sv, ip_address_compcode),
    SIM_FSM_SVAR(Sv, destination_array),
    SIM_FSM_SVAR(Sv, ete_delay_stathndl),
    SIM_FSM_SVAR(Sv, ip_ptc_mem_ptr),
};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = Register,
                                          .terminate = ip_basetraf_src_free,
                                          .release = ip_basetraf_src_free,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_basetraf_src, model)
