// ports.cpp: interrupt registrations of child processes (the ports room).
//
// A process that registers for an input stream of its module receives that
// stream's interrupts in place of the module's root process (the streams
// room asks port_receiver on every stream interrupt). A registration is the
// process's handle, so a destroyed process's registration no longer names
// it, even once its record serves another process; it is dropped when it is
// next looked at, and the stream goes back to the root.
#include <string>
#include <vector>

#include "ports.h"

namespace simk {

namespace {

struct PortsState {
    // By module index, then input stream: the registered process, or an
    // all-zero handle. A module's list is empty until a process registers.
    std::vector<std::vector<Prohandle>> mods;
};

RoomState<PortsState> g_ports;

void ports_begin_run(const RunSetup &) { g_ports->mods.assign(objdb().modules.size(), {}); }
void ports_teardown() { g_ports->mods.clear(); }

}  // namespace

const Room ports_room = {"stream registrations", ports_begin_run, ports_teardown, nullptr, nullptr};

Process *port_receiver(int module_idx, int instrm) {
    std::vector<Prohandle> &regs = g_ports->mods[static_cast<size_t>(module_idx)];
    if (static_cast<size_t>(instrm) >= regs.size() || regs[static_cast<size_t>(instrm)].pro_id == 0) return nullptr;
    Process *p = process_get(regs[static_cast<size_t>(instrm)]);
    if (p == nullptr) regs[static_cast<size_t>(instrm)] = Prohandle{0, 0};
    return p;
}

}  // namespace simk

using namespace simk;

void prim_intrpt_port_register(int kind, int index) {
    Process *p = cur_frame().pro;
    if (p == nullptr || p->module_idx < 0)
        fatal({"prim_intrpt_port_register: no process is current.",
               "Only a process can register for the interrupts of its module's input streams."});
    const ModuleInfo &mi = objdb().modules[static_cast<size_t>(p->module_idx)];
    if (kind != 0)
        fatal({"prim_intrpt_port_register: unknown registration kind " + std::to_string(kind) +
                   " (0, input stream, expected).",
               "Process " + std::to_string(p->id) + " (" + p->model->name + ") of module " + obj_hname(mi.id) + "."});
    if (index < 0 || index >= mi.n_in)
        fatal({"prim_intrpt_port_register: module " + obj_hname(mi.id) + " has no input stream " +
                   std::to_string(index) + " (it has " + std::to_string(mi.n_in) + " input streams).",
               "Process " + std::to_string(p->id) + " (" + p->model->name + ") asked for it."});
    std::vector<Prohandle> &regs = g_ports->mods[static_cast<size_t>(p->module_idx)];
    if (regs.size() < static_cast<size_t>(mi.n_in)) regs.resize(static_cast<size_t>(mi.n_in), Prohandle{0, 0});
    regs[static_cast<size_t>(index)] = process_handle(p);
}
