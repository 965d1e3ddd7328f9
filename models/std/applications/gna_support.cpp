/*
 * gna_support.cpp: the definition of the application packet format "gna"
 * (gna_support.h), registered once in the model library. Its fields take
 * no bits: the packet's size is the traffic it stands for.
 */
#include "gna_support.h"

#include "sim_library.h"

namespace {

void gna_support_formats(void) {
    static const PrimT_Pk_Field_Def fields[] = {
        {GnaC_Fd_Service_Type, PRIMC_FD_TYPE_INTEGER, 0},
        {GnaC_Fd_Command, PRIMC_FD_TYPE_INTEGER, 0},
    };
    prim_pk_format_define(GnaC_Pk_Format, 0, fields, (int)(sizeof fields / sizeof fields[0]));
}
SIM_LIBRARY_REGISTRATION(gna_support_formats);

}  // namespace
