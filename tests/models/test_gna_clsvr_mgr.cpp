// The client/server manager gna_clsvr_mgr in one-node test scenarios
// (tests/data/scenarios/clsvr_mgr_host.json: "cpu", "app" running the
// manager, the scripted TPAL tm_tpal_script as "tpal" and a tm_hook probe
// after "app"): its start-up order, what it registers, the passive called
// parties (the test library's recording ones), the multicast joins through
// a test "ip" module, the LAN client variables and its fatal ends; the
// routing of session interrupts by their "tpal_ind" (the scripted TPAL's
// ready-made sessions naming the test's session records), the serving
// states and the handed-over profile rows.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core_internal.h"
#include "custom_mgr_probe.h"
#include "gna_clsvr_mgr.h"
#include "gna_support.h"
#include "ip_rte_v4.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_data_def.h"
#include "nmu_pr.h"
#include "nmu_text.h"
#include "results.h"
#include "rsvp_app_support.h"
#include "tm_gna_called_parties.h"
#include "tm_hooks.h"
#include "tm_tpal_script.h"
#include "tpal_support.h"

using namespace kt;

namespace {

class ClsvrMgr : public mt::FreshLibrary {};

// A scenario of one node "n" of a node model that extends "clsvr_mgr_host"
// by more modules (JSON module objects), with more values of the module
// "app" (JSON members), and more nodes (JSON node objects, each after ",").
simk::RunOptions mgr_run(const std::string &app_values, const std::vector<std::string> &more_modules = {},
                         double duration = 20.0, const std::string &more_nodes = "") {
    std::string modules;
    for (const auto &m : more_modules) modules += (modules.empty() ? "" : ",") + m;
    const std::string text = "{\"name\":\"t\",\"include\":[\"" PMSIM_TEST_DATA_DIR
                             "/scenarios/clsvr_mgr_host.json\"],\"attributes\":{\"duration\":" +
                             std::to_string(duration) +
                             "},\"node_models\":{\"case\":{\"extends\":\"clsvr_mgr_host\",\"modules\":[" + modules +
                             "]}},\"nodes\":[{\"name\":\"n\",\"model\":\"case\",\"modules\":{\"app\":{" + app_values +
                             "}}}" + more_nodes + "]}";
    // The recording called parties first, in place of the model library's.
    simk::RunOptions o = mt::with_model_library(text);
    o.extra_libraries.insert(o.extra_libraries.begin(), o.library);
    o.library = PMSIM_LIB_DIR "/libtestparties.so";
    return o;
}

// The address of the manager's variable name (the probe runs in node "n").
void *mgr_svar(const char *name) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(mod("app"), name, &addr);
    return addr;
}
template <class T>
T mgr_value(const char *name) {
    void *addr = mgr_svar(name);
    return addr ? *static_cast<T *>(addr) : T{};
}

// The registrations the scripted TPAL journaled (forced code 4), in order.
std::vector<std::string> registrations() {
    std::vector<std::string> out;
    for (const std::string &line : tm_journal())
        if (line.rfind("n.tpal req at ", 0) == 0 && line.find(": code 4 ") != std::string::npos) out.push_back(line);
    return out;
}

std::string registration(const char *protocol, const char *service, int port) {
    return std::string("n.tpal req at 0: code 4 session 0 Protocol=") + protocol + " Service Name=" + service +
           " Port=" + std::to_string(port) + " Popularity=10 Server Type=0";
}

// Every state variable of the manager, in declaration order, and the
// statistic handles built from their groups.
std::vector<std::string> svar_names() {
    std::vector<std::string> names = {"lower_layer_init_intrpt_count",
                                      "my_objid",
                                      "my_tpal_objid",
                                      "current_sim_time",
                                      "my_tpal_address",
                                      "task_mgr_list_ptr",
                                      "cli_info_list_ptr",
                                      "client_sess_id",
                                      "no_of_act_sess",
                                      "processing_mode",
                                      "serv_list",
                                      "sess_list",
                                      "num_active_sess",
                                      "sess_list_size",
                                      "segmentation_buf_handle",
                                      "reassembly_buf_handle",
                                      "app_segment_size",
                                      "proc_speed",
                                      "overhead_dist",
                                      "server_id",
                                      "my_lan_handle",
                                      "close_conf_already_rcvd",
                                      "cli_sess_list_size",
                                      "sess_id",
                                      "rsvp_profile_table_ptr",
                                      "nam_profiles_ptr",
                                      "sim_duration",
                                      "global_information_ptr",
                                      "rlogin_max_stat_index",
                                      "database_max_stat_index",
                                      "http_max_stat_index",
                                      "print_max_stat_index",
                                      "ftp_max_stat_index",
                                      "video_max_stat_index",
                                      "voice_max_stat_index",
                                      "email_max_stat_index",
                                      "custom_max_stat_index",
                                      "sources_lptr",
                                      "active_profiles_lptr",
                                      "cpu_resource_hndl",
                                      "application_segment_size",
                                      "my_workstation_type",
                                      "custom_stats_registered",
                                      "node_is_lan",
                                      "sess_lan_handle",
                                      "sess_wkstn_id",
                                      "number_of_wkstns",
                                      "my_node_id",
                                      "last_wkstn_id",
                                      "remote_end_time",
                                      "process_record_handle",
                                      "mtu_sv",
                                      "hit_rate_thresh",
                                      "pending_job_lptr",
                                      "cache_hits",
                                      "cache_misses",
                                      "cache_reqs",
                                      "CACHE_HIT_RATE_SH",
                                      "CACHE_HIT_RATE_GSH",
                                      "http_version",
                                      "send_buffer_size",
                                      "http_params_ptr",
                                      "session_record_handle",
                                      "server_info_array_ptr",
                                      "servers_lptr",
                                      "web_caching_enabled",
                                      "custom_passive_session_registered"};
    const char *traffic[] = {"EMAIL", "RLOGIN", "FTP", "DB_QUERY", "DB_ENTRY", "CUST_APP", "HTTP"};
    const char *four[] = {"_BYTES_RCVD", "_PKTS_RCVD", "_BYTES_SENT", "_PKTS_SENT"};
    for (const char *g : traffic)
        for (const char *s : four) names.push_back(std::string(g) + s);
    names.insert(names.end(), {"PRINT_BYTES_RCVD", "PRINT_PKTS_RCVD"});
    for (const char *g : {"CUST_APP", "DB_ENTRY", "DB_QUERY", "EMAIL", "FTP", "HTTP", "PRINT", "REMOTE_LOGIN"})
        for (const char *s : {"_SERV_NUM_SESS", "_SERV_NUM_JOBS", "_SERV_SERVICE_TIME"})
            names.push_back(std::string(g) + s);
    names.insert(names.end(), {"SERV_NUM_SESS", "SERV_NUM_JOBS", "SERV_SERVICE_TIME", "SERV_GLOBAL_SERVICE_TIME",
                               "SERV_GLOBAL_NUM_SESS"});
    for (const char *g : traffic)
        for (const char *s : four) names.push_back(std::string("SER_GLOBAL_") + g + s);
    names.insert(names.end(), {"SER_GLOBAL_PRINT_BYTES_RCVD", "SER_GLOBAL_PRINT_PKTS_RCVD"});
    return names;
}

// What the probe saw at each of its zero-delay steps (1 to 6).
struct Step {
    int count;
    Objid my_objid;
    size_t registrations;
};

// The probe: a zero-delay self-interrupt chain from its begin-simulation
// invocation; reads the manager at each step, and at the end checks every
// name.
struct Probe {
    static inline std::vector<Step> steps;
    static inline std::vector<std::string> unanswered;
    static void install() {
        steps.clear();
        unanswered.clear();
        tm_hooks()["probe"] = [](TmHookCtx &ctx) {
            if (ctx.invocation == 0) {
                prim_intrpt_schedule_self(prim_sim_time(), 1);
                return;
            }
            if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
                steps.push_back({mgr_value<int>("lower_layer_init_intrpt_count"), mgr_value<Objid>("my_objid"),
                                 registrations().size()});
                if (prim_intrpt_code() < 6) prim_intrpt_schedule_self(prim_sim_time(), prim_intrpt_code() + 1);
            } else if (prim_intrpt_type() == PRIMC_INTRPT_ENDSIM) {
                for (const std::string &name : svar_names())
                    if (mgr_svar(name.c_str()) == nullptr) unanswered.push_back(name);
            }
        };
    }
};

// The statistic of that name and kind registered by the module of owner
// (for a local one), or nullptr.
const simk::StatRecord *stat_of(const std::string &name, int kind, const std::string &owner = "") {
    for (const simk::StatRecord &s : simk::stats_records())
        if (s.name == name && s.kind == kind && (kind == PRIMC_STAT_GLOBAL || s.owner_name == owner)) return &s;
    return nullptr;
}

// Start-up in the order of its interrupts: three code -1 self interrupts
// one after the other, then -2 (start), then -3 (start exit), each after
// one of the probe's steps; a node of workstation type 0 registers its two
// passive parties over the row's transports and creates them, a node of
// type 1 neither; both register the server and cache statistics.
TEST_F(ClsvrMgr, StartUpRunsInItsOrderAndRegistersByWorkstationType) {
    struct Case {
        int workstation_type;
        std::vector<std::string> registrations;
        std::vector<std::string> parties;
    };
    const Case cases[] = {
        {0,
         {registration("tcp", "Video Conferencing", 100), registration("udp", "Voice", 104)},
         {"gna_video_called_mgr", "gna_voice_called_mgr"}},
        {1, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.workstation_type);
        tm_reset();
        Probe::install();
        ASSERT_EQ(simk::run(mgr_run("\"Workstation Type\":" + std::to_string(c.workstation_type))).status, 0);
        ASSERT_EQ(Probe::steps.size(), 6u);
        EXPECT_EQ(Probe::steps[0].count, 2);
        EXPECT_EQ(Probe::steps[1].count, 3);
        EXPECT_EQ(Probe::steps[2].count, 3);
        EXPECT_NE(Probe::steps[2].my_objid, mt::obj("n.app")) << "start has not run at the third step";
        EXPECT_EQ(Probe::steps[3].my_objid, mt::obj("n.app")) << "start ran before the fourth";
        EXPECT_EQ(Probe::steps[3].registrations, 0u) << "start exit has not run at the fourth step";
        EXPECT_EQ(Probe::steps[4].registrations, c.registrations.size()) << "start exit ran before the fifth";
        EXPECT_EQ(registrations(), c.registrations);

        const std::vector<TmGnaCalledParty> &parties = tm_gna_called_parties();
        ASSERT_EQ(parties.size(), c.parties.size());
        for (size_t k = 0; k < parties.size(); ++k) {
            EXPECT_EQ(parties[k].model, c.parties[k]);
            EXPECT_EQ(parties[k].tpal_objid, mt::obj("n.tpal")) << "the manager's my_tpal_objid as argument memory";
            EXPECT_EQ(parties[k].tagged_invocation_mode, 1) << "invoked by the manager";
        }
        for (const char *name : {"Server Performance.Load (tasks/sec)", "Server Performance.Load (requests/sec)",
                                 "Server Performance.Task Processing Time (sec)", "Cache.Hit Rate"})
            EXPECT_NE(stat_of(name, PRIMC_STAT_LOCAL, "n.app"), nullptr) << name;
        EXPECT_NE(stat_of("Cache.Hit Rate", PRIMC_STAT_GLOBAL), nullptr);
        // Nothing else: the two global server handles are never registered.
        int own_locals = 0, server_globals = 0;
        for (const simk::StatRecord &s : simk::stats_records()) {
            if (s.kind == PRIMC_STAT_LOCAL && s.owner_name == "n.app") own_locals++;
            if (s.kind == PRIMC_STAT_GLOBAL && s.name.rfind("Server Performance", 0) == 0) server_globals++;
        }
        EXPECT_EQ(own_locals, 4);
        EXPECT_EQ(server_globals, 0);
        EXPECT_EQ(Probe::unanswered, std::vector<std::string>{});
    }
}

