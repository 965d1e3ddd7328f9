// The generic graph walks: depth-first collection in pre-order with lists
// released after everything below them, breadth-first search, and every
// object the walks are given released once.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "nmu_gw.h"

namespace {

// A directed graph of numbered vertices; the walks' objects are new
// vertex records, counted while they live.
struct Graph {
    std::map<int, std::vector<int>> edges;
    std::set<int> listed;   // vertices already handed to a walk (the operations avoid listing twice)
    std::set<int> blocked;  // the depth-first walk does not go on from these
    int target = -1;        // what the breadth-first search looks for
    std::vector<int> collected, tested, released;
    int live = 0;
};

struct Vertex {
    int id;
    Graph *graph;
};

void neighbours(void *context, void *object, PrgT_List *out) {
    Graph *g = static_cast<Graph *>(context);
    for (int next : g->edges[static_cast<Vertex *>(object)->id]) {
        if (!g->listed.insert(next).second) continue;
        g->live++;
        prim_prg_list_insert(out, new Vertex{next, g}, PRGC_LISTPOS_TAIL);
    }
}
void through(void *context, void *object, int *flag) {
    *flag = static_cast<Graph *>(context)->blocked.count(static_cast<Vertex *>(object)->id) ? 0 : 1;
}
void useful_even(void *, void *object, int *flag) { *flag = static_cast<Vertex *>(object)->id % 2 == 0; }
void collect(void *context, void *object) {
    static_cast<Graph *>(context)->collected.push_back(static_cast<Vertex *>(object)->id);
}
void is_target(void *context, void *object, int *flag) {
    Graph *g = static_cast<Graph *>(context);
    g->tested.push_back(static_cast<Vertex *>(object)->id);
    *flag = static_cast<Vertex *>(object)->id == g->target;
}
void release(void *object) {
    Vertex *v = static_cast<Vertex *>(object);
    v->graph->released.push_back(v->id);
    v->graph->live--;
    delete v;
}

// 0 -> 1, 2; 1 -> 3, 4; 2 -> 4, 5; 4 -> 6; 6 -> 0 (a cycle back to the start).
Graph sample() {
    Graph g;
    g.edges = {{0, {1, 2}}, {1, {3, 4}}, {2, {4, 5}}, {4, {6}}, {6, {0}}};
    g.listed = {0};
    return g;
}

TEST(NmuGw, DepthFirstCollectsInPreOrderAndReleasesEachListAfterItsSubtree) {
    Graph g = sample();
    g.blocked = {2};
    Vertex start{0, &g};
    nmu_gw(&start, neighbours, useful_even, collect, &g, through, release);
    EXPECT_EQ(g.collected, (std::vector<int>{4, 6, 2})) << "2 is collected, but the walk does not go on from it";
    EXPECT_EQ(g.released, (std::vector<int>{6, 3, 4, 1, 2}));
    EXPECT_EQ(g.live, 0);
    EXPECT_EQ(g.listed.count(5), 0u) << "5 lies only behind the blocked vertex";
}

TEST(NmuGw, ADeepChainIsWalkedWithoutExhaustingTheStack) {
    Graph g;
    const int n = 100000;
    for (int i = 0; i < n; i++) g.edges[i] = {i + 1};
    g.listed = {0};
    Vertex start{0, &g};
    nmu_gw(&start, neighbours, useful_even, collect, &g, through, release);
    ASSERT_EQ(g.collected.size(), static_cast<size_t>(n / 2)) << "the even vertices after the start";
    EXPECT_EQ(g.collected.front(), 2);
    EXPECT_EQ(g.collected.back(), n);
    EXPECT_EQ(g.live, 0);
}

TEST(NmuBfGw, BreadthFirstStopsAtTheFirstFoundAndReleasesEverythingListed) {
    struct Case {
        int target;
        std::vector<int> tested, collected;
    };
    const Case cases[] = {
        {5, {1, 2, 3, 4, 5}, {5}},  // 6 is listed (from 4) before 5 is tested
        {1, {1}, {1}},
        {42, {1, 2, 3, 4, 5, 6}, {}},  // nothing found: every vertex tested once
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        Graph g = sample();
        g.target = c.target;
        Vertex start{0, &g};
        nmu_bf_gw(&start, neighbours, is_target, collect, &g, through, release);
        EXPECT_EQ(g.tested, c.tested);
        EXPECT_EQ(g.collected, c.collected);
        EXPECT_EQ(g.live, 0);
        EXPECT_EQ(g.released.size(), g.listed.size() - 1) << "every listed vertex but the start";
    }
}

}  // namespace
