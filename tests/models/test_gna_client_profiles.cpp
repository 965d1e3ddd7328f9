// The client profiles of the client/server manager and the profile
// manager, on one client node "client" ("app_host" with its manager's
// values) beside the application, profile and QoS configuration nodes of
// scenarios/app_node_models.json: the instances the manager builds (read
// through its state variable nam_profiles_ptr at the end of the run), what
// they log, the runs, and the profile managers' starts of the recording
// application-manager stand-ins.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "gna_app_records.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"
#include "rsvp_mem_support.h"
#include "tm_hooks.h"

using namespace kt;

namespace {

// Runs small simulated networks whose client manager builds application instances from profiles,
// and compares what the manager built, logged, traced and started with expected values. A test
// fills a ClientCase with JSON fragments; run_options splices them into a scenario, and build runs
// it and copies the outcome into a Built. The trace sink and the "probe" hook write to that Built
// while the run is going, and the log entries are added after it. Tests of run times go through
// timeline, which wraps build for one profile "P" starting at 10 and cuts the start lines down to
// time, model and row.
class ClientProfiles : public mt::FreshLibrary {};

// The application definitions shared by all cases; a profile row picks one by its "Name". The
// symbolic server names matter to the destination tests: "FTP Server" and "Web Server" have rows
// in kTransports, while "DB Server", "Nowhere" and "Printer" have none. "Reserved" asks for the
// flows "Gold" and "Lost", so a case decides by its qos rows which of the two can be found.
const char *const kApps =
    R"~({"Name": "DB", "Description": [{"Database": [{"Transaction Interarrival Time": "constant (5)",
          "Transaction Size": "constant (1000)", "Symbolic Server Name": "DB Server"}]}]},
       {"Name": "Mail", "Description": [{"Email": [{"Send Interarrival Time": "constant (10)",
          "Receive Interarrival Time": "constant (10)", "E-Mail Size": "constant (500)",
          "Symbolic Server Name": "Nowhere"}]}]},
       {"Name": "File", "Description": [{"Ftp": [{"Inter-Request Time": "constant (20)",
          "File Size": "constant (10000)", "Symbolic Server Name": "FTP Server"}]}]},
       {"Name": "Web", "Description": [{"Http": [{"Page Interarrival Time": "constant (60)",
          "Page Properties": [{"Location": "Web Server"}]}]}]},
       {"Name": "Paper", "Description": [{"Print": [{"Print Interarrival Time": "constant (60)",
          "File Size": "constant (100)", "Symbolic Printer Name": "Printer"}]}]},
       {"Name": "Reserved", "Description": [{"Ftp": [{"Inter-Request Time": "constant (20)",
          "File Size": "constant (10000)", "Symbolic Server Name": "FTP Server",
          "RSVP Parameters": [{"RSVP Status": 1, "Outbound Flow": "Gold", "Inbound Flow": "Lost"}]}]}]})~";

// A run of the client with those profiles ("Profile Specification" rows)
// and manager values; qos: the rows of the flow specification publisher,
// or no publisher when empty.
struct ClientCase {
    // Comma-separated JSON objects, spliced as they stand between the brackets of "Profile
    // Specification".
    std::string profiles;
    // The attributes of the client's "app" module as JSON members without the surrounding braces,
    // as run_options adds those itself.
    std::string client;
    std::string qos;
    // The simulated time of the whole run, not of a profile; late_profile relies on this default
    // lying well before its start at 1000.
    double duration = 100.0;
    // Name and value pairs handed to the run options unchanged, such as {"seed", "3"}; the values
    // are text even for numbers.
    std::vector<std::pair<std::string, std::string>> sets;
    std::string more_modules;  // more modules of the client's node (JSON, each with a leading comma)
};

