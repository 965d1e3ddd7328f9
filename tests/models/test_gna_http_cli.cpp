// The HTTP connection client gna_http_cli against the scripted TPAL
// (tm_tpal_script as the node's "tpal"): a tm_hook module "app" plays the
// creator (its own instance, table and session record, one client at
// 1.0 s with the case's command and sizes) and, as the client/server
// manager does, invokes the client with every later interrupt of the
// module; it keeps the notifications' codes. The script answers the OPEN,
// the request and the CLOSE as each case says.
#include <string>
#include <vector>

#include "app_client_test_support.h"
#include "gna_app_records.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_dt.h"
#include "results.h"
#include "tm_hooks.h"
#include "tpal_support.h"

using namespace kt;

namespace {

class HttpClient : public mt::FreshLibrary {};

// Kept in static storage because the client reaches the instance through a pointer in its
// parameters during the whole run; fill renews the records before each client is created.
struct Handed {
    static inline char name[] = "Web", transport[] = "tcp", profile[] = "P";
    static inline GnaT_App_Desc desc;
    static inline GnaT_Profile_App_Row row;
    static inline GnaT_Global_Info global;
    static inline GnaT_App_Instance app;
    static void fill(Objid tpal) {
        desc = GnaT_App_Desc{name, GnaC_App_Http, nullptr};
        mt::handed_instance_fill(&desc, tpal, transport, profile, &row, &global, &app);
        app.statistic_index = 40;
    }
};

// The key counts start at 99 so that a measurement that was not taken cannot pass for the expected
// 0.
struct Outcome {
    simk::RunResult result;
    std::vector<int> notified;
    std::vector<double> notified_at;
    std::vector<std::string> journal;
    size_t keys_left = 99;
    size_t keys_after_hand_over = 99;
};

// What a case adds to the plain run: a hand-over (one object, command 1)
// at that time, and members of the scripted TPAL's attributes.
struct Extra {
    // Negative means no hand-over; a time from 0 on schedules one.
    double hand_over = -1.0;
    std::string tpal;
};

// The hook is called anew for every interrupt and captures just the case's parameters, so client,
// table, key and the pointer to the outcome are static to last from one call to the next. Each run
// sets them again, which means two runs must not overlap.
Outcome run_client(int command, int objects, const std::string &script, const Extra &extra = {}) {
    static Prohandle client;
    static NmuT_Dt_Table *table;
    static NmuT_Dt_Key key;
    static Outcome *out;
    Outcome o;
    out = &o;
    tm_hooks()["app"] = [command, objects, extra](TmHookCtx &ctx) {
        // The first invocation does nothing but schedule: code 0 at 1.0 s creates the client, code
        // 1 brings the hand-over if the case wants one. A hand-over time must therefore lie after
        // 1.0 s, when the table and the client exist.
        if (ctx.invocation == 0) {
            gna_notification_log_init();
            prim_intrpt_schedule_self(1.0, 0);
            if (extra.hand_over >= 0.0) prim_intrpt_schedule_self(extra.hand_over, 1);
            return;
        }
        // Builds a new parameter record for each command and gives it to the client; nothing in
        // this hook frees it or its list. Key and table are read from the statics, so both must be
        // set before the call. With n = 0 the list pointer is null rather than an empty list.
        auto params_of = [](int cmd, int n) {
            auto *params = static_cast<GnaT_Http_Cli_Params *>(prim_prg_mem_alloc(sizeof(GnaT_Http_Cli_Params)));
            params->session_key = key;
            params->session_table = table;
            params->server_name = "server";
            // Names this module's process as the creator, which is why the client's notifications
            // come back here as process interrupts.
            params->creator = prim_pro_self();
            params->sizes = n > 0 ? prim_prg_list_create() : nullptr;
            for (int i = 0; i < n; ++i) {
                const double size = 1000.0;
                // The list stores pointers, so each entry needs its own heap copy; the local
                // variable is gone at the end of the turn.
                prim_prg_list_insert(params->sizes, prim_prg_mem_copy_create(&size, sizeof size), PRGC_LISTPOS_TAIL);
            }
            params->command = cmd;
            params->notify = 1;
            // Far beyond the simulated 10 s, so the end time plays no part in these cases.
            params->end_time = 1e100;
            params->instance = &Handed::app;
            return params;
        };
        const int type = prim_intrpt_type();
        // Has to come before the general branch for self interrupts, which would otherwise take
        // code 1 as well and create a second client and table.
        if (type == PRIMC_INTRPT_SELF && prim_intrpt_code() == 1) {
            // The client may have ended before the hand-over is due, hence the check.
            if (prim_pro_valid(client)) prim_pro_invoke(client, params_of(GnaC_Http_Cmd_Inline_Objects, 1));
            // Counted as soon as the invocation returns, in the same event, so a key that the
            // client removed through a later interrupt would still be seen here.
            out->keys_after_hand_over = (size_t)prim_prg_list_size(nmu_dt_inuse_keys_list_get(table));
            return;
        }
        // The order matters: the session record needs the client's handle as its owner, the key
        // exists once the record is inserted, and the parameters carry that key. So the process is
        // created first but invoked last.
        if (type == PRIMC_INTRPT_SELF) {
            Handed::fill(mod("tpal"));
            table = nmu_dt_table_create("HTTP Session records", 1000);
            auto *session = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
            session->session_type = TpalC_Sess_Type_Active;
            client = prim_pro_create("gna_http_cli", nullptr);
            session->owner_process = client;
            key = nmu_dt_item_insert(table, session);
            prim_pro_invoke(client, params_of(command, objects));
            return;
        }
        // Codes and times are appended in order of arrival and compared as whole vectors, so a
        // missing, repeated or swapped notification fails a case.
        if (type == PRIMC_INTRPT_PROCESS) {
            out->notified.push_back(prim_intrpt_code());
            out->notified_at.push_back(prim_sim_time());
            // An ICI that comes with a notification is destroyed by the receiver, except with code
            // -5, where it is left alone.
            if (prim_intrpt_code() != -5 && prim_intrpt_ici() != nullptr) prim_ici_destroy(prim_intrpt_ici());
            return;
        }
        // The keys are counted before the table is destroyed. This branch depends on "endsim
        // intrpt" being true for the module in the model text below.
        if (type == PRIMC_INTRPT_ENDSIM) {
            out->keys_left = (size_t)prim_prg_list_size(nmu_dt_inuse_keys_list_get(table));
            nmu_dt_table_destroy(table);
            return;
        }
        // Whatever else arrives, such as the answers of the TPAL, goes on to the client with null
        // in place of parameters. The check is needed because a client that has finished may still
        // have interrupts on the way.
        if (prim_pro_valid(client)) prim_pro_invoke(client, nullptr);
    };
    // The extra text lands directly behind the model's empty script, so it must begin with a
    // comma. The case's own rows go into the node's setting of the same attribute.
    const std::string text =
        R"({"name": "t", "attributes": {"duration": 10.0},
            "node_models": {"cli_host": {"modules": [
              {"name": "tpal", "process model": "tm_tpal_script", "attributes": {"script": [])" +
        extra.tpal + R"(}},
              {"name": "app", "process model": "tm_hook", "endsim intrpt": true}],
             "streams": [{"src": "app", "src stream": 0, "dest": "tpal", "dest stream": 0},
                         {"src": "tpal", "src stream": 0, "dest": "app", "dest stream": 0}]}},
            "nodes": [{"name": "n", "model": "cli_host", "modules": {"tpal": {"script": [)" +
        script + "]}}}]}";
    o.result = simk::run(mt::with_model_library(text));
    // The outcome that the hook writes through its static pointer is a local of this function, so
    // the hook has to be removed before returning.
    tm_hooks().erase("app");
    o.journal = tm_journal();
    return o;
}

// The extra members in more follow the "on" value directly and therefore start with a comma, as
// the two constants below do.
std::string row(const std::string &action, const std::string &on, const std::string &more = "") {
    return "{\"action\": \"" + action + "\", \"after\": 1, \"on\": \"" + on + "\"" + more + "}";
}
// A plain answer: 1000 bytes, the size each requested object is given, with service type 6, HTTP.
const std::string kResponse = R"(, "bytes": 1000, "fields": [{"field": "service type", "value": 6}])";
const std::string kConfirm = R"(, "bytes": 8, "fields": [{"field": "command", "value": 5}])";

// The journal lines that start with the module's kind of line.
std::vector<std::string> lines(const Outcome &o, const std::string &kind) {
    // The kinds used are "req" for commands to the TPAL, "pk" for a whole request and "seg" for a
    // segment; the order of the journal is kept.
    std::vector<std::string> out;
    for (const std::string &l : o.journal)
        if (l.rfind("n.tpal " + kind + " at ", 0) == 0) out.push_back(l);
    return out;
}

bool has(const std::string &line, const std::string &part) { return line.find(part) != std::string::npos; }

TEST_F(HttpClient, RequestsAndTheirAnswers) {
    const std::string three =
        row("data", "data", kResponse) + "," + row("data", "data", kResponse) + "," + row("data", "data", kResponse);
    // The request size, the journal fields and the notifications are checked separately, so a case
    // can leave the field lists empty where another case already covers them.
    struct Case {
        const char *name;
        int command, objects;
        std::string script;
        double request_bytes;
        std::vector<std::string> fields, absent;  // in the request's journal line
        std::vector<int> notified;
        int closes;
    };
    // A request takes 350 bytes for each listed object, 3 giving 1050 and 2 giving 700; with no
    // list it is still 350, and a retirement is 1 byte. In the shared segment case the first
    // answer of 1000 bytes fills one segment of 700 and leaves 300; the second answer's 200 join
    // them, so the last segment holds 500 bytes and completes both.
    const Case cases[] = {
        {"three inline objects: 1050 bytes, the count and the sizes",
         GnaC_Http_Cmd_Inline_Objects,
         3,
         three,
         1050.0,
         {"response count=3", "list of sizes=1000,1000,1000", "service type=6", "echo required=0"},
         {"command="},
         {-6},
         0},
        {"the main object: -5 at the third answer",
         GnaC_Http_Cmd_Main_Object,
         3,
         three,
         1050.0,
         {},
         {"command="},
         {-5},
         0},
        {"no list: 350 bytes, no count, nothing told",
         GnaC_Http_Cmd_Inline_Objects,
         0,
         "",
         350.0,
         {},
         {"response count=", "command="},
         {},
         0},
        {"a retirement: one byte with CLOSE whatever its list",
         GnaC_Http_Cmd_Retire,
         2,
         "",
         1.0,
         {"command=2"},
         {},
         {},
         0},
        {"HTTP 1.0: CLOSE CONFIRM twice, one CLOSE, then 66 and -7",
         GnaC_Http_Cmd_Close_Inline_Object,
         3,
         three + "," + row("data", "data", kConfirm) + "," + row("data", "data", kConfirm) + "," +
             row("close ind", "close"),
         1050.0,
         {"command=2"},
         {},
         {-6, -7},
         1},
        {"one segment ends the first answer and carries the whole second: both count at once",
         GnaC_Http_Cmd_Inline_Objects,
         2,
         row("data", "data", R"(, "bytes": 1000, "segment bytes": 700, "segment hold": 1,
                    "fields": [{"field": "service type", "value": 6}])") +
             "," +
             row("data", "data",
                 R"(, "bytes": 200, "segment bytes": 700, "service type": 6,
                    "fields": [{"field": "service type", "value": 6}])"),
         700.0,
         {"response count=2"},
         {},
         {-6},
         0},
        {"HTTP 1.0 main object",
         GnaC_Http_Cmd_Close_Main_Object,
         1,
         row("data", "data", kResponse),
         350.0,
         {"command=2"},
         {},
         {-5},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the journal between cases, since the checks below count its lines.
        tm_reset();
        const Outcome o = run_client(c.command, c.objects, c.script);
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
        // Despite the variable's name these are all commands given to the TPAL: the OPEN comes
        // first, and a CLOSE in a later line is counted further down.
        const auto opens = lines(o, "req");
        ASSERT_GE(opens.size(), 1u);
        // The trailing blanks make each value match in full, so that "Sess Type=1 " is not found
        // in a line with 10 there.
        for (const char *part : {"code 1 ", "Remote Address=server ", "Service=Web ", "Remote Port=-1 ",
                                 "Local Port=-1 ", "Sess Type=1 ", "flags=1 ", "Protocol=tcp "})
            EXPECT_TRUE(has(opens[0], part)) << part << " in " << opens[0];
        const auto requests = lines(o, "pk");
        // One request whatever the number of objects: three objects travel as a count and a list
        // within a single packet.
        ASSERT_EQ(requests.size(), 1u);
        char bytes[64];
        // The format name directly after the number closes the match, so "bytes 350 format gna"
        // cannot be found in a line with 3500. %g prints a whole size without decimals.
        std::snprintf(bytes, sizeof bytes, "bytes %g format gna", c.request_bytes);
        EXPECT_TRUE(has(requests[0], bytes)) << requests[0];
        for (const auto &f : c.fields) EXPECT_TRUE(has(requests[0], f)) << f << " in " << requests[0];
        for (const auto &f : c.absent) EXPECT_FALSE(has(requests[0], f)) << f << " in " << requests[0];
        EXPECT_TRUE(has(requests[0], "dest server name=set")) << requests[0];
        EXPECT_TRUE(has(requests[0], "application_info=set")) << requests[0];
        EXPECT_EQ(o.notified, c.notified);
        int closes = 0;
        for (const auto &l : opens) closes += has(l, ": code 2 ");
        EXPECT_EQ(closes, c.closes);
        // Checked just for a case with a CLOSE; in the others the connection is not closed and the
        // key may still be in use when the simulation ends.
        if (c.closes > 0) EXPECT_EQ(o.keys_left, 0u) << "the closed client's key is gone";
        // The instance's statistic index 40 still registers the "Client Http" ones.
        int indexed = 0;
        // A record counts when prefix, index and annotation all agree. The annotation "P / Web" is
        // made of the profile and the application name in Handed.
        for (const simk::StatRecord &st : simk::stats_records())
            indexed += st.name.rfind("Client Http.", 0) == 0 && st.index == 40 && st.annotation == "P / Web";
        EXPECT_EQ(indexed, 7);
    }
}

// A hand-over while the OPEN waits for its answer (no confirmation in the
// script) cancels the connection: -7 in the same instant, the key gone
// from the table when the invocation returns, 1.0 to the cancelled
// connections, the ABORT after the OPEN, and no request sent.
TEST_F(HttpClient, AHandOverWhileOpeningCancelsAtOnce) {
    tm_reset();
    // The OPEN leaves at 1.0 s and stays unanswered, so the hand-over at 2.0 s meets a client that
    // is still opening. The two objects of the first command are the request that must not be
    // sent.
    const Outcome o = run_client(GnaC_Http_Cmd_Inline_Objects, 2, "", {2.0, R"(, "confirm opens": 0)"});
    ASSERT_EQ(o.result.status, 0) << o.result.error << joined(o.result.fatal_lines);
    for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
    EXPECT_EQ(o.notified, std::vector<int>{-7});
    EXPECT_EQ(o.notified_at, std::vector<double>{2.0});
    EXPECT_EQ(o.keys_after_hand_over, 0u);
    const auto requests = lines(o, "req");
    // Asserted before both entries are read: the OPEN with code 1, then the ABORT with code 3 at
    // time 2.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(has(requests[0], ": code 1 ")) << requests[0];
    EXPECT_TRUE(has(requests[1], "at 2: code 3 ")) << requests[1];
    // Both kinds have to be empty, since a request cut into segments could show up as segments
    // without ever being whole.
    EXPECT_TRUE(lines(o, "pk").empty());
    EXPECT_TRUE(lines(o, "seg").empty());
    // Looked up by name and index together, because a statistic may have one record for each
    // index; the pointer stays null if none matches.
    const simk::StatRecord *cancelled = nullptr;
    for (const simk::StatRecord &st : simk::stats_records())
        if (st.name == "Client Http.User Cancelled Connections" && st.index == 40) cancelled = &st;
    ASSERT_NE(cancelled, nullptr);
    EXPECT_EQ(cancelled->count, 1);
    EXPECT_EQ(cancelled->last, 1.0);
}

// 100 objects: 35000 bytes on a segment size of 4096 leave as eight
// segments of 4096 bytes and one of 2232, each with field 0 = 6, and come
// together whole with their fields.
TEST_F(HttpClient, ALargeRequestLeavesInSegments) {
    tm_reset();
    // No answer is scripted: the test ends with the request sent and the client still waiting. 100
    // objects at 350 bytes make 35000; eight full segments take 32768 of them, which leaves 2232
    // for the ninth.
    const Outcome o = run_client(GnaC_Http_Cmd_Inline_Objects, 100, "");
    ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
    const auto segs = lines(o, "seg");
    // Must be exact before segs[8] is read below.
    ASSERT_EQ(segs.size(), 9u);
    for (size_t k = 0; k < 8; ++k) EXPECT_TRUE(has(segs[k], "bytes 4096")) << segs[k];
    EXPECT_TRUE(has(segs[8], "bytes 2232")) << segs[8];
    const auto whole = lines(o, "pk");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(has(whole[0], "bytes 35000 format gna")) << whole[0];
    EXPECT_TRUE(has(whole[0], "response count=100")) << whole[0];
    EXPECT_TRUE(has(whole[0], "service type=6")) << whole[0];
    // Holds although the client was still waiting for answers when the simulation ended, so ending
    // early has to release the request's data too.
    for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
}

}  // namespace
