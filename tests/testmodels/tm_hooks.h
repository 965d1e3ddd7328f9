// tm_hooks.h: the test models' hook registry.
//
// The model "tm_hook" calls the hook registered under its key once per
// invocation (the begin-simulation invocation included). Its key is the
// module's "hook" attribute, or the module's name, or the parent memory
// given to prim_pro_create (a const char*). The hook "<key>:terminate" runs
// when the process is destroyed, "<key>:release" when the run ends with the
// process alive. Tests register hooks that call the kernel's operations, so
// one test file holds a situation's whole behaviour.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct TmHookCtx {
    std::string key;
    int invocation;  // 0 for the process's first invocation
};

using TmHook = std::function<void(TmHookCtx &)>;

std::map<std::string, TmHook> &tm_hooks();
// A journal tests read back: models and hooks append lines.
std::vector<std::string> &tm_journal();
void tm_reset();
