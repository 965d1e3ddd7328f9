/*
 * ip_stand_in.h: the journal of the stand-in processes of the IP layer
 * (ip_stand_in.cpp) and the frame they share.
 *
 * The recording stand-ins of the test-model library (the IP router's
 * routing-protocol neighbours) are small process models, each in a file of
 * its own under its real name. What they see is written to one journal per
 * simulation, so that tests can tell which were created, where, when and
 * with what; the library reset empties it.
 *
 * It goes with the last of the test models that write to it.
 */
#ifndef IP_STAND_IN_H
#define IP_STAND_IN_H

#include <sim_kernel.h>

#include "sim_fsm.h"

/* One event seen by a stand-in. */
typedef struct IpT_Stand_In_Event {
    char model[24]; /* the stand-in's model name */
    char event[24]; /* "setup", "invoked", "dgram", "request", ... */
    Objid node;     /* the node of the stand-in's module */
    int pro_id;     /* the stand-in's process id */
    double time;    /* simulated time */
    int value;      /* the event's value (a code, an index, a count) */
} IpT_Stand_In_Event;

/* Appends an event of the current process to the journal. */
void ip_stand_in_event_write(const char *model, const char *event, int value);
/* Borrows: the journal of the simulation (IpT_Stand_In_Event*), or NULL
 * before the first event. */
const PrgT_List *ip_stand_in_events(void);

/* Consumes a datagram with its attached route indication, if any. */
void ip_stand_in_dgram_discard(Packet *pk);
/* A later invocation of a child stand-in: records it and discards the
 * datagram that the parent memory (IpT_Ptc_Mem) hands over, if any. */
void ip_child_stand_in_invoked(const char *model);

/* The state block of a child stand-in that only counts its invocations. */
struct IpT_Child_Stand_In_Sv {
    int fsm_position;
    int invocations;
};

#endif /* IP_STAND_IN_H */