// Builds the scenario by joining text, so each fragment of the case must fit its place: whole
// objects for the profiles and qos rows, bare members for the client, and a leading comma for more
// modules. One stray comma or bracket in a fragment spoils the JSON of the whole scenario, not
// just that part.
simk::RunOptions run_options(const ClientCase &cc) {
    std::string nodes = std::string(R"~({"name": "apps", "model": "app_config", "modules": {"config": {
        "Application Definitions": [)~") +
                        kApps + R"~(]}}},
        {"name": "profiles", "model": "profile_config", "modules": {"config": {
        "Profile Specification": [)~" +
                        cc.profiles + R"~(]}}},
        {"name": "client", "model": "probed_host", "modules": {"app": {)~" +
                        cc.client + R"~(}}})~";
    // Without rows the node itself is left out, which is a different case from a publisher with an
    // empty table: no flow name can be found then, not even the default one.
    if (!cc.qos.empty())
        nodes += R"~(, {"name": "qos", "model": "qos_config", "modules": {"config": {
        "RSVP Flow Specification": [)~" +
                 cc.qos + "]}}}";
    // The client's node model adds a probe after the manager.
    simk::RunOptions o = mt::with_model_library(std::string(R"~({"name": "t", "include": [")~" PMSIM_SOURCE_DIR
                                                            R"~(/scenarios/app_node_models.json"],
        "node_models": {"probed_host": {"extends": "app_host", "modules": [
          {"name": "probe", "process model": "tm_hook", "endsim intrpt": true})~" +
                                                            cc.more_modules + R"~(]}},
        "attributes": {"duration": )~") + std::to_string(cc.duration) +
                                                R"~(}, "nodes": [)~" + nodes + "]}");
    // The sets travel beside the scenario text rather than in it, so a case can vary a seed or a
    // scaling factor and keep the same JSON.
    o.sets = cc.sets;
    return o;
}

// What the test reads of one application instance.
struct App {
    // Names are copied into strings because the instances they are read from are released with the
    // manager, before build returns.
    std::string application, transport;
    // The two indices count different things. row_index is the row's place in the profile, with
    // "None" rows counted; statistic_index tells apart the instances of one application, so the
    // second "File" of a profile has 1 while a first "Mail" has 0.
    int statistic_index, row_index, mtu;
    // Each server's actual name with its normalised weight, in the order of the instance's own
    // list; empty when the instance has no destinations.
    std::vector<std::pair<std::string, double>> destinations;
    bool rsvp;
    // Bucket rates of the two flow specifications; both stay 0 when rsvp is false, so test rsvp
    // before reading them.
    double outbound_rate, inbound_rate;
};
// Everything a test may check once the simulation is over. It holds copies only, no pointers into
// the manager's table.
struct Built {
    simk::RunResult result;
    // Stays -1 when the probe found no table, which keeps a run that ended early apart from a
    // table with 0 slots.
    int slots = -1;
    // Also -1 until the probe has read the state variable, so a test of the MTU should first check
    // that it is above 0.
    int mtu_sv = -1;
    std::vector<std::string> slot_profiles;  // "" for a null slot
    // Has an entry for a null slot too, an empty one, so that index i means the same slot here and
    // in slot_profiles.
    std::vector<std::vector<App>> apps;      // per slot
    std::vector<std::string> log_texts;
    std::vector<std::string> starts;  // the stand-ins' start lines and the FTP managers' in their form
    std::vector<std::string> profile_trace;
    std::vector<std::string> leveled_trace;  // the same lines, "* " before a major one, "  " before a minor one
};

// Runs and reads the manager's table in the end-of-simulation interrupt of
// the client's manager (the table lives until the manager's release).
Built build(const ClientCase &cc, bool trace_profiles = false) {
    // With trace_profiles false the profile manager's label is not asked for; the starts are
    // collected either way. A run that ends with an error still returns a Built, whose status and
    // fatal lines the caller has to look at.
    simk::RunOptions o = run_options(cc);
    Built b;
    // The start lists are made from trace lines, so a manager whose label is missing here would
    // drop out of Built::starts without any error.
    o.trace_labels = {"gna_stand_in", "gna_ftp", "gna_email", "gna_database"};
    if (trace_profiles) o.trace_labels.push_back("gna_profile");
    // Sorts each trace line into starts, ignored application traces or the profile manager's
    // trace. The lambda is mutable because it remembers in major whether the line before was a
    // lone "*", the mark that comes ahead of a major line.
    o.odb_sink = [&b, major = false](const std::string &l) mutable {
        // Maps the start line of a real manager to the model name under which the expected lists
        // know it. A manager that changes this wording would no longer be counted as started.
        static const std::pair<const char *, const char *> real_starts[] = {
            {"Start of FTP Manager at ", "gna_ftp_mgr"},
            {"Start of Email Manager at ", "gna_email_mgr"},
            {"Start of Database Manager at ", "gna_database_mgr"}};
        // The search is for the phrase anywhere in the line, so indentation or a prefix before it
        // does no harm.
        const auto real = std::find_if(std::begin(real_starts), std::end(real_starts),
                                       [&l](const auto &r) { return l.find(r.first) != std::string::npos; });
        if (l.find(" stand-in started at ") != std::string::npos) {
            // Cutting at "gna_" makes the entry begin with the model name; timeline relies on that
            // when it takes everything up to the first space as the model.
            b.starts.push_back(l.substr(l.find("gna_")));
        } else if (real != std::end(real_starts)) {
            // A real manager's own start line, in the stand-ins' form.
            char at[32];
            // The sink is called while the simulation runs, so the current simulation time is the
            // time of the start. The %g form writes 15.0 as "15", the form the expected lists use.
            std::snprintf(at, sizeof at, "%g", prim_sim_time());
            // Keeps the text from the first colon after the phrase, which gives for example
            // "gna_database_mgr started at t=15: ...,". The colon ends the time and the added
            // comma ends a last field, and the parsers of "t=", "row " and "scaling " search for
            // just these two characters.
            b.starts.push_back(std::string(real->second) + " started at t=" + at +
                               l.substr(l.find(':', l.find(real->first))) + ",");
        } else if (l.find("FTP") != std::string::npos || l.find("Email") != std::string::npos ||
                   l.find("TPAL") != std::string::npos || l.find("Connection ") != std::string::npos ||
                   l.find("DB Manager ") != std::string::npos) {
            // The application processes' traces and those of their sessions.
        } else if (l.find_first_not_of(' ') != std::string::npos && l != "*" &&
                   l.find(" stand-in ") == std::string::npos) {
            // Stored without indentation, so tests that only care about the text can compare it
            // directly.
            b.profile_trace.push_back(l.substr(l.find_first_not_of(' ')));
            // A minor line keeps the two spaces it arrives with and a major one gets "* " in
            // front, so both levels show in the first two characters of an entry.
            b.leveled_trace.push_back(major ? "* " + l : l);
        }
        // Set on every call and after the branches, so the mark counts for the very next line and
        // no further. Moved above them, it would describe the current line, and major lines would
        // lose their "* ".
        major = l == "*";
    };
    // Assigning by key replaces the hook of an earlier build, so a test that builds several cases
    // reads each run into its own result.
    tm_hooks()["probe"] = [&b](TmHookCtx &) {
        // The table is complete and still allocated at this interrupt; the hook leaves on any
        // other one.
        if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
        void *addr = nullptr;
        // The call hands out the address of the state variable, not its value, hence the null
        // check and the dereference.
        prim_ima_obj_svar_get(mod("app"), "mtu_sv", &addr);
        if (addr != nullptr) b.mtu_sv = *static_cast<int *>(addr);
        addr = nullptr;
        prim_ima_obj_svar_get(mod("app"), "nam_profiles_ptr", &addr);
        // The state variable is itself a pointer, so the address leads to a pointer to the table
        // and takes one more dereference than the MTU.
        const GnaT_Profile_Table *table = addr ? *static_cast<GnaT_Profile_Table **>(addr) : nullptr;
        // Returning here leaves slots at -1 and both vectors empty.
        if (table == nullptr) return;
        b.slots = table->instance_count;
        for (int i = 0; i < table->instance_count; ++i) {
            const GnaT_Profile_Instance *p = table->instances[i];
            b.slot_profiles.push_back(p ? p->profile_name : "");
            // Added before the loop and for null slots as well; adding it only for a present
            // profile would shift the later slots.
            b.apps.emplace_back();
            // The test of p in the condition makes the loop run zero times for a null slot.
            for (int a = 0; p && a < p->application_instance_count; ++a) {
                const GnaT_App_Instance *x = p->application_instances[a];
                App r{x->application_row->application->name,
                      x->transport_protocol,
                      x->statistic_index,
                      x->row_index,
                      x->mtu,
                      {},
                      x->rsvp_parameters != nullptr,
                      0.0,
                      0.0};
                for (int d = 0; d < x->destination_count; ++d)
                    r.destinations.push_back(
                        {x->destinations[d]->name, x->destinations[d]->normalised_selection_weight});
                // The flow specifications are read only when the instance has RSVP parameters, as
                // the pointer is null otherwise.
                if (r.rsvp) {
                    r.outbound_rate =
                        static_cast<const RsvpT_Tspec *>(x->rsvp_parameters->outbound_flow_specification)->bucket_rate;
                    r.inbound_rate =
                        static_cast<const RsvpT_Tspec *>(x->rsvp_parameters->inbound_flow_specification)->bucket_rate;
                }
                b.apps.back().push_back(r);
            }
        }
    };
    // The sink and the hook both write to b during this call, so b must be declared before it and
    // is only complete after it.
    b.result = simk::run(o);
    for (const simk::LogEntry &e : simk::log_entries()) b.log_texts.push_back(e.text);
    return b;
}

// Counts log entries, not occurrences: an entry that holds the text twice adds 1. Comparing the
// result with 1 therefore shows that something was logged once and not once per instance.
int entries_with(const Built &b, const std::string &text) {
    int n = 0;
    for (const std::string &t : b.log_texts) n += t.find(text) != std::string::npos;
    return n;
}

// An ASSERT leaves only this function, so the calling test goes on after a failed run. That is why
// tests assert the sizes of slots and apps again before indexing them. The leak counts are checked
// only for a run that ended with status 0.
void expect_clean(const simk::RunResult &r) {
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
}

// A profile that never starts within the run (its instances only).
std::string late_profile(const std::string &name, const std::string &rows) {
    // The start at 1000 lies past the default duration of 100, so the manager builds its instances
    // but no application manager starts.
    return R"~({"Profile Name": ")~" + name + R"~(", "Start Time": "constant (1000)", "Applications": [)~" + rows +
           "]}";
}

// Weights are normalised within a row: 1 and 3 become 0.25 and 0.75, and the single 2 of "Web
// Server" becomes 1. The second "FTP Server" row repeats the symbolic name to show that the first
// matching row wins; "ignored" must not turn up in any instance.
const char *const kTransports =
    R"~("Transport Protocol": [{"Database Transport": "db-t", "Email Transport": "mail-t", "Ftp Transport": "ftp-t",
        "Http Transport": "http-t", "Print Transport": "print-t"}],
       "Destination Preferences": [
         {"Symbolic Name": "FTP Server", "Actual Name": [{"Name": "f1", "Selection Weight": 1.0},
                                                         {"Name": "f2", "Selection Weight": 3.0}]},
         {"Symbolic Name": "FTP Server", "Actual Name": [{"Name": "ignored", "Selection Weight": 1.0}]},
         {"Symbolic Name": "Web Server", "Actual Name": [{"Name": "w", "Selection Weight": 2.0}]}])~";

// One profile covers all five application types, a repeated application and a "None" row, so a
// single run shows how each instance field is filled.
TEST_F(ClientProfiles, ApplicationInstancesTakeTransportDestinationsIndicesAndMtu) {
    ClientCase cc;
    // Seven rows give six instances: "None" builds nothing but keeps its place, so "File" after it
    // has row index 2, not 1.
    cc.profiles = late_profile("Office", R"~({"Name": "DB"}, {"Name": "None"}, {"Name": "File"}, {"Name": "Mail"},
        {"Name": "File"}, {"Name": "Web"}, {"Name": "Paper"})~");
    cc.client =
        std::string(kTransports) + R"~(, "Workstation Type": 0, "Supported Profiles": [{"Profile Name": "Office"}])~";
    const Built b = build(cc);
    expect_clean(b.result);
    ASSERT_EQ(b.slots, 1);
    // Asserted because the loop below indexes up to 5.
    ASSERT_EQ(b.apps[0].size(), 6u);
    struct Want {
        const char *application, *transport;
        int statistic_index, row_index;
        std::vector<std::pair<std::string, double>> destinations;
    };
    // The second "File" differs from the first in both indices, 1 and 4 against 0 and 2, but
    // shares transport and destinations. "DB", "Mail" and "Paper" have no matching preference row,
    // so their lists are empty.
    const Want want[] = {
        {"DB", "db-t", 0, 0, {}},
        {"File", "ftp-t", 0, 2, {{"f1", 0.25}, {"f2", 0.75}}},
        {"Mail", "mail-t", 0, 3, {}},
        {"File", "ftp-t", 1, 4, {{"f1", 0.25}, {"f2", 0.75}}},
        {"Web", "http-t", 0, 5, {{"w", 1.0}}},
        {"Paper", "print-t", 0, 6, {}},
    };
    for (size_t i = 0; i < std::size(want); ++i) {
        const App &a = b.apps[0][i];
        SCOPED_TRACE(i);
        EXPECT_EQ(a.application, want[i].application);
        EXPECT_EQ(a.transport, want[i].transport);
        EXPECT_EQ(a.statistic_index, want[i].statistic_index);
        EXPECT_EQ(a.row_index, want[i].row_index);
        EXPECT_EQ(a.destinations, want[i].destinations);
        EXPECT_FALSE(a.rsvp);
    }
    // The HTTP instance carries the manager's MTU (read on a workstation),
    // the others none.
    EXPECT_GT(b.mtu_sv, 0);
    // Instance 4 is "Web", though its row index is 5, because the "None" row has no instance.
    EXPECT_EQ(b.apps[0][4].mtu, b.mtu_sv);
    EXPECT_EQ(b.apps[0][1].mtu, 0);
}

// Three rows are used: an unknown name, a known one between the two empties, and "None". The known
// one shows that an empty slot does not stop the rows after it.
TEST_F(ClientProfiles, AnUnknownProfileLeavesItsSlotEmptyAndIsLoggedOnce) {
    ClientCase cc;
    cc.profiles = late_profile("Serial", R"~({"Name": "DB"})~");
    cc.client = R"~("Supported Profiles": [{"Profile Name": "Missing"}, {"Profile Name": "Serial"},
                                           {"Profile Name": "None"}])~";
    const Built b = build(cc);
    expect_clean(b.result);
    // Slots follow the rows one to one, so both "Missing" and "None" keep a null slot and "Serial"
    // stays at index 1.
    EXPECT_EQ(b.slot_profiles, (std::vector<std::string>{"", "Serial", ""}));
    EXPECT_EQ(entries_with(b, "Profile 'Missing' is unknown."), 1);
    // "None" is a choice and not a mistake, so it leaves an empty slot without a log entry.
    EXPECT_EQ(entries_with(b, "Profile 'None' is unknown."), 0);
}

// The same profile is run twice, with and without a publisher, to show both ends of the lookup: a
// missing name replaced by the default, and no default to replace it with.
TEST_F(ClientProfiles, RsvpFlowsFallBackToTheDefaultAndWithoutItThereAreNone) {
    ClientCase cc;
    cc.profiles = late_profile("Q", R"~({"Name": "Reserved"})~");
    cc.client = R"~("Supported Profiles": [{"Profile Name": "Q"}])~";
    // "Lost" is left out on purpose. The two rates differ so that the result tells which row was
    // used: 500 for "Gold" and 100 for the default.
    cc.qos = R"~({"Name": "Gold", "Bucket Rate": 500.0, "Bucket Size": 10.0},
                 {"Name": "Tspec_Std_Dft", "Bucket Rate": 100.0, "Bucket Size": 1.0})~";
    {
        const Built b = build(cc);
        expect_clean(b.result);
        ASSERT_EQ(b.apps.size(), 1u);
        ASSERT_TRUE(b.apps[0][0].rsvp);
        EXPECT_EQ(b.apps[0][0].outbound_rate, 500.0);
        // The inbound flow "Lost" is not published, so it takes the rate of "Tspec_Std_Dft"; the
        // lookup that failed is logged once, the one that succeeded not at all.
        EXPECT_EQ(b.apps[0][0].inbound_rate, 100.0);
        EXPECT_EQ(entries_with(b, "Lost"), 1);
        EXPECT_EQ(entries_with(b, "Gold"), 0);
    }
    // Clearing the rows removes the whole qos node in run_options. Now even "Gold" is unknown and
    // there is no default, so the instance ends up without RSVP parameters, and the run still ends
    // normally.
    cc.qos.clear();
    const Built b = build(cc);
    expect_clean(b.result);
    ASSERT_EQ(b.apps.size(), 1u);
    EXPECT_FALSE(b.apps[0][0].rsvp);
    EXPECT_EQ(entries_with(b, "Gold"), 1);
}

TEST_F(ClientProfiles, ATransportProtocolWithoutRowsEndsTheRun) {
    ClientCase cc;
    cc.profiles = late_profile("P", R"~({"Name": "DB"})~");
    // An explicit empty list is what ends the run; the cases that leave the attribute out
    // altogether run through.
    cc.client = R"~("Transport Protocol": [], "Supported Profiles": [{"Profile Name": "P"}])~";
    const Built b = build(cc);
    // expect_clean is not used, since the run is meant to end with status 1.
    EXPECT_EQ(b.result.status, 1);
    EXPECT_NE(joined(b.result.fatal_lines).find("Attribute Transport Protocol has no row."), std::string::npos)
        << joined(b.result.fatal_lines);
}

// The starts of profile runs: (profile values, run duration, the times of
// the stand-ins' starts).
TEST_F(ClientProfiles, ProfileRunsStartByRepetitionsPatternAndStartTime) {
    struct Case {
        const char *what;
        // The members that follow "Profile Name"; each must end so that the shared row can be
        // appended.
        std::string profile;
        double duration;
        std::vector<std::string> start_times;
    };
    // With an offset of 0 the database manager starts together with the profile run, so its start
    // times are those of the runs.
    const std::string row = R"~("Applications": [{"Name": "DB", "Start Time Offset": "constant (0)",
                                                   "Duration": "constant (1)"}])~";
    // The number of repetitions does not count the first run, so two repetitions give three
    // starts. Serial: 10 + 2 + 4 = 16, then 22. Concurrent: 10, 14, 18, although each run lasts
    // 20. Unlimited concurrent in 40: 10, 20, 30, and the run due at 40 is not started. Unlimited
    // serial in 50: 10 + 5 + 10 = 25, then 40, and 55 would lie past the end.
    const Case cases[] = {
        {"two repetitions, serial: each 4 s after the previous run's end",
         R"~("Start Time": "constant (10)", "Duration": "constant (2)",
            "Repeatability": [{"Number of Repetitions": "constant (2)", "Inter-repetition Time": "constant (4)",
                               "Repetition Pattern": 0}], )~" +
             row,
         100.0,
         {"10", "16", "22"}},
        {"two repetitions, concurrent: each 4 s after the previous start",
         R"~("Start Time": "constant (10)", "Duration": "constant (20)",
            "Repeatability": [{"Number of Repetitions": "constant (2)", "Inter-repetition Time": "constant (4)",
                               "Repetition Pattern": 1}], )~" +
             row,
         100.0,
         {"10", "14", "18"}},
        {"unlimited, concurrent: until the end of the simulation and not at it",
         R"~("Start Time": "constant (10)", "Duration": "constant (5)",
            "Repeatability": [{"Number of Repetitions": "Unlimited", "Inter-repetition Time": "constant (10)",
                               "Repetition Pattern": 1}], )~" +
             row,
         40.0,
         {"10", "20", "30"}},
        {"a start time equal to the duration: nothing", R"~("Start Time": "constant (40)", )~" + row, 40.0, {}},
        {"unlimited, serial: each 10 s after the previous run's end, until the end of the simulation",
         R"~("Start Time": "constant (10)", "Duration": "constant (5)",
            "Repeatability": [{"Number of Repetitions": "Unlimited", "Inter-repetition Time": "constant (10)",
                               "Repetition Pattern": 0}], )~" +
             row,
         50.0,
         {"10", "25", "40"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClientCase cc;
        cc.profiles = R"~({"Profile Name": "P", )~" + c.profile + "}";
        cc.client = R"~("Supported Profiles": [{"Profile Name": "P"}])~";
        cc.duration = c.duration;
        const Built b = build(cc);
        expect_clean(b.result);
        std::vector<std::string> times;
        for (const std::string &s : b.starts) {
            // Takes the text between "t=" and the next colon, so "t=16: ..." gives "16". The times
            // are compared as text, not as numbers.
            const size_t at = s.find("t=") + 2;
            times.push_back(s.substr(at, s.find(':', at) - at));
        }
        EXPECT_EQ(times, c.start_times);
    }
}

