/*
 * ip_icmp.cpp: stand-in for the ICMP (ping) process: registers nothing and destroys every datagram IP delivers to it, with its route indication.
 *
 * It sets itself up at its first invocation, records every later one in
 * the stand-ins' journal (ip_stand_in.h) and destroys any datagram handed
 * to it through the parent memory. The issue that builds the real model
 * replaces this file.
 */
#include "ip_stand_in.h"

IP_CHILD_STAND_IN_MODEL(ip_icmp)
