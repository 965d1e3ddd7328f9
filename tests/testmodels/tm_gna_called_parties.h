// tm_gna_called_parties.h: recording stand-ins of the passive called
// parties gna_voice_called_mgr and gna_video_called_mgr
// (tm_gna_called_parties.cpp), in the parties library, found before the
// model library's because the manager's tests load that library first.
//
// Every invocation writes one journal line,
//   "<model> invoke: mode <m> type <t> code <c> strm <s> waiting <n>
//    ici <format|none> app id <set|null|none> party <k>[ bytes <b>]"
// (mode: prim_pro_invoker's; code -1 and strm -1 where the interrupt has
// none; waiting: the packets waiting on the stream; app id: the ICI's
// "Application ID", none without that attribute; k: the party's position
// in tm_gna_called_parties(), from 1), and a stream interrupt's packet is
// taken and destroyed (b: its octets). The first invocation's line reads
// "<model> created:" in place of "<model> invoke:". The first invocation keeps
// the argument memory's TPAL module id, adds the party to
// tm_gna_called_parties() and, as the real called parties do, opens a
// passive session on its port (video 100, voice 104) over the first
// "Transport Protocol" row's transport of its module: a forced OPEN to
// that TPAL module with a "tpal_req" (flags 2, "Local Port" the port,
// "Remote Port" -1, "Remote Address" TpalC_Host_Unspec, "Service" the
// service name, "Sess Type" 2, "Application Type" 9 or 10, "Application
// ID" the party's GnaT_App_Session, whose owner is the party), which stays
// installed. The release hook (and the termination) destroys the ICI and
// frees the session record.
//
// A run that needs the model library's TPAL interfaces and TCP connection
// (which the test-model library's recording ones would shadow) beside
// these parties loads the parties library, libtestparties, first: it holds
// the two parties alone.
#pragma once

#include <string>
#include <vector>

#include <sim_kernel.h>

struct TmGnaCalledParty {
    std::string model;  // "gna_voice_called_mgr" or "gna_video_called_mgr"
    Prohandle handle;
    Objid tpal_objid;            // read from the first invocation's argument memory
    int tagged_invocation_mode;  // prim_pro_invoker's mode at the first invocation
};

// The parties created since the last tm_reset(), in creation order.
std::vector<TmGnaCalledParty> &tm_gna_called_parties();
