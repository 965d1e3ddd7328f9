/*
 * ip_qos_support.h: IP's queuing and CAR profiles and their defaults.
 *
 * Queuing profiles (how an output interface divides its traffic into queues
 * and serves them) and committed-access-rate (CAR) profiles (token-bucket
 * limits on datagrams) are simulation-wide definitions, published by name
 * in the data-definition database (nmu_data_def.h) under the categories
 * below. A QoS configuration object of the network, which announces itself
 * in the process registry with "protocol" "ip_qos_attribute_object",
 * normally publishes them. When a simulation has none, the first call of
 * ip_rte_qos_attr_config_info publishes the default profiles instead and
 * writes the missing-object configuration warning.
 *
 * Records published by a configuration object are that object's. The
 * default records are this package's: they live until the end of the
 * simulation and the library reset frees them (profiles, queue parameters,
 * criteria lists, rule arrays and names).
 */
#ifndef IP_QOS_SUPPORT_H
#define IP_QOS_SUPPORT_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "nmu_qm.h"

/* Categories of the data-definition database. The queuing categories
 * follow the queuing schemes 1 FIFO, 2 WFQ, 3 priority and 4 custom. */
#define IpC_Qos_Fifo_Profiles_Category "FIFO Profiles"
#define IpC_Qos_Wfq_Profiles_Category "WFQ Profiles"
#define IpC_Qos_Priority_Profiles_Category "Priority Queuing Profiles"
#define IpC_Qos_Custom_Profiles_Category "Custom Queuing Profiles"
#define IpC_Car_Profiles_Category "CAR Profiles"

/* The registry "protocol" of the QoS configuration object. */
#define IpC_Qos_Config_Object_Protocol "ip_qos_attribute_object"

/* Queuing schemes of an interface. */
#define IpC_Qos_Scheme_Fifo 1
#define IpC_Qos_Scheme_Wfq 2
#define IpC_Qos_Scheme_Priority 3
#define IpC_Qos_Scheme_Custom 4

/* RED status of a queue (the queue manager's). */
#define IpC_Qos_Red_Off NmuC_Qm_Red_Off
#define IpC_Qos_Red_On NmuC_Qm_Red_On
#define IpC_Qos_Red_Weighted NmuC_Qm_Red_Weighted

/* Wildcard of every integer criterion of IpT_Qos_Match_Info and of the
 * port, ToS and interface of IpT_Car_Rule; the two addresses of a
 * criterion use IpC_Address_Invalid. */
#define IpC_Qos_Any (-1)

/* CAR actions; any other value goes on to the next rule. */
#define IpC_Car_Action_Transmit 1
#define IpC_Car_Action_Drop 2

/* One queue of a queuing profile (the queue manager's record). */
typedef NmuT_Qm_Queue_Params IpT_Qos_Queue_Params;

/* One classification criterion: a datagram goes to queue_index when every
 * field that is not a wildcard equals the datagram's value. */
typedef struct IpT_Qos_Match_Info {
    int queue_index;
    int tos;
    int protocol;          /* IP protocol number */
    IpT_Address src_addr;  /* IpC_Address_Invalid: any */
    IpT_Address dest_addr; /* IpC_Address_Invalid: any */
    int src_port;
    int dest_port;
    int incoming_iface; /* index of the interface of arrival */
} IpT_Qos_Match_Info;

/* A queuing profile (match_list: IpT_Qos_Match_Info*, in the order they
 * were appended) and what a classifier finds for a datagram: the queue
 * manager's records. */
typedef NmuT_Qm_Profile IpT_Qos_Profile;
typedef NmuT_Qm_Classify_Result IpT_Qos_Classify_Result;

/* One rule of a CAR profile. */
typedef struct IpT_Car_Rule {
    int port;              /* TCP or UDP source or destination port; -1 any */
    int tos;               /* -1 any */
    int incoming_iface;    /* interface index; -1 any */
    double committed_rate; /* bits per second: token refill rate */
    double normal_burst;   /* bits: bucket depth */
    double excess_burst;   /* bits: normal burst plus the debt allowed */
    int conform_tos;       /* ToS written into a conforming datagram; -1 keeps it */
    int conform_action;    /* IpC_Car_Action_Transmit, or on to the next rule */
    int exceed_tos;        /* ToS written into an exceeding datagram; -1 keeps it */
    int exceed_action;     /* IpC_Car_Action_*, or on to the next rule */
} IpT_Car_Rule;

/* A CAR profile; its rules are evaluated in index order. */
typedef struct IpT_Car_Profile {
    int status; /* 1 in force; 0 for a placeholder such as "None" */
    char *name;
    int num_rules;
    IpT_Car_Rule *rules; /* num_rules records */
} IpT_Car_Profile;

/* The policing state of one rule of a CAR profile attached to an interface;
 * all four start at 0.0 when the profile is attached. */
typedef struct IpT_Car_State {
    double tokens;           /* bits in the bucket */
    double last_update_time; /* time of the last refill */
    double actual_debt;      /* bits */
    double compounded_debt;  /* bits */
} IpT_Car_State;

/* Returns word unchanged. The first call of a simulation looks for a
 * registry record whose "protocol" (text) is "ip_qos_attribute_object";
 * when there is none it publishes the default queuing profiles, then the
 * default CAR profiles, then writes qosnl_confwarn_missing_conf_obj. Later
 * calls do nothing, also when such a record appears after the first. */
void *ip_rte_qos_attr_config_info(void *word);

/* Publish the default records, built anew by each call (the package keeps
 * them for the library reset to free):
 * - "ToS Based", "Protocol Based" and "Port Based", each one record under
 *   "WFQ Profiles", "Priority Queuing Profiles" and "Custom Queuing
 *   Profiles" alike, and "FIFO Profile" under "FIFO Profiles" only;
 * - "All Traffic Limit" and "HTTP Traffic Limit" under "CAR Profiles". */
void ip_rte_queuing_profiles_defaults_register(void);
void ip_rte_car_profiles_defaults_register(void);

/* Returns a new profile of num_queues queues (parameters zeroed, RED off,
 * no reserved rate)
 * and no criteria, not published; the package keeps it and the library
 * reset frees it. */
IpT_Qos_Profile *ip_qos_profile_create(const char *name, int num_queues, int max_buffered_packets);
/* Sets queue q's weight, quantum and maximum size; RED off, no reserved
 * rate. */
void ip_qos_queue_set(IpT_Qos_Profile *profile, int q, double weight, int byte_count, double max_queue_size);
/* Appends a criterion on ToS, protocol and ports (any of them may be the
 * wildcard); addresses and interface are wildcards. */
void ip_qos_match_append(IpT_Qos_Profile *profile, int queue_index, int tos, int protocol, int src_port, int dest_port);

#endif /* IP_QOS_SUPPORT_H */
