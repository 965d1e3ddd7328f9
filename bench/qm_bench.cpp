// Queue-manager benchmark: one datagram's way through the output queues of
// an interface with the eight-queue WFQ profile "ToS Based", holding N
// datagrams: enqueue with the profile classifier, WFQ selection, service
// time and extraction. The extracted datagram (with its ICI) is queued
// again in the next iteration, so no packet is made or destroyed in the
// loop. It runs inside a simulation, in a hook module.
#include <benchmark/benchmark.h>

#include <string>

#include "ip_dgram_sup.h"
#include "ip_notif_log_support.h"
#include "ip_qos_car_policer.h"
#include "run.h"
#include "tm_hooks.h"

namespace {

Packet *bench_dgram(int tos, int bytes) {
    Packet *pk = prim_pk_create_fmt(IpC_Dgram_Format);
    prim_pk_bulk_size_set(pk, bytes * 8);
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->frag = 0;
    f->tos = tos;
    f->protocol = 17;
    prim_pk_nfd_set(pk, IpC_Dgram_Fields_Field, f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy, sizeof *f);
    prim_pk_ici_set(pk, prim_ici_create("ip_arp_req_v4"));
    return pk;
}

void bench_release(Packet *pk) {
    Ici *ici = prim_pk_ici_get(pk);
    prim_pk_ici_set(pk, nullptr);
    prim_ici_destroy(ici);
    prim_pk_destroy(pk);
}

void BM_QmWfqDatagram(benchmark::State &state) {
    const int held = static_cast<int>(state.range(0));
    tm_hooks()["oq"] = [&state, held](TmHookCtx &c) {
        if (c.invocation != 0) return;
        ip_notif_log_handles_init();
        ip_rte_qos_attr_config_info(nullptr);
        NmuT_Qm_Info *qm = Nmu_Qm_Info_Create(0, 1e7, ip_qos_info_assign);
        int flag = 0;
        double virtual_time = 0.0;
        for (int i = 0; i < held; i++)
            Nmu_Qm_Packet_Enqueue(bench_dgram(i % 8, 100 + 10 * (i % 13)), qm, ip_qos_tos_classifier_obtain, &flag,
                                  nullptr);
        Packet *pk = bench_dgram(3, 500);
        for (auto _ : state) {
            prim_ici_attr_set(prim_pk_ici_get(pk), "virtual_arrival_time", virtual_time);
            if (!Nmu_Qm_Packet_Enqueue(pk, qm, ip_qos_tos_classifier_obtain, &flag, nullptr)) {
                state.SkipWithError("datagram dropped");
                break;
            }
            const int q = Nmu_Qm_Next_Wfq_Queue_Select(qm);
            virtual_time += Nmu_Qm_Service_Time_Get(q, qm);
            pk = Nmu_Qm_Packet_Extract(q, qm);
        }
        bench_release(pk);
        Nmu_Qm_Info_Destroy(qm);
    };
    simk::RunOptions o;
    o.scenario_text = R"({"name":"qm","attributes":{"duration":1.0},"node_models":{"m":{"modules":[
        {"name":"oq","process model":"tm_hook","attributes":{"ip addr info":[{"QoS info":[
          {"Queuing Scheme":2,"Queuing Profile":"ToS Based","Buffer Size":100000000}]}]}}]}},
        "nodes":[{"name":"n","model":"m"}]})";
    o.scenario_path = "bench.json";
    o.library = PMSIM_LIB_DIR "/libtestmodels.so";
    o.extra_libraries = {PMSIM_LIB_DIR "/libstdmodels.so"};
    const simk::RunResult r = simk::run(o);
    if (r.status != 0) state.SkipWithError(r.error.c_str());
    tm_hooks().erase("oq");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QmWfqDatagram)->Arg(300);

}  // namespace
