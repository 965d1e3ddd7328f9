/*
 * gna_app_traffic.cpp: the send routine and the traffic statistics of the
 * application processes (gna_app_traffic.h). One implementation serves
 * every kind; what differs between kinds is the table below: the
 * statistics a kind registers (name, class, the record's handle) and the
 * further writes of its sent and received packets, each with the condition
 * under which it is made and the value it writes.
 */
#include "gna_app_traffic.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "tpal_app_support.h"

namespace {

/* Statistic classes. */
enum { GnaC_Stat_Indexed, GnaC_Stat_Scalar, GnaC_Stat_Global };

// One registration of a kind: the statistic's name, its class, and where in the traffic record the
// resulting handle is stored. Keeping an offset instead of a pointer lets one constant table serve
// every record of that kind; traffic_handle turns it back into an address.
struct GnaT_Traffic_Stat {
    int cls;
    const char *name;
    size_t handle; /* offset of the handle in GnaT_App_Traffic */
};

/* When a further write is made. */
enum {
    // In the rows of this table the arg beside this condition is 0 and is never compared.
    GnaC_When_Always,
    // Compared with the type the record was given by app_traffic_init, not with anything read from
    // the packet.
    GnaC_When_Request_Is,     /* type_of_request == arg */
    GnaC_When_Request_Is_Not, /* type_of_request != arg */
    GnaC_When_Transaction_Is /* database: the request kind (sent) or the packet's "type_of_request" (received) == arg */
};
/* What it writes. */
enum {
    GnaC_Value_Bytes_Pulse, /* bytes, then 0.0 */
    GnaC_Value_One_Pulse,   /* 1.0, then 0.0 */
    GnaC_Value_Bytes,       /* bytes, once */
    GnaC_Value_One,         /* 1.0, once */
    GnaC_Value_Delay,       /* now - the packet's stamp time */
    GnaC_Value_Variance     /* the variance of the delays so far */
};

struct GnaT_Traffic_Write {
    // arg is the operand of when, so its meaning follows the condition: a GnaC_Service_ value for
    // the two request tests, a GnaC_Traffic_Db_ value for the transaction test.
    int when, arg, value;
    size_t handle;
};

/* Row flags. */
enum {
    GnaC_Row_Always_Indexed = 0x01,       /* indexed statistics whatever the statistic index */
    GnaC_Row_Counts_Close_Confirm = 0x02, /* a received command 5 is counted */
    GnaC_Row_Reads_Transaction = 0x04,    /* received packets carry "type_of_request" */
    GnaC_Row_Delay_Statistic = 0x08       /* received delays feed stat_data_ptr */
};

// Everything that sets one process kind apart. An absent list is a NULL pointer with count 0,
// which the loops over it pass without reading.
struct GnaT_Traffic_Row {
    unsigned flags;
    const GnaT_Traffic_Stat *stats;
    int stat_count;
    const GnaT_Traffic_Write *sent;
    int sent_count;
    const GnaT_Traffic_Write *received;
    int received_count;
};

// The offset of a handle in the record. The member name is checked at compile time, so renaming a
// handle in GnaT_App_Traffic breaks the build here instead of shifting a write to another
// statistic.
#define H(member) offsetof(GnaT_App_Traffic, member)
#define I(name, member) \
    { GnaC_Stat_Indexed, name, H(member) }
#define S(name, member) \
    { GnaC_Stat_Scalar, name, H(member) }
#define G(name, member) \
    { GnaC_Stat_Global, name, H(member) }
/* The four traffic statistics of a group into four handles. */
#define TRAFFIC4(C, group, handles) TRAFFIC4_OF(C, group, handles)
// The second macro level is needed because OWN4, GLOBAL4 and PARTY4 are each a single argument
// until TRAFFIC4 expands them; only then does this macro see four handles. They are taken by
// position: bytes sent, packets sent, bytes received, packets received. A list in another order
// would compile and register the names on the wrong handles.
#define TRAFFIC4_OF(C, group, bs, ps, br, pr)                                             \
    C(group ".Traffic Sent (bytes/sec)", bs), C(group ".Traffic Sent (packets/sec)", ps), \
        C(group ".Traffic Received (bytes/sec)", br), C(group ".Traffic Received (packets/sec)", pr)
#define OWN4                                                                                        \
    bytes_traffic_sent_stathandle, pkts_traffic_sent_stathandle, bytes_traffic_received_stathandle, \
        pkts_traffic_received_stathandle
#define GLOBAL4                                                                \
    bytes_traffic_sent_global_stathandle, pkts_traffic_sent_global_stathandle, \
        bytes_traffic_received_global_stathandle, pkts_traffic_received_global_stathandle
// X is pasted into the member names, so PARTY4(calling) begins with
// calling_party_bytes_traffic_sent_stathandle. It must therefore be the bare word calling or
// called.
#define PARTY4(X)                                                                    \
    X##_party_bytes_traffic_sent_stathandle, X##_party_pkts_traffic_sent_stathandle, \
        X##_party_bytes_traffic_received_stathandle, X##_party_pkts_traffic_received_stathandle
// Expands to two table rows, one for the bytes and one for the packet count, under the same
// condition. The four uses in db_sent thus make eight rows.
#define PULSES(when, arg, bytes_member, pkts_member) \
    {when, arg, GnaC_Value_Bytes_Pulse, H(bytes_member)}, { when, arg, GnaC_Value_One_Pulse, H(pkts_member) }
#define ONCE(when, arg, value, member) \
    { when, arg, value, H(member) }

// There is no overall "DB" global group, only separate entry and query ones. The record's general
// global handles therefore stay zero for this kind, and the common pulses skip them.
const GnaT_Traffic_Stat db_stats[] = {
    I("Client DB.Traffic Sent (bytes/sec)", bytes_traffic_sent_stathandle),
    I("Client DB.Traffic Sent (packets/sec)", pkts_traffic_sent_stathandle),
    I("Client DB.Traffic Received (bytes/sec)", bytes_traffic_received_stathandle),
    I("Client DB.Traffic Received (packets/sec)", pkts_traffic_received_stathandle),
    I("Client DB Entry.Traffic Received (bytes/sec)", bytes_entries_received_stathandle),
    I("Client DB Entry.Traffic Received (packets/sec)", pkts_entries_received_stathandle),
    I("Client DB Query.Traffic Received (bytes/sec)", bytes_queries_received_stathandle),
    I("Client DB Query.Traffic Received (packets/sec)", pkts_queries_received_stathandle),
    I("Client DB Entry.Traffic Sent (bytes/sec)", bytes_entries_sent_stathandle),
    I("Client DB Entry.Traffic Sent (packets/sec)", pkts_entries_sent_stathandle),
    I("Client DB Query.Traffic Sent (bytes/sec)", bytes_queries_sent_stathandle),
    I("Client DB Query.Traffic Sent (packets/sec)", pkts_queries_sent_stathandle),
    I("Client DB Entry.Response Time (sec)", entry_response_time_stathandle),
    I("Client DB Query.Response Time (sec)", query_response_time_stathandle),
    I("Client DB Query.Transaction Size (bytes)", query_transaction_size_stathandle),
    I("Client DB Entry.Transaction Size (bytes)", entry_transaction_size_stathandle),
    G("DB Entry.Traffic Received (bytes/sec)", bytes_entries_received_global_stathandle),
    G("DB Entry.Traffic Received (packets/sec)", pkts_entries_received_global_stathandle),
    G("DB Query.Traffic Received (bytes/sec)", bytes_queries_received_global_stathandle),
    G("DB Query.Traffic Received (packets/sec)", pkts_queries_received_global_stathandle),
    G("DB Entry.Traffic Sent (bytes/sec)", bytes_entries_sent_global_stathandle),
    G("DB Entry.Traffic Sent (packets/sec)", pkts_entries_sent_global_stathandle),
    G("DB Query.Traffic Sent (bytes/sec)", bytes_queries_sent_global_stathandle),
    G("DB Query.Traffic Sent (packets/sec)", pkts_queries_sent_global_stathandle),
    G("DB Entry.Response Time (sec)", entry_response_time_global_stathandle),
    G("DB Query.Response Time (sec)", query_response_time_global_stathandle),
};
// The entry transaction size has no row here: app_pk_to_tpal_send writes it, so a direct call of
// sent_traffic_stats_write leaves it out.
const GnaT_Traffic_Write db_sent[] = {
    PULSES(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Entry, bytes_entries_sent_stathandle,
           pkts_entries_sent_stathandle),
    PULSES(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Entry, bytes_entries_sent_global_stathandle,
           pkts_entries_sent_global_stathandle),
    PULSES(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Query, bytes_queries_sent_stathandle,
           pkts_queries_sent_stathandle),
    PULSES(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Query, bytes_queries_sent_global_stathandle,
           pkts_queries_sent_global_stathandle),
};
// An example: a query answer of 2048 bytes stamped at 3.0 and received at 3.5 pulses 2048 and 1
// into the local and the global query handles, writes 2048 once as the query transaction size, and
// writes 0.5 into both query response times. The entry rows are passed over.
const GnaT_Traffic_Write db_received[] = {
    PULSES(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Entry, bytes_entries_received_stathandle,
           pkts_entries_received_stathandle),
    PULSES(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Entry, bytes_entries_received_global_stathandle,
           pkts_entries_received_global_stathandle),
    PULSES(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Query, bytes_queries_received_stathandle,
           pkts_queries_received_stathandle),
    ONCE(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Query, GnaC_Value_Bytes, query_transaction_size_stathandle),
    PULSES(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Query, bytes_queries_received_global_stathandle,
           pkts_queries_received_global_stathandle),
    ONCE(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Entry, GnaC_Value_Delay, entry_response_time_stathandle),
    ONCE(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Entry, GnaC_Value_Delay, entry_response_time_global_stathandle),
    ONCE(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Query, GnaC_Value_Delay, query_response_time_stathandle),
    ONCE(GnaC_When_Transaction_Is, GnaC_Traffic_Db_Query, GnaC_Value_Delay, query_response_time_global_stathandle),
};

const GnaT_Traffic_Stat email_stats[] = {
    TRAFFIC4(I, "Client Email", OWN4),
    I("Client Email.Download Response Time (sec)", download_response_time_stathandle),
    TRAFFIC4(G, "Email", GLOBAL4),
    G("Email.Download Response Time (sec)", download_response_time_global_stathandle),
};
// Only a record whose request type is the email receive service writes a download time; with
// another type a received packet adds to the traffic pulses alone.
const GnaT_Traffic_Write email_received[] = {
    ONCE(GnaC_When_Request_Is, GnaC_Service_Email_Receive, GnaC_Value_Delay, download_response_time_stathandle),
    ONCE(GnaC_When_Request_Is, GnaC_Service_Email_Receive, GnaC_Value_Delay, download_response_time_global_stathandle),
};

const GnaT_Traffic_Stat ftp_stats[] = {
    TRAFFIC4(I, "Client Ftp", OWN4),
    I("Client Ftp.Download File Size (bytes)", downloaded_file_size_stathandle),
    I("Client Ftp.Download Response Time (sec)", download_response_time_stathandle),
    I("Client Ftp.Upload Response Time (sec)", upload_response_time_stathandle),
    I("Client Ftp.Upload File Size (bytes)", uploaded_file_size_stathandle),
    TRAFFIC4(G, "Ftp", GLOBAL4),
    G("Ftp.Download Response Time (sec)", download_response_time_global_stathandle),
    G("Ftp.Upload Response Time (sec)", upload_response_time_global_stathandle),
};
// A put takes the first two rows and another request type the last three, so one received packet
// never feeds both the upload and the download times. The file size written here is that of the
// received packet, hence only for the types other than put.
const GnaT_Traffic_Write ftp_received[] = {
    ONCE(GnaC_When_Request_Is, GnaC_Service_Ftp_Put, GnaC_Value_Delay, upload_response_time_stathandle),
    ONCE(GnaC_When_Request_Is, GnaC_Service_Ftp_Put, GnaC_Value_Delay, upload_response_time_global_stathandle),
    ONCE(GnaC_When_Request_Is_Not, GnaC_Service_Ftp_Put, GnaC_Value_Bytes, downloaded_file_size_stathandle),
    ONCE(GnaC_When_Request_Is_Not, GnaC_Service_Ftp_Put, GnaC_Value_Delay, download_response_time_stathandle),
    ONCE(GnaC_When_Request_Is_Not, GnaC_Service_Ftp_Put, GnaC_Value_Delay, download_response_time_global_stathandle),
};

const GnaT_Traffic_Stat http_stats[] = {
    TRAFFIC4(I, "Client Http", OWN4),
    I("Client Http.Object Response Time (seconds)", object_resp_time_stathandle),
    I("Client Http.Downloaded Objects", downloaded_objects_stathandle),
    I("Client Http.User Cancelled Connections", cancelled_connections_stathandle),
    TRAFFIC4(G, "HTTP", GLOBAL4),
    G("HTTP.Object Response Time (seconds)", object_resp_time_global_stathandle),
};
// This kind also counts a CLOSE CONFIRM, so such a packet reaches these rows too and adds its
// delay and one object.
const GnaT_Traffic_Write http_received[] = {
    ONCE(GnaC_When_Always, 0, GnaC_Value_Delay, object_resp_time_stathandle),
    ONCE(GnaC_When_Always, 0, GnaC_Value_Delay, object_resp_time_global_stathandle),
    ONCE(GnaC_When_Always, 0, GnaC_Value_One, downloaded_objects_stathandle),
};

// No received statistics are registered, so those handles stay zero and a received packet of this
// kind writes nothing.
const GnaT_Traffic_Stat print_stats[] = {
    I("Client Print.Traffic Sent (bytes/sec)", bytes_traffic_sent_stathandle),
    I("Client Print.Traffic Sent (packets/sec)", pkts_traffic_sent_stathandle),
    I("Client Print.File Size (bytes)", file_size_stathandle),
    G("Print.Traffic Sent (bytes/sec)", bytes_traffic_sent_global_stathandle),
    G("Print.Traffic Sent (packets/sec)", pkts_traffic_sent_global_stathandle),
};

const GnaT_Traffic_Stat rlogin_stats[] = {
    TRAFFIC4(I, "Client Remote Login", OWN4),
    I("Client Remote Login.Response Time (sec)", response_time_stathandle),
    TRAFFIC4(G, "Remote Login", GLOBAL4),
    G("Remote Login.Response Time (sec)", response_time_global_stathandle),
};
const GnaT_Traffic_Write rlogin_received[] = {
    ONCE(GnaC_When_Always, 0, GnaC_Value_Delay, response_time_stathandle),
    ONCE(GnaC_When_Always, 0, GnaC_Value_Delay, response_time_global_stathandle),
};

/* The statistics and received-packet writes of a video or voice party (X:
 * calling or called; C: I for the calling party's indexed group, S for the
 * called party's scalar one): the party's own group, then the
 * application's scalar and global groups, which both parties share. */
#define VIDEO_PARTY_STATS(C, party, X)                                                                               \
    TRAFFIC4(C, party, PARTY4(X)), C(party ".Packet End-to-End Delay (sec)", X##_party_end_to_end_delay_stathandle), \
        TRAFFIC4(S, "Video Conferencing", OWN4), TRAFFIC4(G, "Video Conferencing", GLOBAL4),                         \
        G("Video Conferencing.Packet End-to-End Delay (sec)", end_to_end_delay_global_stathandle)
// Video has no variation statistic, which is why its rows in gna_traffic_rows go without
// GnaC_Row_Delay_Statistic.
#define VIDEO_DELAYS(X)                                                                 \
    ONCE(GnaC_When_Always, 0, GnaC_Value_Delay, X##_party_end_to_end_delay_stathandle), \
        ONCE(GnaC_When_Always, 0, GnaC_Value_Delay, end_to_end_delay_global_stathandle)
#define VOICE_PARTY_STATS(C, party, X)                                                                               \
    TRAFFIC4(C, party, PARTY4(X)), C(party ".Packet End-to-End Delay (sec)", X##_party_end_to_end_delay_stathandle), \
        C(party ".Packet Delay Variation", X##_party_delay_variation_stathandle),                                    \
        TRAFFIC4(S, "Voice Application", OWN4),                                                                      \
        S("Voice Application.Packet Delay Variation", delay_variation_local_stathandle),                             \
        S("Voice Application.Packet End-to-End Delay (sec)", end_to_end_delay_local_stathandle),                     \
        TRAFFIC4(G, "Voice", GLOBAL4), G("Voice.Packet End-to-End Delay (sec)", end_to_end_delay_global_stathandle), \
        G("Voice.Packet Delay Variation", delay_variation_global_stathandle)
// The same delay and the same variance go to three levels: the party, the application's scalar
// statistics and the global ones. The variance rows need GnaC_Row_Delay_Statistic on the kind;
// without that flag they would write 0.0 for each packet.
#define VOICE_DELAYS(X)                                                                       \
    ONCE(GnaC_When_Always, 0, GnaC_Value_Delay, X##_party_end_to_end_delay_stathandle),       \
        ONCE(GnaC_When_Always, 0, GnaC_Value_Variance, X##_party_delay_variation_stathandle), \
        ONCE(GnaC_When_Always, 0, GnaC_Value_Delay, end_to_end_delay_local_stathandle),       \
        ONCE(GnaC_When_Always, 0, GnaC_Value_Variance, delay_variation_local_stathandle),     \
        ONCE(GnaC_When_Always, 0, GnaC_Value_Delay, end_to_end_delay_global_stathandle),      \
        ONCE(GnaC_When_Always, 0, GnaC_Value_Variance, delay_variation_global_stathandle)

const GnaT_Traffic_Stat video_calling_stats[] = {VIDEO_PARTY_STATS(I, "Video Calling Party", calling)};
const GnaT_Traffic_Write video_calling_received[] = {VIDEO_DELAYS(calling)};
const GnaT_Traffic_Stat voice_calling_stats[] = {VOICE_PARTY_STATS(I, "Voice Calling Party", calling)};
const GnaT_Traffic_Write voice_calling_received[] = {VOICE_DELAYS(calling)};
// With S as the class, this list holds no indexed statistic at all, so its registration does not
// depend on the application instance or its statistic index.
const GnaT_Traffic_Stat video_called_stats[] = {VIDEO_PARTY_STATS(S, "Video Called Party", called)};
const GnaT_Traffic_Write video_called_received[] = {VIDEO_DELAYS(called)};
const GnaT_Traffic_Stat voice_called_stats[] = {VOICE_PARTY_STATS(S, "Voice Called Party", called)};
const GnaT_Traffic_Write voice_called_received[] = {VOICE_DELAYS(called)};

// Fills two neighbouring fields of a row, the pointer and the count. The argument must be the
// array itself, since sizeof on a pointer would give a wrong count; print_stats, for example,
// gives 5.
#define LIST(a) a, (int)(sizeof a / sizeof a[0])
#define NONE NULL, 0

// Indexed directly by the record's kind, so the rows must stand in the order of the GnaC_Traffic_
// kind values. A new kind needs its row at the matching place; a row left out at the end would be
// all zero and silently register and write nothing.
const GnaT_Traffic_Row gna_traffic_rows[GnaC_Traffic_Kind_Count] = {
    {GnaC_Row_Reads_Transaction, LIST(db_stats), LIST(db_sent), LIST(db_received)},
    {0, LIST(email_stats), NONE, LIST(email_received)},
    {0, LIST(ftp_stats), NONE, LIST(ftp_received)},
    {GnaC_Row_Always_Indexed | GnaC_Row_Counts_Close_Confirm, LIST(http_stats), NONE, LIST(http_received)},
    {0, LIST(print_stats), NONE, NONE},
    {0, LIST(rlogin_stats), NONE, LIST(rlogin_received)},
    {0, LIST(video_calling_stats), NONE, LIST(video_calling_received)},
    {GnaC_Row_Delay_Statistic, LIST(voice_calling_stats), NONE, LIST(voice_calling_received)},
    {0, LIST(video_called_stats), NONE, LIST(video_called_received)},
    {GnaC_Row_Delay_Statistic, LIST(voice_called_stats), NONE, LIST(voice_called_received)},
};

// Does no range check: it relies on app_traffic_init having refused a kind outside the table.
const GnaT_Traffic_Row *traffic_row(const GnaT_App_Traffic *traffic) { return &gna_traffic_rows[traffic->kind]; }

// The offset counts bytes, hence the step through char. The result points into the record itself,
// so a handle stored through it is the one the later writes read.
Stathandle *traffic_handle(GnaT_App_Traffic *traffic, size_t offset) {
    return reinterpret_cast<Stathandle *>(reinterpret_cast<char *>(traffic) + offset);
}

/* Writes value to h, unless h was never registered: the handles of the
 * groups a kind lacks, and of those it does not register (the indexed
 * ones from statistic index 32 on), stay all zero, and the package makes
 * no write to them. */
void traffic_stat_write(Stathandle h, double value) {
    if (h.stat_id != 0) prim_stat_write(h, value);
}

// Both writes fall at the same simulation time: a 500-byte packet gives 500.0 and then 0.0, so the
// value does not stand until the next packet. Sizes and delays go through traffic_stat_write
// instead, because they are samples that need no return to zero.
void traffic_pulse(Stathandle h, double value) {
    if (h.stat_id == 0) return;
    prim_stat_write(h, value);
    prim_stat_write(h, 0.0);
}

/* The values a packet's further writes take. */
struct GnaT_Traffic_Values {
    // bytes is the whole packet's size, delay is in seconds, and variance stays 0.0 for kinds that
    // keep no delay samples.
    double bytes, delay, variance;
    // The request kind given by the caller for a sent packet, or the packet's own field for a
    // received one; 0 for received packets of kinds that do not read that field.
    int transaction;
};

// Walks one direction's table and makes the writes whose condition holds, in table order. The
// values are worked out by the caller beforehand, so a row can only use what that direction fills
// in: for sent packets delay and variance are 0.0, and a row asking for them would record zeros.
void traffic_writes_make(GnaT_App_Traffic *traffic, const GnaT_Traffic_Write *writes, int count,
                         const GnaT_Traffic_Values *v) {
    for (int i = 0; i < count; i++) {
        const GnaT_Traffic_Write *w = &writes[i];
        // Each clause names a condition that fails, so a row with GnaC_When_Always matches none of
        // them and is written.
        if ((w->when == GnaC_When_Request_Is && traffic->type_of_request != w->arg) ||
            (w->when == GnaC_When_Request_Is_Not && traffic->type_of_request == w->arg) ||
            (w->when == GnaC_When_Transaction_Is && v->transaction != w->arg))
            continue;
        const Stathandle h = *traffic_handle(traffic, w->handle);
        switch (w->value) {
        case GnaC_Value_Bytes_Pulse:
            traffic_pulse(h, v->bytes);
            break;
        case GnaC_Value_One_Pulse:
            traffic_pulse(h, 1.0);
            break;
        case GnaC_Value_Bytes:
            traffic_stat_write(h, v->bytes);
            break;
        case GnaC_Value_One:
            traffic_stat_write(h, 1.0);
            break;
        case GnaC_Value_Delay:
            traffic_stat_write(h, v->delay);
            break;
        // Takes GnaC_Value_Variance, and would also take a new value kind added without a case of
        // its own.
        default:
            traffic_stat_write(h, v->variance);
            break;
        }
    }
}

/* The pulses of one direction into every traffic group the kind has (the
 * groups it lacks or did not register are zero handles, skipped). */
void traffic_pulses_write(const Stathandle *const *pairs, int n, double bytes) {
    // The handles come in twos, bytes first and packet count second, so n must be even. The eight
    // entries passed by the callers make four groups; a voice calling record writes three of them,
    // as its called-party handles are zero.
    for (int i = 0; i < n; i += 2) {
        traffic_pulse(*pairs[i], bytes);
        traffic_pulse(*pairs[i + 1], 1.0);
    }
}

}  // namespace

// Must run before the other calls on the record, and once per record: a second run would clear the
// buffer and sample pointers without freeing them, so app_traffic_release has to come in between.
// The instance is kept as a plain pointer and is not freed by the release, so it must outlive the
// record's use. segment_size_bits is in bits; the session managers multiply their byte size by 8.
void app_traffic_init(GnaT_App_Traffic *traffic, int kind, GnaT_App_Instance *instance, double segment_size_bits,
                      int type_of_request) {
    // Checked before kind is used as an index into gna_traffic_rows below.
    if (kind < 0 || kind >= GnaC_Traffic_Kind_Count) {
        char line[64];
        snprintf(line, sizeof line, "Unknown application process kind %d.", kind);
        prim_sim_end("Error in application traffic package:", line, NULL, NULL);
    }
    // Zeroing is what marks each handle as unregistered, and it leaves stat_data_ptr NULL for the
    // kinds that allocate nothing. It has to come before the fields are set.
    memset(traffic, 0, sizeof *traffic);
    traffic->kind = kind;
    traffic->application_info_ptr = instance;
    traffic->type_of_request = type_of_request;
    traffic->application_segment_size = segment_size_bits;
    traffic->segmentation_buf_handle = prim_sar_buf_create(0, 1);
    // Only the two voice kinds carry this flag; the samples live as long as the record and are
    // freed by app_traffic_release.
    if (gna_traffic_rows[kind].flags & GnaC_Row_Delay_Statistic) {
        traffic->stat_data_ptr = static_cast<GnaT_Stat_Data *>(prim_prg_mem_alloc(sizeof(GnaT_Stat_Data)));
        gna_stat_data_init(traffic->stat_data_ptr);
    }
}

// Fills the record's handles from the kind's table, in the order indexed, scalar, global, whatever
// the order of the rows. Until this has run, the handles are zero and the writes are skipped
// without an error.
void app_traffic_stats_register(GnaT_App_Traffic *traffic) {
    const GnaT_Traffic_Row *row = traffic_row(traffic);
    const GnaT_App_Instance *instance = traffic->application_info_ptr;
    // Index 31 still registers the indexed group and index 32 does not, except for HTTP, whose
    // flag lifts the limit. Without an instance there is no index to register under, but the
    // scalar and global statistics below are still registered.
    if (instance != NULL && (instance->statistic_index < 32 || (row->flags & GnaC_Row_Always_Indexed))) {
        const GnaT_App_Desc *app = instance->application_row != NULL ? instance->application_row->application : NULL;
        char annotation[512];
        // Profile "P" with application "A" gives "P / A"; a missing name becomes empty text, so
        // the separator remains. A longer text is cut to fit the buffer.
        snprintf(annotation, sizeof annotation, "%s / %s", instance->profile_name ? instance->profile_name : "",
                 app != NULL && app->name != NULL ? app->name : "");
        for (int i = 0; i < row->stat_count; i++) {
            if (row->stats[i].cls != GnaC_Stat_Indexed) continue;
            Stathandle *h = traffic_handle(traffic, row->stats[i].handle);
            *h = prim_stat_reg(row->stats[i].name, instance->statistic_index, PRIMC_STAT_LOCAL);
            // Each indexed statistic gets the same annotation, which tells apart applications that
            // register the same name under different indexes.
            prim_stat_annotate(*h, annotation);
        }
    }
    // Relies on the class constants being consecutive, with the global one last. Each class takes
    // one pass over the table, which puts all scalar registrations before the global ones.
    for (int cls = GnaC_Stat_Scalar; cls <= GnaC_Stat_Global; cls++)
        for (int i = 0; i < row->stat_count; i++)
            if (row->stats[i].cls == cls)
                *traffic_handle(traffic, row->stats[i].handle) = prim_stat_reg(
                    row->stats[i].name, -1, cls == GnaC_Stat_Global ? PRIMC_STAT_GLOBAL : PRIMC_STAT_LOCAL);
}

// Finds a handle by its exact statistic name within the record's own kind and returns a copy. A
// name of another kind gives a zero handle, and so does a statistic of this kind that was not
// registered, so a caller should test stat_id before writing.
Stathandle app_traffic_stat_get(const GnaT_App_Traffic *traffic, const char *name) {
    const GnaT_Traffic_Row *row = traffic_row(traffic);
    for (int i = 0; i < row->stat_count; i++)
        if (strcmp(row->stats[i].name, name) == 0)
            return *traffic_handle(const_cast<GnaT_App_Traffic *>(traffic), row->stats[i].handle);
    return Stathandle{};
}

// Counts the packet once as a whole and then sends it, in one piece or in segments. The packet is
// given away on both paths, and the caller must not touch it afterwards.
void app_pk_to_tpal_send(GnaT_App_Traffic *traffic, Packet *pk, int request_kind) {
    // Read first, because the size is still needed for the choice below and the packet is gone
    // once it is sent.
    const Pk_Size bits = prim_pk_total_size_get(pk);
    // A single sample, not a pulse: an entry of 4096 bits writes 512.0. The query size is taken
    // from the answer instead, in db_received.
    if (traffic->kind == GnaC_Traffic_Database && request_kind == GnaC_Traffic_Db_Entry)
        traffic_stat_write(traffic->entry_transaction_size_stathandle, (double)(bits / 8));
    // Has to come before the sending, while the packet is still whole and still ours; this is also
    // why segments do not count as packets of their own.
    sent_traffic_stats_write(traffic, pk, request_kind);
    // A packet of exactly the segment size still goes out whole. With a size of 1000 bytes, 8000
    // bits take this path and 8008 bits are segmented.
    if ((double)bits <= traffic->application_segment_size) {
        prim_pk_send(pk, 0);
        return;
    }
    app_pk_segments_send(traffic->segmentation_buf_handle, pk, traffic->application_segment_size,
                         traffic->type_of_request);
}

// Only reads the packet, so it stays with the caller. request_kind matters just for the database,
// whose table is the only one with sent rows.
void sent_traffic_stats_write(GnaT_App_Traffic *traffic, Packet *pk, int request_kind) {
    const double bytes = (double)prim_pk_total_size_get(pk) / 8.0;
    // Bytes and packet handles alternate, as traffic_pulses_write expects. All groups are listed
    // for every kind, and the zero handles of a group the kind lacks make it drop out.
    const Stathandle *const pairs[] = {
        &traffic->calling_party_bytes_traffic_sent_stathandle,
        &traffic->calling_party_pkts_traffic_sent_stathandle,
        &traffic->bytes_traffic_sent_stathandle,
        &traffic->pkts_traffic_sent_stathandle,
        &traffic->called_party_bytes_traffic_sent_stathandle,
        &traffic->called_party_pkts_traffic_sent_stathandle,
        &traffic->bytes_traffic_sent_global_stathandle,
        &traffic->pkts_traffic_sent_global_stathandle,
    };
    traffic_pulses_write(pairs, (int)(sizeof pairs / sizeof pairs[0]), bytes);
    const GnaT_Traffic_Row *row = traffic_row(traffic);
    const GnaT_Traffic_Values v = {bytes, 0.0, 0.0, request_kind};
    traffic_writes_make(traffic, row->sent, row->sent_count, &v);
}

// Leaves the packet to its caller, who destroys it afterwards as app_session_mgr_packet_treat
// does; the one exception is the database failure below. It must be given the whole packet, since
// size and delay are taken from it directly.
void received_traffic_stats_write(GnaT_App_Traffic *traffic, Packet *pk, int command) {
    const GnaT_Traffic_Row *row = traffic_row(traffic);
    // For kinds without the flag a CLOSE CONFIRM leaves no trace in the traffic, delay or variance
    // statistics. Returning this early also means that a database one needs no request type field.
    if (command == GnaC_Command_Close_Confirm && !(row->flags & GnaC_Row_Counts_Close_Confirm)) return;
    // The delay runs from the packet's stamp to now: stamped at 10.0 and received at 10.25, it is
    // 0.25 seconds.
    GnaT_Traffic_Values v = {(double)prim_pk_total_size_get(pk) / 8.0, prim_sim_time() - prim_pk_stamp_time_get(pk),
                             0.0, 0};
    const Stathandle *const pairs[] = {
        &traffic->calling_party_bytes_traffic_received_stathandle,
        &traffic->calling_party_pkts_traffic_received_stathandle,
        &traffic->bytes_traffic_received_stathandle,
        &traffic->pkts_traffic_received_stathandle,
        &traffic->called_party_bytes_traffic_received_stathandle,
        &traffic->called_party_pkts_traffic_received_stathandle,
        &traffic->bytes_traffic_received_global_stathandle,
        &traffic->pkts_traffic_received_global_stathandle,
    };
    traffic_pulses_write(pairs, (int)(sizeof pairs / sizeof pairs[0]), v.bytes);
    // The field must be read before the table writes below, because it decides between the entry
    // and the query rows.
    if ((row->flags & GnaC_Row_Reads_Transaction) && !prim_pk_nfd_access(pk, GnaC_Fd_Type_Of_Request, &v.transaction)) {
        /* The run ends here and the caller never gets the packet back. */
        prim_pk_destroy(pk);
        prim_sim_end("Error in Database application manager process:",
                     "Database Application unable to get the fields structure from incoming packet", NULL, NULL);
    }
    // The sample is added before the variance is taken, so the value written for a packet already
    // includes that packet's own delay.
    if ((row->flags & GnaC_Row_Delay_Statistic) && traffic->stat_data_ptr != NULL) {
        gna_stat_sample_add(traffic->stat_data_ptr, v.delay);
        v.variance = gna_stat_variance_obtain(traffic->stat_data_ptr);
    }
    traffic_writes_make(traffic, row->received, row->received_count, &v);
}

// Frees the two things app_traffic_init allocated and clears their pointers, so a second call does
// nothing. The application instance is borrowed and left alone, and the statistic handles keep
// their values.
void app_traffic_release(GnaT_App_Traffic *traffic) {
    if (traffic->segmentation_buf_handle != NULL) {
        prim_sar_buf_destroy(traffic->segmentation_buf_handle);
        traffic->segmentation_buf_handle = NULL;
    }
    if (traffic->stat_data_ptr != NULL) {
        prim_prg_mem_free(traffic->stat_data_ptr);
        traffic->stat_data_ptr = NULL;
    }
}
