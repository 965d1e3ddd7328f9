// The application packet "gna": its codes, ports and the defaults its
// readers apply.
#include <string_view>

#include "gna_support.h"

namespace {

constexpr bool same(const char *a, std::string_view b) { return std::string_view(a) == b; }

static_assert(GnaC_Service_Custom == 0 && GnaC_Service_Database == 1 && GnaC_Service_Email_Send == 2 &&
              GnaC_Service_Email_Receive == 3 && GnaC_Service_Ftp_Get == 4 && GnaC_Service_Ftp_Put == 5 &&
              GnaC_Service_Http == 6 && GnaC_Service_Print == 7 && GnaC_Service_Rlogin == 8 &&
              GnaC_Service_Video == 9 && GnaC_Service_Voice == 10 && GnaC_Service_Ubo == 11);
static_assert(GnaC_Command_None == 0 && GnaC_Command_Close == 2 && GnaC_Command_Close_Confirm == 5 &&
              GnaC_Command_Setup == 201 && GnaC_Command_Connect == 202);
static_assert(GnaC_Port_Ftp == 20 && GnaC_Port_Rlogin == 23 && GnaC_Port_Email == 25 && GnaC_Port_Http == 80 &&
              GnaC_Port_Video == 100 && GnaC_Port_Database == 101 && GnaC_Port_Print == 102 &&
              GnaC_Port_Custom == 103 && GnaC_Port_Voice == 104);
static_assert(GnaC_Default_Command == 0 && GnaC_Default_Type_Of_Request == 0 && GnaC_Default_Response_Count == 0 &&
              GnaC_Default_Echo_Required == 0 && GnaC_Default_End_Marker == -1 && GnaC_Default_Response_Delay == 0.0 &&
              GnaC_Default_Response_Size == 0.0);

static_assert(same(GnaC_Pk_Format, "gna"));
static_assert(same(GnaC_Fd_Service_Type, "service type") && same(GnaC_Fd_Command, "command") &&
              same(GnaC_Fd_Echo_Required, "echo required") && same(GnaC_Fd_Response_Count, "response count") &&
              same(GnaC_Fd_Response_Size, "response size") && same(GnaC_Fd_Response_Delay, "response delay") &&
              same(GnaC_Fd_List_Of_Sizes, "list of sizes") && same(GnaC_Fd_Type_Of_Request, "type_of_request") &&
              same(GnaC_Fd_Voice_Attributes, "voice attributes") &&
              same(GnaC_Fd_Video_Attributes, "video attributes") && same(GnaC_Fd_End_Marker, "end marker") &&
              same(GnaC_Fd_Task_Index, "task index") && same(GnaC_Fd_Phase_Index, "phase index") &&
              same(GnaC_Fd_Source_Prohandle, "source prohandle") &&
              same(GnaC_Fd_Application_Info, "application_info") &&
              same(GnaC_Fd_Dest_Server_Name, "dest server name") && same(GnaC_Fd_Action_Handle, "action_handle") &&
              same(GnaC_Fd_Action_Transfer, "action_transfer") && same(GnaC_Fd_Ubo_Conn_Index, "ubo_conn_index") &&
              same(GnaC_Fd_Ubo_Peer_Tier, "ubo_peer_tier"));

}  // namespace
