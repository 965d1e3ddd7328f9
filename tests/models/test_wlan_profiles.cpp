// The shipped wireless profile scenarios: two mobiles ("app_mobile") in the
// subnet "wlan" run the profile "FTP User" through the Snoop router
// towards the wired server ("app_host"), 100 Mbit/s and 10 ms away.
// scenarios/wlan_profiles.json loses nothing; wlan_profiles_lossy.json
// drops every segment towards the mobiles during seconds 3 and 4 of every
// 5 with the agent on, wlan_profiles_lossy_off.json the same with it off.
// Their gets start at 13.2, 33.2, ... s, 0.2 s into an outage; mobile_0
// calls mobile_1 by voice at 60.2 s and by video at 65.2 s, and the two
// mobiles run the four office applications between 20.2 and 42.2 s, and
// mobile_0 browses over HTTP 1.0 from 44.5 to 47.85 s, each call, each
// office application and the browsing in a clear period of the generator.
// wlan_profiles_random_on.json and _off.json make 13 gets of 100000 octets
// a mobile through "wlan_router_snoop_lossy", whose radio loses 0.99 % of
// the data frames at random. Each file runs as shipped, with the model
// library alone under the strict mode; the tests read the results files
// against the bounds of docs/app-node-models.md.
#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "app_ftp_run.h"
#include "objdb.h"
#include "tcp_conn_test_support.h"
#include "tm_hooks.h"

