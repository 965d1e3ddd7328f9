// What the voice and the video parties do alike, against the scripted
// TPAL, which hands them the situations a real transport never makes: the
// open without an address, the packets that are not awaited in connect,
// and the CLOSE that comes twice. Each kind's file instantiates the tests
// with its PartyKind.
#include <string>
#include <utility>
#include <vector>

#include "gna_call_test_support.h"
#include "model_test_support.h"

namespace gct {
namespace {

// The script with every @SESSION the kind's called session and every
// @ATTRIBUTES its SETUP attributes.
std::string script_of(const PartyKind &k, std::string script) {
    const std::pair<std::string, std::string> fills[] = {{"@SESSION", std::to_string(k.called_session)},
                                                         {"@ATTRIBUTES", k.attributes}};
    for (const auto &[key, value] : fills)
        for (size_t at = script.find(key); at != std::string::npos; at = script.find(key, at + value.size()))
            script.replace(at, key.size(), value);
    return script;
}

// An open whose request holds no "Remote Address": no SETUP, one
// open-failure entry, the session given back, and the party ends on the
// close indication that follows the 18.
TEST_P(GnaCallParty, ACallerWithoutTheRemoteAddressGivesTheSessionBack) {
    const PartyKind &k = *GetParam();
    const Call call = run_scripted(k.scripted(true,
                                              R"J({"action": "open ind", "after": 1, "on": "close"},
                                                  {"action": "close ind", "after": 1, "on": "close"})J",
                                              R"J(, "keep remote address": false)J"));
    ASSERT_EQ(call.result.status, 0) << call.result.error << kt::joined(call.result.fatal_lines);
    EXPECT_GE(call.find(k.caller, "Unable to get remote address from request ICI."), 0);
    EXPECT_TRUE(script_lines("caller", "pk").empty()) << kt::joined(script_lines("caller", "pk"));
    const std::vector<std::string> reqs = script_lines("caller", "req");
    ASSERT_EQ(reqs.size(), 2u) << kt::joined(reqs);
    EXPECT_NE(reqs[1].find(": code 2 session 1 "), std::string::npos) << reqs[1];
    EXPECT_EQ(open_failed_entries(k.application), 1);
    EXPECT_EQ(call.of(k.caller, true),
              (std::vector<std::string>{"open -> connect (on remote 20)", "connect -> connect (on remote 18)",
                                        "connect -> end (on remote 66)"}));
}

// In connect only the awaited packet moves a party on: the caller destroys
// a packet that is no CONNECT, the called party a SETUP without attributes
// and a packet of another command; each prints its message, and nothing
// leaves but the caller's SETUP.
TEST_P(GnaCallParty, InConnectOnlyTheAwaitedPacketMovesAPartyOn) {
    const PartyKind &k = *GetParam();
    const std::vector<std::string> stayed = {"open -> connect (on remote 20)", "connect -> connect (on stream 0)",
                                             "connect -> connect (on stream 0)"};
    {
        const Call call = run_scripted(
            k.scripted(true,
                       R"J({"action": "data", "time": 15.01, "bytes": 32, "fields": [{"field": "command", "value": 0}]},
                {"action": "data", "time": 15.02, "bytes": 32, "fields": [{"field": "command", "value": 5}]})J",
                       ""));
        ASSERT_EQ(call.result.status, 0) << call.result.error << kt::joined(call.result.fatal_lines);
        EXPECT_EQ(count_of(call, k.caller, k.caller_unexpected), 2);
        const std::vector<std::string> pks = script_lines("caller", "pk");
        ASSERT_EQ(pks.size(), 1u) << kt::joined(pks);
        EXPECT_NE(pks[0].find("service type=" + std::to_string(k.service_type) + " command=201"), std::string::npos)
            << pks[0];
        EXPECT_EQ(call.of(k.caller, true), stayed);
    }
    tm_reset();
    const Call call = run_scripted(k.scripted(false, script_of(k, R"J(
      {"action": "open conf", "after": @SESSION, "on": "open"},
      {"action": "data", "session": @SESSION, "time": 1.0, "bytes": 8, "fields": [{"field": "command", "value": 201}]},
      {"action": "data", "session": @SESSION, "time": 2.0, "bytes": 32, "fields": [{"field": "command", "value": 0}]})J"),
                                              ""));
    ASSERT_EQ(call.result.status, 0) << call.result.error << kt::joined(call.result.fatal_lines);
    EXPECT_GE(call.find(k.called, k.setup_unusable), 0);
    EXPECT_GE(call.find(k.called, std::string("Called ") + k.name + " Application Received Unexpected Command."), 0);
    EXPECT_TRUE(script_lines("callee", "pk").empty()) << kt::joined(script_lines("callee", "pk"));
    EXPECT_EQ(call.of(k.called, true), stayed);
}

// The first CLOSE is answered, a second one only counted. The SETUP's call
// has no time left: the CONNECT, what the kind sends at once, and the
// CLOSE CONFIRM leave.
TEST_P(GnaCallParty, ASecondCloseIsCountedNotAnswered) {
    const PartyKind &k = *GetParam();
    const Call call = run_scripted(k.scripted(false, script_of(k, R"J(
      {"action": "open conf", "after": @SESSION, "on": "open"},
      {"action": "data", "session": @SESSION, "time": 1.0, "bytes": 8, "@ATTRIBUTES": 1,
       "fields": [{"field": "command", "value": 201}]},
      {"action": "data", "session": @SESSION, "time": 2.0, "bytes": 1, "fields": [{"field": "command", "value": 2}]},
      {"action": "data", "session": @SESSION, "time": 2.5, "bytes": 1, "fields": [{"field": "command", "value": 2}]},
      {"action": "close ind", "session": @SESSION, "time": 3.0})J"),
                                              ""));
    ASSERT_EQ(call.result.status, 0) << call.result.error << kt::joined(call.result.fatal_lines);
    const std::vector<std::string> pks = script_lines("callee", "pk");
    ASSERT_EQ(pks.size(), k.answered.size()) << kt::joined(pks);
    for (size_t i = 0; i < pks.size(); ++i) EXPECT_NE(pks[i].find(k.answered[i]), std::string::npos) << pks[i];
    const simk::StatRecord *received =
        stat_of(std::string(k.name) + " Called Party.Traffic Received (packets/sec)", "callee.app");
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->count, 2);
    EXPECT_EQ(call.of(k.called, true).back(), std::string("idle -> ") + k.closed_state + " (on remote 66)");
    k.answered_more(call);
}

}  // namespace
}  // namespace gct
