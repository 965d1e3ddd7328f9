// tm_layer_support.h: what the stand-ins of the layers around the TPAL
// interfaces share (tm_layer_support.cpp): registry records, names, and
// scheduled interrupts with an ICI.
#pragma once

#include <string>

#include "nmu_pr.h"

/* Registers the calling module's process with "protocol" = protocol. */
void tm_register(const char *protocol);
/* The first record of that protocol in node, or NULL. */
NmuPrT_Process_Record *tm_record(Objid node, const char *protocol);
/* The object id a record holds in attr, or invalid (also for NULL). */
Objid tm_record_module(NmuPrT_Process_Record *rec, const char *attr = "module objid");
/* The TPAL module of the caller's node, or invalid. */
Objid tm_own_tpal();
/* The "name" of an object, "?" when it has none. */
std::string tm_name(Objid obj);
/* The name of the caller's node. */
std::string tm_node_name();
/* The caller's module attribute "delay" (0 when it has none). */
double tm_delay();
/* Schedules a remote interrupt at time to module with ici installed. */
void tm_schedule(double time, int code, Objid module, Ici *ici);