// The scaling of each start: the stand-ins' scaling factors in order, and
// the profile manager's closes traced even without managers.
TEST_F(ClientProfiles, TrafficScalingSetsTheManagersPerStart) {
    struct Case {
        const char *factor;
        std::vector<std::string> scalings;
    };
    // A factor is split into one start for its fraction, which comes first, and one start with
    // scaling 1 for each whole unit: 2.5 gives 0.5, 1, 1. A whole factor has no fractional start,
    // and 0 starts no manager.
    const Case cases[] = {{"2.5", {"0.5", "1", "1"}}, {"2", {"1", "1"}}, {"0.3", {"0.3"}}, {"0", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.factor);
        ClientCase cc;
        cc.profiles = R"~({"Profile Name": "P", "Start Time": "constant (1)", "Duration": "constant (50)",
            "Applications": [{"Name": "DB", "Start Time Offset": "constant (2)", "Duration": "constant (3)"}]})~";
        cc.client = R"~("Supported Profiles": [{"Profile Name": "P"}])~";
        // The factor is passed through the sets, so the four cases share the same scenario text.
        cc.sets = {{"Traffic Scaling Mode", "0"}, {"Traffic Scaling Factor", c.factor}};
        const Built b = build(cc, true);
        expect_clean(b.result);
        std::vector<std::string> scalings;
        for (const std::string &s : b.starts) {
            // The 8 is the length of "scaling "; the value runs up to the next comma.
            const size_t at = s.find("scaling ") + 8;
            scalings.push_back(s.substr(at, s.find(',', at) - at));
        }
        EXPECT_EQ(scalings, c.scalings);
        int closes = 0;
        // The profile starts at 1, the row 2 later and it lasts 3, so the close falls at 6.
        // Comparing with 0 asks for the text at the start of the line.
        for (const std::string &l : b.profile_trace) closes += l.find("P Profile Close DB Application at t = 6") == 0;
        // One close belongs to the row's run and not to each manager, so it is 1 for three
        // managers as well as for none.
        EXPECT_EQ(closes, 1);
    }
}