// The passive parties' own passive sessions reach the scripted TPAL after
// their registrations: video on 100, voice on 104, each naming its party's
// session record; the manager never sees them (nothing is routed back).
TEST_F(ClsvrMgr, TheRecordingPartiesOpenTheirPassiveSessions) {
    ASSERT_EQ(simk::run(mgr_run("\"Workstation Type\":0")).status, 0);
    std::vector<std::string> opens;
    for (const std::string &line : tm_journal())
        if (line.find(": code 1 ") != std::string::npos) opens.push_back(line);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_NE(opens[0].find("Protocol=tcp Remote Address=Unspecified TPAL Host Service=Video Conferencing "
                            "Remote Port=-1 Local Port=100 flags=2 Sess Type=2 Application ID=set Application Type=9"),
              std::string::npos)
        << opens[0];
    EXPECT_NE(opens[1].find("Protocol=udp Remote Address=Unspecified TPAL Host Service=Voice Remote Port=-1 Local "
                            "Port=104 flags=2 Sess Type=2 Application ID=set Application Type=10"),
              std::string::npos)
        << opens[1];
}

// What ends the run, with its heading and text as the only lines.
TEST_F(ClsvrMgr, FatalEndsNameTheirCause) {
    struct Case {
        const char *name;
        std::string app_values;
        std::vector<std::string> modules;
        std::vector<std::string> lines;
    };
    const std::string mgr = "Error in GNA client-server application manager (gna_clsrv_mgr):";
    const std::string ip_hook = R"({"name": "ip", "process model": "tm_hook", "attributes": {"hook": "ip"}})";
    const std::string ip_hook2 = R"({"name": "ip2", "process model": "tm_hook", "attributes": {"hook": "ip"}})";
    const Case cases[] = {
        {"two tpal records",
         "",
         {R"({"name": "tpal2", "process model": "tm_tpal_script", "attributes": {"script": []}})"},
         {mgr, "No or more than one process(es) exist with their protocols as TPAL.", "", ""}},
        {"no tpal record",
         "",
         {R"({"name": "tpal", "process model": "tm_hook", "attributes": {"hook": "no tpal"}})"},
         {mgr, "No or more than one process(es) exist with their protocols as TPAL.", "", ""}},
        {"two ip records",
         "\"Workstation Type\": 0",
         {ip_hook, ip_hook2},
         {"Error: Several ip processes found in the local node.", "", "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        tm_hooks()["ip"] = [](TmHookCtx &ctx) {
            if (ctx.invocation != 0) return;
            const Objid self = prim_id_self();
            NmuPrT_Process_Record *rec = nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "ip");
            nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip", (const char *)NULL);
        };
        const simk::RunResult r = simk::run(mgr_run(c.app_values, c.modules));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.fatal_lines, c.lines);
    }
}

// ---- multicast groups ----

// A test "ip" module: registers the node's "ip" record ("module objid",
// "address" at a list of one interface of MTU 1500) in its
// begin-simulation invocation, and journals every remote interrupt with
// its "ip_rte_req_v4" fields, destroying the ICI as IP does.
struct IpModule {
    static inline IpT_Interface_Info first_interface;
    static inline PrgT_List *interfaces = nullptr;
    static void install() {
        tm_hooks()["ip"] = [](TmHookCtx &ctx) {
            if (ctx.invocation == 0) {
                first_interface = IpT_Interface_Info{};
                first_interface.mtu = 1500;
                interfaces = prim_prg_list_create();
                prim_prg_list_insert(interfaces, &first_interface, PRGC_LISTPOS_TAIL);
                const Objid self = prim_id_self();
                NmuPrT_Process_Record *rec =
                    nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "ip");
                nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip", "address", NmuPrC_Pointer, (void *)&interfaces,
                                (const char *)NULL);
                return;
            }
            if (prim_intrpt_type() != PRIMC_INTRPT_REMOTE) return;
            Ici *ici = prim_intrpt_ici();
            char format[PRIMC_NAME_SIZE] = "none";
            int type = -1, major = -1, minor = -1, mcast_type = -1;
            IpT_Address group = 0;
            if (ici != nullptr) {
                prim_ici_format(ici, format);
                prim_ici_attr_get(ici, IpC_Rte_Req_Type, &type);
                prim_ici_attr_get(ici, IpC_Rte_Req_Mcast_Group_Address, &group);
                prim_ici_attr_get(ici, IpC_Rte_Req_Mcast_Major_Port, &major);
                prim_ici_attr_get(ici, IpC_Rte_Req_Mcast_Minor_Port, &minor);
                prim_ici_attr_get(ici, IpC_Rte_Req_Mcast_Type, &mcast_type);
                prim_ici_destroy(ici);
            }
            note("ip at " + std::to_string(prim_sim_time()) + ": code " + std::to_string(prim_intrpt_code()) + " " +
                 format + " type " + std::to_string(type) + " group " + mt::dotted(group) + " ports " +
                 std::to_string(major) + "/" + std::to_string(minor) + " mcast_type " + std::to_string(mcast_type));
        };
        tm_hooks()["ip:release"] = [](TmHookCtx &) {
            prim_prg_list_destroy(interfaces);
            interfaces = nullptr;
        };
    }
};

const char *const kIpModule = R"({"name": "ip", "process model": "tm_hook", "endsim intrpt": true})";

std::string join(double time, const char *group) {
    return "ip at " + std::to_string(time) + ": code 0 ip_rte_req_v4 type 0 group " + group + " ports 0/0 mcast_type 0";
}

// The "Application" entries of the run, their texts in write order.
std::vector<std::string> application_entries() {
    std::vector<std::string> out;
    for (const simk::LogEntry &e : simk::log_entries())
        if (simk::log_handles()[e.log_id - 1].subject == "Application") out.push_back(e.text);
    return out;
}

std::string spec_row(const std::vector<std::string> &addresses, double time) {
    std::string rows;
    for (const auto &a : addresses)
        rows += (rows.empty() ? "" : ",") + std::string("{\"Supported Multicast Addresses\": \"") + a + "\"}";
    return "{\"Membership Addresses\": [" + rows + "], \"Joining Time\": " + std::to_string(time) + "}";
}

