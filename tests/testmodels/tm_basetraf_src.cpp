// tm_basetraf_src.cpp: a background-traffic source that walks its node's
// base-traffic agenda and records each event instead of sending tracers.
//
// At its begin-simulation invocation it registers its node's IP address
// (from the node's "ip" registry record; a node without one stays out of
// the registry) and schedules a self interrupt at the current time with
// code 0. By then every node has registered: on that interrupt it builds
// its agenda with the simulation attribute "Background Traffic Start Delay"
// and a spread of 10.0 and arms it. On each self interrupt with code -1 it
// reads the current event, writes a journal line
//   "<node> t=<now> peer=<peer node> bps=<bits/s> pps=<packets/s>"
// (the rates are the event's bits and packets over its length; 0 for an
// event without length; a wake-up at another time than the event's start
// adds "(the event starts at <start>)") and arms the next one. When the agenda is
// exhausted it writes "<node> stop" and destroys the destination-to-source
// map. The agenda's arrays are the process's: its termination or the end
// of the run frees them.
#include <cstdio>
#include <string>

#include "nmu_basetraf.h"
#include "nmu_tan.h"
#include "sim_fsm.h"
#include "tm_hooks.h"

namespace {

struct TmT_Basetraf_Src_Sv {
    int fsm_position;
    int armed;
    NmuT_Basetraf_Agenda agenda;
};

std::string tm_hname(Objid obj) {
    if (obj == PRIMC_OBJID_INVALID) return "-";
    char name[NmuC_Tan_Hname_Size];
    nmu_tan_hname_get(obj, NMU_TEXT_BUF(name));
    return name;
}

Objid tm_node(void) { return prim_topo_parent(prim_id_self()); }

void tm_basetraf_init_enter(TmT_Basetraf_Src_Sv *sv, SimT_Fsm_No_Temps *) {
    sv->agenda.position = -1;
    IpT_Address address = 0;
    if (nmu_basetraf_node_addr_get(tm_node(), 0, &address))
        nmu_basetraf_node_addr_reg(tm_node(), 0, ip_address_create_dynamic(address));
    prim_intrpt_schedule_self(prim_sim_time(), 0);
}

bool tm_basetraf_self(int code) { return prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == code; }

bool tm_basetraf_build_due(const TmT_Basetraf_Src_Sv *, const SimT_Fsm_No_Temps *) { return tm_basetraf_self(0); }
bool tm_basetraf_event_due(const TmT_Basetraf_Src_Sv *, const SimT_Fsm_No_Temps *) { return tm_basetraf_self(-1); }
bool tm_basetraf_armed(const TmT_Basetraf_Src_Sv *sv, const SimT_Fsm_No_Temps *) { return sv->armed != 0; }

void tm_basetraf_build(TmT_Basetraf_Src_Sv *sv, SimT_Fsm_No_Temps *) {
    double delay = 0.0;
    if (prim_ima_sim_attr_exists("Background Traffic Start Delay"))
        prim_ima_sim_attr_get(PRIMC_SIM_ATTR_DOUBLE, "Background Traffic Start Delay", &delay);
    sv->agenda = nmu_basetraf_agenda_build(tm_node(), 0, delay, 10.0);
}

void tm_basetraf_record(TmT_Basetraf_Src_Sv *sv, SimT_Fsm_No_Temps *) {
    const NmuT_Basetraf_Event *ev = nmu_basetraf_event_data_get(&sv->agenda);
    if (ev == NULL) return;
    const double length = ev->end_time - ev->start_time;
    const double bps = length > 0.0 ? ev->bits / length : 0.0;
    const double pps = length > 0.0 ? ev->packets / length : 0.0;
    char line[NmuC_Tan_Hname_Size * 2 + 128];
    std::snprintf(line, sizeof line, "%s t=%g peer=%s bps=%g pps=%g", tm_hname(tm_node()).c_str(), prim_sim_time(),
                  tm_hname(sv->agenda.dests[ev->dest_index].node_objid).c_str(), bps, pps);
    std::string text = line;
    if (prim_sim_time() != ev->start_time) {
        std::snprintf(line, sizeof line, " (the event starts at %g)", ev->start_time);
        text += line;
    }
    tm_journal().push_back(text);
}

void tm_basetraf_arm_enter(TmT_Basetraf_Src_Sv *sv, SimT_Fsm_No_Temps *) {
    sv->armed = nmu_basetraf_next_event_schedule(&sv->agenda);
}

void tm_basetraf_stop_enter(TmT_Basetraf_Src_Sv *, SimT_Fsm_No_Temps *) {
    tm_journal().push_back(tm_hname(tm_node()) + " stop");
    nmu_basetraf_dest_to_src_map_destroy();
}

void tm_basetraf_free(TmT_Basetraf_Src_Sv *sv) {
    prim_prg_mem_free(sv->agenda.events);
    prim_prg_mem_free(sv->agenda.dests);
    sv->agenda.events = NULL;
    sv->agenda.dests = NULL;
}

using Tr = SimT_Fsm_Transition<TmT_Basetraf_Src_Sv, SimT_Fsm_No_Temps>;
enum { Init, Start, Arm, Wait, Stop, Done };
constexpr Tr tm_init_tr[] = {{nullptr, nullptr, Start}};
constexpr Tr tm_start_tr[] = {{tm_basetraf_build_due, tm_basetraf_build, Arm}, {nullptr, nullptr, Start}};
constexpr Tr tm_arm_tr[] = {{tm_basetraf_armed, nullptr, Wait}, {nullptr, nullptr, Stop}};
constexpr Tr tm_wait_tr[] = {{tm_basetraf_event_due, tm_basetraf_record, Arm}, {nullptr, nullptr, Wait}};
constexpr Tr tm_stop_tr[] = {{nullptr, nullptr, Done}};
constexpr Tr tm_done_tr[] = {{nullptr, nullptr, Done}};
constexpr SimT_Fsm_State<TmT_Basetraf_Src_Sv, SimT_Fsm_No_Temps> tm_states[] = {
    {"init", 1, tm_basetraf_init_enter, nullptr, tm_init_tr}, {"start", 0, nullptr, nullptr, tm_start_tr},
    {"arm", 1, tm_basetraf_arm_enter, nullptr, tm_arm_tr},    {"wait", 0, nullptr, nullptr, tm_wait_tr},
    {"stop", 1, tm_basetraf_stop_enter, nullptr, tm_stop_tr}, {"done", 0, nullptr, nullptr, tm_done_tr},
};
constexpr SimT_Fsm_Model<TmT_Basetraf_Src_Sv, SimT_Fsm_No_Temps> tm_basetraf_src_model = {
    .states = tm_states, .initial_state = Init, .terminate = tm_basetraf_free, .release = tm_basetraf_free};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_basetraf_src, tm_basetraf_src_model)
