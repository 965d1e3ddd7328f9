/*
 * tcp_conn_sack.cpp: selective acknowledgement of a connection
 * (tcp_conn_v3.h). The receiver keeps a list of the out-of-order blocks it
 * holds and reports the most recent ones in the "SACK Option" of its
 * segments; the sender keeps a scoreboard of the blocks the peer
 * reported, estimates the octets in flight (pipe) and picks the next hole
 * to resend while a recovery is under way.
 *
 * Scoreboard entries and list blocks come from the pools "Scoreboard
 * Entry" and "Sackblock"; a hole handed to the send path is a "Sackblock"
 * the caller frees.
 */
#include <cstdio>

#include "tcp_conn_v3.h"

namespace {

using Sv = TcpT_Conn_Sv;
using Entry = TcpT_Scoreboard_Entry;
using Block = TcpT_Sackblock;

int tcp_sack_trace_on(const Sv *sv) { return sv->tcp_extns_trace_active; }

void tcp_sack_trace(const Sv *sv, const char *line) {
    if (tcp_sack_trace_on(sv)) prim_prg_odb_print_major(line, (const char *)NULL);
}

// Comparison goes through tcp_seq_lt because TCP sequence numbers wrap round; a plain < would pick
// the wrong one near the wrap.
TcpT_Seq tcp_seq_min(TcpT_Seq a, TcpT_Seq b) { return tcp_seq_lt(a, b) ? a : b; }
TcpT_Seq tcp_seq_max(TcpT_Seq a, TcpT_Seq b) { return tcp_seq_gt(a, b) ? a : b; }

// An entry stands for a held range [start, end) plus the state of the hole just before it:
// [retran_end, start) is the part still to be resent. With start 1000 and retran_end 400, 600
// octets are open.
Entry *tcp_entry_new(Sv *sv, TcpT_Seq start, TcpT_Seq end, TcpT_Seq retran_end) {
    Entry *e = static_cast<Entry *>(prim_prg_pmo_alloc(sv->scoreboard_entry_pmh));
    if (e == NULL) tcp_conn_error("Unable to allocate a scoreboard entry.", NULL, NULL);
    *e = Entry{start, end, retran_end};
    return e;
}

// The block belongs to whoever receives it, a list or the caller of
// tcp_scoreboard_find_retransmission, and goes back through prim_prg_mem_free.
Block *tcp_block_new(Sv *sv, TcpT_Seq start, TcpT_Seq end) {
    Block *b = static_cast<Block *>(prim_prg_pmo_alloc(sv->sackblock_pmh));
    if (b == NULL) tcp_conn_error("Unable to allocate a SACK block.", NULL, NULL);
    *b = Block{start, end};
    return b;
}

Entry *tcp_entry_at(const TcpT_Scoreboard *sb, int i) {
    return static_cast<Entry *>(prim_prg_list_access(sb->entries, i));
}

Block *tcp_block_at(const TcpT_Sacklist *sl, int i) {
    return static_cast<Block *>(prim_prg_list_access(sl->blocks, i));
}

// Frees the elements but keeps the list itself, so that the clearing routines can go on using it.
void tcp_list_empty(PrgT_List *list) {
    while (prim_prg_list_size(list) > 0) prim_prg_mem_free(prim_prg_list_remove(list, PRGC_LISTPOS_HEAD));
}

/* The change of pipe for octets newly reported held: only in recovery. */
void tcp_pipe_less(Sv *sv, int recovery, TcpT_Seq octets) {
    if (recovery) sv->pipe -= (int)octets;
}

/* Merges [s, e) into E, which it reaches, and absorbs the entries it then
 * covers. */
void tcp_entry_merge(Sv *sv, int i, TcpT_Seq s, TcpT_Seq e, int recovery) {
    TcpT_Scoreboard *sb = sv->scoreboard_ptr;
    Entry *E = tcp_entry_at(sb, i);
    // The block reaches below the entry, so the hole in front shrinks. Entry [500, 600) given s =
    // 400 becomes [400, 600), and in a recovery pipe falls by 100.
    if (tcp_seq_lt(s, E->start)) {
        tcp_pipe_less(sv, recovery, E->start - s);
        E->start = s;
        // retran_end must not pass start, or the hole length start - retran_end would wrap to a
        // huge count in tcp_scoreboard_find_retransmission.
        if (tcp_seq_gt(E->retran_end, E->start)) E->retran_end = E->start;
    }
    if (!tcp_seq_gt(e, E->end)) return;
    tcp_pipe_less(sv, recovery, e - E->end);
    E->end = e;
    // The index stays at i + 1 because an absorbed entry is removed and the next one moves into
    // its place. A follower that merely touches the new end is absorbed too, so neighbouring
    // entries stay separated by a real gap.
    while (i + 1 < prim_prg_list_size(sb->entries)) {
        Entry *F = tcp_entry_at(sb, i + 1);
        if (!tcp_seq_ge(E->end, F->start)) {
            // This follower stays separate, but its hole now begins at E's new end; octets below
            // that are held and must not be resent.
            if (tcp_seq_lt(F->retran_end, E->end)) F->retran_end = E->end;
            return;
        }
        if (recovery) sv->pipe += (int)(F->end - F->start);
        if (tcp_seq_gt(F->end, E->end)) E->end = F->end;
        prim_prg_mem_free(prim_prg_list_remove(sb->entries, i + 1));
    }
}

/* Enters one reported block [s, e) into the scoreboard. */
void tcp_scoreboard_block_enter(Sv *sv, TcpT_Seq s, TcpT_Seq e) {
    TcpT_Scoreboard *sb = sv->scoreboard_ptr;
    // Empty or inverted ranges are dropped, and so are blocks starting at or below snd_una, since
    // a peer holding the octet at snd_una would have acknowledged it cumulatively. A first entry
    // thus has a hole of at least one octet before it.
    if (!tcp_seq_lt(s, e) || !tcp_seq_gt(e, sv->snd_una) || !tcp_seq_gt(s, sv->snd_una)) return;
    const int n = prim_prg_list_size(sb->entries);
    if (n == 0) {
        prim_prg_list_insert(sb->entries, tcp_entry_new(sv, s, e, sv->snd_una), PRGC_LISTPOS_TAIL);
        sb->more_retran = 1;
        return;
    }
    const int recovery = tcp_sack_recovery_active();
    // Entries are sorted by sequence number, and those wholly below the block are skipped. With
    // [200, 300) and [500, 600) held, a report of [350, 400) goes in between, [300, 350) merges
    // into the first and [700, 800) goes to the tail.
    for (int i = 0; i < n; ++i) {
        Entry *E = tcp_entry_at(sb, i);
        const Entry *P = i > 0 ? tcp_entry_at(sb, i - 1) : E;
        // Peers repeat blocks in successive segments; a range already covered changes neither the
        // list nor pipe.
        if (tcp_seq_ge(s, E->start) && tcp_seq_le(e, E->end)) return;
        if (i == 0 && tcp_seq_lt(e, E->start)) {
            prim_prg_list_insert(sb->entries, tcp_entry_new(sv, s, e, sv->snd_una), PRGC_LISTPOS_HEAD);
        } else if (i == n - 1 && tcp_seq_gt(s, E->end)) {
            prim_prg_list_insert(sb->entries, tcp_entry_new(sv, s, e, E->end), PRGC_LISTPOS_TAIL);
        } else if (i > 0 && tcp_seq_gt(s, P->end) && tcp_seq_lt(e, E->start)) {
            /* The new hole [P.end, s) counts as not yet resent. */
            prim_prg_list_insert(sb->entries, tcp_entry_new(sv, s, e, P->end), i);
            // The old hole is split: its lower part now belongs to the new entry, and E's own hole
            // starts no earlier than e.
            if (tcp_seq_lt(E->retran_end, e)) E->retran_end = e;
        } else if (!tcp_seq_gt(s, E->end)) {
            tcp_entry_merge(sv, i, s, e, recovery);
            return;
        } else {
            continue;
        }
        // Reached after an insertion, where the whole block is new. A merge has returned before
        // this, having adjusted pipe itself.
        tcp_pipe_less(sv, recovery, e - s);
        return;
    }
}

}  // namespace

