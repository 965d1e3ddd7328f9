// The applications' session support (tpal_app_support): opens and closes
// against the scripted TPAL tm_tpal_script (every "tpal_req" it takes
// journaled with its attributes), the "gna" packets of requests, the
// command of a received packet, the server draw and the traffic scaling
// factor; and over the real TPAL and TCP between two "tpal_host" nodes,
// TPAL's write-backs and the end of an OPEN that TPAL drops.
#include <cstring>
#include <string>
#include <vector>

#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "tm_hooks.h"
#include "tpal_app_support.h"
#include "tpal_host_scenario.h"
#include "tpal_scenario.h"
#include "tpal_support.h"

namespace {

// Most checks here run inside the simulation. A hook stored in tm_hooks() makes the calls under
// test as a module of the node, and either checks results on the spot or leaves them in captured
// variables, statics or the journal, which the test body compares once the run has returned.
// run_scripted packs this for the scripted TPAL, with the action at 1 s doing the work and the one
// at 2 s releasing it, while the last test does the same on a client and server pair. Locals
// captured by reference must therefore outlive the run. The server draw needs no kernel and is a
// plain TEST.
class TpalAppSupport : public mt::FreshLibrary {};

// This is plain allocated memory, with no constructor run. The hooks give it back through
// tpal_app_session_record_free in a later step, not in the one that opens the session.
GnaT_App_Session *new_record() { return static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session))); }

// A node of the scripted TPAL whose hook module "c" (stream 0 to TPAL)
// runs `at_one` at 1 s and `at_two` at 2 s, and journals every remote
// interrupt it gets ("c intrpt <code> at <t>").
tpt::Outcome run_scripted(std::function<void()> at_one, std::function<void()> at_two) {
    // The hook keeps copies of both functions, but what they captured by reference still belongs
    // to the caller. That holds because the run is over before this function returns.
    tm_hooks()["c"] = [at_one, at_two](TmHookCtx &c) {
        // The first invocation only schedules the two self interrupts. Their codes, 1 and 2, later
        // select which action runs.
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 1);
            prim_intrpt_schedule_self(2.0, 2);
            return;
        }
        // Remote interrupts are only recorded, so an unexpected one shows up in the comparison
        // instead of disturbing the actions. The cast cuts the time to whole seconds, so "at 1"
        // stands for any time from 1 up to 2.
        if (prim_intrpt_type() == PRIMC_INTRPT_REMOTE)
            tm_journal().push_back("c intrpt " + std::to_string(prim_intrpt_code()) + " at " +
                                   std::to_string((int)prim_sim_time()));
        else if (prim_intrpt_type() == PRIMC_INTRPT_SELF)
            (prim_intrpt_code() == 1 ? at_one : at_two)();
    };
    return tpt::run("{\"name\":\"t\",\"include\":[\"" PMSIM_TEST_DATA_DIR
                    "/scenarios/tpal_script_host.json\"],\"attributes\":{\"duration\":5},\"nodes\":[{\"name\":"
                    "\"n\",\"model\":\"tpal_script_host\"}]}");
}

// Every attribute of an OPEN as the scripted TPAL records it.
std::string open_line(const std::string &raddr, int rport, int lport, int flags, int sess_type, int app_type,
                      const std::string &service) {
    // The line is compared as a whole, so a change in any attribute fails the case. Pointers
    // appear only as "set" or "null", since their values differ between runs. The type of service
    // 6 is the one passed to the open below.
    return "n.tpal req at 1: code 1 session 1 Protocol=tcp Remote Address=" + raddr + " Service=" + service +
           " Remote Port=" + std::to_string(rport) + " Local Port=" + std::to_string(lport) +
           " flags=" + std::to_string(flags) + " Sess Type=" + std::to_string(sess_type) +
           " Application ID=set Application Type=" + std::to_string(app_type) +
           " RSVP Parameters=set Type of Service=6 AAL Type=0 Transport ID=null Session ID=null";
}