// The stand-ins' starts as "time model row" and the profile manager's
// trace lines of one profile "P" starting at 10 on the client.
struct Timeline {
    std::vector<std::string> starts;
    // The same lines twice: without indentation, and with the level in front.
    std::vector<std::string> trace, leveled_trace;
    // Empty for a run that ended normally; a test that expects a failure searches its text here.
    std::vector<std::string> fatal;
};
// The profile fragment follows "Start Time" and is closed here with a brace, so it must hold bare
// members. All times in the expected lists therefore count from 10: a row offset of 5 gives a
// start at 15.
Timeline timeline(const std::string &profile, uint64_t seed = 1, double duration = 100.0) {
    ClientCase cc;
    cc.profiles = R"~({"Profile Name": "P", "Start Time": "constant (10)", )~" + profile + "}";
    cc.client = R"~("Supported Profiles": [{"Profile Name": "P"}])~";
    // The seed is the only source of variation between calls with the same profile, so a given
    // seed can be repeated.
    cc.sets = {{"seed", std::to_string(seed)}};
    cc.duration = duration;
    const Built b = build(cc, true);
    Timeline t;
    for (const std::string &s : b.starts) {
        // Both positions point just behind their key: 2 characters for "t=" and 4 for "row ".
        const size_t at = s.find("t=") + 2, row = s.find("row ") + 4;
        // Joins time, model and row, as in "15 gna_database_mgr 0", so that one comparison of
        // lists checks all three and the order of the starts.
        t.starts.push_back(s.substr(at, s.find(':', at) - at) + " " + s.substr(0, s.find(' ')) + " " +
                           s.substr(row, s.find(',', row) - row));
    }
    t.trace = b.profile_trace;
    t.leveled_trace = b.leveled_trace;
    t.fatal = b.result.fatal_lines;
    // Leaks are checked only after a normal end, because some callers make the run fail on
    // purpose. No ASSERT is possible here, as the function returns a value.
    if (b.result.status == 0)
        for (const auto &leak : b.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return t;
}

// Builds one complete application row. Offset and duration are inserted as quoted text, so words
// such as "Never" and "End of Profile" work like "constant (5)". The extra members come after the
// duration and must bring their own leading comma.
std::string row_of(const char *app, const char *offset, const char *duration, const std::string &more = "") {
    return std::string(R"~({"Name": ")~") + app + R"~(", "Start Time Offset": ")~" + offset + R"~(", "Duration": ")~" +
           duration + "\"" + more + "}";
}

TEST_F(ClientProfiles, TheProfileManagerStartsRowsByOperationModeAndRepetitions) {
    struct Case {
        const char *what;
        std::string profile;
        std::vector<std::string> starts;
    };
    // Equal offsets and durations for all three rows, so the differences between the expected
    // starts come from the operation mode alone.
    const std::string abc = row_of("DB", "constant (5)", "constant (20)") + "," +
                            row_of("Mail", "constant (5)", "constant (20)") + "," +
                            row_of("File", "constant (5)", "constant (20)");
    // Serial row repetitions: the 3 is counted from the previous close. With an offset of 1 and a
    // duration of 2 the row runs 11 to 13, 16 to 18 and 21 to 23.
    const std::string serial_rep = R"~(, "Repeatability": [{"Number of Repetitions": "constant (2)",
        "Inter-repetition Time": "constant (3)", "Repetition Pattern": 0}])~";
    // The same with pattern 1: the 3 is counted from the previous start, so runs of length 10
    // overlap and start at 11, 14 and 17.
    const std::string concurrent_rep = R"~(, "Repeatability": [{"Number of Repetitions": "constant (2)",
        "Inter-repetition Time": "constant (3)", "Repetition Pattern": 1}])~";
    // Serial rows wait for a close: 15 + 20 + 5 = 40, then 65. With a profile of 20 the first row
    // would close at 35, past the end at 30, so nothing follows. After concurrent repetitions the
    // next row waits for the last close, 17 + 10 = 27, and starts at 28. Unlimited repetitions
    // stop at 26, as the next would fall at 31. Simultaneous rows are listed by time, and those at
    // equal times by row index.
    const Case cases[] = {
        {"serial ordered: each row its offset after the previous close",
         R"~("Operation Mode": 1, "Duration": "constant (100)", "Applications": [)~" + abc + "]",
         {"15 gna_database_mgr 0", "40 gna_email_mgr 1", "65 gna_ftp_mgr 2"}},
        {"serial ordered: a first row closing past the end starts no other",
         R"~("Operation Mode": 1, "Duration": "constant (20)", "Applications": [)~" + abc + "]",
         {"15 gna_database_mgr 0"}},
        {"serial ordered: a row that never starts blocks the rows after it",
         R"~("Operation Mode": 1, "Duration": "constant (100)", "Applications": [)~" +
             row_of("DB", "Never", "constant (20)") + "," + row_of("File", "constant (5)", "constant (20)") + "]",
         {}},
        {"simultaneous: every row at its offset, in index order",
         R"~("Operation Mode": 2, "Duration": "constant (100)", "Applications": [)~" +
             row_of("DB", "constant (5)", "constant (20)") + "," + row_of("Mail", "constant (5)", "constant (20)") +
             "," + row_of("File", "constant (1)", "constant (20)") + "]",
         {"11 gna_ftp_mgr 2", "15 gna_database_mgr 0", "15 gna_email_mgr 1"}},
        {"serial row repetitions: each 3 s after the previous close, then the next row",
         R"~("Operation Mode": 1, "Duration": "constant (100)", "Applications": [)~" +
             row_of("DB", "constant (1)", "constant (2)", serial_rep) + "," +
             row_of("File", "constant (1)", "constant (2)") + "]",
         {"11 gna_database_mgr 0", "16 gna_database_mgr 0", "21 gna_database_mgr 0", "24 gna_ftp_mgr 1"}},
        {"concurrent row repetitions: 3 s apart, the next row after the close that ends last",
         R"~("Operation Mode": 1, "Duration": "constant (100)", "Applications": [)~" +
             row_of("DB", "constant (1)", "constant (10)", concurrent_rep) + "," +
             row_of("File", "constant (1)", "constant (2)") + "]",
         {"11 gna_database_mgr 0", "14 gna_database_mgr 0", "17 gna_database_mgr 0", "28 gna_ftp_mgr 1"}},
        {"unlimited serial row repetitions: 3 s after each close, until the profile's end",
         R"~("Operation Mode": 1, "Duration": "constant (20)", "Applications": [)~" +
             row_of("DB", "constant (1)", "constant (2)",
                    R"~(, "Repeatability": [{"Number of Repetitions": "Unlimited",
                        "Inter-repetition Time": "constant (3)", "Repetition Pattern": 0}])~") +
             "]",
         {"11 gna_database_mgr 0", "16 gna_database_mgr 0", "21 gna_database_mgr 0", "26 gna_database_mgr 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Timeline t = timeline(c.profile);
        EXPECT_TRUE(t.fatal.empty()) << joined(t.fatal);
        EXPECT_EQ(t.starts, c.starts);
    }
}

