/*
 * ip_qos_car_policer.cpp: stand-in for the CAR policer. A profile in force
 * (status 1) on an interface would police its traffic; passing every
 * datagram would give wrong results, so until the policer is built the
 * call ends the run with "CAR policer not available". The run ends within
 * the caller's step, so the datagram handed over (with its route
 * indication) is released here first; nobody else would. The issue that
 * builds queuing and CAR replaces this file.
 */
#include "ip_qos_car_policer.h"
#include "ip_rte_v4_main.h"

int Ip_Qos_Car_Policy_Limit(Packet *pk, int, IpT_Car_Profile *, IpT_Car_State *) {
    ip_rte_stand_in_dgram_release(pk);
    prim_sim_end("Error in IP routing process model (ip_rte_v4):", "CAR policer not available",
                 "Check simulation log messages from the IP model for more information.",
                 "Simulation Logging can be enabled/disabled in the Simulation Editor.");
}
