// The scripted TPAL tm_tpal_script under the scripted application
// tpal_test_app, in "tpal_script_host" nodes (tests/data/scenarios/
// tpal_script_host.json: applications a and b and a hook module c, each
// wired to the scripted "tpal" both ways, on its streams 0, 1 and 2): what
// it records of every request and packet, how it answers by its script,
// and that its sessions' "tpal_ind" ICIs go when their sessions end.
#include <cstdio>
#include <string>
#include <vector>

#include "gna_support.h"
#include "ici.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "tm_hooks.h"
#include "tpal_scenario.h"
#include "tpal_support.h"

namespace {

// A script row of tpal_test_app.
std::string row(double time, const std::string &action, const std::string &more = "") {
    // The time is written with six decimals, so row(1.5, "close") gives
    // {"time":1.500000,"action":"close"}. The extra text is spliced in as it stands and must be
    // JSON members without braces or a leading comma.
    char t[32];
    std::snprintf(t, sizeof t, "%.6f", time);
    return std::string("{\"time\":") + t + ",\"action\":\"" + action + "\"" + (more.empty() ? "" : "," + more) + "}";
}
// Members for an "open" row. No flags are given, and the requests made from it are journaled with
// flags=1, the active case.
const std::string kActive = "\"protocol\":\"tcp\",\"host\":\"srv\",\"remote port\":80";

// Joins finished JSON objects into an array; no rows give "[]", which is a valid empty script.
std::string list(const std::vector<std::string> &rows) {
    std::string text;
    for (const auto &r : rows) text += (text.empty() ? "" : ",") + r;
    return "[" + text + "]";
}

// One node "n": the rows of a, b and the scripted TPAL, and more values of
// the TPAL module (JSON members).
std::string net(const std::vector<std::string> &a, const std::vector<std::string> &b,
                const std::vector<std::string> &tpal, const std::string &tpal_more = "", const std::string &a_more = "",
                double duration = 10.0) {
    // The data directory is a string literal joined at compile time. The extra members follow the
    // script of their module after a comma, which is left out when there are none, since a
    // trailing comma would break the JSON. Module c gets no values here because the tests drive it
    // through its hook.
    return "{\"name\":\"t\",\"include\":[\"" PMSIM_TEST_DATA_DIR
           "/scenarios/tpal_script_host.json\"],\"attributes\":{\"duration\":" +
           std::to_string(duration) +
           "},\"nodes\":[{\"name\":\"n\",\"model\":\"tpal_script_host\",\"modules\":{\"a\":{\"script\":" + list(a) +
           (a_more.empty() ? "" : "," + a_more) + "},\"b\":{\"script\":" + list(b) +
           "},\"tpal\":{\"script\":" + list(tpal) + (tpal_more.empty() ? "" : "," + tpal_more) + "}}}]}";
}

// The attributes of a "tpal_req" of tpal_test_app in a request line.
std::string req_attrs(const std::string &raddr, int rport, int lport, int flags, bool sid) {
    // The session type follows from the passive bit: flags 1 gives 1 and flags 2 gives 2. The
    // session id is null in an OPEN, because the line is journaled before the id is written back,
    // and set in the later requests of that session. Protocol, service and the remaining
    // attributes are fixed, so requests with other values need their line spelled out.
    return "Protocol=tcp Remote Address=" + raddr + " Service=null Remote Port=" + std::to_string(rport) +
           " Local Port=" + std::to_string(lport) + " flags=" + std::to_string(flags) +
           " Sess Type=" + ((flags & TpalC_Flag_Passive) ? "2" : "1") +
           " Application ID=set Application Type=-1 RSVP Parameters=null Type of Service=0 AAL Type=0 "
           "Transport ID=null Session ID=" +
           (sid ? "set" : "null");
}
// The time is passed as text because the journal prints it in short form, "1" or "1.5". In the
// cases below code 1 is an OPEN, 2 a CLOSE, 3 an ABORT and 4 a registration. The session is the
// number given by the scripted TPAL, which counts from 1 over both applications.
std::string req(const std::string &t, int code, int session, const std::string &attrs) {
    return "n.tpal req at " + t + ": code " + std::to_string(code) + " session " + std::to_string(session) + " " +
           attrs;
}
// What tpal_test_app journals of a "tpal_ind": its session (by "Session
// ID") and application session (by "Application ID").
std::string ind(int app_session, int sess_type, const std::string &raddr, int rport) {
    // One number serves for both places, so an indication that carried the session id of another
    // session would not match. It is the application's own count from 0: the session that the TPAL
    // calls 2 is session 0 of application b when b opened it first.
    const std::string s = std::to_string(app_session);
    return ": session " + s + " app " + s + " sess type " + std::to_string(sess_type) + " app type -1 raddr " + raddr +
           " rport " + std::to_string(rport) + " flags 0";
}
const std::string kSrvInd = ind(0, 1, "srv", 80);
// The line has no module prefix, so the cases add "n.a " themselves. It already shows the session
// id as set, because the application notes it after the OPEN has returned.
const std::string kOpenSrv = "open 0: tid null sid set raddr srv const no rport 80 lport -1 aal 0";

class TpalScript : public mt::FreshLibrary {};

struct Case {
    const char *name;
    // The script rows of the two applications and of the scripted TPAL, each made by row() or
    // written as raw JSON.
    std::vector<std::string> a, b, tpal;
    // Further JSON members for the TPAL module and for application a; empty for none.
    std::string tpal_more, a_more;
    // The complete journal in order, so a missing, additional or misplaced line fails the case.
    std::vector<std::string> journal;
};

// Each action answered as scripted, each request and packet journaled, the
// "Session ID" written back for every OPEN (the application's "sid set",
// and each indication naming the session whose write-back it carries), and
// nothing left at the end (the run's leak counters and the fixture).
TEST_F(TpalScript, AnswersAndRecordsAsScripted) {
    // The indication codes follow the script: "open ind" gives 18, "open conf" 20, "close ind" 66,
    // "close conf" 68 and "open fail" 130; a "close ind" that answers a forced ABORT arrives as
    // 130 too. Data rows are in bytes while the application notes bits, so 20 bytes appear as 160,
    // and command -99 stands where the row set no such field. The first request line is written
    // out in full and so checks the helper used by the others.
    const Case cases[] = {
        {"an active OPEN confirmed at once, three packets and a CLOSE answered after it",
         {row(1, "open", kActive), row(2, "send", "\"count\":3,\"size\":100"), row(3, "close")},
         {},
         {R"({"action":"close ind","after":1,"on":"close"})"},
         "",
         "",
         {"n.tpal req at 1: code 1 session 1 Protocol=tcp Remote Address=srv Service=null Remote Port=80 "
          "Local Port=-1 flags=1 Sess Type=1 Application ID=set Application Type=-1 RSVP Parameters=null "
          "Type of Service=0 AAL Type=0 Transport ID=null Session ID=null",
          "n.a " + kOpenSrv, "n.a ind 20 at 1" + kSrvInd,
          "n.tpal pk at 2: session 1 strm 0 bytes 100 format gna command=0",
          "n.tpal pk at 2: session 1 strm 0 bytes 100 format gna command=0",
          "n.tpal pk at 2: session 1 strm 0 bytes 100 format gna command=0",
          req("3", 2, 1, req_attrs("srv", 80, -1, 1, true)), "n.a ind 66 at 3" + kSrvInd}},
        {"an OPEN failed by the script; nothing more of that session, the next one confirmed",
         {row(1, "open", kActive), row(1.5, "open", kActive)},
         {},
         {R"({"action":"open fail","after":1,"on":"open"})", R"({"action":"data","time":2,"session":1,"bytes":10})",
          R"({"action":"data","time":2,"bytes":20})"},
         "",
         "",
         {req("1", 1, 1, req_attrs("srv", 80, -1, 1, false)), "n.a " + kOpenSrv,
          "n.a ind 130 at 1" + ind(0, 1, "null", -1), req("1.5", 1, 2, req_attrs("srv", 80, -1, 1, false)),
          "n.a open 1: tid null sid set raddr srv const no rport 80 lport -1 aal 0",
          "n.a ind 20 at 1.5" + ind(1, 1, "srv", 80),
          "n.a packet at 2: bits 160 command -99 created 2" + ind(1, 1, "srv", 80)}},
        {"a passive OPEN: no confirmation, its OPEN indication, data with a field, a close confirmation",
         {row(1, "open", "\"protocol\":\"tcp\",\"local port\":21,\"flags\":2")},
         {},
         {R"({"action":"open ind","time":2,"remote address":"peer","remote port":1234})",
          R"({"action":"data","time":2,"bytes":50,"fields":[{"field":"command","value":5}]})",
          R"({"action":"close conf","time":3})", R"({"action":"data","time":4,"bytes":1})"},
         "",
         "",
         {req("1", 1, 1, req_attrs("Unspecified TPAL Host", -1, 21, 2, false)),
          "n.a open 0: tid null sid set raddr Unspecified TPAL Host const yes rport -1 lport 21 aal 0",
          "n.a ind 18 at 2" + ind(0, 2, "peer", 1234),
          "n.a packet at 2: bits 400 command 5 created 2" + ind(0, 2, "peer", 1234),
          "n.a ind 68 at 3" + ind(0, 2, "peer", 1234)}},
        {"an ABORT answered with 130 in the same instant, and no row of that session after it",
         {row(1, "open", kActive), row(2, "abort", "\"forced\":true"), row(2.5, "send", "\"size\":10")},
         {},
         {R"({"action":"close ind","after":1,"on":"abort"})", R"({"action":"data","time":3,"session":1,"bytes":10})"},
         "",
         "",
         {req("1", 1, 1, req_attrs("srv", 80, -1, 1, false)), "n.a " + kOpenSrv, "n.a ind 20 at 1" + kSrvInd,
          req("2", 3, 1, req_attrs("srv", 80, -1, 1, true)), "n.a ind 130 at 2" + kSrvInd,
          "n.tpal pk at 2.5: session 1 strm 0 bytes 10 format gna command=0"}},
        {"a server registration's line, and data after it",
         {row(1, "open", kActive), row(2, "register",
                                       "\"protocol\":\"tcp\",\"service\":\"ftp\",\"port\":21,\"popularity\":2.5,"
                                       "\"server type\":1")},
         {},
         {R"({"action":"data","after":1,"on":"reg","bytes":3,"format":"none"})"},
         "",
         "",
         {req("1", 1, 1, req_attrs("srv", 80, -1, 1, false)), "n.a " + kOpenSrv, "n.a ind 20 at 1" + kSrvInd,
          "n.tpal req at 2: code 4 session 0 Protocol=tcp Service Name=ftp Port=21 Popularity=2.5 Server Type=1",
          "n.a packet at 2: bits 24 command -99 created 2" + kSrvInd}},
        {"\"after\" rows count their own kind; \"session\" or the latest; two applications",
         {row(1, "open", kActive), row(2, "send", "\"count\":2,\"size\":10")},
         {row(1.5, "open", "\"protocol\":\"tcp\",\"host\":\"other\",\"remote port\":7"),
          row(2.5, "send", "\"size\":20")},
         {R"({"action":"open conf","after":2,"on":"open"})", R"({"action":"open conf","time":1.25,"session":1})",
          R"({"action":"data","after":2,"on":"data","session":2,"bytes":30})",
          R"({"action":"close ind","after":3,"on":"data"})"},
         "",
         "",
         {req("1", 1, 1, req_attrs("srv", 80, -1, 1, false)), "n.a " + kOpenSrv, "n.a ind 20 at 1.25" + kSrvInd,
          req("1.5", 1, 2, req_attrs("other", 7, -1, 1, false)),
          "n.b open 0: tid null sid set raddr other const no rport 7 lport -1 aal 0",
          "n.b ind 20 at 1.5" + ind(0, 1, "other", 7), "n.tpal pk at 2: session 1 strm 0 bytes 10 format gna command=0",
          "n.tpal pk at 2: session 1 strm 0 bytes 10 format gna command=0",
          "n.b packet at 2: bits 240 command -99 created 2" + ind(0, 1, "other", 7),
          "n.tpal pk at 2.5: session 2 strm 1 bytes 20 format gna command=0",
          "n.b ind 66 at 2.5" + ind(0, 1, "other", 7)}},
        {"\"confirm opens\" off: an active OPEN no row answers stays unanswered",
         {row(1, "open", kActive), row(2, "close")},
         {},
         {},
         "\"confirm opens\":false",
         "",
         {req("1", 1, 1, req_attrs("srv", 80, -1, 1, false)), "n.a " + kOpenSrv,
          req("2", 2, 1, req_attrs("srv", 80, -1, 1, true))}},
        {"the application destroys the \"tpal_ind\" of the CLOSE indication itself",
         {row(1, "open", kActive), row(2, "close")},
         {},
         {R"({"action":"close ind","after":1,"on":"close"})"},
         "",
         "\"destroy indication ICI on close\":1",
         {req("1", 1, 1, req_attrs("srv", 80, -1, 1, false)), "n.a " + kOpenSrv, "n.a ind 20 at 1" + kSrvInd,
          req("2", 2, 1, req_attrs("srv", 80, -1, 1, true)), "n.a ind 66 at 2" + kSrvInd}},
    };
    // In the case with two applications the "after" counts run over all sessions. The second
    // packet at 2 sets off the 30 bytes for session 2, seen by b as 240 bits. The packet b sends
    // at 2.5 is the third, and its "close ind" names no session, so it ends the latest one, again
    // session 2.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        tpt::Outcome r = tpt::run(net(c.a, c.b, c.tpal, c.tpal_more, c.a_more));
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        // The journal is compared even where rows are expected to do nothing: a "data" row for a
        // session that has failed or been aborted must leave no line.
        EXPECT_EQ(r.journal, c.journal) << kt::joined(r.journal);
    }
}

