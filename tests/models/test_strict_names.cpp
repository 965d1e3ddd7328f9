// The strict mode for names inside formats, as a model meets it: a field or
// ICI attribute that the format does not define, any named field of an
// unformatted packet, and a packet or ICI format that does not exist end
// the run under strict mode, the first line naming the process model, the
// format and the name; without it the same call answers as it always has
// (0 or NULL) and the run goes on. Asking first never ends a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gna_support.h"
#include "kcore.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "run.h"
#include "tpal_support.h"

namespace {

class StrictNames : public mt::FreshLibrary {};

// What a case's call made; the process's release at the end of the run
// destroys it, whether the call returned or ended the run.
struct Held {
    Ici *ici = nullptr;
    Packet *pk = nullptr;
};

// Runs one tm_hook module "m" whose first invocation makes the call and
// journals its answer.
simk::RunResult run_call(int (*call)(Held &)) {
    static Held held;
    static int (*the_call)(Held &);
    held = Held{};
    the_call = call;
    tm_hooks()["m"] = [](TmHookCtx &c) {
        if (c.invocation == 0) kt::note("answer " + std::to_string(the_call(held)));
    };
    tm_hooks()["m:release"] = [](TmHookCtx &) {
        prim_ici_destroy(held.ici);
        prim_pk_destroy(held.pk);
        held = Held{};
    };
    kt::Scenario s;
    s.module("m");
    return simk::run(mt::with_model_library(s.text()));
}

// An application's slips, each on a format of the model library.
TEST_F(StrictNames, AnUnknownNameEndsTheRunOnlyUnderStrictMode) {
    const struct {
        const char *what;
        int (*call)(Held &);
        std::string first_line, op;
    } cases[] = {
        {"a misspelt attribute read from a request",
         [](Held &h) {
             h.ici = prim_ici_create(TpalC_Req_Ici_Format);
             const char *service = nullptr;
             return prim_ici_attr_get(h.ici, "Servce", &service);
         },
         R"(tm_hook read ICI attribute "Servce" of format "tpal_req")", "prim_ici_attr_get"},
        {"an attribute set that the format lacks",
         [](Held &h) {
             h.ici = prim_ici_create("ip_arp_req_v4");
             return prim_ici_attr_set(h.ici, "dest_addr", 1);
         },
         R"(tm_hook set ICI attribute "dest_addr" of format "ip_arp_req_v4")", "prim_ici_attr_set"},
        {"a field read from an unformatted packet",
         [](Held &h) {
             h.pk = prim_pk_create(8);
             int command = -1;
             return prim_pk_nfd_access(h.pk, GnaC_Fd_Command, &command);
         },
         R"(tm_hook read field "command" of an unformatted packet)", "prim_pk_nfd_access"},
        {"a misspelt field taken out of a packet",
         [](Held &h) {
             h.pk = prim_pk_create_fmt(GnaC_Pk_Format);
             int command = -1;
             return prim_pk_nfd_get(h.pk, "comand", &command);
         },
         R"(tm_hook read field "comand" of format "gna")", "prim_pk_nfd_get"},
        {"a misspelt kept field name read from a packet",
         [](Held &h) {
             static PrimT_Nfd_Name name = PRIM_NFD_NAME("comand");
             h.pk = prim_pk_create_fmt(GnaC_Pk_Format);
             int command = -1;
             return prim_pk_nfd_access(h.pk, &name, &command);
         },
         R"(tm_hook read field "comand" of format "gna")", "prim_pk_nfd_access"},
        {"a kept field name set that the format lacks",
         [](Held &h) {
             static PrimT_Nfd_Name name = PRIM_NFD_NAME(TpalC_Req_Session_Id);
             h.pk = prim_pk_create_fmt(GnaC_Pk_Format);
             return prim_pk_nfd_set(h.pk, &name, 1);
         },
         R"(tm_hook set field "Session ID" of format "gna")", "prim_pk_nfd_set"},
        {"a field set that the format lacks",
         [](Held &h) {
             h.pk = prim_pk_create_fmt(GnaC_Pk_Format);
             return prim_pk_nfd_set(h.pk, TpalC_Req_Session_Id, 1);
         },
         R"(tm_hook set field "Session ID" of format "gna")", "prim_pk_nfd_set"},
        {"an ICI of a format that does not exist",
         [](Held &h) {
             h.ici = prim_ici_create("tpal_rqe");
             return h.ici != nullptr ? 1 : 0;
         },
         R"(tm_hook created an ICI of format "tpal_rqe")", "prim_ici_create"},
        {"a packet of a format that does not exist",
         [](Held &h) {
             h.pk = prim_pk_create_fmt("gan");
             return h.pk != nullptr ? 1 : 0;
         },
         R"(tm_hook created a packet of format "gan")", "prim_pk_create_fmt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        simk::strict_names_set(true);
        simk::RunResult r = run_call(c.call);
        EXPECT_EQ(r.status, 1);
        ASSERT_EQ(r.fatal_lines.size(), 3u) << kt::joined(r.fatal_lines);
        EXPECT_EQ(r.fatal_lines[0], "Unknown name under strict mode: " + c.first_line + ".");
        EXPECT_EQ(r.fatal_lines[1].rfind(c.op + ": ", 0), 0u) << r.fatal_lines[1];
        EXPECT_TRUE(tm_journal().empty()) << "the call did not return";

        tm_reset();
        kt::strict_names_off();
        r = run_call(c.call);
        EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
        EXPECT_EQ(kt::joined(tm_journal()), "answer 0\n");
        tm_reset();
    }
}

// Outside a run no process is current: the kernel is named, and the run's
// end is the exception the run loop would catch.
TEST_F(StrictNames, OutsideARunTheKernelIsNamed) {
    try {
        prim_ici_create("tpal_rqe");
        ADD_FAILURE() << "the creation returned";
    } catch (const simk::SimEnd &e) {
        ASSERT_FALSE(e.lines.empty());
        EXPECT_EQ(e.lines[0], R"(Unknown name under strict mode: the kernel created an ICI of format "tpal_rqe".)");
    }
}

// Under strict mode, asking whether a format has a name, which format an
// object has, or whether a packet carries one of a format answers and never
// ends the run; nor does a known name read into a variable of another kind.
TEST_F(StrictNames, AskingFirstNeverEndsTheRun) {
    tm_hooks()["m"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        Ici *req = prim_ici_create(TpalC_Req_Ici_Format);
        Packet *gna = prim_pk_create_fmt(GnaC_Pk_Format);
        Packet *bare = prim_pk_create(8);
        prim_pk_nfd_set(gna, GnaC_Fd_Command, TpalC_Command_Last_Packet);
        char ici_format[PRIMC_NAME_SIZE], pk_format[PRIMC_NAME_SIZE];
        prim_ici_format(req, ici_format);
        prim_pk_format(bare, pk_format);
        Packet *found = nullptr;
        int kind_mismatch = -1;
        const std::vector<std::pair<std::string, int>> answers = {
            {"attribute exists", prim_ici_attr_exists(req, "Servce")},
            {"field is set (format lacks it)", prim_pk_nfd_is_set(gna, "comand")},
            {"field is set (unformatted)", prim_pk_nfd_is_set(bare, GnaC_Fd_Command)},
            {"carried packet of an unknown format", prim_pk_encap_pk_get(gna, "gan", &found)},
            {"pointer attribute read as an integer", prim_ici_attr_get(req, TpalC_Req_Session_Id, &kind_mismatch)},
            {"command of a packet without one", tpal_intf_pk_command(bare)},
            {"command of a packet with one", tpal_intf_pk_command(gna)},
        };
        for (const auto &[what, answer] : answers) kt::note(what + " " + std::to_string(answer));
        kt::note(std::string("formats \"") + ici_format + "\" \"" + pk_format + "\"");
        prim_ici_destroy(req);
        prim_pk_destroy(gna);
        prim_pk_destroy(bare);
    };
    kt::Scenario s;
    s.module("m");
    ASSERT_TRUE(simk::strict_names());
    const simk::RunResult r = simk::run(mt::with_model_library(s.text()));
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(kt::joined(tm_journal()),
              "attribute exists 0\n"
              "field is set (format lacks it) 0\n"
              "field is set (unformatted) 0\n"
              "carried packet of an unknown format 0\n"
              "pointer attribute read as an integer 0\n"
              "command of a packet without one 0\n"
              "command of a packet with one 5\n"
              "formats \"tpal_req\" \"\"\n");
}

}  // namespace
