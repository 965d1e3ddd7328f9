// What the client/server manager's start-up relies on of IP and TPAL, in
// an "app_host" node (scenarios/app_node_models.json) with a probe module
// last: the "ip" record ("module objid", "address" the address of IP's
// variable holding the interface list, filled by IP's second zero-delay
// step), the "tpal" record ("module objid") and its module's "Address",
// resolved by TPAL's first zero-delay step, and a forced registration
// whose record is in TPAL's server registry when the interrupt returns.
#include <string>
#include <vector>

#include "ip_rte_v4.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "tm_hooks.h"
#include "tpal_support.h"
#include "tpal_v3.h"

using namespace kt;

namespace {

class GnaLayerContract : public mt::FreshLibrary {};

// One "app_host" node "h" with a probe; the models of the library first.
simk::RunOptions probed_host(const std::string &app_values) {
    const std::string text = R"({"name": "t", "include": ["app_node_models.json"],
      "attributes": {"duration": 2.0},
      "node_models": {"probed": {"extends": "app_host",
        "modules": [{"name": "probe", "process model": "tm_hook", "endsim intrpt": true}]}},
      "nodes": [{"name": "h", "model": "probed", "modules": {"app": {)" +
                             app_values + R"(}}}]})";
    simk::RunOptions o = kt::options_for(text);
    o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
    return o;
}

// The node's records of protocol, in registry order.
std::vector<NmuPrT_Process_Record *> records_of(const char *protocol) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, prim_topo_parent(prim_id_self()),
                            "protocol", NmuPrC_String, protocol, (const char *)NULL);
    std::vector<NmuPrT_Process_Record *> out;
    for (int i = 0; i < prim_prg_list_size(found); ++i)
        out.push_back(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, i)));
    prim_prg_list_destroy(found);
    return out;
}

// The first zero-delay step of the probe at which the interface list has
// its entries and at which TPAL's address is resolved; the records at the
// end of the run.
TEST_F(GnaLayerContract, IpAndTpalRecordsAreReadyBeforeTheManagerReadsThem) {
    static int list_step, address_step;
    static Objid ip_module, tpal_module;
    static bool address_is_ip_variable;
    static int first_mtu, mtu_sv;
    static std::string tpal_address, mgr_address;
    list_step = address_step = -1;
    ip_module = tpal_module = PRIMC_OBJID_INVALID;
    address_is_ip_variable = false;
    first_mtu = mtu_sv = -1;
    tpal_address.clear();
    mgr_address.clear();
    tm_hooks()["probe"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) {
            prim_intrpt_schedule_self(prim_sim_time(), 1);
            return;
        }
        const std::vector<NmuPrT_Process_Record *> ip = records_of("ip");
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
            const int step = prim_intrpt_code();
            void *var = nullptr;
            if (ip.size() == 1 && nmu_pr_attr_get(ip[0], "address", NmuPrC_Pointer, &var) && var != nullptr &&
                prim_prg_list_size(*static_cast<PrgT_List **>(var)) > 0 && list_step < 0)
                list_step = step;
            char text[128] = "";
            prim_ima_obj_attr_text_get(mod("tpal"), "Address", text, sizeof text);
            if (std::string(text) != "Auto Assigned" && address_step < 0) address_step = step;
            if (step < 5) prim_intrpt_schedule_self(prim_sim_time(), step + 1);
            return;
        }
        if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
        const std::vector<NmuPrT_Process_Record *> tpal = records_of("tpal");
        if (ip.size() != 1 || tpal.size() != 1) return;
        nmu_pr_attr_get(ip[0], "module objid", NmuPrC_Objid, &ip_module);
        nmu_pr_attr_get(tpal[0], "module objid", NmuPrC_Objid, &tpal_module);
        void *var = nullptr, *ip_own = nullptr;
        nmu_pr_attr_get(ip[0], "address", NmuPrC_Pointer, &var);
        prim_ima_obj_svar_get(mod("ip"), "interface_table_ptr", &ip_own);
        address_is_ip_variable = var != nullptr && var == ip_own;
        if (var != nullptr) {
            PrgT_List *list = *static_cast<PrgT_List **>(var);
            if (prim_prg_list_size(list) > 0)
                first_mtu = static_cast<const IpT_Interface_Info *>(prim_prg_list_access(list, 0))->mtu;
        }
        char text[128] = "";
        prim_ima_obj_attr_text_get(mod("tpal"), "Address", text, sizeof text);
        tpal_address = text;
        void *addr = nullptr;
        prim_ima_obj_svar_get(mod("app"), "my_tpal_address", &addr);
        if (addr && *static_cast<char **>(addr)) mgr_address = *static_cast<char **>(addr);
        prim_ima_obj_svar_get(mod("app"), "mtu_sv", &addr);
        if (addr) mtu_sv = *static_cast<int *>(addr);
    };
    const simk::RunResult r = simk::run(probed_host("\"Workstation Type\": 0"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(ip_module, mt::obj("h.ip"));
    EXPECT_EQ(tpal_module, mt::obj("h.tpal"));
    EXPECT_TRUE(address_is_ip_variable) << "\"address\" is the address of IP's list variable";
    EXPECT_GE(list_step, 1);
    EXPECT_LE(list_step, 2) << "the interface list is filled by IP's second zero-delay step";
    EXPECT_EQ(address_step, 1) << "TPAL resolves its address at its first zero-delay step";
    EXPECT_EQ(first_mtu, 1500);
    EXPECT_EQ(mtu_sv, 1460) << "the manager's code -3 saw the list";
    EXPECT_NE(tpal_address, "Auto Assigned");
    EXPECT_EQ(mgr_address, tpal_address) << "read at the manager's code -2, after the resolution";
}

// The passive parties' forced registrations are TPAL's records by the time
// the forced interrupt returns: each with the node's address as host, the
// protocol, port, popularity and server type given, and the manager's
// service name.
TEST_F(GnaLayerContract, ForcedRegistrationsAreTpalServerRecords) {
    static std::vector<std::string> records;
    records.clear();
    tm_hooks()["probe"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM || !TpalC_Service_List_Init) return;
        for (int i = 0; i < prim_prg_list_size(TpalC_Service_List); ++i) {
            const auto *rec = static_cast<const TpalT_Service_Rec *>(prim_prg_list_access(TpalC_Service_List, i));
            char line[256];
            std::snprintf(line, sizeof line, "%s %s %s %d %g %d", rec->host, rec->protocol,
                          rec->service_name ? rec->service_name : "null", rec->port, rec->popularity, rec->server_type);
            records.push_back(line);
        }
    };
    const simk::RunResult r =
        simk::run(probed_host("\"Workstation Type\": 0, \"Transport Protocol\": "
                              "[{\"Video Conferencing Transport\": \"tcp\", "
                              "\"Voice Transport\": \"udp\"}]"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    ASSERT_EQ(records.size(), 2u);
    const std::string host = records[0].substr(0, records[0].find(' '));
    EXPECT_EQ(records,
              (std::vector<std::string>{host + " tcp Video Conferencing 100 10 0", host + " udp Voice 104 10 0"}));
}

}  // namespace
