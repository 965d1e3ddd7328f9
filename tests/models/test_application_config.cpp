// The application configuration: what application_config publishes from
// its module's attributes (read by a probe at its second zero-delay self
// interrupt, when every reader of the start time may look), the runs it
// ends and what each says, the per-run state, and the shipped scenario
// scenarios/app_config.json with its log entries.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "application_config.h"
#include "kernel_test_support.h"
#include "nmu_data_def.h"
#include "nmu_dist_support.h"
#include "nmu_pr.h"
#include "results_query.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Adds nothing of its own; it gives these tests their suite name while the fixture work stays in
// mt::FreshLibrary.
class AppConfig : public mt::FreshLibrary {};

// ---- scenarios ----

// The attributes of the shipped scenario's "config" module, as JSON.
std::string shipped_config_attributes() {
    // A file that cannot be opened reads as empty input, which makes parse throw, so a wrong path
    // fails the test here and not later as missing rows.
    std::ifstream in(PMSIM_SOURCE_DIR "/scenarios/app_config.json");
    const nlohmann::json scenario = nlohmann::json::parse(in);
    // The scenario is const, so operator[] cannot add a missing key: the first node must have a
    // "modules" object with an entry "config". dump() turns that object back into text because
    // ConfigScenario splices text, not JSON values.
    return scenario["nodes"][0]["modules"]["config"].dump();
}

// One node: the module "config" running application_config with the
// attributes `config` (a JSON object) and the probe "probe" (tm_hook, with
// the attributes `probe`), the probe first when probe_first. With the
// schema the module has every attribute of application_config; without
// it only those `config` gives.
struct ConfigScenario {
    // Inserted into the scenario text as it stands, so it must be a complete JSON object with its
    // own braces; the same holds for the probe's attributes.
    std::string config = "{}";
    std::string probe = "{}";
    // Has no effect when with_config is false, since the probe is then the node's one module.
    bool probe_first = false;
    // Turning this off also takes the defaults away: an attribute the row leaves out is then
    // really absent, which is how the "cannot be read" cases are built.
    bool schema = true;
    bool with_config = true;
    std::string text() const {
        // The closing brace added here ends the module object; the braces of the attributes come
        // with `config` itself.
        const std::string config_module =
            R"J({"name": "config", "process model": "application_config", "attributes": )J" + config + "}";
        const std::string probe_module =
            R"J({"name": "probe", "process model": "tm_hook", "attributes": )J" + probe + "}";
        std::string modules = probe_module;
        // The order in this array is what puts the probe's first invocation before or after the
        // module's own start, which the custom-manager index check depends on.
        if (with_config)
            modules = probe_first ? probe_module + ", " + config_module : config_module + ", " + probe_module;
        // The text starts as a std::string so that the + chain joins strings; two bare literals,
        // or a literal and the result of the conditional, could not be added. The duration of 10
        // leaves room after time 0, so a run that ends at 0 can be told from one that was cut off
        // by its duration.
        return std::string(R"J({"name": "t", )J") + (schema ? R"J("include": ["models/applications.json"], )J" : "") +
               R"J("attributes": {"duration": 10.0}, "node_models": {"nm": {"modules": [)J" + modules +
               R"J(]}}, "nodes": [{"name": "node", "model": "nm"}]})J";
    }
};

// What the probe does: at_start in its first invocation (the
// begin-simulation one), inspect at its second zero-delay self interrupt.
struct Probe {
    // Both hooks default to an empty lambda, not an empty std::function, because calling the
    // latter throws; a case sets just the hooks it needs.
    std::function<void()> at_start = [] {};
    std::function<void()> inspect = [] {};
};

// The 2 is the number of the self interrupt at which inspect runs. Both hooks run inside the
// simulation, so they may use the kernel and registry calls; whatever they find must be checked
// there or copied out, as the published entries belong to the run.
simk::RunResult run_probed(const ConfigScenario &s, const Probe &probe, const std::string &results = "") {
    return mt::run_with_probe(s.text(), 2, probe.at_start, probe.inspect, results);
}

// ---- reading what was published ----

GnaT_App_Desc *desc_of(const char *name) {
    // The entry comes back as an untyped pointer, so the cast holds only for this category. Null
    // means no application of that name, which the "Email Bad" check relies on.
    return static_cast<GnaT_App_Desc *>(nmu_data_def_entry_access(GnaC_App_Descriptions_Category, name));
}

// Gives the description of application `name` as a T, which the caller must match to `type`. The
// type is compared before the cast because per_type_description is untyped: reading an FTP
// description as HTTP would read foreign memory. A null result for a missing entry or a wrong type
// comes after a failure was recorded, so callers can skip their checks with a plain if and the
// test still fails.
template <class T>
T *per_type(const char *name, int type) {
    GnaT_App_Desc *d = desc_of(name);
    if (d == nullptr) {
        ADD_FAILURE() << name << " is not published";
        return nullptr;
    }
    EXPECT_EQ(d->application_type, type) << name;
    EXPECT_STREQ(d->name, name);
    if (d->application_type != type) return nullptr;
    return static_cast<T *>(d->per_type_description);
}

