/*
 * gna_support.cpp: the definition of the application packet format "gna"
 * (gna_support.h), registered once in the model library. Its fields take
 * no bits: the packet's size is the traffic it stands for.
 */
#include "gna_support.h"

#include "sim_library.h"

const PrimT_Pk_Field_Def GnaI_Pk_Fields[] = {
    {GnaC_Fd_Service_Type, PRIMC_FD_TYPE_INTEGER, 0},
    {GnaC_Fd_Command, PRIMC_FD_TYPE_INTEGER, 0},
};
const int GnaI_Pk_Field_Count = (int)(sizeof GnaI_Pk_Fields / sizeof GnaI_Pk_Fields[0]);

namespace {

void gna_support_formats(void) { prim_pk_format_define(GnaC_Pk_Format, 0, GnaI_Pk_Fields, GnaI_Pk_Field_Count); }
SIM_LIBRARY_REGISTRATION(gna_support_formats);

}  // namespace
