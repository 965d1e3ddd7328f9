// test_tcp_manager_v3.cpp: the TCP manager over IP between two nodes on a
// point-to-point link, with the scripted application, the scripted peer
// and the recording connection stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tcp_scenario.h"

namespace {

using tcpt::Outcome;

class TcpManager : public mt::FreshLibrary {};

TEST_F(TcpManager, Smoke) {
    auto h1 = tcpt::app_node("h1", "10.0.0.1", "10.0.0.2",
                             {R"("time": 1.0, "action": "open", "remote address": "10.0.0.2", "remote port": 80)",
                              R"("time": 1.0, "action": "listen", "local port": 80)"});
    auto h2 = tcpt::peer_node("h2", "10.0.0.2", "10.0.0.1", "10.0.0.1",
                              {R"("time": 2.0, "flags": "SYN", "src port": 5000, "dest port": 99, "seq": 100)",
                               R"("time": 2.5, "flags": "SYN", "src port": 5000, "dest port": 80, "seq": 100)"});
    tcpt::second_interface(h2, "10.0.1.2");
    Outcome o = tcpt::run({h1, h2});
    EXPECT_EQ(o.result.status, 0) << o.fatal() << o.result.error;
    for (auto &l : o.journal) std::printf("%s\n", l.c_str());
    for (auto &l : o.logs) std::printf("LOG %s\n", l.substr(0, 60).c_str());
}

}  // namespace
