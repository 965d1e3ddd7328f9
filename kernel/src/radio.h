// radio.h: the radio room (radio.cpp, radio_tables.cpp, radio_td.cpp) as
// the rest of the kernel sees it.
//
// The room keeps the radio transmitters and receivers of the run, their
// channels, receiver groups, transmissions and receptions, and calls the
// pipeline stages the transceivers name; it raises the statistic
// interrupts of the scenario's statistic wires. The streams room hands it
// every packet that reaches a radio transmitter; the core hands it the
// four event kinds it schedules.
#pragma once

#include <string>
#include <vector>

#include "sim_kernel.h"

namespace simk {

struct Event;

// The attributes of a radio transmitter's (PRIMC_OBJTYPE_RA_TX) or
// receiver's stages, in the order the pipeline calls them.
const std::vector<const char *> &radio_stage_attrs(int type);
// The names of the built-in modulations, for messages (radio_tables.cpp).
std::string radio_modulation_names();
// Forgets the previous run's antenna patterns (radio_tables.cpp).
void radio_tables_begin_run();

// Consumes pk: it reached input stream `channel` of the radio transmitter
// module_idx and leaves on that channel, after the transmissions before it.
void radio_transmit(int module_idx, int channel, Packet *pk);

// The room's event kinds (core.cpp's deliver() hands them here).
void deliver_radio_tx_end(const Event &e);    // a transmission ends
void deliver_radio_rx_start(const Event &e);  // a reception begins
void deliver_radio_rx_end(const Event &e);    // a reception ends
void deliver_stat(const Event &e);            // a statistic interrupt

}  // namespace simk
