/*
 * ip_qos_car_policer.h: the committed-access-rate policer of an IP
 * interface (ip_qos_car_policer.cpp).
 */
#ifndef IP_QOS_CAR_POLICER_H
#define IP_QOS_CAR_POLICER_H

#include <sim_kernel.h>

#include "ip_qos_support.h"

/* Borrows dgram, profile and states: 1 when the datagram exceeds the
 * profile on the interface at list position pos (drop it), 0 when it
 * passes. */
int Ip_Qos_Car_Policy_Limit(Packet *dgram, int pos, IpT_Car_Profile *profile, IpT_Car_State *states);

#endif /* IP_QOS_CAR_POLICER_H */
