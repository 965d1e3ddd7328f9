// The radio pipeline: the order and timing of the stages of one
// transmission and its receptions, interference between receptions of one
// receiver channel, delivery, and what the kernel fills in.
#include <set>

#include "radio_test_support.h"

using namespace kt;

namespace {

class RadioPipeline : public KernelTest {};

// n1 sends on channel 0 at the start; the others at x = 300 m and 600 m
// hear it 1 and 2 microseconds later, for the 1 ms the frame lasts.
TEST_F(RadioPipeline, OneTransmissionRunsItsStagesInOrder) {
    static std::vector<int> copies;
    copies.clear();
    tm_hooks()["mac"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            if (node_name() != "n1") return;
            prim_pk_send(radio_frame(1), 0);
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
            prim_pk_send(radio_frame(2), 0);
            return;
        }
        EXPECT_EQ(prim_intrpt_ici(), nullptr);
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        copies.push_back(prim_pk_id(pk));
        // The copy keeps its reception's slots: its receiver channel, delivered.
        const Objid rx = prim_topo_assoc(prim_id_self(), PRIMC_TOPO_ASSOC_IN, PRIMC_OBJTYPE_RA_RX, 0);
        int compound = 0;
        prim_ima_obj_attr_get(rx, "channel", &compound);
        EXPECT_EQ(prim_td_get_int(pk, kTdRxChannel), prim_topo_child(compound, PRIMC_OBJTYPE_RA_RX_CHANNEL, 0));
        EXPECT_EQ(prim_td_get_int(pk, kTdAccepted), 1);
        prim_subq_pk_insert(0, pk, PRGC_LISTPOS_TAIL);  // the kernel releases it at the end
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.9g %s got f%d on %d accept=%d", prim_sim_time(), node_name().c_str(),
                      frame_field(pk, "seq"), prim_intrpt_strm(), frame_field(pk, "Accept"));
        note(buf);
    };
    RadioNet net;
    net.nodes = {"", R"("geo_x": 300.0)", R"("geo_x": 600.0)"};
    auto r = run_text(net.text());
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    std::vector<std::string> first(tm_journal().begin(), tm_journal().end());
    first.resize(std::min<size_t>(first.size(), 30));
    EXPECT_EQ(joined(first),
              "0 rxgroup n1.tx/0 n1.rx/0 0\n"
              "0 rxgroup n1.tx/0 n2.rx/0 1\n"
              "0 rxgroup n1.tx/0 n3.rx/0 1\n"
              "0 txdel f1\n"
              "0 closure f1@n2.rx/0\n"
              "0 chanmatch f1@n2.rx/0\n"
              "0 tagain f1@n2.rx/0\n"
              "0 propdel f1@n2.rx/0\n"
              "0 ragain f1@n2.rx/0\n"
              "0 closure f1@n3.rx/0\n"
              "0 chanmatch f1@n3.rx/0\n"
              "0 tagain f1@n3.rx/0\n"
              "0 propdel f1@n3.rx/0\n"
              "0 ragain f1@n3.rx/0\n"
              "1e-06 power f1@n2.rx/0\n"
              "1e-06 bkgnoise f1@n2.rx/0\n"
              "1e-06 snr f1@n2.rx/0\n"
              "1e-06 ber f1@n2.rx/0\n"
              "2e-06 power f1@n3.rx/0\n"
              "2e-06 bkgnoise f1@n3.rx/0\n"
              "2e-06 snr f1@n3.rx/0\n"
              "2e-06 ber f1@n3.rx/0\n"
              "0.001001 error f1@n2.rx/0\n"
              "0.001001 ecc f1@n2.rx/0\n"
              "0.001001 n2 got f1 on 0 accept=1\n"
              "0.001002 error f1@n3.rx/0\n"
              "0.001002 ecc f1@n3.rx/0\n"
              "0.001002 n3 got f1 on 0 accept=1\n"
              "1 txdel f2\n"
              "1 closure f2@n2.rx/0\n");
    EXPECT_EQ(lines_with("rxgroup").size(), 3u) << "the receiver group is formed once";
    EXPECT_EQ(lines_with(" got f2 ").size(), 2u);
    EXPECT_EQ(std::set<int>(copies.begin(), copies.end()).size(), 4u) << "every receiver gets its own copy";
}

}  // namespace
