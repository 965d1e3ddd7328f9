// tm_fr.h: test hooks of frad_test_layer (tm_fr_stand_ins.cpp), the FRAD
// stand-in around the TPAL Frame Relay interface.
#pragma once

#include <sim_kernel.h>

/* Hands frame (consumed) with SAP sap to the FRAD stand-in of the node
 * named node at time `at`, which gives it to its TPAL module as a frame
 * from a peer; an unknown node drops it. */
void tm_fr_deliver(const char *node, Packet *frame, int sap, double at);
/* Writes value through the registry "SAP" pointer of the Frame Relay
 * interface of the node named node; false when there is none. */
bool tm_fr_sap_write(const char *node, int value);
/* The registry "SAP" pointer of that node, or NULL. */
int *tm_fr_sap_ptr(const char *node);
