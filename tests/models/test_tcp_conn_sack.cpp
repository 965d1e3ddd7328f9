// test_tcp_conn_sack.cpp: selective acknowledgement on a connection
// record: the receiver's list of out-of-order blocks and the option it
// sends, the sender's scoreboard of reported blocks with its estimate of
// octets in flight, and the choice of the holes to resend.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tcp_conn_record.h"

namespace {

using tcprec::Conn;
using tcprec::with_record;

class TcpSackRecord : public mt::FreshLibrary {};

// A half-open range of sequence numbers, start included and end not. It serves for list blocks,
// for option blocks and for the holes expected back. Nothing here enforces start before end: the
// wrap case and the ignored blocks rely on being able to write an end that is numerically lower.
struct Range {
    TcpT_Seq start, end;
};

// "start-end" per block, in list order.
std::string list_text(const TcpT_Sacklist *sl) {
    // Stays empty for an empty list, so a case can expect "" when no block is left. The same test
    // for emptiness below puts the blank only in front of the second and later blocks.
    std::string out;
    for (int i = 0; i < prim_prg_list_size(sl->blocks); ++i) {
        const auto *b = static_cast<const TcpT_Sackblock *>(prim_prg_list_access(sl->blocks, i));
        out += (out.empty() ? "" : " ") + std::to_string(b->start) + "-" + std::to_string(b->end);
    }
    return out;
}

// "start-end/retran_end" per entry, in order.
std::string board_text(const TcpT_Scoreboard *sb) {
    std::string out;
    for (int i = 0; i < prim_prg_list_size(sb->entries); ++i) {
        const auto *e = static_cast<const TcpT_Scoreboard_Entry *>(prim_prg_list_access(sb->entries, i));
        out += (out.empty() ? "" : " ") + std::to_string(e->start) + "-" + std::to_string(e->end) + "/" +
               std::to_string(e->retran_end);
    }
    return out;
}

// Writes entries straight into the scoreboard, past the update code, to give a test an exact
// starting state. Nothing is sorted or checked, so the caller must list entries in sequence order,
// without overlaps. The connection needs sack_on() first, because scoreboard_ptr is null without
// it.
void board_set(Conn &k, const std::vector<TcpT_Scoreboard_Entry> &entries) {
    for (const auto &e : entries) {
        // Entries come from the connection's own entry pool, not the general heap, because the
        // code under test also releases them there; StructuresLife counts that pool down to zero.
        auto *rec = static_cast<TcpT_Scoreboard_Entry *>(prim_prg_pmo_alloc(k.rec.scoreboard_entry_pmh));
        *rec = e;
        prim_prg_list_insert(k.rec.scoreboard_ptr->entries, rec, PRGC_LISTPOS_TAIL);
    }
}

// Feeds the blocks to the scoreboard as one incoming option, in the order given. That order need
// not follow sequence numbers: {5000, 6000} before {3000, 4000} still has to end up as a sorted
// board.
void option_enter(Conn &k, const std::vector<Range> &blocks) {
    TcpT_Sack_Option *opt = tcp_sack_option_create((int)blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) opt->blocks[i] = {blocks[i].start, blocks[i].end};
    with_record(k.rec, [opt] { tcp_scoreboard_update_sack(opt); });
}

// The receiver's list: a new block goes to the head and swallows the
// blocks it overlaps or touches; an advancing rcv_nxt removes the blocks
// it reaches, reneging on one it cuts into.
TEST_F(TcpSackRecord, ReceiverList) {
    static const struct {
        const char *what;
        std::vector<Range> blocks;
        // Wider than a sequence number, so that -1 can mean "no update" without taking a value
        // away from the 32-bit range.
        long long rcv_nxt;  // -1: none
        const char *list;
    } cases[] = {
        {"touching blocks join", {{2000, 3000}, {3000, 4000}}, -1, "2000-4000"},
        {"a later block is the head", {{2000, 3000}, {3000, 4000}, {5000, 6000}}, -1, "5000-6000 2000-4000"},
        {"a block bridging two", {{2000, 3000}, {4000, 5000}, {3000, 4000}}, -1, "2000-5000"},
        {"overlapping", {{2000, 3000}, {2500, 3500}}, -1, "2000-3500"},
        {"across the wrap", {{4294967000u, 4294967200u}, {4294967200u, 100}}, -1, "4294967000-100"},
        {"rcv_nxt inside a block: reneged", {{2000, 4000}, {5000, 6000}}, 2500, "5000-6000"},
        {"rcv_nxt at a block's end", {{2000, 4000}, {5000, 6000}}, 4000, "5000-6000"},
        {"rcv_nxt at a block's start: kept", {{2000, 4000}, {5000, 6000}}, 2000, "5000-6000 2000-4000"},
    };
    tcprec::Run r = tcprec::run(
        [] {
            for (const auto &c : cases) {
                SCOPED_TRACE(c.what);
                Conn k;
                // Must come before any list call: the list and the scoreboard are created only for
                // a connection that uses SACK.
                k.sack_on();
                // The text searched for after the run is trace output, so the trace has to be on
                // for this record as well as for the "tcp" label passed to the run.
                k.rec.tcp_extns_trace_active = 1;
                with_record(k.rec, [&] {
                    // Entry order matters, as the newest block takes the head. With 2000-3000,
                    // 3000-4000 and 5000-6000 the first two join to 2000-4000, then 5000-6000 goes
                    // in front of it. In the wrap case the end, 100, is numerically below the
                    // start, so a plain integer comparison would go wrong.
                    for (const Range &b : c.blocks) tcp_sacklist_update_block(b.start, b.end);
                    // With blocks 2000-4000 and 5000-6000, an rcv_nxt of 2000 only touches the
                    // first block's start and removes nothing, 4000 reaches its end and removes it
                    // quietly, and 2500 falls inside and drops the whole block, including the
                    // octets from 2500 to 4000 that were already reported.
                    if (c.rcv_nxt >= 0) tcp_sacklist_update_newack((TcpT_Seq)c.rcv_nxt);
                });
                EXPECT_EQ(list_text(k.rec.sacklist_ptr), c.list);
                with_record(k.rec, tcp_sacklist_clear);
                EXPECT_EQ(list_text(k.rec.sacklist_ptr), "");
            }
        },
        {"tcp"});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    // Counted over all cases together. Only the one with rcv_nxt 2500 cuts into a block, so a
    // second message would mean that reaching a block's start or end is wrongly taken for
    // reneging.
    int reneged = 0;
    for (const auto &l : r.odb)
        reneged += l.find("Data receiver is reneging on data previously SACKed") != std::string::npos;
    EXPECT_EQ(reneged, 1);
    const std::string odb = kt::joined(r.odb);
    for (const char *line : {"***** Selective Acknowledgment List *****", "start: 5000; end: 6000",
                             "Updating SACK list due to advancing rcv_nxt: 2500.", "Clearing the SACK list."})
        EXPECT_NE(odb.find(line), std::string::npos) << line << "\n" << odb;
}

// The option carries the list's first four blocks in list order, 64 bits
// each; the peer takes it out of the segment whole.
TEST_F(TcpSackRecord, OptionOutAndIn) {
    static const struct {
        int blocks;
        // The smaller of the list's length and four, the most blocks one option takes here.
        int in_option;
    } cases[] = {{6, 4}, {2, 2}, {0, 0}};
    tcprec::Run r = tcprec::run(
        [] {
            for (const auto &c : cases) {
                SCOPED_TRACE(std::to_string(c.blocks) + " blocks");
                Conn k;
                k.sack_on();
                Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
                // Taken before the option is set, so the check below sees only its growth: 4
                // blocks add 256 bits, 2 add 128, and an empty list must add none.
                const Pk_Size before = prim_pk_total_size_get(seg);
                TcpT_Sack_Option *got = nullptr;
                with_record(k.rec, [&] {
                    // Blocks 2000-2100, 3000-3100, ...; the last one heads the list.
                    for (int i = 0; i < c.blocks; ++i) tcp_sacklist_update_block(2000 + 1000 * i, 2100 + 1000 * i);
                    tcp_sackoption_set(seg);
                    EXPECT_EQ(prim_pk_total_size_get(seg), before + (Pk_Size)c.in_option * 64);
                    got = tcp_sackoption_get(seg);
                });
                // Reading the option removes it from the packet, so a second read would find
                // nothing. With an empty list the field was never set, and the same check holds.
                EXPECT_FALSE(prim_pk_nfd_is_set(seg, TcpC_Seg_Sack_Option_Field));
                if (c.in_option == 0) {
                    EXPECT_EQ(got, nullptr);
                } else {
                    ASSERT_NE(got, nullptr);
                    ASSERT_EQ(got->block_count, c.in_option);
                    for (int i = 0; i < c.in_option; ++i) {
                        // Blocks were added in rising order and the newest leads, so the option
                        // counts down. With 6 blocks, i = 0 gives 2000 + 1000 * 5 = 7000 and i = 3
                        // gives 4000; the two oldest, 3000 and 2000, are left out.
                        EXPECT_EQ(got->blocks[i].left_edge, (TcpT_Seq)(2000 + 1000 * (c.blocks - 1 - i)));
                        EXPECT_EQ(got->blocks[i].right_edge, (TcpT_Seq)(2100 + 1000 * (c.blocks - 1 - i)));
                    }
                    // Once taken out of the segment the option belongs to the caller, and
                    // destroying the packet would not release it.
                    tcp_sack_option_destroy(got);
                }
                prim_pk_destroy(seg);
            }
        },
        {"tcp"});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    int warned = 0;
    for (const auto &l : r.odb) warned += l.find("Unable to set SACK option in outgoing packet.") != std::string::npos;
    EXPECT_EQ(warned, 1) << "for the empty list";
}

// Reported blocks enter the scoreboard: added, inserted, merged or
// ignored; in recovery each newly reported octet leaves pipe. snd_una is
// 1000.
TEST_F(TcpSackRecord, ScoreboardTakesBlocks) {
    static const struct {
        const char *what;
        // Each entry is {start, end, retran_end}. The last value tells how far the hole in front
        // of the entry has been resent; with nothing resent it equals the hole's start, which is
        // snd_una (1000) for the first entry and the previous entry's end for a later one.
        std::vector<TcpT_Scoreboard_Entry> entries;
        int recovery;
        std::vector<Range> blocks;
        const char *board;
        int pipe_change;
        // Becomes 1 only in the two cases where a block enters an empty scoreboard and so opens
        // the first hole.
        int more_retran;
    } cases[] = {
        {"the first block", {}, 0, {{3000, 4000}}, "3000-4000/1000", 0, 1},
        {"between two entries",
         {{3000, 4000, 1000}, {6000, 7000, 4000}},
         0,
         {{4500, 5000}},
         "3000-4000/1000 4500-5000/4000 6000-7000/5000",
         0,
         0},
        {"across both gaps: one entry",
         {{3000, 4000, 1000}, {6000, 7000, 4000}},
         0,
         {{3500, 6500}},
         "3000-7000/1000",
         0,
         0},
        {"stretching an entry moves the next hole's start",
         {{3000, 4000, 1000}, {6000, 7000, 4000}},
         0,
         {{3500, 5000}},
         "3000-5000/1000 6000-7000/5000",
         0,
         0},
        {"lowering an entry's start below its resent part",
         {{3000, 4000, 3000}},
         0,
         {{2500, 3200}},
         "2500-4000/2500",
         0,
         0},
        {"before the first entry", {{3000, 4000, 1000}}, 0, {{1500, 2000}}, "1500-2000/1000 3000-4000/1000", 0, 0},
        {"after the last entry", {{3000, 4000, 1000}}, 0, {{5000, 6000}}, "3000-4000/1000 5000-6000/4000", 0, 0},
        {"inside an entry", {{3000, 4000, 1000}}, 1, {{3200, 3800}}, "3000-4000/1000", 0, 0},
        {"in recovery, both sides of an entry", {{3000, 4000, 1000}}, 1, {{2800, 4200}}, "2800-4200/1000", -400, 0},
        {"in recovery, a new entry",
         {{3000, 4000, 1000}},
         1,
         {{5000, 6000}},
         "3000-4000/1000 5000-6000/4000",
         -1000,
         0},
        {"in recovery, merging across a gap counts the absorbed entry back",
         {{3000, 4000, 1000}, {6000, 7000, 4000}},
         1,
         {{3500, 6500}},
         "3000-7000/1000",
         -2500 + 1000,
         0},
        {"ignored: below snd_una, at snd_una, empty, reversed",
         {},
         0,
         {{500, 900}, {1000, 1500}, {2000, 2000}, {2500, 2000}},
         "",
         0,
         0},
        {"several blocks in option order", {}, 0, {{5000, 6000}, {3000, 4000}}, "3000-4000/1000 5000-6000/1000", 0, 1},
    };
    tcprec::Run r = tcprec::run([] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Conn k(8000);
            k.sack_on();
            board_set(k, c.entries);
            // Outside recovery, recovery_end stays at its initial value, equal to snd_una. Moving
            // it to 9000 is what makes the record count as recovering, and only then may newly
            // reported octets change pipe.
            if (c.recovery) k.rec.scoreboard_ptr->recovery_end = 9000;
            k.rec.pipe = 5000;
            option_enter(k, c.blocks);
            // The retran_end values have to follow the blocks. Stretching 3000-4000 to 5000 moves
            // the next entry's value from 4000 to 5000, since its hole now starts there; lowering
            // an entry's start from 3000 to 2500 pulls its value down to 2500, as it may not lie
            // past the start.
            EXPECT_EQ(board_text(k.rec.scoreboard_ptr), c.board);
            // Only octets not reported before count. For 2800-4200 over the entry 3000-4000 that
            // is 200 below and 200 above, so pipe goes from 5000 to 4600; a block inside an entry
            // leaves it alone.
            EXPECT_EQ(k.rec.pipe, 5000 + c.pipe_change);
            EXPECT_EQ(k.rec.scoreboard_ptr->more_retran, c.more_retran);
        }
    });
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
}