// An open writes the request's attributes by its session type and service
// name, leaves the ICI installed and refers to the caller's texts; the
// scripted TPAL takes every OPEN, so none brings a 130.
TEST_F(TpalAppSupport, OpenWritesTheRequestByItsSessionTypeAndService) {
    // Every case passes remote port 20 and local port 30, and the session type decides which one
    // is used. Type 1 keeps the remote port and gets flags 1 with local port -1. The other types
    // (2, 0 and 7) keep the local port, get flags 2 and ignore the named server, though the type
    // itself is passed on unchanged. The application type depends on the exact service name:
    // "Voice" gives 10, "voice" gives -1.
    const struct {
        const char *what;
        int sess_type;
        const char *server; /* NULL: none */
        const char *service;
        std::string line;
    } cases[] = {
        {"active, named server", 1, "srv", "Ftp", open_line("srv", 20, -1, 1, 1, -1, "Ftp")},
        {"active, no server", 1, NULL, "Ftp", open_line("Random TPAL Host", 20, -1, 1, 1, -1, "Ftp")},
        {"Voice", 1, "srv", "Voice", open_line("srv", 20, -1, 1, 1, 10, "Voice")},
        {"Video Conferencing", 1, "srv", "Video Conferencing", open_line("srv", 20, -1, 1, 1, 9, "Video Conferencing")},
        {"voice in lower case", 1, "srv", "voice", open_line("srv", 20, -1, 1, 1, -1, "voice")},
        {"passive 2", 2, "srv", "Ftp", open_line("Unspecified TPAL Host", -1, 30, 2, 2, -1, "Ftp")},
        {"passive 0", 0, "srv", "Ftp", open_line("Unspecified TPAL Host", -1, 30, 2, 0, -1, "Ftp")},
        {"passive 7", 7, "srv", "Ftp", open_line("Unspecified TPAL Host", -1, 30, 2, 7, -1, "Ftp")},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case is a run of its own within one test, so the shared test state is cleared
        // before the next hook is set.
        tm_reset();
        static GnaT_Rsvp_Params rsvp;
        static char service[32];
        // The name is copied into a separate buffer so that the pointer checks below can tell the
        // caller's text from a copy. A new case must fit in 32 bytes with its terminator, as
        // strcpy does not check the length.
        std::strcpy(service, k.service);
        // These two are set by the action at 1 s and released by the one at 2 s, so they live
        // outside both lambdas.
        Ici *req = NULL;
        GnaT_App_Session *rec = NULL;
        const int sess_type = k.sess_type;
        const char *server = k.server;
        tpt::Outcome r = run_scripted(
            [&] {
                rec = new_record();
                req = tpal_app_session_open(sess_type, server, service, 20, 30, "tcp", rec, tpht::probe_tpal_module(),
                                            &rsvp, 6, 0);
                // Installing an ICI returns the one installed before. Getting the request back
                // shows that the open had left it installed, and installing it again changes
                // nothing.
                EXPECT_EQ(prim_ici_install(req), req) << "installed for the caller";
                const char *raddr = NULL, *svc = NULL;
                void *app_id = NULL;
                prim_ici_attr_get(req, TpalC_Req_Remote_Address, &raddr);
                prim_ici_attr_get(req, TpalC_Req_Service, &svc);
                prim_ici_attr_get(req, TpalC_Req_Application_Id, &app_id);
                // The comparison is between addresses, not texts: the request must hold the
                // constant or the caller's server pointer itself.
                const char *expected = sess_type != 1 ? TpalC_Host_Unspec : server ? server : TpalC_Host_Random;
                EXPECT_EQ(raddr, expected) << "by pointer";
                EXPECT_EQ(svc, service) << "the caller's text";
                EXPECT_EQ(app_id, rec);
                // A failed ASSERT leaves only this lambda. The action at 2 s still runs and
                // releases the request and the record.
                ASSERT_NE(rec->service_name, nullptr);
                EXPECT_NE(rec->service_name, service) << "the record holds a copy";
                EXPECT_STREQ(rec->service_name, service);
                // A later packet and the CLOSE go with the installed ICI.
                prim_pk_send(app_pkt_create(GnaC_Service_Ftp_Get, 10.0, 0.0, 0, 0, 0, req, 0), 0);
                // Creating the packet above set the request's "flags" to 0, and the CLOSE goes
                // with that same ICI. Its journal line therefore shows flags=0 and not the 1 or 2
                // of the OPEN.
                tpal_app_session_close(tpht::probe_tpal_module(), 0);
            },
            [&] {
                // The request is uninstalled before it is destroyed, so the installed ICI never
                // refers to freed memory. This waits until 2 s because the packet and the CLOSE
                // sent at 1 s still use the ICI.
                prim_ici_install(NULL);
                prim_ici_destroy(req);
                tpal_app_session_record_free(rec);
            });
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        std::vector<std::string> tpal_lines, intrpts;
        for (const std::string &l : r.journal) {
            if (l.rfind("n.tpal ", 0) == 0) tpal_lines.push_back(l);
            if (l.rfind("c intrpt ", 0) == 0) intrpts.push_back(l);
        }
        // The three lines are the OPEN, the packet and the CLOSE, in the order sent. The check is
        // an ASSERT because the indexing below relies on the count.
        ASSERT_EQ(tpal_lines.size(), 3u) << kt::joined(r.journal);
        EXPECT_EQ(tpal_lines[0], k.line);
        EXPECT_EQ(tpal_lines[1].substr(0, tpal_lines[1].find(" response")),
                  "n.tpal pk at 1: session 1 strm 2 bytes 10 format gna service type=4 command=0 echo required=0")
            << tpal_lines[1];
        EXPECT_EQ(tpal_lines[2].substr(0, tpal_lines[2].find(" Protocol")), "n.tpal req at 1: code 2 session 1");
        EXPECT_NE(tpal_lines[2].find(" flags=0 "), std::string::npos) << "the data's flags: " << tpal_lines[2];
        // An active OPEN is confirmed (20) by the scripted TPAL, a passive
        // one waits; neither is aborted.
        EXPECT_EQ(intrpts, sess_type == 1 ? std::vector<std::string>{"c intrpt 20 at 1"} : std::vector<std::string>{});
    }
}

