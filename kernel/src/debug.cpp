// debug.cpp: debugger output, trace labels, console messages, the frame's
// trace and animation services, the fatal end of a run and the strict mode
// for names inside formats.
//
// Tracing costs nothing when it is off: every entry point tests SimE_Debug
// before it formats anything.
#include <cstdarg>
#include <cstdio>

#include "core_internal.h"
#include "run.h"

namespace simk {

// Turns text from models and the kernel into debugger lines, console messages or the end of the
// run. Debugger text funnels through odb_line, which picks the sink or stdout, while console
// messages go straight to stderr. trace_configure sets the switches and labels that the trace
// queries then read from the run state. The error reports compose their lines and hand them to
// fatal, which throws, so control never returns to their callers.
bool debug_on() { return SimE_Debug != 0; }

// An installed sink replaces stdout and receives the bare line; the time column is added only on
// the printf path.
void odb_line(const std::string &line) {
    Run &r = run_state();
    if (r.odb_sink) {
        r.odb_sink(line);
        return;
    }
    std::printf("%14.9f | %s\n", r.now, line.c_str());
}

// The arguments must end with a null const char pointer, since that alone stops the loop. A null
// first prints nothing and reads no argument. The caller owns va_start and va_end.
void odb_lines(const char *first, va_list ap) {
    for (const char *line = first; line; line = va_arg(ap, const char *)) odb_line(line);
}

// Replaces the earlier selection instead of adding to it. "all" becomes a flag and is not stored
// as a label.
void trace_configure(const std::vector<std::string> &labels, bool debug) {
    Run &r = run_state();
    r.trace_labels.clear();
    r.trace_all = false;
    for (const auto &l : labels) {
        if (l == "all")
            r.trace_all = true;
        else
            r.trace_labels.insert(l);
    }
    // Asking for a label is enough to turn debugging on: labels {"mac"} with debug false give
    // SimE_Debug 1 and a global trace of 0.
    SimE_Debug = (debug || !labels.empty()) ? 1 : 0;
    SimI_Debug_Global_Trace = r.trace_all ? 1 : 0;
    SimI_Event_Mod_Trace = 0;
    SimI_Debug_Pro_Trace = 0;
    SimS_Anim_Active = 0;
    r.trace_inhibited = false;
}

void fatal(const std::vector<std::string> &lines) { throw SimEnd{lines}; }

namespace {
// Strict mode for names inside formats, for the whole process.
bool g_strict_names = false;
}  // namespace

// The flag lives outside Run, so replacing the run state leaves it as it was.
void strict_names_set(bool on) { g_strict_names = on; }
bool strict_names() { return g_strict_names; }

// Returns normally when strict mode is off, so callers need their own way to go on after an
// unknown name.
void unknown_name(const char *op, const std::string &deed, const char *fault, const char *advice) {
    if (!g_strict_names) return;
    const Process *p = cur_frame().pro;
    const std::string who = p ? p->model->name : std::string("the kernel");
    fatal({"Unknown name under strict mode: " + who + " " + deed + ".", std::string(op) + ": " + fault, advice});
}

}  // namespace simk

using namespace simk;

int sim_ev_trace_inhibited(void) { return run_state().trace_inhibited ? 1 : 0; }

void sim_trace_print(const char *line, ...) {
    if (!SimE_Debug) return;
    va_list ap;
    va_start(ap, line);
    odb_lines(line, ap);
    va_end(ap);
}

void sim_trace_section(const char *heading) {
    if (SimE_Debug && heading) odb_line(std::string("-- ") + heading);
}

void sim_obj_aapb_pr_state_update(const char *state_name, int forced, int enter) {
    if (SimS_Anim_Active != 1) return;
    char buf[192];
    // snprintf cuts the text to 191 characters plus the terminator, so a long state name loses its
    // tail.
    std::snprintf(buf, sizeof buf, "animation: state (%s) %s %s", state_name ? state_name : "",
                  forced ? "forced" : "unforced", enter ? "enter" : "exit");
    odb_line(buf);
}

namespace {
std::string current_model_name() {
    Process *p = cur_frame().pro;
    return p ? p->model->name : std::string("?");
}
}  // namespace

void sim_pro_err_livelock(void) {
    fatal({"Livelock in process model (" + current_model_name() + "):",
           "More than " + std::to_string(SIMC_FSM_TRANSIT_LIMIT) +
               " states were entered in one invocation without the process waiting."});
}

void sim_pro_err_transit(const char *state_name, int n_true) {
    fatal({"Transition error in process model (" + current_model_name() + "):",
           "State (" + std::string(state_name ? state_name : "") + "): " + std::to_string(n_true) +
               " transition conditions were true; exactly one must be.",
           "Interrupt type " + std::to_string(prim_intrpt_type()) + ", code " + std::to_string(prim_intrpt_code()) +
               "."});
}

int prim_sim_debug(void) { return SimE_Debug ? 1 : 0; }

// Under "all" every non-null label matches; otherwise the match is exact and case-sensitive.
int prim_prg_odb_ltrace_active(const char *label) {
    if (!SimE_Debug || !label) return 0;
    Run &r = run_state();
    return (r.trace_all || r.trace_labels.count(label)) ? 1 : 0;
}

int prim_prg_odb_trace_active(void) { return SimE_Debug && run_state().trace_all ? 1 : 0; }

int prim_prg_odb_pktrace_active(Packet *) { return prim_prg_odb_trace_active(); }

void prim_prg_odb_print_major(const char *line, ...) {
    if (!SimE_Debug) return;
    odb_line("*");
    va_list ap;
    va_start(ap, line);
    odb_lines(line, ap);
    va_end(ap);
}

void prim_prg_odb_print_minor(const char *line, ...) {
    if (!SimE_Debug) return;
    va_list ap;
    va_start(ap, line);
    // Loops here instead of calling odb_lines because each line needs its own indent; the list
    // still ends at the first null.
    for (const char *l = line; l; l = va_arg(ap, const char *)) odb_line(std::string("  ") + l);
    va_end(ap);
}

// Only prints a line when the name is a traced label; execution carries on.
void prim_prg_odb_bkpt(const char *name) {
    if (SimE_Debug && name && prim_prg_odb_ltrace_active(name)) odb_line(std::string("breakpoint: ") + name);
}

void prim_sim_message(const char *line1, const char *line2) {
    std::fprintf(stderr, "Simulation message (t=%.9g): %s\n", run_state().now, line1 ? line1 : "");
    if (line2) std::fprintf(stderr, "    %s\n", line2);
}

void prim_sim_end(const char *line1, const char *line2, const char *line3, const char *line4) {
    std::vector<std::string> lines;
    for (const char *l : {line1, line2, line3, line4}) {
        // The first null ends the list, so with line2 null, line3 and line4 are dropped even when
        // given.
        if (!l) break;
        lines.emplace_back(l);
    }
    fatal(lines);
}
