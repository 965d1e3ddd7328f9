// The application processes' send routine and traffic statistics
// (gna_app_traffic) and the SETUP senders of the session support, run in a
// hook module "src" whose output stream 0 leads to a sink module that
// journals every packet it gets. Every statistic of a run is checked: the
// ones a case names take exactly the values given, every other one takes
// none.
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gna_app_traffic.h"
#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"
#include "tm_hooks.h"
#include "tpal_app_support.h"

namespace {

// Drives the send, receive and SETUP routines inside small simulations and compares what they do
// with tables of expected results. Each case hands run_phases a callback, which the "src" hook
// calls at up to three times; the "sink" hook turns arriving packets into text lines, and the
// statistics are gathered into an Outcome after the run. The journal and the two SETUP structures
// are globals shared by the sink and the tests. The tests call tm_reset before every run, and
// run_phases clears the journal, so cases don't see each other's lines.
class GnaAppTraffic : public mt::FreshLibrary {};

// An application instance of statistic index `index`, profile "P" and
// application "A".
struct Instance {
    // The three parts point at each other: inst leads to row, and row leads to desc. An Instance
    // must therefore outlive the run that uses it and must not be copied, since a copy would still
    // point into the first object.
    GnaT_App_Desc desc{};
    GnaT_Profile_App_Row row{};
    GnaT_App_Instance inst{};
    explicit Instance(int index) {
        // The name field takes a writable pointer, hence the cast; the literal behind it must not
        // be written to.
        desc.name = const_cast<char *>("A");
        row.application = &desc;
        inst.application_row = &row;
        // The index decides which indexed statistics the traffic record gets. The tests use 31, 32
        // and 40 to stand on both sides of the limit of 32.
        inst.statistic_index = index;
        inst.profile_name = "P";
        inst.traffic_scaling_factor = 1.0;
    }
};

// What the sink got, one line per packet: "pk <bits> st <service type>
// cmd <command>" for a whole "gna" packet, "seg <bits> f0 <field 0>" for a
// segment.
std::vector<std::string> &sink_lines() {
    // A local static, so the sink hook and the test bodies reach the same vector without passing
    // it through the simulation.
    static std::vector<std::string> lines;
    return lines;
}
// The structures of the last SETUPs the sink got whole.
GnaT_Video_Fdstruct sink_video;
// Both structures are copied out by value because the sink destroys the packet right after reading
// it. Pointers inside them still refer to the sender's data. run_phases does not clear them, so a
// test that reads them has to reset them first.
GnaT_Voice_Fdstruct sink_voice;

// Everything a test may check about one run, copied out after it has ended. The sink's lines are
// kept apart from it, in sink_lines.
struct Outcome {
    simk::RunResult result;
    // By "<name>", "<name> #<index>" for indexed ones; a local and a global
    // statistic of one name share their key, in registration order.
    std::map<std::string, std::vector<double>> values;
    std::vector<std::string> order;  // the statistics in registration order
    std::map<std::string, std::string> annotations;
};

// Runs `phase` in the hook "src" at 0, 0.5 and 1 s (phases 0, 1, 2).
Outcome run_phases(std::function<void(int)> phase) {
    // The journal is emptied here and not at the end, because the tests read it after this
    // function has returned.
    sink_lines().clear();
    // The callback is captured by value, so the hook holds its own copy of the function object.
    // What that callback refers to are locals of the test, which stay alive because the simulation
    // runs to its end inside this call.
    tm_hooks()["src"] = [phase](TmHookCtx &c) {
        if (c.invocation == 0) {
            // The interrupt codes 1 and 2 are also the phase numbers, so later invocations can
            // pass the code straight on. Both are scheduled before phase 0 runs, which leaves the
            // callback free to return early.
            prim_intrpt_schedule_self(0.5, 1);
            prim_intrpt_schedule_self(1.0, 2);
            phase(0);
            return;
        }
        // A callback that has work in one phase alone must check its argument, because it is
        // called again at 0.5 s and at 1 s.
        phase(prim_intrpt_code());
    };
    tm_hooks()["sink"] = [](TmHookCtx &) {
        // The sink may also be invoked for other kinds of interrupt; those bring no packet, and
        // asking for a stream index makes sense just for a stream interrupt.
        if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        const std::string bits = std::to_string((long long)prim_pk_total_size_get(pk));
        // Segments are told apart first because they are read by field index, while a whole packet
        // is read by field name.
        if (prim_sar_pk_is_segment(pk)) {
            // The odd start value -99 stays in the line if the access stores nothing, so a missing
            // field shows up as a plain mismatch in the journal.
            int f0 = -99;
            prim_pk_fd_access(pk, 0, &f0);
            sink_lines().push_back("seg " + bits + " f0 " + std::to_string(f0));
        } else {
            int st = -99, cmd = -99;
            prim_pk_nfd_access(pk, GnaC_Fd_Service_Type, &st);
            prim_pk_nfd_access(pk, GnaC_Fd_Command, &cmd);
            sink_lines().push_back("pk " + bits + " st " + std::to_string(st) + " cmd " + std::to_string(cmd));
            GnaT_Video_Fdstruct *video = NULL;
            GnaT_Voice_Fdstruct *voice = NULL;
            // The set test comes before the access, so a packet without the structure leaves the
            // last copy untouched. The copy is made while the packet, and with it the structure,
            // still exists.
            if (prim_pk_nfd_is_set(pk, GnaC_Fd_Video_Attributes) &&
                prim_pk_nfd_access(pk, GnaC_Fd_Video_Attributes, &video))
                sink_video = *video;
            if (prim_pk_nfd_is_set(pk, GnaC_Fd_Voice_Attributes) &&
                prim_pk_nfd_access(pk, GnaC_Fd_Voice_Attributes, &voice))
                sink_voice = *voice;
            double rsize = -1.0;
            int echo = -99, count = -99;
            // The three further fields are journaled for a SETUP alone, so lines for other packets
            // keep their short form. The text is added to the line pushed just above, giving for
            // example "pk 64 st 9 cmd 201 rs 64 echo 0 count 0".
            if (cmd == GnaC_Command_Setup) {
                prim_pk_nfd_access(pk, GnaC_Fd_Response_Size, &rsize);
                prim_pk_nfd_access(pk, GnaC_Fd_Echo_Required, &echo);
                prim_pk_nfd_access(pk, GnaC_Fd_Response_Count, &count);
                char more[96];
                std::snprintf(more, sizeof more, " rs %g echo %d count %d", rsize, echo, count);
                sink_lines().back() += more;
            }
        }
        // The sink owns each packet it has fetched and must destroy it, or the leak check after
        // the run would count it.
        prim_pk_destroy(pk);
    };
    kt::Scenario s;
    // Output stream 0 of "src" is the one way out, so whatever the tested routines send there
    // arrives at the sink.
    s.module("src").module("sink").stream("src", 0, "sink", 0);
    simk::RunOptions o = mt::with_model_library(s.text());
    // The expected vectors list each write in order, including the closing zeros, so the complete
    // sequence of values has to be kept.
    o.record_all_values = true;
    Outcome out;
    out.result = simk::run(o);
    // The leak check applies to every run of this file, also the one that is meant to end with an
    // error. It uses EXPECT, so the statistics are still collected when it fails.
    for (const auto &leak : out.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    for (const simk::StatRecord &st : simk::stats_records()) {
        // A negative index marks a statistic without dimension, which keeps its bare name; index
        // 31 gives a key such as "Client Ftp.Traffic Sent (bytes/sec) #31".
        const std::string key = st.index < 0 ? st.name : st.name + " #" + std::to_string(st.index);
        out.order.push_back(key);
        out.annotations[key] = st.annotation;
        // Values are appended, so two statistics with one key are joined one after the other: 10,
        // 0 from the first and 10, 0 from the second become 10, 0, 10, 0. A statistic that was
        // registered but never written gets no entry in this map.
        for (const auto &v : st.values) out.values[key].push_back(v.second);
    }
    return out;
}

// Builds a packet whose size is exactly the given number of bits, whatever its fields hold. The
// caller owns it until it is sent or destroyed. The field for the packet's own type of request is
// left unset, which matters to the database kind.
Packet *gna_packet(Pk_Size bits, int service_type, int command) {
    Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
    prim_pk_total_size_set(pk, bits);
    prim_pk_nfd_set(pk, GnaC_Fd_Service_Type, service_type);
    prim_pk_nfd_set(pk, GnaC_Fd_Command, command);
    return pk;
}

// Every statistic the case names took exactly its values; every other
// took none.
void expect_values(const Outcome &r, const std::map<std::string, std::vector<double>> &expected) {
    // A name without an entry counts as an empty list, so an expected value that was never written
    // fails here. The doubles are compared exactly; this works because the chosen sizes and times
    // give exact binary fractions such as 100.125 and 0.0625.
    for (const auto &[name, values] : expected) {
        const auto it = r.values.find(name);
        EXPECT_EQ(it == r.values.end() ? std::vector<double>{} : it->second, values) << name;
    }
    // The opposite direction catches writes that the case did not name. With an empty expectation,
    // as for the CLOSE CONFIRM of ftp, any write at all fails.
    for (const auto &[name, values] : r.values)
        if (expected.find(name) == expected.end()) {
            EXPECT_TRUE(values.empty()) << name << " was written";
        }
}

// The rate statistics are written twice per packet, first the amount and then 0.0. A packet of 800
// bits thus gives 100.0, 0.0 for bytes and 1.0, 0.0 for packets.
std::vector<double> pulse(double v) { return {v, 0.0}; }

// Packets leave whole up to the segment size, else as segments of it with
// field 0 the process's type of request; the sent statistics count the
// application packet once.
TEST_F(GnaAppTraffic, SendsWholeOrInSegments) {
    // The byte values are the bits divided by 8 without rounding: 801 bits give 100.125. The cuts
    // add up to the packet: 80000 is 32768 + 32768 + 14464. A segment size of 400.4 cuts at 400
    // bits, so 1604 bits become four segments of 400 and one of 4.
    const struct {
        const char *what;
        int kind;
        double segment_size;
        Pk_Size bits;
        std::vector<std::string> sink;
        std::map<std::string, std::vector<double>> stats;
    } cases[] = {
        {"equal to the segment size",
         GnaC_Traffic_Ftp,
         800.0,
         800,
         {"pk 800 st 1 cmd 0"},
         {{"Client Ftp.Traffic Sent (bytes/sec) #31", pulse(100.0)},
          {"Client Ftp.Traffic Sent (packets/sec) #31", pulse(1.0)},
          {"Ftp.Traffic Sent (bytes/sec)", pulse(100.0)},
          {"Ftp.Traffic Sent (packets/sec)", pulse(1.0)}}},
        {"one bit more",
         GnaC_Traffic_Rlogin,
         800.0,
         801,
         {"seg 800 f0 5", "seg 1 f0 5"},
         {{"Client Remote Login.Traffic Sent (bytes/sec) #31", pulse(100.125)},
          {"Client Remote Login.Traffic Sent (packets/sec) #31", pulse(1.0)},
          {"Remote Login.Traffic Sent (bytes/sec)", pulse(100.125)},
          {"Remote Login.Traffic Sent (packets/sec)", pulse(1.0)}}},
        {"80000 bits in 32768-bit segments",
         GnaC_Traffic_Print,
         32768.0,
         80000,
         {"seg 32768 f0 5", "seg 32768 f0 5", "seg 14464 f0 5"},
         {{"Client Print.Traffic Sent (bytes/sec) #31", pulse(10000.0)},
          {"Client Print.Traffic Sent (packets/sec) #31", pulse(1.0)},
          {"Print.Traffic Sent (bytes/sec)", pulse(10000.0)},
          {"Print.Traffic Sent (packets/sec)", pulse(1.0)}}},
        {"a segment size that is no whole number of bits: cuts of its whole bits, every bit leaves",
         GnaC_Traffic_Ftp,
         400.4,
         1604,
         {"seg 400 f0 5", "seg 400 f0 5", "seg 400 f0 5", "seg 400 f0 5", "seg 4 f0 5"},
         {{"Client Ftp.Traffic Sent (bytes/sec) #31", pulse(200.5)},
          {"Client Ftp.Traffic Sent (packets/sec) #31", pulse(1.0)},
          {"Ftp.Traffic Sent (bytes/sec)", pulse(200.5)},
          {"Ftp.Traffic Sent (packets/sec)", pulse(1.0)}}},
        {"a segment size below one bit cuts nothing: the packet leaves whole",
         GnaC_Traffic_Email,
         0.0,
         80,
         {"pk 80 st 1 cmd 0"},
         {{"Client Email.Traffic Sent (bytes/sec) #31", pulse(10.0)},
          {"Client Email.Traffic Sent (packets/sec) #31", pulse(1.0)},
          {"Email.Traffic Sent (bytes/sec)", pulse(10.0)},
          {"Email.Traffic Sent (packets/sec)", pulse(1.0)}}},
        {"a voice calling party: its party, application and global groups",
         GnaC_Traffic_Voice_Calling,
         1000.0,
         80,
         {"pk 80 st 1 cmd 0"},
         {{"Voice Calling Party.Traffic Sent (bytes/sec) #31", pulse(10.0)},
          {"Voice Calling Party.Traffic Sent (packets/sec) #31", pulse(1.0)},
          {"Voice Application.Traffic Sent (bytes/sec)", pulse(10.0)},
          {"Voice Application.Traffic Sent (packets/sec)", pulse(1.0)},
          {"Voice.Traffic Sent (bytes/sec)", pulse(10.0)},
          {"Voice.Traffic Sent (packets/sec)", pulse(1.0)}}},
        {"a video called party: scalar groups only",
         GnaC_Traffic_Video_Called,
         1000.0,
         80,
         {"pk 80 st 1 cmd 0"},
         {{"Video Called Party.Traffic Sent (bytes/sec)", pulse(10.0)},
          {"Video Called Party.Traffic Sent (packets/sec)", pulse(1.0)},
          {"Video Conferencing.Traffic Sent (bytes/sec)", {10.0, 0.0, 10.0, 0.0}},
          {"Video Conferencing.Traffic Sent (packets/sec)", {1.0, 0.0, 1.0, 0.0}}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts from a reset library, so statistics registered by the case before
        // cannot appear in this one's outcome.
        tm_reset();
        // One static record serves all the cases in turn, so app_traffic_init has to set it up
        // completely each time, whatever the case before left in it.
        static GnaT_App_Traffic t;
        Instance inst(31);
        const int kind = k.kind;
        const double seg = k.segment_size;
        const Pk_Size bits = k.bits;
        // The called party is set up without an application instance. It then has no statistic
        // index, which is why its expected statistics are all scalar.
        const bool called = kind == GnaC_Traffic_Video_Called;
        Outcome r = run_phases([&](int phase) {
            if (phase != 0) return;
            // The type of request is 5 while the packet's service type is 1. The differing numbers
            // show where each journal field comes from: a segment reports f0 5, a whole packet st
            // 1.
            app_traffic_init(&t, kind, called ? NULL : &inst.inst, seg, 5);
            app_traffic_stats_register(&t);
            // The packet is given away here: the sink destroys what arrives, and the sender's code
            // must leave nothing behind when it cuts the packet into segments.
            app_pk_to_tpal_send(&t, gna_packet(bits, 1, 0), 0);
            app_traffic_release(&t);
            // The second call checks that releasing an already released record does no harm.
            app_traffic_release(&t);
        });
        // A run that did not end normally has no useful journal or values, so the test stops here
        // and shows the fatal lines as the reason.
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(sink_lines(), k.sink);
        expect_values(r, k.stats);
    }
}

// Registration: the indexed statistics annotated "P / A" below index 32
// (HTTP at any index), then the scalar ones, then the global ones, each
// class in the table's order; at 32 the traffic still reaches the global
// statistics.
TEST_F(GnaAppTraffic, RegistersByKindAndIndex) {
    // Index 31 is the last one below the limit and 32 the first one beyond it, so the second ftp
    // case loses all eight client statistics and keeps the six scalar ones. HTTP at 40 still has
    // its client statistics.
    const struct {
        int kind, index;
        std::vector<std::string> order;
    } cases[] = {
        {GnaC_Traffic_Ftp,
         31,
         {"Client Ftp.Traffic Sent (bytes/sec) #31", "Client Ftp.Traffic Sent (packets/sec) #31",
          "Client Ftp.Traffic Received (bytes/sec) #31", "Client Ftp.Traffic Received (packets/sec) #31",
          "Client Ftp.Download File Size (bytes) #31", "Client Ftp.Download Response Time (sec) #31",
          "Client Ftp.Upload Response Time (sec) #31", "Client Ftp.Upload File Size (bytes) #31",
          "Ftp.Traffic Sent (bytes/sec)", "Ftp.Traffic Sent (packets/sec)", "Ftp.Traffic Received (bytes/sec)",
          "Ftp.Traffic Received (packets/sec)", "Ftp.Download Response Time (sec)", "Ftp.Upload Response Time (sec)"}},
        {GnaC_Traffic_Ftp,
         32,
         {"Ftp.Traffic Sent (bytes/sec)", "Ftp.Traffic Sent (packets/sec)", "Ftp.Traffic Received (bytes/sec)",
          "Ftp.Traffic Received (packets/sec)", "Ftp.Download Response Time (sec)", "Ftp.Upload Response Time (sec)"}},
        {GnaC_Traffic_Http,
         40,
         {"Client Http.Traffic Sent (bytes/sec) #40", "Client Http.Traffic Sent (packets/sec) #40",
          "Client Http.Traffic Received (bytes/sec) #40", "Client Http.Traffic Received (packets/sec) #40",
          "Client Http.Object Response Time (seconds) #40", "Client Http.Downloaded Objects #40",
          "Client Http.User Cancelled Connections #40", "HTTP.Traffic Sent (bytes/sec)",
          "HTTP.Traffic Sent (packets/sec)", "HTTP.Traffic Received (bytes/sec)", "HTTP.Traffic Received (packets/sec)",
          "HTTP.Object Response Time (seconds)"}},
        {GnaC_Traffic_Voice_Calling,
         31,
         {"Voice Calling Party.Traffic Sent (bytes/sec) #31", "Voice Calling Party.Traffic Sent (packets/sec) #31",
          "Voice Calling Party.Traffic Received (bytes/sec) #31",
          "Voice Calling Party.Traffic Received (packets/sec) #31",
          "Voice Calling Party.Packet End-to-End Delay (sec) #31", "Voice Calling Party.Packet Delay Variation #31",
          "Voice Application.Traffic Sent (bytes/sec)", "Voice Application.Traffic Sent (packets/sec)",
          "Voice Application.Traffic Received (bytes/sec)", "Voice Application.Traffic Received (packets/sec)",
          "Voice Application.Packet Delay Variation", "Voice Application.Packet End-to-End Delay (sec)",
          "Voice.Traffic Sent (bytes/sec)", "Voice.Traffic Sent (packets/sec)", "Voice.Traffic Received (bytes/sec)",
          "Voice.Traffic Received (packets/sec)", "Voice.Packet End-to-End Delay (sec)",
          "Voice.Packet Delay Variation"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.kind) + " at " + std::to_string(k.index));
        tm_reset();
        static GnaT_App_Traffic t;
        Instance inst(k.index);
        const int kind = k.kind;
        // Starts as an empty handle, so a nonzero stat_id after the run can only come from the
        // lookup.
        Stathandle own{};
        Outcome r = run_phases([&](int phase) {
            if (phase != 0) return;
            // A segment size of 1e9 bits is far above any packet used here, so nothing is cut and
            // only the statistics matter.
            app_traffic_init(&t, kind, &inst.inst, 1e9, 4);
            app_traffic_stats_register(&t);
            // The lookup is by the full statistic name. For the voice case the name belongs to
            // another kind, and the result is not checked. The handle is copied into a local, so
            // it can be examined after the record has been released.
            own = app_traffic_stat_get(&t, kind == GnaC_Traffic_Ftp ? "Client Ftp.Upload File Size (bytes)"
                                                                    : "Client Http.User Cancelled Connections");
            app_pk_to_tpal_send(&t, gna_packet(8000, 4, 0), 0);
            app_traffic_release(&t);
        });
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        // Comparing the whole list checks the order, and also that nothing is registered twice,
        // left out or added.
        EXPECT_EQ(r.order, k.order);
        // The " #" in the key marks an indexed statistic. Those carry the profile and application
        // names as annotation, and the scalar ones an empty text.
        for (const std::string &name : r.order)
            EXPECT_EQ(r.annotations[name], name.find(" #") != std::string::npos ? "P / A" : "") << name;
        const char *global = kind == GnaC_Traffic_Http  ? "HTTP.Traffic Sent (bytes/sec)"
                             : kind == GnaC_Traffic_Ftp ? "Ftp.Traffic Sent (bytes/sec)"
                                                        : "Voice.Traffic Sent (bytes/sec)";
        // The 8000 bits are 1000 bytes. The global statistic has to get them even at index 32,
        // where no client statistic exists.
        EXPECT_EQ(r.values[global], pulse(1000.0));
        if (kind != GnaC_Traffic_Voice_Calling) {
            // For ftp the handle must be real at 31 and empty at 32; for HTTP it must be real at
            // 40 as well.
            EXPECT_EQ(own.stat_id != 0, k.index < 32 || kind == GnaC_Traffic_Http);
        }
    }
}

// Received packets by kind: what the command, the process's type of
// request and the packet's own "type_of_request" make each write. Every
// packet is made at 0 s (the second of a case at 0.5 s) and received at 1 s.
TEST_F(GnaAppTraffic, ReceivedStatisticsByKind) {
    // Packets of 4000 bits give 500 bytes, and one made at 0 s and received at 1 s gives a time of
    // 1.0. The second voice packet is made at 0.5 s, so its delay is 0.5. The delays 1.0 and 0.5
    // have the mean 0.75, each lies 0.25 from it, and the variance is 0.25 squared, 0.0625.
    const struct {
        const char *what;
        int kind, type_of_request, command, transaction; /* transaction 0: the field unset */
        std::map<std::string, std::vector<double>> stats;
    } cases[] = {
        {"ftp get",
         GnaC_Traffic_Ftp,
         4,
         0,
         0,
         {{"Client Ftp.Traffic Received (bytes/sec) #31", pulse(500.0)},
          {"Client Ftp.Traffic Received (packets/sec) #31", pulse(1.0)},
          {"Ftp.Traffic Received (bytes/sec)", pulse(500.0)},
          {"Ftp.Traffic Received (packets/sec)", pulse(1.0)},
          {"Client Ftp.Download File Size (bytes) #31", {500.0}},
          {"Client Ftp.Download Response Time (sec) #31", {1.0}},
          {"Ftp.Download Response Time (sec)", {1.0}}}},
        {"ftp put",
         GnaC_Traffic_Ftp,
         5,
         0,
         0,
         {{"Client Ftp.Traffic Received (bytes/sec) #31", pulse(500.0)},
          {"Client Ftp.Traffic Received (packets/sec) #31", pulse(1.0)},
          {"Ftp.Traffic Received (bytes/sec)", pulse(500.0)},
          {"Ftp.Traffic Received (packets/sec)", pulse(1.0)},
          {"Client Ftp.Upload Response Time (sec) #31", {1.0}},
          {"Ftp.Upload Response Time (sec)", {1.0}}}},
        {"a CLOSE CONFIRM adds nothing", GnaC_Traffic_Ftp, 4, 5, 0, {}},
        {"email receive",
         GnaC_Traffic_Email,
         3,
         0,
         0,
         {{"Client Email.Traffic Received (bytes/sec) #31", pulse(500.0)},
          {"Client Email.Traffic Received (packets/sec) #31", pulse(1.0)},
          {"Email.Traffic Received (bytes/sec)", pulse(500.0)},
          {"Email.Traffic Received (packets/sec)", pulse(1.0)},
          {"Client Email.Download Response Time (sec) #31", {1.0}},
          {"Email.Download Response Time (sec)", {1.0}}}},
        {"email send: no response time",
         GnaC_Traffic_Email,
         2,
         0,
         0,
         {{"Client Email.Traffic Received (bytes/sec) #31", pulse(500.0)},
          {"Client Email.Traffic Received (packets/sec) #31", pulse(1.0)},
          {"Email.Traffic Received (bytes/sec)", pulse(500.0)},
          {"Email.Traffic Received (packets/sec)", pulse(1.0)}}},
        {"http counts even a CLOSE CONFIRM",
         GnaC_Traffic_Http,
         6,
         5,
         0,
         {{"Client Http.Traffic Received (bytes/sec) #31", pulse(500.0)},
          {"Client Http.Traffic Received (packets/sec) #31", pulse(1.0)},
          {"HTTP.Traffic Received (bytes/sec)", pulse(500.0)},
          {"HTTP.Traffic Received (packets/sec)", pulse(1.0)},
          {"Client Http.Object Response Time (seconds) #31", {1.0}},
          {"HTTP.Object Response Time (seconds)", {1.0}},
          {"Client Http.Downloaded Objects #31", {1.0}}}},
        {"database query",
         GnaC_Traffic_Database,
         1,
         0,
         -3,
         {{"Client DB.Traffic Received (bytes/sec) #31", pulse(500.0)},
          {"Client DB.Traffic Received (packets/sec) #31", pulse(1.0)},
          {"Client DB Query.Traffic Received (bytes/sec) #31", pulse(500.0)},
          {"Client DB Query.Traffic Received (packets/sec) #31", pulse(1.0)},
          {"Client DB Query.Transaction Size (bytes) #31", {500.0}},
          {"DB Query.Traffic Received (bytes/sec)", pulse(500.0)},
          {"DB Query.Traffic Received (packets/sec)", pulse(1.0)},
          {"Client DB Query.Response Time (sec) #31", {1.0}},
          {"DB Query.Response Time (sec)", {1.0}}}},
        {"database entry",
         GnaC_Traffic_Database,
         1,
         0,
         -2,
         {{"Client DB.Traffic Received (bytes/sec) #31", pulse(500.0)},
          {"Client DB.Traffic Received (packets/sec) #31", pulse(1.0)},
          {"Client DB Entry.Traffic Received (bytes/sec) #31", pulse(500.0)},
          {"Client DB Entry.Traffic Received (packets/sec) #31", pulse(1.0)},
          {"DB Entry.Traffic Received (bytes/sec)", pulse(500.0)},
          {"DB Entry.Traffic Received (packets/sec)", pulse(1.0)},
          {"Client DB Entry.Response Time (sec) #31", {1.0}},
          {"DB Entry.Response Time (sec)", {1.0}}}},
        {"voice calling: the first variation 0.0, then the running variance",
         GnaC_Traffic_Voice_Calling,
         10,
         0,
         0,
         {{"Voice Calling Party.Traffic Received (bytes/sec) #31", {500.0, 0.0, 500.0, 0.0}},
          {"Voice Calling Party.Traffic Received (packets/sec) #31", {1.0, 0.0, 1.0, 0.0}},
          {"Voice Application.Traffic Received (bytes/sec)", {500.0, 0.0, 500.0, 0.0}},
          {"Voice Application.Traffic Received (packets/sec)", {1.0, 0.0, 1.0, 0.0}},
          {"Voice.Traffic Received (bytes/sec)", {500.0, 0.0, 500.0, 0.0}},
          {"Voice.Traffic Received (packets/sec)", {1.0, 0.0, 1.0, 0.0}},
          {"Voice Calling Party.Packet End-to-End Delay (sec) #31", {1.0, 0.5}},
          {"Voice Calling Party.Packet Delay Variation #31", {0.0, 0.0625}},
          {"Voice Application.Packet End-to-End Delay (sec)", {1.0, 0.5}},
          {"Voice Application.Packet Delay Variation", {0.0, 0.0625}},
          {"Voice.Packet End-to-End Delay (sec)", {1.0, 0.5}},
          {"Voice.Packet Delay Variation", {0.0, 0.0625}}}},
        {"rlogin",
         GnaC_Traffic_Rlogin,
         8,
         0,
         0,
         {{"Client Remote Login.Traffic Received (bytes/sec) #31", pulse(500.0)},
          {"Client Remote Login.Traffic Received (packets/sec) #31", pulse(1.0)},
          {"Remote Login.Traffic Received (bytes/sec)", pulse(500.0)},
          {"Remote Login.Traffic Received (packets/sec)", pulse(1.0)},
          {"Client Remote Login.Response Time (sec) #31", {1.0}},
          {"Remote Login.Response Time (sec)", {1.0}}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        tm_reset();
        static GnaT_App_Traffic t;
        // The packets are made in one phase and read in a later one, so the pointers have to live
        // outside the callback.
        static Packet *pks[2];
        Instance inst(31);
        const int kind = k.kind, tor = k.type_of_request, command = k.command, transaction = k.transaction;
        // The voice kind needs two packets, because a variation other than 0.0 takes at least two
        // different delays.
        const bool two = kind == GnaC_Traffic_Voice_Calling;
        Outcome r = run_phases([&](int phase) {
            if (phase < 2) {
                // For the other kinds phase 1 has nothing to do; without this return a second
                // packet would be made and never destroyed.
                if (phase == 1 && !two) return;
                // The record is set up once, in phase 0, and kept until phase 2. Doing it again in
                // phase 1 would replace a record that is still in use.
                if (phase == 0) {
                    app_traffic_init(&t, kind, &inst.inst, 1e9, tor);
                    app_traffic_stats_register(&t);
                }
                // The phase number is also the array index, 0 or 1. The creation time of the
                // packet is what the delay is later measured from, so it must be made in this
                // phase and not when it is received.
                pks[phase] = gna_packet(4000, tor, command);
                // The field is set for the database cases alone, where -3 leads to the query
                // statistics and -2 to the entry statistics. A zero leaves it unset.
                if (transaction != 0) prim_pk_nfd_set(pks[phase], GnaC_Fd_Type_Of_Request, transaction);
                return;
            }
            for (int i = 0; i < (two ? 2 : 1); i++) {
                // On a normal return the packet still belongs to the caller, which is why it is
                // destroyed on the next line. The packets are taken in the order they were made,
                // which the running variance depends on.
                received_traffic_stats_write(&t, pks[i], command);
                prim_pk_destroy(pks[i]);
            }
            app_traffic_release(&t);
        });
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        expect_values(r, k.stats);
    }
}

// The database kind's sends by request kind, and a response that lacks
// "type_of_request", which ends the run.
TEST_F(GnaAppTraffic, DatabaseRequestKinds) {
    // The 801 bits show two ways of counting: the traffic is 100.125 bytes, while the transaction
    // size is the whole bytes, 100. An entry (-2) writes its transaction size when it is sent, a
    // query (-3) does so when the response is received. With 0 the general client statistics alone
    // are written.
    const struct {
        int request_kind;
        std::map<std::string, std::vector<double>> stats;
    } cases[] = {
        {-2,
         {{"Client DB.Traffic Sent (bytes/sec) #31", pulse(100.125)},
          {"Client DB.Traffic Sent (packets/sec) #31", pulse(1.0)},
          {"Client DB Entry.Transaction Size (bytes) #31", {100.0}},
          {"Client DB Entry.Traffic Sent (bytes/sec) #31", pulse(100.125)},
          {"Client DB Entry.Traffic Sent (packets/sec) #31", pulse(1.0)},
          {"DB Entry.Traffic Sent (bytes/sec)", pulse(100.125)},
          {"DB Entry.Traffic Sent (packets/sec)", pulse(1.0)}}},
        {-3,
         {{"Client DB.Traffic Sent (bytes/sec) #31", pulse(100.125)},
          {"Client DB.Traffic Sent (packets/sec) #31", pulse(1.0)},
          {"Client DB Query.Traffic Sent (bytes/sec) #31", pulse(100.125)},
          {"Client DB Query.Traffic Sent (packets/sec) #31", pulse(1.0)},
          {"DB Query.Traffic Sent (bytes/sec)", pulse(100.125)},
          {"DB Query.Traffic Sent (packets/sec)", pulse(1.0)}}},
        {0,
         {{"Client DB.Traffic Sent (bytes/sec) #31", pulse(100.125)},
          {"Client DB.Traffic Sent (packets/sec) #31", pulse(1.0)}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.request_kind);
        tm_reset();
        static GnaT_App_Traffic t;
        Instance inst(31);
        const int request_kind = k.request_kind;
        Outcome r = run_phases([&](int phase) {
            if (phase != 0) return;
            app_traffic_init(&t, GnaC_Traffic_Database, &inst.inst, 1e9, 1);
            app_traffic_stats_register(&t);
            app_pk_to_tpal_send(&t, gna_packet(801, 1, 0), request_kind);
            app_traffic_release(&t);
        });
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        expect_values(r, k.stats);
    }

    tm_reset();
    // Static, so the release hook below can use the record without capturing it.
    static GnaT_App_Traffic t;
    static Packet *pk;
    Instance inst(31);
    // The run ends inside the call, which destroys the packet first; the
    // hook's release frees the traffic record it held.
    tm_hooks()["src:release"] = [](TmHookCtx &) { app_traffic_release(&t); };
    Outcome r = run_phases([&](int phase) {
        if (phase != 0) return;
        app_traffic_init(&t, GnaC_Traffic_Database, &inst.inst, 1e9, 1);
        app_traffic_stats_register(&t);
        // The packet is made without the type of request field, which the database kind needs to
        // choose between query and entry statistics.
        pk = gna_packet(64, 1, 0);
        // Nothing placed after this call would run, because the call does not come back. That is
        // why the callback itself has no release.
        received_traffic_stats_write(&t, pk, 0);
    });
    // A status of 1 is the expected end here. run_phases has already checked that the aborted run
    // leaked nothing, which covers both the packet and the traffic record.
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(
        r.result.fatal_lines,
        (std::vector<std::string>{"Error in Database application manager process:",
                                  "Database Application unable to get the fields structure from incoming packet"}));
}

// A SETUP: one 64-bit packet with the caller's parameters when the
// segment size holds it, else segments of the segment size with field 0
// the service type; the request ICI's "flags" reset.
TEST_F(GnaAppTraffic, SetupOfVideoAndVoiceCalls) {
    // A SETUP has 64 bits, so a segment size of exactly 64 still lets it leave whole, while 40
    // cuts it into 40 and 24. Service type 9 is the video call and 10 the voice call, and the same
    // number appears as field 0 of the segments.
    const struct {
        bool voice;
        double segment_size;
        std::vector<std::string> sink;
    } cases[] = {
        {false, 64.0, {"pk 64 st 9 cmd 201 rs 64 echo 0 count 0"}},
        {true, 1000.0, {"pk 64 st 10 cmd 201 rs 64 echo 0 count 0"}},
        {false, 40.0, {"seg 40 f0 9", "seg 24 f0 9"}},
        {true, 40.0, {"seg 40 f0 10", "seg 24 f0 10"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.voice ? "voice " : "video ") + std::to_string(k.segment_size));
        tm_reset();
        // Cleared for each case, so that values left by an earlier case can't satisfy the checks
        // at the end.
        sink_video = {};
        sink_voice = {};
        // These addresses have no object behind them. They serve as recognisable values that must
        // come through unchanged, and nothing in the path may follow them.
        static NmuT_Dist_Handle *const dist_a = reinterpret_cast<NmuT_Dist_Handle *>(0x1000);
        static NmuT_Dist_Handle *const dist_b = reinterpret_cast<NmuT_Dist_Handle *>(0x2000);
        static char interarrival[] = "constant (0.1)", encoder[] = "G.711";
        GnaT_Video_Desc video{};
        video.incoming_interarrival_time = interarrival;
        video.incoming_frame_size = dist_a;
        GnaT_Voice_Desc voice{};
        voice.incoming_silence_length = dist_a;
        voice.incoming_talk_spurt_length = dist_b;
        voice.incoming_encoder = encoder;
        voice.frames_per_packet = 3;
        Instance inst(31);
        // The description is held as an untyped pointer, so the instance must be given the
        // structure that matches the send routine called below. The casts give both branches of
        // the choice one type.
        inst.desc.per_type_description = k.voice ? static_cast<void *>(&voice) : static_cast<void *>(&video);
        // Differs from the 1.0 set by Instance, so the check at the end proves that the value was
        // taken from this instance.
        inst.inst.traffic_scaling_factor = 2.0;
        const bool is_voice = k.voice;
        const double seg = k.segment_size;
        int flags = -1;
        Outcome r = run_phases([&](int phase) {
            if (phase != 0) return;
            Ici *req = prim_ici_create(TpalC_Req_Ici_Format);
            // The flags start at 1, so reading 0 afterwards shows that the send routine has reset
            // them.
            prim_ici_attr_set(req, TpalC_Req_Flags, 1);
            // The ICI that was installed before is kept and put back after the send, so that later
            // interrupts of the hook don't carry the request, which is about to be destroyed.
            Ici *before = prim_ici_install(req);
            if (is_voice)
                app_voice_setup_send(&inst.inst, 30.0, req, seg, 0);
            else
                app_video_setup_send(&inst.inst, 30.0, req, seg, 0);
            prim_ici_install(before);
            // The flags have to be read before the ICI is destroyed; the check itself follows
            // after the run.
            prim_ici_attr_get(req, TpalC_Req_Flags, &flags);
            prim_ici_destroy(req);
        });
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(sink_lines(), k.sink);
        EXPECT_EQ(flags, 0);
        // The sink does not put segments together, so it never sees the structures of a SETUP that
        // was cut. The flags were checked above for the cut ones too.
        if (seg < 64.0) continue;
        if (is_voice) {
            EXPECT_EQ(sink_voice.silence_length_dptr, dist_a);
            EXPECT_EQ(sink_voice.talk_spurt_length_dptr, dist_b);
            // The encoder is compared by its text, whereas the frame rate of the video call is
            // compared by address and must be the very pointer from the description.
            EXPECT_STREQ(sink_voice.encoder_name, "G.711");
            EXPECT_EQ(sink_voice.frames_per_packet, 3);
            // The duration is the 30.0 given to the send routine; the distributions, the encoder
            // and the frames per packet come from the description, and the scaling factor from the
            // instance.
            EXPECT_EQ(sink_voice.caller_duration, 30.0);
            EXPECT_EQ(sink_voice.traffic_scaling_factor, 2.0);
            EXPECT_EQ(sink_voice.caller_id, 0);
        } else {
            EXPECT_EQ(sink_video.frame_rate, interarrival);
            EXPECT_EQ(sink_video.frame_size_dptr, dist_a);
            EXPECT_EQ(sink_video.caller_duration, 30.0);
            EXPECT_EQ(sink_video.traffic_scaling_factor, 2.0);
            EXPECT_EQ(sink_video.caller_app_index, 0);
        }
    }
}

}  // namespace
