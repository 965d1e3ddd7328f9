// tm_ip_output_queue.cpp: a test harness that drives the queue manager of
// one IP output interface the way an interface's output queue does.
//
// The module carries "ip addr info" (the interface's row gives its "QoS
// info" row 0 with "Queuing Scheme", "Queuing Profile", "Buffer Size" and,
// for RSVP, "RSVP Info"), "interface index" (default 0), "data rate"
// (bits/sec, default 1e6) and "rsvp" (1: RSVP enabled). At the start it
// makes sure the IP log handles and the queuing profiles exist and creates
// its queue manager: with the RSVP set-up when "rsvp" is 1 and the scheme is
// 2 or 4 (limit mode 1; under scheme 4 the weight total becomes queue 0's
// byte count, otherwise the scheme becomes 2 and the weight total queue
// 0's weight), else with the profile set-up (limit mode 0).
//
// Each datagram arriving on a stream must carry an "ip_arp_req_v4" ICI. The
// harness writes its "arrival_time" and, under WFQ, advances its virtual
// clock (by the elapsed time x weight total / the summed weights of the
// non-empty queues; it stays put while all are empty) and writes it as
// "virtual_arrival_time", then enqueues the datagram with the FIFO
// classifier (scheme 1) or the profile classifier, passing a flag of its
// own. A refused datagram is destroyed with its ICI and counted
// ("dropped"). While packets are buffered and none is in service it picks
// the next queue by its scheme (CQ with its own byte counter, to which it
// adds each extracted packet's bytes), schedules a self interrupt at now +
// service time with the queue as code and extracts at once; the interrupt
// sends the packet (its ICI destroyed) on output stream 0 and journals
// "dep <time> q<queue> id<packet id> va <virtual arrival time>".
#include <cstdio>

#include "ip_qos_car_policer.h"
#include "ip_qos_notif_log_support.h"
#include "sim_fsm.h"
#include "tm_hooks.h"

