// The wireless LAN's frame formats and header records: fresh headers and
// their print lines, independent copies, the per-simulation pools and
// print procedures, and frame sizes.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "model_test_support.h"
#include "wlan_support.h"

namespace {

using Lines = std::vector<std::string>;

// Runs body at the start of a simulation that loads the model library (so
// its per-simulation reset runs first); odb collects the debugger's lines.
void run_in_sim(const std::function<void()> &body, Lines *odb = nullptr) {
    // The hook table is reached through a global accessor, so tm_reset() brackets the run at both
    // ends. The hook holds body by reference; that works because simk::run() returns before this
    // function does, and the closing reset comes before the reference dies.
    tm_reset();
    tm_hooks()["a"] = [&body](TmHookCtx &c) {
        // Only invocation 0 of module "a" runs body, so a later invocation in the same run cannot
        // repeat its creates and checks.
        if (c.invocation == 0) body();
    };
    simk::RunOptions o = mt::with_model_library(kt::Scenario().module("a").text());
    // Debug output is turned on only for callers that want the lines; the others run without a
    // sink. The sink appends to the caller's vector while the simulation is still running, so body
    // can read its size part way through.
    if (odb) {
        o.debug = true;
        o.odb_sink = [odb](const std::string &line) { odb->push_back(line); };
    }
    const simk::RunResult r = simk::run(o);
    // EXPECT rather than ASSERT: a failed run is reported and the reset below still happens, where
    // ASSERT would return before it.
    EXPECT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    tm_reset();
}

// The const void * parameter lets one helper serve both header print procedures, which append
// their lines to the list they are given.
Lines print_lines(void (*print)(const void *, PrgT_List *), const void *rec) {
    PrgT_List *list = prim_prg_list_create();
    print(rec, list);
    return mt::take_lines(list);
}

class WlanSupport : public mt::FreshLibrary {};

// Fresh headers are all zero; their prints show one line per field, with
// each line's own spacing and the duration in six decimals.
TEST_F(WlanSupport, FreshHeadersPrintEveryField) {
    // Filled inside the simulation and compared after it, so the expected text below is checked
    // against copies of the lines and not against live records.
    Lines data, control, data_set, control_set;
    run_in_sim([&] {
        WlanT_Data_Header_Fields *d = wlan_mac_pk_dhstruct_create();
        WlanT_Control_Header_Fields *c = wlan_mac_pk_chstruct_create();
        const WlanT_Data_Header_Fields zero_d{};
        const WlanT_Control_Header_Fields zero_c{};
        // Comparing raw bytes and not field by field means that a field added to the record later
        // is covered without a change here.
        EXPECT_EQ(std::memcmp(d, &zero_d, sizeof zero_d), 0);
        EXPECT_EQ(std::memcmp(c, &zero_c, sizeof zero_c), 0);
        data = print_lines(wlan_mac_pk_data_header_pkprint, d);
        control = print_lines(wlan_mac_pk_control_header_pkprint, c);
        *d = WlanT_Data_Header_Fields{1, 1, 1, 0, 1, 0.000314, -1, 7, 0, 2, 4095, 0};
        *c = WlanT_Control_Header_Fields{0, 1, 0, 12.5, 3, 9};
        // The records were just refilled by position, in the order the fields are printed, so
        // entry n of the initialiser shows up as line n: 0.000314 is entry 5 and is expected in
        // data_set[5], 4095 is entry 10 and is expected in data_set[10]. Reordering the struct's
        // fields would break this match.
        data_set = print_lines(wlan_mac_pk_data_header_pkprint, d);
        control_set = print_lines(wlan_mac_pk_control_header_pkprint, c);
        wlan_mac_pk_dhstruct_destroy(d);
        wlan_mac_pk_chstruct_destroy(c);
    });
    EXPECT_EQ(data, (Lines{
                        "      more_frag           int         0               (1)",
                        "      retry               int         0               (1)",
                        "      order               int         0               (1)",
                        "      tods               int         0               (1)",
                        "      fromds               int         0               (1)",
                        "      duration            double         0.000000        (16)",
                        "      address1            int         0               (48)",
                        "      address2            int       0               (48)",
                        "      address3            int       0               (48)",
                        "      fragment_number     int       0               (32)",
                        "      sequence_number     int       0               (96)",
                        "      address4 (omitted)  int       0               (0)",
                    }));
    EXPECT_EQ(control, (Lines{
                           "      more_frag           int         0               (1)",
                           "      retry               int         0               (1)",
                           "      order               int         0               (1)",
                           "      duration            double         0.000000        (16)",
                           "     rx_addr              int         0               (48)",
                           "      tx_addr             int       0               (48)",
                       }));
    // The size is asserted first because the vector stays empty if body never ran, and the
    // indexing below would then run off its end.
    ASSERT_EQ(data_set.size(), 12u);
    EXPECT_EQ(data_set[4], "      fromds               int         1               (1)");
    EXPECT_EQ(data_set[5], "      duration            double         0.000314        (16)");
    // The value is padded on the right to 16 characters, so the width in brackets keeps its
    // column: "-1" is followed by 14 spaces where "0" had 15.
    EXPECT_EQ(data_set[6], "      address1            int         -1              (48)");
    EXPECT_EQ(data_set[10], "      sequence_number     int       4095            (96)");
    ASSERT_EQ(control_set.size(), 6u);
    EXPECT_EQ(control_set[3], "      duration            double         12.500000       (16)");
    EXPECT_EQ(control_set[5], "      tx_addr             int       9               (48)");
}

// A copy of a frame has a header of its own: a retransmission's retry bit
// leaves the stored frame's header alone. Records go back to their pools
// with their frames.
TEST_F(WlanSupport, CopiedFrameCarriesItsOwnHeader) {
    run_in_sim([] {
        struct Case {
            const char *format;
            std::function<void *()> create;
            PrimT_Fd_Copy_Proc copy;
            PrimT_Fd_Free_Proc free;
            size_t size;
            // A pointer to the global handle and not its value: this table is built before the
            // first create, when the pool does not exist yet.
            Pmohandle *pool;
        };
        const std::vector<Case> cases = {
            {WlanC_Data_Format, [] { return static_cast<void *>(wlan_mac_pk_dhstruct_create()); },
             wlan_mac_pk_dhstruct_copy, wlan_mac_pk_dhstruct_destroy, sizeof(WlanT_Data_Header_Fields),
             &WlanI_Data_Header_Pool},
            {WlanC_Control_Format, [] { return static_cast<void *>(wlan_mac_pk_chstruct_create()); },
             wlan_mac_pk_chstruct_copy, wlan_mac_pk_chstruct_destroy, sizeof(WlanT_Control_Header_Fields),
             &WlanI_Control_Header_Pool},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.format);
            void *rec = c.create();
            ASSERT_NE(*c.pool, nullptr);
            // Counted after the create, so rec is already included. If the count is 1 here, it is
            // 2 once the copy exists and 0 after both packets are destroyed.
            const int pooled0 = prim_prg_pmo_in_use(*c.pool);
            Packet *stored = prim_pk_create_fmt(c.format);
            // From here the packet owns rec and releases it through c.free, so the test never
            // frees it directly. The copy procedure given here is what prim_pk_copy() needs to
            // duplicate the record instead of sharing it.
            ASSERT_EQ(prim_pk_nfd_set(stored, "Wlan Header", rec, c.copy, c.free, c.size), -1);
            Packet *copy = prim_pk_copy(stored);
            EXPECT_EQ(prim_prg_pmo_in_use(*c.pool), pooled0 + 1);
            // Viewing the header as an int array lets one loop handle both record types. It relies
            // on both structs starting with the ints more_frag and retry.
            int *copy_hdr = nullptr, *stored_hdr = nullptr;
            ASSERT_EQ(prim_pk_nfd_access(copy, "Wlan Header", &copy_hdr), -1);
            ASSERT_EQ(prim_pk_nfd_access(stored, "Wlan Header", &stored_hdr), -1);
            ASSERT_NE(copy_hdr, stored_hdr);
            copy_hdr[1] = 1;  // retry: the second int of both records
            EXPECT_EQ(stored_hdr[1], 0);
            prim_pk_destroy(copy);
            prim_pk_destroy(stored);
            // One below the starting count: the copy's record and rec itself have both gone back.
            EXPECT_EQ(prim_prg_pmo_in_use(*c.pool), pooled0 - 1);
        }
    });
}

