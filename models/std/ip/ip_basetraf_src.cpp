/*
 * ip_basetraf_src.cpp: stand-in for the background-traffic tracer source.
 * IP creates it only with an imported traffic matrix, and until the routed
 * tracer conversations are modelled such a run ends earlier in IP's
 * start-up (the test library's tm_basetraf_src walks a node's agenda).
 *
 * It sets itself up at its first invocation, records every later one in
 * the stand-ins' journal (ip_stand_in.h) and destroys any datagram handed
 * to it through the parent memory. The issue that builds the real model
 * replaces this file.
 */
#include "ip_stand_in.h"

IP_CHILD_STAND_IN_MODEL(ip_basetraf_src)