namespace {

using ftprun::pulses;
using ftprun::values_of;

class WlanProfiles : public mt::FreshLibrary {};

std::string path_of(const std::string &file) { return PMSIM_SOURCE_DIR "/scenarios/" + file; }

const char *const kMobiles[] = {"wlan.mobile_0", "wlan.mobile_1"};
const char *const kTcpHosts[] = {"server", "wlan.mobile_0", "wlan.mobile_1"};

// The least response time: the request to the server, 0.01 s of work,
// three flights of a full segment to the mobile and two acknowledgements
// back between them (the MAC as built: 256 header bits at 11 Mbit/s, no
// backoff; 1e-4 s of IP service per datagram and node).
const double kTReq = 1e-4 + (4416 + 256) / 11e6 + 1e-4 + 4416 / 1e8 + 0.01 + 1e-4;
const double kDData = 1e-4 + 12000 / 1e8 + 0.01 + 1e-4 + (12000 + 256) / 11e6 + 1e-4;
const double kDAck = 1e-4 + (320 + 256) / 11e6 + 1e-4 + 320 / 1e8 + 0.01 + 1e-4;
const double kLeast = kTReq + 0.01 + 3 * kDData + 2 * kDAck;

double mean_of(const std::vector<double> &v) {
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / (double)v.size();
}
double median_of(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double sum_of(const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); }

void expect_within(const std::vector<double> &values, double least, double most, const std::string &what) {
    for (double v : values) {
        EXPECT_GE(v, least) << what;
        EXPECT_LE(v, most) << what;
    }
}

// Lines of a trace (each "<time> <text>"): each entry's text is a line's
// whole text, or its beginning when it ends in a blank, expected count times
// between from (included) and to (excluded). Every line of a text lies in
// one of the spans its entries give.
struct Timed {
    std::string text;
    size_t count;
    double from, to;
};
void expect_lines_within(const std::vector<std::string> &trace, const std::vector<Timed> &expected) {
    const auto is = [](const std::string &line, const std::string &text) {
        const std::string own = line.substr(line.find(' ') + 1);
        return text.back() == ' ' ? own.rfind(text, 0) == 0 : own == text;
    };
    std::map<std::string, size_t> expected_of_text;
    for (const Timed &t : expected) {
        expected_of_text[t.text] += t.count;
        size_t seen = 0;
        for (const std::string &l : trace) {
            const double when = std::stod(l);
            seen += is(l, t.text) && when >= t.from && when < t.to;
        }
        EXPECT_EQ(seen, t.count) << t.text << " in [" << t.from << ", " << t.to << ")";
    }
    for (const auto &[text, count] : expected_of_text) {
        size_t seen = 0;
        for (const std::string &l : trace) seen += is(l, text);
        EXPECT_EQ(seen, count) << text << ": every line in one of its spans";
    }
}

// The agent's and the generator's counters.
double max_of(const std::string &results, const char *owner, const char *name) {
    const std::vector<double> v = values_of(results, owner, name);
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// What one shipped file's run gives: every get answered, the server's
// counts, no connection aborted, nothing left; the download response
// times of every mobile, in order.
struct Gets {
    int per_mobile;  // gets a mobile makes
    double size;     // octets a file
    double least_work, most_work;
    int segments;  // response segments a get at the segment size 4096
};

// The run's trace is kept under labels (the FTP processes' by default) into
// *trace when given.
std::vector<double> run_gets(const std::string &file, const Gets &g, const std::string &results,
                             const std::vector<std::string> &labels = {"gna_ftp"},
                             std::vector<std::string> *trace = nullptr) {
    SCOPED_TRACE(file);
    const ftprun::Ftp f = mt::run_traced(mt::file_text(path_of(file)), path_of(file).c_str(), results, labels);
    if (trace) *trace = f.trace;
    EXPECT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
    for (const char *m : kMobiles) {
        const std::string app = std::string(m) + ".app";
        EXPECT_EQ(values_of(results, app, "Client Ftp.Download File Size (bytes)", 0),
                  std::vector<double>((size_t)g.per_mobile, g.size))
            << m;
        EXPECT_EQ(values_of(results, app, "Client Ftp.Download Response Time (sec)", 0).size(), (size_t)g.per_mobile)
            << m;
    }
    for (const char *h : kTcpHosts) ftprun::expect_no_aborts(results, std::string(h) + ".tcp");
    const int gets = 2 * g.per_mobile;
    const std::vector<double> received =
        pulses(values_of(results, "server.app", "Server Ftp.Traffic Received (bytes/sec)"));
    EXPECT_EQ(received.size(), (size_t)gets);
    EXPECT_EQ(sum_of(received), 512.0 * gets);
    const std::vector<double> sent = pulses(values_of(results, "server.app", "Server Ftp.Traffic Sent (bytes/sec)"));
    EXPECT_EQ(sent.size(), (size_t)gets);
    EXPECT_EQ(sum_of(sent), g.size * gets);
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Ftp.Traffic Sent (packets/sec)")).size(),
              (size_t)(g.segments * gets));
    const std::vector<double> work = values_of(results, "server.app", "Server Ftp.Task Processing Time (sec)");
    EXPECT_EQ(work.size(), (size_t)gets);
    expect_within(work, g.least_work - 1e-9, g.most_work + 1e-9, "processing time");
    EXPECT_EQ(max_of(results, "wlan.router.peg", "recv_drop_pkcnt"), 0.0);
    const std::vector<double> times = values_of(results, "", "Ftp.Download Response Time (sec)");
    EXPECT_EQ(times.size(), (size_t)gets);
    return times;
}

// 10000 octets every 20 s from 13.2 s on: 80000 bits in three segments of
// at most 32768 bits, 0.01 s of work each, at most 0.02 s when the two
// mobiles' jobs share the CPU.
const Gets kOutageGets = {5, 10000, 0.01, 0.02, 3};

// The calls from mobile_0 to mobile_1, relayed by the access point between
// its two mobiles: the voice call from 60.2 to 62.2 s (64-byte packets every
// 0.008 s from 0.008 s after the CONNECT, which the SETUP and the CONNECT,
// each twice over the radio, bring about 2 ms after the start: 250 sent with
// the CLOSE for a CONNECT within 0.008 s of the start, 240 for one 0.08 s
// later), the video call from 65.2 to 67.2 s (the caller's 20 frames every
// 0.1 s and the CLOSE, the called party's CONNECT, 10 frames every 0.2 s and
// the CLOSE CONFIRM), both in clear periods of the generator, away from the
// FTP gets. Every packet and the CLOSE arrive; the called party's CONNECT
// and CLOSE CONFIRM are not received traffic at the caller. Every party
// is done before the clear period ends at 68 s.
const std::vector<std::string> kCallLabels = {"gna_voice", "gna_video"};

// The trace lines the calls show are added to *lines.
void expect_calls(const std::string &results, std::vector<Timed> *lines) {
    const std::string caller = "wlan.mobile_0.app", called = "wlan.mobile_1.app";
    const auto sent = [&](const std::string &owner, const std::string &party, int index) {
        return pulses(values_of(results, owner, party + ".Traffic Sent (packets/sec)", index)).size();
    };
    const auto received = [&](const std::string &owner, const std::string &party, int index) {
        return pulses(values_of(results, owner, party + ".Traffic Received (packets/sec)", index)).size();
    };
    const size_t voice = sent(caller, "Voice Calling Party", 0);
    EXPECT_GE(voice, 240u);
    EXPECT_LE(voice, 250u);
    EXPECT_EQ(received(called, "Voice Called Party", -1), voice);
    EXPECT_EQ(sent(called, "Voice Called Party", -1), received(caller, "Voice Calling Party", 0) + 2);
    EXPECT_EQ(sent(caller, "Video Calling Party", 0), 21u);
    EXPECT_EQ(received(called, "Video Called Party", -1), 21u);
    EXPECT_EQ(sent(called, "Video Called Party", -1), 12u);
    EXPECT_EQ(received(caller, "Video Calling Party", 0), 10u);
    struct Delays {
        const char *owner, *name;
        int index;
    };
    for (const Delays &d : {Delays{"wlan.mobile_0.app", "Voice Calling Party.Packet End-to-End Delay (sec)", 0},
                            Delays{"wlan.mobile_1.app", "Voice Called Party.Packet End-to-End Delay (sec)", -1},
                            Delays{"wlan.mobile_0.app", "Video Calling Party.Packet End-to-End Delay (sec)", 0},
                            Delays{"wlan.mobile_1.app", "Video Called Party.Packet End-to-End Delay (sec)", -1}}) {
        const std::vector<double> delays = values_of(results, d.owner, d.name, d.index);
        EXPECT_FALSE(delays.empty()) << d.name;
        expect_within(delays, 0.0, 0.05, d.name);
    }
    // The callers' CLOSE CONFIRMs (on which each closes its session) and
    // the parties' ends, once each, inside the call's clear period.
    lines->insert(lines->end(), {{"Receiving CLOSE CONFIRM command.", 2, 62.2, 68.0},
                                 {"Connection Closed at Voice Called Client", 1, 62.2, 63.0},
                                 {"Connection Closed at Video Calling Client", 1, 67.2, 68.0},
                                 {"Connection Closed at Video Called Client", 1, 67.2, 68.0}});
}

// The office applications of "Office 0" on mobile_0 and "Office 1" on
// mobile_1, towards the server, each start's whole life (its last answer
// and its connection's close) inside a clear period of the generator:
// "Mail" from 20.2 to 22.2 s (one send of 3 emails of 1000 bytes, the last
// asking 16 bytes, and one receive of 16 bytes asking 1000, 1000 and 1),
// "Records" from 25.2 to 27.2 s (Entries of 2000 bytes every 0.5 s from the
// OPEN confirmation, t0 + 0.5k before 27.2 s: 4, then the CLOSE at 27.2 s)
// and "Printing" from 25.4 s (one job of 5000 bytes) inside [25, 28),
// "Terminal" from 40.2 to 42.2 s (4 commands of 100 bytes, each answered by
// an echo and 1000 bytes, then the CLOSE at 42.2 s) inside [40, 43). Each
// operation takes under 0.5 s over the radio, so no office packet meets an
// outage.
const std::vector<std::string> kOfficeLabels = {"gna_email", "gna_print", "gna_database", "gna_rlogin"};

// The trace lines the office applications show are added to *lines.
void expect_office(const std::string &results, std::vector<Timed> *lines) {
    struct Rate {
        const char *owner, *name;
        size_t count;
        double total;
    };
    for (const Rate &r : {Rate{"wlan.mobile_0.app", "Client Email.Traffic Sent (bytes/sec)", 4, 3 * 1000 + 16},
                          Rate{"wlan.mobile_0.app", "Client Email.Traffic Received (bytes/sec)", 4, 16 + 2001},
                          Rate{"wlan.mobile_0.app", "Client DB Entry.Traffic Sent (bytes/sec)", 4, 4 * 2000},
                          Rate{"wlan.mobile_1.app", "Client Remote Login.Traffic Received (bytes/sec)", 8,
                               4 * (100 + 1000)}}) {
        const std::vector<double> p = pulses(values_of(results, r.owner, r.name, 0));
        EXPECT_EQ(p.size(), r.count) << r.name;
        EXPECT_EQ(sum_of(p), r.total) << r.name;
    }
    struct Samples {
        const char *owner, *name;
        size_t count;
    };
    for (const Samples &s : {Samples{"wlan.mobile_0.app", "Client Email.Download Response Time (sec)", 3},
                             Samples{"wlan.mobile_0.app", "Client DB Entry.Response Time (sec)", 4},
                             Samples{"wlan.mobile_1.app", "Client Remote Login.Response Time (sec)", 8}}) {
        const std::vector<double> times = values_of(results, s.owner, s.name, 0);
        EXPECT_EQ(times.size(), s.count) << s.name;
        expect_within(times, 0.0, 0.5, s.name);
    }
    EXPECT_EQ(values_of(results, "wlan.mobile_1.app", "Client Print.File Size (bytes)", 0),
              std::vector<double>{5000.0});
    EXPECT_EQ(kt::results_query(results, "SELECT count(*) FROM log WHERE subject = 'Application'")[0][0], "0");
    // Every client asks for the close on its CLOSE CONFIRM and ends on the
    // CLOSE indication: the two email clients, the print client, the
    // database and the remote login managers.
    for (const auto &[from, to, clients] : {std::tuple{20.2, 23.0, 2}, {25.2, 28.0, 2}, {40.2, 43.0, 1}}) {
        lines->push_back({"Receiving CLOSE CONFIRM command.", (size_t)clients, from, to});
        lines->push_back({"Connection Closed", (size_t)clients, from, to});
    }
    lines->insert(lines->end(), {{"Connection Aborted", 0, 0.0, 100.0},
                                 {"Records Manager Destroyed at t = ", 1, 27.2, 28.0},
                                 {"Terminal Manager Destroyed at t = ", 1, 42.2, 43.0}});
}

// The browsing user "Browse 0" on mobile_0, "Web Single" (HTTP 1.0, one
// object of 2000 bytes a page), towards the server inside the clear period
// [45, 48) and away from every other application (the gets of 33.2 s end
// by 38.0 s, the next starts at 53.2 s; the office rows end by 42.2 s): the
// row from 10 + 34.5 = 44.5 s to 44.5 + 3.35 = 47.85 s (the manager sends
// nothing at its start), pages every 0.85 s at 45.35, 46.2 and 47.05 s, the
// end before the fourth. Each page one connection whose request (350
// bytes, "command" 2) the server answers and then closes: the SYN and its
// answer, the request (t_req), 0.002 s of work, the 2000-byte answer in
// two segments with at most one delayed-acknowledgement wait of 0.2 s
// between them, the CLOSE CONFIRM and the close handshake: well under the
// 0.8 s to the application's end, when its client would abort it, and the
// last one done before the outage at 48.0 s.
const std::vector<std::string> kBrowseLabels = {"http"};

// The trace lines the browsing shows are added to *lines.
void expect_browsing(const std::string &results, std::vector<Timed> *lines) {
    const std::string mobile = "wlan.mobile_0.app";
    const auto annotations = kt::results_query(
        results, "SELECT DISTINCT annotation FROM statistic WHERE owner = '" + mobile +
                     "' AND name LIKE 'Client Http.%' AND idx = 0");
    ASSERT_EQ(annotations.size(), 1u);
    EXPECT_EQ(annotations[0][0], "Browse 0 / Web Single");
    EXPECT_EQ(values_of(results, mobile, "Client Http.Downloaded Pages", 0), std::vector<double>(3, 1.0));
    EXPECT_EQ(values_of(results, mobile, "Client Http.Downloaded Objects", 0), std::vector<double>(3, 1.0));
    EXPECT_EQ(pulses(values_of(results, mobile, "Client Http.Traffic Sent (bytes/sec)", 0)),
              std::vector<double>(3, 350.0));
    EXPECT_EQ(pulses(values_of(results, mobile, "Client Http.Traffic Received (bytes/sec)", 0)),
              std::vector<double>(3, 2000.0));
    const std::vector<double> times = values_of(results, mobile, "Client Http.Page Response Time (seconds)", 0);
    EXPECT_EQ(times.size(), 3u);
    expect_within(times, 0.0, 0.8, "page response time");
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Http.Traffic Received (bytes/sec)")),
              std::vector<double>(3, 350.0));
    // Each page's connection gets its CLOSE CONFIRM and closes before the
    // next page; the manager ends at 47.85 s.
    for (const double page : {45.35, 46.2, 47.05}) {
        lines->push_back({"HTTP mgr starting new TCP connection", 1, page, page + 1e-9});
        lines->push_back({"Receiving CLOSE CONFIRM command.", 1, page, page + 0.8});
        lines->push_back({"HTTP client closed", 1, page, page + 0.8});
    }
    lines->push_back({"HTTP Manager Closing", 1, 47.85, 47.85 + 1e-9});
}