// The first data header of a simulation defines its pool and print
// procedure (the packet print shows the header); a simulation without
// control frames defines neither of theirs.
TEST_F(WlanSupport, PoolsAndPrintsAreDefinedByTheFirstCreateOfEachSimulation) {
    // This run leaves a control pool behind, which gives the checks at the start of the next run
    // something to detect if the reset did not happen.
    run_in_sim([] { wlan_mac_pk_chstruct_destroy(wlan_mac_pk_chstruct_create()); });
    Lines odb;
    size_t before_print = 0;
    run_in_sim(
        [&] {
            EXPECT_EQ(WlanI_Data_Header_Defined, 0);
            EXPECT_EQ(WlanI_Control_Header_Defined, 0) << "the last simulation's control pool is not this one's";
            WlanT_Data_Header_Fields *h = wlan_mac_pk_dhstruct_create();
            EXPECT_EQ(WlanI_Data_Header_Defined, 1);
            const Pmohandle pool = WlanI_Data_Header_Pool;
            EXPECT_NE(pool, nullptr);
            h->sequence_number = 321;
            Packet *pk = prim_pk_create_fmt(WlanC_Data_Format);
            prim_pk_nfd_set(pk, "Wlan Header", h, wlan_mac_pk_dhstruct_copy, wlan_mac_pk_dhstruct_destroy, sizeof *h);
            // The first record is still held by pk, so this create has to take a second one while
            // the pool is in use.
            wlan_mac_pk_dhstruct_destroy(wlan_mac_pk_dhstruct_create());
            EXPECT_EQ(WlanI_Data_Header_Pool, pool) << "later creates reuse the pool";
            // Marks where the packet's print begins, so that debugger lines from earlier in the
            // run cannot satisfy the search below.
            before_print = odb.size();
            prim_pk_print(pk);
            prim_pk_destroy(pk);
            EXPECT_EQ(WlanI_Control_Header_Defined, 0);
            EXPECT_EQ(WlanI_Control_Header_Pool, nullptr);
        },
        &odb);
    bool found = false;
    for (size_t i = before_print; i < odb.size(); i++)
        found = found || odb[i].find("      sequence_number     int       321             (96)") != std::string::npos;
    EXPECT_TRUE(found) << "the packet print shows the data header";
}

