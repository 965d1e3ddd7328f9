// The wireless LAN MAC wlan_mac: start-up (addresses, registration, the
// subnet's access point, the radio channels, timing, the gateway flag),
// its entry points, the start-up errors, admission into the higher-layer
// queue, and the frames it builds as a recording node hears them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "nmu_pr.h"
#include "wlan_mac_test_support.h"

namespace {

using wt::Node;
using wt::Step;

using Lines = std::vector<std::string>;
using WlanMacTest = wt::WlanMacTest;

// Absolute tolerance in seconds for the timing comparisons. The shortest interval compared is 8e-6
// s, so 1e-12 absorbs floating-point rounding and nothing larger.
constexpr double kTol = 1e-12;

// A held station (Node::hold): it sends only what a test step sends.
Node station(const std::string &name, double x) {
    Node n;
    n.name = name;
    n.x = x;
    n.hold = true;
    return n;
}

// A variable of a MAC read through its _svar entry point.
template <class T>
T svar_of(Objid mac, const char *name) {
    // T must be the exact type of the variable, because the untyped address is cast without a
    // check. Starting from null means that a lookup that writes nothing is reported as a failure
    // too.
    void *addr = nullptr;
    prim_ima_obj_svar_get(mac, name, &addr);
    EXPECT_NE(addr, nullptr) << name;
    // EXPECT_NE does not leave the function, so a failed lookup still arrives here; it then yields
    // a zero value instead of dereferencing null.
    return addr ? *static_cast<T *>(addr) : T{};
}

// ---- start-up ----

struct Seen {
    // Defaults such as -99, -1 and -2 lie outside the values the tests expect, so a step that
    // never ran shows up as failed expectations rather than passing on zeroes.
    int address = -99, attr = -99, bss_flag = -1, bss_id = -1, in = -1, out = -1, gateway = -1;
    int space_pos = -2, subnet_pos = -2;
    std::vector<std::string> reg_names;
    std::string protocol, mac_type, process_name;
    Objid subnet = 0;
    double subprotocol = -1, reg_address = -1;
    Objid subnetid = 0;
    void *aa_handle = nullptr;
    std::vector<double> bands;  // bandwidth, min frequency of every tx then rx channel
};

// Copies into `s` what a MAC has set up by the time of the call. It has to run as a step inside
// that MAC's own process, because prim_id_self() supplies the module whose attributes,
// registration and parents are read.
void look(WlanT_Mac_State *sv, Seen &s) {
    const Objid mac = prim_id_self();
    s.address = sv->my_address;
    // Two steps up the object tree: from the module to its node, then from the node to the subnet.
    // The registered "subnetid" is later compared with this value.
    s.subnet = prim_topo_parent(prim_topo_parent(mac));
    prim_ima_obj_attr_get(mac, "station_address", &s.attr);
    s.bss_flag = sv->bss_flag;
    s.bss_id = sv->bss_id;
    s.in = sv->instrm_from_mac_if;
    s.out = sv->outstrm_to_mac_if;
    s.gateway = sv->wlan_flags->gateway_node;
    // The same address is looked up in two separate spaces, one through each handle, since an
    // address can be present in one and absent from the other.
    s.space_pos = nmu_aa_address_find(sv->nmu_aa_handle, sv->my_address);
    s.subnet_pos = nmu_aa_address_find(sv->nmu_aa_wlan_handle, sv->my_address);
    PrgT_List *found = prim_prg_list_create();
    // The search is narrowed by the MAC's own module id, so exactly one record should match. With
    // none or several the block below is skipped, the registration fields keep their defaults, and
    // the comparison of attribute names in the start-up test fails.
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "module objid", NmuPrC_Objid, mac, (const char *)NULL);
    if (prim_prg_list_size(found) == 1) {
        auto *rec = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0));
        for (int k = 0; k < prim_prg_list_size(&rec->attr_list); ++k)
            s.reg_names.push_back(static_cast<NmuPrT_Attr *>(prim_prg_list_access(&rec->attr_list, k))->name);
        char text[64] = "";
        // The buffer wraps `text`, and each string read below overwrites it. Every value therefore
        // has to be copied into its std::string before the next read.
        NmuT_Text_Buf buf = NMU_TEXT_BUF(text);
        nmu_pr_attr_get(rec, "protocol", NmuPrC_String, &buf);
        s.protocol = text;
        nmu_pr_attr_get(rec, "mac_type", NmuPrC_String, &buf);
        s.mac_type = text;
        nmu_pr_attr_get(rec, "process name", NmuPrC_String, &buf);
        s.process_name = text;
        nmu_pr_attr_get(rec, "subprotocol", NmuPrC_Double, &s.subprotocol);
        nmu_pr_attr_get(rec, "address", NmuPrC_Double, &s.reg_address);
        nmu_pr_attr_get(rec, "subnetid", NmuPrC_Objid, &s.subnetid);
        nmu_pr_attr_get(rec, "auto address handle", NmuPrC_Pointer, &s.aa_handle);
    }
    // The list holds pointers to records that belong to the process registry, so it is emptied
    // before it is destroyed.
    prim_prg_list_init(found);
    prim_prg_list_destroy(found);
    for (const char *mod : {"tx", "rx"}) {
        const Objid m = kt::mod(mod);
        Objid compound = 0;
        prim_ima_obj_attr_get(m, "channel", &compound);
        // Transmitter and receiver channels are different object types under their "channel"
        // compound, so both the count and the child lookup need the type that matches the module.
        const int type = std::strcmp(mod, "tx") == 0 ? PRIMC_OBJTYPE_RA_TX_CHANNEL : PRIMC_OBJTYPE_RA_RX_CHANNEL;
        for (int k = 0; k < prim_topo_child_count(compound, type); ++k) {
            double bw = 0.0, freq = 0.0;
            prim_ima_obj_attr_get(prim_topo_child(compound, type, k), "bandwidth", &bw);
            prim_ima_obj_attr_get(prim_topo_child(compound, type, k), "min frequency", &freq);
            s.bands.push_back(bw);
            s.bands.push_back(freq);
        }
    }
}

