// tm_hook.cpp: the hook model. States: init (forced) calls the hook for the
// first invocation, wait (unforced) calls it on every later one.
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

void hook_terminate(TmT_Hook_Sv *sv) {
    auto it = tm_hooks().find(std::string(sv->key) + ":terminate");
    if (it == tm_hooks().end()) return;
    TmHook hook = it->second;
    TmHookCtx ctx{sv->key, sv->invocations};
    hook(ctx);
}

void wait_exit(TmT_Hook_Sv *sv, SimT_Fsm_No_Temps *) { hook_call(sv); }

using Tr = SimT_Fsm_Transition<TmT_Hook_Sv, SimT_Fsm_No_Temps>;
const Tr init_tr[] = {{nullptr, nullptr, 1}};
const Tr wait_tr[] = {{nullptr, nullptr, 1}};
const SimT_Fsm_State<TmT_Hook_Sv, SimT_Fsm_No_Temps> states[] = {
    {"init", 1, init_enter, nullptr, init_tr, 1},
    {"wait", 0, nullptr, wait_exit, wait_tr, 1},
};
const SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(TmT_Hook_Sv, invocations), SIM_FSM_SVAR(TmT_Hook_Sv, key)};
void *category;
const SimT_Fsm_Model<TmT_Hook_Sv, SimT_Fsm_No_Temps> model = {
    "tm_hook", "proc state vars (tm_hook)", states, SIM_FSM_COUNT(states), 0, nullptr, hook_terminate, svars,
    SIM_FSM_COUNT(svars), &category};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_hook, model)