// A cumulative acknowledgement trims the scoreboard, or clears it when the
// recovery is over or the acknowledgement ends inside a reported block.
TEST_F(TcpSackRecord, ScoreboardTakesCumulativeAck) {
    static const struct {
        const char *what;
        std::vector<TcpT_Scoreboard_Entry> entries;
        // More than three duplicates, together with an acknowledgement at the recovery's end,
        // select the full clearing, which leaves pipe as it is. With exactly three the entries are
        // trimmed instead, and pipe drops.
        int dup_ack_cnt;
        // An acknowledgement beyond last_retran allows resends again if entries remain: 3000
        // against 2000 gives more_retran 1, against 6000 gives 0. Equality, 2000 against 2000, is
        // not enough.
        TcpT_Seq last_retran, ack;
        const char *board;
        // Apart from the finished recovery, pipe falls by the same 2000 for acknowledgements of
        // 2000, 3000, 3500 and 9000. It is a fixed step for each acknowledgement, not the number
        // of octets acknowledged.
        int more_retran, pipe_change;
    } cases[] = {
        {"recovery over after more than three duplicates", {{3000, 4000, 1000}}, 4, 9000, 9000, "", 0, 0},
        {"inside a reported block", {{3000, 4000, 1000}}, 0, 2000, 3500, "", 0, -2000},
        {"past the first entry and the last resend",
         {{2000, 3000, 1000}, {4000, 5000, 3000}},
         0,
         2000,
         3000,
         "4000-5000/3000",
         1,
         -2000},
        {"past the first entry, short of the last resend",
         {{2000, 3000, 1000}, {4000, 5000, 3000}},
         0,
         6000,
         3000,
         "4000-5000/3000",
         0,
         -2000},
        {"short of the first entry: its hole starts at the ack",
         {{3000, 4000, 1000}},
         0,
         2000,
         2000,
         "3000-4000/2000",
         0,
         -2000},
        {"three duplicates only: trimmed, not cleared", {{3000, 4000, 1000}}, 3, 9000, 9000, "", 0, -2000},
    };
    tcprec::Run r = tcprec::run([] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Conn k(8000);
            k.sack_on();
            board_set(k, c.entries);
            TcpT_Scoreboard *sb = k.rec.scoreboard_ptr;
            sb->recovery_end = 9000;
            sb->last_retran = c.last_retran;
            k.rec.dup_ack_cnt = c.dup_ack_cnt;
            k.rec.pipe = 5000;
            // Moved by hand before the call, because only the scoreboard's part of handling an
            // acknowledgement runs here and snd_una would otherwise still be 1000.
            k.rec.snd_una = c.ack;
            with_record(k.rec, [&] { tcp_scoreboard_update_newack(c.ack); });
            EXPECT_EQ(board_text(sb), c.board);
            EXPECT_EQ(sb->more_retran, c.more_retran);
            EXPECT_EQ(k.rec.pipe, 5000 + c.pipe_change);
            // Picks out the finished recovery: its board is empty and pipe is unchanged. The two
            // other cases that end with an empty board lower pipe by 2000, so they do not enter
            // here.
            if (c.board[0] == '\0' && c.pipe_change == 0) {
                EXPECT_EQ(sb->recovery_end, c.ack);
                EXPECT_EQ(sb->last_retran, c.ack);
            }
        }
    });
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
}