// Accepted groups are joined at their row's time, one membership request
// each; every other text is logged by name; the MTU is the first
// interface's less 40; without an "ip" record nothing is joined or logged.
TEST_F(ClsvrMgr, MulticastGroupsAreJoinedAtTheirRowsTimes) {
    struct Case {
        const char *name;
        std::vector<std::string> rows;
        bool ip_module;
        std::vector<std::string> joins;
        std::vector<std::string> refused;
        int mtu;
    };
    const std::vector<std::string> five = {"224.0.0.5", "224.0.1.5", "239.255.255.255", "240.0.0.1", "abc"};
    const Case cases[] = {
        {"one row",
         {spec_row(five, 3.0)},
         true,
         {join(3.0, "224.0.1.5"), join(3.0, "239.255.255.255")},
         {"224.0.0.5", "240.0.0.1", "abc"},
         1460},
        {"two rows",
         {spec_row({"239.1.1.1"}, 8.0), spec_row({"225.0.0.1", "224.0.0.255"}, 5.0)},
         true,
         {join(5.0, "225.0.0.1"), join(8.0, "239.1.1.1")},
         {"224.0.0.255"},
         1460},
        {"no ip record", {spec_row(five, 3.0)}, false, {}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        IpModule::install();
        static int mtu;
        mtu = -1;
        tm_hooks()["probe"] = [](TmHookCtx &) {
            if (prim_intrpt_type() == PRIMC_INTRPT_ENDSIM) mtu = mgr_value<int>("mtu_sv");
        };
        std::string rows;
        for (const auto &r : c.rows) rows += (rows.empty() ? "" : ",") + r;
        const simk::RunResult r =
            simk::run(mgr_run("\"Workstation Type\": 0, \"Multicasting Specification\": [" + rows + "]",
                              c.ip_module ? std::vector<std::string>{kIpModule} : std::vector<std::string>{}));
        ASSERT_EQ(r.status, 0);
        std::vector<std::string> joins;
        for (const std::string &line : tm_journal())
            if (line.rfind("ip at ", 0) == 0) joins.push_back(line);
        EXPECT_EQ(joins, c.joins);
        EXPECT_EQ(mtu, c.mtu);
        const std::vector<std::string> entries = application_entries();
        ASSERT_EQ(entries.size(), c.refused.size());
        for (size_t k = 0; k < entries.size(); ++k)
            EXPECT_NE(entries[k].find(c.refused[k]), std::string::npos) << entries[k];
        for (const simk::LogEntry &e : simk::log_entries())
            if (simk::log_handles()[e.log_id - 1].subject == "Application") {
                EXPECT_EQ(simk::log_handles()[e.log_id - 1].log_class, "Cli-Svr");
                EXPECT_EQ(e.time, 0.0);
                EXPECT_EQ(e.owner, "n.app");
            }
    }
}

// Only 224.0.0.0 to 224.0.0.255 is refused among class D addresses.
TEST(ClsvrMgrAddress, OnlyTheLocalNetworkBlockIsRefused) {
    struct Case {
        IpT_Address address;
        int valid;
    };
    for (const Case &c :
         {Case{mt::addr(224, 0, 0, 0), 0}, Case{mt::addr(224, 0, 0, 255), 0}, Case{mt::addr(224, 0, 1, 0), 1},
          Case{mt::addr(224, 1, 0, 0), 1}, Case{mt::addr(225, 0, 0, 0), 1}, Case{mt::addr(239, 255, 255, 255), 1}}) {
        SCOPED_TRACE(mt::dotted(c.address));
        EXPECT_EQ(nam_app_mcast_addr_validate(c.address), c.valid);
    }
}

// ---- LAN clients ----

std::string lan_mac(const char *name, double count) {
    return std::string("{\"name\": \"") + name +
           "\", \"process model\": \"tm_lan_mac\", \"attributes\": {\"wkstn count\": " + std::to_string(count) + "}}";
}

// A node stands for a LAN when at least one "lan_mac" record names it; the
// first record gives the workstation count and the server id, which the
// LAN handle keeps.
TEST_F(ClsvrMgr, LanRecordsMakeALanNodeByTheFirstRecord) {
    struct Case {
        const char *name;
        std::vector<std::string> modules;
        int wkstns, is_lan, server_id;
        bool lan_handle;
        const char *app_values = "";
    };
    const Case cases[] = {
        {"one record", {lan_mac("lan", 25.0)}, 25, 1, 25, true},
        {"none", {}, 1, 0, 0, false},
        {"two records", {lan_mac("lan", 25.0), lan_mac("lan2", 7.0)}, 25, 1, 25, true},
        {"a workstation", {lan_mac("lan", 25.0)}, 25, 1, 25, true, "\"Workstation Type\": 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        static int wkstns, is_lan, server_id;
        static void *lan_handle, *sess_lan_handle;
        tm_hooks()["probe"] = [](TmHookCtx &) {
            if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
            wkstns = mgr_value<int>("number_of_wkstns");
            is_lan = mgr_value<int>("node_is_lan");
            server_id = mgr_value<int>("server_id");
            lan_handle = mgr_value<void *>("my_lan_handle");
            sess_lan_handle = mgr_value<void *>("sess_lan_handle");
        };
        ASSERT_EQ(simk::run(mgr_run(c.app_values, c.modules)).status, 0);
        // The passive parties register as plain servers, also on a LAN node.
        for (const std::string &line : registrations()) EXPECT_NE(line.find("Server Type=0"), std::string::npos);
        EXPECT_EQ(wkstns, c.wkstns);
        EXPECT_EQ(is_lan, c.is_lan);
        EXPECT_EQ(server_id, c.server_id);
        EXPECT_EQ(lan_handle != nullptr, c.lan_handle);
        EXPECT_NE(sess_lan_handle, nullptr) << "every node has a LAN handle for its clients";
    }
}

// The diagnostic prints: one line per service record, then one per server
// session of the first sess_list_size, with its service's type of service
// by name and its queued jobs.
TEST(ClsvrMgrPrints, ServicesAndSessionsAreListed) {
    static GnaT_Clsvr_Mgr_Sv sv;
    sv = GnaT_Clsvr_Mgr_Sv{};
    char name[] = "Web", transport[] = "tcp";
    NasT_Service web = {name, transport, 80, 2.5, 3, nullptr};
    prim_prg_list_insert(&sv.serv_list, &web, PRGC_LISTPOS_TAIL);
    int job_a = 0, job_b = 0;
    PrgT_List *jobs = prim_prg_list_create();
    prim_prg_list_insert(jobs, &job_a, PRGC_LISTPOS_TAIL);
    prim_prg_list_insert(jobs, &job_b, PRGC_LISTPOS_TAIL);
    NasT_Session first = {nullptr, jobs, &web, 0, 2, 0, 6};
    NasT_Session uncounted = {nullptr, nullptr, &web, 1, 2, 0, 6};
    prim_prg_list_insert(&sv.sess_list, &first, PRGC_LISTPOS_TAIL);
    prim_prg_list_insert(&sv.sess_list, &uncounted, PRGC_LISTPOS_TAIL);
    sv.sess_list_size = 1;
    testing::internal::CaptureStdout();
    nas_list_print(&sv);
    nas_sess_list_print(&sv);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "(                 Web) tcp port 80: popularity 2.5\n"
              "                 Web ->  tcp local port   80: Type of service:      Excellent Effort (3), 2 jobs "
              "queued\n");
    prim_prg_list_destroy(jobs);
    prim_prg_list_init(&sv.serv_list);
    prim_prg_list_init(&sv.sess_list);
}

// ---- routing and the serving states ----

// The manager's process handle, from its registry record.
Prohandle mgr_handle() {
    Prohandle h{0, 0};
    auto *rec = mgr_value<NmuPrT_Process_Record *>("process_record_handle");
    if (rec != nullptr) nmu_pr_attr_get(rec, "process handle", NmuPrC_Prohandle, &h);
    return h;
}

// Schedules a self interrupt of the manager, as its own profile scheduling
// does: the kernel schedules for the current process, so the probe lends
// it the manager's for the call.
void mgr_self_schedule(double time, int code) {
    simk::Frame &f = simk::cur_frame();
    simk::Process *saved = f.pro;
    f.pro = simk::process_get(mgr_handle());
    prim_intrpt_schedule_self(time, code);
    f.pro = saved;
}

// The test's session records, named as "Application ID": a client session
// owned by the first recording party (set at 0.5 s, once the parties
// exist), one whose owner was destroyed before any packet came, and a
// server session of a custom service.
struct Records {
    static inline GnaT_App_Session client, gone;
    static inline NasT_Service service;
    static inline NasT_Session server;
    static void reset() {
        client = gone = GnaT_App_Session{};
        static char name[] = "Custom", transport[] = "tcp";
        service = NasT_Service{name, transport, 103, 1.0, 0, nullptr};
        server = NasT_Session{nullptr, nullptr, &service, 1, 2, 0, 0};
    }
};

// What the sender module does at its time: an interrupt of kind to the
// manager (remote, process, or self through mgr_self_schedule) with an ICI
// of its own, whose survival is read at the end of the run.
enum SendIci { No_Ici, Ind_Ici, Job_Ici, Http_Ici, Http_No_Key_Ici, Cmi_Ici };
struct Send {
    double time;
    int kind;
    int code;
    SendIci ici = No_Ici;
    void *app_id = nullptr;  // Ind_Ici: "Application ID", "Sess Type", "Application Type"
    int sess_type = 0, app_type = 0;
    std::string profile = "";  // Cmi_Ici: "Profile Name" ("" leaves it unset), then the indexes below
    int app_rep = 0, prof_rep = 0, row = 0;
    double end_time = 0.0;
};

struct Sender {
    static inline std::vector<Send> plan;
    static inline std::vector<Packet *> carriers;  // each holding a sent ICI by a checked reference
    static inline std::vector<std::string> icis;   // per ICI sent: "gone" or "kept" at the end
    static Ici *ici_of(const Send &s) {
        Ici *ici = nullptr;
        switch (s.ici) {
        case No_Ici:
            return nullptr;
        case Ind_Ici:
            ici = prim_ici_create(TpalC_Ind_Ici_Format);
            prim_ici_attr_set(ici, TpalC_Ind_Application_Id, s.app_id);
            prim_ici_attr_set(ici, TpalC_Ind_Sess_Type, s.sess_type);
            prim_ici_attr_set(ici, TpalC_Ind_Application_Type, s.app_type);
            return ici;
        case Job_Ici:
            ici = prim_ici_create(NmuC_Resource_Job_Data_Ici_Format);
            prim_ici_attr_set(ici, NmuC_Resource_Job_Data, (void *)&Records::server);
            prim_ici_attr_set(ici, NmuC_Resource_Job_Id, prim_prg_mem_alloc(sizeof(NmuT_Resource_Job_Id)));
            return ici;
        case Http_Ici:
        case Http_No_Key_Ici:
            ici = prim_ici_create(GnaC_Http_Sess_Info_Ici_Format);
            prim_ici_attr_set(ici, GnaC_Hsi_Server_Index, 0);
            if (s.ici == Http_Ici) prim_ici_attr_set(ici, GnaC_Hsi_Session_Key, 7);
            return ici;
        case Cmi_Ici:
            ici = prim_ici_create(GnaC_Custom_Mgr_Info_Ici_Format);
            if (!s.profile.empty()) prim_ici_attr_set(ici, GnaC_Cmi_Profile_Name, s.profile.c_str());
            prim_ici_attr_set(ici, GnaC_Cmi_End_Time, s.end_time);
            prim_ici_attr_set(ici, GnaC_Cmi_Application_Repetition_Index, s.app_rep);
            prim_ici_attr_set(ici, GnaC_Cmi_Profile_Repetition_Index, s.prof_rep);
            prim_ici_attr_set(ici, GnaC_Cmi_Application_Row_Index, s.row);
            return ici;
        }
        return ici;
    }
    static void install() {
        carriers.clear();
        icis.clear();
        tm_hooks()["sender"] = [](TmHookCtx &ctx) {
            if (ctx.invocation == 0) {
                for (size_t k = 0; k < plan.size(); ++k) prim_intrpt_schedule_self(plan[k].time, (int)k);
                return;
            }
            if (prim_intrpt_type() == PRIMC_INTRPT_ENDSIM) {
                for (Packet *carrier : carriers) {
                    Ici *left = prim_pk_ici_get(carrier);
                    icis.push_back(left == nullptr ? "gone" : "kept");
                    if (left != nullptr) prim_ici_destroy(left);
                    prim_pk_destroy(carrier);
                }
                carriers.clear();
                return;
            }
            if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
            const Send &s = plan[prim_intrpt_code()];
            Ici *ici = ici_of(s);
            prim_ici_install(ici);
            if (s.kind == PRIMC_INTRPT_REMOTE) prim_intrpt_schedule_remote(prim_sim_time(), s.code, mod("app"));
            if (s.kind == PRIMC_INTRPT_PROCESS) prim_intrpt_schedule_process(mgr_handle(), prim_sim_time(), s.code);
            if (s.kind == PRIMC_INTRPT_SELF) mgr_self_schedule(prim_sim_time(), s.code);
            prim_ici_install(nullptr);
            if (ici == nullptr) return;
            Packet *carrier = prim_pk_create(0);
            prim_pk_ici_set(carrier, ici);
            carriers.push_back(carrier);
        };
    }
};

const char *const kSender = R"({"name": "sender", "process model": "tm_hook", "endsim intrpt": true})";

// A row of the scripted TPAL's "script": action on session at time; data
// rows carry 100 octets of a custom request with "command" 0 that asks for
// no response.
std::string script_row(const char *action, int session, double time) {
    std::string row = std::string("{\"action\": \"") + action + "\", \"session\": " + std::to_string(session) +
                      ", \"time\": " + std::to_string(time);
    if (std::string(action) == "data") row += ", \"bytes\": 100, \"fields\": [{\"field\": \"service type\", \"value\": 0}, "
               "{\"field\": \"command\", \"value\": 0}]";
    return row + "}";
}

std::string script_of(const std::vector<std::string> &rows) {
    std::string out;
    for (const auto &r : rows) out += (out.empty() ? "" : ",") + r;
    return "[" + out + "]";
}

// What a recording party journals when the manager invokes it.
std::string forwarded(const char *model, int type, int code, int strm, int waiting, int party = 1) {
    return std::string(model) + " invoke: mode 1 type " + std::to_string(type) + " code " + std::to_string(code) +
           " strm " + std::to_string(strm) + " waiting " + std::to_string(waiting) + " ici tpal_ind app id set party " +
           std::to_string(party) + (waiting > 0 ? " bytes 100" : "");
}
const char *const kVideo = "gna_video_called_mgr";
const char *const kVoice = "gna_voice_called_mgr";
constexpr int R = PRIMC_INTRPT_REMOTE, S = PRIMC_INTRPT_STRM, P = PRIMC_INTRPT_PROCESS, F = PRIMC_INTRPT_SELF;

// What one routing run showed.
struct Routed {
    simk::RunResult result;
    std::vector<std::string> forwarded;    // the parties' invocations after their first
    std::vector<std::string> transitions;  // the manager's out of wait, but at the run's end
    std::vector<std::string> odb;
    int no_of_act_sess = -1;
};

// One run of node "n" (and more nodes) with the sender, the ready-made
// sessions and the script; traced, so that the manager's transitions show.
Routed routed_run(int workstation_type, const std::vector<TmTpalScriptSession> &sessions, const std::string &script,
                  const std::vector<Send> &plan, const std::string &more_app_values = "",
                  const std::string &more_nodes = "") {
    Records::reset();
    tm_tpal_script_sessions() = sessions;
    Sender::plan = plan;
    Sender::install();
    static int act;
    act = -1;
    tm_hooks()["probe"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) prim_intrpt_schedule_self(0.5, 0);
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF && !tm_gna_called_parties().empty()) {
            Records::client.owner_process = tm_gna_called_parties()[0].handle;
            Records::gone.owner_process = prim_pro_create("tm_hook", (void *)"gone");
            prim_pro_destroy(Records::gone.owner_process);
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_ENDSIM) act = mgr_value<int>("no_of_act_sess");
        // A test's own probing, in the same invocations.
        if (auto also = tm_hooks().find("probe:also"); also != tm_hooks().end()) also->second(ctx);
    };
    simk::RunOptions o = mgr_run("\"Workstation Type\": " + std::to_string(workstation_type) + more_app_values,
                                 {kSender}, 20.0, more_nodes);
    // The scripted TPAL's rows go into the node's "tpal" module.
    const std::string key = "\"nodes\":[{\"name\":\"n\",\"model\":\"case\",\"modules\":{";
    const size_t at = o.scenario_text.find(key);
    o.scenario_text.insert(at + key.size(), "\"tpal\":{\"script\":" + script + "},");
    o.trace_labels = {"all"};
    Routed out;
    // The processes being run, innermost last, from the frame's trace.
    std::vector<std::string> running;
    o.odb_sink = [&out, &running](const std::string &l) {
        out.odb.push_back(l);
        if (l.find("invoking process (\"") != std::string::npos) running.push_back(l.substr(l.find('"')));
        if (l.find("returning from process") != std::string::npos && !running.empty()) running.pop_back();
        const size_t from = l.find("wait -> ");
        if (!running.empty() && running.back() == "\"gna_clsvr_mgr\")" && from != std::string::npos &&
            l.find(" (on ") != std::string::npos && l.find("(on endsim)") == std::string::npos)
            out.transitions.push_back(l.substr(from));
    };
    out.result = simk::run(o);
    for (const std::string &line : tm_journal())
        if (line.rfind("gna_v", 0) == 0 && line.find(" invoke: ") != std::string::npos) out.forwarded.push_back(line);
    out.no_of_act_sess = act;
    return out;
}

