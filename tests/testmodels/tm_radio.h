// tm_radio.h: the test library's radio pipeline stages and their hooks.
//
// tm_rec_<stage> compute what the wireless LAN's stages compute (receiver
// groups by subnet, transmission delay, channel match, free-space power
// with the signal lock, noise, SNR, bit errors, error correction into the
// frame's "Accept"); each first appends "<time> <stage> <reception>" to
// the journal, then runs the hook registered for the stage (after the
// work), so a test sees the order of the calls and may steer the outcome.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "sim_kernel.h"

struct TmRadioHooks {
    // By stage ("txdel", "closure", "chanmatch", "tagain", "propdel",
    // "ragain", "power", "bkgnoise", "snr", "ber", "error", "ecc"): runs
    // after the working stage, with the reception's packet.
    std::map<std::string, std::function<void(Packet *)>> stage;
    std::function<int(Objid, Objid)> rxgroup;        // replaces the working rule when set
    std::function<void(Packet *, Packet *)> inoise;  // after the working stage
};

TmRadioHooks &tm_radio_hooks();

// "f<seq>" for a frame of the format "tm_radio_frame" (its "seq"), with
// "@<node>.<module>/<k>" when slot 6 names a receiver channel.
std::string tm_radio_label(Packet *pk);

// Frames the benchmark model (tm_radio_bench) has sent since it was zeroed.
long long &tm_radio_frames();
