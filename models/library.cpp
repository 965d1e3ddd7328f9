// library.cpp: the model library's entry points for format registration and
// per-simulation resets (see sim_library.h).
#include "sim_library.h"

SIM_LIBRARY_ENTRY_POINTS()