int tcp_sack_in_use(void) {
    const Sv *sv = tcp_conn_sv();
    return sv->sack_permit_sent && sv->sack_permit_rcvd;
}

// A recovery lasts while snd_una is below recovery_end. Setting recovery_end to snd_una, as
// tcp_sack_initialize and tcp_scoreboard_clear do, therefore ends it without a separate flag.
int tcp_sack_recovery_active(void) {
    const Sv *sv = tcp_conn_sv();
    return tcp_sack_in_use() && sv->scoreboard_ptr != NULL && tcp_seq_lt(sv->snd_una, sv->scoreboard_ptr->recovery_end);
}

/* ---- life of the structures ---- */

void tcp_sack_initialize(void) {
    Sv *sv = tcp_conn_sv();
    // With a scoreboard already present a repeated call changes nothing, and without agreement on
    // SACK nothing is allocated.
    if (!tcp_sack_in_use() || sv->scoreboard_ptr != NULL) return;
    sv->scoreboard_entry_pmh = prim_prg_pmo_define(TcpC_Scoreboard_Entry_Pool, sizeof(Entry), TcpC_Sack_Pool_Block);
    sv->sackblock_pmh = prim_prg_pmo_define(TcpC_Sackblock_Pool, sizeof(Block), TcpC_Sack_Pool_Block);
    TcpT_Scoreboard *sb = static_cast<TcpT_Scoreboard *>(prim_prg_mem_alloc(sizeof(TcpT_Scoreboard)));
    TcpT_Sacklist *sl = static_cast<TcpT_Sacklist *>(prim_prg_mem_alloc(sizeof(TcpT_Sacklist)));
    if (sb == NULL || sl == NULL) tcp_conn_error("Unable to allocate the SACK scoreboard and list.", NULL, NULL);
    sb->recovery_end = sb->last_retran = sv->snd_una;
    sb->more_retran = 0;
    sb->entries = prim_prg_list_create();
    sl->blocks = prim_prg_list_create();
    sv->scoreboard_ptr = sb;
    sv->sacklist_ptr = sl;
    sv->tcp_scoreboard_and_sacklist_ptr_valid = 1;
}

