// What the client/server manager's start-up relies on of IP and TPAL, in
// an "app_host" node (scenarios/app_node_models.json) with a probe module
// last: the "ip" record ("module objid", "address" the address of IP's
// variable holding the interface list, filled by IP's second zero-delay
// step), the "tpal" record ("module objid") and its module's "Address",
// resolved by TPAL's first zero-delay step, and a forced registration
// whose record is in TPAL's server registry when the interrupt returns.
// What the manager's routing relies on: TPAL's indications and packets
// over TCP carry the session's "tpal_ind" with the opener's "Application
// ID", "Sess Type" and "Application Type", and the ICI is gone after the
// session's last indication; the ICI formats "gna_custom_mgr_info",
// "gna_http_sess_info" and "nmu_job_data" with their attributes and
// defaults.
#include <map>
#include <string>
#include <vector>

#include "gna_support.h"
#include "ip_rte_v4.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "nmu_resource_support.h"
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

// Two "tpal_host" nodes running tpal_test_app over TCP: the server
// listens on port 100 for "Video Conferencing" opened with "Application
// Type" 9, the client opens to it with 10, sends one packet and closes
// (command 5 on a second packet) or aborts. Every indication and packet
// names the receiver's own session as "Application ID" with its own types,
// and no "tpal_ind" is left although the applications destroy none.
TEST_F(GnaLayerContract, TcpIndicationsCarryTheOpenersSessionFields) {
    struct Case {
        const char *name;
        const char *end;
        std::vector<std::string> server, client;
    };
    const std::string passive = " app 0 sess type 2 app type 9", active = " app 0 sess type 1 app type 10";
    const Case cases[] = {
        {"closed",
         R"({"time": 3.0, "action": "send", "size": 500, "command": 5})",
         {"ind 18" + passive, "ind 20" + passive, "packet" + passive, "packet" + passive, "ind 66" + passive},
         {"ind 20" + active, "ind 66" + active}},
        {"aborted",
         R"({"time": 3.0, "action": "abort"})",
         {"ind 18" + passive, "ind 20" + passive, "packet" + passive, "ind 130" + passive},
         {"ind 20" + active, "ind 130" + active}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        const std::string text = std::string(R"({"name": "t", "include": ["tpal_node_models.json"],
          "attributes": {"duration": 10.0},
          "nodes": [
            {"name": "server", "model": "tpal_host", "modules": {"tpal": {"Address": "server"},
              "app": {"process model": "tpal_test_app", "script": [
                {"time": 0.5, "action": "register", "protocol": "tcp", "service": "Video Conferencing", "port": 100},
                {"time": 0.5, "action": "open", "protocol": "tcp", "flags": 2, "local port": 100,
                 "service": "Video Conferencing", "application type": 9, "close on command 5": true}]}}},
            {"name": "client", "model": "tpal_host", "modules": {
              "app": {"process model": "tpal_test_app", "script": [
                {"time": 1.0, "action": "open", "protocol": "tcp", "host": "server", "service": "Video Conferencing",
                 "flags": 1, "application type": 10},
                {"time": 2.0, "action": "send", "size": 500, "command": 0}, )") +
                                 c.end + R"(]}}}],
          "links": [{"name": "link", "kind": "duplex", "attributes": {"data rate": 1000000.0, "delay": 0.001},
            "ends": [{"node": "server", "transmitter": "tx0", "receiver": "rx0"},
                     {"node": "client", "transmitter": "tx0", "receiver": "rx0"}]}]})";
        simk::RunOptions o = kt::options_for(text);
        o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
        o.library = PMSIM_LIB_DIR "/libstdmodels.so";
        o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
        const simk::RunResult r = simk::run(o);
        ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
        for (const auto &[counter, n] : r.leaks) EXPECT_EQ(n, 0) << counter;
        std::map<std::string, std::vector<std::string>> seen;
        for (const std::string &line : tm_journal()) {
            const size_t dot = line.find(".app ");
            if (dot == std::string::npos) continue;
            const std::string node = line.substr(0, dot), rest = line.substr(dot + 5);
            const bool ind = rest.rfind("ind ", 0) == 0, packet = rest.rfind("packet ", 0) == 0;
            if (!ind && !packet) continue;
            const size_t app = rest.find(" app "), raddr = rest.find(" raddr ");
            const std::string what = ind ? rest.substr(0, rest.find(" at ")) : "packet";
            seen[node].push_back(what + rest.substr(app, raddr - app));
        }
        EXPECT_EQ(seen["server"], c.server) << joined(tm_journal());
        EXPECT_EQ(seen["client"], c.client) << joined(tm_journal());
    }
}

// The ICI formats the manager reads: every attribute of its constant,
// with the defaults a receiver reads when the sender left it unset.
TEST_F(GnaLayerContract, ApplicationIciFormatsHoldTheirAttributes) {
    mt::run_in_hook_module([] {
        Ici *cmi = prim_ici_create(GnaC_Custom_Mgr_Info_Ici_Format);
        ASSERT_NE(cmi, nullptr);
        for (const char *name : {GnaC_Cmi_Task_Index, GnaC_Cmi_Phase_Index, GnaC_Cmi_Application_Repetition_Index,
                                 GnaC_Cmi_Profile_Repetition_Index, GnaC_Cmi_Application_Row_Index}) {
            int v = 0;
            EXPECT_TRUE(prim_ici_attr_get(cmi, name, &v)) << name;
            EXPECT_EQ(v, -1) << name;
        }
        int command = -1;
        EXPECT_TRUE(prim_ici_attr_get(cmi, GnaC_Cmi_Phase_Command, &command));
        EXPECT_EQ(command, 0);
        for (const char *name : {GnaC_Cmi_Prohandle, GnaC_Cmi_Symbolic_Name, GnaC_Cmi_Real_Name, GnaC_Cmi_Source_Name,
                                 GnaC_Cmi_Profile_Name}) {
            void *v = cmi;
            EXPECT_TRUE(prim_ici_attr_get(cmi, name, &v)) << name;
            EXPECT_EQ(v, nullptr) << name;
        }
        for (const char *name : {GnaC_Cmi_Total_Think_Time, GnaC_Cmi_Total_Request_Size, GnaC_Cmi_Total_Response_Size,
                                 GnaC_Cmi_End_Time}) {
            double v = -1.0;
            EXPECT_TRUE(prim_ici_attr_get(cmi, name, &v)) << name;
            EXPECT_EQ(v, 0.0) << name;
        }
        // A text travels by reference: the reader gets the sender's pointer.
        static const char profile[] = "P";
        const char *read = nullptr;
        EXPECT_TRUE(prim_ici_attr_set(cmi, GnaC_Cmi_Profile_Name, profile));
        EXPECT_TRUE(prim_ici_attr_get(cmi, GnaC_Cmi_Profile_Name, &read));
        EXPECT_EQ(read, profile);
        prim_ici_destroy(cmi);

        Ici *hsi = prim_ici_create(GnaC_Http_Sess_Info_Ici_Format);
        ASSERT_NE(hsi, nullptr);
        for (const char *name : {GnaC_Hsi_Server_Index, GnaC_Hsi_Session_Key}) {
            int v = 0;
            EXPECT_TRUE(prim_ici_attr_get(hsi, name, &v)) << name;
            EXPECT_EQ(v, -1) << name;
        }
        prim_ici_destroy(hsi);

        Ici *job = prim_ici_create(NmuC_Resource_Job_Data_Ici_Format);
        ASSERT_NE(job, nullptr);
        for (const char *name : {NmuC_Resource_Job_Data, NmuC_Resource_Job_Id}) {
            void *v = job;
            EXPECT_TRUE(prim_ici_attr_get(job, name, &v)) << name;
            EXPECT_EQ(v, nullptr) << name;
        }
        prim_ici_destroy(job);
    });
}

}  // namespace