// The parties of that model created in the run.
int parties_of(const char *model) {
    int n = 0;
    for (const TmGnaCalledParty &p : tm_gna_called_parties()) n += p.model == model;
    return n;
}

int registrations_of(const char *service) {
    int n = 0;
    for (const std::string &line : registrations())
        n += line.find(std::string("Service Name=") + service + " ") != std::string::npos;
    return n;
}

// Which interrupts the manager serves and which it hands to the session's
// owner, invoked at once with the same interrupt (its packet still on the
// stream), and what each serving state does with the ICI; nothing is left
// at the end of any run (the owner gone: its packet destroyed).
TEST_F(ClsvrMgr, SessionInterruptsAreRoutedByTheirIndication) {
    struct Case {
        const char *name;
        int workstation_type;
        std::vector<TmTpalScriptSession> sessions;
        std::vector<std::string> script;
        std::vector<Send> sends;
        std::vector<std::string> forwarded;
        std::vector<std::string> transitions;
        std::vector<std::string> icis = {};
        int video_parties = 0, voice_parties = 0, act = 0;
    };
    void *client = &Records::client, *gone = &Records::gone, *server = &Records::server;
    const std::string w = "wait -> wait (on ";
    const Case cases[] = {
        {"an active session's confirmation and packet",
         0,
         {{"app", client, 1, 0}},
         {script_row("open conf", 1, 1.0), script_row("data", 1, 1.5)},
         {},
         {forwarded(kVideo, R, 20, -1, 0), forwarded(kVideo, S, -1, 0, 1)},
         {w + "remote 20)", w + "stream 0)"},
         {},
         1,
         1},
        {"voice: the 66 forwarded, the 18 kept",
         0,
         {},
         {script_row("open ind", 2, 1.0), script_row("close ind", 2, 2.0)},
         {},
         {forwarded(kVoice, R, 66, -1, 0, 2)},
         {"wait -> open (on remote 18)", w + "remote 66)"},
         {},
         1,
         2},
        {"video: its packet and 66 forwarded, the 18 kept",
         0,
         {},
         {script_row("open ind", 1, 1.0), script_row("data", 1, 1.5), script_row("close ind", 1, 2.0)},
         {},
         {forwarded(kVideo, S, -1, 0, 1), forwarded(kVideo, R, 66, -1, 0)},
         {"wait -> open (on remote 18)", w + "stream 0)", w + "remote 66)"},
         {},
         2,
         1},
        {"task replay: its 18 forwarded too",
         0,
         {{"app", client, 2, 11}},
         {script_row("open ind", 1, 1.0)},
         {},
         {forwarded(kVideo, R, 18, -1, 0)},
         {w + "remote 18)"},
         {},
         1,
         1},
        {"codes 1, 5 and 6 of an active session",
         0,
         {},
         {},
         {{1.0, R, 1, Ind_Ici, client, 1, 0}, {1.0, R, 5, Ind_Ici, client, 1, 0}, {1.0, R, 6, Ind_Ici, client, 1, 0}},
         {},
         {w + "remote 1)", w + "remote 5)", w + "remote 6)"},
         {"kept", "kept", "kept"},
         1,
         1},
        {"no Application ID",
         0,
         {{"app", nullptr, 1, 0}},
         {script_row("data", 1, 1.0), script_row("open conf", 1, 1.5)},
         {},
         {},
         {w + "stream 0)", w + "remote 20)"},
         {},
         1,
         1},
        // Left on the stream, the first packet would wait before the
        // second session's.
        {"the owner destroyed before its packet",
         0,
         {{"app", gone, 1, 0}, {"app", client, 1, 0}},
         {script_row("data", 1, 1.0), script_row("open conf", 1, 1.2), script_row("data", 2, 1.5)},
         {},
         {forwarded(kVideo, S, -1, 0, 1)},
         {w + "stream 0)", w + "remote 20)", w + "stream 0)"},
         {},
         1,
         1},
        {"a server session's 20 and 18",
         1,
         {{"app", server, 2, 0}},
         {script_row("open conf", 1, 0.9), script_row("open ind", 1, 1.0)},
         {},
         {},
         {w + "remote 20)", "wait -> open (on remote 18)"},
         {},
         0,
         0,
         1},
        {"a server session's packet",
         1,
         {{"app", server, 2, 0}},
         {script_row("data", 1, 1.0)},
         {},
         {},
         {"wait -> arrival (on stream 0)"}},
        {"a server session's 66 and 130",
         1,
         {},
         {},
         {{1.0, R, 66, Ind_Ici, server, 2, 0}, {2.0, R, 130, Ind_Ici, server, 2, 0}},
         {},
         {"wait -> close (on remote 66)", "wait -> close (on remote 130)"},
         {"gone", "gone"}},
        {"a finished CPU job", 1, {}, {}, {{1.0, P, 23, Job_Ici}}, {}, {"wait -> svc_compl (on process 23)"}, {"gone"}},
        {"the cache's notices",
         1,
         {},
         {},
         {{1.0, P, -6, Http_Ici}, {2.0, P, -7, Http_Ici}},
         {},
         {"wait -> rtrv_complete (on process -6)", "wait -> client_closed (on process -7)"},
         {"gone", "gone"}},
        {"profile runs",
         1,
         {},
         {},
         {{1.0, F, 99999999}, {2.0, F, 100000000}},
         {},
         {"wait -> spawn_profile (on self 99999999)", "wait -> destroy_profile (on self 100000000)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        const Routed r = routed_run(c.workstation_type, c.sessions, script_of(c.script), c.sends);
        ASSERT_EQ(r.result.status, 0) << joined(r.result.fatal_lines);
        for (const auto &[counter, n] : r.result.leaks) EXPECT_EQ(n, 0) << counter;
        EXPECT_EQ(r.forwarded, c.forwarded);
        EXPECT_EQ(r.transitions, c.transitions);
        EXPECT_EQ(Sender::icis, c.icis);
        EXPECT_EQ(parties_of(kVideo), c.video_parties);
        EXPECT_EQ(parties_of(kVoice), c.voice_parties);
        EXPECT_EQ(registrations_of("Video Conferencing"), c.video_parties);
        EXPECT_EQ(registrations_of("Voice"), c.voice_parties);
        EXPECT_EQ(r.no_of_act_sess, c.act);
        const simk::StatRecord *load = stat_of("Server Performance.Load (tasks/sec)", PRIMC_STAT_LOCAL, "n.app");
        ASSERT_NE(load, nullptr);
        EXPECT_EQ(load->count, c.act);
        if (c.act > 0) EXPECT_EQ(load->last, 1.0);
    }
}

// A cache notice whose ICI cannot be read (none, or one without its
// "session_key") prints the one line and changes nothing; a session
// interrupt without an ICI ends the run.
TEST_F(ClsvrMgr, UnreadableIcisOfTheServingStates) {
    testing::internal::CaptureStdout();
    const Routed quiet = routed_run(
        1, {}, "[]",
        {{1.0, P, -6}, {2.0, P, -7, Http_Ici}, {3.0, P, -6, Http_No_Key_Ici}, {4.0, P, -7, Http_No_Key_Ici}});
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(quiet.result.status, 0) << joined(quiet.result.fatal_lines);
    EXPECT_EQ(count_of(out, "Could not get information from ICI\n"), 3) << out;
    EXPECT_EQ(
        quiet.transitions,
        (std::vector<std::string>{"wait -> rtrv_complete (on process -6)", "wait -> client_closed (on process -7)",
                                  "wait -> rtrv_complete (on process -6)", "wait -> client_closed (on process -7)"}));
    EXPECT_EQ(Sender::icis, (std::vector<std::string>{"gone", "gone", "gone"}));

    tm_reset();
    const Routed fatal = routed_run(1, {}, "[]", {{1.0, R, 18}});
    EXPECT_EQ(fatal.result.status, 1);
    EXPECT_EQ(fatal.result.fatal_lines,
              (std::vector<std::string>{"Error in generic application server (net_app_serv_v2):",
                                        "Unable to get session information from ICI."}));
}

// A node of workstation type 0 answers every caller of a video session with
// a fresh party: three callers' OPEN indications, four registrations and
// four parties.
TEST_F(ClsvrMgr, EveryCallerGetsAFreshVideoParty) {
    const Routed r = routed_run(
        0, {},
        script_of({script_row("open ind", 1, 1.0), script_row("open ind", 1, 2.0), script_row("open ind", 1, 3.0)}),
        {});
    ASSERT_EQ(r.result.status, 0) << joined(r.result.fatal_lines);
    EXPECT_EQ(registrations_of("Video Conferencing"), 4);
    EXPECT_EQ(parties_of(kVideo), 4);
    EXPECT_EQ(r.forwarded, std::vector<std::string>{});
}

// ---- handed-over profile rows ----

// The profile table and active profiles at the end of the run, one line
// per slot and per record.
struct ProfileRows {
    static inline GnaT_Profile_Desc published;
    static inline std::vector<std::string> slots, active;
    static void install() {
        static char name[] = "P";
        published = GnaT_Profile_Desc{};
        published.name = name;
        slots.clear();
        active.clear();
        tm_hooks()["probe:also"] = [](TmHookCtx &ctx) {
            if (ctx.invocation == 0) nmu_data_def_entry_insert(GnaC_Profile_Descriptions_Category, "P", &published);
            if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
            if (auto *table = mgr_value<GnaT_Profile_Table *>("nam_profiles_ptr"))
                for (int i = 0; i < table->instance_count; ++i) {
                    const GnaT_Profile_Instance *p = table->instances[i];
                    char line[256];
                    std::snprintf(line, sizeof line, "%s own %d desc %d remote %d app %d row %d until %g",
                                  p->profile_name, p->profile_name != published.name,
                                  p->profile_description == &published, p->remote, p->application_repetition_index,
                                  p->application_row_index, p->run_duration);
                    slots.push_back(line);
                }
            PrgT_List *list = mgr_value<PrgT_List *>("active_profiles_lptr");
            for (int i = 0; i < prim_prg_list_size(list); ++i) {
                const auto *a = static_cast<const GnaT_Active_Profile *>(prim_prg_list_access(list, i));
                active.push_back(std::string(a->profile_name) + " prof " + std::to_string(a->profile_repetition_index) +
                                 " app " + std::to_string(a->application_repetition_index));
            }
        };
    }
};

// A handed-over row of a published profile gets one slot, with its own
// copy of the name, the row's indexes and its end time, and one active
// record; the same row again, an unknown profile or an unreadable ICI
// create nothing (the first two traced, the last warned).
TEST_F(ClsvrMgr, HandedOverProfileRowsGetOneSlotEach) {
    struct Case {
        const char *name;
        std::vector<Send> sends;
        std::vector<std::string> slots, active;
        const char *odb_text;
    };
    Send row_p{1.0, P, 0, Cmi_Ici};
    row_p.profile = "P";
    row_p.app_rep = 3;
    row_p.prof_rep = 2;
    row_p.row = 1;
    row_p.end_time = 50.0;
    Send again = row_p;
    again.time = 2.0;
    Send unknown = row_p;
    unknown.profile = "Q";
    const std::vector<std::string> one_slot = {"P own 1 desc 1 remote 1 app 3 row 1 until 50"};
    const std::vector<std::string> one_active = {"P prof 2 app 3"};
    const Case cases[] = {
        {"a published profile", {row_p}, one_slot, one_active, nullptr},
        {"the same row twice",
         {row_p, again},
         one_slot,
         one_active,
         "Profile P appl_index =3 prof_index=2 is already enabled at this node"},
        {"an unknown profile", {unknown}, {}, {}, nullptr},
        {"no ICI", {{1.0, P, 0}}, {}, {}, "Could not get info from ICI"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        ProfileRows::install();
        const Routed r = routed_run(1, {}, "[]", c.sends);
        ASSERT_EQ(r.result.status, 0) << joined(r.result.fatal_lines);
        EXPECT_EQ(ProfileRows::slots, c.slots);
        EXPECT_EQ(ProfileRows::active, c.active);
        EXPECT_EQ(Sender::icis, std::vector<std::string>(c.sends[0].ici == Cmi_Ici ? c.sends.size() : 0, "gone"));
        if (c.odb_text != nullptr) EXPECT_EQ(count_of(joined(r.odb), c.odb_text), 1) << joined(r.odb);
    }
}

// An owner that aborts its session at the confirmation: TPAL's 130 of the
// same instant still finds the session record (the owner frees it only
// then) and reaches the owner.
TEST_F(ClsvrMgr, AnAbortedClientSessionsLastIndicationReachesItsOwner) {
    static GnaT_App_Session *record;
    static std::vector<std::string> seen;
    record = new GnaT_App_Session{};
    seen.clear();
    tm_hooks()["probe:also"] = [](TmHookCtx &) {
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF)
            record->owner_process = prim_pro_create("tm_hook", (void *)"owner");
    };
    tm_hooks()["owner"] = [](TmHookCtx &) {
        seen.push_back(std::to_string(prim_intrpt_code()) + " at " + std::to_string(prim_sim_time()));
        if (prim_intrpt_code() == TpalC_App_Open_Conf) {
            void *session = nullptr;
            prim_ici_attr_get(prim_intrpt_ici(), TpalC_Ind_Session_Id, &session);
            Ici *req = prim_ici_create(TpalC_Req_Ici_Format);
            prim_ici_attr_set(req, TpalC_Req_Session_Id, session);
            prim_ici_install(req);
            prim_intrpt_force_remote(TpalC_App_Abort, mod("tpal"));
            prim_ici_install(nullptr);
            prim_ici_destroy(req);
        } else if (prim_intrpt_code() == TpalC_App_Abort_Ind) {
            delete record;
            record = nullptr;
        }
    };
    const Routed r = routed_run(0, {{"app", record, 1, 0}}, script_of({script_row("open conf", 1, 1.0)}), {});
    ASSERT_EQ(r.result.status, 0) << joined(r.result.fatal_lines);
    EXPECT_EQ(seen, (std::vector<std::string>{"20 at 1.000000", "130 at 1.000000"}));
    EXPECT_EQ(record, nullptr) << "freed by its owner at the 130";
    EXPECT_EQ(r.transitions, (std::vector<std::string>{"wait -> wait (on remote 20)", "wait -> wait (on remote 130)"}));
    delete record;
}

// With the cache on, a request of another service than Http is served as
// on a node without a cache, never handed to the cache (an FTP get
// answered through a caching server: test_app_cache_scenario.cpp).
TEST_F(ClsvrMgr, WithTheCacheOnOtherRequestsThanHttpPassTheCacheBy) {
    // The start state ends every run with a cache: the probe turns it on
    // afterwards.
    tm_hooks()["probe:also"] = [](TmHookCtx &) {
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF) *static_cast<int *>(mgr_svar("web_caching_enabled")) = 1;
    };
    const std::string row =
        "{\"action\": \"data\", \"session\": 1, \"time\": 1.0, \"bytes\": 100, \"fields\": "
        "[{\"field\": \"command\", \"value\": 0}, {\"field\": \"service type\", \"value\": " +
        std::to_string(GnaC_Service_Ftp_Get) + "}]}";
    const Routed r = routed_run(1, {{"app", &Records::server, 2, GnaC_Service_Ftp_Get}}, "[" + row + "]", {});
    ASSERT_EQ(r.result.status, 0) << joined(r.result.fatal_lines);
    EXPECT_EQ(r.transitions, std::vector<std::string>{"wait -> arrival (on stream 0)"});
    for (const auto &[counter, n] : r.result.leaks) EXPECT_EQ(n, 0) << counter;
}

// ---- server services ----

namespace services {

// Application descriptions the probe publishes at its begin-simulation
// invocation (the test's records, for the run).
struct Published {
    static inline GnaT_App_Desc descs[6];
    static inline GnaT_Database_Desc db;
    static inline GnaT_Ftp_Desc ftp;
    static inline GnaT_Print_Desc print;
    static inline GnaT_Voice_Desc voice;
    static inline PrgT_List *all = nullptr;
    static void publish() {
        static char n0[] = "DbX", n1[] = "DbY", n2[] = "FtpX", n3[] = "PrintX", n4[] = "VoiceX";
        descs[0] = {n0, GnaC_App_Database, &db};
        descs[1] = {n1, GnaC_App_Database, &db};
        descs[2] = {n2, GnaC_App_Ftp, &ftp};
        descs[3] = {n3, GnaC_App_Print, &print};
        descs[4] = {n4, GnaC_App_Voice, &voice};
        all = prim_prg_list_create();
        for (int i : {2, 0}) prim_prg_list_insert(all, descs[i].name, PRGC_LISTPOS_TAIL);
        for (int i = 0; i < 5; ++i) nmu_data_def_entry_insert(GnaC_App_Descriptions_Category, descs[i].name, &descs[i]);
        nmu_data_def_entry_insert(GnaC_App_Names_Category, GnaC_All_Services_Entry, all);
    }
};

// What the manager held at the end of the run.
struct Held {
    std::vector<std::string> services, sessions;
    std::vector<double> speeds;
    std::string protocol;  // the registry record's "Protocol", "" for none
    std::vector<std::string> opens, missing;
    std::vector<std::string> odb;  // the debugger's lines, with trace labels given
};

// The RSVP profile list of the service's own application in the manager's
// table (FTP's "Ftp" row, a database's "Database Application").
PrgT_List *own_list(const NasT_Service *s) {
    auto *desc = static_cast<GnaT_App_Desc *>(nmu_data_def_entry_access(GnaC_App_Descriptions_Category, s->name));
    return rsvp_app_profile_list_from_name_get(mgr_value<PrgT_List *>("rsvp_profile_table_ptr"),
                                               desc->application_type);
}

Held run_services(const std::string &app_values, const std::vector<std::string> &labels = {}) {
    static Held held;
    held = Held{};
    tm_hooks()["probe"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) Published::publish();
        if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) {
            if (auto also = tm_hooks().find("probe:also"); also != tm_hooks().end()) also->second(ctx);
            return;
        }
        const auto *serv = static_cast<const PrgT_List *>(mgr_svar("serv_list"));
        for (int i = 0; i < prim_prg_list_size(serv); ++i) {
            const auto *s = static_cast<const NasT_Service *>(prim_prg_list_access(serv, i));
            char line[256];
            const GnaT_Rsvp_Params *r = s->rsvp_parameters;
            std::snprintf(line, sizeof line, "%s %s %d %g tos %d rsvp %s", s->name, s->transport, s->port,
                          s->popularity, s->type_of_service,
                          r == nullptr                                                      ? "none"
                          : r->outbound_flow_specification || r->inbound_flow_specification ? "flows"
                          : r->profile_name_list == own_list(s)                             ? "empty flows, list"
                                                                                            : "no list");
            held.services.push_back(line);
        }
        const auto *sess = static_cast<const PrgT_List *>(mgr_svar("sess_list"));
        for (int i = 0; i < prim_prg_list_size(sess); ++i) {
            const auto *s = static_cast<const NasT_Session *>(prim_prg_list_access(sess, i));
            held.sessions.push_back(std::string(s->service->name) + " id " + std::to_string(s->session_id) + " type " +
                                    std::to_string(s->application_type));
        }
        const auto *speed = static_cast<const double *>(mgr_svar("proc_speed"));
        held.speeds.assign(speed, speed + GnaC_Clsvr_Mgr_Service_Type_Count);
        char protocol[64] = "";
        NmuT_Text_Buf buf = {protocol, sizeof protocol};
        if (nmu_pr_attr_get(mgr_value<NmuPrT_Process_Record *>("process_record_handle"), "Protocol", NmuPrC_String,
                            &buf))
            held.protocol = protocol;
        prim_prg_list_destroy(Published::all);
        if (auto also = tm_hooks().find("probe:also"); also != tm_hooks().end()) also->second(ctx);
    };
    simk::RunOptions o = mgr_run(app_values);
    o.trace_labels = labels;
    o.odb_sink = [](const std::string &l) { held.odb.push_back(l); };
    const simk::RunResult r = simk::run(o);
    EXPECT_EQ(r.status, 0) << joined(r.fatal_lines);
    for (const auto &[counter, n] : r.leaks) EXPECT_EQ(n, 0) << counter;
    for (const std::string &line : tm_journal())
        if (line.find(": code 1 ") != std::string::npos) held.opens.push_back(line);
    for (const std::string &e : application_entries()) held.missing.push_back(e);
    return held;
}

