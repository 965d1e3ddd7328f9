// The application log package: the five handles with their limits, every
// writer's entry against the expectations in data/gna_log_expected.txt
// (extracted from the message texts document by
// data/gna_log_expected_extract.py, not produced by the package), the text
// choices, the stand-ins for missing texts and the server's node name
// through the TPAL server registry.
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gna_notif_log_support.h"
#include "kernel_test_support.h"
#include "log_text_expectations.h"
#include "model_test_support.h"
#include "results.h"
#include "tpal_scenario.h"
#include "tpal_v3.h"

namespace {

// What one entry must contain, in order: its opening section (first), then
// quoted lines and section headings.
struct Expected {
    // The first item of a key must be "opening". After that, "heading" selects the heading search
    // and any other value is matched as a quoted line.
    std::string kind;  // "opening", "line" or "heading"
    // Already unescaped when stored, so it holds real newlines and tabs. It may still contain
    // printf conversions, which an opening gets filled in and a quoted line turns into wildcards.
    std::string text;
};

// The expectations by key (writer, "/1" or "/2" for a writer with two texts).
const std::map<std::string, std::vector<Expected>> &expectations() {
    // The file is read once, on the first call, and the returned reference stays valid for the
    // rest of the process. If the file cannot be opened, the failure is recorded without stopping
    // and the map stays empty, so each later lookup fails as well.
    static const std::map<std::string, std::vector<Expected>> all = [] {
        std::map<std::string, std::vector<Expected>> out;
        const std::string path = PMSIM_TEST_DATA_DIR "/gna_log_expected.txt";
        std::ifstream in(path);
        EXPECT_TRUE(in.good()) << "cannot read " << path;
        std::string line;
        while (std::getline(in, line)) {
            const size_t t1 = line.find('\t');
            // Passing a missing first tab on as npos matters: npos + 1 wraps to 0 and would start
            // the second search at the beginning of the line. Only the first two tabs split, so
            // "k", "line" and "a<tab>b" come out as three fields with the last tab kept in the
            // text.
            const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
            if (t2 == std::string::npos) continue;
            // Items are appended in file order. The matcher depends on that order, with the
            // opening first and the rest in the sequence they must have in the entry.
            out[line.substr(0, t1)].push_back(
                {line.substr(t1 + 1, t2 - t1 - 1), mt::log_text_unescape(line.substr(t2 + 1))});
        }
        return out;
    }();
    return all;
}

// A quoted line as a pattern: its conversions stand for any text within
// the line.
std::regex line_pattern(const std::string &text) {
    // Only these three conversions become wildcards. Any other percent sign in a text stays a
    // literal character.
    static const std::regex conversion("%(5\\.2f|s|d)");
    std::vector<std::string> literals;
    size_t from = 0;
    // Cuts the text into the pieces around its conversions, always one piece more than there are
    // conversions: "at %5.2f. " gives "at " and ". ". Match positions count from the start of the
    // whole text, so subtracting from gives the length of the piece.
    for (std::sregex_iterator it(text.begin(), text.end(), conversion), end; it != end; ++it) {
        literals.push_back(text.substr(from, it->position(0) - from));
        from = it->position(0) + it->length(0);
    }
    // Added even when empty, so that a text ending in a conversion still gets its wildcard in the
    // loop below.
    literals.push_back(text.substr(from));
    std::string pattern;
    for (size_t i = 0; i < literals.size(); ++i) {
        // The gap may be empty but cannot cross a newline, so a value cannot swallow the following
        // lines and let a later line satisfy the pattern.
        if (i > 0) pattern += "[^\\n]*";
        for (char ch : literals[i]) {
            // Punctuation with a meaning in a regular expression is escaped, so that a dot or a
            // parenthesis in the message matches only itself.
            if (ch == '\n')
                pattern += "\\n";
            else if (ch == '\t')
                pattern += "\\t";
            else if (std::string("\\^$.|?*+()[]{}/").find(ch) != std::string::npos)
                pattern += std::string("\\") + ch;
            else
                pattern += ch;
        }
    }
    return std::regex(pattern);
}

// Checks entry against the expectations of key: the opening section at
// the start, with its conversions filled by opening_values; then each
// quoted line and each heading, in order, a heading on a line of its own
// after an empty line.
void expect_entry_matches(const std::string &entry, const std::string &key,
                          const std::vector<std::string> &opening_values) {
    // A failed ASSERT here returns from this function only. The calling test goes on with its next
    // statement unless it checks for the failure itself.
    auto found = expectations().find(key);
    ASSERT_NE(found, expectations().end()) << "no expectations for " << key;
    const std::vector<Expected> &items = found->second;
    ASSERT_FALSE(items.empty());
    ASSERT_EQ(items[0].kind, "opening");
    // The opening is compared character by character with its real values filled in, which is
    // stricter than the quoted lines, where a conversion accepts any text.
    const std::string opening = mt::log_text_filled({{key, items[0].text}}, key, opening_values);
    ASSERT_EQ(entry.substr(0, opening.size()), opening) << "the opening section";
    // Offset in the entry just past what has been matched. It only moves forward, and this is what
    // enforces the order of the items; text between two items is allowed.
    size_t pos = opening.size();
    for (size_t i = 1; i < items.size(); ++i) {
        const Expected &want = items[i];
        const std::string rest = entry.substr(pos);
        if (want.kind == "heading") {
            const size_t at = rest.find("\n\n" + want.text + "\n");
            ASSERT_NE(at, std::string::npos)
                << "heading " << want.text << " after an empty line, past offset " << pos << " of:\n"
                << entry;
            // Steps over the two leading newlines and the heading but leaves its closing newline
            // unread. For a heading "A" found at 0, pos advances by 3 and stands on that newline,
            // which can then serve as the first of the two newlines before a heading that follows
            // directly.
            pos += at + want.text.size() + 2;
        } else {
            // The match result keeps iterators into the searched string, so rest has to be a named
            // variable that outlives it.
            std::smatch m;
            ASSERT_TRUE(std::regex_search(rest, m, line_pattern(want.text)))
                << "line \"" << want.text << "\" past offset " << pos << " of:\n"
                << entry;
            // The position is relative to rest, not to the entry, hence the addition to pos.
            pos += m.position(0) + m.length(0);
        }
    }
}

class GnaNotifLog : public mt::FreshLibrary {};

// The five handles in their order, with subject, class, category and
// limit: the defaults without attributes, the attribute's value where one
// is set (the results limit for all three results handles); a second init
// makes none and keeps them, and each simulation starts without handles.
TEST_F(GnaNotifLog, HandlesAndTheirLimits) {
    struct Case {
        std::string attributes;
        // One number covers all three results handles, because they share a single limit
        // attribute.
        int conf, prot, results;
    };
    // The second case changes one limit and shows that the others keep their defaults. The third
    // sets a limit of 0, which must be taken as a value and not as "unset", so the results limit
    // becomes 0 and not 128.
    const std::vector<Case> cases = {
        {"", 64, 128, 128},
        {"\"GNA Protocol Log Message Limit\":5", 64, 5, 128},
        {"\"GNA Configuration Log Message Limit\":2,\"GNA Results Log Message Limit\":0", 2, 128, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        // Three simulations run within this one test, so each needs its own reset; the check that
        // no handle exists before the first init relies on it.
        kt::std_library_reset();
        Loghandle before{};
        // Starts at a value the checks reject, so a callback that did not run cannot pass as "no
        // handles created".
        int created_before = -1;
        std::vector<Loghandle> first, second;
        size_t count_before = 0, count_first = 0, count_second = 0;
        // Reads the global handles at the time of the call. The order here must stay the same as
        // in wants below, since both are walked with one index.
        auto current = [] {
            return std::vector<Loghandle>{gna_conf_log_handle, gna_prot_log_handle, gna_no_results_log_handle,
                                          gna_bad_results_log_handle, gna_scaled_traffic_log_handle};
        };
        auto r = mt::log_run_in_sim(
            "app",
            [&] {
                before = gna_conf_log_handle;
                created_before = gna_notif_log_handles_created();
                // The log may already hold handles from elsewhere in the run, so the checks
                // compare against this count and not against fixed totals.
                count_before = simk::log_handles().size();
                gna_notification_log_init();
                count_first = simk::log_handles().size();
                first = current();
                gna_notification_log_init();
                count_second = simk::log_handles().size();
                second = current();
            },
            c.attributes);
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
        EXPECT_EQ(before.log_id, 0) << "a handle survived the reset";
        EXPECT_EQ(created_before, 0);
        EXPECT_EQ(count_first, count_before + 5);
        EXPECT_EQ(count_second, count_first) << "the second init made handles";
        struct Want {
            const char *log_class;
            int category, limit;
        };
        const std::vector<Want> wants = {{"Setup", PRIMC_LOG_CONFIG, c.conf},
                                         {"Cli-Svr", PRIMC_LOG_PROTOCOL, c.prot},
                                         {"No Results", PRIMC_LOG_RESULTS, c.results},
                                         {"Invalid Results", PRIMC_LOG_RESULTS, c.results},
                                         {"Traffic Generation", PRIMC_LOG_RESULTS, c.results}};
        ASSERT_EQ(first.size(), wants.size());
        for (size_t i = 0; i < wants.size(); ++i) {
            SCOPED_TRACE(wants[i].log_class);
            // Log ids count from 1 in order of creation: with 2 handles present before the init,
            // the five new ones must have the ids 3 to 7.
            EXPECT_EQ(first[i].log_id, static_cast<int>(count_before + i + 1)) << "created out of order";
            EXPECT_EQ(second[i].log_id, first[i].log_id) << "the second init replaced it";
            const simk::LogHandleRecord *rec = mt::log_handle_record(first[i]);
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->subject, "Application");
            EXPECT_EQ(rec->log_class, wants[i].log_class);
            EXPECT_EQ(rec->category, wants[i].category);
            EXPECT_EQ(rec->limit, wants[i].limit);
        }
    }
}

// One writer call: the key of the text it must write, the class of the
// handle it writes on, the values of the opening's conversions, and texts
// its entry must contain besides (values beyond the opening).
struct WriterCase {
    // Several cases may share a key, for example to try a normal and a NULL argument on the same
    // text.
    const char *key;
    const char *log_class;
    std::function<void()> write;
    // In the order in which the opening prints them, which can differ from the argument order: the
    // missing application writer takes profile then application, but its opening names the
    // application first.
    std::vector<std::string> opening_values;
    // Searched for anywhere in the entry, in no fixed order, and compared exactly, including
    // blanks and newlines.
    std::vector<std::string> contains;
};

// Every writer writes one entry on its handle's class, with its opening
// section, quoted lines and headings; the choices between two texts
// ("Ftp" and "Http" against the others, "HTTP" exactly), the stand-ins
// for missing texts, row + 1, "%5.2f", and "Unkown" for a server's node
// while no TPAL server registry exists.
TEST_F(GnaNotifLog, EveryWriterWritesItsEntry) {
    // Some values worth tracing: 2.5 printed with "%5.2f" is padded to five characters, so two
    // blanks follow "at", while 12.0 fills the width and leaves one. Rows are passed from 0 and
    // printed from 1, so 0 appears as "1" and 4 as "5". "FTP" takes the second retransmission text
    // because the comparison with "Ftp" is case-sensitive.
    const std::vector<WriterCase> cases = {
        {"gna_voice_default_encoder_params_log_write",
         "Setup",
         [] { gna_voice_default_encoder_params_log_write("G.729"); },
         {"G.729"},
         {}},
        {"gna_voice_default_encoder_params_log_write",
         "Setup",
         [] { gna_voice_default_encoder_params_log_write(nullptr); },
         {"Unknown"},
         {}},
        {"gna_scaling_factor_set_log_write",
         "Traffic Generation",
         [] { gna_scaling_factor_set_log_write(2.5); },
         {},
         {"has been set at  2.50. "}},
        {"gna_scaling_factor_set_log_write",
         "Traffic Generation",
         [] { gna_scaling_factor_set_log_write(12.0); },
         {},
         {"has been set at 12.00. "}},
        {"gna_close_retrans_log_write/1",
         "Cli-Svr",
         [] { gna_close_retrans_log_write("Ftp", "srv"); },
         {},
         {" Application (Ftp) is resending a CLOSE\n", " Server: srv (Unkown)\n"}},
        {"gna_close_retrans_log_write/1",
         "Cli-Svr",
         [] { gna_close_retrans_log_write("Http", "srv"); },
         {},
         {" Application (Http) is resending"}},
        {"gna_close_retrans_log_write/2",
         "Cli-Svr",
         [] { gna_close_retrans_log_write("Email", "srv"); },
         {},
         {" Application (Email) is resending"}},
        {"gna_close_retrans_log_write/2",
         "Cli-Svr",
         [] { gna_close_retrans_log_write("FTP", "srv"); },
         {},
         {" Application (FTP) is resending"}},
        {"gna_close_retrans_log_write/2",
         "Cli-Svr",
         [] { gna_close_retrans_log_write(nullptr, nullptr); },
         {},
         {" Application (Unknown App) is resending", " Server: Unknown (Unkown)\n"}},
        {"gna_open_failed_log_write", "Setup", [] { gna_open_failed_log_write("Email"); }, {"Email"}, {}},
        {"gna_open_failed_log_write", "Setup", [] { gna_open_failed_log_write(nullptr); }, {"Unknown"}, {}},
        {"gna_unsup_prot_log_write/1", "Setup", [] { gna_unsup_prot_log_write("HTTP"); }, {}, {}},
        {"gna_unsup_prot_log_write/2", "Setup", [] { gna_unsup_prot_log_write("Http"); }, {"Http"}, {}},
        {"gna_unsup_prot_log_write/2", "Setup", [] { gna_unsup_prot_log_write(nullptr); }, {"Unknown"}, {}},
        {"gna_parser_abort_log_write",
         "Setup",
         [] { gna_parser_abort_log_write("Ftp", "File Size", 0); },
         {"File Size", "1", "Ftp"},
         {"has been set to \"None\"."}},
        {"gna_parser_abort_log_write",
         "Setup",
         [] { gna_parser_abort_log_write(nullptr, nullptr, 4); },
         {"Unknown", "5", "Unknown"},
         {}},
        {"gna_mcast_addr_invalid_log_write",
         "Cli-Svr",
         [] { gna_mcast_addr_invalid_log_write("10.1.1.1"); },
         {"10.1.1.1"},
         {"the invalid group address, 10.1.1.1."}},
        {"gna_missing_profile_log_write",
         "Setup",
         [] { gna_missing_profile_log_write("Engineer"); },
         {"Engineer"},
         {"with name 'Engineer'"}},
        {"gna_missing_application_log_write",
         "Setup",
         [] { gna_missing_application_log_write("Engineer", "Web Browsing"); },
         {"Web Browsing", "Engineer"},
         {"Define application with name 'Web Browsing'."}},
        {"gna_missing_service_log_write", "Setup", [] { gna_missing_service_log_write("Print"); }, {"Print"}, {}},
        {"gna_incorrectly_configured_application_log_write",
         "Setup",
         [] { gna_incorrectly_configured_application_log_write("Mail"); },
         {"Mail"},
         {}},
        {"gna_serial_ordered_appl_with_infinite_duration_log_write",
         "Setup",
         [] { gna_serial_ordered_appl_with_infinite_duration_log_write("Office", "Voice"); },
         {"Voice", "Office"},
         {"Set 'Operation Mode' attribute in profile 'Office'"}},
        {"gna_serial_random_appl_with_infinite_duration_log_write",
         "Setup",
         [] { gna_serial_random_appl_with_infinite_duration_log_write("Office", "Voice"); },
         {"Office"},
         {"Set 'Operation Mode' attribute in profile 'Office'"}},
        {"gna_profile_repetition_ignored_log_write",
         "Setup",
         [] { gna_profile_repetition_ignored_log_write("Lab"); },
         {"Lab"},
         {"Profile 'Lab' duration is set to 'End of Simulation'."}},
        {"gna_http_destination_not_found_log_write",
         "Setup",
         [] { gna_http_destination_not_found_log_write("Web"); },
         {"Web"},
         {"Set at least one server to support Web."}},
        {"gna_custom_destination_not_found_log_write",
         "Setup",
         [] { gna_custom_destination_not_found_log_write("Replay"); },
         {"Replay"},
         {}},
        {"gna_custom_symbolic_name_not_resolved_log_write",
         "Setup",
         [] { gna_custom_symbolic_name_not_resolved_log_write("Backend", "Order", "Lookup"); },
         {"Backend", "Lookup", "Order"},
         {"Symbolic name Backend is being used for the first time \n in task 'Order', however"}},
        {"gna_disabled_traffic_scaling_log_write", "Setup", [] { gna_disabled_traffic_scaling_log_write(); }, {}, {}},
        {"gna_ubo_source_tier_not_supported_log_write",
         "Setup",
         [] { gna_ubo_source_tier_not_supported_log_write("Office", "Replay", "tiers.ubo"); },
         {"Office", "Replay"},
         {" UBO file (tiers.ubo)."}},
        {"gna_ubo_task_duration_expand_log_write", "Setup", [] { gna_ubo_task_duration_expand_log_write(); }, {}, {}},
        {"gna_ubo_acausal_wait_action_log_write",
         "Setup",
         [] { gna_ubo_acausal_wait_action_log_write("Front", "Back"); },
         {"Front"},
         {" destination (Back) is a"}},
    };
    // Sized up front so that each case has its own slot. An empty slot or one with several entries
    // then points to the call that caused it.
    std::vector<std::vector<simk::LogEntry>> written(cases.size());
    int registry_exists = -1;
    auto r = mt::log_run_in_sim("app", [&] {
        registry_exists = TpalC_Service_List_Init;
        gna_notification_log_init();
        for (size_t i = 0; i < cases.size(); ++i) {
            // The entries added by a call are those past this size. They are copied inside the
            // run, so the checks can wait until it has ended.
            const size_t before = simk::log_entries().size();
            cases[i].write();
            written[i].assign(simk::log_entries().begin() + before, simk::log_entries().end());
        }
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    EXPECT_EQ(registry_exists, 0) << "a TPAL server registry in a run without TPAL";
    std::map<std::string, int> exercised;
    for (size_t i = 0; i < cases.size(); ++i) {
        const WriterCase &c = cases[i];
        SCOPED_TRACE(std::string(c.key) + " (case " + std::to_string(i) + ")");
        // Guards the access to element 0 below. Being in the test body, a failure here also ends
        // the checks of the remaining cases.
        ASSERT_EQ(written[i].size(), 1u) << "one entry per call";
        const simk::LogEntry &e = written[i][0];
        // The entry is traced back to its handle through the log id, which shows which of the five
        // handles the writer used.
        const simk::LogHandleRecord *rec = mt::log_handle_record(Loghandle{e.log_id, 0});
        ASSERT_NE(rec, nullptr) << "written on an invalid handle";
        EXPECT_EQ(rec->subject, "Application");
        EXPECT_EQ(rec->log_class, c.log_class);
        expect_entry_matches(e.text, c.key, c.opening_values);
        for (const std::string &needle : c.contains)
            EXPECT_NE(e.text.find(needle), std::string::npos) << "\"" << needle << "\" not in:\n" << e.text;
        // Reached even if the text comparison failed, so a wrong text is not reported a second
        // time as a key that was not exercised.
        exercised[c.key]++;
    }
    // 19 writers with one text and 2 with two texts give 19 + 4 = 23 keys.
    EXPECT_EQ(expectations().size(), 23u) << "21 writers, two of them with two texts";
    // Finds keys in the data file that no case uses. The opposite, a case whose key is missing
    // from the file, fails in expect_entry_matches.
    for (const auto &[key, items] : expectations()) EXPECT_GT(exercised[key], 0) << key << " not exercised";
}

// A writer called before the handles exist writes nothing the log keeps,
// and does not end the run.
TEST_F(GnaNotifLog, WritersBeforeInitAreIgnored) {
    // Starts at 1 so that the expected 0 can only come from the callback.
    size_t kept = 1;
    auto r = mt::log_run_in_sim("app", [&] {
        // The three calls go to three different classes of handle: "Setup", "Cli-Svr" and "Traffic
        // Generation".
        gna_open_failed_log_write("Email");
        gna_close_retrans_log_write("Ftp", "srv");
        gna_scaling_factor_set_log_write(1.0);
        kept = simk::log_entries().size();
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(kept, 0u);
}

// With TPAL servers registered, the retransmission entry names the node of
// the record whose host (TPAL address) is the server, by its hierarchical
// name; an address nobody registered, and a NULL server, give "Unkown".
TEST_F(GnaNotifLog, CloseRetransmissionNamesTheServersNode) {
    using tpt::Node;
    struct Case {
        // Empty leaves the node outside any subnet, so its hierarchical name is plain "srv"; with
        // "x" it becomes "x.srv".
        std::string subnet;  // of the node "srv"
        std::string srv_name;
    };
    for (const Case &c : {Case{"", "srv"}, Case{"x", "x.srv"}}) {
        SCOPED_TRACE(c.subnet);
        tm_reset();
        // Static, so the callback can use it without a capture. It therefore keeps its contents
        // between cases and has to be cleared for each one.
        static std::vector<std::string> texts;
        texts.clear();
        // The applications register at 0.5, so by 1.0 the registry holds their records. Running
        // the writers earlier than that would give "Unkown" for each address.
        tpt::at_time("alpha.probe", 1.0, [] {
            gna_notification_log_init();
            // The cast gives the last element the same type as the string literals; a bare nullptr
            // would keep the compiler from deducing one element type for the list.
            for (const char *server : {"s_addr", "a_addr", "nobody", static_cast<const char *>(nullptr)}) {
                const size_t before = simk::log_entries().size();
                gna_close_retrans_log_write("Email", server);
                // An empty text takes the place of a missing or doubled entry, so texts keeps one
                // element per server and its indices still line up with the expected lines.
                texts.push_back(simk::log_entries().size() == before + 1 ? simk::log_entries().back().text : "");
            }
        });
        // Builds one "register" row of the application's script; rows are joined with commas by
        // the caller.
        auto reg = [](const char *service, int port) {
            return std::string("{\"time\":0.5,\"action\":\"register\",\"protocol\":\"tcp\",\"service\":\"") + service +
                   "\",\"port\":" + std::to_string(port) + ",\"popularity\":1,\"server type\":0}";
        };
        auto host = [&](const std::string &name, const std::string &address, const std::string &rows) {
            Node n{name, address};
            n.wired("app", "tpal_test_app", "\"script\":[" + rows + "]")
                .wired("t_tcp", "tpal_test_transport", tpt::proto("tcp"));
            return n;
        };
        // This node registers a service too, so the lookup has to choose by host and cannot just
        // take the first record.
        Node alpha = host("alpha", "a_addr", reg("Email", 25));
        // The writers are called from this node, so getting the name of "srv" shows that it comes
        // from the record and not from the node that writes the entry.
        alpha.loose("probe", "tm_hook");
        // Two services under one address give two records with the same host, and either of them
        // leads to the same node.
        Node srv = host("srv", "s_addr", reg("Ftp", 20) + "," + reg("Http", 80));
        srv.subnet = c.subnet;
        tpt::Outcome r = tpt::run(tpt::scenario({alpha, srv}));  // checks that nothing is left
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        ASSERT_EQ(texts.size(), 4u);
        // In the order of the server list above. For a NULL server the address is replaced by
        // "Unknown", separately from the "Unkown" that stands for the node.
        const std::vector<std::string> servers = {" Server: s_addr (" + c.srv_name + ")\n", " Server: a_addr (alpha)\n",
                                                  " Server: nobody (Unkown)\n", " Server: Unknown (Unkown)\n"};
        for (size_t i = 0; i < servers.size(); ++i) {
            EXPECT_NE(texts[i].find(servers[i]), std::string::npos) << servers[i] << " not in:\n" << texts[i];
            // The application is "Email", neither "Ftp" nor "Http", so the second text applies.
            // Its opening has no values to fill in.
            expect_entry_matches(texts[i], "gna_close_retrans_log_write/2", {});
        }
    }
}

}  // namespace
