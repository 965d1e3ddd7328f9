// The application packet "gna": its twenty fields as the format defines
// them, field position 0, copies, the reader that applies the defaults of
// unset fields, and the codes, ports and defaults of gna_support.h.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "run.h"
#include "tcp_seg_sup.h"

namespace {

// Compares the characters while compiling: == between two const char pointers would compare
// addresses, so one side becomes a string_view, whose comparison is constexpr and may stand in a
// static_assert.
constexpr bool same(const char *a, std::string_view b) { return std::string_view(a) == b; }

// A renumbered code stops the build before any test runs. The numbers matter outside the header
// too: the test of position 0 expects 9 and 10 in its journal, and the scripts of the FTP and HTTP
// client tests carry service types 4 and 6 as plain numbers.
static_assert(GnaC_Service_Custom == 0 && GnaC_Service_Database == 1 && GnaC_Service_Email_Send == 2 &&
              GnaC_Service_Email_Receive == 3 && GnaC_Service_Ftp_Get == 4 && GnaC_Service_Ftp_Put == 5 &&
              GnaC_Service_Http == 6 && GnaC_Service_Print == 7 && GnaC_Service_Rlogin == 8 &&
              GnaC_Service_Video == 9 && GnaC_Service_Voice == 10 && GnaC_Service_Ubo == 11);
// The command codes have gaps, so none can be derived from its place in the list. 2 and 5 also
// appear as literals in the client tests, in script answers and in expected request fields.
static_assert(GnaC_Command_None == 0 && GnaC_Command_Close == 2 && GnaC_Command_Close_Confirm == 5 &&
              GnaC_Command_Setup == 201 && GnaC_Command_Connect == 202);
static_assert(GnaC_Port_Ftp == 20 && GnaC_Port_Rlogin == 23 && GnaC_Port_Email == 25 && GnaC_Port_Http == 80 &&
              GnaC_Port_Video == 100 && GnaC_Port_Database == 101 && GnaC_Port_Print == 102 &&
              GnaC_Port_Custom == 103 && GnaC_Port_Voice == 104);
// The end marker is the one default in this list that is not zero, so an unset end marker must
// read -1 where the other defaulted fields read 0.
static_assert(GnaC_Default_Command == 0 && GnaC_Default_Type_Of_Request == 0 && GnaC_Default_Response_Count == 0 &&
              GnaC_Default_Echo_Required == 0 && GnaC_Default_End_Marker == -1 && GnaC_Default_Response_Delay == 0.0 &&
              GnaC_Default_Response_Size == 0.0);
static_assert(same(GnaC_Pk_Format, "gna"));

// The fields in the format's order, with their types.
constexpr int I = PRIMC_FD_TYPE_INTEGER, D = PRIMC_FD_TYPE_DOUBLE, S = PRIMC_FD_TYPE_STRUCT;
// The row index k is the field's position in the format and also the seed of its test value, so
// moving a row changes both. The name appears twice on purpose: the text column is spelled out
// independently of the header, which lets a changed constant show up as a difference instead of
// agreeing with itself.
const struct {
    const char *constant; /* the header's name for the field */
    const char *text;     /* the field's name as written here */
    int type;
} gna_fields[] = {
    {GnaC_Fd_Service_Type, "service type", I},
    {GnaC_Fd_Command, "command", I},
    {GnaC_Fd_Echo_Required, "echo required", I},
    {GnaC_Fd_Response_Count, "response count", I},
    {GnaC_Fd_Response_Size, "response size", D},
    {GnaC_Fd_Response_Delay, "response delay", D},
    {GnaC_Fd_List_Of_Sizes, "list of sizes", S},
    {GnaC_Fd_Type_Of_Request, "type_of_request", I},
    {GnaC_Fd_Voice_Attributes, "voice attributes", S},
    {GnaC_Fd_Video_Attributes, "video attributes", S},
    {GnaC_Fd_End_Marker, "end marker", I},
    {GnaC_Fd_Task_Index, "task index", I},
    {GnaC_Fd_Phase_Index, "phase index", I},
    {GnaC_Fd_Source_Prohandle, "source prohandle", S},
    {GnaC_Fd_Application_Info, "application_info", S},
    {GnaC_Fd_Dest_Server_Name, "dest server name", S},
    {GnaC_Fd_Action_Handle, "action_handle", S},
    {GnaC_Fd_Action_Transfer, "action_transfer", I},
    {GnaC_Fd_Ubo_Conn_Index, "ubo_conn_index", I},
    {GnaC_Fd_Ubo_Peer_Tier, "ubo_peer_tier", S},
};
// Taken from the table, so a new row widens the loops by itself; the first test then fails until
// the format's own count agrees.
constexpr int gna_field_count = sizeof gna_fields / sizeof gna_fields[0];

// The value the tests put into the k-th field, as text: structures hold a
// copy of it, numbers its value.
std::string field_value(int k) {
    // Numbers start at 1 rather than 0, so the text for field 0 differs from a variable that was
    // left at its initial zero. For example k = 0 gives "1", k = 4, a double, gives "5", and k =
    // 6, a structure, gives "record 6".
    return gna_fields[k].type == S ? "record " + std::to_string(k) : std::to_string(k + 1);
}

// Sets the k-th field of pk to its test value; answers the setter's answer.
int field_set(Packet *pk, int k) {
    const std::string v = field_value(k);
    switch (gna_fields[k].type) {
    case I:
        return prim_pk_nfd_set(pk, gna_fields[k].constant, k + 1);
    case D:
        // The extra half shows that the value travels as a double. For k = 4 the field holds 5.5
        // and field_text takes 0.5 off again, giving "5"; a value cut to 5 on the way would come
        // back as "4".
        return prim_pk_nfd_set(pk, gna_fields[k].constant, k + 1.5);
    default:
        // The size counts the terminating zero, because field_text reads the record back as a C
        // string. The field receives a separate heap copy, since v is gone when this function
        // returns, together with the functions that copy and free such a record.
        return prim_pk_nfd_set(pk, gna_fields[k].constant, prim_prg_mem_copy_create(v.c_str(), v.size() + 1),
                               prim_prg_mem_copy_create, prim_prg_mem_free, v.size() + 1);
    }
}

// The k-th field of pk as the test value's text, read without taking out;
// "unset" when it cannot be read.
std::string field_text(Packet *pk, int k) {
    const char *name = gna_fields[k].constant;
    // Asked first, so an unset field is told apart from a set one before any access is tried.
    if (!prim_pk_nfd_is_set(pk, name)) return "unset";
    if (gna_fields[k].type == I) {
        // The variable's type has to match the field's: the access gets just its address, hence
        // one branch for each of the three types.
        int v = 0;
        return prim_pk_nfd_access(pk, name, &v) ? std::to_string(v) : "unset";
    }
    if (gna_fields[k].type == D) {
        double v = 0.0;
        return prim_pk_nfd_access(pk, name, &v) ? std::to_string((int)(v - 0.5)) : "unset";
    }
    // The null test after the access matters because building a std::string from a null pointer is
    // undefined. The whole && expression is the condition of the ?:, so either failure gives
    // "unset".
    void *rec = nullptr;
    return prim_pk_nfd_access(pk, name, &rec) && rec ? std::string(static_cast<const char *>(rec)) : "unset";
}

class GnaFormat : public mt::FreshLibrary {
  protected:
    // Runs body in the first invocation of one tm_hook module under strict
    // mode; the run must end well and leave nothing in use.
    static void run_in_process(std::function<void()> body) { mt::run_in_hook_module(std::move(body)); }
};

TEST_F(GnaFormat, TheFormatDefinesTheTwentyFieldsInOrder) {
    // An assertion rather than an expectation: with differing counts the loop below could index
    // past the end of the format's field array.
    ASSERT_EQ(GnaI_Pk_Field_Count, gna_field_count);
    for (int k = 0; k < gna_field_count; ++k) {
        SCOPED_TRACE(gna_fields[k].text);
        // Two separate comparisons against the written text: this one checks the header's
        // constant, the next the name stored in the format, so a failure tells which of the two
        // has moved.
        EXPECT_STREQ(gna_fields[k].constant, gna_fields[k].text);
        EXPECT_STREQ(GnaI_Pk_Fields[k].name, gna_fields[k].text);
        EXPECT_EQ(GnaI_Pk_Fields[k].type, gna_fields[k].type);
        EXPECT_EQ(GnaI_Pk_Fields[k].size_bits, 0) << "the creator sets the size";
    }
}

// Each field takes a value of its own type and leaves the size the creator
// set; a copy keeps every field when the original is gone.
TEST_F(GnaFormat, EveryFieldIsSetWithoutChangingTheSizeAndACopyKeepsThem) {
    // The body runs inside a simulated process and captures nothing. Its findings leave through
    // the journal as lines of text, which are compared as a whole after the run.
    run_in_process([] {
        Packet *all = prim_pk_create_fmt(GnaC_Pk_Format);
        // The size is set before any field, so a setter that added its field's size would make it
        // differ from 800 in the lines noted below.
        prim_pk_total_size_set(all, 800);
        // Each field is tried alone on a new packet and then added to the shared one. The first
        // shows the effect of a single setter, the second gives the copy all twenty fields at
        // once.
        for (int k = 0; k < gna_field_count; ++k) {
            Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
            prim_pk_total_size_set(pk, 800);
            const int answer = field_set(pk, k);
            kt::note(std::string(gna_fields[k].text) + " " + std::to_string(answer) + " " +
                     std::to_string(prim_pk_total_size_get(pk)) + " " + field_text(pk, k));
            prim_pk_destroy(pk);
            // The answer is not noted here; a set that failed would surface as "unset" among the
            // lines of the copy.
            field_set(all, k);
        }
        Packet *copy = prim_pk_copy(all);
        // Destroyed before the copy is read, so the records printed below have to be the copy's
        // own and cannot be borrowed from the original.
        prim_pk_destroy(all);
        kt::note("copy size " + std::to_string(prim_pk_total_size_get(copy)));
        for (int k = 0; k < gna_field_count; ++k)
            kt::note(std::string("copy ") + gna_fields[k].text + " " + field_text(copy, k));
        prim_pk_destroy(copy);
    });
    // Built from the same field_value as the setters. The first line is "service type -1 800 1",
    // where -1 is the setter's success, 800 the untouched size and 1 the value read back.
    std::string expected;
    for (int k = 0; k < gna_field_count; ++k)
        expected += std::string(gna_fields[k].text) + " -1 800 " + field_value(k) + "\n";
    expected += "copy size 800\n";
    for (int k = 0; k < gna_field_count; ++k)
        expected += std::string("copy ") + gna_fields[k].text + " " + field_value(k) + "\n";
    EXPECT_EQ(kt::joined(tm_journal()), expected);
}

// Segments carry the service type by position only: position 0 and the
// name are the same field.
TEST_F(GnaFormat, ServiceTypeIsFieldPositionZero) {
    run_in_process([] {
        Packet *by_position = prim_pk_create_fmt(GnaC_Pk_Format);
        Packet *by_name = prim_pk_create_fmt(GnaC_Pk_Format);
        // Both start at -1, a value that neither read should deliver, so an access that stored
        // nothing cannot pass for 9 or 10.
        int named = -1, positioned = -1;
        // The two packets get different services, Video (9) by position and Voice (10) by name,
        // and each is read back the other way. A mix-up between them would therefore show in the
        // numbers.
        const int set_position = prim_pk_fd_set(by_position, 0, PRIMC_FD_TYPE_INTEGER, GnaC_Service_Video, 0);
        const int set_name = prim_pk_nfd_set(by_name, GnaC_Fd_Service_Type, GnaC_Service_Voice);
        const int read_name = prim_pk_nfd_access(by_position, GnaC_Fd_Service_Type, &named);
        const int read_position = prim_pk_fd_access(by_name, 0, &positioned);
        kt::note("position 0 set " + std::to_string(set_position) + ", by name " + std::to_string(read_name) + " " +
                 std::to_string(named));
        kt::note("name set " + std::to_string(set_name) + ", position 0 " + std::to_string(read_position) + " " +
                 std::to_string(positioned));
        prim_pk_destroy(by_position);
        prim_pk_destroy(by_name);
    });
    EXPECT_EQ(kt::joined(tm_journal()),
              "position 0 set -1, by name -1 9\n"
              "name set -1, position 0 -1 10\n");
}

// gna_pk_field_access: the readers' defaults for unset fields, a set
// field's value, and 0 with the variable untouched where it cannot answer.
TEST_F(GnaFormat, FieldAccessAppliesDefaultsOnlyToGnaPackets) {
    // Four kinds of packet: the right format with nothing set, the same with chosen values,
    // another format, and no format at all. A null pointer joins them in the table as a fifth
    // case.
    run_in_process([] {
        Packet *fresh = prim_pk_create_fmt(GnaC_Pk_Format);
        Packet *set = prim_pk_create_fmt(GnaC_Pk_Format);
        Packet *udp = prim_pk_create_fmt(UdpC_Dgram_Format);
        Packet *bare = prim_pk_create(64);
        prim_pk_nfd_set(set, GnaC_Fd_Command, GnaC_Command_Close);
        // The values set here differ from the defaults, so a reader that answered with the default
        // despite a set field would be noticed: -3 against 0, and 2 against -1 for the end marker.
        prim_pk_nfd_set(set, GnaC_Fd_Type_Of_Request, -3);
        prim_pk_nfd_set(set, GnaC_Fd_End_Marker, 2);
        prim_pk_nfd_set(set, GnaC_Fd_Response_Size, 64.0);
        // Not a whole number, unlike the 64.0 above. Read into an int, 64.0 gives 64, but 0.25
        // must answer 0 and leave the variable at 777; read into a double, both arrive unchanged.
        prim_pk_nfd_set(set, GnaC_Fd_Response_Delay, 0.25);
        const struct {
            const char *what;
            Packet *pk;
            const char *field;
        } cases[] = {
            {"unset", fresh, GnaC_Fd_Command},
            {"unset", fresh, GnaC_Fd_Type_Of_Request},
            {"unset", fresh, GnaC_Fd_Response_Count},
            {"unset", fresh, GnaC_Fd_Echo_Required},
            {"unset", fresh, GnaC_Fd_End_Marker},
            {"unset", fresh, GnaC_Fd_Response_Delay},
            {"unset", fresh, GnaC_Fd_Response_Size},
            {"unset without default", fresh, GnaC_Fd_Task_Index},
            {"set", set, GnaC_Fd_Command},
            {"set", set, GnaC_Fd_Type_Of_Request},
            {"set", set, GnaC_Fd_End_Marker},
            {"set", set, GnaC_Fd_Response_Size},
            {"set", set, GnaC_Fd_Response_Delay},
            {"udp", udp, GnaC_Fd_Command},
            {"unformatted", bare, GnaC_Fd_Response_Count},
            {"no packet", nullptr, GnaC_Fd_Command},
        };
        for (const auto &c : cases) {
            // Set anew for each case. They match no default and no stored value, so 777 or 777.5
            // in a line proves that the variable was not written.
            int i = 777;
            double d = 777.5;
            // The same field is asked for through an int and through a double, whatever its own
            // type, so the conversion in both directions is covered.
            const int ai = gna_pk_field_access(c.pk, c.field, &i);
            const int ad = gna_pk_field_access(c.pk, c.field, &d);
            char line[160];
            std::snprintf(line, sizeof line, "%s %s: %d %d, %d %g", c.what, c.field, ai, i, ad, d);
            kt::note(line);
        }
        // Shows that the reads above left the field in the packet. This query answers 1 for yes,
        // while the setters and accessors answer -1 for success.
        kt::note("still set " + std::to_string(prim_pk_nfd_is_set(set, GnaC_Fd_Command)));
        prim_pk_destroy(fresh);
        prim_pk_destroy(set);
        prim_pk_destroy(udp);
        prim_pk_destroy(bare);
    });
    EXPECT_EQ(kt::joined(tm_journal()),
              "unset command: -1 0, -1 0\n"
              "unset type_of_request: -1 0, -1 0\n"
              "unset response count: -1 0, -1 0\n"
              "unset echo required: -1 0, -1 0\n"
              "unset end marker: -1 -1, -1 -1\n"
              "unset response delay: -1 0, -1 0\n"
              "unset response size: -1 0, -1 0\n"
              "unset without default task index: 0 777, 0 777.5\n"
              "set command: -1 2, -1 2\n"
              "set type_of_request: -1 -3, -1 -3\n"
              "set end marker: -1 2, -1 2\n"
              "set response size: -1 64, -1 64\n"
              "set response delay: 0 777, -1 0.25\n"
              "udp command: 0 777, 0 777.5\n"
              "unformatted response count: 0 777, 0 777.5\n"
              "no packet command: 0 777, 0 777.5\n"
              "still set 1\n");
}

}  // namespace
