// The RSVP application parameters: the profile tables read from "RSVP
// Application Parameters" and their lookups by service type and by
// application description type, attributes with other than the eight
// standard compounds, the compound names, the RSVP application log handle
// and its three entries against the expectations in
// data/rsvp_app_log_expected.txt (extracted from the design document by
// data/rsvp_app_log_expected_extract.py, not produced by the package).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gna_app_records.h"
#include "gna_support.h"
#include "kernel_test_support.h"
#include "log_text_expectations.h"
#include "model_test_support.h"
#include "results.h"
#include "rsvp_app_support.h"
#include "run.h"

namespace {

// One application compound of the attribute's row: its name, its "RSVP
// Status" and the "Profile" of each row of its "Profile List".
struct AppCompound {
    std::string name;
    int status;
    std::vector<std::string> profiles;
};

std::string compound_json(const AppCompound &c) {
    std::string rows;
    for (const std::string &p : c.profiles)
        rows += std::string(rows.empty() ? "" : ",") + "{\"Profile\":\"" + p + "\"}";
    return "\"" + c.name + "\":[{\"RSVP Status\":" + std::to_string(c.status) + ",\"Profile List\":[" + rows + "]}]";
}

// The module member "attributes" with "RSVP Application Parameters" of one
// row holding the compounds.
std::string rsvp_attributes(const std::vector<AppCompound> &compounds) {
    std::string row;
    for (const AppCompound &c : compounds) row += std::string(row.empty() ? "" : ",") + compound_json(c);
    return "\"attributes\":{\"RSVP Application Parameters\":[{" + row + "}]}";
}

// The eight standard compounds: every one on except "Ftp", which has a
// profile row but status 0.
const std::vector<AppCompound> &standard_compounds() {
    static const std::vector<AppCompound> compounds = {{"Custom Application", 1, {"c1"}},
                                                       {"Database Application", 1, {"d1"}},
                                                       {"Email", 1, {"gold", "silver"}},
                                                       {"Ftp", 0, {"bronze"}},
                                                       {"Http", 1, {"web"}},
                                                       {"Remote Login", 1, {"rl"}},
                                                       {"Video Conferencing", 1, {"vid"}},
                                                       {"Voice", 1, {"v1", "v2"}}};
    return compounds;
}

// A list of names as text: "[a b]".
std::string names_of(const PrgT_List *list) {
    if (list == NULL) return "NULL";
    std::string out = "[";
    for (int i = 0; i < prim_prg_list_size(list); ++i)
        out += std::string(i ? " " : "") + static_cast<const char *>(prim_prg_list_access(list, i));
    return out + "]";
}

// Whether list is one of the table's elements.
bool in_table(PrgT_List *table, const PrgT_List *list) {
    for (int i = 0; i < prim_prg_list_size(table); ++i)
        if (prim_prg_list_access(table, i) == list) return true;
    return false;
}

class RsvpAppSupport : public mt::FreshLibrary {
  protected:
    // Runs body inside a run, in the module with the given members.
    static void run_in_module(const std::string &members, std::function<void()> body) {
        mt::run_in_hook_module(std::move(body), members);
    }
};

// The table of the eight standard compounds, in index order, and every
// type of both lookups: the lists of the table itself (the two email and
// the two ftp service types share one), a new empty list for a type
// without a row, every time another one.
TEST_F(RsvpAppSupport, LookupsByServiceAndDescriptionTypeAnswerTheTablesLists) {
    struct Case {
        const char *lookup;
        int type;
        const char *names;
        int table_index;  // -1: a new list, not the table's
    };
    const Case cases[] = {
        {"service", GnaC_Service_Custom, "[c1]", 0},
        {"service", GnaC_Service_Database, "[d1]", 1},
        {"service", GnaC_Service_Email_Send, "[gold silver]", 2},
        {"service", GnaC_Service_Email_Receive, "[gold silver]", 2},
        {"service", GnaC_Service_Ftp_Get, "[]", 3},
        {"service", GnaC_Service_Ftp_Put, "[]", 3},
        {"service", GnaC_Service_Http, "[web]", 4},
        {"service", GnaC_Service_Print, "[]", -1},
        {"service", GnaC_Service_Rlogin, "[rl]", 5},
        {"service", GnaC_Service_Video, "[vid]", 6},
        {"service", GnaC_Service_Voice, "[v1 v2]", 7},
        {"service", GnaC_Service_Ubo, "[]", -1},
        {"service", -1, "[]", -1},
        {"description", GnaC_App_Custom, "[c1]", 0},
        {"description", GnaC_App_Database, "[d1]", 1},
        {"description", GnaC_App_Email, "[gold silver]", 2},
        {"description", GnaC_App_Ftp, "[]", 3},
        {"description", GnaC_App_Http, "[web]", 4},
        {"description", GnaC_App_Rlogin, "[rl]", 5},
        {"description", GnaC_App_Print, "[]", -1},
        {"description", GnaC_App_Video, "[vid]", 6},
        {"description", GnaC_App_Voice, "[v1 v2]", 7},
        {"description", 9, "[]", -1},
    };
    run_in_module(rsvp_attributes(standard_compounds()), [&cases] {
        PrgT_List *table = rsvp_app_sup_profile_read(prim_id_self());
        kt::note("size " + std::to_string(prim_prg_list_size(table)));
        for (const Case &c : cases) {
            const bool by_service = std::strcmp(c.lookup, "service") == 0;
            auto lookup = [&] {
                return by_service ? rsvp_app_profile_list_get(table, c.type)
                                  : rsvp_app_profile_list_from_name_get(table, c.type);
            };
            PrgT_List *first = lookup();
            PrgT_List *second = lookup();
            std::string where;
            if (c.table_index >= 0)
                where = first == prim_prg_list_access(table, c.table_index) && second == first ? "table's" : "other";
            else
                where = !in_table(table, first) && !in_table(table, second) && first != second ? "new" : "reused";
            kt::note(std::string(c.lookup) + " " + std::to_string(c.type) + " " + names_of(first) + " " + where);
        }
    });
    std::string expected = "size 8\n";
    for (const Case &c : cases)
        expected += std::string(c.lookup) + " " + std::to_string(c.type) + " " + c.names + " " +
                    (c.table_index >= 0 ? "table's" : "new") + "\n";
    EXPECT_EQ(kt::joined(tm_journal()), expected);
}

// A name appended to the list a lookup returned is seen by the next
// lookup of that table, not by another table of the same attribute.
TEST_F(RsvpAppSupport, ANameAppendedToALookedUpListIsSeenByTheNextLookup) {
    run_in_module(rsvp_attributes(standard_compounds()), [] {
        PrgT_List *table = rsvp_app_sup_profile_read(prim_id_self());
        PrgT_List *other = rsvp_app_sup_profile_read(prim_id_self());
        const char extra[] = "extra";
        prim_prg_list_insert(rsvp_app_profile_list_get(table, GnaC_Service_Http),
                             prim_prg_mem_copy_create(extra, sizeof extra), PRGC_LISTPOS_TAIL);
        kt::note("same table " + names_of(rsvp_app_profile_list_get(table, GnaC_Service_Http)));
        kt::note("by description " + names_of(rsvp_app_profile_list_from_name_get(table, GnaC_App_Http)));
        kt::note("other table " + names_of(rsvp_app_profile_list_get(other, GnaC_Service_Http)));
    });
    EXPECT_EQ(kt::joined(tm_journal()),
              "same table [web extra]\n"
              "by description [web extra]\n"
              "other table [web]\n");
}

// Attributes with other than the eight standard compounds, and objects
// without the attribute: one list per compound, empty where no name of
// the table says which application it is or the row lacks a name's
// compound; lookups past the table's end answer new empty lists.
TEST_F(RsvpAppSupport, OtherCompoundCountsAndMissingAttributesGiveEmptyLists) {
    std::vector<AppCompound> nine = standard_compounds();
    nine.push_back({"Extra Application", 1, {"x1"}});
    const std::vector<AppCompound> six(standard_compounds().begin(), standard_compounds().begin() + 6);
    std::vector<AppCompound> no_email = standard_compounds();
    no_email[2].name = "E-mail";  // eight compounds still, but none named "Email"
    struct Case {
        const char *what;
        std::string members;
        const char *expected;
    };
    const Case cases[] = {
        {"nine compounds", rsvp_attributes(nine),
         "size 9\n[c1] [d1] [gold silver] [] [web] [rl] [vid] [v1 v2] []\nvideo [vid] voice [v1 v2]\n"},
        {"six compounds", rsvp_attributes(six),
         "size 6\n[c1] [d1] [gold silver] [] [web] [rl]\nvideo [] new voice [] new\n"},
        {"no Email compound", rsvp_attributes(no_email),
         "size 8\n[c1] [d1] [] [] [web] [rl] [vid] [v1 v2]\nvideo [vid] voice [v1 v2]\n"},
        {"no attribute", "", "size 0\n\nvideo [] new voice [] new\n"},
        {"an attribute without rows", "\"attributes\":{\"RSVP Application Parameters\":[]}",
         "size 0\n\nvideo [] new voice [] new\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        run_in_module(c.members, [] {
            PrgT_List *table = rsvp_app_sup_profile_read(prim_id_self());
            const int n = prim_prg_list_size(table);
            std::string lists;
            for (int i = 0; i < n; ++i)
                lists += std::string(i ? " " : "") + names_of(static_cast<PrgT_List *>(prim_prg_list_access(table, i)));
            std::string tail;
            for (int type : {GnaC_Service_Video, GnaC_Service_Voice}) {
                PrgT_List *list = rsvp_app_profile_list_get(table, type);
                tail += std::string(type == GnaC_Service_Video ? "video " : " voice ") + names_of(list) +
                        (in_table(table, list) ? "" : " new");
            }
            kt::note("size " + std::to_string(n));
            kt::note(lists);
            kt::note(tail);
        });
        EXPECT_EQ(kt::joined(tm_journal()), c.expected);
    }
}