// Each outage file against its bounds: with the agent the get's first
// segment, dropped in the outage, is resent from its cache at the first
// 0.1 s pass after 15.0 s; without it the server resends it at 16.5 s (its
// time-out doubled). A get before the outage's end takes at least
// 15.0 - 13.25 s. The runs give 0.210 to 0.218 s a get without losses,
// 1.960 to 1.967 s with the agent under outages and 3.448 to 3.454 s
// without it (the same gets emulated on the scripted nodes: 0.210 to
// 0.220, 1.945 to 1.964 and 3.434 to 3.456 s); the means go to the test's
// output.
TEST_F(WlanProfiles, OutageFilesAnswerEveryGetWithinTheirBounds) {
    struct Case {
        const char *file;
        double least, most;
        bool cached, dropped;
    };
    const Case cases[] = {
        {"wlan_profiles.json", kLeast, 0.5, true, false},
        {"wlan_profiles_lossy.json", 1.75, 2.5, true, true},
        {"wlan_profiles_lossy_off.json", 1.75, 18.0 - (13.2 + 2 * kDAck), false, true},
    };
    std::map<std::string, double> means;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string results = testing::TempDir() + "wlan_profiles_case.results.sqlite";
        std::vector<std::string> trace, labels = kCallLabels;
        labels.insert(labels.end(), kOfficeLabels.begin(), kOfficeLabels.end());
        labels.insert(labels.end(), kBrowseLabels.begin(), kBrowseLabels.end());
        const std::vector<double> times = run_gets(c.file, kOutageGets, results, labels, &trace);
        expect_within(times, c.least, c.most, "download response time");
        std::vector<Timed> lines;
        expect_calls(results, &lines);
        expect_office(results, &lines);
        expect_browsing(results, &lines);
        expect_lines_within(trace, lines);
        EXPECT_EQ(max_of(results, "wlan.router.snoop", "curr_cached") > 0.0, c.cached);
        EXPECT_EQ(max_of(results, "wlan.router.peg", "send_drop_pkcnt") > 0.0, c.dropped);
        means[c.file] = mean_of(times);
        std::remove(results.c_str());
    }
    EXPECT_LT(means["wlan_profiles_lossy.json"], means["wlan_profiles_lossy_off.json"]);
    std::printf("mean download response time under outages: snoop on %.4f s, off %.4f s (lossless %.4f s)\n",
                means["wlan_profiles_lossy.json"], means["wlan_profiles_lossy_off.json"], means["wlan_profiles.json"]);
}