// Packets: sizes in whole bytes, at least one, as bits; the fields as
// given; the request ICI's "flags" reset; the command of a received
// packet taken out of it.
TEST_F(TpalAppSupport, PacketsAndTheirCommand) {
    std::vector<std::string> odb;
    tm_hooks()["m"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            Ici *req = prim_ici_create(TpalC_Req_Ici_Format);
            // A non-zero start value makes the reset visible: the 0 read after the loop can only
            // come from app_pkt_create.
            prim_ici_attr_set(req, TpalC_Req_Flags, 1);
            const struct {
                double request, response;
                Pk_Size bits;
                double response_bits;
            } sizes[] = {
                {0.0, 0.0, 8, 8.0}, {0.2, 0.2, 8, 8.0}, {1.5, 1.5, 16, 16.0}, {10000.0, 5000.0, 80000, 40000.0}};
            // The request size becomes the packet's size and the response size a field, both in
            // bits. For example, 1.5 bytes become 2 and so 16 bits, while 0.0 and 0.2 are raised
            // to 1 byte, 8 bits.
            for (const auto &s : sizes) {
                // Command 2, echo 1 and count 3 all differ, so two arguments stored in each
                // other's field would be noticed.
                Packet *pk = app_pkt_create(GnaC_Service_Ftp_Put, s.request, s.response, 2, 1, 3, req, 0);
                EXPECT_EQ(prim_pk_total_size_get(pk), s.bits) << s.request;
                double rbits = 0;
                int st = -1, echo = -1, count = -1, command = -1;
                prim_pk_nfd_access(pk, GnaC_Fd_Response_Size, &rbits);
                prim_pk_nfd_access(pk, GnaC_Fd_Service_Type, &st);
                prim_pk_nfd_access(pk, GnaC_Fd_Echo_Required, &echo);
                prim_pk_nfd_access(pk, GnaC_Fd_Response_Count, &count);
                prim_pk_nfd_access(pk, GnaC_Fd_Command, &command);
                EXPECT_EQ(rbits, s.response_bits) << s.response;
                EXPECT_EQ(st, GnaC_Service_Ftp_Put);
                EXPECT_EQ(echo, 1);
                EXPECT_EQ(count, 3);
                EXPECT_EQ(command, 2);
                prim_pk_destroy(pk);
            }
            int flags = -1;
            prim_ici_attr_get(req, TpalC_Req_Flags, &flags);
            EXPECT_EQ(flags, 0);
            prim_ici_destroy(req);

            // The "-- " lines are markers in the trace. They let the checks after the run tell
            // which call printed which message.
            prim_prg_odb_print_major("-- no command", (const char *)NULL);
            Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
            EXPECT_EQ(app_rcvd_pkt_command_get(pk, 1), -1);
            // The same packet serves both commands, which works because each call takes the
            // command out and leaves the field unset again.
            for (int command : {5, 2}) {
                prim_prg_odb_print_major(("-- command " + std::to_string(command)).c_str(), (const char *)NULL);
                prim_pk_nfd_set(pk, GnaC_Fd_Command, command);
                EXPECT_EQ(app_rcvd_pkt_command_get(pk, 1), command);
                EXPECT_FALSE(prim_pk_nfd_is_set(pk, GnaC_Fd_Command)) << "taken out";
                EXPECT_EQ(prim_pk_total_size_get(pk), 0);
            }
            prim_pk_destroy(pk);
        }
    };
    kt::Scenario sc;
    sc.module("m");
    simk::RunOptions o = mt::with_model_library(sc.text());
    o.debug = true;
    o.odb_sink = [&odb](const std::string &s) { odb.push_back(s); };
    const simk::RunResult r = simk::run(o);
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    std::string seen;
    // The kept lines are joined in the order printed, so comparing positions in the joined text
    // compares the order of output.
    for (const std::string &l : odb)
        if (l.find("-- ") != std::string::npos || l.find("Receiving") != std::string::npos) seen += l + "|";
    EXPECT_NE(seen.find("-- no command"), std::string::npos) << seen;
    const size_t five = seen.find("-- command 5"), two = seen.find("-- command 2");
    ASSERT_NE(two, std::string::npos) << seen;
    // The first "Receiving" of all must be the one for command 5, so the call that returned -1
    // printed none.
    EXPECT_EQ(seen.find("Receiving"), seen.find("Receiving CLOSE CONFIRM command.")) << "nothing without a command";
    EXPECT_GT(seen.find("Receiving CLOSE CONFIRM command."), five);
    EXPECT_LT(seen.find("Receiving CLOSE CONFIRM command."), two);
    EXPECT_GT(seen.find("Receiving CLOSE command."), two);
}