// A profile name too long to be read whole ends the run, naming the
// attribute, its holder and the application, and what was read is freed.
TEST_F(RsvpAppSupport, AProfileNameTooLongToReadWholeEndsTheRun) {
    std::vector<AppCompound> compounds = standard_compounds();
    compounds[4].profiles.push_back(std::string(PRIMC_TEXT_SIZE + 10, 'p'));
    tm_hooks()["m"] = [](TmHookCtx &c) {
        if (c.invocation == 0) rsvp_app_sup_profile_read(prim_id_self());
    };
    kt::Scenario s;
    s.module("m", "tm_hook", rsvp_attributes(compounds));
    const simk::RunResult r = simk::run(mt::with_model_library(s.text()));
    ASSERT_EQ(r.status, 1) << r.error;
    ASSERT_EQ(r.fatal_lines.size(), 3u) << kt::joined(r.fatal_lines);
    EXPECT_EQ(r.fatal_lines[0], "Error in the RSVP application parameters (rsvp_app_support):");
    EXPECT_EQ(r.fatal_lines[1], "\"RSVP Application Parameters\" of \"node.m\", application \"Http\":");
    EXPECT_EQ(r.fatal_lines[2], "a \"Profile\" of its \"Profile List\" is longer than 1022 characters.");
    for (const auto &[counter, n] : r.leaks) EXPECT_EQ(n, 0) << counter;
}

