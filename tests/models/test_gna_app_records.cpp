// The shared application records compile on their own: this file includes
// their header before anything else. The codes and names that the
// configuration publishes under are checked here at compile time.
#include "gna_app_records.h"

#include <string_view>

namespace {

constexpr bool same(const char *a, std::string_view b) { return std::string_view(a) == b; }

static_assert(GnaC_App_Database == 0 && GnaC_App_Email == 1 && GnaC_App_Ftp == 2 && GnaC_App_Http == 3 &&
              GnaC_App_Rlogin == 4 && GnaC_App_Print == 5 && GnaC_App_Video == 6 && GnaC_App_Voice == 7 &&
              GnaC_App_Custom == 8);

static_assert(same(GnaC_App_Descriptions_Category, "Application Descriptions"));
static_assert(same(GnaC_App_Names_Category, "Application Names"));
static_assert(same(GnaC_All_Services_Entry, "All Services"));
static_assert(same(GnaC_Voice_Encoder_Category, "Voice Encoder Schemes"));
static_assert(same(GnaC_Ubo_Tier_Category, "UBO Tier Information"));
static_assert(same(GnaC_Task_Descriptions_Category, "Task Descriptions"));
static_assert(same(GnaC_Profile_Descriptions_Category, "Profile Descriptions"));

}  // namespace
