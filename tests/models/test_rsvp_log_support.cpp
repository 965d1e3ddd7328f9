// The RSVP log package: the six handles made once, every writer's entry
// against the expectations in data/rsvp_log_expected.txt (extracted from the
// message texts document by data/rsvp_log_expected_extract.py, not produced
// by the package), the converters, the debugger prints and the print
// procedures of the "rsvp" fields.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "log_text_expectations.h"
#include "model_test_support.h"
#include "nato.h"
#include "results.h"
#include "rsvp_log_support.h"

namespace {

// Reads the expectation file on the first call only and keeps the parsed map for the rest of the
// process, so returned references stay valid. Three kinds of key are looked up in it: a writer's
// name for its text, the name with ":handle" for the handle it writes to, and "handle:" with a
// handle's name for that handle's attributes.
const std::map<std::string, std::string> &expected_texts() {
    static const std::map<std::string, std::string> texts =
        mt::log_texts_read(PMSIM_TEST_DATA_DIR "/rsvp_log_expected.txt");
    return texts;
}

std::string filled(const std::string &key, const std::vector<std::string> &values) {
    return mt::log_text_filled(expected_texts(), key, values);
}

// Adds no set-up of its own. HandlesMadeOnce depends on starting with no RSVP handles made, so a
// test here must not rely on handles left by another one.
class RsvpLogSupport : public mt::FreshLibrary {};

// What one debugger run leaves behind: the simulation's result and the debugger's lines in the
// order the sink received them.
struct OdbRun {
    simk::RunResult result;
    std::vector<std::string> odb;
};

// Runs body once in a one-module simulation with the debugger on (trace
// label "rsvp"), collecting the debugger's lines.
OdbRun run_with_odb(const std::function<void()> &body) {
    // The sink lambda below captures nothing and can reach the output only through this static
    // pointer. It is set anew on each call and refers to that call's own vector, so two calls must
    // not overlap.
    static std::vector<std::string> *lines;
    OdbRun out;
    lines = &out.odb;
    // The key "r" has to match the module name given to the scenario below. Assigning to it
    // replaces the body of an earlier call, and the invocation check keeps the body from running
    // again if the module is invoked more than once.
    tm_hooks()["r"] = [body](TmHookCtx &c) {
        if (c.invocation == 0) body();
    };
    kt::Scenario s;
    s.module("r");
    simk::RunOptions o = mt::with_model_library(s.text());
    o.trace_labels = {"rsvp"};
    o.odb_sink = [](const std::string &l) { lines->push_back(l); };
    out.result = simk::run(o);
    // EXPECT is used because ASSERT can't be used in a function that returns a value. After a
    // failed run the caller still gets the lines collected so far.
    EXPECT_EQ(out.result.status, 0) << out.result.error << kt::joined(out.result.fatal_lines);
    return out;
}

// Debugger output is "*" before each major call, each major line as is and
// each minor line indented by two.
std::string major(const std::string &line) { return "*\n" + line + "\n"; }
// The newline is added after the text, so a text that ends in its own newline, such as "No
// outgoing interfaces.\n", expects an empty line after it.
std::string minor(const std::string &line) { return "  " + line + "\n"; }
// Ends each collected line with a newline, which gives the same shape as the strings built by
// major and minor. No lines give an empty string.
std::string joined_lines(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

// The 28 keys are 11 writers with a text and a ":handle" key each, which makes 22, plus 6
// "handle:" keys. A writer or handle added to the expectations changes this count.
TEST_F(RsvpLogSupport, ExpectationsCoverEveryWriterAndHandle) { EXPECT_EQ(expected_texts().size(), 28u); }

// Six handles with subject "RSVP", their classes, categories and fixed
// limits, made by the first call only; the second call adds none.
TEST_F(RsvpLogSupport, HandlesMadeOnce) {
    // Holds a pointer to the global handle, not a copy, because the table is built before the
    // handles are made and the ids must be read afterwards.
    struct HandleCase {
        const char *name;
        Loghandle *handle;
    };
    // The names also form the "handle:" keys of the expectation file, so they must be spelled as
    // they are there.
    const std::vector<HandleCase> cases = {
        {"rsvp_config_error_loghndl", &rsvp_config_error_loghndl},
        {"rsvp_protocol_error_loghndl", &rsvp_protocol_error_loghndl},
        {"rsvp_config_warn_loghndl", &rsvp_config_warn_loghndl},
        {"rsvp_results_warn_loghndl", &rsvp_results_warn_loghndl},
        {"rsvp_results_loghndl", &rsvp_results_loghndl},
        {"rsvp_protocol_warn_loghndl", &rsvp_protocol_warn_loghndl},
    };
    // Declared outside the simulation body so that the counts and ids can be compared after the
    // run has ended.
    size_t first = 0, second = 0, before = 0;
    std::vector<int> ids_first, ids_second;
    auto r = mt::log_run_in_sim("r", [&] {
        EXPECT_EQ(rsvp_log_handles_created(), 0);
        // Handles that exist before the package's first call are counted here, so the check below
        // is on the difference of 6 and not on the total.
        before = simk::log_handles().size();
        rsvp_notif_log_handles_init();
        first = simk::log_handles().size();
        for (const HandleCase &c : cases) ids_first.push_back(c.handle->log_id);
        // The second call must leave both the number of handles and the ids in the globals as they
        // were. Comparing ids as well as counts also catches globals that were overwritten with
        // other existing handles.
        rsvp_notif_log_handles_init();
        second = simk::log_handles().size();
        for (const HandleCase &c : cases) ids_second.push_back(c.handle->log_id);
        for (size_t i = 0; i < cases.size(); i++) {
            SCOPED_TRACE(cases[i].name);
            // A failing ASSERT leaves only this lambda, not the test. The count and id checks
            // after the run are still made.
            const simk::LogHandleRecord *rec = mt::log_handle_record(*cases[i].handle);
            ASSERT_NE(rec, nullptr);
            const std::string expect = expected_texts().at(std::string("handle:") + cases[i].name);
            // Turns the category constant into the word the expectation file uses. A constant
            // other than these two becomes "other", so a wrong category shows up as a readable
            // mismatch.
            const std::string category = rec->category == PRIMC_LOG_CONFIG    ? "configuration"
                                         : rec->category == PRIMC_LOG_RESULTS ? "results"
                                                                                : "other";
            // Class, category and limit are joined with "|" into one string, in the order in which
            // the expectation file stores them, so a single comparison covers all three.
            EXPECT_EQ(rec->log_class + "|" + category + "|" + std::to_string(rec->limit), expect);
            EXPECT_EQ(rec->subject, "RSVP");
        }
    });
    // Checked first, because after a failed run the counts and ids below may still hold their
    // initial zeros and empty lists.
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(first - before, 6u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(ids_first, ids_second);
}

// Every writer's entry, exactly, on the handle the expectations name.
TEST_F(RsvpLogSupport, WritersWriteTheirTexts) {
    // These objects are used by several cases. The lambdas hold references to them, so they have
    // to outlive the simulation run below.
    RsvpT_Session session{mt::addr(10, 0, 2, 2), 5000, 17};
    RsvpT_Sender filter{mt::addr(10, 0, 1, 2), 4000};
    RsvpT_Error_Spec error{mt::addr(10, 0, 2, 1), 1, 0};
    // The two Tspecs differ so that the texts show which one a writer used. The Resv Error case
    // passes the first descriptor and expects 100 and 200; the confirmation case passes only the
    // fields and expects 50000 and 10000, the values of the descriptor at the list's tail.
    RsvpT_Tspec first_tspec{100.0, 200.0}, last_tspec{50000.0, 10000.0};
    RsvpT_Sender_Descr first_descr{&first_tspec, nullptr}, last_descr{&last_tspec, nullptr};
    // One writer call and the values its text should hold. The values come from a function because
    // the packet's ids are known only once the packet exists inside the simulation.
    struct Case {
        std::string writer;
        std::function<void(Packet *)> write;
        std::function<std::vector<std::string>(Packet *)> values;
    };
    // The list and the fields are still empty when the cases are built. The lambdas capture them
    // by reference and see the contents filled in before the loop that calls them.
    PrgT_List *descrs = nullptr;
    RsvpT_Msg_Fields fields{};
    const std::vector<Case> cases = {
        {"rsvp_log_msg_not_path_state_found",
         [&](Packet *) { rsvp_log_msg_not_path_state_found(&fields, 6); },
         [](Packet *) { return std::vector<std::string>{"Resv Tear", "10.0.2.2", "5000"}; }},
        {"rsvp_log_msg_not_path_state_for_filter_found",
         [&](Packet *) { rsvp_log_msg_not_path_state_for_filter_found(&session, &filter); },
         [](Packet *) { return std::vector<std::string>{"10.0.2.2", "5000", "UDP", "10.0.1.2", "4000"}; }},
        {"rsvp_log_call_not_path_state_found",
         [&](Packet *) { rsvp_log_call_not_path_state_found(&session, 2); },
         [](Packet *) { return std::vector<std::string>{"Reserve", "10.0.2.2", "5000"}; }},
        {"rsvp_log_msg_no_resv_state_found",
         [&](Packet *) { rsvp_log_msg_no_resv_state_found(&session, &filter, mt::addr(10, 0, 3, 1), 6); },
         [](Packet *) {
             return std::vector<std::string>{"Resv Tear", "10.0.3.1", "10.0.2.2", "5000", "UDP", "10.0.1.2", "4000"};
         }},
        {"rsvp_log_msg_no_resv_state_found",
         [&](Packet *) { rsvp_log_msg_no_resv_state_found(&session, nullptr, mt::addr(10, 0, 3, 1), 2); },
         [](Packet *) {
             // The same writer with a null filter: "Any sender" and "-1" take the place of the
             // sender's address and port. This second case is why there are 12 cases for 11
             // writers.
             return std::vector<std::string>{"Resv", "10.0.3.1", "10.0.2.2", "5000", "UDP", "Any sender", "-1"};
         }},
        {"rsvp_log_route_not_found", [&](Packet *) { rsvp_log_route_not_found(mt::addr(10, 0, 9, 9)); },
         [](Packet *) { return std::vector<std::string>{"10.0.9.9", "INVALID IP ADDR"}; }},
        {"rsvp_log_mcast_route_not_found",
         [&](Packet *pk) { rsvp_log_mcast_route_not_found(pk, mt::addr(224, 0, 1, 1), 3); },
         [](Packet *pk) {
             // The two ids are read from the packet itself, so the test doesn't depend on how
             // packets are numbered. The last argument, 3, fills five places in the text.
             return std::vector<std::string>{"224.0.1.1", std::to_string(prim_pk_id(pk)),
                                             std::to_string(prim_pk_tree_id(pk)), "3", "3", "3", "3", "3"};
         }},
        {"rsvp_log_confl_resv_style", [&](Packet *) { rsvp_log_confl_resv_style(&session, 3); },
         [](Packet *) { return std::vector<std::string>{"10.0.2.2", "5000", "UDP", "Shared Explicit"}; }},
        {"rsvp_log_msg_rcvd_unknown_intf", [&](Packet *) { rsvp_log_msg_rcvd_unknown_intf(mt::addr(10, 0, 7, 1)); },
         [](Packet *) { return std::vector<std::string>{"10.0.7.1"}; }},
        {"rsvp_log_intf_not_support", [&](Packet *) { rsvp_log_intf_not_support(mt::addr(10, 0, 3, 1), 1); },
         [](Packet *) { return std::vector<std::string>{"Path", "10.0.3.1"}; }},
        {"rsvp_log_resv_err_msg_rcvd", [&](Packet *) { rsvp_log_resv_err_msg_rcvd(&fields, &first_descr); },
         [](Packet *) {
             return std::vector<std::string>{"Admission Control Failure", "10.0.2.2", "5000", "UDP", "10.0.2.1",
                                             "Fixed Filter", "100.000000", "200.000000"};
         }},
        {"rsvp_log_resv_conf_msg_rcvd", [&](Packet *) { rsvp_log_resv_conf_msg_rcvd(&fields); },
         [](Packet *) {
             return std::vector<std::string>{"10.0.2.2", "5000", "UDP", "10.0.2.1", "50000.000000", "10000.000000"};
         }},
    };
    // Filled inside the simulation, one element per case, and compared with the log after it.
    // Position i here belongs to case i and to log entry i.
    std::vector<std::string> expect;
    std::vector<std::string> expect_handles;
    auto r = mt::log_run_in_sim("r", [&] {
        // "ip_table" as IP's start-up makes it, without the address asked.
        NatoT_Table *table = nato_table_build_start("ip_table", 1);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(nato_table_address_register(table, (int)mt::addr(10, 0, 1, 1), 0, prim_topo_parent(prim_id_self())),
                  1);
        // The handles have to exist before the first writer runs, since each writer logs through
        // one of them.
        rsvp_notif_log_handles_init();
        descrs = prim_prg_list_create();
        // The order of these two inserts matters: last_descr must end up at the tail for the
        // confirmation text to show 50000 and 10000.
        prim_prg_list_insert(descrs, &first_descr, PRGC_LISTPOS_TAIL);
        prim_prg_list_insert(descrs, &last_descr, PRGC_LISTPOS_TAIL);
        fields.session = &session;
        fields.error_spec = &error;
        fields.style = 2;
        fields.descr_list = descrs;
        Packet *pk = prim_pk_create(64);
        for (const Case &c : cases) {
            // The expected text is built right after the write, while the packet still exists,
            // because the multicast case reads the packet's ids.
            c.write(pk);
            expect.push_back(filled(c.writer, c.values(pk)));
            expect_handles.push_back(expected_texts().at(c.writer + ":handle"));
        }
        prim_pk_destroy(pk);
        // Only the list is destroyed. Its elements are local variables of the test and must not be
        // freed.
        prim_prg_list_destroy(descrs);
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    // Built after the run, when the globals hold the handles that were made. A copy taken before
    // the simulation would carry ids from before the initialization.
    const std::map<std::string, Loghandle> handles = {
        {"rsvp_config_error_loghndl", rsvp_config_error_loghndl},
        {"rsvp_protocol_error_loghndl", rsvp_protocol_error_loghndl},
        {"rsvp_config_warn_loghndl", rsvp_config_warn_loghndl},
        {"rsvp_results_warn_loghndl", rsvp_results_warn_loghndl},
        {"rsvp_results_loghndl", rsvp_results_loghndl},
        {"rsvp_protocol_warn_loghndl", rsvp_protocol_warn_loghndl},
    };
    const auto &entries = simk::log_entries();
    // Each writer must add exactly one entry and nothing else may be logged, so 12 cases give 12
    // entries. It also guards the indexing below: had the body stopped early at a failed ASSERT,
    // the expected lists would be too short.
    ASSERT_EQ(entries.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].writer);
        // Entries are paired with cases by position alone, which works because the log keeps the
        // order in which the writers were called.
        EXPECT_EQ(entries[i].text, expect[i]);
        EXPECT_EQ(entries[i].log_id, handles.at(expect_handles[i]).log_id);
    }
}

// Every converter's table and "Unknown" for any other code.
TEST_F(RsvpLogSupport, ConvertersNameTheirCodes) {
    // The converters share one signature, so a plain function pointer lets a single table cover
    // them all.
    struct Case {
        void (*convert)(int, NmuT_Text_Buf);
        int code;
        const char *name;
    };
    // Besides the named codes, each converter gets at least one code without a name. For the error
    // converter one of these, 2, lies between named codes, so a simple range check in the
    // converter would not be enough.
    const std::vector<Case> cases = {
        {rsvp_log_resv_style_to_str_convert, 1, "Wild Card"},
        {rsvp_log_resv_style_to_str_convert, 2, "Fixed Filter"},
        {rsvp_log_resv_style_to_str_convert, 3, "Shared Explicit"},
        {rsvp_log_resv_style_to_str_convert, 0, "Unknown"},
        {rsvp_log_ip_prot_to_str_convert, 6, "TCP"},
        {rsvp_log_ip_prot_to_str_convert, 17, "UDP"},
        {rsvp_log_ip_prot_to_str_convert, -1, "Unknown"},
        {rsvp_log_error_to_str_convert, 0, "Confirmation"},
        {rsvp_log_error_to_str_convert, 1, "Admission Control Failure"},
        {rsvp_log_error_to_str_convert, 2, "Unknown"},
        {rsvp_log_error_to_str_convert, 3, "No Path Information"},
        {rsvp_log_error_to_str_convert, 4, "No Sender Information"},
        {rsvp_log_error_to_str_convert, 5, "Conflicting resv styles"},
        {rsvp_log_error_to_str_convert, 6, "Unknown"},
        {rsvp_log_downcall_to_str_convert, 1, "Add Flowspec"},
        {rsvp_log_downcall_to_str_convert, 2, "Modify Flowspec"},
        {rsvp_log_downcall_to_str_convert, 3, "Delete Flowspec"},
        {rsvp_log_downcall_to_str_convert, 4, "Add Filter"},
        {rsvp_log_downcall_to_str_convert, 5, "Delete Filter"},
        {rsvp_log_downcall_to_str_convert, 6, "Unknown"},
        {rsvp_log_request_to_str_convert, 1, "Sender"},
        {rsvp_log_request_to_str_convert, 2, "Reserve"},
        {rsvp_log_request_to_str_convert, 3, "Reserve Release"},
        {rsvp_log_request_to_str_convert, 4, "Path Release"},
        {rsvp_log_request_to_str_convert, 0, "Unknown"},
        {rsvp_log_msg_type_to_str_convert, 1, "Path"},
        {rsvp_log_msg_type_to_str_convert, 2, "Resv"},
        {rsvp_log_msg_type_to_str_convert, 3, "Path Error"},
        {rsvp_log_msg_type_to_str_convert, 4, "Resv Error"},
        {rsvp_log_msg_type_to_str_convert, 5, "Path Tear"},
        {rsvp_log_msg_type_to_str_convert, 6, "Resv Tear"},
        {rsvp_log_msg_type_to_str_convert, 7, "Resv Confirm"},
        {rsvp_log_msg_type_to_str_convert, 8, "Unknown"},
    };
    for (const Case &c : cases) {
        // The buffer starts with other text, so a converter that left it untouched, for example on
        // an unnamed code, would fail the comparison.
        char text[RsvpC_Log_Name_Size] = "stale";
        c.convert(c.code, NMU_TEXT_BUF(text));
        EXPECT_STREQ(text, c.name) << "code " << c.code;
    }
}

// The debugger prints: major and minor lines as each prints them.
TEST_F(RsvpLogSupport, DebuggerPrints) {
    RsvpT_Session session{mt::addr(10, 0, 2, 2), 5000, 17};
    RsvpT_Tspec tspec{50000.0, 10000.0};
    RsvpT_Sender sender{mt::addr(10, 0, 1, 2), 4000};
    RsvpT_Path_Out_Intf out1{mt::addr(10, 0, 2, 1), 1, mt::addr(10, 0, 2, 2)};
    // The third field is set to no address here. The expected lines show only the interface
    // addresses, so this must make no difference to the print.
    RsvpT_Path_Out_Intf out2{mt::addr(10, 0, 3, 1), 2, RsvpC_No_Address};
    const IpT_Address a = mt::addr(10, 0, 1, 2), b = mt::addr(10, 0, 2, 2), i = mt::addr(10, 0, 2, 1);
    // The print function is handed a new, empty list for each case. Cases that need outgoing
    // interfaces fill it, and the others ignore it or use it empty.
    struct Case {
        std::string name;
        std::function<void(PrgT_List *)> print;
        std::string expect;
    };
    // In the message cases the last argument picks the wording: 1 gives "Received", 0 gives
    // "Sending". A Resv gets no destination line even though an address is passed, while Path and
    // Resv Confirm do.
    const std::vector<Case> cases = {
        {"Resv received: no destination", [&](PrgT_List *) { rsvp_odb_message_print(2, a, b, i, 1); },
         major("Received a Resv message.") + minor("Interface address: \t\t10.0.2.1") +
             minor("Source Address: \t\t10.0.1.2")},
        {"Path sent: three lines", [&](PrgT_List *) { rsvp_odb_message_print(1, a, b, i, 0); },
         major("Sending a Path message.") + minor("Interface address: \t\t10.0.2.1") +
             minor("Source Address: \t\t10.0.1.2") + minor("Destination Address: \t\t10.0.2.2")},
        {"Resv Confirm received", [&](PrgT_List *) { rsvp_odb_message_print(7, a, b, i, 1); },
         major("Received a Resv Confirm message.") + minor("Interface address: \t\t10.0.2.1") +
             minor("Source Address: \t\t10.0.1.2") + minor("Destination Address: \t\t10.0.2.2")},
        {"request", [&](PrgT_List *) { rsvp_odb_request_rcv_print(1, &session); },
         major("RSVP process has received a \"Sender\" request from the local application.") +
             minor("Destination Address: \t\t10.0.2.2") + minor("Destination Port: \t\t5000") +
             minor("Processing request.")},
        {"refresh", [&](PrgT_List *) { rsvp_odb_refresh_print(); },
         major("RSVP Process has received an interrupt to refresh its states.")},
        {"refresh schedule", [&](PrgT_List *) { rsvp_odb_refresh_schedule(30.5); },
         minor("Scheduling Resv an Path state refresh for time: \t30.500000.")},
        {"flowspec downcall", [&](PrgT_List *) { rsvp_odb_downcall_flowspec_print(1, &tspec); },
         major("RSVP process is issuing \"Add Flowspec\" call.") + minor("Requested Bandwidth: \t\t50000.000000") +
             minor("Reguested Buffer Size: \t\t10000.000000") + minor("Processing request.")},
        {"flowspec downcall without Tspec", [&](PrgT_List *) { rsvp_odb_downcall_flowspec_print(3, nullptr); },
         major("RSVP process is issuing \"Delete Flowspec\" call.") + minor("Processing request.")},
        {"sender downcall", [&](PrgT_List *) { rsvp_odb_downcall_sender_print(4, &sender); },
         major("RSVP process is issuing a \"Add Filter\" call.") + minor("Sender address: \t\t10.0.1.2") +
             minor("Sender port: \t\t\t4000") + minor("Processing request.")},
        {"no outgoing interfaces", [&](PrgT_List *empty) { rsvp_odb_pstate_out_intf_print(empty); },
         minor("No outgoing interfaces.\n")},
        {"outgoing interfaces",
         [&](PrgT_List *list) {
             // Two interfaces are needed to show the layout: the heading stands only on the first
             // line, and the second address follows on a line of its own, indented by tabs.
             prim_prg_list_insert(list, &out1, PRGC_LISTPOS_TAIL);
             prim_prg_list_insert(list, &out2, PRGC_LISTPOS_TAIL);
             rsvp_odb_pstate_out_intf_print(list);
         },
         minor("Interface Address(es):\t\t10.0.2.1") + minor("\t\t\t\t10.0.3.1")},
        {"local Path state",
         [&](PrgT_List *list) {
             // Value-initialized, so fields the case does not set are zero or null. The next state
             // cases do the same.
             RsvpT_Path_State state{};
             state.session = &session;
             state.tspec = &tspec;
             // No incoming address means the state came from the local application, and the print
             // shows "Local" in place of an address.
             state.in_intf_addr = RsvpC_No_Address;
             state.out_intf_list = list;
             prim_prg_list_insert(list, &out1, PRGC_LISTPOS_TAIL);
             // The word passed here goes into the major line as it is: "created" gives "RSVP
             // process created path state."
             rsvp_odb_pstate_print(&state, "created");
         },
         major("RSVP process created path state.") + minor("Destination Address: \t\t10.0.2.2") +
             minor("Destination Port: \t\t5000") + minor("Protocol:\t\t\tUDP") +
             minor("Bucket Rate (bytes/sec):\t50000.000000") + minor("Bucket Size (bytes):\t\t10000.000000") +
             minor("Incoming interface: \t\tLocal") + minor("Interface Address(es):\t\t10.0.2.1")},
        {"forwarded Path state",
         [&](PrgT_List *list) {
             RsvpT_Path_State state{};
             state.session = &session;
             state.tspec = &tspec;
             state.in_intf_addr = mt::addr(10, 0, 1, 1);
             // The list is left empty on purpose, so the print ends with the "No outgoing
             // interfaces." line and the empty line after it.
             state.out_intf_list = list;
             rsvp_odb_pstate_print(&state, "deleted expired");
         },
         major("RSVP process deleted expired path state.") + minor("Destination Address: \t\t10.0.2.2") +
             minor("Destination Port: \t\t5000") + minor("Protocol:\t\t\tUDP") +
             minor("Bucket Rate (bytes/sec):\t50000.000000") + minor("Bucket Size (bytes):\t\t10000.000000") +
             minor("Incoming interface: \t\t10.0.1.1") + minor("No outgoing interfaces.\n")},
        {"Resv state",
         [&](PrgT_List *) {
             RsvpT_Resv_State state{};
             state.session = &session;
             state.style = 1;
             state.intf_addr = mt::addr(10, 0, 2, 1);
             state.flowspec = &tspec;
             rsvp_odb_rstate_print(&state, "modified");
         },
         major("RSVP process modified resv state.") + minor("Session Address: \t\t10.0.2.2") +
             minor("Session Port: \t\t\t5000") + minor("Protocol:\t\t\tUDP") + minor("Resv style:\t\t\tWild Card") +
             minor("Resv interface:\t\t\t10.0.2.1") + minor("Bucket Rate (bytes/sec):\t50000.000000") +
             minor("Bucket Size (bytes):\t\t10000.000000")},
        {"not supported, destination reached",
         [&](PrgT_List *) { rsvp_odb_intf_not_support(RsvpC_No_Address, b); },
         major("RSVP process received an RSVP message") + minor("on an interface which does not support RSVP.") +
             minor("The message destination has been reached.") + minor("Destroying the message.")},
        {"not supported, forwarded", [&](PrgT_List *) { rsvp_odb_intf_not_support(i, b); },
         major("RSVP process received an RSVP message") + minor("on an interface which does not support RSVP.") +
             minor("Forwarding the message on the interface: \t10.0.2.1") +
             minor("towards the destination \t\t\t\t\t10.0.2.2")},
        {"route not found", [&](PrgT_List *) { rsvp_odb_route_not_found(b); },
         major("Routing does not know how to route a packet") + minor("towards destination:\t\t10.0.2.2") +
             minor("Dropping the packet.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a simulation of its own, so the collected lines belong to that case
        // alone. Capturing by reference is fine because the run ends before run_with_odb returns.
        OdbRun run = run_with_odb([&] {
            PrgT_List *list = prim_prg_list_create();
            c.print(list);
            // Destroys the list but not its elements, which are local variables of the test. It
            // has to come after the print, which may still walk the list.
            prim_prg_list_destroy(list);
        });
        EXPECT_EQ(joined_lines(run.odb), c.expect);
    }
}

// Calls one print procedure with an empty list and returns the lines it appended. It uses kernel
// lists, so the test calls it from inside the simulation body.
std::vector<std::string> printed(void (*print)(const void *, PrgT_List *), const void *rec) {
    std::vector<std::string> out;
    PrgT_List *lines = prim_prg_list_create();
    print(rec, lines);
    for (int i = 0; i < prim_prg_list_size(lines); i++) out.emplace_back((const char *)prim_prg_list_access(lines, i));
    // Frees the line strings that the print procedure added, then the list itself is destroyed.
    // The strings were copied into the result before this, and a print procedure must therefore
    // append lines that can be freed.
    prim_prg_list_free(lines);
    prim_prg_list_destroy(lines);
    return out;
}

// The header's two lines and the fields' lines in their order, each part
// present only when the body holds it.
TEST_F(RsvpLogSupport, PacketFieldPrints) {
    RsvpT_Session session{mt::addr(10, 0, 2, 2), 5000, 17};
    // The two Tspecs have different values so that the descriptor's lines and the "Incoming Tspec"
    // lines can't be mistaken for each other.
    RsvpT_Tspec tspec{50000.0, 10000.0}, incoming{60000.0, 12000.0};
    RsvpT_Error_Spec error{mt::addr(10, 0, 2, 1), 4, 0};
    RsvpT_Sender s1{mt::addr(10, 0, 1, 2), 4000}, s2{mt::addr(10, 0, 1, 3), 4001};
    IpT_Address scope1 = mt::addr(10, 0, 1, 2), scope2 = mt::addr(10, 0, 1, 3);
    // Both messages carry the same session, so these four lines open both expected lists.
    const std::vector<std::string> session_lines = {
        "      Session           struct                      (96)",
        "        Dest Address    int         10.0.2.2",
        "        Dest Port       int  \t    5000",
        "        Dest Protocol   int  \t    17 (UDP)",
    };
    // Takes the first list by value and appends to that copy, which leaves session_lines unchanged
    // for its second use.
    auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<std::string> header, path_lines, resv_lines;
    auto r = mt::log_run_in_sim("r", [&] {
        RsvpT_Msg_Header h{4, 84};
        header = printed(rsvp_odb_pkt_header_print, &h);

        // A Path from a sender without incoming Tspec: its descriptor has
        // no Tspec and no senders; the object id still shows.
        RsvpT_Sender_Descr bare{nullptr, prim_prg_list_create()};
        // Value-initialized: the error spec, the scope list and the incoming Tspec are null and
        // the style is 0. None of these parts may appear among the Path's expected lines.
        RsvpT_Msg_Fields path{};
        path.session = &session;
        path.hop = mt::addr(10, 0, 1, 1);
        path.time_value = 30.0;
        path.conf_addr = RsvpC_No_Address;
        path.descr_list = prim_prg_list_create();
        prim_prg_list_insert(path.descr_list, &bare, PRGC_LISTPOS_TAIL);
        // With no incoming Tspec this id is the only simulation attribute, and it still brings out
        // the "Sim. Attributes" heading and its own line.
        path.sender_objid = 17;
        path_lines = printed(rsvp_odb_pkt_fields_print, &path);

        // A Resv Error with scope, style, confirmation, a descriptor of two
        // senders and an incoming Tspec.
        RsvpT_Sender_Descr full{&tspec, prim_prg_list_create()};
        prim_prg_list_insert(full.sender_list, &s1, PRGC_LISTPOS_TAIL);
        prim_prg_list_insert(full.sender_list, &s2, PRGC_LISTPOS_TAIL);
        RsvpT_Msg_Fields resv{};
        resv.session = &session;
        // No hop address, so the expected lines go straight from the session to the time values.
        resv.hop = RsvpC_No_Address;
        // A negative time does not remove the line, as a missing hop does. It is printed as "Not
        // Used" with size 0.
        resv.time_value = -1.0;
        resv.error_spec = &error;
        resv.scope_list = prim_prg_list_create();
        prim_prg_list_insert(resv.scope_list, &scope1, PRGC_LISTPOS_TAIL);
        prim_prg_list_insert(resv.scope_list, &scope2, PRGC_LISTPOS_TAIL);
        resv.style = 2;
        resv.conf_addr = mt::addr(10, 0, 2, 2);
        resv.descr_list = prim_prg_list_create();
        prim_prg_list_insert(resv.descr_list, &full, PRGC_LISTPOS_TAIL);
        resv.incoming_tspec = &incoming;
        // The constant for no object suppresses the "Sender Objid" line; only the incoming Tspec
        // is listed under the simulation attributes.
        resv.sender_objid = (int)RsvpC_No_Object;
        resv_lines = printed(rsvp_odb_pkt_fields_print, &resv);

        // The list elements are local variables, so only the five lists are destroyed. Both prints
        // have already run by then.
        for (PrgT_List *l : {bare.sender_list, path.descr_list, full.sender_list, resv.scope_list, resv.descr_list})
            prim_prg_list_destroy(l);
    });
    // The lines are compared only after a successful run; otherwise the vectors might be empty and
    // the mismatches below would hide the real error.
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(header, (std::vector<std::string>{"      Message Type      int         4 (Resv Error)",
                                                "      Pkt Size (bytes)  int         84"}));
    // The descriptor is still listed although it holds nothing: a null Tspec prints as "NIL" and
    // an empty sender list as "empty", each with size 0.
    EXPECT_EQ(path_lines, with(session_lines, {
                                                  "      Hop               struct                      (96)",
                                                  "        IP Address      int         10.0.1.1",
                                                  "      Time Values       dbl         30.000000    (64)",
                                                  "      Sndr Descr. List",
                                                  "       Sndr Descriptor  struct",
                                                  "          Tspec         struct      NIL\t             (0)",
                                                  "         Sender List\tlist        empty           (0)",
                                                  "      Sim. Attributes                  \t            (0)",
                                                  "        Sender Objid    int         17",
                                              }));
    // The tabs and trailing spaces belong to the expected text, for example the space after each
    // port, and have to be kept when these lines are edited.
    EXPECT_EQ(resv_lines, with(session_lines, {
                                                  "      Time Values       dbl         Not Used        (0)",
                                                  "      Error\t\tstruct\t     \t\t    (96)",
                                                  "        Node Addr       int         10.0.2.1",
                                                  "        Error Code\tint\t    4 (No Sender Information)",
                                                  "        In place flag   int         0",
                                                  "     Scope       list                  12",
                                                  "      Node Addr      int\t\t10.0.1.2",
                                                  "      Node Addr      int\t\t10.0.1.3",
                                                  "      Style\t\tstruct\t     \t            (64)",
                                                  "        Style\t        int         2 (Fixed Filter)",
                                                  "      Confirmation      struct                      (64)",
                                                  "        Node Addr       int         10.0.2.2",
                                                  "      Sndr Descr. List",
                                                  "       Sndr Descriptor  struct",
                                                  "         Tspec          struct                      (256)",
                                                  "           Bucket Rate  dbl         50000.000000",
                                                  "           Bucket Size  dbl         10000.000000",
                                                  "         Sender         struct                      (96)",
                                                  "           Address      int         10.0.1.2",
                                                  "           Port         int         4000 ",
                                                  "         Sender         struct                      (96)",
                                                  "           Address      int         10.0.1.3",
                                                  "           Port         int         4001 ",
                                                  "      Sim. Attributes                  \t            (0)",
                                                  "        Incoming Tspec  struct",
                                                  "          Bucket Rate   dbl         60000.000000",
                                                  "          Bucket Size   dbl         12000.000000",
                                              }));
}

}  // namespace