// The compound names of indexes 0 to 7; any other index leaves the buffer.
TEST_F(RsvpAppSupport, CompoundNamesByIndex) {
    const char *const names[] = {"Custom Application", "Database Application", "Email", "Ftp", "Http",
                                 "Remote Login",       "Video Conferencing",   "Voice"};
    for (int index = -1; index <= 8; ++index) {
        SCOPED_TRACE(index);
        char buf[RsvpC_App_Name_Size] = "unchanged";
        rsvp_app_name_from_index(index, NMU_TEXT_BUF(buf));
        EXPECT_STREQ(buf, index >= 0 && index < 8 ? names[index] : "unchanged");
    }
}

// ---- the RSVP application log ----

// What one entry must contain, in order: pieces as written ("text") and
// names between double quotes ("quoted").
struct Piece {
    std::string kind, text;
};

const std::map<std::string, std::vector<Piece>> &expectations() {
    static const std::map<std::string, std::vector<Piece>> all = [] {
        std::map<std::string, std::vector<Piece>> out;
        const std::string path = PMSIM_TEST_DATA_DIR "/rsvp_app_log_expected.txt";
        std::ifstream in(path);
        EXPECT_TRUE(in.good()) << "cannot read " << path;
        std::string line;
        while (std::getline(in, line)) {
            const size_t t1 = line.find('\t');
            const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
            if (t2 == std::string::npos) continue;
            out[line.substr(0, t1)].push_back(
                {line.substr(t1 + 1, t2 - t1 - 1), mt::log_text_unescape(line.substr(t2 + 1))});
        }
        return out;
    }();
    return all;
}

