/*
 * gna_app_traffic.h: sending application packets to the transport
 * adaptation layer and the traffic statistics of the application processes
 * (gna_app_traffic.cpp), one package for every kind of process.
 *
 * A process embeds one GnaT_App_Traffic in its state block and adds the
 * record's group (gna_app_traffic_svars) to its named variables. The
 * record's kind selects a row of the package's table: which statistics the
 * process registers (names, classes) and which further writes its sent and
 * received packets make. A handle the kind does not use, or does not
 * register (the indexed statistics of an instance whose statistic index is
 * 32 or more), stays all zero, and the package writes nothing to it.
 *
 * Statistic classes: indexed local (the instance's statistic index,
 * annotated "<profile> / <application>", only below index 32 except for
 * the HTTP kind), scalar local (index -1) and global (index -1).
 *
 * Sends are plain sends on output stream 0 and carry whatever ICI the
 * process has installed (the session's "tpal_req").
 */
#ifndef GNA_APP_TRAFFIC_H
#define GNA_APP_TRAFFIC_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "gna_support.h"
#include "sim_fsm.h"

/* The process kinds, the table's rows in its order. */
typedef enum GnaT_App_Traffic_Kind {
    GnaC_Traffic_Database,
    GnaC_Traffic_Email,
    GnaC_Traffic_Ftp,
    GnaC_Traffic_Http,
    GnaC_Traffic_Print,
    GnaC_Traffic_Rlogin,
    GnaC_Traffic_Video_Calling,
    GnaC_Traffic_Voice_Calling,
    GnaC_Traffic_Video_Called,
    GnaC_Traffic_Voice_Called,
    GnaC_Traffic_Kind_Count
} GnaT_App_Traffic_Kind;

/* Request kinds of the database kind (app_pk_to_tpal_send). */
#define GnaC_Traffic_Db_Entry (-2)
#define GnaC_Traffic_Db_Query (-3)
#define GnaC_Traffic_Db_Close 0