// Copies the names in list order and keeps duplicates, since both are checked. A missing list
// gives the single text "(no list)", so it cannot be taken for a list that exists but is empty.
std::vector<std::string> all_services() {
    std::vector<std::string> out;
    auto *list = static_cast<PrgT_List *>(nmu_data_def_entry_access(GnaC_App_Names_Category, GnaC_All_Services_Entry));
    if (list == nullptr) return {"(no list)"};
    for (int i = 0; i < prim_prg_list_size(list); i++)
        out.push_back(static_cast<char *>(prim_prg_list_access(list, i)));
    return out;
}

// ---- the shipped rows ----

// The shipped scenario's rows, with the probe after the module and before
// it: the later "Ftp Light" wins and is listed twice, "Email Bad"
// configures nothing, print has no reservation, HTTP no page objects; the
// encoders, the tiers (the automatic ports from 200 in each run), the
// registry record, and the custom-manager index put back to 0 though the
// probe set it to 5 before the module started.
TEST_F(AppConfig, TheShippedRowsArePublished) {
    // Both passes expect the same rows and the same tier ports, so the second also shows that
    // nothing is carried over from the first.
    for (bool probe_first : {false, true}) {
        SCOPED_TRACE(probe_first ? "probe first" : "probe last");
        ConfigScenario s;
        s.config = shipped_config_attributes();
        s.probe_first = probe_first;
        Probe p;
        // Tells something only when the probe comes first: the module's start must then overwrite
        // the 5. With the probe last the 5 is written after that start, so the check at the end of
        // inspect is left out.
        p.at_start = [] { global_custom_mgr_index = 5; };
        p.inspect = [probe_first] {
            if (auto *ftp = per_type<GnaT_Ftp_Desc>("Ftp Light", GnaC_App_Ftp)) {
                EXPECT_EQ(ftp->command_mix, 1.0);
                EXPECT_STREQ(ftp->inter_request_time, "constant (10)");
                ASSERT_NE(ftp->file_size, nullptr);
                // The outcome can be compared exactly because a constant distribution gives the
                // same value at each draw; a random one would need a range.
                EXPECT_EQ(nmu_dist_outcome(ftp->file_size), 2000.0);
                EXPECT_STREQ(ftp->server_name, "None") << "the schema's default";
            }
            if (auto *web = per_type<GnaT_Http_Desc>("Web", GnaC_App_Http)) {
                EXPECT_STREQ(web->page_interarrival_time, "constant (60)");
                // The count and the pointer go together: with no page objects there is no array at
                // all, so a reader must test the count before it indexes.
                EXPECT_EQ(web->page_object_count, 0);
                EXPECT_EQ(web->page_objects, nullptr);
                EXPECT_EQ(web->maximum_connections, 1);
                EXPECT_EQ(web->http_version, 1);
                EXPECT_EQ(web->pipeline_buffer_size, -1);
            }
            if (auto *print = per_type<GnaT_Print_Desc>("Print Job", GnaC_App_Print)) {
                EXPECT_EQ(print->rsvp_block.rsvp_status, 0);
                EXPECT_EQ(print->rsvp_block.outbound_flow, nullptr);
                EXPECT_STREQ(print->printer_name, "Printer");
                EXPECT_EQ(nmu_dist_outcome(print->file_size), 5000.0);
            }
            if (auto *voice = per_type<GnaT_Voice_Desc>("Voice Call", GnaC_App_Voice)) {
                EXPECT_STREQ(voice->incoming_encoder, "G.729");
                EXPECT_STREQ(voice->outgoing_encoder, "G.711");
                EXPECT_EQ(nmu_dist_outcome(voice->incoming_silence_length), 0.65);
                EXPECT_EQ(nmu_dist_outcome(voice->outgoing_talk_spurt_length), 0.352);
                EXPECT_EQ(voice->frames_per_packet, 1);
                EXPECT_STREQ(voice->destination_name, "Voice Destination");
                EXPECT_EQ(voice->rsvp_block.rsvp_status, 0);
                // Unlike print, whose flow pointers are null, a voice application with its
                // reservation off still has flow texts, here "None". Code that handles both must
                // look at rsvp_status first and not take a non-null flow as a reservation.
                EXPECT_STREQ(voice->rsvp_block.outbound_flow, "None");
            }
            // The bad row must be absent from both places: no description under its name here, and
            // no entry in the service list below.
            EXPECT_EQ(desc_of("Email Bad"), nullptr);
            // The list has one entry for each row that configured something, not one for each
            // name: five entries for four applications. Looking up "Ftp Light" gives the later
            // row's description for both of its entries.
            EXPECT_EQ(all_services(),
                      (std::vector<std::string>{"Ftp Light", "Web", "Print Job", "Ftp Light", "Voice Call"}));

            auto *g711 =
                static_cast<GnaT_Voice_Encoder *>(nmu_data_def_entry_access(GnaC_Voice_Encoder_Category, "G.711"));
            auto *g729 =
                static_cast<GnaT_Voice_Encoder *>(nmu_data_def_entry_access(GnaC_Voice_Encoder_Category, "G.729"));
            ASSERT_NE(g711, nullptr);
            ASSERT_NE(g729, nullptr);
            EXPECT_EQ(g711->frame_size, 0.004);
            EXPECT_EQ(g711->coding_rate, 64000.0);
            // The silence rate is derived from the coding rate: without detection silence is coded
            // like speech, so both are 64000; with detection, as for G.729 below, the rate falls
            // from 8000 to 0.
            EXPECT_EQ(g711->silence_coding_rate, 64000.0) << "no speech activity detection";
            EXPECT_EQ(g729->lookahead_size, 0.005);
            EXPECT_EQ(g729->coding_rate, 8000.0);
            EXPECT_EQ(g729->silence_coding_rate, 0.0) << "speech activity detection";

            // The first element spells out its pair type so that the type of the braced list can
            // be deduced for the others. "web" and "db" take the first two automatic ports, 200
            // and 201; 80 for "front" lies outside that sequence. As this runs in both passes, the
            // port counter must have gone back to 200 in between.
            for (const auto &[tier, port] : {std::pair<const char *, int>{"web", 200}, {"db", 201}, {"front", 80}}) {
                auto *info = static_cast<GnaT_Tier_Info *>(nmu_data_def_entry_access(GnaC_Ubo_Tier_Category, tier));
                ASSERT_NE(info, nullptr) << tier;
                EXPECT_STREQ(info->tier_name, tier);
                EXPECT_EQ(info->listening_port, port) << tier;
            }

            PrgT_List *found = prim_prg_list_create();
            // The search criteria are a variable argument list, ended by a null pointer. The cast
            // matters: a bare NULL may be passed as an int, which is narrower than the pointer the
            // callee would read.
            EXPECT_TRUE(nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "protocol", NmuPrC_String,
                                                "gna_attribute_object", (const char *)NULL));
            // Exactly one record must match, so a module that registered itself twice would fail
            // here. The assertion also guards the access to element 0 below.
            ASSERT_EQ(prim_prg_list_size(found), 1);
            char name[64] = "";
            // A text attribute is written into the caller's array through this buffer descriptor,
            // whereas the object id further down is written straight to the variable whose address
            // is passed.
            NmuT_Text_Buf buf = NMU_TEXT_BUF(name);
            auto *record = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0));
            EXPECT_TRUE(nmu_pr_attr_get(record, "process name", NmuPrC_String, &buf));
            EXPECT_STREQ(name, "application_config");
            Objid module = PRIMC_OBJID_INVALID;
            nmu_pr_attr_get(record, "module objid", NmuPrC_Objid, &module);
            EXPECT_EQ(module, kt::mod("config"));
            // The list was created here and is destroyed here. The record is not released with it
            // by this test; further down its address is compared, and nothing is read through it.
            prim_prg_list_destroy(found);

            // The module's named state variables.
            auto svar = [](const char *name) {
                // The kernel hands out the address of the state variable, not its value, so each
                // use below casts to a pointer to the variable's type. For "proc_model_name" the
                // address is itself the text, as the variable is a character array; for the record
                // handle it is a pointer to a pointer.
                void *addr = nullptr;
                prim_ima_obj_svar_get(kt::mod("config"), name, &addr);
                EXPECT_NE(addr, nullptr) << name;
                return addr;
            };
            EXPECT_EQ(*static_cast<Objid *>(svar("my_objid")), kt::mod("config"));
            EXPECT_EQ(*static_cast<Objid *>(svar("own_node_objid")), prim_topo_parent(kt::mod("config")));
            EXPECT_STREQ(static_cast<char *>(svar("proc_model_name")), "application_config");
            EXPECT_EQ(*static_cast<NmuPrT_Process_Record **>(svar("own_process_record_handle")), record);
            EXPECT_NE(svar("own_prohandle"), nullptr);

            if (probe_first) {
                EXPECT_EQ(global_custom_mgr_index, 0) << "set to 5 before the module started";
            }
        };
        const simk::RunResult r = run_probed(s, p);
        EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    }
}