// The server draw walks the running sum of the weights in order.
TEST(AppServerName, FirstRunningSumThatReachesTheDraw) {
    // With weights 0.25, 0.25 and 0.5 the sums are 0.25, 0.5 and 1.0. A draw of 0.6 is first
    // reached by 1.0, index 2, and a draw of 0.5 equals the second sum, index 1, so the comparison
    // is inclusive. Weights 0.3 and 0.6 only sum to 0.9, so 0.95 picks nothing and the result is
    // null, as for an empty list.
    const struct {
        std::vector<double> weights;
        double u;
        int chosen;  // -1: none
    } cases[] = {
        {{0.25, 0.25, 0.5}, 0.6, 2}, {{0.25, 0.25, 0.5}, 0.5, 1}, {{0.25, 0.25, 0.5}, 0.1, 0}, {{}, 0.1, -1},
        {{0.3, 0.6}, 0.95, -1},
    };
    char names[3][8] = {"a", "b", "c"};
    for (const auto &k : cases) {
        GnaT_Dest_Entry entries[3];
        GnaT_Dest_Entry *list[3];
        for (size_t i = 0; i < k.weights.size(); i++) {
            entries[i] = {names[i], k.weights[i]};
            list[i] = &entries[i];
        }
        GnaT_App_Instance inst{};
        inst.destination_count = (int)k.weights.size();
        inst.destinations = list;
        // The pick must return the entry's own name pointer, not a copy, as the comparison is by
        // address.
        EXPECT_EQ(app_server_name_pick(&inst, k.u), k.chosen < 0 ? nullptr : names[k.chosen]) << k.u;
    }
}

// The traffic scaling factor: read once per run, only mode 0 takes the
// factor.
TEST_F(TpalAppSupport, TrafficScalingFactor) {
    // The first case leaves the mode at its default and still gets 1.0, so the factor needs an
    // explicit mode 0. The second expects 2.5 right after a run that gave 1.0, so a value kept
    // from an earlier run would fail it.
    const struct {
        const char *attributes;
        double factor;
    } cases[] = {
        {"\"Traffic Scaling Factor\": 2.5", 1.0},
        {"\"Traffic Scaling Mode\": 0, \"Traffic Scaling Factor\": 2.5", 2.5},
        {"\"Traffic Scaling Mode\": 1, \"Traffic Scaling Factor\": 2.5", 1.0},
        {"\"Traffic Scaling Mode\": 0", 1.0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.attributes);
        const double factor = k.factor;
        tm_hooks()["m"] = [factor](TmHookCtx &c) {
            if (c.invocation != 0) return;
            EXPECT_EQ(app_support_traffic_scaling_factor_get(), factor);
            // The second call must give the value found by the first.
            EXPECT_EQ(app_support_traffic_scaling_factor_get(), factor);
        };
        kt::Scenario s;
        s.module("m");
        s.extra_attributes = k.attributes;
        const simk::RunResult r = simk::run(mt::with_model_library(s.text()));
        EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    }
}

