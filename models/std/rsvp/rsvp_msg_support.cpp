/*
 * rsvp_msg_support.cpp: the "rsvp" packet format (rsvp_msg_support.h).
 *
 * The library registers the format once; the "fields" structure's size is
 * set per message.
 */
#include "rsvp_msg_support.h"

#include "sim_library.h"

namespace {

void rsvp_msg_format_register(void) {
    static const PrimT_Pk_Field_Def fields[] = {{RsvpC_Msg_Header_Field, PRIMC_FD_TYPE_STRUCT, 64},
                                                {RsvpC_Msg_Fields_Field, PRIMC_FD_TYPE_STRUCT, 0}};
    prim_pk_format_define(RsvpC_Msg_Format, 0, fields, 2);
}
SIM_LIBRARY_REGISTRATION(rsvp_msg_format_register);

}  // namespace