std::string row(const char *name, const std::string &description = "") {
    return std::string("{\"Name\": \"") + name + "\", \"Description\": [{" + description + "}]}";
}

}  // namespace services

// Which services the manager reads, registers and listens for, by the
// rows of "Services" and "Transport Protocol"; speeds of the service types
// (-1 unconfigured) of database (1) and FTP (4, 5) and print (7).
TEST_F(ClsvrMgr, ServicesAreReadRegisteredAndOpened) {
    using namespace services;
    struct Case {
        const char *name;
        std::string app_values;
        std::vector<std::string> services, sessions;
        int registrations;
        std::vector<double> speeds;  // service types 1, 4, 5, 7
        const char *protocol;
        int missing = 0;
    };
    auto services_of = [](const std::vector<std::string> &rows, const std::string &more = "") {
        std::string out;
        for (const auto &r : rows) out += (out.empty() ? "" : ",") + r;
        return "\"Services\": [" + out + "]" + more;
    };
    const Case cases[] = {
        {"All Services",
         services_of({row("PrintX"), row("All Services", "\"Selection Weight\": 3.0, \"Processing Speed\": 500.0")}),
         {"FtpX tcp 20 3 tos 0 rsvp empty flows, list", "DbX tcp 101 3 tos 0 rsvp empty flows, list"},
         {"FtpX id 0 type 4", "DbX id 1 type 1"},
         2,
         {500, 500, 500, -1},
         "server"},
        {"two database services share a session",
         services_of({row("DbX"), row("DbY", "\"Type of Service\": 3")}),
         {"DbX tcp 101 1 tos 0 rsvp empty flows, list", "DbY tcp 101 1 tos 3 rsvp empty flows, list"},
         {"DbX id 0 type 1"},
         2,
         {1e6, -1, -1, -1},
         "server"},
        {"print has no RSVP parameters, voice is no service",
         services_of({row("PrintX"), row("VoiceX")}),
         {"PrintX tcp 102 1 tos 0 rsvp none"},
         {"PrintX id 0 type 7"},
         1,
         {-1, -1, -1, 1e6},
         "server"},
        {"transport none: speed but no record",
         services_of({row("FtpX", "\"Processing Speed\": 7.0")},
                     ", \"Transport Protocol\": [{\"Ftp Transport\": \"none\"}]"),
         {},
         {},
         0,
         {-1, 7, 7, -1},
         ""},
        {"Service Status 0 configures nothing",
         services_of({row("FtpX", "\"Service Status\": 0")}),
         {},
         {},
         0,
         {-1, -1, -1, -1},
         ""},
        {"an unknown name is logged, the others read",
         services_of({row("Nowhere"), row("FtpX")}),
         {"FtpX tcp 20 1 tos 0 rsvp empty flows, list"},
         {"FtpX id 0 type 4"},
         1,
         {-1, 1e6, 1e6, -1},
         "server",
         1},
        {"a workstation publishes its services but registers none",
         services_of({row("FtpX")}, ", \"Workstation Type\": 0"),
         {"FtpX tcp 20 1 tos 0 rsvp empty flows, list"},
         {},
         0,
         {-1, 1e6, 1e6, -1},
         "server"},
        {"no service", "", {}, {}, 0, {-1, -1, -1, -1}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        const Held h = run_services(c.app_values);
        EXPECT_EQ(h.services, c.services);
        EXPECT_EQ(h.sessions, c.sessions);
        int service_registrations = 0;
        for (const std::string &line : registrations())
            service_registrations += line.find("Video Conferencing") == std::string::npos &&
                                     line.find("Service Name=Voice ") == std::string::npos;
        EXPECT_EQ(service_registrations, c.registrations);
        EXPECT_EQ(h.opens.size(),
                  c.sessions.size() + (c.app_values.find("\"Workstation Type\": 0") != std::string::npos ? 2 : 0));
        ASSERT_EQ(h.speeds.size(), 12u);
        EXPECT_EQ((std::vector<double>{h.speeds[1], h.speeds[4], h.speeds[5], h.speeds[7]}), c.speeds);
        EXPECT_EQ(h.protocol, c.protocol);
        EXPECT_EQ((int)h.missing.size(), c.missing);
    }
}

// "Overhead" 0.0 or negative: a constant of that value; positive: a normal
// distribution around it (variance O x O / 100); FTP's two types alike.
TEST_F(ClsvrMgr, OverheadsAreConstantOrNormal) {
    using namespace services;
    struct Case {
        double overhead;
        bool constant;
    };
    for (const Case &c : {Case{0.0, true}, Case{-0.5, true}, Case{0.002, false}}) {
        SCOPED_TRACE(c.overhead);
        tm_reset();
        static std::vector<double> outcomes[2];
        outcomes[0].clear();
        outcomes[1].clear();
        tm_hooks()["probe:also"] = [](TmHookCtx &) {
            if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
            auto *const *dist = static_cast<NmuT_Dist_Handle *const *>(mgr_svar("overhead_dist"));
            for (int k = 0; k < 2; ++k)
                for (int i = 0; i < 1000 && dist[4 + k] != nullptr; ++i)
                    outcomes[k].push_back(nmu_dist_outcome(dist[4 + k]));
        };
        run_services("\"Services\": [" + row("FtpX", "\"Overhead\": " + std::to_string(c.overhead)) + "]");
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(outcomes[k].size(), 1000u);
            double sum = 0.0;
            bool all_equal = true;
            for (double v : outcomes[k]) {
                sum += v;
                all_equal = all_equal && v == outcomes[k][0];
            }
            if (c.constant) {
                EXPECT_TRUE(all_equal);
                EXPECT_EQ(outcomes[k][0], c.overhead);
            } else {
                EXPECT_FALSE(all_equal);
                EXPECT_NEAR(sum / 1000.0, c.overhead, 2e-5);
            }
        }
    }
}

