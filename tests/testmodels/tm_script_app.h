// tm_script_app.h: what the scripted applications of the test library
// (tpal_test_app, gna_test_client) share: the module's "<node>.<module>"
// name, their fatal errors and journal lines under it, the reading of the module's "script" compound into rows, each
// scheduled as a self interrupt whose code is the row's index, and the
// states that run them: init (forced), idle (unforced), and from idle the
// forced command (a row's self interrupt), indication (a remote
// interrupt) and packet (a stream interrupt), each back to idle.
//
// A state block using it has `name` (a char array), `row_count` and
// `rows` (an array it owns, freed by its release hook).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "sim_fsm.h"
#include "tm_hooks.h"

namespace tm_script {

using Tv = SimT_Fsm_No_Temps;

// Writes "<node>.<module>" of the running module into name.
inline void module_name(char *name, size_t size) {
    const Objid self = prim_id_self();
    char node[32] = "?", module[32] = "?";
    prim_ima_obj_attr_text_get(prim_topo_parent(self), "name", node, sizeof node);
    prim_ima_obj_attr_text_get(self, "name", module, sizeof module);
    std::snprintf(name, size, "%s.%s", node, module);
}

// Ends the run with "Error in <who>, module <name>:" and line.
[[noreturn]] inline void error(const char *who, const char *name, const std::string &line) {
    char heading[160];
    std::snprintf(heading, sizeof heading, "Error in %s, module %s:", who, name);
    prim_sim_end(heading, line.c_str(), NULL, NULL);
}

// Journals "<name> <line>".
inline void journal(const char *name, const std::string &line) {
    tm_journal().push_back(std::string(name) + " " + line);
}

// Reads the running module's "script" into sv->rows (one more row than
// the script has, allocated before any row is read, so that the release
// hook frees it when a row ends the run) and schedules each row at its
// `time` with its index as code. read(sv, row object, index, row) fills a
// row.
template <class Sv, class Row>
void rows_read(Sv *sv, void (*read)(Sv *, Objid, int, Row *)) {
    const Objid self = prim_id_self();
    int compound = PRIMC_OBJID_INVALID;
    if (prim_ima_obj_attr_exists(self, "script")) prim_ima_obj_attr_get(self, "script", &compound);
    sv->row_count = compound == PRIMC_OBJID_INVALID ? 0 : prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW);
    if (sv->row_count < 0) sv->row_count = 0;
    sv->rows = static_cast<Row *>(prim_prg_mem_alloc(sizeof(Row) * (size_t)(sv->row_count + 1)));
    for (int i = 0; i < sv->row_count; ++i) {
        read(sv, prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i), i, &sv->rows[i]);
        prim_intrpt_schedule_self(sv->rows[i].time, i);
    }
}

// The states of a scripted application whose executives are init, command,
// indication and packet.
template <class Sv, void (*init)(Sv *, Tv *), void (*command)(Sv *, Tv *), void (*indication)(Sv *, Tv *),
          void (*packet)(Sv *, Tv *)>
struct States {
    // The conditions of the idle state: a row's self interrupt, a remote
    // interrupt, a stream interrupt. Lambdas: the frame checks the tables
    // at compile time, and the address of a function template is not a
    // constant there in every build (the sanitizer build refuses it).
    static constexpr bool (*is_command)(const Sv *, const Tv *) = [](const Sv *sv, const Tv *) {
        return prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() >= 0 && prim_intrpt_code() < sv->row_count;
    };
    static constexpr bool (*is_indication)(const Sv *, const Tv *) = [](const Sv *, const Tv *) {
        return prim_intrpt_type() == PRIMC_INTRPT_REMOTE;
    };
    static constexpr bool (*is_packet)(const Sv *, const Tv *) = [](const Sv *, const Tv *) {
        return prim_intrpt_type() == PRIMC_INTRPT_STRM;
    };

    using Tr = SimT_Fsm_Transition<Sv, Tv>;
    static constexpr Tr init_tr[] = {{nullptr, nullptr, 1}};
    static constexpr Tr idle_tr[] = {
        {is_command, nullptr, 2}, {is_indication, nullptr, 3}, {is_packet, nullptr, 4}, {nullptr, nullptr, 1}};
    static constexpr Tr back_tr[] = {{nullptr, nullptr, 1}};
    static constexpr SimT_Fsm_State<Sv, Tv> states[] = {
        {0, "init", SimC_Fsm_Forced, init, nullptr, init_tr},
        {1, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
        {2, "command", SimC_Fsm_Forced, command, nullptr, back_tr},
        {3, "indication", SimC_Fsm_Forced, indication, nullptr, back_tr},
        {4, "packet", SimC_Fsm_Forced, packet, nullptr, back_tr},
    };
};

}  // namespace tm_script