// Over the real TPAL and TCP: TPAL's write-backs in the returned ICI, and
// an OPEN to a host that registers nothing, which TPAL drops without an
// indication: the caller's module gets one 130 for its record after the
// caller has returned, and its "tpal_ind" goes after delivery (the run's
// leak counters).
TEST_F(TpalAppSupport, OverTpalAndTcp) {
    using tpht::Host;
    // The hook captures nothing and runs several times, so what it carries from one invocation to
    // the next is static.
    static Ici *req[2];
    static GnaT_App_Session *rec[2];
    static int returned;
    returned = 0;
    tm_hooks()["app"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 1);
            prim_intrpt_schedule_self(3.0, 2);
            prim_intrpt_schedule_self(9.0, 3);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_REMOTE) {
            void *app_id = NULL;
            Ici *ind = prim_intrpt_ici();
            if (ind != NULL) prim_ici_attr_get(ind, TpalC_Ind_Application_Id, &app_id);
            tm_journal().push_back("probe " + std::to_string(prim_intrpt_code()) + " record " +
                                   (app_id == rec[0]   ? "0"
                                    : app_id == rec[1] ? "1"
                                                       : "other") +
                                   " returned " + std::to_string(returned));
            // Without this return an indication code would be taken for a step number below: code
            // 20 would index the arrays at 19.
            return;
        }
        const int code = prim_intrpt_code();
        if (code == 3) {
            // Both requests and records are kept until 9 s, because the indications that arrive
            // after each open are matched by the record's address.
            for (int i = 0; i < 2; i++) {
                prim_ici_destroy(req[i]);
                tpal_app_session_record_free(rec[i]);
            }
            prim_ici_install(NULL);
            return;
        }
        const int i = code - 1;
        rec[i] = new_record();
        // No remote port is given. The first open finds 20 through the "Ftp" service the server
        // registers, and the second has nothing to resolve it and keeps -1.
        req[i] = tpal_app_session_open(1, i == 0 ? "server" : "nowhere", "Ftp", -1, TpalC_Port_Unspec, "tcp", rec[i],
                                       tpht::probe_tpal_module(), NULL, 0, 0);
        void *tid = NULL, *sid = NULL;
        const char *raddr = NULL;
        // The start value matches neither expected port, so an attribute that could not be read
        // would show.
        int rport = -99;
        prim_ici_attr_get(req[i], TpalC_Req_Transport_Id, &tid);
        prim_ici_attr_get(req[i], TpalC_Req_Session_Id, &sid);
        prim_ici_attr_get(req[i], TpalC_Req_Remote_Address, &raddr);
        prim_ici_attr_get(req[i], TpalC_Req_Remote_Port, &rport);
        tm_journal().push_back("probe open " + std::to_string(i) + ": tid " + (tid ? "set" : "null") + " sid " +
                               (sid ? "set" : "null") + " raddr " + (raddr ? raddr : "null") + " rport " +
                               std::to_string(rport));
        // This is set last, so an interrupt delivered while the open was still running would be
        // journaled with the earlier number: the 130 would read "returned 1" instead of 2.
        returned = i + 1;
    };
    Host client{"client"};
    client.modules = "\"app\": {\"process model\": \"tm_hook\"}";
    Host server{"server", "server"};
    // The server registers and listens at 0.5 s, before the client's first open at 1 s.
    server.script = {R"("time": 0.5, "action": "register", "protocol": "tcp", "service": "Ftp", "port": 20)",
                     R"("time": 0.5, "action": "open", "protocol": "tcp", "flags": 2, "local port": 20)"};
    tpht::Outcome r = tpht::run(tpht::scenario({client, server}, 10.0));
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    std::vector<std::string> probe;
    for (const std::string &l : r.journal)
        if (l.rfind("probe ", 0) == 0) probe.push_back(l);
    // The whole list is compared, so a second 130 or any other extra interrupt to the module fails
    // the test too.
    EXPECT_EQ(probe, (std::vector<std::string>{
                         "probe open 0: tid set sid set raddr server rport 20", "probe 20 record 0 returned 1",
                         "probe open 1: tid null sid null raddr nowhere rport -1", "probe 130 record 1 returned 2"}))
        << kt::joined(r.journal);
}

}  // namespace
