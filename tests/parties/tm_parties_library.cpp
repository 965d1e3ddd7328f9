// tm_parties_library.cpp: entry points of the parties library
// (tests/CMakeLists.txt), which holds the recording called parties alone
// (tm_gna_called_parties.h).
#include "sim_library.h"

SIM_LIBRARY_ENTRY_POINTS()
