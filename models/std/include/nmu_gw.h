/*
 * nmu_gw.h: generic graph walks.
 *
 * Two walks over a graph that the caller describes only through operations
 * on opaque objects: nmu_gw, depth-first, which collects every object that
 * the caller finds useful, and nmu_bf_gw, breadth-first, which stops at the
 * first object that the caller's test accepts. The IP auto-addressing walks
 * (ip_auto_addr_trav.h) run under nmu_gw, over the nodes of a network and
 * over the modules of one node.
 *
 * Ownership: the caller owns the start object and the context; every object
 * that the neighbours operation appends to the walk's list is a new object
 * that the walk owns from then on and hands to the release operation once
 * it is done with it. The walk creates and frees its lists itself.
 *
 * Operations:
 *   neighbours (context, object, list)  appends the object's neighbours to
 *                                       list as new objects
 *   through    (context, object, flag)  1: walk on from the object
 *   useful     (context, object, flag)  1: the object is collected
 *   collect    (context, object)        takes note of a useful object
 *                                       (borrows it: it stays the walk's)
 *   release    (object)                 consumes an object of the walk
 * The operations write the flags; a flag left unwritten reads 0.
 */
#ifndef NMU_GW_H
#define NMU_GW_H

#include <sim_kernel.h>

typedef void (*NmuT_Gw_Neighbor_Proc)(void *context, void *object, PrgT_List *out_list);
typedef void (*NmuT_Gw_Flag_Proc)(void *context, void *object, int *flag_out);
typedef void (*NmuT_Gw_Collect_Proc)(void *context, void *object);
typedef void (*NmuT_Gw_Release_Proc)(void *object);

/* Depth-first walk from start (borrowed). The neighbours of start are
 * listed; for each in list order: through, then useful; useful 1 calls
 * collect; through 1 walks from that object in the same way before the next
 * object of the list is looked at. Once a list is done, its objects are
 * released in list order. Collected objects thus come in depth-first
 * pre-order. The walk keeps its own stack, so a deep graph cannot exhaust
 * the process's. */
void nmu_gw(void *start, NmuT_Gw_Neighbor_Proc neighbours, NmuT_Gw_Flag_Proc useful, NmuT_Gw_Collect_Proc collect,
            void *context, NmuT_Gw_Flag_Proc through, NmuT_Gw_Release_Proc release);

/* Breadth-first search from start (borrowed). One list receives the
 * neighbours of start; its objects are taken in order, while any are left:
 * found_test 1 calls found (which borrows the object) and ends the search,
 * otherwise neighbours appends that object's neighbours at the list's tail.
 * Afterwards every object of the list is released. The neighbours operation
 * must itself avoid listing an object twice. unused is never called (it
 * takes the through operation of nmu_gw's set). */
void nmu_bf_gw(void *start, NmuT_Gw_Neighbor_Proc neighbours, NmuT_Gw_Flag_Proc found_test, NmuT_Gw_Collect_Proc found,
               void *context, NmuT_Gw_Flag_Proc unused, NmuT_Gw_Release_Proc release);

#endif /* NMU_GW_H */