TEST_F(ClientProfiles, SerialRandomRunsTheFirstRowLast) {
    // With offset and duration 1 the three starts fall at 11, 13 and 15 in whatever order the rows
    // are drawn, so only model and row depend on the seed.
    const std::string profile = R"~("Operation Mode": 0, "Duration": "constant (200)", "Applications": [)~" +
                                row_of("DB", "constant (1)", "constant (1)") + "," +
                                row_of("Mail", "constant (1)", "constant (1)") + "," +
                                row_of("File", "constant (1)", "constant (1)") + "]";
    std::set<std::string> firsts;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        const Timeline t = timeline(profile, seed);
        ASSERT_EQ(t.starts.size(), 3u) << seed;
        // Row 0 is last for each seed; the random choice is among the other rows until they are
        // used up.
        EXPECT_EQ(t.starts[2], "15 gna_database_mgr 0") << seed;
        firsts.insert(t.starts[0]);
    }
    // Over the 20 seeds both "Mail" and "File" must have come first at least once. A choice that
    // ignored the seed would leave one entry here.
    EXPECT_EQ(firsts.size(), 2u);
}

// A close at the profile's end comes before its end; a run past the end is
// cut and gets no close.
TEST_F(ClientProfiles, TheProfilesEndComesAfterACloseAtItsTimeAndCutsLongerRuns) {
    {
        // The profile lasts from 10 to 40 and the row from 20 to 40, so the close and the
        // profile's end fall at the same time and only their order is in question.
        const Timeline t = timeline(R"~("Operation Mode": 2, "Duration": "constant (30)", "Applications": [)~" +
                                    row_of("DB", "constant (10)", "constant (20)") + "]");
        // Takes the last three lines; the minimum keeps the iterator within the vector when the
        // trace is shorter, and the comparison then fails with the trace printed.
        std::vector<std::string> tail(t.trace.end() - std::min<size_t>(3, t.trace.size()), t.trace.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"P Profile Close DB Application at t = 40.000000",
                                                  "This was the last iteration of DB Application",
                                                  "P Profile Manager Destroyed at t = 40.000000"}))
            << joined(t.trace);
    }
    // Now the row would last from 20 to 70. It is cut to the 20 that are left until 40, and this
    // shortened length is what the trace reports.
    const Timeline t = timeline(R"~("Operation Mode": 2, "Duration": "constant (30)", "Applications": [)~" +
                                row_of("DB", "constant (10)", "constant (50)") + "]");
    int closes = 0, cut = 0;
    for (const std::string &l : t.trace) {
        closes += l.find("Profile Close") != std::string::npos;
        // Compares the whole line, so a duration of 50 left uncut is not counted.
        cut += l == "DB Application duration = 20.000000";
    }
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(cut, 1);
}

