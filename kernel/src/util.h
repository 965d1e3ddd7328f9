// util.h: kernel-side services of the utilities (memory, pools, lists, the
// random-number generator, data files) that the core and the tests use.
//
// The model-facing operations themselves are declared in sim_kernel.h; this
// header adds what the rest of the kernel needs around them: leak counters,
// the run's generator, the run's model directories and text lines.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim_kernel.h"

namespace simk {

// ---- memory (mem.cpp) ----

// Live malloc-backed blocks: prim_prg_mem_alloc / copy_create blocks,
// memory-category blocks and list records of prim_prg_list_create. Pool
// objects are not counted here (see pools_in_use_total).
int mem_heap_blocks_in_use();
// Pool objects currently allocated in every pool (a counter kept by the
// allocator).
int pools_in_use_total();
// Every pool by name with its objects in use, in name order (cleared first).
void pools_report(std::vector<std::pair<std::string, int>> &out);

// A new empty list record carrying the list-record block header, so that
// prim_prg_mem_free and prim_prg_list_destroy release it with its storage.
PrgT_List *list_record_alloc();

// ---- lists (list.cpp) ----

// Releases a list's element storage (not the elements) and leaves the
// record empty; the record itself stays. Used by prim_prg_mem_free.
void list_storage_release(PrgT_List *list);

// ---- random numbers (dist.cpp) ----

// Restarts the run's generator (xoshiro256**, state filled by splitmix64
// from seed). The core calls it at the start of every run.
void rng_seed(uint64_t seed);
// Next draw of the run's generator, uniform in [0, 1) with 53 random bits.
double rng_uniform01();

// ---- text (strings.cpp) ----

// One line of text built printf-style (debugger lines, error messages).
std::string line_printf(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// ---- data files (files.cpp) ----

// The run's model directories, searched in order by prim_prg_gdf_read and
// answered by prg_env_attr_value_get(1, "mod_dirs", ...). The core calls it
// at the start of every run.
void env_set_mod_dirs(const std::vector<std::string> &dirs);
// The path (directory + "/" + name + extension) of the file in the first
// model directory that holds it as a regular file; "" when none does or
// name is not a plain file name (NULL, empty, a '/' or ".." in it).
std::string data_file_find(const char *name, const char *extension);

}  // namespace simk