// A run that ends during a call (the voice call at 61 s, the video call at
// 66 s) frees both parties, their packets and their ICIs.
TEST_F(WlanProfiles, RunsEndingDuringACallLeaveNothing) {
    const std::string file = path_of("wlan_profiles.json");
    struct Case {
        const char *duration, *kind;
    };
    for (const Case &c : {Case{"61.0", "Voice"}, Case{"66.0", "Video"}}) {
        SCOPED_TRACE(c.duration);
        const std::string text =
            mt::replaced(mt::file_text(file), "\"duration\": 100.0", std::string("\"duration\": ") + c.duration);
        const mt::TracedRun r = mt::run_traced(text, file.c_str(), "", kCallLabels);
        ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
        const std::string kind = c.kind;
        EXPECT_EQ(mt::lines_with(r, "Sending CONNECT Command to " + kind + " Calling Client").size(), 1u);
        EXPECT_TRUE(mt::lines_with(r, "Connection Closed at " + kind + " Called Client").empty());
    }
}

// 13 gets of 100000 octets a mobile, every 5 s from 15 s to 75 s, through
// the radio that loses data frames at random: 800000 bits in 25 segments,
// 0.1 s of work each (0.2 s shared). The agent repairs a loss from its
// cache at the mobile's first duplicate acknowledgement; without it the
// server repairs the loss itself, later: the mean and the median
// response time are lower with it (seeds 1 to 6 on the emulated gets:
// means 0.82 to 1.13 s against 1.13 to 1.75 s, medians 0.619 to 0.625 s
// against 0.679 to 0.719 s).
TEST_F(WlanProfiles, RandomLossesCostLessWithTheAgent) {
    const Gets gets = {13, 100000, 0.1, 0.2, 25};
    // The request, the server's work, the response's octets once over the radio.
    const double least = kTReq + 0.1 + 800000 / 11e6;
    struct Outcome {
        double mean = 0, median = 0;
    };
    std::map<bool, Outcome> by_agent;
    for (const bool on : {true, false}) {
        const std::string file = on ? "wlan_profiles_random_on.json" : "wlan_profiles_random_off.json";
        SCOPED_TRACE(file);
        const std::string results = testing::TempDir() + "wlan_profiles_random.results.sqlite";
        const std::vector<double> times = run_gets(file, gets, results);
        // Answered before the run's end: the last get starts 45 s before it.
        expect_within(times, least, 45.0, "download response time");
        EXPECT_EQ(max_of(results, "wlan.router.snoop", "curr_cached") > 0.0, on);
        EXPECT_EQ(max_of(results, "wlan.router.peg", "send_drop_pkcnt"), 0.0);
        by_agent[on] = {mean_of(times), median_of(times)};
        std::remove(results.c_str());
    }
    EXPECT_LT(by_agent[true].mean, by_agent[false].mean);
    EXPECT_LT(by_agent[true].median, by_agent[false].median);
    std::printf(
        "download response time under random losses: mean %.4f s on, %.4f s off; median %.4f s on, %.4f s off\n",
        by_agent[true].mean, by_agent[false].mean, by_agent[true].median, by_agent[false].median);
}