// Three stations share a subnet: an access point with its own channel settings, a plain station
// and a gateway. Each MAC is inspected at 0.5, after start-up has settled, and the copies are
// checked once the run has ended. Index 0 is the access point and index 2 the gateway throughout
// the checks.
TEST_F(WlanMacTest, StartUpAddressesRegistrationAccessPointAndChannels) {
    Node ap = station("ap", 0.0);
    ap.ap = 1;
    ap.bandwidth = 11e6;
    ap.min_freq = 2.412e9;
    Node sta1 = station("sta1", 3.0), sta2 = station("sta2", 6.0);
    sta2.gateway = true;
    wt::gateway_hook();
    Seen seen[3];
    const char *names[3] = {"ap", "sta1", "sta2"};
    // The steps execute later, inside wt::run, when this loop is over. That is why `k` is captured
    // by value, while `seen` is captured by reference and has to outlive the run.
    for (int k = 0; k < 3; ++k)
        wt::drive(names[k], {Step{0.5, [&seen, k](WlanT_Mac_State *sv) { look(sv, seen[k]); }}});
    const simk::RunResult r = wt::run({ap, sta1, sta2});
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error;

    // The vectors are compared whole, so an attribute that is added, missing or registered in
    // another order fails the test.
    const std::vector<std::string> reg = {"node objid", "module objid",       "process handle", "process name",
                                          "protocol",   "mac_type",           "subprotocol",    "subnetid",
                                          "address",    "auto address handle"};
    std::vector<int> addresses;
    for (int k = 0; k < 3; ++k) {
        const Seen &s = seen[k];
        SCOPED_TRACE(names[k]);
        EXPECT_GE(s.address, 0);
        EXPECT_EQ(s.attr, s.address) << "the assigned address is written back";
        EXPECT_GE(s.space_pos, 0) << "in \"MAC Addresses\"";
        EXPECT_GE(s.subnet_pos, 0) << "in the subnet's space";
        EXPECT_EQ(s.reg_names, reg);
        EXPECT_EQ(s.protocol, "mac");
        EXPECT_EQ(s.mac_type, "wireless_lan");
        EXPECT_EQ(s.process_name, "wlan_mac");
        EXPECT_EQ(s.subnetid, s.subnet);
        // The subprotocol tells the access point (1) from the ordinary stations (0).
        EXPECT_EQ(s.subprotocol, k == 0 ? 1.0 : 0.0);
        EXPECT_EQ(s.reg_address, (double)s.address);
        EXPECT_NE(s.aa_handle, nullptr);
        // The flag is 1 in all three MACs, not just in the access point: it says that the subnet
        // has one. The next test sees 0 where no station is an access point.
        EXPECT_EQ(s.bss_flag, 1);
        EXPECT_EQ(s.bss_id, seen[0].address) << "the access point's address";
        EXPECT_EQ(s.in, 4);
        EXPECT_EQ(s.out, 4);
        EXPECT_EQ(s.gateway, k == 2 ? 1 : 0);
        // Only the access point was given channel settings; the other two stations are expected to
        // show the values that apply when a Node leaves them unset.
        const double bw = k == 0 ? 11e6 : 22e6, freq = k == 0 ? 2.412e9 : 2.401e9;
        // Two values per channel, so 16 entries stand for eight channels, transmitter and receiver
        // together. Asserting the size first keeps the loop's `i + 1` in range.
        ASSERT_EQ(s.bands.size(), 16u);
        for (size_t i = 0; i < s.bands.size(); i += 2) {
            EXPECT_EQ(s.bands[i], bw);
            EXPECT_EQ(s.bands[i + 1], freq);
        }
        addresses.push_back(s.address);
    }
    EXPECT_NE(addresses[0], addresses[1]);
    EXPECT_NE(addresses[1], addresses[2]);
    EXPECT_NE(addresses[0], addresses[2]);
}