// Elements are freed before their list, and the list before the structure that points to it, since
// each step still reads the next one. Nulling the pointers turns a second call into a no-op and
// lets tcp_sack_initialize build afresh.
void tcp_sack_memory_free(void) {
    Sv *sv = tcp_conn_sv();
    if (sv->scoreboard_ptr != NULL) {
        tcp_list_empty(sv->scoreboard_ptr->entries);
        prim_prg_list_destroy(sv->scoreboard_ptr->entries);
        prim_prg_mem_free(sv->scoreboard_ptr);
        sv->scoreboard_ptr = NULL;
    }
    if (sv->sacklist_ptr != NULL) {
        tcp_list_empty(sv->sacklist_ptr->blocks);
        prim_prg_list_destroy(sv->sacklist_ptr->blocks);
        prim_prg_mem_free(sv->sacklist_ptr);
        sv->sacklist_ptr = NULL;
    }
    sv->tcp_scoreboard_and_sacklist_ptr_valid = 0;
}

/* ---- the option ---- */

void tcp_sackoption_set(Packet *segment) {
    // The list has its newest block at the head, so copying the first n reports the most recent
    // ones. With an empty or absent list the segment is left unchanged and a warning is given.
    const Sv *sv = tcp_conn_sv();
    const int held = sv->sacklist_ptr != NULL ? prim_prg_list_size(sv->sacklist_ptr->blocks) : 0;
    const int n = held < TcpC_Sack_Option_Max_Blocks ? held : TcpC_Sack_Option_Max_Blocks;
    TcpT_Sack_Option *option = n > 0 ? tcp_sack_option_create(n) : NULL;
    if (option == NULL) {
        tcp_conn_warn("Unable to set SACK option in outgoing packet.", NULL, NULL);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const Block *b = tcp_block_at(sv->sacklist_ptr, i);
        option->blocks[i] = {b->start, b->end};
    }
    if (!prim_pk_nfd_set(segment, TcpC_Seg_Sack_Option_Field, option, tcp_sack_option_copy, tcp_sack_option_destroy,
                         sizeof *option)) {
        tcp_sack_option_destroy(option);
        tcp_conn_warn("Unable to set SACK option in outgoing packet.", NULL, NULL);
        return;
    }
    prim_pk_total_size_set(segment, prim_pk_total_size_get(segment) + (Pk_Size)n * TcpC_Sack_Option_Block_Bits);
}

