// The bits an RSVP message packet carries: its total is the message size,
// of which the body ("fields") counts all but the 8 header bytes, so a
// reader that takes the body out is left with the header's 64 bits; a copy
// of the packet counts the same.
#include <functional>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "rsvp_msg_support.h"
#include "rsvp_test_support.h"

namespace {

class RsvpMsgPacketSize : public mt::FreshLibrary {};

// The totals of one message packet (bits).
struct Measured {
    Pk_Size total = 0;         // as built
    Pk_Size no_body = 0;       // with the body taken out by name
    Pk_Size no_header = 0;     // and then the header
    Pk_Size copy_no_body = 0;  // a copy with its body taken out by position
};

// Builds the packet of a message of the type with the body, as sending
// does, and measures it, taking its body and header out.
Measured measure(int type, RsvpT_Msg_Fields *body) {
    Measured m;
    const int size = rsvp_msg_size_get(type, body);
    Packet *pk = rsvp_msg_packet_create(rsvp_msg_header_create(type, size), body, size);
    m.total = prim_pk_total_size_get(pk);
    Packet *copy = prim_pk_copy(pk);
    RsvpT_Msg_Fields *f = nullptr;
    RsvpT_Msg_Header *h = nullptr;
    if (prim_pk_nfd_get(pk, RsvpC_Msg_Fields_Field, &f)) rsvp_msg_fields_mem_dealloc(f);
    m.no_body = prim_pk_total_size_get(pk);
    if (prim_pk_nfd_get(pk, RsvpC_Msg_Header_Field, &h)) prim_prg_mem_free(h);
    m.no_header = prim_pk_total_size_get(pk);
    f = nullptr;
    if (prim_pk_fd_get(copy, RsvpC_Msg_Fields_Index, &f)) rsvp_msg_fields_mem_dealloc(f);
    m.copy_no_body = prim_pk_total_size_get(copy);
    prim_pk_destroy(copy);
    prim_pk_destroy(pk);
    return m;
}

const RsvpT_Session kSession{mt::addr(10, 0, 9, 2), 5000, 17};

// A Resv-kind body with one descriptor of two senders (D = 56), and
// optionally a confirmation address and three scope addresses (s = 16).
RsvpT_Msg_Fields *resv_body(bool conf_and_scope) {
    static const RsvpT_Tspec tspec{1, 1};
    RsvpT_Msg_Fields *f = rsvp_msg_resv_fields_create(&kSession, mt::addr(10, 0, 2, 1), RsvpC_Style_Fixed_Filter);
    RsvpT_Sender_Descr *d = rsvp_sender_descr_create(nullptr, &tspec);
    for (unsigned i = 2; i <= 3; i++) {
        RsvpT_Sender *s = rsvp_mem_sender_alloc();
        *s = RsvpT_Sender{mt::addr(10, 0, 1, i), 4000};
        prim_prg_list_insert(d->sender_list, s, PRGC_LISTPOS_TAIL);
    }
    prim_prg_list_insert(f->descr_list, d, PRGC_LISTPOS_TAIL);
    if (conf_and_scope) {
        f->conf_addr = mt::addr(10, 0, 9, 2);
        for (unsigned i = 1; i <= 3; i++) {
            IpT_Address *a = rsvp_mem_address_alloc();
            *a = mt::addr(10, 0, 1, i);
            prim_prg_list_insert(f->scope_list, a, PRGC_LISTPOS_TAIL);
        }
    }
    return f;
}

TEST_F(RsvpMsgPacketSize, TheBodyCarriesAllButTheHeadersBits) {
    struct Case {
        const char *what;
        int type;
        std::function<RsvpT_Msg_Fields *()> body;
        int size;  // bytes
    };
    const std::vector<Case> cases = {
        {"Path", RsvpC_Msg_Path, [] { return rsvp_msg_path_fields_mem_alloc(); }, 84},
        {"Path Tear", RsvpC_Msg_Path_Tear, [] { return rsvp_msg_path_fields_mem_alloc(); }, 76},
        {"Resv", RsvpC_Msg_Resv, [] { return resv_body(false); }, 48 + 56},
        {"Resv with confirmation and scope", RsvpC_Msg_Resv, [] { return resv_body(true); }, 48 + 8 + 16 + 56},
        {"Resv Error", RsvpC_Msg_Resv_Error, [] { return resv_body(true); }, 52 + 16 + 56},
        {"Resv Confirm", RsvpC_Msg_Resv_Confirm, [] { return resv_body(false); }, 48 + 56},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Measured m;
        mt::run_in_hook_module([&] { m = measure(c.type, c.body()); });
        EXPECT_EQ(m.total, Pk_Size{c.size} * 8);
        EXPECT_EQ(m.total - m.no_body, Pk_Size{c.size - 8} * 8) << "the body's bits";
        EXPECT_EQ(m.no_body, 64);
        EXPECT_EQ(m.no_header, 0);
        EXPECT_EQ(m.copy_no_body, 64);
    }
}

}  // namespace
