// The IP datagram format and records: header defaults and print, the
// record-route option (each record owns its route), route indications, and
// pooled records released.
#include <dlfcn.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ip_dgram_sup.h"
#include "ip_higher_layer_proto_reg.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nato.h"

namespace {

using mt::addr;

// The leak check defines each pool afresh on every call and compares in-use counts, so it relies
// on a repeated definition under the same name reaching the same pool the model draws from. Keep
// the name and record size in step with the model.
Pmohandle fields_pool() { return prim_prg_pmo_define("IP datagram packet fields", sizeof(IpT_Dgram_Fields), 1000); }
Pmohandle options_pool() { return prim_prg_pmo_define("IP datagram packet options", sizeof(IpT_Dgram_Options), 64); }
Pmohandle rte_ind_pool() {
    return prim_prg_pmo_define("IP route indication ICI fields", sizeof(IpT_Rte_Ind_Ici_Fields), 128);
}

using Lines = std::vector<std::string>;

// Only the list is created here; mt::take_lines turns it into strings, so callers compare plain
// vectors and never handle the list.
Lines print_fields(const IpT_Dgram_Fields *f) {
    PrgT_List *l = prim_prg_list_create();
    ip_dgram_fields_pkprint(f, l);
    return mt::take_lines(l);
}

Lines print_options(const IpT_Dgram_Options *o) {
    PrgT_List *l = prim_prg_list_create();
    ip_dgram_options_pkprint(o, l);
    return mt::take_lines(l);
}

// Copies the address values out, by index, in list order. The list is left as it was, and the
// returned vector stays usable after the record and its list are destroyed. The count comes from
// the list itself, not from the length field, so tests check the two separately.
std::vector<IpT_Address> route_of(const IpT_Dgram_Options *o) {
    std::vector<IpT_Address> out;
    for (int i = 0; i < prim_prg_list_size(o->addresses); i++)
        out.push_back(*static_cast<IpT_Address *>(prim_prg_list_access(o->addresses, i)));
    return out;
}

// Filled line by line through the odb_sink that run_in_sim installs. It is emptied at the start of
// each run, and a test that wants the output of one call must clear it again just before that
// call.
Lines g_odb;

// Runs body in a traced simulation; every pooled record it takes must be
// back in its pool at the end.
void run_in_sim(const std::function<void()> &body) {
    kt::std_library_register();
    tm_reset();
    g_odb.clear();
    // The key "a" is the module name given to the scenario below, which is how the body comes to
    // run inside a simulated process. The body is captured by reference, which holds because
    // simk::run is called before run_in_sim returns.
    tm_hooks()["a"] = [&body](TmHookCtx &c) {
        // Only the first invocation does any work, so the body runs once however often the module
        // is invoked.
        if (c.invocation != 0) return;
        kt::std_library_reset();
        // Counts are taken after the library reset and before the body, and compared as
        // differences, so records already in use at this point don't matter.
        const int f0 = prim_prg_pmo_in_use(fields_pool()), o0 = prim_prg_pmo_in_use(options_pool()),
                  r0 = prim_prg_pmo_in_use(rte_ind_pool());
        body();
        // A failed ASSERT in the body returns from the body alone, so these checks still run. In
        // that case they may also report records that the body had no chance to release.
        EXPECT_EQ(prim_prg_pmo_in_use(fields_pool()), f0) << "header records left";
        EXPECT_EQ(prim_prg_pmo_in_use(options_pool()), o0) << "options records left";
        EXPECT_EQ(prim_prg_pmo_in_use(rte_ind_pool()), r0) << "route indications left";
    };
    auto o = kt::options_for(kt::Scenario().module("a").text());
    o.trace_labels = {"ip_dgram_test"};
    o.odb_sink = [](const std::string &line) { g_odb.push_back(line); };
    // The body's own failures are recorded through the EXPECT macros; the status catches a run
    // that ends abnormally, and the fatal lines tell why.
    auto r = simk::run(o);
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
}

class IpDgramSupport : public kt::KernelTest {};

// The expected print of an untouched header, line by line. The bracketed numbers are widths in
// bits: 4 + 16 + 16 + 13 + 8 + 32 + 32 + 8 + 8 = 137, and the remaining 23 make up the 160 bits
// that the packet test finds added to a datagram. Fields marked (0) take no room in that sum.
// Order counts, since one test picks the comp_method line by its index, 13.
const Lines fresh_header = {
    "      version           int         4               (4)",
    "      orig_len          int         0               (16)",
    "      ident             int         0               (16)",
    "      frag_len          int         0               (13)",
    "      ttl               int         -1              (8)",
    "      src_addr          ip_addr     Invalid         (32)",
    "      dest_addr         ip_addr     Invalid         (32)",
    "      protocol          int         -1 \"Unspecified Protocol Type\" (8)",
    "      frag              int         -1              (0)",
    "      tos               int         0               (8)",
    "      connection_class  int         0               (0)",
    "      src_internal_addr int         Unset           (0)",
    "      dest_internal_add int         Unset           (0)",
    "      comp_method       comp_info   Not Used        (0)",
    "      original_size     int         0               (0)",
    "      Other fields take up the remaining 23 bits.",
};

TEST_F(IpDgramSupport, FreshHeaderDefaultsAndPrint) {
    run_in_sim([] {
        IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
        EXPECT_EQ(print_fields(f), fresh_header);
        // These two fields have no line in the print, so the comparison above can't cover them.
        EXPECT_EQ(f->options_present, 0);
        EXPECT_EQ(f->decomp_delay, 0.0);
        ip_dgram_fdstruct_destroy(f);
    });
}

// A header reused from the pool starts from the defaults, whatever the
// datagram before it held: every field is dirtied, the records are
// released and taken again (the same records), and each must read as a
// fresh header. The pool zero-fills what it hands out, so the fields whose
// default is not 0 are the ones only the model can restore.
TEST_F(IpDgramSupport, PooledHeaderStartsClean) {
    run_in_sim([] {
        std::vector<IpT_Dgram_Fields *> dirty;
        // All four records are taken before any is released, so they are four different ones.
        for (int i = 0; i < 4; i++) {
            IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
            *f = IpT_Dgram_Fields{
                1500,  77, 556, 9, addr(10, 0, 0, 1), addr(10, 0, 0, 2), 6, 3, 1, 2, 5, 6, IpC_Dgram_Comp_Per_Interface,
                12160, 1,  2.5};
            dirty.push_back(f);
        }
        // Taken while the pointers are still live. After the release they serve only as keys to
        // recognise a record by, and are not followed.
        const std::set<IpT_Dgram_Fields *> released(dirty.begin(), dirty.end());
        for (auto *f : dirty) ip_dgram_fdstruct_destroy(f);
        for (int i = 0; i < 4; i++) {
            IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
            // Without this check the test could pass on memory that was never dirtied, and would
            // prove nothing about reuse.
            EXPECT_EQ(released.count(f), 1u) << "a released record is taken again";
            EXPECT_EQ(print_fields(f), fresh_header);
            EXPECT_EQ(f->options_present, 0);
            EXPECT_EQ(f->decomp_delay, 0.0);
            // The old pointer is replaced by the one just taken, so the last loop releases the
            // records now held.
            dirty[i] = f;
        }
        for (auto *f : dirty) ip_dgram_fdstruct_destroy(f);
    });
}

// Sets nearly every printed field and prints a copy, so that one comparison covers both the copy
// procedure and the formatting. The version is left alone and must still read 4.
TEST_F(IpDgramSupport, HeaderPrintOfSetFields) {
    run_in_sim([] {
        int tcp = 6;
        // The print looks the number up in this registry: with the entry in place, protocol 6 is
        // shown as "tcp", where the unset -1 shows "Unspecified Protocol Type".
        Ip_Higher_Layer_Protocol_Register("tcp", &tcp);
        IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
        f->orig_len = 1500;
        f->ident = 77;
        f->frag_len = 556;
        f->ttl = 32;
        f->src_addr = addr(10, 0, 0, 1);
        f->dest_addr = addr(192, 168, 100, 200);
        f->protocol = 6;
        f->frag = 1;
        f->tos = 4;
        f->connection_class = 2;
        // Zero is a real value here and must print as 0; only the default prints as "Unset".
        f->src_internal_addr = 0;
        f->dest_internal_add = 12;
        f->original_size = 12160;
        IpT_Dgram_Fields *copy = static_cast<IpT_Dgram_Fields *>(ip_dgram_fdstruct_copy(f, sizeof *f));
        // The original goes back to its pool before the copy is printed, so the copy must hold its
        // own values.
        ip_dgram_fdstruct_destroy(f);
        Lines got = print_fields(copy);
        const Lines want = {
            "      version           int         4               (4)",
            "      orig_len          int         1500            (16)",
            "      ident             int         77              (16)",
            "      frag_len          int         556             (13)",
            "      ttl               int         32              (8)",
            "      src_addr          ip_addr     10.0.0.1        (32)",
            "      dest_addr         ip_addr     192.168.100.200 (32)",
            "      protocol          int         6 \"tcp\"         (8)",
            "      frag              int         1               (0)",
            "      tos               int         4               (8)",
            "      connection_class  int         2               (0)",
            "      src_internal_addr int         0               (0)",
            "      dest_internal_add int         12              (0)",
            "      comp_method       comp_info   Not Used        (0)",
            "      original_size     int         12160           (0)",
            "      Other fields take up the remaining 23 bits.",
        };
        EXPECT_EQ(got, want);

        struct Comp {
            int method;
            const char *line;
        };
        for (const Comp &c : std::vector<Comp>{{0, "      comp_method       comp_info   Not Used        (0)"},
                                               {1, "      comp_method       comp_info   TCP/IP Header   (0)"},
                                               {2, "      comp_method       comp_info   Per-Interface   (0)"},
                                               {3, "      comp_method       comp_info   Per-Virtual C.  (0)"}}) {
            // The same record is changed in place and printed again for each method, as only one
            // line of the print depends on it.
            copy->comp_method = c.method;
            EXPECT_EQ(print_fields(copy)[13], c.line);
        }
        ip_dgram_fdstruct_destroy(copy);
    });
}

// Only type 7 has a name among those tried; the default -1, zero and the neighbouring 8 all fall
// back to "Unspec".
TEST_F(IpDgramSupport, OptionNames) {
    run_in_sim([] {
        struct Case {
            int type;
            const char *name;
        };
        for (const Case &c : std::vector<Case>{{7, "RR"}, {0, "Unspec"}, {-1, "Unspec"}, {8, "Unspec"}}) {
            char *name = ip_dgram_option_name_find(c.type);
            EXPECT_STREQ(name, c.name) << c.type;
            // The caller owns the returned name, even for the fallback, and must free it once it
            // has been compared.
            prim_prg_mem_free(name);
        }
    });
}

// Appending through a copy leaves the original's route as it was, and the
// other way round; each record frees its own list.
TEST_F(IpDgramSupport, OptionsCopyOwnsItsRoute) {
    run_in_sim([] {
        IpT_Dgram_Options *o = ip_dgram_options_struct_create();
        EXPECT_EQ(o->type, -1);
        // The length field counts addresses, not bytes: it is 0 here, 1 after one append and 2
        // after two.
        EXPECT_EQ(o->length, 0);
        ASSERT_NE(o->addresses, nullptr);
        EXPECT_EQ(prim_prg_list_size(o->addresses), 0);
        o->type = IpC_Dgram_Option_Record_Route;
        ip_dgram_options_address_append(o, addr(10, 0, 0, 1));

        auto *copy = static_cast<IpT_Dgram_Options *>(ip_dgram_options_struct_copy(o, sizeof *o));
        EXPECT_NE(copy->addresses, o->addresses);
        ip_dgram_options_address_append(copy, addr(10, 0, 0, 2));
        EXPECT_EQ(o->length, 1);
        EXPECT_EQ(route_of(o), (std::vector<IpT_Address>{addr(10, 0, 0, 1)}));
        EXPECT_EQ(copy->type, 7);
        EXPECT_EQ(copy->length, 2);
        EXPECT_EQ(route_of(copy), (std::vector<IpT_Address>{addr(10, 0, 0, 1), addr(10, 0, 0, 2)}));

        ip_dgram_options_address_append(o, addr(10, 0, 0, 3));
        EXPECT_EQ(route_of(copy), (std::vector<IpT_Address>{addr(10, 0, 0, 1), addr(10, 0, 0, 2)}));
        // The original is destroyed first on purpose: if the copy shared any part of the route,
        // reading it below would show that.
        ip_dgram_options_struct_destroy(o);
        // The copy's route survives the original.
        EXPECT_EQ(route_of(copy), (std::vector<IpT_Address>{addr(10, 0, 0, 1), addr(10, 0, 0, 2)}));
        ip_dgram_options_struct_destroy(copy);
    });
}

// Covers the print with an empty route and with two hops, where each address is followed by the
// name of the object it is registered to.
TEST_F(IpDgramSupport, OptionsPrint) {
    run_in_sim([] {
        NatoT_Table *t = nato_table_build_start("ip_table", 1);
        // The first address is registered to the node and the second to this module, which is why
        // the print below shows "(node)" for one and "(node.a)" for the other.
        nato_table_address_register(t, (int)addr(10, 0, 0, 1), 0, prim_topo_parent(prim_id_self()));
        nato_table_address_register(t, (int)addr(10, 0, 0, 2), 0, prim_id_self());
        IpT_Dgram_Options *o = ip_dgram_options_struct_create();
        // With no addresses the print stops after the length; the heading of the list appears only
        // once there is a route.
        EXPECT_EQ(print_options(o), (Lines{"      type              int         -1 \"Unspec\"     (8)",
                                           "      length            int         0               (8)"}));
        o->type = 7;
        ip_dgram_options_address_append(o, addr(10, 0, 0, 1));
        ip_dgram_options_address_append(o, addr(10, 0, 0, 2));
        EXPECT_EQ(print_options(o), (Lines{"      type              int         7 \"RR\"          (8)",
                                           "      length            int         2               (8)",
                                           "      List of IP interfaces traversed:", "        1.  10.0.0.1 (node)",
                                           "        2.  10.0.0.2 (node.a)"}));
        ip_dgram_options_struct_destroy(o);
    });
}

// Pins the value of each listed field in a new route indication. Most integers start at -1, flags
// at 0, and in_strm and dest_type at 1, so a change to a default in the model shows up here by
// name.
TEST_F(IpDgramSupport, RouteIndicationDefaults) {
    run_in_sim([] {
        IpT_Rte_Ind_Ici_Fields *r = ip_rte_ind_ici_fdstruct_create();
        EXPECT_EQ(r->interface_received, 0xffffffffu);
        struct Int {
            const char *name;
            int value, expect;
        };
        // The values are read once, when the table is built, and each is paired with its field
        // name so that a failure in the loop tells which field is off.
        const std::vector<Int> ints = {
            {"major_port_received", r->major_port_received, -1},
            {"minor_port_received", r->minor_port_received, -1},
            {"in_iface_pos", r->in_iface_pos, -1},
            {"in_slot", r->in_slot, -1},
            {"via_central_buffer", r->via_central_buffer, 0},
            {"out_strm", r->out_strm, -1},
            {"out_slot", r->out_slot, -1},
            {"in_mtu", r->in_mtu, -1},
            {"out_major_port", r->out_major_port, -1},
            {"out_minor_port", r->out_minor_port, -1},
            {"in_strm", r->in_strm, 1},
            {"out_iface_type", r->out_iface_type, 0},
            {"dest_type", r->dest_type, 1},
            {"out_mtu", r->out_mtu, -1},
            {"bcast_flag", r->bcast_flag, 0},
            {"deliver_flag", r->deliver_flag, 0},
            {"discard_flag", r->discard_flag, 0},
            {"bcast_iface_pos", r->bcast_iface_pos, -1},
            {"out_iface_pos", r->out_iface_pos, -1},
            {"decompressed", r->decompressed, 0},
        };
        for (const auto &c : ints) EXPECT_EQ(c.value, c.expect) << c.name;
        EXPECT_EQ(r->dest_addr, 0xffffffffu);
        EXPECT_EQ(r->next_addr, 0xffffffffu);
        EXPECT_EQ(r->arrival_time, 0.0);
        EXPECT_EQ(r->in_load, 0.0);
        EXPECT_EQ(r->speed, 0.0);
        // Reliability starts at 1 and comp_size at -1, unlike the other floating-point fields,
        // which start at 0. Exact comparison is fine because these numbers have exact
        // representations.
        EXPECT_EQ(r->in_reliability, 1.0);
        EXPECT_EQ(r->comp_delay, 0.0);
        EXPECT_EQ(r->comp_size, -1.0);
        EXPECT_EQ(r->proxy_latency, 0.0);
        ip_rte_ind_ici_fdstruct_destroy(r);
    });
}

// A datagram with a header and a route: the header adds 160 bits, copies of
// the packet get their own records, the installed print procedure shows the
// header, and destroying the packets releases every record.
TEST_F(IpDgramSupport, DatagramPacketCopyPrintDestroy) {
    run_in_sim([] {
        // Printing the route names the nodes of its addresses.
        nato_table_address_register(nato_table_build_start("ip_table", 1), (int)addr(10, 0, 0, 1), 0,
                                    prim_topo_parent(prim_id_self()));
        Packet *pk = prim_pk_create_fmt(IpC_Dgram_Format);
        ASSERT_NE(pk, nullptr);
        prim_pk_bulk_size_set(pk, 8000);
        IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
        f->options_present = 1;
        // The copy and destroy procedures travel with the field. From here on the packet answers
        // for the record, and copying or destroying the packet handles it through them.
        prim_pk_nfd_set(pk, IpC_Dgram_Fields_Field, f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy, sizeof *f);
        IpT_Dgram_Options *o = ip_dgram_options_struct_create();
        o->type = 7;
        ip_dgram_options_address_append(o, addr(10, 0, 0, 1));
        prim_pk_nfd_set(pk, IpC_Dgram_Options_Field, o, ip_dgram_options_struct_copy, ip_dgram_options_struct_destroy,
                        sizeof *o);
        // Only the header adds to the size: 8000 + 160 = 8160, although the options record already
        // holds an address.
        EXPECT_EQ(prim_pk_total_size_get(pk), 8000 + 160);

        Packet *copy = prim_pk_copy(pk);
        IpT_Dgram_Options *co = nullptr;
        // Access leaves the record in the packet, so co must not be destroyed here; the get
        // further down, by contrast, takes the record out. The check is an ASSERT because co is
        // followed just below.
        ASSERT_NE(prim_pk_nfd_access(copy, IpC_Dgram_Options_Field, &co), 0);
        ASSERT_NE(co, o);
        ip_dgram_options_address_append(co, addr(10, 0, 0, 9));
        EXPECT_EQ(route_of(o), (std::vector<IpT_Address>{addr(10, 0, 0, 1)}));

        // Drops earlier output so that the search below sees only what this print writes.
        g_odb.clear();
        prim_pk_print(pk);
        bool found = false;
        // Looks for the text anywhere in a line, so whatever the packet print puts around the
        // header lines doesn't matter.
        for (const auto &l : g_odb)
            found = found || l.find("      version           int         4") != std::string::npos;
        EXPECT_TRUE(found) << kt::joined(g_odb);

        // Taking the header out removes its 160 bits; the caller owns it.
        IpT_Dgram_Fields *taken = nullptr;
        ASSERT_NE(prim_pk_nfd_get(copy, IpC_Dgram_Fields_Field, &taken), 0);
        EXPECT_EQ(prim_pk_total_size_get(copy), 8000);
        // The flag was set on the original's header before the packet was copied, so its value
        // here shows that the copy procedure carried it over.
        EXPECT_EQ(taken->options_present, 1);
        ip_dgram_fdstruct_destroy(taken);
        // Two headers and two options records were in use. One header has been released by hand,
        // and the two packet destructions must release the other three for the pool counts to
        // balance.
        prim_pk_destroy(copy);
        prim_pk_destroy(pk);
    });
}

// Stores a route indication in an ICI and reads back the very same pointer, not a copy.
TEST_F(IpDgramSupport, RouteIndicationIciFormat) {
    run_in_sim([] {
        Ici *ici = prim_ici_create(IpC_Rte_Ind_Ici_Format);
        ASSERT_NE(ici, nullptr);
        IpT_Rte_Ind_Ici_Fields *r = ip_rte_ind_ici_fdstruct_create();
        // No copy or destroy procedure is passed, unlike with the packet fields above, so the
        // record stays the caller's to release.
        EXPECT_NE(prim_ici_attr_set(ici, IpC_Rte_Ind_Ici_Attr, (void *)r), 0);
        void *back = nullptr;
        EXPECT_NE(prim_ici_attr_get(ici, IpC_Rte_Ind_Ici_Attr, &back), 0);
        EXPECT_EQ(back, r);
        prim_ici_destroy(ici);  // the ICI holds only the pointer
        ip_rte_ind_ici_fdstruct_destroy(r);
    });
}

}  // namespace
