/*
 * ip_igmp_host.cpp: stand-in for the IGMP host process of a node that is not a multicast router under PIM-SM.
 *
 * It sets itself up at its first invocation, records every later one in
 * the stand-ins' journal (ip_stand_in.h) and destroys any datagram handed
 * to it through the parent memory. The issue that builds the real model
 * replaces this file.
 */
#include "ip_stand_in.h"

IP_CHILD_STAND_IN_MODEL(ip_igmp_host)
