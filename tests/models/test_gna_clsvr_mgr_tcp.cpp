// The client/server manager over the real TPAL and TCP: a type-0
// "app_host" node "ws0" whose passive video party (the test library's
// recording one, loaded first) listens on port 100, and a "tpal_host"
// caller running tpal_test_app that opens a video session to "ws0", sends
// two packets and aborts. The manager keeps the OPEN indication (a second
// party listens for the next caller) and forwards the rest of the session
// to the first party. The recording parties come from the parties
// library, loaded before the model library, so that the model library's
// TPAL interfaces and TCP connections run.
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "tm_gna_called_parties.h"
#include "tm_hooks.h"

using namespace kt;

namespace {

class ClsvrMgrTcp : public mt::FreshLibrary {};

const char *const kScenario = R"({
  "name": "clsvr_mgr_tcp",
  "include": ["app_node_models.json"],
  "attributes": {"duration": 10.0},
  "nodes": [
    {"name": "ws0", "model": "app_host",
     "modules": {"tpal": {"Address": "ws0"},
                 "app": {"Workstation Type": 0,
                         "Transport Protocol": [{"Video Conferencing Transport": "tcp", "Voice Transport": "udp"}]}}},
    {"name": "caller", "model": "tpal_host",
     "modules": {"app": {"process model": "tpal_test_app",
       "script": [
         {"time": 1.0, "action": "open", "protocol": "tcp", "host": "ws0", "service": "Video Conferencing",
          "flags": 1, "application type": 9},
         {"time": 2.0, "action": "send", "size": 1000, "count": 2},
         {"time": 3.0, "action": "abort"}
       ]}}}
  ],
  "links": [
    {"name": "link", "kind": "duplex", "attributes": {"data rate": 1000000.0, "delay": 0.001},
     "ends": [{"node": "ws0", "transmitter": "tx0", "receiver": "rx0"},
              {"node": "caller", "transmitter": "tx0", "receiver": "rx0"}]}
  ]
})";

// The session's indications and packets reach the first video party, in
// order, each packet still on the stream when the party runs; the second
// party, created at the OPEN indication, opens its own passive session and
// hears nothing of the session.
TEST_F(ClsvrMgrTcp, ACallersSessionIsForwardedToTheListeningParty) {
    // The parties first, then the model library (its TPAL interfaces and
    // TCP), then the test models (tpal_test_app).
    simk::RunOptions o = kt::options_for(kScenario);
    o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
    o.library = PMSIM_LIB_DIR "/libtestparties.so";
    o.extra_libraries = {PMSIM_LIB_DIR "/libstdmodels.so", PMSIM_LIB_DIR "/libtestmodels.so"};
    const simk::RunResult r = simk::run(o);
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    for (const auto &[counter, n] : r.leaks) EXPECT_EQ(n, 0) << counter;

    std::vector<std::string> invoked, opens;
    for (const std::string &line : tm_journal()) {
        if (line.rfind("gna_video_called_mgr invoke: ", 0) == 0) invoked.push_back(line);
        if (line.find("caller.app open ") != std::string::npos) opens.push_back(line);
    }
    const std::vector<TmGnaCalledParty> &parties = tm_gna_called_parties();
    ASSERT_EQ(parties.size(), 3u) << "video, voice, then the second video party" << joined(tm_journal());
    EXPECT_EQ(parties[2].model, "gna_video_called_mgr");
    const std::string tail = " ici tpal_ind app id set party 1";
    EXPECT_EQ(invoked, (std::vector<std::string>{
                           "gna_video_called_mgr invoke: mode 1 type 7 code 20 strm -1 waiting 0" + tail,
                           "gna_video_called_mgr invoke: mode 1 type 4 code -1 strm 0 waiting 1" + tail + " bytes 1000",
                           "gna_video_called_mgr invoke: mode 1 type 4 code -1 strm 0 waiting 1" + tail + " bytes 1000",
                           "gna_video_called_mgr invoke: mode 1 type 7 code 130 strm -1 waiting 0" + tail,
                       }))
        << joined(tm_journal());
    ASSERT_EQ(opens.size(), 1u) << joined(tm_journal());
    EXPECT_NE(opens[0].find(" rport 100 "), std::string::npos) << "the registered port: " << opens[0];
}

}  // namespace
