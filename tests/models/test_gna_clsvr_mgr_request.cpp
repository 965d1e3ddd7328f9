// The server's request processing in the client/server manager: requests
// delivered by the scripted TPAL (tm_tpal_script in the node's "tpal"
// place, tests/data/scenarios/clsvr_mgr_host.json) on the manager's
// passive FTP session, whole or cut into segments, and what the manager
// sends back (responses, their segments, the CLOSE CONFIRM, whether a send
// was forced), when, and what its server statistics say.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gna_clsvr_mgr.h"
#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_data_def.h"
#include "results.h"
#include "tm_hooks.h"
#include "tpal_app_support.h"
#include "tpal_support.h"

using namespace kt;

namespace {

class ClsvrMgrRequest : public mt::FreshLibrary {};

// The services the probe publishes at the start: "FtpX" (port 20, the
// manager's first passive session, session 1) and "DbX" (port 101,
// session 2).
struct Published {
    static inline GnaT_App_Desc descs[2];
    static inline GnaT_Ftp_Desc ftp;
    static inline GnaT_Database_Desc db;
    static inline PrgT_List *all = nullptr;
    static void publish() {
        static char ftp_name[] = "FtpX", db_name[] = "DbX";
        descs[0] = {ftp_name, GnaC_App_Ftp, &ftp};
        descs[1] = {db_name, GnaC_App_Database, &db};
        all = prim_prg_list_create();
        for (GnaT_App_Desc &d : descs) {
            prim_prg_list_insert(all, d.name, PRGC_LISTPOS_TAIL);
            nmu_data_def_entry_insert(GnaC_App_Descriptions_Category, d.name, &d);
        }
        nmu_data_def_entry_insert(GnaC_App_Names_Category, GnaC_All_Services_Entry, all);
    }
};

// A "data" row of the script: a request on session at time with its
// fields ("name": value) and more members (JSON).
std::string request(double time, int bytes, const std::vector<std::pair<const char *, double>> &fields,
                    const std::string &more = "", int session = 1) {
    std::string f;
    for (const auto &[name, value] : fields) {
        char one[128];
        std::snprintf(one, sizeof one, "%s{\"field\": \"%s\", \"value\": %.17g}", f.empty() ? "" : ", ", name, value);
        f += one;
    }
    char head[128];
    std::snprintf(head, sizeof head, "{\"action\": \"data\", \"session\": %d, \"time\": %.17g, \"bytes\": %d", session,
                  time, bytes);
    return std::string(head) + ", \"fields\": [" + f + "]" + more + "}";
}

// An FTP get of 512 octets asking for one response of response_bits.
std::string get(double time, double response_bits, int command = 2, int session = 1) {
    return request(time, 512,
                   {{"service type", 4}, {"command", command}, {"response count", 1}, {"response size", response_bits}},
                   "", session);
}

// What the manager sent, as the scripted TPAL journaled it: "seg <octets>"
// and "pk <octets> command <c>" (" forced" when it arrived inside the
// manager's invocation), each after "<time> " when timed.
struct Served {
    simk::RunResult result;
    std::vector<std::string> sent;
};

Served serve(const std::vector<std::string> &rows, bool timed = true, const std::string &app_values = "",
             double duration = 5.0, const std::string &more_modules = "") {
    tm_hooks()["probe"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) Published::publish();
        if (prim_intrpt_type() == PRIMC_INTRPT_ENDSIM) {
            prim_prg_list_destroy(Published::all);
            Published::all = nullptr;
        }
    };
    std::string script;
    for (const auto &r : rows) script += (script.empty() ? "" : ",") + r;
    const std::string text =
        "{\"name\":\"t\",\"include\":[\"" PMSIM_TEST_DATA_DIR
        "/scenarios/clsvr_mgr_host.json\"],\"attributes\":{\"duration\":" +
        std::to_string(duration) + "},\"nodes\":[{\"name\":\"n\",\"model\":\"clsvr_mgr_host\",\"modules\":{" +
        more_modules + "\"tpal\":{\"script\":[" + script +
        "]},\"app\":{\"Segment Size\": 4096, \"Services\": [{\"Name\": \"FtpX\", \"Description\": [{" + app_values +
        "}]}, {\"Name\": \"DbX\", \"Description\": [{}]}]}}}]}";
    simk::RunOptions o = mt::with_model_library(text);
    o.trace_labels = {"all"};
    // Journal lines the scripted TPAL wrote while the manager's invocation
    // was still running came by a forced send.
    std::vector<bool> forced;
    std::vector<std::string> running;
    std::vector<std::pair<size_t, bool>> script_runs;
    o.odb_sink = [&](const std::string &l) {
        if (l.find("invoking process (\"") != std::string::npos) {
            const std::string model = l.substr(l.find('"'));
            if (model.rfind("\"tm_tpal_script\"", 0) == 0) {
                bool inside = false;
                for (const auto &r : running) inside |= r.rfind("\"gna_clsvr_mgr\"", 0) == 0;
                script_runs.push_back({tm_journal().size(), inside});
            }
            running.push_back(model);
        }
        if (l.find("returning from process") != std::string::npos && !running.empty()) {
            if (running.back().rfind("\"tm_tpal_script\"", 0) == 0 && !script_runs.empty()) {
                forced.resize(tm_journal().size(), false);
                for (size_t k = script_runs.back().first; k < tm_journal().size(); ++k)
                    forced[k] = script_runs.back().second;
                script_runs.pop_back();
            }
            running.pop_back();
        }
    };
    Served s;
    s.result = simk::run(o);
    tm_hooks().erase("probe");
    if (Published::all != nullptr) prim_prg_list_destroy(Published::all);  // a fatal end gives no endsim
    Published::all = nullptr;
    forced.resize(tm_journal().size(), false);
    for (size_t k = 0; k < tm_journal().size(); ++k) {
        const std::string &line = tm_journal()[k];
        const bool seg = line.rfind("n.tpal seg at ", 0) == 0;
        if (!seg && line.rfind("n.tpal pk at ", 0) != 0) continue;
        const double t = std::stod(line.substr(line.find(" at ") + 4));
        const std::string bytes =
            line.substr(line.find(" bytes ") + 7, line.find(' ', line.find(" bytes ") + 7) - line.find(" bytes ") - 7);
        std::string out = (seg ? "seg " : "pk ") + bytes;
        if (!seg) {
            const size_t c = line.find(" command=");
            out += " command " +
                   (c == std::string::npos ? std::string("none") : line.substr(c + 9, line.find(' ', c + 9) - c - 9));
        }
        if (forced[k]) out += " forced";
        char at[32];
        std::snprintf(at, sizeof at, "%.6f ", t);
        s.sent.push_back(timed ? at + out : out);
    }
    return s;
}