// With snd_una 1000, one entry [2000, 3000), the recovery to 5000 and 500
// octets allowed each time, the holes come in sequence order, first the
// one before the entry, then the rest up to the recovery's end; the last
// one ends the resends.
TEST_F(TcpSackRecord, HolesToResend) {
    tcprec::Run r = tcprec::run(
        [] {
            Conn k(4000);
            k.sack_on();
            k.rec.tcp_extns_trace_active = 1;
            board_set(k, {{2000, 3000, 1000}});
            TcpT_Scoreboard *sb = k.rec.scoreboard_ptr;
            sb->recovery_end = 5000;
            // Set by hand, since board_set fills in entries and leaves the flags alone.
            sb->more_retran = 1;
            // Printed before the first resend, so that the state line with last retran 1000 and
            // more retran True is in the output searched below.
            with_record(k.rec, tcp_scoreboard_print);
            // The reported octets 2000 to 3000 are skipped. Beyond the last entry there is no
            // entry to close a hole, so recovery_end is the limit there.
            const Range want[] = {{1000, 1500}, {1500, 2000}, {3000, 3500}, {3500, 4000}, {4000, 4500}, {4500, 5000}};
            for (size_t i = 0; i < std::size(want); ++i) {
                SCOPED_TRACE(i);
                TcpT_Sackblock *hole = nullptr;
                with_record(k.rec, [&] { hole = tcp_scoreboard_find_retransmission(500); });
                ASSERT_NE(hole, nullptr);
                EXPECT_EQ(hole->start, want[i].start);
                EXPECT_EQ(hole->end, want[i].end);
                EXPECT_EQ(sb->last_retran, want[i].end);
                EXPECT_EQ(sb->more_retran, i + 1 < std::size(want) ? 1 : 0);
                // Each resend puts its octets back in flight: pipe starts at 0 here and reaches
                // 3000 after the sixth hole.
                EXPECT_EQ(k.rec.pipe, 500 * (int)(i + 1));
                // The hole is handed over to the caller, who must free it.
                prim_prg_mem_free(hole);
            }
            // retran_end stops at the entry's start even though resends went on to 5000; progress
            // past the last entry is held in last_retran alone.
            EXPECT_EQ(board_text(sb), "2000-3000/2000");
            TcpT_Sackblock *none = nullptr;
            with_record(k.rec, [&] { none = tcp_scoreboard_find_retransmission(500); });
            EXPECT_EQ(none, nullptr) << "nothing left to resend";
            with_record(k.rec, tcp_scoreboard_clear);
            EXPECT_EQ(board_text(sb), "");
            // Clearing puts both marks back on snd_una, still 1000 here, which also ends the
            // recovery.
            EXPECT_EQ(sb->recovery_end, 1000u);
            EXPECT_EQ(sb->last_retran, 1000u);
        },
        {"tcp"});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    const std::string odb = kt::joined(r.odb);
    for (const char *line : {"***** Scoreboard *****", "Last retran 1000; Recovery end 5000; More retran True",
                             "start: 2000; end: 3000; retran_end: 1000",
                             "Last retran 5000; Recovery end 5000; "
                             "More retran False",
                             "Updated the scoreboard to account for new retransmission.", "Cleared the scoreboard."})
        EXPECT_NE(odb.find(line), std::string::npos) << line << "\n" << odb;
}

