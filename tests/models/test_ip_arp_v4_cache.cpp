// The ARP cache (ip_arp_v4_cache.h) on a state block of its own, outside a
// run: eviction, the update's keep markers, queue limits, the ageing tick
// where it sends nothing, the prints, and the hardware-address column of
// "ip_table". Queued datagrams are plain packets; the fixture checks that
// every one of them is freed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ip_arp_v4_cache.h"
#include "ip_rtab.h"
#include "model_test_support.h"
#include "nato.h"

namespace {

constexpr IpT_Address kNet = mt::addr(10, 0, 0, 0);

struct Row {
    int state;
    int last_octet;
    int age;
    int retry;
    int queued = 0;
};

class ArpCache : public mt::FreshLibrary {
  protected:
    void SetUp() override {
        mt::FreshLibrary::SetUp();
        sv.cache_max_size = 10;
        sv.max_queue_size = 10;
        sv.max_age_timeout = 5.0;
        sv.wait_time = 1.0;
        sv.arp_gran = 0.5;
        sv.arpreq_max_retry = 3;
        sv.arp_cache_lptr = prim_prg_list_create();
    }
    void TearDown() override {
        while (prim_prg_list_size(sv.arp_cache_lptr) > 0) arp_cache_entry_delete(&sv, 0);
        prim_prg_list_destroy(sv.arp_cache_lptr);
        mt::FreshLibrary::TearDown();
    }
    // Appends an entry (10.0.0.<last_octet>, hardware address = octet).
    void add(const Row &r) {
        ArpT_Cache_Entry *e = arp_cache_entry_alloc();
        arp_cache_entry_init(e);
        prim_prg_list_insert(sv.arp_cache_lptr, e, PRGC_LISTPOS_TAIL);
        const int index = prim_prg_list_size(sv.arp_cache_lptr) - 1;
        arp_cache_entry_update(&sv, index, r.state, kNet + r.last_octet, r.last_octet, r.age, ArpC_Keep_Retry, NULL);
        e->req_retry = r.retry;
        for (int k = 0; k < r.queued; k++) prim_prg_list_insert(e->pkt_queue, prim_pk_create(8), PRGC_LISTPOS_TAIL);
    }
    ArpT_Cache_Entry *at(int i) { return static_cast<ArpT_Cache_Entry *>(prim_prg_list_access(sv.arp_cache_lptr, i)); }
    // The cache as "address:state:phys:age:retry:queue" words.
    std::string text() {
        std::string out;
        for (int i = 0; i < prim_prg_list_size(sv.arp_cache_lptr); i++) {
            const ArpT_Cache_Entry *e = at(i);
            out += (i ? " " : "") + mt::dotted(e->ip_addr) + ":" + std::to_string(e->state) + ":" +
                   std::to_string(e->phys_addr) + ":" + std::to_string(e->age) + ":" + std::to_string(e->req_retry) +
                   ":" + std::to_string(prim_prg_list_size(e->pkt_queue));
        }
        return out;
    }
    IpT_Arp_V4_Sv sv{};
};

// A full cache makes room for a new entry: the Resolved entry with the
// least lifetime left (nearest the tail among equals), else the Pending
// entry with the most requests sent (nearest the head among equals); a
// Permanent entry is never taken. The victim's queue goes with it.
TEST_F(ArpCache, CreationEvictsWhenFull) {
    const int R = ArpC_Entry_Resolved, P = ArpC_Entry_Pending, M = ArpC_Entry_Permanent;
    struct Case {
        const char *what;
        std::vector<Row> rows;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"Resolved (age 3) before Pending", {{R, 1, 3, 0}, {P, 2, 1, 1, 2}}, "10.0.0.2:11:2:1:1:2 Invalid:10:-1:0:0:0"},
        {"equal ages: nearer the tail", {{R, 1, 3, 0, 1}, {R, 2, 3, 0, 1}}, "10.0.0.1:12:1:3:0:1 Invalid:10:-1:0:0:0"},
        {"least lifetime left", {{R, 1, 2, 0, 1}, {R, 2, 4, 0}}, "10.0.0.2:12:2:4:0:0 Invalid:10:-1:0:0:0"},
        {"Pending with most requests", {{P, 1, 1, 2}, {P, 2, 1, 3, 3}}, "10.0.0.1:11:1:1:2:0 Invalid:10:-1:0:0:0"},
        {"equal requests: nearer the head", {{P, 1, 1, 2, 1}, {P, 2, 1, 2}}, "10.0.0.2:11:2:1:2:0 Invalid:10:-1:0:0:0"},
        {"Permanent kept", {{M, 1, 0, 0}, {R, 2, 5, 0}}, "10.0.0.1:13:1:0:0:0 Invalid:10:-1:0:0:0"},
    };
    for (const Case &c : cases) {
        sv.cache_max_size = 2;
        for (const Row &r : c.rows) add(r);
        EXPECT_EQ(arp_cache_entry_create(&sv), 1) << c.what;
        EXPECT_EQ(text(), c.after) << c.what;
        while (prim_prg_list_size(sv.arp_cache_lptr) > 0) arp_cache_entry_delete(&sv, 0);
    }
}