// A data frame is 256 bits besides its body; control frames get their
// size from the MAC, their fields add none.
TEST_F(WlanSupport, FrameSizes) {
    run_in_sim([] {
        Packet *data = prim_pk_create_fmt(WlanC_Data_Format);
        prim_pk_nfd_set(data, "Type", WlanC_Data);
        prim_pk_nfd_set(data, "Accept", 1);
        prim_pk_nfd_set(data, "Data Packet ID", 17);
        WlanT_Data_Header_Fields *h = wlan_mac_pk_dhstruct_create();
        prim_pk_nfd_set(data, "Wlan Header", h, wlan_mac_pk_dhstruct_copy, wlan_mac_pk_dhstruct_destroy, sizeof *h);
        // Four fields are set by now and the total is still the constant. The widths shown by the
        // header's print add up to 293 bits, so they are display text and not the source of this
        // size.
        EXPECT_EQ(prim_pk_total_size_get(data), WlanC_Data_Header_Bits);
        prim_pk_nfd_set(data, "Frame Body", prim_pk_create(1000));
        // The body adds its own 1000 bits to the 256 of the frame. The sum is a literal, so
        // changing WlanC_Data_Header_Bits means changing it too.
        EXPECT_EQ(prim_pk_total_size_get(data), 1256);
        prim_pk_destroy(data);

        Packet *ctl = prim_pk_create_fmt(WlanC_Control_Format);
        prim_pk_nfd_set(ctl, "Type", WlanC_Rts);
        prim_pk_nfd_set(ctl, "Accept", 1);
        WlanT_Control_Header_Fields *c = wlan_mac_pk_chstruct_create();
        prim_pk_nfd_set(ctl, "Wlan Header", c, wlan_mac_pk_chstruct_copy, wlan_mac_pk_chstruct_destroy, sizeof *c);
        // The sizeof passed with the header is the record's size in memory and does not count
        // towards the packet's bits, so the total is still 0 with all three fields set.
        EXPECT_EQ(prim_pk_total_size_get(ctl), 0);
        prim_pk_destroy(ctl);
    });
}

}  // namespace
