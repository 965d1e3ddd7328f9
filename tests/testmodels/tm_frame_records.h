// tm_frame_records.h: records declared by field lists, as a family of
// models shares them, and the state blocks of the test models that embed
// them (tm_frame.cpp): tm_two_records embeds both records beside a variable
// of its own; tm_svar_twice embeds a record that repeats one of its own
// names.
#pragma once

#include "sim_fsm.h"

// Counts a link layer keeps.
#define TM_LINK_COUNTS_FIELDS(F) \
    F(int, frames_in)            \
    F(int, frames_out)           \
    F(double, last_frame_time)
typedef struct TmT_Link_Counts {
    SIM_FSM_DECLARE_FIELDS(TM_LINK_COUNTS_FIELDS)
} TmT_Link_Counts;
inline constexpr auto tm_link_counts_svars = SIM_FSM_FIELD_SVARS(TmT_Link_Counts, TM_LINK_COUNTS_FIELDS);

// The peer of a session: one member of each form a field list takes
// beyond a plain type.
#define TM_PEER_FIELDS(F)                              \
    F(char[16], peer_name)             /* an array */  \
    F(Objid *, peer_ids)               /* a pointer */ \
    F(void (*)(int, double), on_frame) /* a function pointer, its comma inside parentheses */
typedef struct TmT_Peer {
    SIM_FSM_DECLARE_FIELDS(TM_PEER_FIELDS)
} TmT_Peer;
inline constexpr auto tm_peer_svars = SIM_FSM_FIELD_SVARS(TmT_Peer, TM_PEER_FIELDS);

typedef struct TmT_Two_Records_Sv {
    int fsm_position;
    int sessions;
    TmT_Link_Counts counts;
    double started_at;  // not named
    TmT_Peer peer;
} TmT_Two_Records_Sv;

typedef struct TmT_Svar_Twice_Sv {
    int fsm_position;
    int frames_out;  // also a name of TmT_Link_Counts
    TmT_Link_Counts counts;
} TmT_Svar_Twice_Sv;
