/*
 * sim_library.h: how a model library tells the kernel what it defines.
 *
 * A source file that owns packet or ICI formats registers a function that
 * defines them (SIM_LIBRARY_REGISTRATION), and a package with
 * per-simulation globals registers a function that restores them
 * (SIM_LIBRARY_RESET). Static initialisation only records the functions; the
 * kernel runs the registrations once after loading the library
 * ("sim_library_register") and the resets before every run
 * ("sim_library_reset"). SIM_LIBRARY_ENTRY_POINTS, placed in exactly one
 * source file of a library, defines those two entry points.
 */
#ifndef SIM_LIBRARY_H
#define SIM_LIBRARY_H

#include <sim_kernel.h>

#include <cstdio>
#include <cstdlib>

typedef void (*SimT_Library_Proc)(void);

/* The library's own lists (hidden: each library has its own). */
__attribute__((visibility("hidden"))) void sim_library_proc_add(int is_reset, SimT_Library_Proc proc);

/* Hidden like the lists it fills: a library that links another keeps its
 * own registrar, so each library's registrations land in its own lists. */
struct __attribute__((visibility("hidden"))) SimT_Library_Registrar {
    SimT_Library_Proc proc;
    SimT_Library_Registrar(int is_reset, SimT_Library_Proc p) : proc(p) { sim_library_proc_add(is_reset, p); }
};

#define SIM_LIBRARY_CONCAT2(a, b) a##b
#define SIM_LIBRARY_CONCAT(a, b) SIM_LIBRARY_CONCAT2(a, b)
#define SIM_LIBRARY_REGISTRATION(fn) \
    static SimT_Library_Registrar SIM_LIBRARY_CONCAT(sim_library_registrar_, __LINE__)(0, fn)
#define SIM_LIBRARY_RESET(fn) static SimT_Library_Registrar SIM_LIBRARY_CONCAT(sim_library_resetter_, __LINE__)(1, fn)

#define SIM_LIBRARY_ENTRY_POINTS()                                                 \
    namespace {                                                                    \
    SimT_Library_Proc *sim_library_procs(int is_reset, int **count) {              \
        static SimT_Library_Proc procs[2][512];                                    \
        static int counts[2];                                                      \
        *count = &counts[is_reset];                                                \
        return procs[is_reset];                                                    \
    }                                                                              \
    void sim_library_run(int is_reset) {                                           \
        int *count;                                                                \
        SimT_Library_Proc *procs = sim_library_procs(is_reset, &count);            \
        for (int i = 0; i < *count; i++) procs[i]();                               \
    }                                                                              \
    }                                                                              \
    void sim_library_proc_add(int is_reset, SimT_Library_Proc proc) {              \
        int *count;                                                                \
        SimT_Library_Proc *procs = sim_library_procs(is_reset, &count);            \
        if (*count >= 512) {                                                       \
            fputs("model library: too many registration procedures\n", stderr);    \
            abort();                                                               \
        }                                                                          \
        procs[(*count)++] = proc;                                                  \
    }                                                                              \
    extern "C" PRIM_EXPORT void sim_library_register(void) { sim_library_run(0); } \
    extern "C" PRIM_EXPORT void sim_library_reset(void) { sim_library_run(1); }

#endif /* SIM_LIBRARY_H */
