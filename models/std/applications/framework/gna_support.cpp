/*
 * gna_support.cpp: the definition of the application packet format "gna"
 * (gna_support.h), registered once in the model library, and the reader
 * that applies the defaults of its unset fields. Its fields take no bits:
 * the packet's size is the traffic it stands for, set by its creator.
 * Structure fields hold records that the packet owns (each setter hands
 * its copy and free procedures); the two texts, "dest server name" and
 * "ubo_peer_tier", are structures too, the kernel having no text field.
 */
#include "gna_support.h"

#include <string.h>

#include "sim_library.h"

const PrimT_Pk_Field_Def GnaI_Pk_Fields[] = {
    {GnaC_Fd_Service_Type, PRIMC_FD_TYPE_INTEGER, 0},    {GnaC_Fd_Command, PRIMC_FD_TYPE_INTEGER, 0},
    {GnaC_Fd_Echo_Required, PRIMC_FD_TYPE_INTEGER, 0},   {GnaC_Fd_Response_Count, PRIMC_FD_TYPE_INTEGER, 0},
    {GnaC_Fd_Response_Size, PRIMC_FD_TYPE_DOUBLE, 0},    {GnaC_Fd_Response_Delay, PRIMC_FD_TYPE_DOUBLE, 0},
    {GnaC_Fd_List_Of_Sizes, PRIMC_FD_TYPE_STRUCT, 0},    {GnaC_Fd_Type_Of_Request, PRIMC_FD_TYPE_INTEGER, 0},
    {GnaC_Fd_Voice_Attributes, PRIMC_FD_TYPE_STRUCT, 0}, {GnaC_Fd_Video_Attributes, PRIMC_FD_TYPE_STRUCT, 0},
    {GnaC_Fd_End_Marker, PRIMC_FD_TYPE_INTEGER, 0},      {GnaC_Fd_Task_Index, PRIMC_FD_TYPE_INTEGER, 0},
    {GnaC_Fd_Phase_Index, PRIMC_FD_TYPE_INTEGER, 0},     {GnaC_Fd_Source_Prohandle, PRIMC_FD_TYPE_STRUCT, 0},
    {GnaC_Fd_Application_Info, PRIMC_FD_TYPE_STRUCT, 0}, {GnaC_Fd_Dest_Server_Name, PRIMC_FD_TYPE_STRUCT, 0},
    {GnaC_Fd_Action_Handle, PRIMC_FD_TYPE_STRUCT, 0},    {GnaC_Fd_Action_Transfer, PRIMC_FD_TYPE_INTEGER, 0},
    {GnaC_Fd_Ubo_Conn_Index, PRIMC_FD_TYPE_INTEGER, 0},  {GnaC_Fd_Ubo_Peer_Tier, PRIMC_FD_TYPE_STRUCT, 0},
};
const int GnaI_Pk_Field_Count = (int)(sizeof GnaI_Pk_Fields / sizeof GnaI_Pk_Fields[0]);

namespace {

void gna_support_formats(void) { prim_pk_format_define(GnaC_Pk_Format, 0, GnaI_Pk_Fields, GnaI_Pk_Field_Count); }
SIM_LIBRARY_REGISTRATION(gna_support_formats);

/* The fields that a reader may find unset, with what they then read as
 * (every default is a whole number, so it reads as an integer too). */
const struct {
    const char *field;
    double value;
} gna_field_defaults[] = {
    {GnaC_Fd_Command, GnaC_Default_Command},
    {GnaC_Fd_Type_Of_Request, GnaC_Default_Type_Of_Request},
    {GnaC_Fd_Response_Count, GnaC_Default_Response_Count},
    {GnaC_Fd_Echo_Required, GnaC_Default_Echo_Required},
    {GnaC_Fd_End_Marker, GnaC_Default_End_Marker},
    {GnaC_Fd_Response_Delay, GnaC_Default_Response_Delay},
    {GnaC_Fd_Response_Size, GnaC_Default_Response_Size},
};

/* Borrows pk. See gna_pk_field_access. */
template <typename T>
int gna_pk_field_read(Packet *pk, const char *field, T *out) {
    if (pk == NULL || field == NULL || out == NULL) return 0;
    char format[PRIMC_NAME_SIZE];
    prim_pk_format(pk, format);
    if (strcmp(format, GnaC_Pk_Format) != 0) return 0;
    T value;
    if (prim_pk_nfd_access(pk, field, &value)) {
        *out = value;
        return -1;
    }
    /* Set but not readable into T: a failure, not a default. */
    if (prim_pk_nfd_is_set(pk, field)) return 0;
    for (const auto &d : gna_field_defaults)
        if (strcmp(d.field, field) == 0) {
            *out = static_cast<T>(d.value);
            return -1;
        }
    return 0;
}

}  // namespace

int gna_pk_field_access(Packet *pk, const char *field, int *out) { return gna_pk_field_read(pk, field, out); }
int gna_pk_field_access(Packet *pk, const char *field, double *out) { return gna_pk_field_read(pk, field, out); }
