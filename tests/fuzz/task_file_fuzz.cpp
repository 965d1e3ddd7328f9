// Fuzz target for the task-file reader: any input must end in a checked
// task or in one error message naming the file, without a crash, a
// sanitizer report or a leak. A task that is accepted must hold what the
// task-characterisation operations answer from without checks of their
// own: at least one tier and one action, every tier index, dependent and
// "first" in range, the lists inside the dependents, the values of each
// action's type, and no cycle of dependents.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ubt.h"

namespace {

constexpr const char *kFile = "fuzz/input.task.json";

bool in_range(int i, size_t n) { return i >= 0 && static_cast<size_t>(i) < n; }

bool action_sound(const simk::UbtFile &f, const simk::UbtFileAction &a) {
    const size_t tiers = f.tiers.size();
    if (a.type < 0 || a.type > 5 || !in_range(a.tier[0], tiers) || !in_range(a.tier[1], tiers)) return false;
    const bool connected = a.type <= 2;
    if (connected != (a.connection >= 0) || (connected && a.tier[0] == a.tier[1])) return false;
    if ((a.type == 2) != (a.bytes > 0) || a.bytes > 268435455) return false;
    if (a.seconds < 0.0 || (a.type != 3 && a.seconds != 0.0)) return false;
    for (int sel : {0, 1}) {
        if (a.child_start[sel] < 0 || a.child_count[sel] < 0 ||
            static_cast<size_t>(a.child_start[sel]) + static_cast<size_t>(a.child_count[sel]) > f.dependents.size())
            return false;
        for (int k = 0; k < a.child_count[sel]; ++k)
            if (!in_range(f.dependents[a.child_start[sel] + k], f.actions.size())) return false;
    }
    return true;
}

// No action reaches itself: the actions taken out in an order where every
// dependent comes after the actions listing it (Kahn's method) are all of them.
bool acyclic(const simk::UbtFile &f) {
    std::vector<int> listed(f.actions.size(), 0);
    for (int d : f.dependents) ++listed[d];
    std::vector<int> ready;
    for (size_t i = 0; i < f.actions.size(); ++i)
        if (listed[i] == 0) ready.push_back(static_cast<int>(i));
    size_t taken = 0;
    while (!ready.empty()) {
        const simk::UbtFileAction &a = f.actions[ready.back()];
        ready.pop_back();
        ++taken;
        for (int sel : {0, 1})
            for (int k = 0; k < a.child_count[sel]; ++k)
                if (--listed[f.dependents[a.child_start[sel] + k]] == 0)
                    ready.push_back(f.dependents[a.child_start[sel] + k]);
    }
    return taken == f.actions.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    simk::UbtFile f;
    std::string error;
    if (!simk::ubt_file_read(text, kFile, f, error)) {
        if (error.rfind(std::string(kFile) + ": ", 0) != 0 || !f.actions.empty() || !f.tiers.empty()) std::abort();
        return 0;
    }
    if (f.tiers.empty() || f.actions.empty() || !in_range(f.first, f.actions.size())) std::abort();
    for (const simk::UbtFileAction &a : f.actions)
        if (!action_sound(f, a)) std::abort();
    if (!acyclic(f)) std::abort();
    return 0;
}