// Answers NULL when the segment has no such field. tcp_scoreboard_update_sack destroys the option
// it is given, so the result must not be used after that call.
TcpT_Sack_Option *tcp_sackoption_get(Packet *segment) {
    const Sv *sv = tcp_conn_sv();
    TcpT_Sack_Option *option = NULL;
    if (!prim_pk_nfd_get(segment, TcpC_Seg_Sack_Option_Field, &option)) return NULL;
    if (option != NULL && tcp_sack_trace_on(sv)) {
        char line[64];
        std::snprintf(line, sizeof line, "Received a SACK Option containing %d blocks.", option->block_count);
        tcp_sack_trace(sv, line);
    }
    return option;
}

/* ---- the receiver's list ---- */

void tcp_sacklist_update_block(TcpT_Seq start, TcpT_Seq end) {
    Sv *sv = tcp_conn_sv();
    TcpT_Sacklist *sl = sv->sacklist_ptr;
    if (sl == NULL) return;
    tcp_sack_trace(sv, "Updating the SACK list based on newly-received out-of-order segment.");
    Block *head = tcp_block_new(sv, start, end);
    prim_prg_list_insert(sl->blocks, head, PRGC_LISTPOS_HEAD);
    // Blocks are compared with the segment's own range, not with the growing head. That suffices
    // because the blocks already listed neither overlap nor touch each other. With [100, 200) and
    // [300, 400) listed, a segment [200, 300) absorbs both and leaves [100, 400).
    for (int i = 1; i < prim_prg_list_size(sl->blocks);) {
        const Block *b = tcp_block_at(sl, i);
        if (tcp_seq_lt(end, b->start) || tcp_seq_gt(start, b->end)) {
            ++i;
            continue;
        }
        head->start = tcp_seq_min(head->start, b->start);
        head->end = tcp_seq_max(head->end, b->end);
        prim_prg_mem_free(prim_prg_list_remove(sl->blocks, i));
    }
    if (tcp_sack_trace_on(sv)) tcp_sacklist_print();
}

void tcp_sacklist_update_newack(TcpT_Seq rcv_nxt) {
    Sv *sv = tcp_conn_sv();
    TcpT_Sacklist *sl = sv->sacklist_ptr;
    if (sl == NULL) return;
    if (tcp_sack_trace_on(sv)) {
        char line[64];
        std::snprintf(line, sizeof line, "Updating SACK list due to advancing rcv_nxt: %d.", (int)rcv_nxt);
        tcp_sack_trace(sv, line);
    }
    for (int i = 0; i < prim_prg_list_size(sl->blocks);) {
        const Block *b = tcp_block_at(sl, i);
        // Blocks ending at or below rcv_nxt are covered by the cumulative acknowledgement and need
        // no more reporting.
        if (tcp_seq_le(b->end, rcv_nxt)) {
            prim_prg_mem_free(prim_prg_list_remove(sl->blocks, i));
        } else if (tcp_seq_gt(rcv_nxt, b->start)) {
            // rcv_nxt falls inside the block, as 300 does in [200, 400), so the list and the
            // cumulative acknowledgement disagree and the block is withdrawn whole.
            tcp_sack_trace(sv, "Data receiver is reneging on data previously SACKed");
            prim_prg_mem_free(prim_prg_list_remove(sl->blocks, i));
        } else {
            ++i;
        }
    }
    if (tcp_sack_trace_on(sv)) tcp_sacklist_print();
}