namespace {

struct TmT_Ip_Output_Queue_Sv {
    int fsm_position;
    NmuT_Qm_Info *qm;
    int scheme;
    int missing_port_warned;
    int cq_byte_counter;
    Packet *in_service;  // extracted, sent at the self interrupt
    int dropped;
    int sent;
};

using Sv = TmT_Ip_Output_Queue_Sv;
using Tv = SimT_Fsm_No_Temps;

int scheme_of(int iface_index) {
    Objid info = PRIMC_OBJID_INVALID, qos = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(prim_id_self(), "ip addr info", &info);
    prim_ima_obj_attr_get(prim_topo_child(info, PRIMC_OBJTYPE_COMPOUND_ROW, iface_index), "QoS info", &qos);
    int scheme = 0;
    prim_ima_obj_attr_get(prim_topo_child(qos, PRIMC_OBJTYPE_COMPOUND_ROW, 0), "Queuing Scheme", &scheme);
    return scheme;
}

void init_enter(Sv *sv, Tv *) {
    int iface_index = 0, rsvp = 0;
    double rate = 1e6;
    prim_ima_obj_attr_get(prim_id_self(), "interface index", &iface_index);
    prim_ima_obj_attr_get(prim_id_self(), "data rate", &rate);
    prim_ima_obj_attr_get(prim_id_self(), "rsvp", &rsvp);
    ip_qos_notif_log_handles_init();
    ip_rte_qos_attr_config_info(NULL);
    sv->scheme = scheme_of(iface_index);
    const bool rsvp_queue = rsvp == 1 && (sv->scheme == IpC_Qos_Scheme_Wfq || sv->scheme == IpC_Qos_Scheme_Custom);
    sv->qm = Nmu_Qm_Info_Create(iface_index, rate, rsvp_queue ? ip_qos_with_rsvp_info_assign : ip_qos_info_assign);
    sv->qm->limit_mode = rsvp_queue ? NmuC_Qm_Limit_Reserved : NmuC_Qm_Limit_Packets;
    if (rsvp_queue) {
        const IpT_Qos_Queue_Params *q0 = sv->qm->profile->queue_params[0];
        if (sv->scheme == IpC_Qos_Scheme_Custom) {
            sv->qm->weight_total = (double)q0->byte_count;
        } else {
            sv->scheme = IpC_Qos_Scheme_Wfq;
            sv->qm->weight_total = q0->weight;
        }
    }
}

// Moves the WFQ virtual clock to now.
void virtual_clock_advance(NmuT_Qm_Info *qm) {
    double active = 0.0;
    for (int i = 0; i < Nmu_Qm_Queues_Num_Get(qm); i++)
        if (Nmu_Qm_Queue_Size_Get(i, qm) > 0) active += qm->profile->queue_params[i]->weight;
    const double now = prim_sim_time();
    qm->active_weight = (int)active;
    if (active > 0.0) qm->virtual_time += (now - qm->virtual_update_time) * qm->weight_total / active;
    qm->virtual_update_time = now;
}

void serve_next(Sv *sv) {
    NmuT_Qm_Info *qm = sv->qm;
    if (sv->in_service != nullptr || qm->packets_buffered == 0) return;
    int q = 0;
    if (sv->scheme == IpC_Qos_Scheme_Wfq)
        q = Nmu_Qm_Next_Wfq_Queue_Select(qm);
    else if (sv->scheme == IpC_Qos_Scheme_Priority)
        q = Nmu_Qm_Next_Pq_Queue_Select(qm);
    else if (sv->scheme == IpC_Qos_Scheme_Custom)
        q = Nmu_Qm_Next_Cq_Queue_Select(qm, qm->queue_in_service, &sv->cq_byte_counter);
    qm->queue_in_service = q;
    prim_intrpt_schedule_self(prim_sim_time() + Nmu_Qm_Service_Time_Get(q, qm), q);
    sv->in_service = Nmu_Qm_Packet_Extract(q, qm);
    if (sv->scheme == IpC_Qos_Scheme_Custom) sv->cq_byte_counter += (int)(prim_pk_total_size_get(sv->in_service) / 8);
}

void packet_release(Packet *pk) {
    Ici *ici = prim_pk_ici_get(pk);
    prim_pk_ici_set(pk, nullptr);
    if (ici != nullptr) prim_ici_destroy(ici);
}

void arrival(Sv *sv) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    Ici *ici = prim_pk_ici_get(pk);
    if (ici != nullptr) {
        prim_ici_attr_set(ici, "arrival_time", prim_sim_time());
        if (sv->scheme == IpC_Qos_Scheme_Wfq) {
            virtual_clock_advance(sv->qm);
            prim_ici_attr_set(ici, "virtual_arrival_time", sv->qm->virtual_time);
        }
    }
    int queue = -1;
    NmuT_Qm_Classifier_Proc classifier =
        sv->scheme == IpC_Qos_Scheme_Fifo ? ip_qos_fifo_classifier_obtain : ip_qos_tos_classifier_obtain;
    if (Nmu_Qm_Packet_Enqueue(pk, sv->qm, classifier, &sv->missing_port_warned, &queue) == 0) {
        packet_release(pk);
        prim_pk_destroy(pk);
        sv->dropped++;
    }
    serve_next(sv);
}

void departure(Sv *sv) {
    Packet *pk = sv->in_service;
    sv->in_service = nullptr;
    double virtual_arrival = 0.0;
    if (Ici *ici = prim_pk_ici_get(pk)) prim_ici_attr_get(ici, "virtual_arrival_time", &virtual_arrival);
    char line[128];
    std::snprintf(line, sizeof line, "dep %.9g q%d id%d va %.9g", prim_sim_time(), prim_intrpt_code(), prim_pk_id(pk),
                  virtual_arrival);
    tm_journal().push_back(line);
    packet_release(pk);
    sv->sent++;
    prim_pk_send(pk, 0);
    serve_next(sv);
}

void idle_exit(Sv *sv, Tv *) {
    if (prim_intrpt_type() == PRIMC_INTRPT_STRM)
        arrival(sv);
    else if (prim_intrpt_type() == PRIMC_INTRPT_SELF && sv->in_service != nullptr)
        departure(sv);
}

void release(Sv *sv) {
    if (sv->in_service != nullptr) {
        packet_release(sv->in_service);
        prim_pk_destroy(sv->in_service);
        sv->in_service = nullptr;
    }
    Nmu_Qm_Info_Destroy(sv->qm);
    sv->qm = nullptr;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{0, "init", SimC_Fsm_Forced, init_enter, nullptr, to_idle},
                                             {1, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, to_idle}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, dropped), SIM_FSM_SVAR(Sv, sent), SIM_FSM_SVAR(Sv, qm)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = 0,
                                          .terminate = release,
                                          .release = release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_ip_output_queue, model)