// The live ICIs, journaled by the hook module c at each of the times.
void ici_count_at(std::vector<double> times) {
    // The times are captured by value because the hook runs long after this function has returned.
    tm_hooks()["c"] = [times](TmHookCtx &ctx) {
        if (ctx.invocation == 0) {
            // The first activation only sets the timers and returns, so one count is noted per
            // given time and none at the start.
            for (double t : times) prim_intrpt_schedule_self(t, 0);
            return;
        }
        kt::note("ICIs " + std::to_string(simk::icis_in_use()));
    };
}

// Every way a session ends retires its "tpal_ind" once the ending
// indication is delivered: half a second later only the application's
// "tpal_req" is alive (two ICIs before). A session left open keeps it to
// the end of the run, when the release hook destroys it.
TEST_F(TpalScript, IndicationIcisGoWithTheirSessions) {
    // The line is only the beginning of the expected journal line; the session details that follow
    // it are left to the test above.
    struct End {
        const char *name;
        std::vector<std::string> a, tpal;
        const char *line;
    };
    // Each ending happens at 2, between the two counts at 1.5 and 2.5. The application's ABORT has
    // no script row, so its 130 comes from the model itself. The last entry merely sends data and
    // serves as the contrast.
    const End ends[] = {
        {"close ind", {row(1, "open", kActive)}, {R"({"action":"close ind","time":2})"}, "n.a ind 66 at 2"},
        {"close conf", {row(1, "open", kActive)}, {R"({"action":"close conf","time":2})"}, "n.a ind 68 at 2"},
        {"abort ind", {row(1, "open", kActive)}, {R"({"action":"abort ind","time":2})"}, "n.a ind 130 at 2"},
        {"open fail", {row(1, "open", kActive)}, {R"({"action":"open fail","time":2})"}, "n.a ind 130 at 2"},
        {"application's ABORT", {row(1, "open", kActive), row(2, "abort")}, {}, "n.a ind 130 at 2"},
        {"still open", {row(1, "open", kActive)}, {R"({"action":"data","time":2,"bytes":1})"}, "n.a packet at 2"},
    };
    for (const End &e : ends) {
        SCOPED_TRACE(e.name);
        tm_reset();
        // The hook is installed for each run anew, after the reset.
        ici_count_at({1.5, 2.5});
        // Automatic confirmation is off, so the row or the ABORT at 2 is what the session receives
        // first.
        tpt::Outcome r = tpt::run(net(e.a, {}, e.tpal, "\"confirm opens\":false"));
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        // A session that ended has 2 ICIs at 1.5 and 1 at 2.5, so each line appears once. One left
        // open has 2 at both times, so the first line appears twice and the second not at all.
        const bool open = std::string(e.name) == "still open";
        EXPECT_TRUE(tpt::has(r.journal, e.line)) << kt::joined(r.journal);
        EXPECT_EQ(tpt::count(r.journal, "ICIs 2"), open ? 2 : 1) << kt::joined(r.journal);
        EXPECT_EQ(tpt::count(r.journal, "ICIs 1"), open ? 0 : 1) << kt::joined(r.journal);
    }
}