// A registry entry's server name "%d.%s" may hold 48 characters: the
// service of a 49-character name is offered without an entry, after the
// warning.
TEST_F(ClsvrMgr, ServerNamesLongerThan48CharactersGetNoEntry) {
    using namespace services;
    static std::string names[2];
    static std::vector<std::string> entries;
    entries.clear();
    tm_hooks()["probe:also"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) {
            // "All Services" names FtpX's description under both lengths.
            const std::string id = std::to_string((int)mt::obj("n.app")) + ".";
            names[0] = std::string(48 - id.size(), 'a');
            names[1] = std::string(49 - id.size(), 'b');
            prim_prg_list_remove(Published::all, PRGC_LISTPOS_HEAD);
            prim_prg_list_remove(Published::all, PRGC_LISTPOS_HEAD);
            for (const std::string &n : names) {
                prim_prg_list_insert(Published::all, (void *)n.c_str(), PRGC_LISTPOS_TAIL);
                nmu_data_def_entry_insert(GnaC_App_Descriptions_Category, n.c_str(), &Published::descs[2]);
            }
        }
        if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
        const auto *list = mgr_value<PrgT_List *>("server_registry_lptr");
        for (int i = 0; i < prim_prg_list_size(list); ++i) {
            const auto *e = static_cast<const NmuPrT_Server_Entry *>(prim_prg_list_access(list, i));
            entries.push_back(std::string(e->server_name) + " " + e->transport + " " + std::to_string(e->port) + " " +
                              std::to_string(e->listen_port));
        }
    };
    const Held h = run_services("\"Services\": [" + row("All Services") + "]", {"net_app_serv"});
    ASSERT_EQ(h.services.size(), 2u) << "both services are offered";
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], std::to_string((int)mt::obj("n.app")) + "." + names[0] + " tcp 20 20");
    EXPECT_EQ(entries[0].find(' '), 48u);
    const std::string out = joined(h.odb);
    EXPECT_EQ(count_of(out,
                       "*\nWarning from generic application server (net_app_serv_v2):\nServer name is too long "
                       "for use in `NmuPrT_Server_Entry.\n"),
              1)
        << out;
    EXPECT_EQ(count_of(out, "Added service record: " + names[0] + "\n"), 1) << out;
    EXPECT_EQ(count_of(out, "Added service record: " + names[1]), 0) << out;
}