// The statistic of that name (the local one of owner, the manager's module
// by default, or the global one), or nullptr.
const simk::StatRecord *stat(const std::string &name, int kind = PRIMC_STAT_LOCAL, const std::string &owner = "n.app") {
    for (const simk::StatRecord &s : simk::stats_records())
        if (s.name == name && s.kind == kind && (kind == PRIMC_STAT_GLOBAL || s.owner_name == owner)) return &s;
    return nullptr;
}

// Each request's plan, work and sends, one case a run: responses of
// "response size" or of the "list of sizes" while it lasts, echoes first,
// work at 1e6 bytes/s timed by what is sent or what came, segments of the
// 4096-octet segment size, and the CLOSE CONFIRM after the session's last
// request and last job (forced only when it answers at once).
TEST_F(ClsvrMgrRequest, RequestsAreAnsweredAsTheirPlanSays) {
    struct Case {
        const char *name;
        std::vector<std::string> rows;
        std::vector<std::string> sent;
        bool timed = true;
        int jobs = -1;  // jobs created ("Server Performance.Load (requests/sec)" samples of 1), -1: not checked
    };
    const std::vector<std::pair<const char *, double>> echo = {
        {"service type", 4}, {"echo required", 1}, {"response count", 2}, {"response size", 800}};
    const std::vector<std::pair<const char *, double>> listed = {
        {"service type", 4}, {"response count", 3}, {"response size", 4000}};
    const Case cases[] = {
        {"an FTP get: one job of 0.01 s, three segments, the CLOSE CONFIRM",
         {get(1.0, 80000)},
         {"1.010000 seg 4096", "1.010000 seg 4096", "1.010000 seg 1808", "1.010000 pk 10000 command 2",
          "1.010000 pk 8 command 5"},
         true,
         1},
        {"an echo, then two responses of \"response size\"",
         {request(1.0, 250, echo)},
         {"1.000250 pk 250 command none", "1.000350 pk 100 command none", "1.000450 pk 100 command none"}},
        {"sizes of the list, then \"response size\"",
         {request(1.0, 512, listed, ", \"list of sizes\": [{\"bytes\": 100}, {\"bytes\": 200}]")},
         {"1.000100 pk 100 command none", "1.000300 pk 200 command none", "1.000800 pk 500 command none"}},
        {"exactly the segment size leaves whole", {get(1.0, 32768, 0)}, {"1.004096 pk 4096 command 0"}},
        {"one bit more in two segments",
         {get(1.0, 32769, 0)},
         {"1.004096 seg 4096", "1.004096 seg 0.125", "1.004096 pk 4096.125 command 0"}},
        {"a response of size 0 leaves as 16 bits", {get(1.0, 0, 0)}, {"1.000000 pk 2 command 0"}},
        {"a database query is timed by its response",
         {request(1.0, 1000,
                  {{"service type", 1}, {"type_of_request", -3}, {"response count", 1}, {"response size", 32000}}, "",
                  2)},
         {"1.004000 pk 4000 command none"}},
        {"a database entry by its request",
         {request(1.0, 1000,
                  {{"service type", 1}, {"type_of_request", -2}, {"response count", 1}, {"response size", 32000}}, "",
                  2)},
         {"1.001000 pk 4000 command none"}},
        {"the bare close alone: a forced CLOSE CONFIRM, no job",
         {request(1.0, 1, {{"service type", 4}, {"command", 2}})},
         {"1.000000 pk 8 command 5 forced"},
         true,
         0},
        {"a one-byte last request that asks for a response is served",
         {request(1.0, 1, {{"service type", 4}, {"command", 2}, {"response count", 1}, {"response size", 8000}})},
         {"1.001000 pk 1000 command 2", "1.001000 pk 8 command 5"},
         true,
         1},
        {"a bare close while two jobs run: after the second response",
         {get(1.0, 80000 * 2, 0), get(1.0, 80000, 0), request(1.001, 1, {{"service type", 4}, {"command", 2}})},
         {"seg 4096", "seg 4096", "seg 1808", "pk 10000 command 0", "seg 4096", "seg 4096", "seg 4096", "seg 4096",
          "seg 3616", "pk 20000 command 0", "pk 8 command 5"},
         false,
         2},
        {"a last request without a response: the CLOSE CONFIRM at once",
         {request(1.0, 100, {{"service type", 4}, {"command", 2}})},
         {"1.000000 pk 8 command 5 forced"},
         true,
         0},
        {"a custom request with a negative delay is answered at once",
         {request(1.0, 100,
                  {{"service type", 0}, {"response count", 1}, {"response size", 800}, {"response delay", -1}})},
         {"1.000000 pk 100 command none"},
         true,
         1},
        {"a last request that finishes first leaves the session open for the earlier one",
         {get(1.0, 160000, 0), get(1.0, 8000, 2)},
         {"pk 1000 command 2", "seg 4096", "seg 4096", "seg 4096", "seg 4096", "seg 3616", "pk 20000 command 0",
          "pk 8 command 5"},
         false,
         2},
        {"a job still at the CPU when the run ends goes with its session", {get(1.0, 8e7)}, {}},
        {"a CLOSE indication while the job runs ends it: no response",
         {get(1.0, 80000), "{\"action\": \"close ind\", \"session\": 1, \"time\": 1.005}"},
         {},
         true,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        const Served s = serve(c.rows, c.timed);
        ASSERT_EQ(s.result.status, 0) << joined(s.result.fatal_lines);
        for (const auto &[counter, n] : s.result.leaks) EXPECT_EQ(n, 0) << counter;
        EXPECT_EQ(s.sent, c.sent) << joined(s.sent);
        if (c.jobs >= 0) {
            const simk::StatRecord *load = stat("Server Performance.Load (requests/sec)");
            ASSERT_NE(load, nullptr);
            EXPECT_EQ(load->sum, c.jobs) << "one 1.0 per job created";
            EXPECT_EQ(load->count, 2 * c.jobs) << "a 0.0 per job destroyed";
        }
    }
}

// The overhead's draw goes into the first job of a request only: the
// second response follows the first by its work alone.
TEST_F(ClsvrMgrRequest, TheOverheadAddsToTheFirstJobOnly) {
    const Served s = serve({request(1.0, 512, {{"service type", 4}, {"response count", 2}, {"response size", 8000}})},
                           true, "\"Overhead\": 0.002");
    ASSERT_EQ(s.result.status, 0) << joined(s.result.fatal_lines);
    ASSERT_EQ(s.sent.size(), 2u) << joined(s.sent);
    const double first = std::stod(s.sent[0]), second = std::stod(s.sent[1]);
    EXPECT_GT(first - 1.0 - 0.001, 0.001) << "about 0.002 of overhead (a normal draw) on top of the 0.001 of work";
    EXPECT_LT(first - 1.0 - 0.001, 0.003);
    EXPECT_NEAR(second - first, 0.001, 1e-6) << "the second response's work alone";
}

// Requests whose fields the server cannot serve end the run with their
// text.
TEST_F(ClsvrMgrRequest, UnservableRequestsEndTheRun) {
    struct Case {
        const char *name;
        std::string row;
        const char *text;
        std::string modules = "";  // module values of the node
    };
    const Case cases[] = {
        {"service type 12", request(1.0, 100, {{"service type", 12}, {"response count", 1}}),
         "Invalid service type carried by received packet."},
        {"no service type", request(1.0, 100, {{"response count", 1}}),
         "Unable to get service type field from received packet"},
        {"an unformatted packet",
         "{\"action\": \"data\", \"session\": 1, \"time\": 1.0, \"bytes\": 10, \"format\": \"none\"}",
         "Unable to get type_of_request field from received packet"},
        {"a node without a CPU resource", get(1.0, 800), "No CPU resource for server jobs on this node.",
         "\"cpu\": {\"process model\": \"tm_hook\"},"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        const Served s = serve({c.row}, true, "", 5.0, c.modules);
        EXPECT_EQ(s.result.status, 1);
        EXPECT_EQ(s.result.fatal_lines,
                  (std::vector<std::string>{"Error in generic application server (net_app_serv_v2):", c.text}));
    }
}

// Two sessions' segmented requests of 10000 octets, their segments
// alternating in the node's one reassembly buffer, come out whole, each
// with its own fields, and each is answered on its own session.
TEST_F(ClsvrMgrRequest, InterleavedSegmentsOfTwoSessionsComeOutWhole) {
    const std::string gap = ", \"segment bytes\": 4096, \"segment gap\": 0.001";
    const Served s =
        serve({"{\"action\": \"open ind\", \"session\": 1, \"time\": 0.5}",
               request(1.0, 10000,
                       {{"service type", 5}, {"command", 2}, {"response count", 1}, {"response size", 4096}}, gap, 1),
               request(1.0005, 10000,
                       {{"service type", 4}, {"command", 0}, {"response count", 1}, {"response size", 800}}, gap, 3)});
    ASSERT_EQ(s.result.status, 0) << joined(s.result.fatal_lines);
    for (const auto &[counter, n] : s.result.leaks) EXPECT_EQ(n, 0) << counter;
    // The put (10000 octets of work) completes at 1.002 + 0.01 shared with
    // the get's 0.0001: both answered, the put's closing.
    std::vector<std::string> untimed;
    for (const std::string &l : s.sent) untimed.push_back(l.substr(l.find(' ') + 1));
    EXPECT_EQ(untimed, (std::vector<std::string>{"pk 100 command 0", "pk 512 command 2", "pk 8 command 5"}))
        << joined(s.sent);
    const simk::StatRecord *rcvd = stat("Server Ftp.Traffic Received (bytes/sec)");
    ASSERT_NE(rcvd, nullptr);
    EXPECT_EQ(rcvd->sum, 20000.0);
    EXPECT_EQ(rcvd->pulses_closed, 2);
}

// The server statistics through requests: a response of ten segments adds
// its bytes once and ten packets; database queries count in the query
// groups, entries in the entry groups; service types 9 to 11 write no
// statistic of any application group.
TEST_F(ClsvrMgrRequest, ServerStatisticsFollowTheRequests) {
    {
        const Served s = serve({get(1.0, 10 * 32768, 0)});
        ASSERT_EQ(s.result.status, 0) << joined(s.result.fatal_lines);
        for (const char *name : {"Server Ftp.Traffic Sent (bytes/sec)", "Ftp.Traffic Sent (bytes/sec)"}) {
            const simk::StatRecord *sent = stat(name, name[0] == 'S' ? PRIMC_STAT_LOCAL : PRIMC_STAT_GLOBAL);
            ASSERT_NE(sent, nullptr) << name;
            EXPECT_EQ(sent->sum, 40960.0) << name;
            EXPECT_EQ(sent->pulses_closed, 1) << name;
        }
        const simk::StatRecord *pkts = stat("Server Ftp.Traffic Sent (packets/sec)");
        ASSERT_NE(pkts, nullptr);
        EXPECT_EQ(pkts->sum, 10.0);
        const simk::StatRecord *time = stat("Server Ftp.Task Processing Time (sec)");
        ASSERT_NE(time, nullptr);
        EXPECT_NEAR(time->sum, 0.04096, 1e-12);
    }
    struct Case {
        int service_type, type_of_request;
        const char *written, *untouched;  // a local group written, one left alone
    };
    const Case cases[] = {
        {1, -3, "Server DB Query", "Server DB Entry"},
        {1, -2, "Server DB Entry", "Server DB Query"},
        {9, 0, nullptr, nullptr},
        {10, 0, nullptr, nullptr},
        {11, 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.service_type) + " " + std::to_string(c.type_of_request));
        tm_reset();
        const Served s = serve({request(1.0, 1000,
                                        {{"service type", c.service_type},
                                         {"type_of_request", c.type_of_request},
                                         {"response count", 1},
                                         {"response size", 8000}},
                                        "", 2)});
        ASSERT_EQ(s.result.status, 0) << joined(s.result.fatal_lines);
        ASSERT_EQ(s.sent.size(), 1u) << "answered";
        std::vector<std::string> written;
        for (const simk::StatRecord &r : simk::stats_records())
            if (r.written && r.name.rfind("Server Performance.", 0) != 0 && r.name.rfind("resource.", 0) != 0)
                written.push_back(r.name);
        if (c.written == nullptr) {
            EXPECT_EQ(written, std::vector<std::string>{}) << "no group of an application";
            continue;
        }
        const std::string local = c.written, global = local.substr(7);
        std::vector<std::string> expected;
        for (const std::string &g : {local, global})
            for (const char *t : {"Traffic Received (bytes/sec)", "Traffic Received (packets/sec)",
                                  "Traffic Sent (bytes/sec)", "Traffic Sent (packets/sec)"})
                expected.push_back(g + "." + t);
        expected.push_back(local + ".Load (requests/sec)");
        expected.push_back(local + ".Task Processing Time (sec)");
        std::sort(written.begin(), written.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(written, expected);
    }
}

// ---- over the real stack ----

namespace stack {

// The client of the wired FTP scenario replaced by a tm_hook (its module
// "app") on a "tpal_host": at 1 s it opens one session per request to "server"'s
// "FTP" with tpal_app_session_open, sends each request on its OPEN
// confirmation (cut into 4096-octet segments carrying field 0), reassembles
// what comes back and asks for the close on the first CLOSE CONFIRM; with
// abort_after > 0 it aborts its sessions that long after their
// confirmation instead. It journals "session <k>: <octets> command <c>"
// per whole packet and "session <k>: ind <code>" per indication.
struct Request {
    int service_type;
    double bytes, response_bytes;
};
struct Client {
    static inline std::vector<Request> requests;
    static inline double abort_after = 0.0;
    static inline std::vector<GnaT_App_Session *> records;
    static inline std::vector<Ici *> reqs;
    static inline Sarhandle segments = nullptr, whole = nullptr;
    static int session_of(Ici *ind) {
        void *id = nullptr;
        if (ind != nullptr) prim_ici_attr_get(ind, TpalC_Ind_Application_Id, &id);
        for (size_t k = 0; k < records.size(); ++k)
            if (records[k] == id) return (int)k;
        return -1;
    }
    static void end(int k) {
        prim_ici_destroy(reqs[k]);
        reqs[k] = nullptr;
        tpal_app_session_record_free(records[k]);
        records[k] = nullptr;
    }
    static void release() {
        for (size_t k = 0; k < records.size(); ++k)
            if (records[k] != nullptr) end((int)k);
        if (segments != nullptr) prim_sar_buf_destroy(segments);
        if (whole != nullptr) prim_sar_buf_destroy(whole);
        segments = whole = nullptr;
    }
    static void install() {
        records.clear();
        reqs.clear();
        tm_hooks()["app:release"] = [](TmHookCtx &) { release(); };
        tm_hooks()["app"] = [](TmHookCtx &ctx) {
            const int type = prim_intrpt_type();
            if (ctx.invocation == 0) {
                prim_intrpt_schedule_self(1.0, -1);
                return;
            }
            if (type == PRIMC_INTRPT_ENDSIM) return;
            static char service[] = "FTP", protocol[] = "tcp";
            if (type == PRIMC_INTRPT_SELF && prim_intrpt_code() == -1) {
                segments = prim_sar_buf_create(0, 1);
                whole = prim_sar_buf_create(2, 0);
                for (size_t k = 0; k < requests.size(); ++k) {
                    auto *rec = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
                    rec->owner_process = prim_pro_self();
                    records.push_back(rec);
                    reqs.push_back(tpal_app_session_open(TpalC_Sess_Type_Active, "server", service, -1,
                                                         TpalC_Port_Unspec, protocol, rec, mod("tpal"), nullptr, 0, 0));
                }
                return;
            }
            if (type == PRIMC_INTRPT_SELF) {  // an abort: code the session
                prim_ici_install(reqs[prim_intrpt_code()]);
                prim_intrpt_schedule_remote(prim_sim_time(), TpalC_App_Abort, mod("tpal"));
                prim_ici_install(nullptr);
                return;
            }
            const int k = session_of(prim_intrpt_ici());
            const std::string who = "session " + std::to_string(k) + ": ";
            if (type == PRIMC_INTRPT_REMOTE) {
                tm_journal().push_back(who + "ind " + std::to_string(prim_intrpt_code()));
                if (prim_intrpt_code() == TpalC_App_Open_Conf) {
                    const Request &r = requests[k];
                    prim_ici_install(reqs[k]);
                    Packet *pk =
                        app_pkt_create(r.service_type, r.bytes, r.response_bytes, GnaC_Command_Close, 0, 1, reqs[k], 0);
                    app_pk_segments_send(segments, pk, 4096 * 8, r.service_type);
                    if (abort_after > 0.0) prim_intrpt_schedule_self(prim_sim_time() + abort_after, k);
                } else if (prim_intrpt_code() == TpalC_App_Close_Ind || prim_intrpt_code() == TpalC_App_Abort_Ind) {
                    end(k);
                }
                return;
            }
            Packet *pk = prim_pk_get(prim_intrpt_strm());
            prim_sar_rsmbuf_seg_insert(whole, pk);
            while ((pk = prim_sar_rsmbuf_pk_remove(whole)) != nullptr) {
                const int command = app_rcvd_pkt_command_get(pk, 0);
                tm_journal().push_back(who + tps_num(prim_pk_total_size_get(pk) / 8) + " command " +
                                       std::to_string(command));
                prim_pk_destroy(pk);
                if (command == GnaC_Command_Close_Confirm && reqs[k] != nullptr) {
                    prim_ici_install(reqs[k]);
                    tpal_app_session_close(mod("tpal"), 0);
                }
            }
        };
    }
    static std::string tps_num(Pk_Size v) { return std::to_string((long long)v); }
};

// The shipped wired scenario with the tm_hook client in place of the
// client host.
simk::RunResult run_stack() {
    std::string text = mt::file_text(PMSIM_SOURCE_DIR "/scenarios/app_ftp.json");
    const size_t from = text.find("{\"name\": \"client\", \"model\": \"app_host\",");
    const size_t to = text.find("{\"name\": \"router\"");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    text.replace(from, to - from,
                 "{\"name\": \"client\", \"model\": \"tpal_host\", \"modules\": {"
                 "\"ip\": {\"service_rate\": 10000.0, \"default gateway\": \"0.0.0.0\", "
                 "\"ip addr info\": [{\"routing protocol\": \"None\"}]}, \"tpal\": {\"Address\": \"Auto Assigned\"}, "
                 "\"app\": {\"process model\": \"tm_hook\", \"endsim intrpt\": true}}},\n    ");
    Client::install();
    // The model library first: its TPAL interfaces, not the test library's
    // stand-ins of them.
    simk::RunOptions o = mt::with_model_library(text);
    o.extra_libraries = {o.library};
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/app_ftp.json";
    o.duration = 30.0;
    simk::RunResult r = simk::run(o);
    tm_hooks().erase("app");
    tm_hooks().erase("app:release");
    return r;
}

}  // namespace stack

// Two sessions' requests of 10000 octets, cut into segments that reach the
// server's one reassembly buffer interleaved by TCP, come out whole with
// their own fields: a put answered by 512 octets, a get by 800; a CLOSE
// CONFIRM closes each session.
TEST_F(ClsvrMgrRequest, OverTheWireInterleavedRequestsComeOutWhole) {
    stack::Client::requests = {{GnaC_Service_Ftp_Put, 10000, 512}, {GnaC_Service_Ftp_Get, 10000, 800}};
    stack::Client::abort_after = 0.0;
    const simk::RunResult r = stack::run_stack();
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    for (const auto &[counter, n] : r.leaks) EXPECT_EQ(n, 0) << counter;
    std::vector<std::string> zero, one;
    for (const std::string &l : tm_journal()) {
        if (l.rfind("session 0: ", 0) == 0) zero.push_back(l.substr(11));
        if (l.rfind("session 1: ", 0) == 0) one.push_back(l.substr(11));
    }
    EXPECT_EQ(zero, (std::vector<std::string>{"ind 20", "512 command 2", "8 command 5", "ind 66"}));
    EXPECT_EQ(one, (std::vector<std::string>{"ind 20", "800 command 2", "8 command 5", "ind 66"}));
    const simk::StatRecord *rcvd = stat("Server Ftp.Traffic Received (bytes/sec)", PRIMC_STAT_LOCAL, "server.app");
    ASSERT_NE(rcvd, nullptr);
    EXPECT_EQ(rcvd->sum, 20000.0);
    EXPECT_EQ(rcvd->pulses_closed, 2);
}

// The client aborts while the server's job of a 1e6-octet response (1 s
// of work) runs: the job ends with its session, no completion comes and
// nothing is sent.
TEST_F(ClsvrMgrRequest, OverTheWireAnAbortEndsTheRunningJob) {
    stack::Client::requests = {{GnaC_Service_Ftp_Get, 512, 1e6}};
    stack::Client::abort_after = 0.5;
    const simk::RunResult r = stack::run_stack();
    stack::Client::abort_after = 0.0;
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    for (const auto &[counter, n] : r.leaks) EXPECT_EQ(n, 0) << counter;
    std::vector<std::string> seen;
    for (const std::string &l : tm_journal())
        if (l.rfind("session 0: ", 0) == 0) seen.push_back(l.substr(11));
    EXPECT_EQ(seen, (std::vector<std::string>{"ind 20", "ind 130"}));
    const simk::StatRecord *load = stat("Server Performance.Load (requests/sec)", PRIMC_STAT_LOCAL, "server.app");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->count, 2) << "the job created and destroyed";
    EXPECT_EQ(stat("Server Performance.Task Processing Time (sec)", PRIMC_STAT_LOCAL, "server.app")->count, 0)
        << "no request completed";
    const simk::StatRecord *sent = stat("Server Ftp.Traffic Sent (bytes/sec)", PRIMC_STAT_LOCAL, "server.app");
    ASSERT_NE(sent, nullptr);
    EXPECT_FALSE(sent->written);
}

}  // namespace