void tcp_sacklist_clear(void) {
    Sv *sv = tcp_conn_sv();
    tcp_sack_trace(sv, "Clearing the SACK list.");
    if (sv->sacklist_ptr != NULL) tcp_list_empty(sv->sacklist_ptr->blocks);
}

/* ---- the sender's scoreboard ---- */

void tcp_scoreboard_update_sack(TcpT_Sack_Option *option) {
    Sv *sv = tcp_conn_sv();
    if (option == NULL) {
        tcp_conn_warn("Unable to update scoreboard based on newly-received ACK.", NULL, NULL);
        return;
    }
    if (sv->scoreboard_ptr != NULL) {
        for (int i = 0; i < option->block_count; ++i)
            tcp_scoreboard_block_enter(sv, option->blocks[i].left_edge, option->blocks[i].right_edge);
        tcp_sack_trace(sv, "Updated the scoreboard due to receipt of new SACK option.");
        if (tcp_sack_trace_on(sv)) tcp_scoreboard_print();
    }
    // The option is consumed here even when there is no scoreboard to update.
    tcp_sack_option_destroy(option);
}

void tcp_scoreboard_update_newack(TcpT_Seq ack) {
    Sv *sv = tcp_conn_sv();
    TcpT_Scoreboard *sb = sv->scoreboard_ptr;
    if (sb == NULL || prim_prg_list_size(sb->entries) == 0) return;
    if (sv->dup_ack_cnt > 3 && tcp_seq_ge(ack, sb->recovery_end)) {
        tcp_scoreboard_clear();
        return;
    }
    // Two full segments leave pipe, whatever number of octets ack covers.
    sv->pipe -= 2 * sv->snd_mss;
    int passed_last_retran = 0;
    while (prim_prg_list_size(sb->entries) > 0) {
        Entry *E = tcp_entry_at(sb, 0);
        // ack lies below this entry. Octets up to ack have arrived, so the hole shrinks from
        // below, and the sorted entries after this one need no look.
        if (!tcp_seq_ge(ack, E->start)) {
            if (tcp_seq_gt(ack, E->retran_end)) E->retran_end = ack;
            break;
        }
        // An ack equal to E->start lands here as well, although the peer claimed to hold the octet
        // at that place. The reports contradict the acknowledgement, so none of them is kept.
        if (tcp_seq_lt(ack, E->end)) {
            /* The acknowledgement ends inside a block the peer reported. */
            tcp_scoreboard_clear();
            return;
        }
        prim_prg_mem_free(prim_prg_list_remove(sb->entries, 0));
        if (tcp_seq_ge(ack, sb->last_retran)) passed_last_retran = 1;
    }
    // The ack has overtaken the last resending while entries remain above it. With last_retran
    // 300, ack 500 and entries [400, 500) and [700, 800), the hole [500, 700) becomes eligible.
    if (prim_prg_list_size(sb->entries) > 0 && passed_last_retran) sb->more_retran = 1;
    if (tcp_sack_trace_on(sv)) {
        char line[64];
        std::snprintf(line, sizeof line, "Updated the scoreboard due to receipt of ack %d.", (int)ack);
        tcp_sack_trace(sv, line);
        tcp_scoreboard_print();
    }
}

void tcp_scoreboard_clear(void) {
    Sv *sv = tcp_conn_sv();
    TcpT_Scoreboard *sb = sv->scoreboard_ptr;
    if (sb == NULL) return;
    tcp_list_empty(sb->entries);
    sb->recovery_end = sb->last_retran = sv->snd_una;
    sb->more_retran = 0;
    tcp_sack_trace(sv, "Cleared the scoreboard.");
}