// Checks that entry starts with the first piece of key and holds the
// others after it, in order, byte for byte, each %s filled with value.
void expect_entry_holds_pieces(const std::string &entry, const std::string &key, const std::string &value) {
    auto found = expectations().find(key);
    ASSERT_NE(found, expectations().end()) << "no expectations for " << key;
    size_t pos = 0;
    for (size_t i = 0; i < found->second.size(); ++i) {
        const Piece &p = found->second[i];
        std::string want = p.kind == "quoted" ? "\"" + p.text + "\"" : p.text;
        for (size_t at = want.find("%s"); at != std::string::npos; at = want.find("%s", at + value.size()))
            want.replace(at, 2, value);
        const size_t at = entry.find(want, pos);
        ASSERT_NE(at, std::string::npos) << "piece " << i << " \"" << want << "\" past offset " << pos << " of:\n"
                                         << entry;
        if (i == 0) {
            EXPECT_EQ(at, 0u) << "the entry opens with the first piece";
        }
        pos = at + want.size();
    }
}

// The handle: protocol, "RSVP", "Model Configuration Error", limit 32
// whatever the simulation attributes; made by the first init of a run (or
// by a profile read, or a writer), never by a second; none before.
TEST_F(RsvpAppSupport, TheLogHandleIsMadeOncePerRunWithItsFixedLimit) {
    struct Case {
        const char *what;
        std::function<void()> first;
    };
    const Case cases[] = {
        {"init", [] { rsvp_app_log_init(); }},
        {"profile read", [] { rsvp_app_sup_profile_read(prim_id_self()); }},
        {"writer", [] { rsvp_app_no_qos_config_object_log(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        int before_id = -1, created_before = -1;
        size_t count_before = 0, count_first = 0, count_second = 0;
        Loghandle first{}, second{};
        run_in_module("", [&] {
            before_id = rsvp_app_error_loghndl.log_id;
            created_before = rsvp_app_log_handles_created();
            count_before = simk::log_handles().size();
            c.first();
            count_first = simk::log_handles().size();
            first = rsvp_app_error_loghndl;
            rsvp_app_log_init();
            count_second = simk::log_handles().size();
            second = rsvp_app_error_loghndl;
        });
        EXPECT_EQ(before_id, 0) << "a handle survived the reset";
        EXPECT_EQ(created_before, 0);
        EXPECT_EQ(count_first, count_before + 1);
        EXPECT_EQ(count_second, count_first) << "the second init made a handle";
        EXPECT_EQ(second.log_id, first.log_id);
        const simk::LogHandleRecord *rec = mt::log_handle_record(first);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->category, PRIMC_LOG_PROTOCOL);
        EXPECT_EQ(rec->subject, "RSVP");
        EXPECT_EQ(rec->log_class, "Model Configuration Error");
        EXPECT_EQ(rec->limit, 32);
    }
}

// Each writer writes one entry on the handle, without an init before it,
// holding its quoted pieces in order; a NULL name is written "Unknown".
TEST_F(RsvpAppSupport, EveryWriterWritesItsQuotedPieces) {
    struct Case {
        const char *key;
        std::function<void()> write;
        const char *value;  // what the entry's %s hold
    };
    const Case cases[] = {
        {"rsvp_app_no_profile_log", [] { rsvp_app_no_profile_log("gold"); }, "gold"},
        {"rsvp_app_no_profile_log", [] { rsvp_app_no_profile_log(NULL); }, "Unknown"},
        {"rsvp_app_no_tspec_profile_log", [] { rsvp_app_no_tspec_profile_log("Video Flow"); }, "Video Flow"},
        {"rsvp_app_no_tspec_profile_log", [] { rsvp_app_no_tspec_profile_log(NULL); }, "Unknown"},
        {"rsvp_app_no_qos_config_object_log", [] { rsvp_app_no_qos_config_object_log(); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        std::vector<simk::LogEntry> entries;
        std::string log_class;
        run_in_module("", [&] {
            c.write();
            entries = simk::log_entries();
            if (!entries.empty()) log_class = simk::log_handles()[entries[0].log_id - 1].log_class;
        });
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(log_class, "Model Configuration Error");
        expect_entry_holds_pieces(entries[0].text, c.key, c.value);
    }
}

}  // namespace
