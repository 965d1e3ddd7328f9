// What a test reads of the running custom managers: their state variables
// through gna_custom_mgr_svar, found through the custom-manager registry.
#ifndef CUSTOM_MGR_PROBE_H
#define CUSTOM_MGR_PROBE_H

#include <cstdio>
#include <string>
#include <vector>

#include "core_internal.h"
#include "gna_app_records.h"
#include "gna_custom_support.h"

extern "C" void gna_custom_mgr_svar(void *block, const char *name, void **addr_out);

// The address of the state variable name of the manager h, or nullptr.
inline void *custom_mgr_svar(Prohandle h, const char *name) {
    simk::Process *p = simk::process_get(h);
    void *addr = nullptr;
    if (p != nullptr) gna_custom_mgr_svar(p->block, name, &addr);
    return addr;
}

// Its value (T{} when there is no such manager or variable).
template <class T>
T custom_mgr_value(Prohandle h, const char *name) {
    void *addr = custom_mgr_svar(h, name);
    return addr != nullptr ? *static_cast<T *>(addr) : T{};
}

// One line per registered manager, in registration order: "<profile>
// index <custom_mgr_index> stat <statistic index> end
// <application_end_time> remote <flag> ws
// <workstation type> prof <profile instance index> tpal <tpal_name>".
inline std::vector<std::string> custom_mgrs_now() {
    std::vector<std::string> out;
    for (int i = 0; i < prim_prg_list_size(gna_global_custom_mgr_lptr); i++) {
        const auto *e = static_cast<const GnaT_Custom_Mgr_Entry *>(prim_prg_list_access(gna_global_custom_mgr_lptr, i));
        const auto *app = custom_mgr_value<GnaT_App_Instance *>(e->manager, "custom_info_ptr");
        const auto *tpal = static_cast<const char *>(custom_mgr_svar(e->manager, "tpal_name"));
        char line[512];
        std::snprintf(line, sizeof line, "%s index %d stat %d end %g remote %d ws %d prof %d tpal %s",
                      e->profile_name, custom_mgr_value<int>(e->manager, "custom_mgr_index"),
                      app ? app->statistic_index : -1,
                      custom_mgr_value<double>(e->manager, "application_end_time"), app ? app->remote_flag : -1,
                      app ? app->workstation_type : -1, app ? app->profile_instance_index : -1, tpal ? tpal : "");
        out.push_back(line);
    }
    return out;
}

#endif  // CUSTOM_MGR_PROBE_H