// An attribute tree as text: each attribute's name, type and value, a
// compound one by its rows.
std::string attrs_text(Objid holder) {
    const simk::Object *o = simk::objdb().obj(holder);
    std::string out;
    for (const simk::Attr &a : o->attrs) {
        out += a.name + ":" + simk::attr_type_name(a.type) + "=";
        if (a.type == simk::AttrType::Compound) {
            out += "[";
            for (Objid row : simk::objdb().obj((Objid)a.ival)->children) out += "{" + attrs_text(row) + "}";
            out += "]";
        } else if (a.type == simk::AttrType::Double) {
            out += std::to_string(a.dval);
        } else if (a.type == simk::AttrType::String) {
            out += a.sval;
        } else if (a.type != simk::AttrType::Objid) {
            out += std::to_string(a.ival);
        }
        out += ";";
    }
    return out;
}

Objid object_named(const std::string &hname) {
    for (const simk::Object &o : simk::objdb().objects)
        if (simk::obj_hname(o.id) == hname) return o.id;
    ADD_FAILURE() << "no object " << hname;
    return PRIMC_OBJID_INVALID;
}

const char *const kOneMobile = R"({"name": "one", "include": ["wlan_nodes.json", "app_node_models.json"],
  "attributes": {"duration": 1.0},
  "node_models": {"probed_mobile": {"extends": "app_mobile",
    "modules": [{"name": "probe", "process model": "tm_hook", "endsim intrpt": true}]}},
  "nodes": [{"name": "host", "model": "app_host"}],
  "subnets": [{"name": "wlan", "nodes": [{"name": "mobile_0", "model": "probed_mobile", "geo_x": 2.0}]}]})";