// ---- one case a row ----

// Runs that publish: rows of "Application Definitions" (JSON), the task
// entries the probe publishes first, and what the probe then checks.
struct PublishCase {
    // One run that must end with status 0. The definitions are just the array of rows, and the
    // loop wraps them into the attribute object; inspect runs inside the simulation.
    const char *what;
    std::string definitions;
    std::function<void()> inspect;
};

// Made-up addresses that no object lives at. The tests compare them as pointers, so the
// configuration has to pass a task entry on without reading through it.
void *const kBackupTask = reinterpret_cast<void *>(0x1000);
void *const kReportTask = reinterpret_cast<void *>(0x2000);

// Called from the probe's first invocation, so the entries are there by the time the custom rows
// look their tasks up by name. The publishing order is the reverse of the order in the "Backup"
// row, which lets that case tell row order from registry order.
void tasks_publish() {
    nmu_data_def_entry_insert(GnaC_Task_Descriptions_Category, "Nightly Backup", kBackupTask);
    nmu_data_def_entry_insert(GnaC_Task_Descriptions_Category, "Report", kReportTask);
}

// Each type's fields come from its own compound and the compounds inside
// it, in row order where there are rows.
TEST_F(AppConfig, EachTypeIsReadFromItsCompound) {
    const std::vector<PublishCase> cases = {
        {"HTTP with two page objects, in row order",
         R"J([{"Name": "Pages", "Description": [{"Http": [{"Page Interarrival Time": "exponential (30)",
              "HTTP Specification": [{"Max Connections": 4, "HTTP Version": 0, "Pipeline Buffer Size": 8}],
              "Server Selection": [{"Initial Repeat Probability": 0.25, "Pages Per Server": "constant (3)"}],
              "Page Properties": [{"Object Size": "constant (1000)", "Number of Objects": "constant (1)", "Location": "HTTP Server"},
                                  {"Object Size": "constant (500)", "Number of Objects": "constant (7)", "Location": "Images"}],
              "Type of Service": 3}]}]}])J",
         [] {
             auto *d = per_type<GnaT_Http_Desc>("Pages", GnaC_App_Http);
             // An ASSERT inside one of these lambdas returns from the lambda alone; the simulation
             // goes on to its end and the failure stays recorded.
             ASSERT_NE(d, nullptr);
             EXPECT_STREQ(d->page_interarrival_time, "exponential (30)");
             EXPECT_EQ(d->maximum_connections, 4);
             EXPECT_EQ(d->http_version, 0);
             EXPECT_EQ(d->pipeline_buffer_size, 8);
             EXPECT_EQ(d->initial_repeat_probability, 0.25);
             EXPECT_EQ(nmu_dist_outcome(d->pages_per_server), 3.0);
             // The type of service is an attribute of the Http compound itself but is stored in
             // the RSVP block, and it arrives although this row gives no RSVP parameters.
             EXPECT_EQ(d->rsvp_block.type_of_service, 3);
             // Count and pointer are asserted, not just expected, because the lines below index
             // the array.
             ASSERT_EQ(d->page_object_count, 2);
             ASSERT_NE(d->page_objects, nullptr);
             // The first row has size 1000 and the second 500 with 7 objects, so swapped rows or a
             // row read twice would show.
             EXPECT_EQ(nmu_dist_outcome(d->page_objects[0].object_size), 1000.0);
             EXPECT_STREQ(d->page_objects[0].location, "HTTP Server");
             EXPECT_EQ(nmu_dist_outcome(d->page_objects[1].object_size), 500.0);
             EXPECT_EQ(nmu_dist_outcome(d->page_objects[1].number_of_objects), 7.0);
             EXPECT_STREQ(d->page_objects[1].location, "Images");
         }},
        {"print makes no reservation whatever its RSVP row says",
         R"J([{"Name": "Printing", "Description": [{"Print": [{"Print Interarrival Time": "constant (30)",
              "File Size": "constant (5000)", "Type of Service": 2,
              "RSVP Parameters": [{"RSVP Status": 1, "Outbound Flow": "Out", "Inbound Flow": "In"}]}]}]}])J",
         [] {
             auto *d = per_type<GnaT_Print_Desc>("Printing", GnaC_App_Print);
             ASSERT_NE(d, nullptr);
             // The row asks for status 1 with flows "Out" and "In", yet the block must say 0 with
             // null flows. Only the reservation is dropped: the type of service, 2, is still taken
             // from the row.
             EXPECT_EQ(d->rsvp_block.rsvp_status, 0);
             EXPECT_EQ(d->rsvp_block.outbound_flow, nullptr);
             EXPECT_EQ(d->rsvp_block.inbound_flow, nullptr);
             EXPECT_EQ(d->rsvp_block.type_of_service, 2);
         }},
        {"the RSVP block of another type comes from its RSVP row",
         R"J([{"Name": "Reserved", "Description": [{"Remote Login": [{"Inter-Command Time": "constant (1)",
              "Terminal Traffic": "constant (10)", "Host Traffic": "constant (20)", "Symbolic Server Name": "Host",
              "Type of Service": 5,
              "RSVP Parameters": [{"RSVP Status": 1, "Outbound Flow": "Out", "Inbound Flow": "In"}]}]}]}])J",
         [] {
             auto *d = per_type<GnaT_Rlogin_Desc>("Reserved", GnaC_App_Rlogin);
             ASSERT_NE(d, nullptr);
             EXPECT_EQ(nmu_dist_outcome(d->host_traffic), 20.0);
             // The same RSVP row as in the print case, this time with all its values kept; the two
             // cases together show that the difference lies in the application type.
             EXPECT_EQ(d->rsvp_block.rsvp_status, 1);
             EXPECT_STREQ(d->rsvp_block.outbound_flow, "Out");
             EXPECT_STREQ(d->rsvp_block.inbound_flow, "In");
             EXPECT_EQ(d->rsvp_block.type_of_service, 5);
         }},
        {"custom tasks, their entries and weights in row order",
         R"J([{"Name": "Backup", "Description": [{"Custom": [{"Task Description": [
              {"Task Name": "Report", "Task Weight": 3}, {"Task Name": "Nightly Backup", "Task Weight": 1}],
              "Task Ordering": 1, "Transport Protocol": "TCP", "Type of Service": 4}]}]}])J",
         [] {
             auto *d = per_type<GnaT_Custom_Desc>("Backup", GnaC_App_Custom);
             ASSERT_NE(d, nullptr);
             ASSERT_EQ(d->task_count, 2);
             // tasks and task_weights are parallel arrays, where index i of both comes from row i.
             // "Report" is the first row, so it must be at index 0 with weight 3, although
             // "Nightly Backup" was published before it.
             EXPECT_EQ(d->tasks[0], kReportTask);
             EXPECT_EQ(d->tasks[1], kBackupTask);
             EXPECT_EQ(d->task_weights[0], 3);
             EXPECT_EQ(d->task_weights[1], 1);
             EXPECT_EQ(d->task_ordering, 1);
             EXPECT_STREQ(d->transport_protocol, "TCP");
             EXPECT_EQ(d->type_of_service, 4);
         }},
        {"email, database and video",
         R"J([{"Name": "Mail", "Description": [{"Email": [{"Send Interarrival Time": "constant (20)",
              "Receive Interarrival Time": "constant (40)", "E-Mail Size": "constant (2000)",
              "Send Group Size": "constant (3)", "Symbolic Server Name": "Mail Server"}]}]},
             {"Name": "Query", "Description": [{"Database": [{"Transaction Mix": 0.75,
              "Transaction Interarrival Time": "constant (12)", "Transaction Size": "constant (32768)"}]}]},
             {"Name": "Conference", "Description": [{"Video Conferencing": [{
              "Frame Interarrival Time Information": [{"Incoming Stream Interarrival Time": "constant (0.1)",
                                                       "Outgoing Stream Interarrival Time": "constant (0.2)"}],
              "Frame Size Information": [{"Incoming Stream Frame Size": "constant (128)",
                                          "Outgoing Stream Frame Size": "constant (256)"}],
              "Symbolic Destination Name": "Studio"}]}]}])J",
         [] {
             auto *mail = per_type<GnaT_Email_Desc>("Mail", GnaC_App_Email);
             ASSERT_NE(mail, nullptr);
             EXPECT_STREQ(mail->receive_interarrival_time, "constant (40)");
             EXPECT_EQ(nmu_dist_outcome(mail->mail_size), 2000.0);
             EXPECT_EQ(nmu_dist_outcome(mail->send_group_size), 3.0);
             // The row leaves out "Receive Group Size", so the value 1 can only come from the
             // schema; the send group size of 3 shows the two are not mixed up.
             EXPECT_EQ(nmu_dist_outcome(mail->receive_group_size), 1.0) << "the schema's default";
             EXPECT_STREQ(mail->server_name, "Mail Server");
             auto *query = per_type<GnaT_Database_Desc>("Query", GnaC_App_Database);
             ASSERT_NE(query, nullptr);
             EXPECT_EQ(query->transaction_mix, 0.75);
             EXPECT_STREQ(query->transaction_interarrival_time, "constant (12)");
             EXPECT_EQ(nmu_dist_outcome(query->transaction_size), 32768.0);
             auto *video = per_type<GnaT_Video_Desc>("Conference", GnaC_App_Video);
             ASSERT_NE(video, nullptr);
             // Incoming and outgoing values differ throughout (0.1 and 0.2, 128 and 256), so a
             // parser that read one direction into the other would be caught.
             EXPECT_STREQ(video->outgoing_interarrival_time, "constant (0.2)");
             EXPECT_EQ(nmu_dist_outcome(video->incoming_frame_size), 128.0);
             EXPECT_EQ(nmu_dist_outcome(video->outgoing_frame_size), 256.0);
             EXPECT_STREQ(video->destination_name, "Studio");
             // Three types in one run are listed in the order of their rows, not grouped or
             // ordered by type.
             EXPECT_EQ(all_services(), (std::vector<std::string>{"Mail", "Query", "Conference"}));
         }},
        {"the longest texts kept whole",
         R"J([{"Name": "Long", "Description": [{"Ftp": [{"Inter-Request Time": "constant (1)",
              "File Size": "constant (1)", "Symbolic Server Name": ")J" +
             std::string(GnaC_App_Config_Text_Max, 's') +
             R"J("}]}]},
             {"Name": "Call", "Description": [{"Voice": [{
              "Silence Length": [{"Incoming Silence Length": "constant (1)", "Outgoing Silence Length": "constant (1)"}],
              "Talk Spurt Length": [{"Incoming Talk Spurt Length": "constant (1)", "Outgoing Talk Spurt Length": "constant (1)"}],
              "Encoder Scheme": [{"Incoming encoder scheme": ")J" +
             std::string(GnaC_Voice_Encoder_Name_Max, 'e') + R"J("}]}]}]}])J",
         [] {
             auto *ftp = per_type<GnaT_Ftp_Desc>("Long", GnaC_App_Ftp);
             ASSERT_NE(ftp, nullptr);
             // The whole text is compared, so losing just the last character at the limit fails.
             // The refused counterpart, one character longer, is among the runs that end.
             EXPECT_EQ(std::string(ftp->server_name), std::string(GnaC_App_Config_Text_Max, 's'));
             auto *voice = per_type<GnaT_Voice_Desc>("Call", GnaC_App_Voice);
             ASSERT_NE(voice, nullptr);
             EXPECT_EQ(std::string(voice->incoming_encoder), std::string(GnaC_Voice_Encoder_Name_Max, 'e'));
         }},
    };
    for (const PublishCase &c : cases) {
        SCOPED_TRACE(c.what);
        ConfigScenario s;
        // Wraps the case's rows into the module's attribute object: an array [{...}] becomes
        // {"Application Definitions": [{...}]}.
        s.config = R"J({"Application Definitions": )J" + c.definitions + "}";
        Probe p;
        // The tasks are published for each case, though only the custom one names them; the others
        // must not be disturbed by entries they do not use.
        p.at_start = tasks_publish;
        p.inspect = c.inspect;
        const simk::RunResult r = run_probed(s, p);
        EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    }
}

