/*
 * ip_qos_car_policer.cpp: stand-in for the CAR policer. A profile in force
 * (status 1) on an interface would police its traffic; passing every
 * datagram would give wrong results, so until the policer is built the
 * call ends the run with "CAR policer not available". The issue that
 * builds queuing and CAR replaces this file.
 */
#include "ip_qos_car_policer.h"

int Ip_Qos_Car_Policy_Limit(Packet *, int, IpT_Car_Profile *, IpT_Car_State *) {
    prim_sim_end("Error in IP routing process model (ip_rte_v4):", "CAR policer not available",
                 "Check simulation log messages from the IP model for more information.",
                 "Simulation Logging can be enabled/disabled in the Simulation Editor.");
}