TEST_F(ClientProfiles, AnUnknownOperationModeEndsTheRun) {
    // The other cases use the modes 0, 1 and 2; 7 is none of them.
    const Timeline t = timeline(R"~("Operation Mode": 7, "Duration": "constant (30)", "Applications": [)~" +
                                row_of("DB", "constant (1)", "constant (1)") + "]");
    EXPECT_NE(joined(t.fatal).find("Profile Manager: Unknown operation mode"), std::string::npos) << joined(t.fatal);
}

// On a LAN node every "LAN Supported Profiles" row builds its clients'
// instances: -1 as many as the LAN's workstations, sharing the statistic
// indices; a row of one client advances them.
TEST_F(ClientProfiles, ALanNodeBuildsOneInstancePerClient) {
    ClientCase cc;
    // Two profiles with the same application, so that the statistic index can be seen to go on
    // from one row to the next.
    cc.profiles = late_profile("P", R"~({"Name": "DB"})~") + "," + late_profile("Q", R"~({"Name": "DB"})~");
    cc.client = R"~("LAN Supported Profiles": [{"Profile Name": "Q", "Number of Clients": 1},
                                              {"Profile Name": "P", "Number of Clients": -1}])~";
    // The module's workstation count of 25 is what the client count of -1 stands for.
    cc.more_modules = R"~(, {"name": "lan", "process model": "tm_lan_mac", "attributes": {"wkstn count": 25.0}})~";
    const Built b = build(cc);
    expect_clean(b.result);
    // One client of "Q" and 25 of "P". Asserted because the loop below indexes up to 25.
    ASSERT_EQ(b.slots, 26);
    EXPECT_EQ(b.slot_profiles[0], "Q");
    EXPECT_EQ(b.apps[0][0].statistic_index, 0);
    for (int i = 1; i < 26; ++i) {
        EXPECT_EQ(b.slot_profiles[i], "P") << i;
        // All 25 clients of the row share index 1; it is not 0, because the single client of "Q"
        // before them has used that one.
        EXPECT_EQ(b.apps[i][0].statistic_index, 1) << i;
    }
    // The LAN module stays in the case, so the run fails because of the count -2 and not for want
    // of a LAN.
    cc.client = R"~("LAN Supported Profiles": [{"Profile Name": "P", "Number of Clients": -2}])~";
    const Built bad = build(cc);
    EXPECT_EQ(bad.result.status, 1);
    EXPECT_NE(joined(bad.result.fatal_lines).find("Number of Clients of profile P must be -1 or at least 0."),
              std::string::npos)
        << joined(bad.result.fatal_lines);
}