// Only sta2 has an explicit address; sta1, the one inspected, gets its address automatically.
// Since bss_flag and gateway start at -1 in Seen, the zeroes expected here must have been read
// from the MAC.
TEST_F(WlanMacTest, NoAccessPointLeavesTheSubnetWithoutOne) {
    Node sta1 = station("sta1", 0.0), sta2 = station("sta2", 3.0);
    sta2.station_address = 7;
    Seen seen;
    wt::drive("sta1", {Step{0.5, [&seen](WlanT_Mac_State *sv) { look(sv, seen); }}});
    const simk::RunResult r = wt::run({sta1, sta2});
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(seen.bss_flag, 0);
    EXPECT_EQ(seen.gateway, 0);
    EXPECT_NE(seen.address, 7) << "an automatic address avoids the explicit one";
}

TEST_F(WlanMacTest, TimingOfEachPhysicalCharacteristic) {
    struct Case {
        int phy;
        double slot, sifs, difs, eifs, idle;
        int cw_min;
    };
    // The expected rows follow a pattern: DIFS is SIFS plus two slots, EIFS is SIFS plus DIFS plus
    // 896 us, and the initial idle time is minus two DIFS. For characteristic 1 that gives 10 + 2
    // * 20 = 50 us, 10 + 50 + 896 = 956 us and -100 us. The idle time still has its initial value
    // at 0.5 because a lone station has heard nothing.
    for (const Case &c :
         {Case{0, 50e-6, 28e-6, 128e-6, 1052e-6, -256e-6, 15}, Case{1, 20e-6, 10e-6, 50e-6, 956e-6, -100e-6, 31},
          Case{2, 8e-6, 10e-6, 26e-6, 932e-6, -52e-6, 63}}) {
        SCOPED_TRACE(c.phy);
        tm_reset();
        Node sta = station("sta1", 0.0);
        sta.phy = c.phy;
        double got[5] = {};
        int cw[2] = {};
        wt::drive(
            "sta1",
            {Step{0.5, [&](WlanT_Mac_State *) {
                      const Objid mac = prim_id_self();
                      // The positions in this array are the indices used in `got` by the
                      // comparisons after the run, so a change of order has to be made in both
                      // places.
                      const char *names[5] = {"slot_time", "sifs_time", "difs_time", "eifs_time", "rcv_idle_time"};
                      for (int k = 0; k < 5; ++k) got[k] = svar_of<double>(mac, names[k]);
                      cw[0] = svar_of<int>(mac, "cw_min");
                      cw[1] = svar_of<int>(mac, "cw_max");
                  }}});
        const simk::RunResult r = wt::run({sta});
        ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
        EXPECT_NEAR(got[0], c.slot, kTol);
        EXPECT_NEAR(got[1], c.sifs, kTol);
        EXPECT_NEAR(got[2], c.difs, kTol);
        EXPECT_NEAR(got[3], c.eifs, kTol);
        EXPECT_NEAR(got[4], c.idle, kTol);
        EXPECT_EQ(cw[0], c.cw_min);
        // The maximum is common to the three characteristics. Each minimum is one less than a
        // power of two, so doubling the window lands exactly on 1023: 63, 127, 255, 511, 1023.
        EXPECT_EQ(cw[1], 1023);
    }
}