// The structures exist only with SACK in use, and freeing them twice (in
// CLOSED and at the process's end) is harmless.
TEST_F(TcpSackRecord, StructuresLife) {
    tcprec::Run r = tcprec::run([] {
        Conn plain;
        // Initializing without sack_on() must leave the pointer null and the valid flag 0, so
        // other code can tell from them that there is nothing to use.
        with_record(plain.rec, tcp_sack_initialize);
        EXPECT_EQ(plain.rec.scoreboard_ptr, nullptr);
        EXPECT_EQ(plain.rec.tcp_scoreboard_and_sacklist_ptr_valid, 0);
        Conn k(3000);
        k.sack_on();
        ASSERT_NE(k.rec.scoreboard_ptr, nullptr);
        EXPECT_EQ(k.rec.tcp_scoreboard_and_sacklist_ptr_valid, 1);
        EXPECT_EQ(k.rec.scoreboard_ptr->recovery_end, 1000u);
        board_set(k, {{2000, 3000, 1000}});
        with_record(k.rec, [] { tcp_sacklist_update_block(7000, 8000); });
        // One object in each pool shows that the entry and the block were really allocated there;
        // without this, the zero counts after the free would prove nothing.
        EXPECT_EQ(prim_prg_pmo_in_use(prim_prg_pmo_lookup(TcpC_Scoreboard_Entry_Pool)), 1);
        EXPECT_EQ(prim_prg_pmo_in_use(prim_prg_pmo_lookup(TcpC_Sackblock_Pool)), 1);
        with_record(k.rec, tcp_sack_memory_free);
        EXPECT_EQ(k.rec.scoreboard_ptr, nullptr);
        EXPECT_EQ(k.rec.sacklist_ptr, nullptr);
        EXPECT_EQ(k.rec.tcp_scoreboard_and_sacklist_ptr_valid, 0);
        EXPECT_EQ(prim_prg_pmo_in_use(prim_prg_pmo_lookup(TcpC_Scoreboard_Entry_Pool)), 0);
        EXPECT_EQ(prim_prg_pmo_in_use(prim_prg_pmo_lookup(TcpC_Sackblock_Pool)), 0);
    });
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
}