// The flow specification publisher ends the run at a row without a name
// or repeating an earlier name, naming its module.
TEST_F(ClientProfiles, TheFlowSpecificationPublisherRefusesEmptyAndRepeatedNames) {
    struct Case {
        const char *qos, *text;
    };
    // Rows are counted from 0, and the message names the later of two equal rows, hence row 1 for
    // the second "Gold".
    const Case cases[] = {
        {R"~({"Name": "Gold"}, {"Name": "Gold"})~", "Row 1 of \"RSVP Flow Specification\" repeats the name \"Gold\"."},
        {R"~({"Name": ""})~", "Row 0 of \"RSVP Flow Specification\" has no name."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ClientCase cc;
        // Profile and client are valid and ask for no flow, so the failure can only come from the
        // publisher's own check of its rows.
        cc.profiles = late_profile("P", R"~({"Name": "DB"})~");
        cc.client = R"~("Supported Profiles": [{"Profile Name": "P"}])~";
        cc.qos = c.qos;
        const Built b = build(cc);
        EXPECT_EQ(b.result.status, 1);
        const std::string fatal = joined(b.result.fatal_lines);
        EXPECT_NE(fatal.find(c.text), std::string::npos) << fatal;
        // Node and module name of the publisher, as run_options sets them up.
        EXPECT_NE(fatal.find("qos.config"), std::string::npos) << fatal;
    }
}

// An unlimited serial row of no length and no gap repeats once only, with
// the warning; at the profile level the same holds for the profile's runs.
TEST_F(ClientProfiles, AZeroLengthUnlimitedSerialRepetitionStopsAfterItsFirstRun) {
    // The warning goes to a console stream and not to the trace, so both streams are captured. The
    // capture must begin before the run and be closed by the two calls after it.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // With no length and no gap the next repetition would be due at 11 again, and then again, so
    // simulated time would never move on.
    const Timeline t = timeline(R"~("Operation Mode": 1, "Duration": "constant (30)", "Applications": [)~" +
                                row_of("DB", "constant (1)", "constant (0)",
                                       R"~(, "Repeatability": [{"Number of Repetitions": "Unlimited",
                                           "Inter-repetition Time": "constant (0)", "Repetition Pattern": 0}])~") +
                                "]");
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_TRUE(t.fatal.empty()) << joined(t.fatal);
    EXPECT_EQ(t.starts, (std::vector<std::string>{"11 gna_database_mgr 0"}));
    // The text is searched in both streams together, so the test does not depend on which one the
    // warning uses.
    EXPECT_EQ(count_of(out,
                       "Profile P: application DB repeats without end at t = 11.000000; further repetitions are "
                       "not started."),
              1)
        << out;
}