TEST_F(WlanMacTest, SvarFindsTheFirstAndLastVariablesAndNothingElse) {
    bool first = false, last = false, unknown = false, none = false;
    wt::drive("sta1", {Step{0.5, [&](WlanT_Mac_State *sv) {
                                void *addr = nullptr;
                                prim_ima_obj_svar_get(prim_id_self(), "retry_count", &addr);
                                first = addr == &sv->retry_count;
                                prim_ima_obj_svar_get(prim_id_self(), "drop_pkt_entry_log_flag", &addr);
                                last = addr == &sv->drop_pkt_entry_log_flag;
                                // Any non-null value will do here. It makes sure that the null
                                // found afterwards was written by the lookup and is not left over
                                // from an earlier one; the same holds for the second assignment
                                // below.
                                addr = &addr;
                                prim_ima_obj_svar_get(prim_id_self(), "no_such_variable", &addr);
                                unknown = addr == nullptr;
                                addr = &addr;
                                prim_ima_obj_svar_get(prim_id_self(), "", &addr);
                                none = addr == nullptr;
                            }}});
    const simk::RunResult r = wt::run({station("sta1", 0.0)});
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_TRUE(first);
    EXPECT_TRUE(last);
    EXPECT_TRUE(unknown);
    EXPECT_TRUE(none);
}

TEST_F(WlanMacTest, DiagPrintsTheAddressAndTheQueuedPacketIds) {
    Node sta = station("sta1", 0.0);
    sta.station_address = 3;
    // Five packets arrive at 0.1, and the held station leaves them in its queue until the step at
    // 0.5. Five is the smallest number that shows the second line break of the printout.
    sta.packets = "0.1 800 5;0.1 800 5;0.1 800 5;0.1 800 5;0.1 800 5";
    std::string printed;
    wt::drive("sta1", {Step{0.5, [&printed](WlanT_Mac_State *) {
                                // Capture surrounds only the diagnostic call, so nothing else the
                                // simulation prints can get into the compared text.
                                testing::internal::CaptureStdout();
                                prim_pro_diag(prim_pro_self());
                                printed = testing::internal::GetCapturedStdout();
                            }}});
    const simk::RunResult r = wt::run({sta});
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    std::vector<std::string> ids;
    // The prefix "arp sta1 sent " is 14 characters long, so the packet id begins at position 14
    // and runs to the next space. The ids are taken from the journal because they are assigned
    // during the run.
    for (const auto &l : tm_journal())
        if (l.rfind("arp sta1 sent ", 0) == 0) ids.push_back(l.substr(14, l.find(' ', 14) - 14));
    ASSERT_EQ(ids.size(), 5u);
    // Line breaks come after entries 0 and 4: the first id stands alone, and the following four
    // share a line.
    EXPECT_EQ(printed, "Station MAC Address:3\nprinting the higher layer queue contents (packet ids)\n" + ids[0] +
                           "\t\n" + ids[1] + "\t" + ids[2] + "\t" + ids[3] + "\t" + ids[4] + "\t\n");
}

// ---- start-up errors ----

