// The results file: what results_write stores, read back with SQLite, and
// the list / CSV export of such files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "objdb.h"
#include "results.h"
#include "results_query.h"

namespace {

using namespace simk;
using Rows = std::vector<std::vector<std::string>>;

// net (0) > node n0 (1) > modules src (2) and sink (3).
void make_tree() {
    ObjDb &db = objdb();
    // The object database is global, so whatever an earlier test left in it is dropped first.
    db = ObjDb{};
    const char *names[] = {"net", "n0", "src", "sink"};
    const Objid parents[] = {PRIMC_OBJID_TOP_PARENT, 0, 1, 1};
    // Parents come before their children in the tables. That keeps each id equal to the object's
    // position in db.objects, and db.objects[parents[i]] already exists when a child is entered in
    // it.
    for (int i = 0; i < 4; ++i) {
        Object obj;
        obj.id = i;
        obj.type = i == 0 ? PRIMC_OBJTYPE_SUBNET : i == 1 ? PRIMC_OBJTYPE_NODE : PRIMC_OBJTYPE_PROCESSOR;
        obj.parent = parents[i];
        obj.name = names[i];
        // The top object has no parent to be listed under, and its parent constant is not an
        // index, so it is skipped.
        if (parents[i] >= 0) db.objects[parents[i]].children.push_back(i);
        db.objects.push_back(obj);
    }
}

// These ids are positions in the names table of make_tree and must change along with it.
constexpr Objid kSrc = 2;
constexpr Objid kSink = 3;

// Each cell comes back as text: a real such as 15 reads "15.0", an integer "3", and an SQL NULL
// reads "NULL". The expected rows are spelled that way.
Rows query(const std::string &path, const std::string &sql) { return kt::results_query(path, sql); }

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // std::getline gives no extra empty line after a final newline, so the size of the result is
    // the number of lines written.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ResultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        make_tree();
        stats_begin_run(StatsConfig{10.0, 10, false});  // buckets of width 1
        log_begin_run(LogConfig{});
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name is part of the path, so the tests of this fixture don't write to each
        // other's file.
        path_ = ::testing::TempDir() + "/results_" + info->name() + ".db";
        std::remove(path_.c_str());
    }
    void TearDown() override {
        std::remove(path_.c_str());
        // Objects, statistics and log are process-wide state. They are put back to their defaults
        // so that nothing collected here shows up in a later test.
        objdb() = ObjDb{};
        stats_begin_run(StatsConfig{});
        log_begin_run(LogConfig{});
    }
    void write(const RunSummary &summary = RunSummary{}) {
        std::string error;
        // A failed ASSERT returns from this helper only. The calling test is marked as failed but
        // carries on with its next statement.
        ASSERT_TRUE(results_write(path_, summary, error)) << error;
    }
    std::string path_;
};