// ---- over the network ----

class TcpSackLive : public mt::FreshLibrary {};

// Two segments lost in one window are both resent in the one recovery the
// third duplicate starts, driven by the peer's SACK blocks: the first at
// once, the second as soon as the estimate in flight allows, without a
// timeout, and the peer rebuilds every packet. Without SACK the second
// loss waits for the timeout.
TEST_F(TcpSackLive, TwoLossesRecoveredWithoutTimeout) {
    const struct {
        const char *what;
        int sack;
        int timeouts;
    } cases[] = {{"SACK", 1, 0}, {"no SACK", 0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Lost: the ninth and the twelfth data segments.
        tcprec::NetRun r = tcprec::net_run(c.sack ? "\"Selective ACK (SACK)\": 1" : "", tcprec::mixed_sends(),
                                           tcprec::receiver("11 14", c.sack), {}, c.sack, 30.0);
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        const std::string flow = testing::PrintToString(r.data_segments());
        EXPECT_EQ(r.odb_count("Fast Retransmit Threshold Reached"), 1) << flow;
        EXPECT_EQ(r.odb_count("Retransmission Timeout Expired"), c.timeouts) << flow;
        EXPECT_EQ(r.packets(), tcprec::mixed_packets());
        // The remaining checks hold only with SACK; without it the second loss is resent after the
        // timeout, so its pattern differs.
        if (!c.sack) continue;
        // Resent: the first loss whole at the third duplicate, then the
        // second one's octets as the estimate in flight lets them go.
        std::vector<tcprec::PeerSeg> resent;
        // Highest starting sequence number of the data seen so far. Starting at -1 keeps a first
        // segment with number 0 from counting as resent.
        int highest = -1;
        for (const auto &s : r.segments()) {
            // Segments without data can repeat a sequence number without being resends, so they
            // are passed over.
            if (s.payload == 0) continue;
            if ((int)s.seq <= highest) resent.push_back(s);
            highest = std::max(highest, (int)s.seq);
        }
        ASSERT_FALSE(resent.empty());
        EXPECT_EQ(resent[0].seq, 8000u);
        EXPECT_EQ(resent[0].payload, 1000);
        // The second loss may come back in several pieces, so their payloads are summed. A total
        // of exactly 1000 shows that the whole segment was resent and no part of it twice.
        int second = 0;
        for (const auto &s : resent) second += s.seq >= 11000 && s.seq < 12000 ? s.payload : 0;
        EXPECT_EQ(second, 1000) << flow;
    }
}

}  // namespace
