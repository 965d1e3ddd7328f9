// The TPAL session contract: the transport table, the ICI formats with their
// defaults and the pointer identity of texts through them, and the shared
// pieces of the interface skeleton (statistic names and writers, the
// wrapper, the retirement of a "tpal_ind", the transitions out of wait).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ici.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"
#include "tpal_support.h"

namespace {

class TpalSupport : public mt::FreshLibrary {};

// Runs the hook of module "a" (and "b", when given) in a one-node scenario
// with the model library loaded; record_all keeps every statistic write.
simk::RunResult run_with(kt::Scenario &s, bool record_all = false) {
    // The whole scenario runs inside this call, so hooks must be set before it, and their statics
    // and the recorded statistics are read after it returns.
    simk::RunOptions o = mt::with_model_library(s.text());
    o.record_all_values = record_all;
    return simk::run(o);
}

TEST_F(TpalSupport, TransportTableInOrderAndLookups) {
    const char *keys[] = {"tcp", "udp", "aal", "x25", "fr", "ncp"};
    const char *models[] = {"tpal_intf_tcp_v3", "tpal_intf_udp_v3", "tpal_intf_aal5_v2",
                            "tpal_intf_x25_v2", "tpal_intf_fr_v2",  "tpal_intf_ncp_v2"};
    ASSERT_EQ(TpalI_Trans_Desc_Array_Size, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(TpalI_Trans_Desc_Array[i].key, keys[i]);
        EXPECT_STREQ(TpalI_Trans_Desc_Array[i].intf_model, models[i]);
        // The copy has the same characters at another address, so a lookup that compared pointers
        // would return null here. The result must still be the table's own entry.
        std::string copy = keys[i];  // found by text
        EXPECT_EQ(tpal_trans_desc_from_protocol(copy.c_str()), &TpalI_Trans_Desc_Array[i]);
    }
    // These near misses fix how strict the lookup is: "TCP" fails because case counts, and "aal5"
    // fails although the key lookup below accepts it.
    for (const char *none : {"sctp", "aal5", "TCP", ""})
        EXPECT_EQ(tpal_trans_desc_from_protocol(none), nullptr) << none;
    EXPECT_EQ(tpal_trans_desc_from_protocol(nullptr), nullptr);
    // EXPECT_EQ on two char pointers compares addresses, so both AAL names must give the table's
    // own "aal" key (entry 2), not merely equal text.
    EXPECT_EQ(tpal_trans_key_from_protocol("aal5"), TpalI_Trans_Desc_Array[2].key);
    EXPECT_EQ(tpal_trans_key_from_protocol("aal2"), TpalI_Trans_Desc_Array[2].key);
    const char *x25 = "x25";
    // A name that is not one of the AAL variants is expected back as the very pointer passed in.
    EXPECT_EQ(tpal_trans_key_from_protocol(x25), x25);
    EXPECT_STREQ(TpalC_Host_Random, "Random TPAL Host");
    EXPECT_STREQ(TpalC_Host_Random_Local, "Random, Local TPAL Host");
    EXPECT_STREQ(TpalC_Host_Random_Remote, "Random, Remote TPAL Host");
    EXPECT_STREQ(TpalC_Host_Unspec, "Unspecified TPAL Host");
    EXPECT_EQ(TpalC_Port_Unspec, -1);
}

TEST_F(TpalSupport, TransportRecordByName) {
    // The list holds pointers to these two stack records. They must outlive it, and the list must
    // be destroyed without freeing its elements.
    TpalT_Trans_Rec udp{}, aal{};
    udp.protocol = TpalI_Trans_Desc_Array[1].key;
    aal.protocol = TpalI_Trans_Desc_Array[2].key;
    PrgT_List *list = prim_prg_list_create();
    prim_prg_list_insert(list, &udp, PRGC_LISTPOS_TAIL);
    prim_prg_list_insert(list, &aal, PRGC_LISTPOS_TAIL);
    EXPECT_EQ(tpal_trans_rec_from_name(list, "udp"), &udp);
    EXPECT_EQ(tpal_trans_rec_from_name(list, "aal"), &aal);
    // A protocol with no record and a null list both give null, so a caller has one failure value
    // to test.
    EXPECT_EQ(tpal_trans_rec_from_name(list, "tcp"), nullptr);
    EXPECT_EQ(tpal_trans_rec_from_name(nullptr, "udp"), nullptr);
    prim_prg_list_destroy(list);
}

// Every attribute of the three formats with its type and default, and a
// text that keeps its pointer through an ICI.
TEST_F(TpalSupport, IciFormatsAndDefaults) {
    // No simulation is run in this test. The ICIs are created directly, so the library is
    // registered by hand first.
    kt::std_library_register();
    struct Int {
        const char *fmt, *attr;
        int def;
    };
    const std::vector<Int> ints = {
        {"tpal_req", "Remote Port", -1},
        {"tpal_req", "Local Port", -1},
        {"tpal_req", "flags", 0},
        {"tpal_req", "Sess Type", 0},
        {"tpal_req", "Application Type", -1},
        {"tpal_req", "Type of Service", 0},
        {"tpal_req", "AAL Type", 0},
        {"tpal_ind", "Sess Type", 0},
        {"tpal_ind", "Application Type", -1},
        {"tpal_ind", "Remote Port", -1},
        {"tpal_ind", "flags", 0},
        {"tpal_serv_reg", "Port", -1},
        {"tpal_serv_reg", "Server Type", 0},
    };
    for (const Int &c : ints) {
        Ici *ici = prim_ici_create(c.fmt);
        ASSERT_NE(ici, nullptr) << c.fmt;
        // No default in the table equals 12345, so a read that leaves the variable untouched fails
        // the comparison below.
        int v = 12345;
        EXPECT_TRUE(prim_ici_attr_get(ici, c.attr, &v)) << c.fmt << " " << c.attr;
        EXPECT_EQ(v, c.def) << c.fmt << " " << c.attr;
        prim_ici_destroy(ici);
    }
    struct Ptr {
        const char *fmt;
        std::vector<const char *> attrs;
    };
    const std::vector<Ptr> ptrs = {
        {"tpal_req",
         {"Protocol", "Remote Address", "Service", "Application ID", "RSVP Parameters", "Transport ID", "Session ID"}},
        {"tpal_ind", {"Session ID", "Application ID", "Remote Address"}},
        {"tpal_serv_reg", {"Protocol", "Service Name"}},
    };
    for (const Ptr &c : ptrs) {
        Ici *ici = prim_ici_create(c.fmt);
        for (const char *attr : c.attrs) {
            // The start value is not null, so a null read back proves that the default was stored
            // and read, not that the call did nothing.
            const char *v = "not read";
            EXPECT_TRUE(prim_ici_attr_get(ici, attr, &v)) << c.fmt << " " << attr;
            EXPECT_EQ(v, nullptr) << c.fmt << " " << attr;
            // The array has the text of TpalC_Host_Random at another address. An ICI that copied
            // texts, or swapped in the known constant, would return a different pointer and fail.
            char copy[] = "Random TPAL Host";
            EXPECT_TRUE(prim_ici_attr_set(ici, attr, static_cast<const char *>(copy)));
            EXPECT_TRUE(prim_ici_attr_get(ici, attr, &v));
            EXPECT_EQ(v, copy) << "the caller's pointer, not a copy";
            // Storing the constant also replaces the pointer to the local array before that array
            // goes out of scope, so the ICI is not left with a dangling address.
            prim_ici_attr_set(ici, attr, TpalC_Host_Random);
            prim_ici_attr_get(ici, attr, &v);
            EXPECT_EQ(v, TpalC_Host_Random);
        }
        prim_ici_destroy(ici);
    }
    Ici *reg = prim_ici_create("tpal_serv_reg");
    // "Popularity" is a double and does not fit the two tables above, so its default is checked
    // apart.
    double pop = 0.0;
    EXPECT_TRUE(prim_ici_attr_get(reg, "Popularity", &pop));
    EXPECT_EQ(pop, 1.0);
    prim_ici_destroy(reg);
}

TEST_F(TpalSupport, TenStatisticNamesPerLabel) {
    // The position in this array is the statistic's index. The first tail ends in a space because
    // the label follows it: "X25" at index 0 gives "X25.Number of Sessions over X25", and at index
    // 9 "X25.Session Delay (sec)".
    const char *tails[] = {"Number of Sessions over ",         "Session Send Rate (packets)",
                           "Session Send Rate (bytes)",        "Session Send Rate (packets/sec)",
                           "Session Send Rate (bytes/sec)",    "Session Receive Rate (packets)",
                           "Session Receive Rate (bytes)",     "Session Receive Rate (packets/sec)",
                           "Session Receive Rate (bytes/sec)", "Session Delay (sec)"};
    for (std::string label : {"TCP", "UDP", "X25", "Frame Relay", "NCP", "ATM"}) {
        // The array of tails is read up to TpalC_Stat_Count, so a new statistic needs its tail
        // added there at the same index.
        for (int i = 0; i < TpalC_Stat_Count; ++i) {
            char buf[128];
            tpal_intf_stat_name_get(label.c_str(), i, buf, sizeof buf);
            EXPECT_EQ(buf, label + "." + tails[i] + (i == 0 ? label : "")) << label << " " << i;
        }
    }
    // Two names are written out in full, independent of the expression that builds the expected
    // text above.
    char buf[128];
    tpal_intf_stat_name_get("Frame Relay", TpalC_Stat_Sessions, buf, sizeof buf);
    EXPECT_STREQ(buf, "Frame Relay.Number of Sessions over Frame Relay");
    tpal_intf_stat_name_get("ATM", TpalC_Stat_Delay, buf, sizeof buf);
    EXPECT_STREQ(buf, "ATM.Session Delay (sec)");
}

// A 1000-octet packet wrapped is 8000 bits and comes back as itself; its
// send writes 1.0, 1000.0 and the two pulses; its receive 1.0, 1000.0, the
// pulses and the delay since the wrapper was made.
TEST_F(TpalSupport, WrapperAndStatisticWriters) {
    // These statics carry results out of the hook to the checks after the run. The -1 would show
    // that the wrapping step was not reached.
    static int64_t wrapped_size = -1;
    static int same_packet = 0;
    tm_hooks()["a"] = [](TmHookCtx &c) {
        // The statistic handles and the wrapper are static because they are made in one invocation
        // and used in a later one.
        static TpalT_Intf_Stats stats;
        static Packet *wrapper;
        // The handles are registered in the first invocation, before any write. The self
        // interrupts then place the send at 2.0 and the receipt at 2.5, which gives the times
        // expected below.
        if (c.invocation == 0) {
            tpal_intf_stats_register("UDP", &stats);
            prim_intrpt_schedule_self(2.0, 0);
            return;
        }
        if (c.invocation == 1) {
            // 8000 bits are the 1000 octets seen in the byte statistics. The id is read and the
            // send statistics are written while the packet is still in hand, before it goes into
            // the wrapper.
            Packet *app = prim_pk_create(8000);
            int id = prim_pk_id(app);
            tpal_intf_send_stats_write(&stats, app);
            wrapper = tpal_intf_pk_wrap(app);
            wrapped_size = prim_pk_total_size_get(wrapper);
            prim_intrpt_schedule_self(2.5, 0);
            // Until the next invocation this variable holds the packet's id. There it is compared
            // with the id of the unwrapped packet and then overwritten by the verdict.
            same_packet = id;
            return;
        }
        // The unwrap call must replace -1.0 with 2.0, the time of the wrapping. The receive writer
        // turns that into the delay: 2.5 - 2.0 = 0.5.
        double created = -1.0;
        Packet *back = tpal_intf_pk_unwrap(wrapper, &created);
        same_packet = back != nullptr && prim_pk_id(back) == same_packet && created == 2.0;
        tpal_intf_recv_stats_write(&stats, back, created);
        // The packet is destroyed only after the receive statistics are written, since the writer
        // is given the packet itself.
        prim_pk_destroy(back);
    };
    kt::Scenario s;
    s.module("a");
    // Every write has to be kept because a pulse is two writes at the same instant, such as 1.0
    // and then 0.0 at time 2.0, and both are checked.
    auto r = run_with(s, true);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(wrapped_size, 8000);
    EXPECT_TRUE(same_packet);
    // Gives the (time, value) pairs recorded under one name. An unknown name and a statistic
    // without writes both give an empty list.
    auto values = [](const std::string &name) {
        std::vector<std::pair<double, double>> v;
        for (const auto &st : simk::stats_records())
            if (st.name == name) v = st.values;
        return v;
    };
    using V = std::vector<std::pair<double, double>>;
    EXPECT_EQ(values("UDP.Session Send Rate (packets)"), (V{{2.0, 1.0}}));
    EXPECT_EQ(values("UDP.Session Send Rate (bytes)"), (V{{2.0, 1000.0}}));
    EXPECT_EQ(values("UDP.Session Send Rate (packets/sec)"), (V{{2.0, 1.0}, {2.0, 0.0}}));
    EXPECT_EQ(values("UDP.Session Send Rate (bytes/sec)"), (V{{2.0, 1000.0}, {2.0, 0.0}}));
    EXPECT_EQ(values("UDP.Session Receive Rate (packets)"), (V{{2.5, 1.0}}));
    EXPECT_EQ(values("UDP.Session Receive Rate (bytes)"), (V{{2.5, 1000.0}}));
    EXPECT_EQ(values("UDP.Session Receive Rate (packets/sec)"), (V{{2.5, 1.0}, {2.5, 0.0}}));
    EXPECT_EQ(values("UDP.Session Receive Rate (bytes/sec)"), (V{{2.5, 1000.0}, {2.5, 0.0}}));
    EXPECT_EQ(values("UDP.Session Delay (sec)"), (V{{2.5, 0.5}}));
    // The send and receive writers leave the session count alone, so it has no values here.
    EXPECT_TRUE(values("UDP.Number of Sessions over UDP").empty());
}

// A retired "tpal_ind" still reaches the receiver of an interrupt scheduled
// with it, and is gone afterwards; one that the receiver destroys during
// that interrupt is not destroyed again, and a new ICI made in its place is
// left alone.
TEST_F(TpalSupport, RetiredIndicationIsDeliveredFirst) {
    for (bool receiver_destroys : {false, true}) {
        SCOPED_TRACE(receiver_destroys);
        // Function statics are initialised once, not on each pass of the loop, so all three are
        // set again below before the hooks use them.
        static bool destroys;
        static std::vector<std::string> seen;
        static Ici *replacement;
        destroys = receiver_destroys;
        seen.clear();
        replacement = nullptr;
        tm_hooks()["intf"] = [](TmHookCtx &c) {
            if (c.invocation == 0) {
                // The order matters: the ICI is installed before the interrupt is scheduled so
                // that the interrupt carries it, then uninstalled so that the later self interrupt
                // does not, and only then retired.
                Ici *ind = prim_ici_create("tpal_ind");
                prim_ici_attr_set(ind, "Remote Port", 80);
                prim_ici_install(ind);
                // The interrupt is scheduled for the current time, not forced, so the receiver
                // runs after this hook has already retired the ICI. Destroying it at once would
                // leave the receiver without "Remote Port".
                prim_intrpt_schedule_remote(prim_sim_time(), TpalC_App_Close_Ind, kt::mod("app"));
                prim_ici_install(nullptr);
                tpal_intf_ind_retire(ind);
                prim_intrpt_schedule_self(1.0, 0);
                return;
            }
            // The count is taken before the replacement is destroyed, so it is 1 when the receiver
            // made one and 0 otherwise. A count of 0 in the first case would mean the retirement
            // took the new ICI.
            seen.push_back("icis " + std::to_string(simk::icis_in_use()));
            if (replacement) prim_ici_destroy(replacement);
        };
        tm_hooks()["app"] = [](TmHookCtx &c) {
            if (c.invocation == 0) return;
            Ici *ind = prim_intrpt_ici();
            int port = 0;
            seen.push_back(std::string("code ") + std::to_string(prim_intrpt_code()) + " port " +
                           std::to_string(ind && prim_ici_attr_get(ind, "Remote Port", &port) ? port : 0));
            if (destroys) {
                // The new ICI is made straight after the old one is destroyed, so it may take over
                // the same storage. A retirement that went by address alone could then destroy the
                // wrong one.
                prim_ici_destroy(ind);
                replacement = prim_ici_create("tpal_ind");
            }
        };
        kt::Scenario s;
        s.module("intf").module("app");
        auto r = run_with(s);
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(seen, (std::vector<std::string>{"code 66 port 80", receiver_destroys ? "icis 1" : "icis 0"}));
    }
}

// Every event an interface produces takes at most one of the skeleton's
// transitions out of wait, the one its bits name; the interfaces' own
// events (0x100 and up, negative) and the unknown ones take none and are
// the interface's to route.
struct SkelSv {
    // The test passes a null state pointer to the conditions, so they may depend on the event
    // alone.
    int fsm_position;
};
struct SkelTv {
    int event;
};
TPAL_INTF_WAIT_CONDITIONS(SkelSv, SkelTv);

TEST(TpalSkeleton, EachEventTakesAtMostOneTransitionOutOfWait) {
    using Tv = SkelTv;
    // The names and targets are parallel arrays in the order of the transition table. The target
    // check in the loop keeps a reordered table from pairing a condition with the wrong name.
    const char *const states[] = {"data_snd", "open", "data_rcv", "ind", "req"};
    const int targets[] = {TpalC_St_Data_Snd, TpalC_St_Open, TpalC_St_Data_Rcv, TpalC_St_Ind, TpalC_St_Req};
    const struct {
        int event;
        const char *state;  // "" for none
    } cases[] = {
        {TpalC_Ev_None, ""},
        {TpalC_Ev_Open_Req, "open"},
        {TpalC_Ev_Open_Ind, "ind"},
        {TpalC_Ev_Open_Conf, "ind"},
        {TpalC_Ev_Data_Req, "data_snd"},
        {TpalC_Ev_Data_Ind, "data_rcv"},
        {TpalC_Ev_Close_Req, "req"},
        {TpalC_Ev_Close_Ind, "ind"},
        {TpalC_Ev_Close_Conf, "ind"},
        {TpalC_Ev_Abort_Req, "req"},
        {TpalC_Ev_Abort_Ind, "ind"},
        {0x02, "ind"},  // an indication of no session (UDP)
        {0x100, ""},    // the interfaces' own events
        {0x200, ""},
        {0x401, ""},
        {0x802, ""},
        {-1, ""},  // nothing (Frame Relay)
    };
    // The names of all conditions that hold are joined, so two at once would give "open ind" and
    // fail. The pair 0x02 and 0x802 shows that the low bits alone do not decide: the first goes to
    // "ind", the second nowhere.
    for (const auto &c : cases) {
        const Tv tv{c.event};
        std::string taken;
        for (int i = 0; i < 5; i++) {
            ASSERT_EQ(tpal_intf_skeleton_wait_tr[i].target, targets[i]) << states[i];
            if (tpal_intf_skeleton_wait_tr[i].cond(nullptr, &tv))
                taken += (taken.empty() ? "" : " ") + std::string(states[i]);
        }
        EXPECT_EQ(taken, c.state) << "event 0x" << std::hex << c.event;
    }
}

}  // namespace
