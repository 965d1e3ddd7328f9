/*
 * nmu_gw.cpp: generic graph walks (nmu_gw, nmu_bf_gw).
 *
 * The depth-first walk keeps an explicit stack of open lists, one per level:
 * a level is the list of neighbours of the object it was opened for and the
 * position of the next object to look at. Looking at an object may open a
 * level above it; a level whose objects have all been looked at releases
 * them and is closed. This is the order of the recursive walk (pre-order,
 * each list released after everything below it), without its depth limit.
 * The package keeps no state between calls.
 */
#include "nmu_gw.h"

#include <vector>

namespace {

/* One level of the depth-first walk. */
struct NmuT_Gw_Level {
    PrgT_List *list; /* the neighbours, owned by the walk */
    int count;       /* taken once, when the list was filled */
    int next;        /* position of the next object to look at */
};

/* Returns a new list with the neighbours of object. */
PrgT_List *nmu_gw_neighbors_list(NmuT_Gw_Neighbor_Proc neighbours, void *context, void *object) {
    PrgT_List *list = prim_prg_list_create();
    if (neighbours) neighbours(context, object, list);
    return list;
}

/* Consumes list and, through release, every object in it (from the head). */
void nmu_gw_list_release(PrgT_List *list, NmuT_Gw_Release_Proc release) {
    while (prim_prg_list_size(list) > 0) {
        void *object = prim_prg_list_remove(list, PRGC_LISTPOS_HEAD);
        if (release) release(object);
    }
    prim_prg_list_destroy(list);
}

/* The flag an operation writes; 0 when there is no operation or it leaves
 * the flag alone. */
int nmu_gw_flag(NmuT_Gw_Flag_Proc proc, void *context, void *object) {
    int flag = 0;
    if (proc) proc(context, object, &flag);
    return flag;
}

}  // namespace

void nmu_gw(void *start, NmuT_Gw_Neighbor_Proc neighbours, NmuT_Gw_Flag_Proc useful, NmuT_Gw_Collect_Proc collect,
            void *context, NmuT_Gw_Flag_Proc through, NmuT_Gw_Release_Proc release) {
    std::vector<NmuT_Gw_Level> levels;
    PrgT_List *first = nmu_gw_neighbors_list(neighbours, context, start);
    levels.push_back({first, prim_prg_list_size(first), 0});
    while (!levels.empty()) {
        NmuT_Gw_Level &level = levels.back();
        if (level.next >= level.count) {
            nmu_gw_list_release(level.list, release);
            levels.pop_back();
            continue;
        }
        void *object = prim_prg_list_access(level.list, level.next++);
        const int walk_on = nmu_gw_flag(through, context, object);
        if (nmu_gw_flag(useful, context, object) && collect) collect(context, object);
        if (walk_on) {
            /* level is not used past this point: the push may move it. */
            PrgT_List *below = nmu_gw_neighbors_list(neighbours, context, object);
            levels.push_back({below, prim_prg_list_size(below), 0});
        }
    }
}

void nmu_bf_gw(void *start, NmuT_Gw_Neighbor_Proc neighbours, NmuT_Gw_Flag_Proc found_test, NmuT_Gw_Collect_Proc found,
               void *context, NmuT_Gw_Flag_Proc /* unused */, NmuT_Gw_Release_Proc release) {
    PrgT_List *queue = nmu_gw_neighbors_list(neighbours, context, start);
    for (int pos = 0; pos < prim_prg_list_size(queue); pos++) {
        void *object = prim_prg_list_access(queue, pos);
        if (nmu_gw_flag(found_test, context, object)) {
            if (found) found(context, object);
            break;
        }
        if (neighbours) neighbours(context, object, queue);
    }
    nmu_gw_list_release(queue, release);
}
