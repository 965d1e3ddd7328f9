/*
 * dra_closure_all.cpp: the radio closure stage that reaches every receiver
 * (dra_closure_all).
 */
#include "dra_closure_all.h"

#include "dra_slots.h"

void dra_closure_all(Packet *pk) { prim_td_set_int(pk, DraC_Closure, 1); }