TEST_F(ResultsTest, StatisticRowsAndBucketValues) {
    // The ids in the file follow the order of registration: 1 for this statistic, 2 for the rate
    // and 3 for the unused one, which gets a row although nothing is written to it.
    const Stathandle queue = stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL);
    // A global statistic is owned by the top object, not by the module that registered it, and the
    // "/sec)" at the end of the name goes with a 1 in the rate column.
    const Stathandle rate = stats_reg_for(kSink, "Traffic (packets/sec)", 3, PRIMC_STAT_GLOBAL);
    stats_reg_for(kSink, "Unused", -1, PRIMC_STAT_LOCAL);
    prim_stat_annotate(queue, "outbound");
    // Renaming changes display_name alone; the name column keeps the registered one.
    prim_stat_rename(queue, "Queue Size");
    // The value comes before the time. The values 2 and 4 at 1.2 and 1.7 share bucket 1, whose
    // value is their mean, 3.0; the 9 at 9.5 falls into bucket 9.
    stats_write_at(queue, 2.0, 1.2);
    stats_write_at(queue, 4.0, 1.7);
    stats_write_at(queue, 9.0, 9.5);
    stats_write_at(rate, 3.0, 4.1);
    // A zero written to a rate statistic is not counted as a value: of 3, 0 and 5, the row shows
    // count 2, sum 8 and minimum 3. Bucket 4 holds 8.0, the sum, where an ordinary statistic would
    // hold the mean of 4.
    stats_write_at(rate, 0.0, 4.1);
    stats_write_at(rate, 5.0, 4.9);
    write();

    EXPECT_EQ(
        query(path_,
              "SELECT id, name, display_name, owner, kind, idx, annotation, rate, count, sum, min, max,"
              " last FROM statistic ORDER BY id"),
        (Rows{{"1", "Queue.Size", "Queue Size", obj_hname(kSrc), "0", "-1", "outbound", "0", "3", "15.0", "2.0", "9.0",
               "9.0"},
              {"2", "Traffic (packets/sec)", "Traffic (packets/sec)", obj_hname(PRIMC_OBJID_TOP), "1", "3", "", "1",
               "2", "8.0", "3.0", "5.0", "5.0"},
              {"3", "Unused", "Unused", obj_hname(kSink), "0", "-1", "", "0", "0", "0.0", "NULL", "NULL", "NULL"}}));
    // Empty buckets are not stored; the last bucket ends at the duration.
    EXPECT_EQ(query(path_,
                    "SELECT stat_id, bucket, bucket_start, bucket_end, value, count, min, max FROM stat_bucket"
                    " ORDER BY stat_id, bucket"),
              (Rows{{"1", "1", "1.0", "2.0", "3.0", "2", "2.0", "4.0"},
                    {"1", "9", "9.0", "10.0", "9.0", "1", "9.0", "9.0"},
                    {"2", "4", "4.0", "5.0", "8.0", "2", "3.0", "5.0"}}));
    // Single values are kept only if the last field of StatsConfig asks for it, and SetUp passes
    // false.
    EXPECT_EQ(query(path_, "SELECT count(*) FROM stat_value"), (Rows{{"0"}}));
}

TEST_F(ResultsTest, RecordAllValuesAreStored) {
    // Collection restarts with the recording of single values turned on. This has to come before
    // the registration, so that the handle belongs to the new collection.
    stats_begin_run(StatsConfig{10.0, 10, true});
    const Stathandle h = stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL);
    stats_write_at(h, 5.0, 1.0);
    stats_write_at(h, 0.0, 1.0);
    stats_write_at(h, 2.0, 0.5);
    write();
    // Values are stored in the order of the writes, not sorted by time: the one at 0.5, written
    // last, is the last row. The zero is kept, as this is not a rate statistic.
    EXPECT_EQ(query(path_, "SELECT stat_id, time, value FROM stat_value ORDER BY rowid"),
              (Rows{{"1", "1.0", "5.0"}, {"1", "1.0", "0.0"}, {"1", "0.5", "2.0"}}));
}

TEST_F(ResultsTest, LogRowsAndHandles) {
    // The handle accepts two entries. The third write below adds no row to the log table and only
    // raises the handle's suppressed count to 1.
    const Loghandle h = prim_prg_log_handle_create(PRIMC_LOG_PROTOCOL, "TCP", "Retransmission", 2);
    // Unlike stats_write_at, this takes the time right after the handle. The line break in the
    // text must come back unchanged.
    log_write_at(h, 1.5, kSrc, "first\nsecond line");
    log_write_at(h, 2.5, kSink, "again");
    log_write_at(h, 3.5, kSink, "suppressed");
    write();
    EXPECT_EQ(query(path_, "SELECT seq, time, log_id, category, subject, class, owner, text FROM log ORDER BY seq"),
              (Rows{{"1", "1.5", "1", "1", "TCP", "Retransmission", obj_hname(kSrc), "first\nsecond line"},
                    {"2", "2.5", "1", "1", "TCP", "Retransmission", obj_hname(kSink), "again"}}));
    EXPECT_EQ(query(path_, "SELECT id, category, subject, class, entry_limit, stored, suppressed FROM log_handle"),
              (Rows{{"1", "1", "TCP", "Retransmission", "2", "2", "1"}}));
}