TEST_F(WlanMacTest, StartUpErrorsEndTheRun) {
    const std::string head = "Error in Wireless LAN MAC process:";
    struct Case {
        const char *what;
        std::function<void(Node &, Node &)> set;
        Lines lines;  // after the heading
    };
    // Each case spoils one setting in an otherwise valid pair of stations. The numeric cases sit
    // right at the edge of the permitted range, such as 0 where at least 1 is needed. The last
    // case differs in timing: its packet arrives at 0.1, so the run ends then and not during
    // initialization.
    const Case cases[] = {
        {"phy 3", [](Node &a, Node &) { a.phy = 3; }, {"Unexpected Physical Layer Characteristic encountered."}},
        {"no transmitter", [](Node &a, Node &) { a.tx = false; }, {"No transmitter attached to this MAC process"}},
        {"no receiver", [](Node &a, Node &) { a.rx = false; }, {"No receiver attached to this MAC process"}},
        {"no ARP",
         [](Node &a, Node &) { a.arps = 0; },
         {"Either zero or several WLAN MAC interface processes found in the node."}},
        {"two ARPs",
         [](Node &a, Node &) { a.arps = 2; },
         {"Either zero or several WLAN MAC interface processes found in the node."}},
        {"two access points",
         [](Node &a, Node &b) { a.ap = b.ap = 1; },
         {"More than one Access Point found.", "Check the configuration."}},
        {"mixed physical characteristics",
         [](Node &, Node &b) { b.phy = 2; },
         {"Physical Characteristic configuration mismatch in the subnet.",
          "All stations in the subnet should have same physical characteristics", "Check the configuration"}},
        {"data rate 0",
         [](Node &a, Node &) { a.data_rate = 0.0; },
         {"The attribute \"Data Rate\" of \"Wireless LAN Parameters\" must be above 0 (it is 0).",
          "Module: lan.sta1.mac"}},
        {"bandwidth 0",
         [](Node &a, Node &) { a.bandwidth = 0.0; },
         {"The attribute \"Bandwidth\" of \"Channel Settings\" must be above 0 (it is 0).", "Module: lan.sta1.mac"}},
        {"fragmentation threshold 0",
         [](Node &a, Node &) { a.frag = 0; },
         {"The attribute \"Fragmentation Threshold\" of \"Wireless LAN Parameters\" must be -1 or at least 1 (it "
          "is 0).",
          "Module: lan.sta1.mac"}},
        {"short retry 0",
         [](Node &a, Node &) { a.short_retry = 0; },
         {"The attribute \"Short Retry Limit\" of \"Wireless LAN Parameters\" must be at least 1 (it is 0).",
          "Module: lan.sta1.mac"}},
        {"long retry 0",
         [](Node &a, Node &) { a.long_retry = 0; },
         {"The attribute \"Long Retry Limit\" of \"Wireless LAN Parameters\" must be at least 1 (it is 0).",
          "Module: lan.sta1.mac"}},
        {"buffer -1",
         [](Node &a, Node &) { a.buffer = -1; },
         {"The attribute \"Buffer Size\" of \"Wireless LAN Parameters\" must be at least 0 (it is -1).",
          "Module: lan.sta1.mac"}},
        {"missing row attribute",
         [](Node &a, Node &) { a.omit = "Max Receive Lifetime"; },
         {"The attribute \"Max Receive Lifetime\" of \"Wireless LAN Parameters\" cannot be read.",
          "Module: lan.sta1.mac"}},
        {"packet without ICI",
         [](Node &a, Node &) { a.packets = "0.1 800 none"; },
         {"Destination address in not valid."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_journal().clear();
        // Fresh stations for every case, so that one case's bad setting cannot carry over into the
        // next and raise a different error first.
        Node a = station("sta1", 0.0), b = station("sta2", 3.0);
        c.set(a, b);
        const simk::RunResult r = wt::run({a, b});
        ASSERT_EQ(r.status, 1) << r.error;
        // The complete list of fatal lines is compared, heading included, so an additional message
        // fails the case as well.
        Lines want = {head};
        want.insert(want.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(r.fatal_lines, want);
    }
}

TEST_F(WlanMacTest, TwoEqualExplicitAddressesEndTheRun) {
    Node a = station("sta1", 0.0), b = station("sta2", 3.0);
    a.station_address = b.station_address = 5;
    const simk::RunResult r = wt::run({a, b});
    ASSERT_EQ(r.status, 1);
    // Guards the two indexed reads below. Unlike the cases above, this error has a heading of its
    // own, and further lines after the address are accepted.
    ASSERT_GE(r.fatal_lines.size(), 2u);
    EXPECT_EQ(r.fatal_lines[0], "Error: Multiply assigned explicit LAN address :");
    EXPECT_EQ(r.fatal_lines[1], "5");
}

}  // namespace
