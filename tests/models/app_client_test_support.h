// app_client_test_support.h: one application client against the scripted
// TPAL (tm_tpal_script as the node's "tpal"). A tm_hook module "app"
// creates the client at 1 s and, as the client/server manager does,
// invokes it with every later interrupt of the module.
#ifndef APP_CLIENT_TEST_SUPPORT_H
#define APP_CLIENT_TEST_SUPPORT_H

#include <functional>
#include <string>

#include "gna_app_records.h"
#include "gna_notif_log_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "tm_hooks.h"

namespace mt {

// The records an application manager or client under test is handed with
// its application: a profile row naming desc, a global record of 4096-byte
// segments over the TPAL module tpal, and an instance of that row over
// transport for profile; the caller sets the instance's other fields.
inline void handed_instance_fill(GnaT_App_Desc *desc, Objid tpal, char *transport, const char *profile,
                                 GnaT_Profile_App_Row *row, GnaT_Global_Info *global, GnaT_App_Instance *app) {
    *row = GnaT_Profile_App_Row{};
    row->application = desc;
    *global = GnaT_Global_Info{4096.0, tpal};
    *app = GnaT_App_Instance{};
    app->application_row = row;
    app->transport_protocol = transport;
    app->profile_name = profile;
    app->global_information = global;
}

struct ScriptedClientRun {
    simk::RunResult result;
    bool client_alive = true;  // at the end of the simulation
};

// Runs the client that create makes (and invokes once) with the node's
// TPAL module, the script's rows as the scripted TPAL's "script" (JSON
// rows joined by commas) and its "confirm opens", for duration seconds;
// at_end frees what the test made for the client when the run ends, also
// when a fatal error ends it (in the "app" module's release, after the
// end-of-simulation interrupt when there is one).
inline ScriptedClientRun run_scripted_client(std::function<Prohandle(Objid tpal)> create, const std::string &script,
                                             bool confirm_opens, std::function<void()> at_end = nullptr,
                                             double duration = 10.0) {
    static Prohandle client;
    static bool alive;
    alive = true;
    if (at_end) tm_hooks()["app:release"] = [at_end](TmHookCtx &) { at_end(); };
    tm_hooks()["app"] = [create](TmHookCtx &ctx) {
        if (ctx.invocation == 0) {
            gna_notification_log_init();  // as the node's client/server manager would have
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
            client = create(kt::mod("tpal"));
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_ENDSIM) {
            alive = prim_pro_valid(client);
            return;
        }
        if (prim_pro_valid(client)) prim_pro_invoke(client, nullptr);
    };
    const std::string text =
        R"({"name": "t", "attributes": {"duration": )" + std::to_string(duration) + R"(},
            "node_models": {"cli_host": {"modules": [
              {"name": "tpal", "process model": "tm_tpal_script", "attributes": {"script": [], "confirm opens": true}},
              {"name": "app", "process model": "tm_hook", "endsim intrpt": true}],
             "streams": [{"src": "app", "src stream": 0, "dest": "tpal", "dest stream": 0},
                         {"src": "tpal", "src stream": 0, "dest": "app", "dest stream": 0}]}},
            "nodes": [{"name": "n", "model": "cli_host", "modules": {"tpal": {"confirm opens": )" +
        std::string(confirm_opens ? "true" : "false") + ", \"script\": [" + script + "]}}}]}";
    ScriptedClientRun out;
    out.result = simk::run(with_model_library(text));
    tm_hooks().erase("app");
    tm_hooks().erase("app:release");
    out.client_alive = alive;
    return out;
}

}  // namespace mt

#endif  // APP_CLIENT_TEST_SUPPORT_H