// The profile manager's trace under "gna_profile", whole, for a run of
// each operation mode and of a profile without applications: every format
// at its level ("* " major, "  " minor). A spawn of an application type
// outside the nine cannot be traced: the client's parser refuses such a
// profile before any manager exists.
TEST_F(ClientProfiles, TheProfileManagerTracesEveryStepAtItsLevel) {
    struct Case {
        const char *what;
        std::string profile;
        // The lines with their level marks, compared letter for letter: a change in the wording or
        // spacing of a trace format fails here.
        std::vector<std::string> trace;
    };
    // One repetition means two runs: 15 to 35, then 3 later 38 to 58.
    const std::string serial_once = R"~(, "Repeatability": [{"Number of Repetitions": "constant (1)",
        "Inter-repetition Time": "constant (3)", "Repetition Pattern": 0}])~";
    // The gap of 4 is longer than the run of 1 it is used with, so the first close at 13 comes
    // before the second start at 16.
    const std::string concurrent_once = R"~(, "Repeatability": [{"Number of Repetitions": "constant (1)",
        "Inter-repetition Time": "constant (4)", "Repetition Pattern": 1}])~";
    // In the first case "Mail" starts at 63 and is cut to 7 by the profile's end at 70, so it has
    // no close line. With two rows the random order is fixed, as row 0 comes last, and no seed is
    // needed. The close at 13 is not called the last iteration, because the run at 16 is still to
    // come. In the last two modes the manager lives on to its end at 30 after its last close.
    const Case cases[] = {
        {"serial ordered: a serial repetition, the next row, a run cut at the end",
         R"~("Operation Mode": 1, "Duration": "constant (60)", "Applications": [)~" +
             row_of("DB", "constant (5)", "constant (20)", serial_once) + "," +
             row_of("Mail", "constant (5)", "constant (20)") + "]",
         {"* P Profile Manager is Created at t = 10.000000", "  P Profile Manager Duration = 60.000000",
          "  Serial Ordered Operation Mode: Schedule DB Application",
          "  DB Application Start scheduled for t = 15.000000", "* P Profile Spawns DB Application at t = 15.000000",
          "  DB Application duration = 20.000000", "* P Profile Close DB Application at t = 35.000000",
          "  Serial Repeatability: Schedule next iteration of DB Application",
          "* P Profile Spawns DB Application at t = 38.000000", "  DB Application duration = 20.000000",
          "* P Profile Close DB Application at t = 58.000000", "  This was the last iteration of DB Application",
          "  Serial Ordered Operation Mode: Schedule Mail Application in next row",
          "  Mail Application Start scheduled for t = 63.000000",
          "* P Profile Spawns Mail Application at t = 63.000000", "  Mail Application duration = 7.000000",
          "* P Profile Manager Destroyed at t = 70.000000"}},
        {"serial random: of two rows the second first (row 0 runs last)",
         R"~("Operation Mode": 0, "Duration": "constant (20)", "Applications": [)~" +
             row_of("DB", "constant (1)", "constant (1)") + "," + row_of("Mail", "constant (1)", "constant (1)") + "]",
         {"* P Profile Manager is Created at t = 10.000000", "  P Profile Manager Duration = 20.000000",
          "  Serial Random Operationn Mode: Schedule Mail Application",
          "  Mail Application Start scheduled for t = 11.000000",
          "* P Profile Spawns Mail Application at t = 11.000000", "  Mail Application duration = 1.000000",
          "* P Profile Close Mail Application at t = 12.000000", "  This was the last iteration of Mail Application",
          "  Serial Random Operation Mode: Schedule DB Application in another row",
          "  DB Application Start scheduled for t = 13.000000", "* P Profile Spawns DB Application at t = 13.000000",
          "  DB Application duration = 1.000000", "* P Profile Close DB Application at t = 14.000000",
          "  This was the last iteration of DB Application", "* P Profile Manager Destroyed at t = 30.000000"}},
        {"simultaneous: a concurrent repetition; only the close of the last run is the last iteration",
         R"~("Operation Mode": 2, "Duration": "constant (20)", "Applications": [)~" +
             row_of("DB", "constant (2)", "constant (1)", concurrent_once) + "]",
         {"* P Profile Manager is Created at t = 10.000000", "  P Profile Manager Duration = 20.000000",
          "  Simultaneous Operation Mode: Schedule All Applications",
          "  DB Application Start scheduled for t = 12.000000", "* P Profile Spawns DB Application at t = 12.000000",
          "  DB Application duration = 1.000000",
          "  Concurrent Repeatability: Schedule next iteration of DB Application for t= 16.000000",
          "* P Profile Close DB Application at t = 13.000000", "* P Profile Spawns DB Application at t = 16.000000",
          "  DB Application duration = 1.000000", "* P Profile Close DB Application at t = 17.000000",
          "  This was the last iteration of DB Application", "* P Profile Manager Destroyed at t = 30.000000"}},
        {"no applications: only the creation and the end",
         R"~("Duration": "constant (5)", "Applications": [{"Name": "None"}])~",
         {"* P Profile Manager is Created at t = 10.000000", "  P Profile Manager Duration = 5.000000",
          "* No Applications are defined in P Profile", "* P Profile Manager Destroyed at t = 15.000000"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Timeline t = timeline(c.profile);
        EXPECT_TRUE(t.fatal.empty()) << joined(t.fatal);
        EXPECT_EQ(t.leveled_trace, c.trace);
    }
}

// A profile "Duration" of "End of Simulation" gives every run the
// simulation's duration (not what is left of it); a row's "End of
// Profile" then lasts until the run's end, past the simulation's.
TEST_F(ClientProfiles, EndOfSimulationGivesARunTheSimulationsDuration) {
    // The profile starts at 10 in a simulation of 40 and is given 40, not the remaining 30, so its
    // end lies at 50. The row starts at 10 as well and lasts until that end, also 40.
    const Timeline t = timeline(R"~("Duration": "End of Simulation", "Applications": [)~" +
                                    row_of("DB", "constant (0)", "End of Profile") + "]",
                                1, 40.0);
    EXPECT_TRUE(t.fatal.empty()) << joined(t.fatal);
    EXPECT_EQ(count_of(joined(t.trace), "P Profile Manager Duration = 40.000000"), 1) << joined(t.trace);
    EXPECT_EQ(count_of(joined(t.trace), "DB Application duration = 40.000000"), 1) << joined(t.trace);
}

// A run still going at the end of the simulation: its profile manager
// (with the end, a close and a start never delivered), its stand-in
// manager and the instances are released with the run, nothing left.
TEST_F(ClientProfiles, ProfileManagersAliveAtTheEndAreReleased) {
    // The simulation stops at 20, while the first row would close at 61, the second start at 40
    // and the profile end at 110. All three are still pending then, and timeline checks that none
    // of them leaves a leak.
    const Timeline t = timeline(R"~("Operation Mode": 2, "Duration": "constant (100)", "Applications": [)~" +
                                    row_of("DB", "constant (1)", "constant (50)") + "," +
                                    row_of("Mail", "constant (30)", "constant (1)") + "]",
                                1, 20.0);
    EXPECT_TRUE(t.fatal.empty()) << joined(t.fatal);
    // Only the first row has started by 20.
    EXPECT_EQ(t.starts, (std::vector<std::string>{"11 gna_database_mgr 0"}));
    EXPECT_EQ(count_of(joined(t.trace), "Destroyed"), 0) << "the profile manager is alive at the end";
    EXPECT_EQ(count_of(joined(t.trace), "Profile Close"), 0) << joined(t.trace);
}

}  // namespace