// ---- runs that end ----

struct EndCase {
    // Unlike PublishCase, config is here the whole attribute object, because some cases configure
    // encoder schemes and not applications.
    const char *what;
    std::string config;  // the module's attributes, JSON
    // False where an omitted attribute must really be missing; with the schema its default would
    // be filled in and the run would not end there.
    bool schema;
    std::string line;  // the one line the run ends with
};

// Each run ends at time 0 with its one line, and nothing left over. Two
// types in one row end it in the later parser of the fixed order: without
// the schema the later type lacks an attribute it would read after its
// test, so had it been examined first the line would name that attribute.
// Texts and encoder names are refused one character past their limits
// (the limits themselves are kept whole above).
TEST_F(AppConfig, BadRowsEndTheRunWithOneLine) {
    // One character over the limit: the limit is 127, so this name has 128.
    const std::string long_name(GnaC_Voice_Encoder_Name_Max + 1, 'g');
    // The message quotes just the first 40 characters followed by "...", then the limit. The same
    // text is expected whether the name comes from an encoder scheme row or from a voice
    // application's encoder, so both places must apply the same check.
    const std::string refused_name =
        "Encoder scheme name \"" + long_name.substr(0, 40) + "...\" is longer than 127 characters.";
    // The paired cases without the schema pin down the parser order. In the first pair the
    // "Database" compound has no "Transaction Mix": were it parsed before "Email", it would count
    // as the first application, go on to read the mix, and the run would end with a line naming
    // that attribute. Lines about a single application's missing attribute name the application
    // and the compound, while those for encoder rows and overlong texts name the node.
    const std::vector<EndCase> cases = {
        {"email and database in one row",
         R"J({"Application Definitions": [{"Name": "Both", "Description": [{
              "Email": [{"Send Interarrival Time": "constant (1)", "Receive Interarrival Time": "constant (1)", "E-Mail Size": "constant (1)"}],
              "Database": [{"Transaction Interarrival Time": "constant (1)", "Transaction Size": "constant (1)"}]}]}]})J",
         true, "More than one application is defined"},
        {"email and database in one row, no schema: the database parser ends it before it reads its mix",
         R"J({"Application Definitions": [{"Name": "Both", "Description": [{
              "Email": [{"Send Interarrival Time": "constant (1)", "Receive Interarrival Time": "constant (1)",
                         "E-Mail Size": "constant (1)", "Send Group Size": "constant (1)", "Receive Group Size": "constant (1)",
                         "Symbolic Server Name": "Mail", "Type of Service": 0,
                         "RSVP Parameters": [{"RSVP Status": 0, "Outbound Flow": "None", "Inbound Flow": "None"}]}],
              "Database": [{"Transaction Interarrival Time": "constant (1)", "Transaction Size": "constant (1)"}]}]}]})J",
         false, "More than one application is defined"},
        {"custom and FTP in one row",
         R"J({"Application Definitions": [{"Name": "Both", "Description": [{
              "Custom": [{"Task Description": [{"Task Name": "Report", "Task Weight": 1}]}],
              "Ftp": [{"Inter-Request Time": "constant (1)", "File Size": "constant (1)"}]}]}]})J",
         true, "More than one application is defined"},
        {"custom and FTP in one row, no schema: the FTP parser ends it before it reads its mix",
         R"J({"Application Definitions": [{"Name": "Both", "Description": [{
              "Custom": [{"Task Description": [{"Task Name": "Report", "Task Weight": 1}], "Task Ordering": 0,
                          "Transport Protocol": "TCP", "Type of Service": 0}],
              "Ftp": [{"Inter-Request Time": "constant (1)", "File Size": "constant (1)"}]}]}]})J",
         false, "More than one application is defined"},
        {"a task nobody published",
         R"J({"Application Definitions": [{"Name": "Backup", "Description": [{
              "Custom": [{"Task Description": [{"Task Name": "Report", "Task Weight": 1}, {"Task Name": "Nightly Backup", "Task Weight": 1}]}]}]}]})J",
         true, "Task 'Nightly Backup' is not specified in Task Definitions"},
        {"a configured FTP row without \"File Size\", no schema",
         R"J({"Application Definitions": [{"Name": "Transfer", "Description": [{
              "Ftp": [{"Command Mix": 0.5, "Inter-Request Time": "constant (10)"}]}]}]})J",
         false, "Application 'Transfer': attribute \"File Size\" of \"Ftp\" cannot be read."},
        {"a \"Command Mix\" that is a text, no schema",
         R"J({"Application Definitions": [{"Name": "Transfer", "Description": [{
              "Ftp": [{"Command Mix": "half", "Inter-Request Time": "constant (10)", "File Size": "constant (1)"}]}]}]})J",
         false, "Application 'Transfer': attribute \"Command Mix\" of \"Ftp\" cannot be read."},
        {"an HTTP row without its specification, no schema",
         R"J({"Application Definitions": [{"Name": "Web", "Description": [{
              "Http": [{"Page Interarrival Time": "constant (10)"}]}]}]})J",
         false, "Application 'Web': attribute \"HTTP Specification\" of \"Http\" cannot be read."},
        {"an encoder row without \"Coding Rate\", no schema",
         R"J({"Voice Encoder Schemes": [{"Name": "G.711", "Frame Size": 0.01, "Lookahead Size": 0.0, "DSP Processing Ratio": 1.0}]})J",
         false, "Attribute \"Coding Rate\" of \"Voice Encoder Schemes\" of \"node\" cannot be read."},
        {"a server name of 1023 characters",
         R"J({"Application Definitions": [{"Name": "Transfer", "Description": [{"Ftp": [{"Inter-Request Time": "constant (1)",
              "File Size": "constant (1)", "Symbolic Server Name": ")J" +
             std::string(GnaC_App_Config_Text_Max + 1, 's') + R"J("}]}]}]})J",
         true, "Attribute \"Symbolic Server Name\" of \"node\" is longer than 1022 characters."},
        {"an encoder scheme of 128 characters", R"J({"Voice Encoder Schemes": [{"Name": ")J" + long_name + R"J("}]})J",
         true, refused_name},
        {"a voice application's encoder of 128 characters",
         R"J({"Application Definitions": [{"Name": "Call", "Description": [{"Voice": [{
              "Silence Length": [{"Incoming Silence Length": "constant (1)", "Outgoing Silence Length": "constant (1)"}],
              "Talk Spurt Length": [{"Incoming Talk Spurt Length": "constant (1)", "Outgoing Talk Spurt Length": "constant (1)"}],
              "Encoder Scheme": [{"Outgoing encoder scheme": ")J" +
             long_name + R"J("}]}]}]}]})J",
         true, refused_name},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.what);
        ConfigScenario s;
        s.config = c.config;
        s.schema = c.schema;
        Probe p;
        // Only "Report" is published, so in the case with two tasks the first row is found and the
        // run ends at the second, "Nightly Backup".
        p.at_start = [] { nmu_data_def_entry_insert(GnaC_Task_Descriptions_Category, "Report", kReportTask); };
        // The run has to end before the probe's second self interrupt, so reaching this hook is
        // itself the failure, even if the run were to end with the right line later on.
        p.inspect = [] { ADD_FAILURE() << "the run went on"; };
        const simk::RunResult r = run_probed(s, p);
        EXPECT_EQ(r.status, 1);
        // Compares the whole vector, so a second fatal line fails as well as a wrong one.
        EXPECT_EQ(r.fatal_lines, std::vector<std::string>{c.line});
        EXPECT_EQ(r.end_time, 0.0);
    }
}