// Picks the lowest hole with octets not yet resent, at most amount of them, and books it as resent
// and in flight before answering, so the caller is expected to send it. A hole [400, 1000) with
// 500 allowed yields [400, 900), and the next call [900, 1000).
TcpT_Sackblock *tcp_scoreboard_find_retransmission(int amount) {
    Sv *sv = tcp_conn_sv();
    TcpT_Scoreboard *sb = sv->scoreboard_ptr;
    if (sb == NULL || amount <= 0) return NULL;
    const TcpT_Seq allowed = (TcpT_Seq)amount;
    const int n = prim_prg_list_size(sb->entries);
    Block hole = {0, 0};
    int found = 0;
    for (int i = 0; i < n && !found; ++i) {
        Entry *E = tcp_entry_at(sb, i);
        if (E->retran_end == E->start) continue;
        found = 1;
        hole = {E->retran_end, E->start};
        // When the hole fits whole and lies before the last entry, and that entry reaches
        // recovery_end, nothing is left for a later call.
        if (hole.end - hole.start > allowed)
            hole.end = hole.start + allowed;
        else if (i == n - 1 && tcp_seq_ge(E->end, sb->recovery_end))
            sb->more_retran = 0;
        E->retran_end = hole.end;
    }
    if (!found) {
        if (!sb->more_retran) return NULL;
        // No hole between blocks is open, so resending goes on above the highest held block, or
        // from where the last one ended, up to recovery_end.
        hole.start = n > 0 ? tcp_seq_max(sb->last_retran, tcp_entry_at(sb, n - 1)->end) : sb->last_retran;
        // A start already at or past recovery_end gives an empty block, not NULL; callers must
        // test its length.
        hole.end = tcp_seq_max(hole.start, sb->recovery_end);
        if (hole.end - hole.start > allowed)
            hole.end = hole.start + allowed;
        else
            sb->more_retran = 0;
    }
    sb->last_retran = hole.end;
    sv->pipe += (int)(hole.end - hole.start);
    if (tcp_sack_trace_on(sv)) {
        tcp_sack_trace(sv, "Updated the scoreboard to account for new retransmission.");
        tcp_scoreboard_print();
    }
    return tcp_block_new(sv, hole.start, hole.end);
}

/* ---- debugger printouts ---- */

void tcp_sacklist_print(void) {
    const Sv *sv = tcp_conn_sv();
    prim_prg_odb_print_major("***** Selective Acknowledgment List *****", (const char *)NULL);
    if (sv->sacklist_ptr == NULL || sv->sacklist_ptr->blocks == NULL) {
        tcp_conn_warn("Unable to print sacklist.", NULL, NULL);
        return;
    }
    for (int i = 0; i < prim_prg_list_size(sv->sacklist_ptr->blocks); ++i) {
        const Block *b = tcp_block_at(sv->sacklist_ptr, i);
        char line[64];
        std::snprintf(line, sizeof line, "start: %d; end: %d", (int)b->start, (int)b->end);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
}

void tcp_scoreboard_print(void) {
    const Sv *sv = tcp_conn_sv();
    prim_prg_odb_print_major("***** Scoreboard *****", (const char *)NULL);
    const TcpT_Scoreboard *sb = sv->scoreboard_ptr;
    if (sb == NULL || sb->entries == NULL) {
        tcp_conn_warn("Unable to print sacklist.", NULL, NULL);
        return;
    }
    char line[96];
    std::snprintf(line, sizeof line, "Last retran %d; Recovery end %d; More retran %s\n", (int)sb->last_retran,
                  (int)sb->recovery_end, sb->more_retran ? "True" : "False");
    prim_prg_odb_print_minor(line, (const char *)NULL);
    for (int i = 0; i < prim_prg_list_size(sb->entries); ++i) {
        const Entry *e = tcp_entry_at(sb, i);
        std::snprintf(line, sizeof line, "start: %d; end: %d; retran_end: %d", (int)e->start, (int)e->end,
                      (int)e->retran_end);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
}