TEST_F(ResultsTest, RunTableHoldsSummaryAttributesAndCounters) {
    RunSummary s;
    s.scenario_name = "lan";
    s.scenario_path = "/x/lan.json";
    s.library = "stdmodels";
    s.seed = 42;
    s.duration = 100.0;
    // The end time differs from the duration so that a mix-up of the two would show.
    s.end_time = 37.25;
    s.events = 1234;
    s.fatal = true;
    // Each fatal line becomes a row of its own, numbered from 1 in its key. Attributes and
    // counters likewise get one row each, with a prefix before their name.
    s.fatal_lines = {"Queue overflow", "in module src"};
    s.attributes = {{"Packet Rate", "5.5"}, {"Mode", "fast"}};
    s.counters = {{"dropped interrupts", 3}};
    write(s);

    std::map<std::string, std::string> run;
    for (const auto &row : query(path_, "SELECT key, value FROM run")) run[row[0]] = row[1];
    const std::map<std::string, std::string> expected = {
        {"scenario_name", "lan"},
        {"scenario_path", "/x/lan.json"},
        {"library", "stdmodels"},
        {"seed", "42"},
        {"duration", "100"},
        {"end_time", "37.25"},
        {"events", "1234"},
        {"fatal", "1"},
        {"fatal_line:1", "Queue overflow"},
        {"fatal_line:2", "in module src"},
        {"attr:Packet Rate", "5.5"},
        {"attr:Mode", "fast"},
        {"counter:dropped interrupts", "3"},
    };
    // A key absent from the file reads as "" here and so fails the comparison. Rows beyond the
    // expected ones are not checked.
    for (const auto &[key, value] : expected) EXPECT_EQ(run[key], value) << key;
}

TEST_F(ResultsTest, ExistingFileIsReplaced) {
    // The path already holds a file that SQLite could not open as a database, so the write
    // succeeds only if it replaces the file instead of adding to it.
    std::ofstream(path_) << "not a database";
    stats_write_at(stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL), 1.0, 0.0);
    write();
    EXPECT_EQ(query(path_, "SELECT count(*) FROM statistic"), (Rows{{"1"}}));
    EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

TEST_F(ResultsTest, UnwritablePathFailsNamingTheFile) {
    const std::string dir = ::testing::TempDir() + "/results_dir_target";
    std::filesystem::create_directories(dir);
    // Two ways to fail: the directory of the file does not exist, or the path is itself a
    // directory. Neither may leave a temporary file behind.
    for (const std::string &bad : {::testing::TempDir() + "/no/such/dir/r.db", dir}) {
        std::string error;
        EXPECT_FALSE(results_write(bad, RunSummary{}, error));
        EXPECT_NE(error.find(bad), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(bad + ".tmp"));
    }
    std::filesystem::remove_all(dir);
}