// A mobile's "app" module is the application host's: the same attributes
// with the same defaults. At time 0 its manager runs through start-up,
// three code -1 self interrupts, then -2 and -3, and finds the node's TPAL
// and CPU resource.
TEST_F(WlanProfiles, AMobilesManagerIsTheApplicationHostsAndStartsUp) {
    {
        std::string error;
        ASSERT_TRUE(simk::scenario_load_text(kOneMobile, path_of("one.json"), {}, error)) << error;
        const std::string mobile = attrs_text(object_named("wlan.mobile_0.app"));
        EXPECT_NE(mobile.find("Workstation Type:"), std::string::npos) << mobile;
        EXPECT_EQ(mobile, attrs_text(object_named("host.app")));
        simk::objdb() = simk::ObjDb{};
    }

    Objid tpal_found = PRIMC_OBJID_INVALID;
    bool cpu_found = false;
    tm_hooks()["probe"] = [&](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
        const Objid app = mt::obj("wlan.mobile_0.app");
        void *addr = nullptr;
        prim_ima_obj_svar_get(app, "my_tpal_objid", &addr);
        if (addr) tpal_found = *static_cast<Objid *>(addr);
        addr = nullptr;
        prim_ima_obj_svar_get(app, "cpu_resource_hndl", &addr);
        if (addr) cpu_found = *static_cast<void **>(addr) != nullptr;
        EXPECT_EQ(tpal_found, mt::obj("wlan.mobile_0.tpal"));
    };
    simk::RunOptions o;
    o.scenario_text = kOneMobile;
    o.scenario_path = path_of("one.json");
    tcpct::model_library_first(o);
    o.trace_labels = {"all"};
    std::string process;
    std::vector<std::string> transitions;
    o.odb_sink = [&](const std::string &l) {
        const size_t at = l.find("invoking process (\"");
        if (at != std::string::npos) process = l.substr(at + 19, l.find('"', at + 19) - at - 19);
        if (process == "gna_clsvr_mgr" && l.find("(on self") != std::string::npos &&
            prim_id_self() == mt::obj("wlan.mobile_0.app")) {
            char now[32];
            std::snprintf(now, sizeof now, "%g ", prim_sim_time());
            transitions.push_back(now + l.substr(l.find_first_not_of(' ')));
        }
    };
    simk::strict_names_set(true);
    const simk::RunResult r = simk::run(o);
    simk::strict_names_set(false);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    EXPECT_EQ(transitions, (std::vector<std::string>{"0 init -> init (on self -1)", "0 init -> init (on self -1)",
                                                     "0 init -> init (on self -1)", "0 init -> start (on self -2)",
                                                     "0 start -> wait (on self -3)"}));
    EXPECT_NE(tpal_found, PRIMC_OBJID_INVALID) << "the probe read the manager at the end";
    EXPECT_TRUE(cpu_found);
}