// The set fields of a "gna" packet, " <name>=<value>" each.
std::string gna_fields(Packet *pk) {
    std::string text;
    // The order of the fields is that of the package's table, not the order in which they were
    // set, so the text is the same for any sender.
    for (int k = 0; k < GnaI_Pk_Field_Count; ++k) {
        int v = 0;
        // The value is read only when the field is set; an unset field leaves no trace in the
        // text.
        if (prim_pk_nfd_is_set(pk, GnaI_Pk_Fields[k].name) && prim_pk_nfd_access(pk, GnaI_Pk_Fields[k].name, &v))
            text += std::string(" ") + GnaI_Pk_Fields[k].name + "=" + std::to_string(v);
    }
    return text;
}

// The hook module c as an application: it finds its TPAL through the
// process registry, opens, sends a "gna" packet with both fields and an
// unformatted one, and journals what it receives: the scripted TPAL sets
// the fields a "data" row gives and sends unformatted packets as asked;
// it journals every field an application set.
TEST_F(TpalScript, DataRowsSetFieldsAndPacketsShowTheirs) {
    // Static because two hooks without captures share it: the main hook creates the request and
    // the release hook destroys it.
    static Ici *req = nullptr;
    tm_hooks()["c"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) {
            // The opening waits until 1, by when the scripted TPAL must have entered itself in the
            // process registry, where it is looked up below.
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        // Packets and indications are dealt with first and return; whatever is left is taken for
        // the timer that opens the session. Another kind of interrupt would need its own branch
        // here, or it would open a second session and overwrite the request.
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
            Packet *pk = prim_pk_get(prim_intrpt_strm());
            char format[PRIMC_NAME_SIZE];
            prim_pk_format(pk, format);
            // An unformatted packet reports an empty format name, and its fields are not asked
            // for.
            const bool gna = std::string(format) == GnaC_Pk_Format;
            kt::note("c got \"" + std::string(format) + "\" bits " +
                     std::to_string((long long)prim_pk_total_size_get(pk)) + (gna ? gna_fields(pk) : ""));
            // The receiver owns the packet and has to destroy it, or it would still be alive at
            // the end of the run.
            prim_pk_destroy(pk);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_REMOTE) {
            kt::note("c ind " + std::to_string(prim_intrpt_code()));
            return;
        }
        // Stays invalid unless exactly one process matches, so an ambiguous search is not settled
        // by picking the first.
        Objid tpal = PRIMC_OBJID_INVALID;
        PrgT_List *found = prim_prg_list_create();
        // The search is limited to this module's own node, the parent of the module. The cast on
        // the closing NULL matters: in a variable argument list a bare NULL may be passed as an
        // integer of another size than the pointer the callee reads.
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid,
                                prim_topo_parent(prim_id_self()), "protocol", NmuPrC_String, "tpal",
                                (const char *)NULL);
        if (prim_prg_list_size(found) == 1)
            nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "module id",
                            NmuPrC_Objid, &tpal);
        prim_prg_list_destroy(found);
        // Only the protocol, address and flags are set, so the journal shows the values of the
        // untouched attributes: ports of -1, null texts and a session type of 0.
        req = prim_ici_create(TpalC_Req_Ici_Format);
        prim_ici_attr_set(req, TpalC_Req_Protocol, (void *)"udp");
        prim_ici_attr_set(req, TpalC_Req_Remote_Address, (void *)"far");
        prim_ici_attr_set(req, TpalC_Req_Flags, TpalC_Flag_Active);
        // The request has to be installed before the interrupt is sent, since the interrupt
        // carries whichever ICI is installed at that moment.
        prim_ici_install(req);
        // A forced interrupt runs the TPAL inside this call, so the session id can be read on the
        // next lines. The confirmation arrives after this activation has finished: the journal has
        // "c sid set" before "c ind 20".
        prim_intrpt_force_remote(TpalC_App_Open, tpal);
        void *sid = nullptr;
        prim_ici_attr_get(req, TpalC_Req_Session_Id, &sid);
        kt::note(std::string("c sid ") + (sid ? "set" : "null"));
        // The 96 bits of bulk are journaled as 12 bytes, so the two fields add nothing to the
        // size. The bare packet of 4 bits shows that a fraction, 0.5 bytes, is kept.
        Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
        prim_pk_nfd_set(pk, GnaC_Fd_Service_Type, 3);
        prim_pk_nfd_set(pk, GnaC_Fd_Command, 1);
        prim_pk_bulk_size_set(pk, 96);
        // The application's stream 0 is wired to stream 2 of the TPAL, which is the number in the
        // journal.
        prim_pk_send(pk, 0);
        prim_pk_send(prim_pk_create(4), 0);
        // Uninstalled so that nothing sent later from this module carries the request along.
        prim_ici_install(nullptr);
    };
    // The request belongs to the application and lives until the release at the end of the run;
    // clearing the pointer leaves nothing stale for a later run.
    tm_hooks()["c:release"] = [](TmHookCtx &) {
        prim_ici_destroy(req);
        req = nullptr;
    };
    // The first row answers the OPEN, so its packet follows the confirmation; the value 2.0 is
    // accepted for an integer field because it is whole. The second row waits for the second
    // packet, the unformatted one, and its 5 bytes arrive as 40 bits with an empty format name.
    tpt::Outcome r = tpt::run(
        net({}, {},
            {R"({"action":"data","after":1,"on":"open","bytes":2,"fields":[{"field":"service type","value":7},)"
             R"({"field":"command","value":2.0}]})",
             R"({"action":"data","after":2,"on":"data","bytes":5,"format":"none"})"}));
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(r.journal, (std::vector<std::string>{
                             "n.tpal req at 1: code 1 session 1 Protocol=udp Remote Address=far Service=null "
                             "Remote Port=-1 Local Port=-1 flags=1 Sess Type=0 Application ID=null "
                             "Application Type=-1 RSVP Parameters=null Type of Service=0 AAL Type=0 "
                             "Transport ID=null Session ID=null",
                             "c sid set",
                             "c ind 20",
                             "c got \"gna\" bits 16 service type=7 command=2",
                             "n.tpal pk at 1: session 1 strm 2 bytes 12 format gna service type=3 command=1",
                             "n.tpal pk at 1: session 1 strm 2 bytes 0.5 format none",
                             "c got \"\" bits 40",
                         }))
        << kt::joined(r.journal);
}