// ---- the run's state ----

// The custom-manager index and the automatic tier ports belong to one run:
// after a run that used them (the tiers took 200 and 201, the probe moved
// the index to 7), a run without a configuration module starts from 0 and
// 200 again.
TEST_F(AppConfig, TheCountersStartAgainInTheNextRun) {
    ConfigScenario first;
    // Neither tier gives a port, so both take automatic ones: "a" gets 200 and "b" 201, which
    // leaves the counter past its start for the next run to find.
    first.config = R"J({"UBO Tier Information": [{"Tier Name": "a"}, {"Tier Name": "b"}]})J";
    Probe p;
    p.inspect = [] {
        auto *b = static_cast<GnaT_Tier_Info *>(nmu_data_def_entry_access(GnaC_Ubo_Tier_Category, "b"));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->listening_port, 201);
        // Written after the module has started, so nothing in this run puts it back and the 7 is
        // still there when the run ends.
        global_custom_mgr_index = 7;
    };
    // Asserted because the second half means nothing unless the first run really moved the
    // counters.
    ASSERT_EQ(run_probed(first, p).status, 0);

    ConfigScenario second;
    // Without the module nothing in the scenario resets the index, so a 0 at the start can come
    // only from the change of run.
    second.with_config = false;
    // The probe carries the tier table itself. Its port is written out as -1, the value that asks
    // for an automatic port, since the schema's defaults belong to application_config and not to
    // tm_hook.
    second.probe = R"J({"UBO Tier Information": [{"Tier Name": "c", "Listening Port": -1}]})J";
    // Starts at a value that the check at the end refuses, so a hook that never ran cannot pass as
    // a reset index.
    int index_at_start = -1;
    p.at_start = [&] { index_at_start = global_custom_mgr_index; };
    p.inspect = [] {
        EXPECT_EQ(nmu_data_def_entry_access(GnaC_Ubo_Tier_Category, "a"), nullptr) << "last run's tier";
        // The probe calls the parser directly, which then reads the table among the probe's own
        // attributes; this way the port counter is used in a run that has no configuration module.
        attr_def_ubo_tier_info_parse(GnaC_Ubo_Tier_Category);
        auto *c = static_cast<GnaT_Tier_Info *>(nmu_data_def_entry_access(GnaC_Ubo_Tier_Category, "c"));
        ASSERT_NE(c, nullptr);
        // A counter carried over from the first run would give 202 here, after 200 for "a" and 201
        // for "b".
        EXPECT_EQ(c->listening_port, 200);
    };
    ASSERT_EQ(run_probed(second, p).status, 0);
    EXPECT_EQ(index_at_start, 0);
}