// The server's debugger lines, each a major one: the reading of the
// services (its registry entries and the registration in the process
// registry) under "gna" or "net_app_serv", the passive opens under "gna"
// or "client_server"; two database services share one open.
TEST_F(ClsvrMgr, TheServerTracesItsServicesAndOpensUnderTheirLabels) {
    using namespace services;
    const std::vector<std::string> read = {"Added service record: DbX", "Added service record: DbY",
                                           "Added service record: FtpX", "Registering Server in Process Registry."};
    const std::vector<std::string> opened = {"Opening new service (DbX) on tcp port 101 with tos 0",
                                             "Opening new service (FtpX) on tcp port 20 with tos 0"};
    std::vector<std::string> both = read;
    both.insert(both.end(), opened.begin(), opened.end());
    struct Case {
        const char *label;
        std::vector<std::string> lines;
    };
    const Case cases[] = {{"gna", both}, {"net_app_serv", read}, {"client_server", opened}, {"tpal", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        tm_reset();
        const Held h = run_services(
            "\"Services\": [" + row("DbX") + "," + row("DbY", "\"Type of Service\": 3") + "," + row("FtpX") + "]",
            {c.label});
        std::vector<std::string> lines;
        for (size_t i = 1; i < h.odb.size(); ++i)
            for (const char *text : {"Added service record: ", "Registering Server", "Opening new service "})
                if (h.odb[i].rfind(text, 0) == 0)
                    lines.push_back(h.odb[i - 1] == "*" ? h.odb[i] : "minor: " + h.odb[i]);
        EXPECT_EQ(lines, c.lines);
    }
}

// Session ids wrap to 0 after 1073741823; a CLOSE naming a session id
// that is not in sess_list changes nothing, and each caller's OPEN
// indication opens a fresh listener.
TEST_F(ClsvrMgr, SessionIdsWrapAndUnknownClosesChangeNothing) {
    using namespace services;
    tm_hooks()["probe:also"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) prim_intrpt_schedule_self(0.5, 42);
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == 42)
            *static_cast<int *>(mgr_svar("sess_id")) = 1073741823;
    };
    Records::reset();
    Sender::plan = {{3.0, R, 66, Ind_Ici, &Records::server, 2, 4}};
    Sender::install();
    simk::RunOptions o = mgr_run("\"Services\": [" + row("FtpX") + "]", {kSender});
    const std::string key = "\"nodes\":[{\"name\":\"n\",\"model\":\"case\",\"modules\":{";
    o.scenario_text.insert(
        o.scenario_text.find(key) + key.size(),
        "\"tpal\":{\"script\":" + script_of({script_row("open ind", 1, 1.0), script_row("open ind", 2, 2.0)}) + "},");
    static std::vector<std::string> sessions;
    static int act;
    sessions.clear();
    tm_hooks()["probe"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) Published::publish();
        tm_hooks()["probe:also"](ctx);
        if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
        const auto *sess = static_cast<const PrgT_List *>(mgr_svar("sess_list"));
        for (int i = 0; i < prim_prg_list_size(sess); ++i)
            sessions.push_back(
                std::to_string(static_cast<const NasT_Session *>(prim_prg_list_access(sess, i))->session_id));
        act = mgr_value<int>("no_of_act_sess");
        prim_prg_list_destroy(Published::all);
    };
    Records::server.session_id = 7;
    const simk::RunResult r = simk::run(o);
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    for (const auto &[counter, n] : r.leaks) EXPECT_EQ(n, 0) << counter;
    EXPECT_EQ(sessions, (std::vector<std::string>{"0", "1073741823", "0"}));
    EXPECT_EQ(act, 2) << "the unknown CLOSE lowered nothing";
    EXPECT_EQ(Sender::icis, std::vector<std::string>{"gone"}) << "the close state destroys the indication's ICI";
}

}  // namespace