// Scripts the model cannot follow end the run, naming the module, the row
// and what is wrong.
TEST_F(TpalScript, BadScriptsEndTheRun) {
    // A script that must be refused and the exact second line of the error.
    struct Bad {
        std::vector<std::string> tpal;
        std::string line;
    };
    // The first eight are wrong in themselves, whatever the applications do. The last two are well
    // formed and fail only when their row is due, which is why their messages name the action and
    // the time: at 0.5 the OPEN of 1 has not happened yet, and at 2 session 1 is the only one.
    const Bad bads[] = {
        {{R"({"action":"open confirm","time":1})"}, "row 0 of \"script\": unknown \"action\" \"open confirm\"."},
        {{R"({"action":"close ind","time":1,"after":1,"on":"open"})"},
         "row 0 of \"script\": give either \"time\" or \"after\"."},
        {{R"({"action":"close ind"})"}, "row 0 of \"script\": give either \"time\" or \"after\"."},
        {{R"({"action":"close ind","after":1,"on":"send"})"},
         "row 0 of \"script\": \"on\" \"send\" is none of open, close, abort, data, reg."},
        {{R"({"action":"data","time":3,"bytes":1,"fields":[{"field":"comand","value":1}]})"},
         "row 0 of \"script\": row 0 of \"fields\": \"comand\" is no field of \"gna\"."},
        {{R"({"action":"data","time":3,"bytes":1,"fields":[{"field":"command","value":1.5}]})"},
         "row 0 of \"script\": row 0 of \"fields\": the integer field \"command\" cannot hold 1.5."},
        {{R"({"action":"data","time":3,"bytes":1,"format":"tm_tick"})"},
         "row 0 of \"script\": \"format\" \"tm_tick\" is neither \"gna\" nor \"none\"."},
        {{R"({"action":"data","time":3})"}, "row 0 of \"script\": a \"data\" row needs \"bytes\", 0 or more."},
        {{R"({"action":"close ind","time":0.5})"},
         "row 0 of \"script\" (close ind) at 0.5: no session has been opened."},
        {{R"({"action":"close ind","time":2,"session":2})"}, "row 0 of \"script\" (close ind) at 2: no session 2."},
    };
    for (const Bad &b : bads) {
        SCOPED_TRACE(b.line);
        tm_reset();
        // Application a opens one session at 1 in every run, which the timing of the last two rows
        // relies on.
        tpt::Outcome r = tpt::run(net({row(1, "open", kActive)}, {}, b.tpal));
        ASSERT_EQ(r.result.status, 1);
        // Both lines are indexed below, so a shorter message has to stop the test here.
        ASSERT_GE(r.result.fatal_lines.size(), 2u) << kt::joined(r.result.fatal_lines);
        // The heading names the module by its path, node and module, so a model with several
        // scripted TPALs shows which script is wrong.
        EXPECT_EQ(r.result.fatal_lines[0], "Error in scripted TPAL (tm_tpal_script), module n.tpal:");
        EXPECT_EQ(r.result.fatal_lines[1], b.line);
    }
}

}  // namespace