// Everything a run publishes is freed at its end: repeated runs of the
// shipped rows and of a run that ends in the middle of a row leave no
// more in use after each than before the first.
TEST_F(AppConfig, MemoryStaysFlatOverRepeatedRuns) {
    ConfigScenario shipped;
    shipped.config = shipped_config_attributes();
    ConfigScenario ended;
    // No probe publishes "Missing", so the run ends while the custom row is being parsed, when
    // part of its description may already have been built but is not yet published.
    ended.config = R"J({"Application Definitions": [{"Name": "Backup", "Description": [{
        "Custom": [{"Task Description": [{"Task Name": "Missing", "Task Weight": 1}]}]}]}]})J";
    // The two kinds of run alternate, so each normal run also follows one that was cut short, and
    // a small loss in either would add up over the six rounds.
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(run_probed(shipped, Probe{}).status, 0);
        EXPECT_EQ(run_probed(ended, Probe{}).status, 1);
        kt::expect_none_left(before);
    }
}

// ---- the shipped scenario ----

// scenarios/app_config.json with the model library alone: it ends at time
// 0 without a fatal end, with one entry under "Application" (the warning
// for 'Email Bad', which configures nothing), the five handles with their
// limits, and nothing left over; the protocol limit setting changes only
// "Cli-Svr".
TEST_F(AppConfig, TheShippedScenarioLogsTheRowThatConfiguresNothing) {
    // The process id in the name keeps test processes that run at the same time from writing to
    // the same file.
    const std::string results =
        (std::filesystem::temp_directory_path() / ("pmsim-app-config-" + std::to_string(getpid()) + ".sqlite"))
            .string();
    for (const char *protocol_limit : {"", "5"}) {
        SCOPED_TRACE(protocol_limit);
        simk::RunOptions o;
        o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/app_config.json";
        // This run goes through simk::run with the model library directly, with no probe, so
        // everything below is read from the result and the results file after the run.
        o.library = PMSIM_LIB_DIR "/libstdmodels.so";
        // Both passes use the same path. The checks for exactly one log entry and five handles
        // hold in the second pass only if the run replaces what the first one left.
        o.results_path = results;
        // The setting is passed only for a non-empty limit, so the pass without one checks the
        // default of 128 for "Cli-Svr" and the other checks that 5 reaches it.
        if (*protocol_limit) o.sets = {{"GNA Protocol Log Message Limit", protocol_limit}};
        const simk::RunResult r = simk::run(o);
        // Stops here on failure, because the results file is read next and its content would
        // explain nothing after a failed run.
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(r.end_time, 0.0);
        for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
        const Rows entries =
            kt::results_query(results, "SELECT class, owner, time, text FROM log WHERE subject = 'Application'");
        // Asserted because entries[0] is indexed below; a second entry would mean that another row
        // or module also logged something under this subject.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0][0], "Setup");
        EXPECT_EQ(entries[0][1], "apps.config");
        // The query returns each column as text, so the time is converted back before it is
        // compared.
        EXPECT_EQ(std::stod(entries[0][2]), 0.0);
        // rfind with position 0 can match only at the very start, which makes this a test for the
        // prefix; the rest of the warning is left open and printed on failure.
        EXPECT_EQ(entries[0][3].rfind("WARNING(S):\n Application 'Email Bad' defined in application", 0), 0u)
            << entries[0][3];
        // Ordering by id makes the result independent of how the database returns its rows, so the
        // list can be compared as a whole, limits as text.
        EXPECT_EQ(kt::results_query(
                      results, "SELECT class, entry_limit FROM log_handle WHERE subject = 'Application' ORDER BY id"),
                  (Rows{{"Setup", "64"},
                        {"Cli-Svr", *protocol_limit ? protocol_limit : "128"},
                        {"No Results", "128"},
                        {"Invalid Results", "128"},
                        {"Traffic Generation", "128"}}));
        const Rows leaks = kt::results_query(results, "SELECT key, value FROM run WHERE key LIKE 'counter:leaked %'");
        // Without this check a results file that has no leak counters at all would pass, as the
        // loop below would have nothing to look at.
        EXPECT_FALSE(leaks.empty());
        for (const auto &row : leaks) EXPECT_EQ(row[1], "0") << row[0];
    }
    std::remove(results.c_str());
}

}  // namespace