// Each keep marker leaves its field; any other retry value counts one
// more request.
TEST_F(ArpCache, UpdateChangesWhatItIsGiven) {
    struct Case {
        const char *what;
        int state;
        IpT_Address ip;
        int phys, age, retry;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"all kept", ArpC_Keep_State, ArpC_Keep_Ip_Addr, ArpC_Keep_Phys, ArpC_Keep_Age, ArpC_Keep_Retry,
         "10.0.0.7:11:7:4:2:0"},
        {"state", ArpC_Entry_Resolved, ArpC_Keep_Ip_Addr, ArpC_Keep_Phys, ArpC_Keep_Age, ArpC_Keep_Retry,
         "10.0.0.7:12:7:4:2:0"},
        {"address", ArpC_Keep_State, kNet + 9, ArpC_Keep_Phys, ArpC_Keep_Age, ArpC_Keep_Retry, "10.0.0.9:11:7:4:2:0"},
        {"hardware address -1", ArpC_Keep_State, ArpC_Keep_Ip_Addr, -1, ArpC_Keep_Age, ArpC_Keep_Retry,
         "10.0.0.7:11:-1:4:2:0"},
        {"age 0", ArpC_Keep_State, ArpC_Keep_Ip_Addr, ArpC_Keep_Phys, 0, ArpC_Keep_Retry, "10.0.0.7:11:7:0:2:0"},
        {"one more request", ArpC_Keep_State, ArpC_Keep_Ip_Addr, ArpC_Keep_Phys, ArpC_Keep_Age, ArpC_Retry_Increment,
         "10.0.0.7:11:7:4:3:0"},
        {"retry 0 counts too", ArpC_Keep_State, ArpC_Keep_Ip_Addr, ArpC_Keep_Phys, ArpC_Keep_Age, 0,
         "10.0.0.7:11:7:4:3:0"},
    };
    for (const Case &c : cases) {
        add({ArpC_Entry_Pending, 7, 4, 2});
        arp_cache_entry_update(&sv, 0, c.state, c.ip, c.phys, c.age, c.retry, NULL);
        EXPECT_EQ(text(), c.after) << c.what;
        arp_cache_entry_delete(&sv, 0);
    }
}

// Datagrams queue up to "Maximum Queue Size"; the rest are destroyed at
// once (with a limit of 0, every one, the first included).
TEST_F(ArpCache, QueuesHoldAtMostTheirLimit) {
    for (const auto &[limit, queued] : std::vector<std::pair<int, int>>{{2, 2}, {0, 0}, {5, 3}}) {
        sv.max_queue_size = limit;
        add({ArpC_Entry_Pending, 1, 1, 1});
        for (int k = 0; k < 3; k++)
            arp_cache_entry_update(&sv, 0, ArpC_Keep_State, ArpC_Keep_Ip_Addr, ArpC_Keep_Phys, ArpC_Keep_Age,
                                   ArpC_Keep_Retry, prim_pk_create(800));
        EXPECT_EQ(prim_prg_list_size(at(0)->pkt_queue), queued) << "limit " << limit;
        arp_cache_entry_delete(&sv, 0);
    }
}