/* The database kind's sent and received groups of one transaction kind. */
#define GNA_APP_TRAFFIC_DB_FIELDS(F, X)            \
    F(Stathandle, bytes_##X##_sent_stathandle)     \
    F(Stathandle, pkts_##X##_sent_stathandle)      \
    F(Stathandle, bytes_##X##_received_stathandle) \
    F(Stathandle, pkts_##X##_received_stathandle)
#define GNA_APP_TRAFFIC_DB_GLOBAL_FIELDS(F, X)            \
    F(Stathandle, bytes_##X##_sent_global_stathandle)     \
    F(Stathandle, pkts_##X##_sent_global_stathandle)      \
    F(Stathandle, bytes_##X##_received_global_stathandle) \
    F(Stathandle, pkts_##X##_received_global_stathandle)
/* A party group (calling or called). */
#define GNA_APP_TRAFFIC_PARTY_FIELDS(F, X)                     \
    F(Stathandle, X##_party_bytes_traffic_sent_stathandle)     \
    F(Stathandle, X##_party_pkts_traffic_sent_stathandle)      \
    F(Stathandle, X##_party_bytes_traffic_received_stathandle) \
    F(Stathandle, X##_party_pkts_traffic_received_stathandle)  \
    F(Stathandle, X##_party_end_to_end_delay_stathandle)       \
    F(Stathandle, X##_party_delay_variation_stathandle)

// clang-format off
/* The family record, its fields and its named variables in one list. */
#define GNA_APP_TRAFFIC_FIELDS(F)                                                                  \
    F(int, kind)                                 /* GnaT_App_Traffic_Kind */                       \
    F(GnaT_App_Instance *, application_info_ptr) /* shared; NULL for the called kinds */           \
    F(int, type_of_request)                      /* service type of the traffic: every segment's field 0 */ \
    F(double, application_segment_size)          /* bits */                                        \
    F(Sarhandle, segmentation_buf_handle)        /* kind 0, option 1; owned */                     \
    F(GnaT_Stat_Data *, stat_data_ptr)           /* voice kinds: the delays so far; owned */       \
    F(Stathandle, bytes_traffic_sent_stathandle)                                                   \
    F(Stathandle, pkts_traffic_sent_stathandle)                                                    \
    F(Stathandle, bytes_traffic_received_stathandle)                                               \
    F(Stathandle, pkts_traffic_received_stathandle)                                                \
    F(Stathandle, bytes_traffic_sent_global_stathandle)                                            \
    F(Stathandle, pkts_traffic_sent_global_stathandle)                                             \
    F(Stathandle, bytes_traffic_received_global_stathandle)                                        \
    F(Stathandle, pkts_traffic_received_global_stathandle)                                         \
    GNA_APP_TRAFFIC_PARTY_FIELDS(F, calling)                                                       \
    GNA_APP_TRAFFIC_PARTY_FIELDS(F, called)                                                        \
    F(Stathandle, end_to_end_delay_local_stathandle)                                               \
    F(Stathandle, delay_variation_local_stathandle)                                                \
    F(Stathandle, end_to_end_delay_global_stathandle)                                              \
    F(Stathandle, delay_variation_global_stathandle)                                               \
    GNA_APP_TRAFFIC_DB_FIELDS(F, entries)                                                          \
    GNA_APP_TRAFFIC_DB_FIELDS(F, queries)                                                          \
    F(Stathandle, entry_response_time_stathandle)                                                  \
    F(Stathandle, query_response_time_stathandle)                                                  \
    F(Stathandle, entry_transaction_size_stathandle)                                               \
    F(Stathandle, query_transaction_size_stathandle)                                               \
    GNA_APP_TRAFFIC_DB_GLOBAL_FIELDS(F, entries)                                                   \
    GNA_APP_TRAFFIC_DB_GLOBAL_FIELDS(F, queries)                                                   \
    F(Stathandle, entry_response_time_global_stathandle)                                           \
    F(Stathandle, query_response_time_global_stathandle)                                           \
    F(Stathandle, download_response_time_stathandle)                                               \
    F(Stathandle, upload_response_time_stathandle)                                                 \
    F(Stathandle, downloaded_file_size_stathandle)                                                 \
    F(Stathandle, uploaded_file_size_stathandle)                                                   \
    F(Stathandle, file_size_stathandle)                                                            \
    F(Stathandle, object_resp_time_stathandle)                                                     \
    F(Stathandle, downloaded_objects_stathandle)                                                   \
    F(Stathandle, cancelled_connections_stathandle)                                                \
    F(Stathandle, response_time_stathandle)                                                        \
    F(Stathandle, download_response_time_global_stathandle)                                        \
    F(Stathandle, upload_response_time_global_stathandle)                                          \
    F(Stathandle, object_resp_time_global_stathandle)                                              \
    F(Stathandle, response_time_global_stathandle)
// clang-format on

typedef struct GnaT_App_Traffic {
    SIM_FSM_DECLARE_FIELDS(GNA_APP_TRAFFIC_FIELDS)
} GnaT_App_Traffic;

/* The record's named variables: a state block that embeds the record as
 * member m lists SIM_FSM_SVARS_OF(Sv, m, gna_app_traffic_svars). */
inline constexpr auto gna_app_traffic_svars = SIM_FSM_FIELD_SVARS(GnaT_App_Traffic, GNA_APP_TRAFFIC_FIELDS);

/* Fills traffic (every handle zero) for a process of that kind serving
 * instance (borrowed for the process's life; NULL for the called kinds),
 * and creates its segmentation buffer. */
void app_traffic_init(GnaT_App_Traffic *traffic, int kind, GnaT_App_Instance *instance, double segment_size_bits,
                      int type_of_request);

/* Registers the kind's statistics, once, before anything is sent: the
 * indexed local ones (each annotated after its registration), then the
 * scalar local ones, then the global ones, each class in the table's
 * order. */
void app_traffic_stats_register(GnaT_App_Traffic *traffic);

/* The handle of the kind's statistic of that full name (one the process
 * writes itself), all zero when the kind has none or did not register it. */
Stathandle app_traffic_stat_get(const GnaT_App_Traffic *traffic, const char *name);

/* Hands pk (consumed) to TPAL on stream 0, cut into segments above the
 * segment size; request_kind is read by the database kind only
 * (GnaC_Traffic_Db_*). */
void app_pk_to_tpal_send(GnaT_App_Traffic *traffic, Packet *pk, int request_kind);

/* The sent-traffic statistics of one application packet (borrowed). */
void sent_traffic_stats_write(GnaT_App_Traffic *traffic, Packet *pk, int request_kind);

/* The received-traffic statistics of one complete application packet
 * (borrowed; its fields are read in place) with its command. A database
 * response without "type_of_request" ends the run; the packet is destroyed
 * first. */
void received_traffic_stats_write(GnaT_App_Traffic *traffic, Packet *pk, int command);

/* Frees what the record owns (its buffer and running statistic); a second
 * call does nothing. */
void app_traffic_release(GnaT_App_Traffic *traffic);

#endif /* GNA_APP_TRAFFIC_H */