namespace {

// The hand-over at time of row of profile "P" (profile repetition 2) with
// that application repetition index, until end.
Send handed_over(double time, int row, int app_rep, double end) {
    Send s{time, P, 0, Cmi_Ici};
    s.profile = "P";
    s.app_rep = app_rep;
    s.prof_rep = 2;
    s.row = row;
    s.end_time = end;
    return s;
}

// Handed-over rows of a published profile whose rows are: 0 FTP, 1 none,
// 2 custom (two tasks). A custom row starts at once with remote 1 and its
// end time as duration; its profile manager ends 0.0001 s later; after the
// end time its slot is free and its active record gone. An FTP row and a
// row without application start nothing.
TEST_F(ClsvrMgr, HandedOverCustomRowsRunUntilTheirEndTime) {
    static GnaT_Custom_Desc custom;
    static GnaT_Ftp_Desc ftp;
    static char custom_name[] = "Cust", ftp_name[] = "Files", profile_name[] = "P";
    static GnaT_App_Desc apps[2];
    static GnaT_Profile_App_Row rows[3];
    static GnaT_Profile_Desc published;
    static std::vector<std::string> slots, active, managers;
    custom = GnaT_Custom_Desc{};
    custom.task_count = 2;
    ftp = GnaT_Ftp_Desc{};
    apps[0] = GnaT_App_Desc{ftp_name, GnaC_App_Ftp, &ftp};
    apps[1] = GnaT_App_Desc{custom_name, GnaC_App_Custom, &custom};
    for (auto &row : rows) row = GnaT_Profile_App_Row{};
    rows[0].application = &apps[0];
    rows[2].application = &apps[1];
    published = GnaT_Profile_Desc{};
    published.name = profile_name;
    published.application_row_count = 3;
    published.application_rows = rows;
    published.operation_mode = 1;
    const auto install = [] {
        tm_hooks()["probe:also"] = [](TmHookCtx &ctx) {
            if (ctx.invocation == 0) {
                nmu_data_def_entry_insert(GnaC_Profile_Descriptions_Category, "P", &published);
                prim_intrpt_schedule_self(3.0, 9);
            }
            // The custom managers running at 3 s.
            if (prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == 9)
                for (const std::string &m : custom_mgrs_now()) managers.push_back(m.substr(0, m.find(" ws ")));
            if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
            if (auto *table = mgr_value<GnaT_Profile_Table *>("nam_profiles_ptr"))
                for (int i = 0; i < table->instance_count; ++i)
                    slots.push_back(std::to_string(table->instances[i]->remote) + "/" +
                                    std::to_string(table->instances[i]->application_repetition_index));
            PrgT_List *list = mgr_value<PrgT_List *>("active_profiles_lptr");
            for (int i = 0; i < prim_prg_list_size(list); ++i) active.push_back("record");
        };
    };
    struct Case {
        const char *what;
        int row;
        std::vector<std::string> odb_texts;
        std::vector<std::string> managers;  // running at 3 s
        int slot_remote;                    // the row's slot at the end: 1 still running, 2 free
        size_t active;
    };
    const Case cases[] = {
        {"a custom row ending at 5",
         2,
         {"P Profile Manager Destroyed at t = 1.000100", "Custom Manager Closing"},
         {"P index 3 stat 0 end 5 remote 1"},
         2,
         0},
        {"an FTP row",
         0,
         {"handed-over row 0 of profile P is not a custom application; nothing is started."},
         {},
         2,
         0},
        {"a row without application",
         1,
         {"handed-over row 1 of profile P has no application; nothing is started."},
         {},
         2,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        slots.clear();
        active.clear();
        managers.clear();
        install();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const Routed r = routed_run(1, {}, "[]", {handed_over(1.0, c.row, 3, 5.0)});
        std::string out = joined(r.odb) + testing::internal::GetCapturedStdout();
        out += testing::internal::GetCapturedStderr();
        ASSERT_EQ(r.result.status, 0) << joined(r.result.fatal_lines);
        for (const auto &leak : r.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
        for (const std::string &text : c.odb_texts) EXPECT_EQ(count_of(out, text.c_str()), 1) << text << out;
        EXPECT_EQ(managers, c.managers);
        EXPECT_EQ(slots, std::vector<std::string>{std::to_string(c.slot_remote) + "/3"});
        EXPECT_EQ(active.size(), c.active);
        // A handed-over row registers no custom listener.
        EXPECT_EQ(registrations().size(), 0u);
    }
    // Rows 3 (1 to 5) and 4 (2 to 30) overlap; row 5, handed over at 8,
    // takes the slot that row 3 freed and row 4 keeps its own.
    tm_reset();
    install();
    slots.clear();
    active.clear();
    const Routed r = routed_run(
        1, {}, "[]", {handed_over(1.0, 2, 3, 5.0), handed_over(2.0, 2, 4, 30.0), handed_over(8.0, 2, 5, 40.0)});
    ASSERT_EQ(r.result.status, 0) << joined(r.result.fatal_lines);
    EXPECT_EQ(slots, (std::vector<std::string>{"1/5", "1/4"}));
    EXPECT_EQ(active.size(), 2u);

    // The same row handed over again while its run (1 to 5) goes on: the
    // warning, and no second start, slot or end.
    tm_reset();
    install();
    slots.clear();
    active.clear();
    const Routed twice = routed_run(1, {}, "[]", {handed_over(1.0, 2, 3, 5.0), handed_over(2.0, 2, 3, 9.0)});
    ASSERT_EQ(twice.result.status, 0) << joined(twice.result.fatal_lines);
    for (const auto &leak : twice.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    const std::string out = joined(twice.odb);
    EXPECT_EQ(count_of(out, "Profile P appl_index =3 prof_index=2 is already enabled at this node"), 1) << out;
    // One manager, closing at 5: a second would have closed at 9.
    EXPECT_EQ(count_of(out, "Custom Manager Closing"), 1) << out;
    EXPECT_EQ(slots, std::vector<std::string>{"2/3"});
    EXPECT_EQ(active.size(), 0u);
}

}  // namespace

namespace {

// Published profiles P1, P2 (starting at 1 and 3, for the given time) of
// one custom row each: the application "Cust" (over "tcp"), offset 1, the
// given duration. With name_length set, the application's name is as long
// as makes the manager's "<module id>.<name>" that long. Its two tasks, "A"
// and "B" in serial order, are published by a node "tasks" of the task
// publisher: one CPU phase each, of 0.2 s and of the given time, sourced
// on "n" as "Client".
struct LocalCustom {
    static inline GnaT_Custom_Desc custom;
    static inline std::string app_name;
    static inline std::string row_duration, profile_duration;
    static inline size_t name_length = 0;
    static inline GnaT_App_Desc app;
    static inline GnaT_Profile_App_Row rows[2];
    static inline GnaT_Profile_Desc published[2];
    static inline std::vector<NmuT_Dist_Handle *> dists;
    static inline std::vector<std::string> managers;  // "<time>: <manager>" at 2.5 and 4.5 s, and at the end
    static inline void *tasks[2];
    static inline int weights[2] = {1, 1};
    static inline std::string tasks_node;
    // "<index> <annotation> <samples> <sum>" of every "Client Custom
    // Application.Task Response Time (seconds)" at the end, by index.
    static inline std::vector<std::string> task_times;
    static void install(const std::string &duration = "constant (2)", const std::string &profile = "constant (10)",
                        size_t length = 0, double b_seconds = 0.2) {
        static char transport[] = "tcp";
        app_name = "Cust";
        row_duration = duration;
        profile_duration = profile;
        name_length = length;
        custom = GnaT_Custom_Desc{};
        custom.task_count = 2;
        custom.task_ordering = 1;
        custom.task_weights = weights;
        custom.transport_protocol = transport;
        app = GnaT_App_Desc{app_name.data(), GnaC_App_Custom, &custom};
        dists.clear();
        managers.clear();
        task_times.clear();
        auto work = [](const char *name, double seconds) {
            return std::string("{\"Task Name\": \"") + name +
                   "\", \"Phases\": [{\"Phase Name\": \"Work\", \"Source\": \"Client\", \"Destination\": "
                   "\"Not Applicable\", \"Init Time\": \"constant (" +
                   std::to_string(seconds) + ")\"}]}";
        };
        tasks_node =
            ", {\"name\": \"tasks\", \"model\": \"task_publisher\", \"modules\": {\"config\": "
            "{\"Task Descriptions\": [" +
            work("A", 0.2) + ", " + work("B", b_seconds) + "]}}}";
        tm_hooks()["probe:also"] = [](TmHookCtx &ctx) {
            static char names[2][3] = {"P1", "P2"};
            auto dist = [](const char *text) {
                dists.push_back(nmu_dist_load_from_string(text));
                return dists.back();
            };
            if (ctx.invocation == 0) {
                if (name_length > 0) {
                    app_name = std::to_string((int)mt::obj("n.app")) + ".";
                    app_name = std::string(name_length - app_name.size(), 'c');
                    app.name = app_name.data();
                }
                for (int i = 0; i < 2; ++i) {
                    rows[i] = GnaT_Profile_App_Row{&app,
                                                   dist("constant (1)"),
                                                   dist(row_duration.c_str()),
                                                   dist("constant (0)"),
                                                   dist("constant (0)"),
                                                   0};
                    published[i] = GnaT_Profile_Desc{names[i],
                                                     1,
                                                     &rows[i],
                                                     1,
                                                     dist(i == 0 ? "constant (1)" : "constant (3)"),
                                                     dist(profile_duration.c_str()),
                                                     dist("constant (0)"),
                                                     dist("constant (0)"),
                                                     0};
                    nmu_data_def_entry_insert(GnaC_Profile_Descriptions_Category, names[i], &published[i]);
                }
                for (double t : {2.5, 4.5}) prim_intrpt_schedule_self(t, 9);
                prim_intrpt_schedule_self(0.1, 8);
            }
            // The tasks, as the application configuration looks them up
            // once they are published.
            if (prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == 8) {
                tasks[0] = nmu_data_def_entry_access(GnaC_Task_Descriptions_Category, "A");
                tasks[1] = nmu_data_def_entry_access(GnaC_Task_Descriptions_Category, "B");
                custom.tasks = tasks;
            }
            const bool endsim = prim_intrpt_type() == PRIMC_INTRPT_ENDSIM;
            if (endsim || (prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == 9))
                for (const std::string &m : custom_mgrs_now())
                    managers.push_back((endsim ? std::string("end") : std::to_string(prim_sim_time()).substr(0, 3)) +
                                       ": " + m.substr(0, m.find(" ws ")));
            if (prim_intrpt_type() == PRIMC_INTRPT_ENDSIM) {
                std::vector<const simk::StatRecord *> times;
                for (const simk::StatRecord &st : simk::stats_records())
                    if (st.name == "Client Custom Application.Task Response Time (seconds)") times.push_back(&st);
                std::sort(times.begin(), times.end(), [](auto *a, auto *b) { return a->index < b->index; });
                for (const simk::StatRecord *st : times) {
                    char line[256];
                    std::snprintf(line, sizeof line, "%d %s %lld %g", st->index, st->annotation.c_str(),
                                  (long long)st->count, st->sum);
                    task_times.push_back(line);
                }
                if (auto also = tm_hooks().find("probe:custom"); also != tm_hooks().end()) also->second(ctx);
                for (NmuT_Dist_Handle *d : dists) nmu_dist_destroy(d);
            }
        };
    }
    static Routed run() {
        return routed_run(1, {}, "[]", {},
                          ", \"Supported Profiles\": [{\"Profile Name\": \"P1\"}, {\"Profile Name\": \"P2\"}], "
                          "\"Source Preferences\": [{\"Symbolic Name\": \"Client\"}]",
                          tasks_node);
    }
    // The line of task_times for task of profile at statistic index.
    static std::string task_time(int index, const char *profile, const char *task, int samples, double sum) {
        char line[512];
        std::snprintf(line, sizeof line, "%d %s / %s / %s %d %g", index, profile, app_name.c_str(), task, samples, sum);
        return line;
    }
};

// Two published profiles of one custom row each (two tasks), run from
// start-up: one passive custom listener on port 103 for the node, the
// custom statistic index advancing by the task count, and the two local
// starts handed private copies with consecutive custom manager indexes;
// each manager runs both tasks within its run, with its statistics at its
// instance's index and the next.
TEST_F(ClsvrMgr, LocalCustomRowsShareOneListenerAndNumberTheirManagers) {
    LocalCustom::install();
    const Routed r = LocalCustom::run();
    ASSERT_EQ(r.result.status, 0) << joined(r.result.fatal_lines);
    for (const auto &leak : r.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    const std::string out = joined(r.odb);
    EXPECT_EQ(LocalCustom::managers, (std::vector<std::string>{"2.5: P1 index 0 stat 0 end 4 remote 0",
                                                              "4.5: P2 index 1 stat 2 end 6 remote 0"}));
    EXPECT_EQ(count_of(out, "Custom Manager Closing"), 2) << out;
    using L = LocalCustom;
    EXPECT_EQ(L::task_times,
              (std::vector<std::string>{L::task_time(0, "P1", "A", 1, 0.2), L::task_time(1, "P1", "B", 1, 0.2),
                                        L::task_time(2, "P2", "A", 1, 0.2), L::task_time(3, "P2", "B", 1, 0.2)}));
    int listeners = 0;
    for (const std::string &line : registrations()) listeners += line.find(" Port=103 ") != std::string::npos;
    EXPECT_EQ(listeners, 1) << joined(registrations());
}

// The custom listener's registry record: "Protocol" "client", "TPAL
// Address" the node's TPAL address, "Server Registry" the manager's list,
// whose entry "<module id>.<application>" may hold 48 characters; a longer
// one gets the warning and no entry, the attributes are set all the same.
// The runs last past the end of the simulation: the profile managers and
// custom managers still alive then, each with its task "B" still at work
// on the CPU, leave nothing behind.
TEST_F(ClsvrMgr, TheCustomListenerPublishesItsRegistryEntry) {
    struct Case {
        size_t length;
        bool entry;
    };
    static std::string protocol, address;
    static bool registry_is_own_list;
    static std::vector<std::string> entries;
    for (const Case &c : {Case{48, true}, Case{49, false}}) {
        SCOPED_TRACE(c.length);
        tm_reset();
        protocol.clear();
        address.clear();
        registry_is_own_list = false;
        entries.clear();
        LocalCustom::install("constant (100)", "constant (100)", c.length, 500.0);
        tm_hooks()["probe:custom"] = [](TmHookCtx &) {
            auto *record = mgr_value<NmuPrT_Process_Record *>("process_record_handle");
            char text[64] = "";
            NmuT_Text_Buf buf = {text, sizeof text};
            if (nmu_pr_attr_get(record, "Protocol", NmuPrC_String, &buf)) protocol = text;
            if (nmu_pr_attr_get(record, "TPAL Address", NmuPrC_String, &buf)) address = text;
            void *registry = nullptr;
            auto *list = mgr_value<PrgT_List *>("server_registry_lptr");
            registry_is_own_list =
                nmu_pr_attr_get(record, "Server Registry", NmuPrC_Pointer, &registry) && registry == list;
            for (int i = 0; i < prim_prg_list_size(list); ++i) {
                const auto *e = static_cast<const NmuPrT_Server_Entry *>(prim_prg_list_access(list, i));
                entries.push_back(std::string(e->server_name) + " " + e->transport + " " + std::to_string(e->port) +
                                  " " + std::to_string(e->listen_port));
            }
        };
        const Routed r = LocalCustom::run();
        tm_hooks().erase("probe:custom");
        ASSERT_EQ(r.result.status, 0) << joined(r.result.fatal_lines);
        for (const auto &leak : r.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
        EXPECT_EQ(protocol, "client");
        EXPECT_EQ(address, "n-addr");
        EXPECT_TRUE(registry_is_own_list);
        const std::string name = std::to_string((int)mt::obj("n.app")) + "." + LocalCustom::app_name;
        ASSERT_EQ(name.size(), c.length);
        EXPECT_EQ(entries, c.entry ? std::vector<std::string>{name + " tcp 103 103"} : std::vector<std::string>{});
        const std::string out = joined(r.odb);
        EXPECT_EQ(count_of(out, "Added service record: " + LocalCustom::app_name), c.entry ? 1 : 0) << out;
        EXPECT_EQ(count_of(out,
                           "Warning from generic application server (net_app_serv_v2):\nServer name is too long "
                           "for use in `NmuPrT_Server_Entry."),
                  c.entry ? 0 : 1)
            << out;
        EXPECT_EQ(count_of(out, "Registering Passive Custom Application in Process Registry."), 1) << out;
        // Both run until their profiles end (1 + 100 and 3 + 100), past the run.
        const std::vector<std::string> managers = {
            "2.5: P1 index 0 stat 0 end 101 remote 0", "4.5: P1 index 0 stat 0 end 101 remote 0",
            "4.5: P2 index 1 stat 2 end 103 remote 0", "end: P1 index 0 stat 0 end 101 remote 0",
            "end: P2 index 1 stat 2 end 103 remote 0"};
        EXPECT_EQ(LocalCustom::managers, managers);
        EXPECT_EQ(count_of(out, "Custom Manager Closing"), 0) << "both still run at the end";
        using L = LocalCustom;
        EXPECT_EQ(L::task_times,
                  (std::vector<std::string>{L::task_time(0, "P1", "A", 1, 0.2), L::task_time(1, "P1", "B", 0, 0),
                                            L::task_time(2, "P2", "A", 1, 0.2), L::task_time(3, "P2", "B", 0, 0)}));
    }
}

}  // namespace

namespace {

// A profile row whose application type is none of the nine ends the run
// at start-up, before anything of the profile is built.
TEST_F(ClsvrMgr, AnUnknownApplicationTypeEndsTheRun) {
    static char app_name[] = "Odd", profile_name[] = "P";
    static GnaT_Ftp_Desc ftp;
    static GnaT_App_Desc app;
    static GnaT_Profile_App_Row row;
    static GnaT_Profile_Desc published;
    app = GnaT_App_Desc{app_name, 9, &ftp};
    row = GnaT_Profile_App_Row{};
    row.application = &app;
    published = GnaT_Profile_Desc{};
    published.name = profile_name;
    published.application_row_count = 1;
    published.application_rows = &row;
    tm_hooks()["probe:also"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) nmu_data_def_entry_insert(GnaC_Profile_Descriptions_Category, "P", &published);
    };
    const Routed r = routed_run(1, {}, "[]", {}, ", \"Supported Profiles\": [{\"Profile Name\": \"P\"}]");
    EXPECT_EQ(r.result.status, 1);
    const std::string fatal = joined(r.result.fatal_lines);
    EXPECT_NE(fatal.find("Error in client nam process:"), std::string::npos) << fatal;
    EXPECT_NE(fatal.find("Application type is unknown"), std::string::npos) << fatal;
}

}  // namespace