// The last column is a rate statistic's sum over the run's end time (not
// its duration): "-" for other statistics and for a run that ended at 0.
TEST_F(ResultsTest, ListShowsOneLinePerStatistic) {
    stats_write_at(stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL), 1.0, 0.0);
    // Registering the same name, owner and index again leads to the same statistic, so the list
    // shows one line with count 3 and mean (1 + 1 + 3.5) / 3 = 1.83333333.
    stats_write_at(stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL), 1.0, 0.5);
    stats_write_at(stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL), 3.5, 0.75);
    stats_reg_for(kSink, "Link.Load", 4, PRIMC_STAT_LOCAL);
    const Stathandle rate = stats_reg_for(kSink, "Traffic (bytes/sec)", -1, PRIMC_STAT_LOCAL);
    for (double t : {1.0, 2.0, 3.0}) {
        // The zeros are not counted, which leaves three values of 1000. Their sum of 3000 over the
        // end time of 4 gives 750; over the duration of 10 it would be 300.
        stats_write_at(rate, 1000.0, t);
        stats_write_at(rate, 0.0, t);
    }
    stats_reg_for(kSink, "Idle (packets/sec)", -1, PRIMC_STAT_LOCAL);
    // A rate statistic with no values still has a rate of 0 when the run lasted some time, whereas
    // its mean, minimum and maximum are "-".
    const struct {
        double end_time;
        const char *rate, *idle;
    } cases[] = {{4.0, "750", "0"}, {0.0, "-", "-"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.end_time);
        RunSummary summary;
        summary.duration = 10.0;
        summary.end_time = c.end_time;
        // Writing does not use up what was collected: the second pass stores the same statistics
        // over the first file, with a different end time.
        write(summary);
        std::ostringstream out;
        std::string error;
        ASSERT_TRUE(results_list(path_, out, error)) << error;
        EXPECT_EQ(lines_of(out.str()),
                  (std::vector<std::string>{
                      "id\towner\tname\tindex\tcount\tmean\tmin\tmax\trate (/s)",
                      "1\t" + obj_hname(kSrc) + "\tQueue.Size\t-1\t3\t1.83333333\t1\t3.5\t-",
                      "2\t" + obj_hname(kSink) + "\tLink.Load\t4\t0\t-\t-\t-\t-",
                      "3\t" + obj_hname(kSink) + "\tTraffic (bytes/sec)\t-1\t3\t1000\t1000\t1000\t" + c.rate,
                      "4\t" + obj_hname(kSink) + "\tIdle (packets/sec)\t-1\t0\t-\t-\t-\t" + c.idle}));
    }
}

TEST_F(ResultsTest, CsvFieldsAreQuotedWhenNeeded) {
    // A field is quoted if it holds a comma, a quote, a line feed or a carriage return, and quotes
    // inside it are doubled: a lone quote becomes four characters.
    const struct {
        const char *name;
        const char *field;
    } cases[] = {
        {"Queue.Size", "Queue.Size"},     {"a,b", "\"a,b\""},     {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""}, {"cr\rx", "\"cr\rx\""}, {"\"", "\"\"\"\""},
    };
    // Each name gets the value 2.5 at time 0.5, so each has one row, for the bucket from 0 to 1,
    // with 2.5 as its value, minimum and maximum and a count of 1.
    for (const auto &c : cases) stats_write_at(stats_reg_for(kSrc, c.name, -1, PRIMC_STAT_GLOBAL), 2.5, 0.5);
    write();
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(results_export_csv(path_, "", out, error)) << error;
    // The text is searched as a whole rather than split into lines, because one of the quoted
    // fields contains a line feed.
    const std::string csv = out.str();
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "owner,name,index,bucket_start,bucket_end,value,count,min,max");
    // Global statistics belong to the top of the model, "net".
    for (const auto &c : cases)
        EXPECT_NE(csv.find(std::string("net,") + c.field + ",-1,0,1,2.5,1,2.5,2.5\n"), std::string::npos)
            << c.name << "\n"
            << csv;
}

TEST_F(ResultsTest, ExportFilterMatchesNameOrOwner) {
    stats_write_at(stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL), 1.0, 0.5);
    // This value falls into another bucket than the one before it, so "Queue" matches a single
    // statistic but exports two rows.
    stats_write_at(stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL), 1.0, 3.5);
    stats_write_at(stats_reg_for(kSink, "Link.Load", -1, PRIMC_STAT_LOCAL), 1.0, 0.5);
    // This statistic must be found by its registered name as well as by the name it is shown
    // under.
    const Stathandle renamed = stats_reg_for(kSink, "Raw.Name", -1, PRIMC_STAT_LOCAL);
    prim_stat_rename(renamed, "Shown.Name");
    stats_write_at(renamed, 1.0, 0.5);
    write();
    const struct {
        std::string filter;
        size_t rows;
    } cases[] = {{"", 4}, {"Queue", 2}, {obj_hname(kSink), 2}, {"Raw", 1}, {"Shown", 1}, {"nothing", 0}};
    for (const auto &c : cases) {
        std::ostringstream out;
        std::string error;
        ASSERT_TRUE(results_export_csv(path_, c.filter, out, error)) << error;
        // The header is written even when nothing matches, hence the one added to the expected
        // rows.
        EXPECT_EQ(lines_of(out.str()).size(), c.rows + 1) << "filter '" << c.filter << "'\n" << out.str();
    }
}

