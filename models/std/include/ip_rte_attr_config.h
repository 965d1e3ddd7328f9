/*
 * ip_rte_attr_config.h: IP's compression entries and ping patterns and
 * their defaults.
 *
 * Compression entries (how an interface compresses datagrams, with the
 * delays it costs) and ping patterns (how the ping process paces its
 * requests) are simulation-wide definitions, published by name in the
 * data-definition database (nmu_data_def.h) under the categories below. An
 * IP configuration object of the network, which announces itself in the
 * process registry with "protocol" "ip_attribute_object", normally
 * publishes them. When a simulation has none, the first call of
 * ip_rte_attr_config_info publishes the defaults instead (no warning).
 *
 * The ping process reads its patterns under the same category,
 * IpC_Ping_Pattern_Category, that the defaults are published under.
 *
 * Records published by a configuration object are that object's. The
 * default records are this package's: they live until the end of the
 * simulation and the library reset frees them, with their names and
 * ratio distributions.
 */
#ifndef IP_RTE_ATTR_CONFIG_H
#define IP_RTE_ATTR_CONFIG_H

#include <sim_kernel.h>

/* Categories of the data-definition database. */
#define IpC_Compression_Info_Category "IP Compression Information"
#define IpC_Ping_Pattern_Category "IP Ping Information"

/* The registry "protocol" of the IP configuration object. */
#define IpC_Ip_Config_Object_Protocol "ip_attribute_object"

/* A compression entry. method is one of IpC_Dgram_Comp_* (ip_dgram_sup.h),
 * the values of comp_method in a datagram's header. */
typedef struct IpT_Compression_Info {
    char *name;
    int method;
    Distribution *ratio_dist; /* compression ratio (prim_dist_load) */
    double comp_delay;        /* compression delay per bit, seconds */
    double decomp_delay;      /* decompression delay per bit, seconds */
} IpT_Compression_Info;

/* A ping pattern. */
typedef struct IpT_Ping_Pattern {
    char *name;
    double interval;  /* between the requests of one repetition, seconds */
    int packet_size;  /* bytes of echo data */
    int count;        /* requests per repetition; -1 unlimited */
    double timeout;   /* seconds; later replies are not counted */
    int record_route; /* 1 enabled */
} IpT_Ping_Pattern;

/* Returns word unchanged. The first call of a simulation looks for a
 * registry record whose "protocol" (text) is "ip_attribute_object"; when
 * there is none it publishes the default compression entries and the
 * default ping pattern. Later calls do nothing. */
void *ip_rte_attr_config_info(void *word);

/* Publish the default records, built anew by each call (the package keeps
 * them for the library reset to free):
 * - under "IP Compression Information": "None", "Default TCP/IP Header
 *   Compression", "Default Per-Interface Compression" and "Default
 *   Per-Virtual Circuit Compression";
 * - under "IP Ping Information": "Default". */
void ip_rte_compression_info_defaults_register(void);
void ip_rte_icmp_ping_options_defaults_register(void);

#endif /* IP_RTE_ATTR_CONFIG_H */
