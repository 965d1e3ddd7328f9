// RSVP soft-state benchmark: finding a sender's Path state and checking a
// Resv descriptor against N Path states of one node, and merging the
// flowspecs of N traffic-control states. It runs inside a simulation, in a
// hook module; no state is made or freed in the timed loops.
#include <benchmark/benchmark.h>

#include <functional>

#include "rsvp_state_support.h"
#include "run.h"
#include "tm_hooks.h"

namespace {

// Every Path state, traffic-control state and query here uses this one session, so Path states
// differ only by sender and previous hop.
const RsvpT_Session kSession{0xe0000101u, 5000, 17};

// Each index gives its own address, so senders never repeat in a list: sender 999 is 0x0a0003e7,
// port 4000.
RsvpT_Sender sender_of(int i) { return RsvpT_Sender{0x0a000000u + (IpT_Address)i, 4000}; }

// The caller owns the returned list and its states, and frees both with release. Tail insertion
// keeps index order, so the sender a benchmark looks for, n - 1, sits at the end.
PrgT_List *path_states(int n) {
    PrgT_List *list = prim_prg_list_create();
    for (int i = 0; i < n; i++) {
        RsvpT_Path_State *p = rsvp_pstate_mem_alloc();
        *p->session = kSession;
        *p->sender = sender_of(i);
        // Previous hops cycle through four addresses: state 5 gets 0x0a010002, as state 1 does.
        p->prev_hop = 0x0a010001u + (IpT_Address)(i % 4);
        p->in_intf_index = 0;
        // BM_RsvpConsistencyCheck passes the same 0x0a020001 and 1 in its query.
        prim_prg_list_insert(p->out_intf_list, rsvp_pstate_intf_info_create(0x0a020001u, 1, 0xfefefefeu),
                             PRGC_LISTPOS_TAIL);
        prim_prg_list_insert(list, p, PRGC_LISTPOS_TAIL);
    }
    return list;
}

// Empties the list through dealloc before destroying it; an empty list is just destroyed.
template <class T>
void release(PrgT_List *list, void (*dealloc)(T *)) {
    while (prim_prg_list_size(list) > 0) dealloc(static_cast<T *>(prim_prg_list_remove(list, PRGC_LISTPOS_HEAD)));
    prim_prg_list_destroy(list);
}

// The hook holds body by reference, which is sound because simk::run returns, and the hook is
// erased, before body goes out of scope.
void run_in_sim(benchmark::State &state, const std::function<void()> &body) {
    tm_hooks()["rsvp"] = [&body](TmHookCtx &c) {
        // The timed loop may run only once per benchmark run, so later invocations do nothing.
        if (c.invocation == 0) body();
    };
    simk::RunOptions o;
    o.scenario_text = R"({"name":"rsvp","attributes":{"duration":1.0},"node_models":{"m":{"modules":[
        {"name":"rsvp","process model":"tm_hook"}]}},"nodes":[{"name":"n","model":"m"}]})";
    o.scenario_path = "bench.json";
    o.library = PMSIM_LIB_DIR "/libtestmodels.so";
    o.extra_libraries = {PMSIM_LIB_DIR "/libstdmodels.so"};
    const simk::RunResult r = simk::run(o);
    if (r.status != 0) state.SkipWithError(r.error.c_str());
    tm_hooks().erase("rsvp");
    state.SetItemsProcessed(state.iterations());
}

// The last sender of the list: a whole scan per lookup.
void BM_RsvpPathSenderFind(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    run_in_sim(state, [&state, n] {
        PrgT_List *paths = path_states(n);
        const RsvpT_Sender last = sender_of(n - 1);
        for (auto _ : state) benchmark::DoNotOptimize(rsvp_pstate_match_sender_find(paths, &kSession, &last));
        release(paths, rsvp_pstate_mem_dealloc);
    });
}
BENCHMARK(BM_RsvpPathSenderFind)->Arg(100)->Arg(1000)->Arg(10000);

// A Fixed Filter descriptor of the last sender against every Path state.
void BM_RsvpConsistencyCheck(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    run_in_sim(state, [&state, n] {
        PrgT_List *paths = path_states(n);
        const RsvpT_Sender last = sender_of(n - 1);
        RsvpT_Msg_Fields fields{};
        // fields takes a pointer, so this local copy of the constant session has to outlive the
        // loop.
        RsvpT_Session session = kSession;
        fields.session = &session;
        fields.style = 2;
        RsvpT_Sender_Descr *descr = rsvp_sender_descr_create(&last, nullptr);
        PrgT_List *hops = prim_prg_list_create();
        for (auto _ : state) {
            if (!rsvp_pstates_consistency_check(paths, &fields, descr, hops, 1, 0x0a020001u)) {
                // Leaving by break rather than return lets the releases below still run.
                state.SkipWithError("no match");
                break;
            }
        }
        // The cast makes T void, so the elements go to prim_prg_mem_free untyped.
        release(hops, (void (*)(void *))prim_prg_mem_free);
        rsvp_mem_sender_descr_dealloc(descr);
        release(paths, rsvp_pstate_mem_dealloc);
    });
}
BENCHMARK(BM_RsvpConsistencyCheck)->Arg(100)->Arg(1000)->Arg(10000);

void BM_RsvpFlowspecLubMerge(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    run_in_sim(state, [&state, n] {
        PrgT_List *tcs = prim_prg_list_create();
        for (int i = 0; i < n; i++) {
            RsvpT_Tc_State *t = rsvp_tcstate_mem_alloc();
            *t->session = kSession;
            *t->flowspec = RsvpT_Tspec{1000.0 + i % 17, 500.0 + i % 5};
            prim_prg_list_insert(tcs, t, PRGC_LISTPOS_TAIL);
        }
        IpT_Address conf = 0;
        for (auto _ : state) {
            // Each merge returns a flowspec that the loop must free, so the time per item includes
            // that deallocation.
            RsvpT_Tspec *merged = rsvp_flowspec_lub_tstate_compute(tcs, &conf, 2);
            benchmark::DoNotOptimize(merged->bucket_rate);
            rsvp_mem_tspec_dealloc(merged);
        }
        release(tcs, rsvp_tstate_mem_dealloc);
    });
}
BENCHMARK(BM_RsvpFlowspecLubMerge)->Arg(10)->Arg(100);

}  // namespace
