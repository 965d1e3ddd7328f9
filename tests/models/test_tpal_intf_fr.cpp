// The TPAL Frame Relay interface tpal_intf_fr_v2 (the model library loaded
// first) between "fr_host" nodes: the scripted application, the dispatcher
// and the FRAD stand-in. Sessions open with setup frames, data flows both
// ways, closes and aborts are confirmed, frames that match no session are
// dropped, faults end the run, and the address map, the registry's "SAP"
// pointer and the diagnostic print show their values.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "results.h"
#include "tm_fr.h"
#include "tm_hooks.h"
#include "tm_tpal_test_app.h"
#include "tpal_intf_fr.h"
#include "tpal_scenario.h"
#include "tpal_support.h"

namespace {

using tpt::count;
using tpt::has;

// The name does triple duty in node_json: node name, TPAL address and prefix of the probe hook.
// The script holds finished JSON objects as row() builds them.
struct Host {
    std::string name;
    std::vector<std::string> script;
};

// Builds one script row. The text in more is pasted in as raw JSON members, so it must come
// without a leading comma and with its own quotes. row(6.5, "close") gives
// {"time":6.500000,"action":"close"}; the comma before more appears only when there is something
// to add, which keeps the object valid.
std::string row(double time, const std::string &action, const std::string &more = "") {
    char t[32];
    std::snprintf(t, sizeof t, "%.6f", time);
    return std::string("{\"time\":") + t + ",\"action\":\"" + action + "\"" + (more.empty() ? "" : "," + more) + "}";
}

// Overrides three modules of the "fr_host" model. The hook is registered as "<name>.probe", so a
// test that hooks a node must use exactly the host's name, as in "srv.probe".
std::string node_json(const Host &h) {
    std::string script;
    for (const auto &r : h.script) script += (script.empty() ? "" : ",") + r;
    return "{\"name\":\"" + h.name + "\",\"model\":\"fr_host\",\"modules\":{\"app\":{\"script\":[" + script +
           "]},\"tpal\":{\"Address\":\"" + h.name + "\"},\"probe\":{\"hook\":\"" + h.name + ".probe\"}}}";
}

// Unlike in row(), the text in more goes straight after the closing bracket of the node list, so
// it must bring its own leading comma, as the subnets of the address map test do.
std::string net(const std::vector<Host> &hosts, const std::string &more = "") {
    std::string nodes;
    for (const Host &h : hosts) nodes += (nodes.empty() ? "" : ",") + node_json(h);
    return "{\"name\":\"t\",\"include\":[\"" PMSIM_TEST_DATA_DIR
           "/scenarios/fr_host.json\"],\"attributes\":{\"duration\":20.0},\"nodes\":[" +
           nodes + "]" + more + "}";
}

// Tests that look at r.odb keep the default label "tpal_fr"; those that pass an empty list check
// only the result, the journal or values they collect themselves.
tpt::Outcome run(const std::string &text, const std::vector<std::string> &labels = {"tpal_fr"}) {
    return tpt::run(text, labels, true, true);
}

// Flags 2 makes the OPEN passive. It names no host, so the session waits for a peer; active()
// below leaves the flags out and names host and port instead.
const std::string kListen = "\"protocol\":\"fr\",\"local port\":80,\"flags\":2";
// The fixed local port 7 matters: handmade frames in the tests below carry 7 and 80 so that they
// hit, or just miss, the session this opens.
std::string active(const std::string &host = "srv", int rport = 80, int lport = 7) {
    return "\"protocol\":\"fr\",\"host\":\"" + host + "\",\"remote port\":" + std::to_string(rport) +
           ",\"local port\":" + std::to_string(lport);
}

using V = std::vector<std::pair<double, double>>;
// Returns the (time, value) pairs of the first record with this name whose owner contains
// "<node>.tpal". A statistic that was not recorded gives an empty list, so a comparison with
// expected pairs fails as an ordinary test failure.
V values(const std::string &node, const std::string &name) {
    for (const auto &st : simk::stats_records())
        if (st.name == name && st.owner_name.find(node + ".tpal") != std::string::npos) return st.values;
    return {};
}

// A setup frame as a peer interface would send it.
Packet *setup_frame(int type, const char *local, const char *remote, int lport, int rport) {
    // Local and remote are from the sender's point of view. A frame delivered to srv thus has
    // "cli" as local and "srv" as remote, and the receiver has to match the ports crosswise: its
    // own port is the frame's remote one.
    Packet *f = prim_pk_create_fmt(TpalC_Fr_Setup_Pk_Format);
    prim_pk_nfd_set(f, "Request Type", type);
    // The addresses are copied to allocated memory, terminator included (hence strlen + 1), and go
    // in with their copy and free procedures. The packet therefore does not depend on the caller's
    // strings, which may be temporary.
    prim_pk_nfd_set(f, "Local TPAL Address", prim_prg_mem_copy_create(local, strlen(local) + 1),
                    prim_prg_mem_copy_create, prim_prg_mem_free, strlen(local) + 1);
    prim_pk_nfd_set(f, "Remote TPAL Address", prim_prg_mem_copy_create(remote, strlen(remote) + 1),
                    prim_prg_mem_copy_create, prim_prg_mem_free, strlen(remote) + 1);
    prim_pk_nfd_set(f, "Local Port", lport);
    prim_pk_nfd_set(f, "Remote Port", rport);
    return f;
}

// Carries no addresses, just the two ports around an inner packet of the given size. The tests
// choose different sizes, such as 8 and 16 bits, to tell from the journal which frame got through.
Packet *data_frame(int bits, int lport, int rport) {
    Packet *f = prim_pk_create_fmt(TpalC_Fr_Encap_Pk_Format);
    prim_pk_nfd_set(f, "Data Packet", prim_pk_create(bits));
    prim_pk_nfd_set(f, "Local Port", lport);
    prim_pk_nfd_set(f, "Remote Port", rport);
    return f;
}

class TpalIntfFr : public mt::FreshLibrary {};

// B listens on 80 and gets 20 at once; A's OPEN sends 4, B answers 18 and
// 6, A gets 20; data both ways with counters, statistics and delay; A's
// CLOSE (or ABORT) sends 2, B gets 66 and answers 3, A gets 68; B's data
// after its 66 is destroyed with the warning and its CLOSE does nothing.
TEST_F(TpalIntfFr, SessionOpensCarriesDataAndCloses) {
    // Both endings must give the same lines, including request 2 to the peer, so one list of
    // expectations serves for close and abort.
    for (const std::string end : {"close", "abort"}) {
        SCOPED_TRACE(end);
        tm_reset();
        // The rows at 6.0 and 6.5 come after srv has got its 66 at 5.01. They test what the
        // application may still do with a session that has already ended.
        Host srv{"srv",
                 {row(1.0, "open", kListen), row(4.0, "send", "\"size\":50,\"command\":4"),
                  row(6.0, "send", "\"size\":10"), row(6.5, "close")}};
        Host cli{"cli", {row(2.0, "open", active()), row(3.0, "send", "\"size\":125,\"command\":3"), row(5.0, end)}};
        tpt::Outcome r = run(net({srv, cli}));
        ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
        // Sizes in the script are bytes, and the frame adds 64 bits: 125 bytes are 1000 bits of
        // data and 1064 on the FRAD side. A frame takes 0.01 s between nodes, so the OPEN at 2
        // shows as 18 at 2.01 and its answer as 20 at 2.02; the CLOSE at 5 gives 66 at 5.01 and 68
        // at 5.02. The lines are looked up one by one, so their order is checked just through the
        // times they contain.
        const std::vector<std::string> want = {
            "srv.app ind 20 at 1: session 0",
            "cli frad req 4 sap -1 to srv from cli tpal tpal pvc 0 -1 -16843010 -16843010 -1 -1",
            "srv.app ind 18 at 2.01: session 0 app 0 sess type 2 app type -1 raddr cli rport 7",
            "srv frad req 6 sap -1 to cli",
            "cli.app ind 20 at 2.02: session 0",
            "cli frad data 1064 sap -1 to srv",
            "srv.app packet at 3.01: bits 1000 command 3 created 3",
            "cli.app packet at 4.01: bits 400 command 4 created 4",
            "cli frad req 2 sap -1 to srv",
            "srv.app ind 66 at 5.01: session 0",
            "srv frad req 3 sap -1 to cli",
            "cli.app ind 68 at 5.02: session 0",
        };
        for (const auto &w : want) EXPECT_TRUE(has(r.journal, w)) << w << "\n" << kt::joined(r.journal);
        EXPECT_FALSE(has(r.journal, "ind 130"));
        EXPECT_EQ(count(r.journal, "srv frad req 2"), 0) << "the CLOSE after 66 names no session";
        EXPECT_EQ(count(r.odb, "Received data for unknown session; SEND request ignored."), 1) << kt::joined(r.odb);
        // The statistics count the application's 125 bytes, without the 64 bits of framing. The
        // per-second series expects a second write of 0 at the same time, so it has two entries
        // where the plain byte series has one.
        EXPECT_EQ(values("cli", "Frame Relay.Session Send Rate (bytes)"), (V{{3.0, 125.0}}));
        EXPECT_EQ(values("cli", "Frame Relay.Session Send Rate (bytes/sec)"), (V{{3.0, 125.0}, {3.0, 0.0}}));
        EXPECT_EQ(values("srv", "Frame Relay.Session Receive Rate (bytes)"), (V{{3.01, 125.0}}));
        EXPECT_EQ(values("cli", "Frame Relay.Session Receive Rate (packets)"), (V{{4.01, 1.0}}));
        const V delay = values("srv", "Frame Relay.Session Delay (sec)");
        // The size is asserted before the element is read. The delay is 3.01 - 3.0, which is not
        // exact in floating point, hence the tolerance.
        ASSERT_EQ(delay.size(), 1u);
        EXPECT_NEAR(delay[0].second, 0.01, 1e-9);
        const V cs = values("cli", "Frame Relay.Number of Sessions over Frame Relay");
        ASSERT_EQ(cs.size(), 2u);
        EXPECT_EQ(cs[0].second, 1.0);
        EXPECT_EQ(cs[1].second, 0.0);
        EXPECT_EQ(values("srv", "Frame Relay.Number of Sessions over Frame Relay").back().second, 0.0);
    }
}

// Frames the FRAD delivers that match no session change nothing; data is
// matched in any state and sent in IDLE and OPEN_WAIT.
TEST_F(TpalIntfFr, UnmatchedFramesAreDroppedAndDataIsMatchedInAnyState) {
    // By 3.0 the session between cli port 7 and srv port 80 is in XFER, its confirmation having
    // reached cli at 2.02. Of the seven frames delivered here six must be dropped and the last one
    // accepted.
    tpt::at_time("srv.probe", 3.0, [] {
        tm_fr_deliver("srv", setup_frame(TpalC_Fr_Req_Open, "cli", "srv", 9, 81), -1, 3.0);  // no IDLE on 81
        tm_fr_deliver("srv", setup_frame(TpalC_Fr_Req_Open, "cli", "srv", 9, 80), -1, 3.0);  // 80 is in XFER
        // This frame and the next carry the right ports for the live session. They must still be
        // refused, which shows that matching ports alone are not enough for a setup frame.
        tm_fr_deliver("srv", setup_frame(TpalC_Fr_Req_Close_Conf, "cli", "srv", 7, 80), -1, 3.0);
        tm_fr_deliver("srv", setup_frame(TpalC_Fr_Req_Abort, "cli", "srv", 7, 80), -1, 3.0);
        tm_fr_deliver("srv", data_frame(8, 7, 80), 5, 3.0);   // wrong SAP
        tm_fr_deliver("srv", data_frame(8, 8, 80), -1, 3.0);  // wrong port
        // The one frame with the right SAP and the right ports; its 16 bits set it apart from the
        // 8-bit frames before it.
        tm_fr_deliver("srv", data_frame(16, 7, 80), -1, 3.0);
    });
    // srv sends at 1.5, before a peer exists, which covers IDLE. cli sends at 2.0 together with
    // its OPEN, before the answer at 2.02, which covers OPEN_WAIT.
    Host srv{"srv", {row(1.0, "open", kListen), row(1.5, "send", "\"size\":3")}};
    Host cli{"cli", {row(2.0, "open", active()), row(2.0, "send", "\"size\":4")}};
    tpt::Outcome r = run(net({srv, cli}));
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    // 3 bytes make 24 bits plus 64 of framing, 88 in all; cli's 4 bytes make 96 in the same way.
    // The line is checked up to "to " and leaves the destination open.
    EXPECT_TRUE(has(r.journal, "srv frad data 88 sap -1 to ")) << kt::joined(r.journal);
    EXPECT_TRUE(has(r.journal, "cli frad data 96 sap -1 to srv"));
    EXPECT_TRUE(has(r.journal, "srv.app packet at 2.01: bits 32"));
    EXPECT_EQ(count(r.journal, "srv.app packet at 3: bits 16"), 1);
    EXPECT_EQ(count(r.journal, "srv.app packet at 3: bits 8"), 0);
    EXPECT_EQ(count(r.journal, "srv.app ind"), 2) << kt::joined(r.journal);  // 20 and 18 only
    // The single request is the answer to cli's OPEN. None of the stray setup frames may cause a
    // reply.
    EXPECT_EQ(count(r.journal, "srv frad req"), 1);
    // Lines are matched by part of their text, so the six include the two that begin with "Unknown
    // request code." and are counted again below.
    EXPECT_EQ(count(r.odb, "Unable to match packet arrival to session."), 6) << kt::joined(r.odb);
    EXPECT_EQ(count(r.odb, "Unknown request code. Unable to match packet arrival to session."), 2);
}

// Faults that end the run, each with its lines.
TEST_F(TpalIntfFr, FaultsEndTheRun) {
    const std::string heading = "Error in TPAL FR interface process (tpal_intf_fr_v2):";
    struct Case {
        std::string name;
        std::vector<std::string> cli_script;
        std::vector<std::string> fatal;  // after the heading; a prefix of the second line
        int frame_type;                  // a setup frame from "frame_from" to srv:80 at 3, when not 0
        std::string frame_from;
    };
    const std::vector<Case> cases = {
        {"passive without local port",
         {row(2.0, "open", "\"protocol\":\"fr\",\"flags\":2")},
         {"FR Passive Sessions must have a local port.", "", ""},
         0,
         ""},
        {"host not in the map",
         {row(2.0, "open", active("nowhere"))},
         {"Unable to get FR nodes from Remote Address.", "", ""},
         0,
         ""},
        {"data while closing",
         {row(2.0, "open", active()), row(3.0, "close"), row(3.0, "send", "\"size\":1")},
         {"Unable to send packet (", "", ""},
         0,
         ""},
        {"request type 5", {}, {"Invalid request type (5) in packet (", "", ""}, 5, "cli"},
        {"open request from a caller not in the map",
         {},
         {"Unable to get FR nodes from Remote Address.", "", ""},
         TpalC_Fr_Req_Open,
         "ghost"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        // In the frame cases cli has an empty script, so the listener on port 80 is still free at
        // 3. The open request from "ghost" therefore finds a session and fails at the address
        // lookup instead.
        if (c.frame_type != 0)
            tpt::at_time("srv.probe", 3.0, [c] {
                // Passing c_str() is fine here because setup_frame copies both addresses into the
                // packet.
                tm_fr_deliver("srv", setup_frame(c.frame_type, c.frame_from.c_str(), "srv", 7, 80), -1, 3.0);
            });
        tpt::Outcome r = run(net({{"srv", {row(1.0, "open", kListen)}}, {"cli", c.cli_script}}), {});
        ASSERT_EQ(r.result.status, 1) << r.result.error;
        // Asserted rather than expected, since the checks below index into these lines.
        ASSERT_EQ(r.result.fatal_lines.size(), 4u) << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(r.result.fatal_lines[0], heading);
        // rfind with position 0 tests for a prefix. Messages such as "Unable to send packet (" go
        // on with a value in the parentheses that the test does not fix.
        EXPECT_EQ(r.result.fatal_lines[1].rfind(c.fatal[0], 0), 0u) << r.result.fatal_lines[1];
        EXPECT_EQ(r.result.fatal_lines[2], "");
    }
    // A TPAL module of kind "queue".
    tm_reset();
    const std::string q =
        "{\"name\":\"t\",\"node_models\":{\"q\":{\"modules\":[{\"name\":\"tpal\",\"kind\":\"queue\","
        "\"process model\":\"tpal_v3\",\"attributes\":{\"Address\":\"q\"}},{\"name\":\"frad\","
        "\"process model\":\"frad_test_layer\"}],\"streams\":[{\"src\":\"tpal\",\"src stream\":0,"
        "\"dest\":\"frad\",\"dest stream\":0},{\"src\":\"frad\",\"src stream\":0,\"dest\":\"tpal\","
        "\"dest stream\":0}]}},\"attributes\":{\"duration\":5.0},\"nodes\":[{\"name\":\"q\",\"model\":\"q\"}]}";
    tpt::Outcome r = run(q, {});
    ASSERT_EQ(r.result.status, 1) << r.result.error;
    EXPECT_EQ(r.result.fatal_lines,
              (std::vector<std::string>{heading, "Reason: The \"tpal_intf_fr\" process model should be",
                                        "        contained within a processor module.", ""}));
}

// The registry's "SAP" names the newest live session's SAP, after that
// session has ended the newest remaining one's, after the last one an int
// holding -1, which a write then changes without touching a freed record.
TEST_F(TpalIntfFr, RegistrySapFollowsTheNewestLiveSession) {
    // Static, so that the hook can use it without a capture; it outlives the test and is cleared
    // first in case the test runs again in the same process.
    static std::vector<std::string> seen;
    seen.clear();
    tm_hooks()["cli.probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            // The first call just sets the three times, which fall between the script's steps:
            // both sessions open at 3.5, the newer one closed at 4.5, both closed at 5.5.
            for (double t : {3.5, 4.5, 5.5}) prim_intrpt_schedule_self(t, 0);
            return;
        }
        void *addr = nullptr;
        // The call yields the address of the state variable, not its value, hence the extra
        // dereference to reach the application's session list.
        prim_ima_obj_svar_get(kt::mod("app"), "sessions", &addr);
        PrgT_List *sessions = *static_cast<PrgT_List **>(addr);
        int *sap = tm_fr_sap_ptr("cli");
        std::string line;
        for (int i = 0; i < prim_prg_list_size(sessions); ++i) {
            TpalT_Fr_Session *s = nullptr;
            prim_ici_attr_get(static_cast<TmT_Tpal_App_Session *>(prim_prg_list_access(sessions, i))->req, "Session ID",
                              &s);
            // Compares addresses, not values: the sessions may well hold the same SAP number, so
            // just the location tells which record the registry points into.
            if (sap == &s->sap) line = "session " + std::to_string(i);
        }
        if (line.empty()) {
            line = "value " + std::to_string(*sap);
            *sap = 99;
        }
        seen.push_back(line);
    };
    Host srv{"srv", {row(1.0, "open", kListen), row(1.0, "open", "\"protocol\":\"fr\",\"local port\":81,\"flags\":2")}};
    // The newer session is closed first, so the registry's pointer has to go back to the older one
    // instead of simply staying where it is.
    Host cli{"cli",
             {row(2.0, "open", active("srv", 80, 7)), row(3.0, "open", active("srv", 81, 8)),
              row(4.0, "close", "\"session\":1"), row(5.0, "close", "\"session\":0")}};
    tpt::Outcome r = run(net({srv, cli}), {});
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(seen, (std::vector<std::string>{"session 1", "session 0", "value -1"})) << kt::joined(r.journal);
}

// The search from the counter skips held ports and wraps from 999999 to 0.
TEST_F(TpalIntfFr, EphemeralPortSearchWraps) {
    PrgT_List *sessions = prim_prg_list_create();
    // The entry lives on the stack and the list just borrows it, so it must outlive the list's use
    // and must not be freed with it.
    TpalT_Fr_Session held{};
    held.local_port = 1;
    prim_prg_list_insert(sessions, &held, PRGC_LISTPOS_TAIL);
    int cur = 0;
    // Port 0 is free and the counter moves past it; the next call finds 1 held and gives 2. A port
    // that is handed out counts as held only once a session in the list has it, which is why 0 and
    // 2 can come up again after the wrap.
    EXPECT_EQ(tpal_fr_ephemeral_port(sessions, &cur), 0);
    EXPECT_EQ(tpal_fr_ephemeral_port(sessions, &cur), 2);
    cur = 999999;
    EXPECT_EQ(tpal_fr_ephemeral_port(sessions, &cur), 999999);
    EXPECT_EQ(tpal_fr_ephemeral_port(sessions, &cur), 0);
    EXPECT_EQ(tpal_fr_ephemeral_port(sessions, &cur), 2);
    prim_prg_list_destroy(sessions);
}

// The map in subnets, its traces and print, and the diagnostic print.
TEST_F(TpalIntfFr, AddressMapAndDiagnostics) {
    static std::vector<std::string> seen;
    seen.clear();
    tpt::at_time("n.probe", 3.0, [] {
        auto text = [](const TpalT_Fr_Map_Entry *e) {
            return e == nullptr
                       ? std::string("null")
                       : std::string(e->tpal_addr) + "|" + e->hier_name + "|" + (e->node_name ? e->node_name : "none");
        };
        // The entry for n has the address "n" and the hierarchy ".lan.campus", which starts with a
        // dot itself. A lookup by name needs a further dot between them, so "n..lan.campus" is
        // found and "n.lan.campus" is not.
        for (const char *q : {"Unspecified TPAL Host", "n..lan.campus", "n.lan.campus", "top"})
            seen.push_back(std::string(q) + " -> " + text(tpal_fr_addr_from_name(q)));
        // This direction takes the bare TPAL address, without the hierarchy.
        for (const char *d : {"n", "zz"}) seen.push_back(std::string(d) + " -> " + text(tpal_fr_addr_to_name(d)));
        std::fflush(stdout);
        // The markers let the test cut each print out of the captured standard output, and the
        // flushes around them push out what stdio has buffered.
        std::printf("<map>");
        tpal_fr_addr_map_print();
        std::printf("</map>");
        PrgT_List *found = prim_prg_list_create();
        // Searches the process registry for the interface in the probe's own node, the parent of
        // the probe module. The list of arguments ends with a null that is cast to a pointer,
        // because a plain NULL may be passed as an integer in a variable argument list.
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid,
                                prim_topo_parent(prim_id_self()), "FR appl name", NmuPrC_String, "tpal",
                                (const char *)NULL);
        Prohandle pro{0, 0};
        if (prim_prg_list_size(found) > 0)
            nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "process handle",
                            NmuPrC_Prohandle, &pro);
        prim_prg_list_destroy(found);
        std::printf("<diag>");
        prim_pro_diag(pro);
        std::printf("</diag>");
        std::fflush(stdout);
    });
    Host n{"n", {row(1.0, "open", kListen), row(2.5, "send", "\"size\":100")}};
    // The OPEN uses the same double-dot form that the lookup by name accepts.
    Host top{"top", {row(2.0, "open", active("n..lan.campus", 80, 7))}};
    const std::string subnets =
        ",\"subnets\":[{\"name\":\"campus\",\"subnets\":[{\"name\":\"lan\",\"nodes\":[" + node_json(n) + "]}]}]";
    tpt::Outcome r = run(net({top}, subnets));
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Unspecified TPAL Host -> Unspecified TPAL Host||none",
                        "n..lan.campus -> n|.lan.campus|n",
                        "n.lan.campus -> null",
                        "top -> top||top",
                        "n -> n|.lan.campus|n",
                        "zz -> null",
                    }));
    EXPECT_TRUE(has(r.odb, "FR node: (VMC_NIL)")) << kt::joined(r.odb);
    EXPECT_TRUE(has(r.odb, "FR node: (top)"));
    EXPECT_TRUE(has(r.odb, "FR address: (n)"));
    EXPECT_TRUE(has(r.odb, "Tpal Address n: The FR Node name is n"));
    const size_t a = r.out.find("<map>"), b = r.out.find("</map>");
    ASSERT_NE(b, std::string::npos);
    // 5 is the length of "<map>", so the cut starts right after the marker.
    const std::string map = r.out.substr(a + 5, b - a - 5);
    // The entry for the unspecified host must open the print. The two hosts may follow in either
    // order, and n is printed here with a single dot.
    EXPECT_EQ(map.find("TPAL to IP address map:\nTPAL \"Unspecified TPAL Host\" = FR (VMC_NIL)\n"), 0u) << map;
    EXPECT_NE(map.find("TPAL \"n.lan.campus\" = FRAD (n)\n"), std::string::npos) << map;
    EXPECT_NE(map.find("TPAL \"top\" = FRAD (top)\n"), std::string::npos) << map;
    const std::vector<std::string> diags = tpt::diag_texts(r.out);
    ASSERT_EQ(diags.size(), 1u);
    const std::string &d = diags[0];
    // The text is checked in three pieces, because the session pointer and the application's
    // number in between change from run to run. This first piece must stand at the very start.
    EXPECT_EQ(d.find("====================\n TPAL Frame Relay interface\n====================\nTPAL address: (n)\n"
                     "\nTotal bits sent: 100\nTotal packets sent: 1\n"
                     "Total bits received: 0\nTotal packets received: 0\n\n(1) Active Sessions:\n"
                     "Session Pointer address is 0X"),
              0u)
        << d;
    EXPECT_NE(d.find(".  Session pointer state is XFER\nApplication ("), std::string::npos) << d;
    // Seen from n, the remote side is top with the local port 7 of its OPEN. The closing rule is
    // 94 underscores.
    EXPECT_NE(d.find(" through stream 0; Remote TPAL Address top; Remote Port 7: \n"
                     "                                    Local TPAL Address n\n"
                     "\t\t\t\t\t\t\t\t\t Local Port Number 80\nSession Pointer SAP value is -1\n" +
                     std::string(94, '_') + "\n"),
              std::string::npos)
        << d;
}

}  // namespace
