// tm_hook.cpp: the hook model. States: init (forced) calls the hook for the
// first invocation, wait (unforced) calls it on every later one. Its
// termination calls the hook "<key>:terminate", its release at the end of
// the run "<key>:release", its diagnostic entry point "<key>:diag".
#include <cstring>

#include "sim_fsm.h"
#include "tm_hooks.h"

namespace {

struct TmT_Hook_Sv {
    int fsm_position;
    char key[64];
    int invocations;
};

void hook_call(TmT_Hook_Sv *sv) {
    TmHookCtx ctx{sv->key, sv->invocations++};
    auto it = tm_hooks().find(ctx.key);
    if (it != tm_hooks().end()) {
        TmHook hook = it->second;  // the hook may replace itself
        hook(ctx);
    }
}

void init_enter(TmT_Hook_Sv *sv, SimT_Fsm_No_Temps *) {
    const char *given = static_cast<const char *>(prim_pro_parmem_access());
    if (given) {
        std::snprintf(sv->key, sizeof sv->key, "%s", given);
    } else if (!prim_ima_obj_attr_text_get(prim_id_self(), "hook", sv->key, sizeof sv->key)) {
        prim_ima_obj_attr_text_get(prim_id_self(), "name", sv->key, sizeof sv->key);
    }
    hook_call(sv);
}

// Calls the hook registered under "<key><suffix>", if any.
void hook_call_named(TmT_Hook_Sv *sv, const char *suffix) {
    auto it = tm_hooks().find(std::string(sv->key) + suffix);
    if (it == tm_hooks().end()) return;
    TmHook hook = it->second;
    TmHookCtx ctx{sv->key, sv->invocations};
    hook(ctx);
}

void hook_terminate(TmT_Hook_Sv *sv) { hook_call_named(sv, ":terminate"); }
void hook_release(TmT_Hook_Sv *sv) { hook_call_named(sv, ":release"); }
void hook_diag(TmT_Hook_Sv *sv) { hook_call_named(sv, ":diag"); }

void wait_exit(TmT_Hook_Sv *sv, SimT_Fsm_No_Temps *) { hook_call(sv); }

using Tr = SimT_Fsm_Transition<TmT_Hook_Sv, SimT_Fsm_No_Temps>;
constexpr Tr init_tr[] = {{nullptr, nullptr, 1}};
constexpr Tr wait_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Hook_Sv, SimT_Fsm_No_Temps> states[] = {
    {0, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {1, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(TmT_Hook_Sv, invocations), SIM_FSM_SVAR(TmT_Hook_Sv, key)};
constexpr SimT_Fsm_Model<TmT_Hook_Sv, SimT_Fsm_No_Temps> model = {.states = states,
                                                                  .initial_state = 0,
                                                                  .diag = hook_diag,
                                                                  .terminate = hook_terminate,
                                                                  .release = hook_release,
                                                                  .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_hook, model)