// One tick takes the granularity off each age, truncated toward zero;
// what reaches 0 goes (the entry that moves into its place is examined
// too). A Pending entry whose requests reached the limit goes without a
// request; Permanent and Free entries stay as they are.
TEST_F(ArpCache, AgeingTickTruncatesAndDeletes) {
    const int R = ArpC_Entry_Resolved, P = ArpC_Entry_Pending;
    struct Case {
        const char *what;
        double gran, wait;
        int retry_limit;
        std::vector<Row> rows;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"0.5 s takes a whole second", 0.5, 1.0, 3, {{R, 1, 5, 0}}, "10.0.0.1:12:1:4:0:0"},
        {"1.5 s from 5 leaves 3", 1.5, 1.0, 3, {{R, 1, 5, 0}}, "10.0.0.1:12:1:3:0:0"},
        {"expired entries one after the other",
         0.5,
         1.0,
         3,
         {{R, 1, 1, 0, 1}, {R, 2, 1, 0}, {R, 3, 2, 0}},
         "10.0.0.3:12:3:1:0:0"},
        {"a wait of 0.5 s starts at 0 and a limit of 1 removes it at once",
         0.5,
         0.5,
         1,
         {{P, 1, 0, 1, 2}, {R, 2, 9, 0}},
         "10.0.0.2:12:2:8:0:0"},
        {"Permanent and Free untouched",
         0.5,
         1.0,
         3,
         {{ArpC_Entry_Permanent, 1, 1, 0}, {ArpC_Entry_Free, 2, 1, 0}},
         "10.0.0.1:13:1:1:0:0 10.0.0.2:10:2:1:0:0"},
    };
    for (const Case &c : cases) {
        sv.arp_gran = c.gran;
        sv.wait_time = c.wait;
        sv.arpreq_max_retry = c.retry_limit;
        for (const Row &r : c.rows) add(r);
        arp_cache_age(&sv);
        EXPECT_EQ(text(), c.after) << c.what;
        while (prim_prg_list_size(sv.arp_cache_lptr) > 0) arp_cache_entry_delete(&sv, 0);
    }
}

TEST_F(ArpCache, PrintsAndNames) {
    add({ArpC_Entry_Pending, 1, 1, 1, 2});
    add({ArpC_Entry_Resolved, 12, 1199, 0});
    at(0)->phys_addr = -1;
    testing::internal::CaptureStdout();
    arp_cache_entry_print(at(0));
    arp_cache_print(&sv);
    const std::string header =
        "\t  State       IP Address     Phys Address   Age   Req Retry  Queue Size\n"
        "\t---------  ---------------   ------------  -----  ---------  ----------\n";
    const std::string pending = "\t  Pending         10.0.0.1      Undefined      1          1           2\n\n";
    const std::string resolved = "\t Resolved        10.0.0.12             12   1199          0           0\n\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), header + pending + header + pending + resolved);
    for (const auto &[state, name] : std::vector<std::pair<int, std::string>>{
             {10, "Free"}, {11, "Pending"}, {12, "Resolved"}, {13, "Permanent"}, {9, "Invalid value (9)"}}) {
        char buf[32];
        arp_entry_status_index_to_string_convert(state, NMU_TEXT_BUF(buf));
        EXPECT_EQ(std::string(buf), name);
    }
}

// The hardware address of an interface address lives in column 0 of
// "ip_table": -2 (none) until registered.
TEST_F(ArpCache, PhysicalAddressTableColumn) {
    NatoT_Table *table = nato_table_build_start("ip_table", 1);
    nato_table_build_start("ip_networks_table", 1);
    for (int k : {1, 2}) nato_table_address_register(table, (int)(kNet + k), 0, PRIMC_OBJID_INVALID);
    arp_rtab_phys_addr_register(table, 41, kNet + 2);
    int phys = 0;
    EXPECT_EQ(arp_rtab_phys_addr_get(table, kNet + 2, &phys), -1);
    EXPECT_EQ(phys, 41);
    EXPECT_EQ(arp_rtab_phys_addr_get(table, kNet + 1, &phys), 0);
    EXPECT_EQ(phys, NatoC_Lower_Layer_Addr_None);
}

}  // namespace
