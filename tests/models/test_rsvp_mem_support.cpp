// The RSVP records: their allocators' initial values, the descriptor's
// ownership, the list copies, the pools of a run and the exhausted-memory
// end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ip_qos_test_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "rsvp_mem_support.h"

namespace {

class RsvpMemSupport : public mt::FreshLibrary {};

// Streams the fatal lines and the error text into the failure message, so a run that ended early
// tells its cause. The check is an EXPECT, so the calling test goes on after a failure.
void expect_ok(const simk::RunResult &r) { EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error; }

// Gives -1 for a pool that is not defined, which keeps that case apart from 0, a pool that exists
// but has all its blocks back. A check for 0 after a free therefore also proves that the pool was
// defined.
int in_use(const char *pool) {
    Pmohandle h = prim_prg_pmo_lookup(pool);
    return h != NULL ? prim_prg_pmo_in_use(h) : -1;
}

// Builds a list of pool records in the order of the values. The caller owns the list and its
// records and gives both back with list_release.
PrgT_List *senders(std::vector<RsvpT_Sender> values) {
    PrgT_List *list = prim_prg_list_create();
    for (const RsvpT_Sender &v : values) {
        // Each element needs its own block from the allocator, because list_release frees the
        // records one by one. A pointer to the loop variable would dangle and could not be freed.
        RsvpT_Sender *s = rsvp_mem_sender_alloc();
        *s = v;
        prim_prg_list_insert(list, s, PRGC_LISTPOS_TAIL);
    }
    return list;
}

std::string sender_text(const PrgT_List *list) {
    std::string out;
    for (int i = 0; i < prim_prg_list_size(list); i++) {
        const auto *s = (const RsvpT_Sender *)prim_prg_list_access(list, i);
        out += mt::dotted(s->src_addr) + ":" + std::to_string(s->src_port) + " ";
    }
    return out;
}

// Frees the records first and then the list itself. It must be called once per list, and no two
// released lists may share a record.
void list_release(PrgT_List *list) {
    prim_prg_list_free(list);
    prim_prg_list_destroy(list);
}

TEST_F(RsvpMemSupport, AllocatorsStartWithTheMarkers) {
    expect_ok(qt::run_steps({{0.0, [] {
                                  RsvpT_Session *session = rsvp_mem_session_alloc();
                                  EXPECT_EQ(session->dest_addr, 0xfefefefeu);
                                  EXPECT_EQ(session->dest_port, -1);
                                  EXPECT_EQ(session->protocol_id, -1);
                                  // A new destination equals none that a request builds (port and
                                  // protocol are set there).
                                  const RsvpT_Session built{mt::addr(10, 0, 2, 2), 5000, 17};
                                  // The negated conjunction passes as soon as one of the two
                                  // fields differs: here -1 stands against 5000 and -1 against 17.
                                  // The address takes no part in it.
                                  EXPECT_FALSE(session->dest_port == built.dest_port &&
                                               session->protocol_id == built.protocol_id);
                                  RsvpT_Sender *sender = rsvp_mem_sender_alloc();
                                  EXPECT_EQ(sender->src_addr, 0xfefefefeu);
                                  EXPECT_EQ(sender->src_port, -1);
                                  RsvpT_Error_Spec *error = rsvp_mem_error_alloc();
                                  EXPECT_EQ(error->error_node, 0xfefefefeu);
                                  EXPECT_EQ(error->error_code, -1);
                                  EXPECT_EQ(error->in_place, 0);
                                  RsvpT_Tspec *tspec = rsvp_mem_tspec_alloc();
                                  EXPECT_EQ(tspec->bucket_rate, 0.0);
                                  EXPECT_EQ(tspec->bucket_size, 0.0);
                                  // A descriptor comes with a zeroed Tspec and an empty sender
                                  // list already attached, unlike one made by
                                  // rsvp_sender_descr_create with null arguments, which has no
                                  // Tspec.
                                  RsvpT_Sender_Descr *descr = rsvp_mem_sender_descr_alloc();
                                  // An ASSERT, since the next line reads through the pointer. On
                                  // failure it leaves this lambda, not the whole test, and skips
                                  // the frees below.
                                  ASSERT_NE(descr->tspec, nullptr);
                                  EXPECT_EQ(descr->tspec->bucket_rate, 0.0);
                                  EXPECT_EQ(prim_prg_list_size(descr->sender_list), 0);
                                  IpT_Address *scope = rsvp_mem_address_alloc();
                                  RsvpT_Route_Info *route = rsvp_mem_rte_ici_alloc();
                                  RsvpT_Tc_Request *request = rsvp_mem_tc_ici_alloc();
                                  RsvpT_Msg_Header *header = rsvp_mem_header_alloc();
                                  // For these four records only a successful allocation is
                                  // checked; no initial value of theirs is fixed here.
                                  EXPECT_TRUE(scope && route && request && header);
                                  rsvp_mem_session_dealloc(session);
                                  rsvp_mem_sender_dealloc(sender);
                                  rsvp_mem_error_dealloc(error);
                                  rsvp_mem_tspec_dealloc(tspec);
                                  // Gives back the descriptor together with its Tspec and sender
                                  // list, so neither may be freed separately.
                                  rsvp_mem_sender_descr_dealloc(descr);
                                  // The address, the route record and the header go back through
                                  // the general free, while the other kinds have a dealloc
                                  // function of their own.
                                  prim_prg_mem_free(scope);
                                  prim_prg_mem_free(route);  // as IP frees it
                                  rsvp_mem_tc_ici_dealloc(request);
                                  prim_prg_mem_free(header);
                              }}}));
}

// Each kind's pool is defined by its first allocation in a run, with the
// block size of its kind, and shared by every later allocation.
TEST_F(RsvpMemSupport, PoolsOfARun) {
    // One row of the table: a pool's name and the allocator expected to define it. The allocators
    // return different pointer types, so each is wrapped to return void * and all fit one
    // signature.
    struct Kind {
        const char *pool;
        std::function<void *()> alloc;
    };
    // The sender descriptor is left out because its allocation draws on two pools at once, which
    // would break the "no pool before the first allocation" check for Tspecs. It is checked after
    // the loop instead.
    const std::vector<Kind> kinds = {
        {"RSVP Session", [] { return (void *)rsvp_mem_session_alloc(); }},
        {"RSVP Sender", [] { return (void *)rsvp_mem_sender_alloc(); }},
        {"RSVP Error", [] { return (void *)rsvp_mem_error_alloc(); }},
        {"RSVP Traffic Specs", [] { return (void *)rsvp_mem_tspec_alloc(); }},
        {"RSVP Routing ICI Fields", [] { return (void *)rsvp_mem_rte_ici_alloc(); }},
        {"RSVP Traffic Control ICI Fields", [] { return (void *)rsvp_mem_tc_ici_alloc(); }},
        {"RSVP Header", [] { return (void *)rsvp_mem_header_alloc(); }},
    };
    // Static, so that the step's lambda can reach the table without capturing it. It points at a
    // local of this test, which outlives the run because run_steps returns before the test ends.
    static const std::vector<Kind> *current;
    current = &kinds;
    expect_ok(qt::run_steps({{0.0, [] {
                                  for (const Kind &k : *current) {
                                      SCOPED_TRACE(k.pool);
                                      EXPECT_EQ(prim_prg_pmo_lookup(k.pool), nullptr)
                                          << "no pool before the first allocation";
                                      // The order matters: the lookup before this call must find
                                      // nothing, and the one after it must find the pool. The
                                      // handle is kept to show that the second allocation reuses
                                      // the pool rather than defining another under the same name.
                                      void *first = k.alloc();
                                      Pmohandle pool = prim_prg_pmo_lookup(k.pool);
                                      ASSERT_NE(pool, nullptr);
                                      void *second = k.alloc();
                                      EXPECT_EQ(prim_prg_pmo_lookup(k.pool), pool);
                                      EXPECT_EQ(prim_prg_pmo_in_use(pool), 2);
                                      // Both blocks go back before the next kind. The count of 1
                                      // for Tspecs checked after the loop relies on this, since
                                      // the loop itself took two of them.
                                      prim_prg_mem_free(first);
                                      prim_prg_mem_free(second);
                                  }
                                  // A descriptor takes one of its own pool and one Tspec.
                                  RsvpT_Sender_Descr *d = rsvp_mem_sender_descr_alloc();
                                  EXPECT_EQ(in_use("RSVP Sender Descriptor Structure"), 1);
                                  EXPECT_EQ(in_use("RSVP Traffic Specs"), 1);
                                  rsvp_mem_sender_descr_dealloc(d);
                                  // The count falls from 1 to 0 through the descriptor's dealloc
                                  // alone, which shows that the descriptor owns its Tspec.
                                  EXPECT_EQ(in_use("RSVP Traffic Specs"), 0);
                              }}}));
}

// A descriptor built without a Tspec holds none, and freeing it alone or
// in a list frees its senders and list without touching a Tspec; built
// with one, it holds a copy. Its sender is a copy too.
TEST_F(RsvpMemSupport, DescriptorsOwnCopies) {
    expect_ok(qt::run_steps({{0.0, [] {
                                  // The sources live on the stack, so a descriptor that kept a
                                  // pointer to one of them would later pass stack memory to the
                                  // pool's free.
                                  const RsvpT_Sender sender{mt::addr(10, 0, 1, 2), 4000};
                                  const RsvpT_Tspec tspec{50000.0, 10000.0};
                                  RsvpT_Sender_Descr *bare = rsvp_sender_descr_create(&sender, nullptr);
                                  EXPECT_EQ(bare->tspec, nullptr);
                                  EXPECT_EQ(sender_text(bare->sender_list), "10.0.1.2:4000 ");
                                  EXPECT_NE(prim_prg_list_access(bare->sender_list, 0), (const void *)&sender);
                                  RsvpT_Tspec *other = rsvp_mem_tspec_alloc();  // must survive the frees below
                                  // The single Tspec in use is the other one. A count of 2 would
                                  // mean that the bare descriptor had taken one as well.
                                  EXPECT_EQ(in_use("RSVP Traffic Specs"), 1);
                                  rsvp_mem_sender_descr_dealloc(bare);
                                  EXPECT_EQ(in_use("RSVP Sender"), 0);
                                  // Still 1 after the free: a dealloc that released a Tspec for a
                                  // descriptor without one would show up here as 0.
                                  EXPECT_EQ(in_use("RSVP Traffic Specs"), 1);

                                  // The list mixes a descriptor without a Tspec and one with a
                                  // Tspec, so freeing it has to handle both kinds in one pass.
                                  PrgT_List *list = prim_prg_list_create();
                                  prim_prg_list_insert(list, rsvp_sender_descr_create(&sender, nullptr),
                                                       PRGC_LISTPOS_TAIL);
                                  // A null sender is allowed and leaves the sender list empty,
                                  // just as a null Tspec leaves the Tspec pointer null.
                                  RsvpT_Sender_Descr *full = rsvp_sender_descr_create(nullptr, &tspec);
                                  EXPECT_EQ(prim_prg_list_size(full->sender_list), 0);
                                  ASSERT_NE(full->tspec, nullptr);
                                  EXPECT_NE(full->tspec, &tspec);
                                  EXPECT_EQ(full->tspec->bucket_rate, 50000.0);
                                  EXPECT_EQ(full->tspec->bucket_size, 10000.0);
                                  prim_prg_list_insert(list, full, PRGC_LISTPOS_TAIL);
                                  // The other Tspec plus the copy held by the full descriptor make
                                  // 2. Freeing the list must take away exactly one of them.
                                  EXPECT_EQ(in_use("RSVP Traffic Specs"), 2);
                                  // Takes the descriptors with everything they hold. The list
                                  // pointer is not used again after this call.
                                  rsvp_sender_descr_list_dealloc(list);
                                  EXPECT_EQ(in_use("RSVP Sender Descriptor Structure"), 0);
                                  EXPECT_EQ(in_use("RSVP Sender"), 0);
                                  EXPECT_EQ(in_use("RSVP Traffic Specs"), 1) << "only the other Tspec is left";
                                  rsvp_mem_tspec_dealloc(other);
                              }}}));
}

// Copies append new records after what the destination holds; an empty
// source changes nothing.
TEST_F(RsvpMemSupport, ListCopiesAppend) {
    expect_ok(qt::run_steps(
        {{0.0, [] {
              const RsvpT_Sender a{mt::addr(10, 0, 0, 1), 1}, b{mt::addr(10, 0, 0, 2), 2}, c{mt::addr(10, 0, 0, 3), 3};
              // One empty list serves as source for both the sender copy and the scope copy, as an
              // empty list has no record type.
              PrgT_List *empty = prim_prg_list_create();
              PrgT_List *dest = senders({a});
              rsvp_mem_sender_list_copy(empty, dest);
              EXPECT_EQ(sender_text(dest), "10.0.0.1:1 ");
              PrgT_List *source = senders({b, c});
              rsvp_mem_sender_list_copy(source, dest);
              EXPECT_EQ(sender_text(dest), "10.0.0.1:1 10.0.0.2:2 10.0.0.3:3 ");
              // Position 1 of the destination answers to position 0 of the source, because the
              // destination already held one sender. If the two lists shared the record, releasing
              // both would free it twice.
              EXPECT_NE(prim_prg_list_access(dest, 1), prim_prg_list_access(source, 0)) << "a copy, not the record";

              PrgT_List *scopes = prim_prg_list_create();
              IpT_Address *first = rsvp_mem_address_alloc();
              *first = mt::addr(10, 9, 9, 9);
              prim_prg_list_insert(scopes, first, PRGC_LISTPOS_TAIL);
              rsvp_mem_scope_list_copy(empty, scopes);
              EXPECT_EQ(prim_prg_list_size(scopes), 1);
              PrgT_List *more = prim_prg_list_create();
              for (IpT_Address v : {mt::addr(10, 1, 1, 1), mt::addr(10, 2, 2, 2)}) {
                  IpT_Address *p = rsvp_mem_address_alloc();
                  *p = v;
                  prim_prg_list_insert(more, p, PRGC_LISTPOS_TAIL);
              }
              rsvp_mem_scope_list_copy(more, scopes);
              std::string text;
              for (int i = 0; i < prim_prg_list_size(scopes); i++)
                  text += mt::dotted(*(IpT_Address *)prim_prg_list_access(scopes, i)) + " ";
              // The address that was there first stays at the head, and the copied ones follow in
              // the order of their source.
              EXPECT_EQ(text, "10.9.9.9 10.1.1.1 10.2.2.2 ");
              EXPECT_NE(prim_prg_list_access(scopes, 1), prim_prg_list_access(more, 0));
              // All five lists are released independently, sources and destinations alike, which
              // is possible only because the copies share no record.
              for (PrgT_List *l : {empty, dest, source, scopes, more}) list_release(l);
          }}}));
}

// With no memory left, every allocator ends the run with its own line.
TEST_F(RsvpMemSupport, ExhaustedMemoryEndsTheRun) {
    // Pairs an allocator with the last line its failure must write. The descriptor's allocator
    // also needs a Tspec, yet with nothing left it has to report the descriptor's line and not the
    // Tspec's.
    struct Case {
        std::function<void()> alloc;
        const char *line;
    } cases[] = {
        {[] { rsvp_mem_session_alloc(); }, "Unable to allocate memory for RSVP Session."},
        {[] { rsvp_mem_sender_alloc(); }, "Unable to allocate memory for RSVP Sender."},
        {[] { rsvp_mem_address_alloc(); }, "Unable to allocate memory for IP Address."},
        {[] { rsvp_mem_error_alloc(); }, "Unable to allocate memory for RSVP Error data structure."},
        {[] { rsvp_mem_tspec_alloc(); }, "Unable to allocate memory for RSVP Tspecs."},
        {[] { rsvp_mem_sender_descr_alloc(); }, "Unable to allocate memory for Sender Descriptor"},
        {[] { rsvp_mem_rte_ici_alloc(); }, "Unable to allocate memory for Fields of ICI CArrying Routing Information."},
        {[] { rsvp_mem_tc_ici_alloc(); },
         "Unable to allocate memory for Fields of ICI Carrying Traffic Control Request."},
        {[] { rsvp_mem_header_alloc(); }, "Unable to allocate memory packet header."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Each case needs a run of its own, since the failure ends the run. Capturing the case by
        // reference is fine because the run is over before the loop moves on.
        const simk::RunResult r = qt::run_steps({{0.0, [&c] {
                                                      // The limit is set inside the run, directly before
                                                      // the allocation, so the setup of the run itself is
                                                      // not starved.
                                                      rsvp_mem_alloc_limit_set(0);
                                                      c.alloc();
                                                  }}});
        EXPECT_EQ(r.status, 1);
        // The whole list is compared, so a further line would fail too. The first two lines are
        // common to all kinds and the third names the record.
        EXPECT_EQ(r.fatal_lines,
                  (std::vector<std::string>{"Error in RSVP process", "Memory allocation failure.", c.line}));
    }
}

}  // namespace