TEST_F(ResultsTest, ReadingSomethingElseFailsNamingTheFile) {
    const std::string text_file = path_ + ".txt";
    std::ofstream(text_file) << "hello, this is not a database at all\n";
    const std::string other_db = path_ + ".other";
    {
        // A valid SQLite database that lacks the tables of a results file: opening it works, so it
        // must be refused for its contents.
        sqlite3 *db = nullptr;
        sqlite3_open(other_db.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    for (const std::string &bad : {text_file, other_db, path_ + ".missing"}) {
        std::ostringstream out;
        std::string error;
        EXPECT_FALSE(results_list(bad, out, error));
        EXPECT_NE(error.find(bad), std::string::npos) << error;
        // Cleared so that the message of results_list cannot satisfy the check on
        // results_export_csv.
        error.clear();
        EXPECT_FALSE(results_export_csv(bad, "", out, error));
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
    // SQLite creates a missing file when opened with its default flags; a read must not leave such
    // an empty database behind.
    EXPECT_FALSE(std::filesystem::exists(path_ + ".missing"));
    // TearDown removes only path_, so the test deletes its additional files itself.
    std::remove(text_file.c_str());
    std::remove(other_db.c_str());
}

TEST_F(ResultsTest, LargeRunIsWrittenInOneTransaction) {
    stats_begin_run(StatsConfig{100.0, 100, false});
    for (int s = 0; s < 1000; ++s) {
        const Stathandle h = stats_reg_for(kSrc, "Load", s, PRIMC_STAT_LOCAL);
        // Buckets are 1 wide and each time b + 0.5 lies in the middle of one, so 1000 statistics
        // with 100 values each fill 100000 buckets.
        for (int b = 0; b < 100; ++b) stats_write_at(h, b, b + 0.5);
    }
    // The clock covers the write alone, not the collecting above. The limit of 10 seconds is
    // generous for one transaction, while a commit for each row could take far longer.
    const auto start = std::chrono::steady_clock::now();
    write();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(query(path_, "SELECT count(*) FROM stat_bucket"), (Rows{{"100000"}}));
    EXPECT_LT(seconds, 10.0);
}

TEST_F(ResultsTest, SummaryLinesCountWhatWasCollected) {
    const Stathandle h = stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL);
    stats_reg_for(kSrc, "Unused", -1, PRIMC_STAT_LOCAL);
    stats_write_at(h, 1.0, 0.5);
    stats_write_at(h, 1.0, 0.7);
    // A default-made handle is invalid: the write is dropped and shows up only in the count of
    // ignored writes, not among the 2 values collected.
    stats_write_at(Stathandle{}, 1.0, 0.7);
    const Loghandle log = prim_prg_log_handle_create(PRIMC_LOG_CONFIG, "S", "C", 1);
    log_write_at(log, 0.0, kSrc, "one");
    // The handle's limit is 1, so this second entry is suppressed.
    log_write_at(log, 0.0, kSrc, "two");
    // The lines come from the statistics and log in memory; this test writes no results file.
    const std::vector<std::string> lines = results_summary_lines();
    const std::vector<std::string> expected = {
        "Statistics: 2 registered, 1 written, 2 values collected",
        "Log: 1 handles, 1 entries stored, 1 suppressed",
        "Statistic writes ignored (invalid handle or NaN value): 1",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