// With "Command Mix" 0.0 both mobiles put their file at the same instants:
// each request leaves in three segments of at most 4096 octets, the two
// sessions' segments meet in the server's node-wide reassembly buffer and
// each request comes out whole. A put takes at least the same three
// flights (upstream), two acknowledgements (down), 0.01 s of work and the
// 512-octet response.
TEST_F(WlanProfiles, TwoMobilesPutsComeOutWholeAtTheServer) {
    const std::string file = path_of("wlan_profiles.json");
    const std::string results = testing::TempDir() + "wlan_profiles_put.results.sqlite";
    const ftprun::Ftp f = ftprun::run_ftp(
        file, mt::replaced(mt::file_text(file), "\"Command Mix\": 1.0", "\"Command Mix\": 0.0"), results);
    ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
    EXPECT_EQ(ftprun::lines_with(f, "Spawn a FTP process for PUT command").size(), 10u);
    for (const char *m : kMobiles) {
        SCOPED_TRACE(m);
        const std::string app = std::string(m) + ".app";
        EXPECT_EQ(values_of(results, app, "Client Ftp.Upload File Size (bytes)", 0), std::vector<double>(5, 10000.0));
        const std::vector<double> times = values_of(results, app, "Client Ftp.Upload Response Time (sec)", 0);
        EXPECT_EQ(times.size(), 5u);
        expect_within(times, kLeast, 0.5, "upload response time");
        EXPECT_EQ(values_of(results, app, "Client Ftp.Download Response Time (sec)", 0), std::vector<double>{});
    }
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Ftp.Traffic Received (bytes/sec)")),
              std::vector<double>(10, 10000.0));
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Ftp.Traffic Sent (bytes/sec)")),
              std::vector<double>(10, 512.0));
    for (const char *h : kTcpHosts) ftprun::expect_no_aborts(results, std::string(h) + ".tcp");
    std::remove(results.c_str());
}

}  // namespace
