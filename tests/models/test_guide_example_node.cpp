// test_guide_example_node.cpp: the model-writing guide's example of a
// model in a node.
#include <map>
#include <string>

#include "model_test_support.h"

using namespace kt;

namespace {

class GuideNode : public mt::FreshLibrary {};

// The schema gives every tm_neighbour module "protocol" and "peer
// protocol"; "trio" is "pair" with a third module added, which peers with
// "left". The probe of each node reads what its neighbours found.
const char *const scenario = R"({
  "name": "neighbours",
  "attributes": {"duration": 10},
  "process_models": {
    "tm_neighbour": {"attributes": {"protocol": "", "peer protocol": ""}}
  },
  "node_models": {
    "pair": {
      "modules": [
        {"name": "left", "process model": "tm_neighbour",
         "attributes": {"protocol": "left", "peer protocol": "right"}},
        {"name": "right", "process model": "tm_neighbour",
         "attributes": {"protocol": "right", "peer protocol": "left"}},
        {"name": "probe", "process model": "tm_hook", "endsim intrpt": true}
      ],
      "streams": [
        {"src": "left", "src stream": 0, "dest": "right", "dest stream": 0},
        {"src": "right", "src stream": 0, "dest": "left", "dest stream": 0}
      ]
    },
    "trio": {
      "extends": "pair",
      "modules": [
        {"name": "third", "process model": "tm_neighbour",
         "attributes": {"protocol": "third", "peer protocol": "left"}}
      ],
      "streams": [{"src": "third", "src stream": 0, "dest": "left", "dest stream": 1}]
    }
  },
  "nodes": [{"name": "a", "model": "pair"}, {"name": "b", "model": "trio"}]
})";

// Each module finds its peer in its own node (never the other node's
// module of the same protocol) and the tick sent on the stream to it
// arrives.
TEST_F(GuideNode, NeighboursFindEachOtherInTheirNode) {
    static std::map<std::string, Objid> peer, module;
    static std::map<std::string, int> received;
    tm_hooks()["probe"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
        char node[32] = "";
        prim_ima_obj_attr_get(prim_topo_parent(prim_id_self()), "name", node);
        for (const char *name : {"left", "right", "third"}) {
            const std::string key = std::string(node) + "." + name;
            if (mod(name) == PRIMC_OBJID_INVALID) continue;
            void *addr = nullptr;
            prim_ima_obj_svar_get(mod(name), "peer", &addr);
            peer[key] = *static_cast<Objid *>(addr);
            prim_ima_obj_svar_get(mod(name), "received", &addr);
            received[key] = *static_cast<int *>(addr);
            module[key] = mod(name);
        }
    };
    ASSERT_EQ(simk::run(mt::with_model_library(scenario)).status, 0);
    EXPECT_EQ(peer["a.left"], module["a.right"]);
    EXPECT_EQ(peer["a.right"], module["a.left"]);
    EXPECT_EQ(peer["b.left"], module["b.right"]);
    EXPECT_EQ(peer["b.third"], module["b.left"]) << "found in its own node";
    EXPECT_EQ(peer.count("a.third"), 0u);
    EXPECT_EQ(received["a.left"], 1);
    EXPECT_EQ(received["a.right"], 1);
    EXPECT_EQ(received["b.left"], 2) << "from right and from third";
    EXPECT_EQ(received["b.third"], 0);
}

}  // namespace
