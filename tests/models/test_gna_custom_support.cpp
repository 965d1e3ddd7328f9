// The custom application's shared package: the registry of custom
// managers (what each discovery finds, removal, the copies of the texts),
// the interned texts, what each record's free releases, and the two ICI
// formats of the custom application attribute by attribute.
#include "gna_custom_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"

namespace {

// The class adds nothing to its base; `before`, the baseline that the interning test hands to
// expect_none_left, is inherited from there.
class GnaCustomSupport : public mt::FreshLibrary {};

// Compares contents, not addresses, and does so in a constant expression, so the static_asserts on
// the format names can use it.
constexpr bool same(const char *a, std::string_view b) { return std::string_view(a) == b; }

// The managers of the registry tests: handle id = module id. Two managers
// on the node "h1" that differ in their index only (11, 12), one without
// source list (12), one without TPAL name (13), one of another profile (22).
struct Mgr {
    Objid module;
    // Null in source or tpal means registered without one. profile and application must not be
    // null, because register_managers builds a std::string from them directly.
    const char *source, *profile, *application, *tpal;
    int index;
};
// The row order is the registration order, 11, 21, 12, 13, 22. all_rows and the expected lists of
// the discoveries depend on it, so a new or moved row changes them too.
const Mgr registry_managers[] = {
    {11, "Client", "P", "App", "h1", 0},    {21, "Client", "P", "App", "h2", 1}, {12, nullptr, "P", "App", "h1", 2},
    {13, "Server", "P", "App", nullptr, 0}, {22, "Client", "Q", "App", "h2", 1},
};

// Registers the managers through buffers that are overwritten afterwards:
// the registry must hold copies.
void register_managers() {
    for (const Mgr &m : registry_managers) {
        // A std::string cannot be built from null, so an absent text gets an empty placeholder.
        // The call below tests the original pointer again and passes null, not the placeholder.
        std::string texts[4] = {m.source ? m.source : "", m.profile, m.application, m.tpal ? m.tpal : ""};
        gna_custom_mgr_info_add(m.module, Prohandle{m.module, 0}, m.source ? texts[0].c_str() : nullptr,
                                texts[1].c_str(), texts[2].c_str(), m.tpal ? texts[3].c_str() : nullptr, m.index);
        // Same length, new contents: "Client" turns into "xxxxxx" in place. An entry that had kept
        // the caller's pointer would no longer read as its row in all_rows.
        for (std::string &t : texts) t.assign(t.size(), 'x');
    }
}

// The handle ids in a discovery's list, which it frees; every element must
// be a copy of its own, not the registry's handle.
std::vector<int> taken_ids(PrgT_List *list) {
    // The ids are copied out before the list is released, so the result does not depend on the
    // list's memory.
    std::vector<int> ids;
    for (int i = 0; i < prim_prg_list_size(list); i++) {
        auto *h = static_cast<Prohandle *>(prim_prg_list_access(list, i));
        // The registry is read only when the discovery returned an element. With no registry yet
        // the list is empty, and this loop is not reached with a null registry.
        for (int k = 0; k < prim_prg_list_size(gna_global_custom_mgr_lptr); k++)
            EXPECT_NE(
                h, &static_cast<GnaT_Custom_Mgr_Entry *>(prim_prg_list_access(gna_global_custom_mgr_lptr, k))->manager);
        ids.push_back(h->pro_id);
    }
    // First the elements, then the list itself. This is why a discovery must return copies: an
    // element pointing at the manager inside a registry entry would be freed here while the entry
    // still holds it.
    prim_prg_list_free(list);
    prim_prg_list_destroy(list);
    return ids;
}

std::vector<int> source_ids(const char *source) {
    // The new list goes through the discovery, and taken_ids releases what comes back, so a test
    // case has nothing to clean up.
    return taken_ids(gna_custom_mgr_source_discover(prim_prg_list_create(), source));
}
std::vector<int> destination_ids(const char *tpal, const char *profile, const char *application, int index) {
    return taken_ids(gna_custom_mgr_destination_discover(prim_prg_list_create(), tpal, profile, application, index));
}

// The registry's entries as texts, in order.
std::vector<std::string> registry_rows() {
    std::vector<std::string> rows;
    // Before the first registration and after a reset there is no list at all, which reads here as
    // no rows.
    if (gna_global_custom_mgr_lptr == nullptr) return rows;
    for (int i = 0; i < prim_prg_list_size(gna_global_custom_mgr_lptr); i++) {
        auto *e = static_cast<GnaT_Custom_Mgr_Entry *>(prim_prg_list_access(gna_global_custom_mgr_lptr, i));
        // Null becomes "none", so a missing text stays distinct from an empty one. An entry that
        // stored "" for manager 12's source would give a different row.
        auto t = [](const char *s) { return std::string(s ? s : "none"); };
        // The fields in order are module, handle id, source, profile, application, TPAL name,
        // index. The first manager reads "11 11 Client P App h1 0".
        rows.push_back(std::to_string(e->module_objid) + " " + std::to_string(e->manager.pro_id) + " " +
                       t(e->source_name) + " " + t(e->profile_name) + " " + t(e->application_name) + " " +
                       t(e->tpal_name) + " " + std::to_string(e->manager_index));
    }
    return rows;
}

// The removal test picks survivors by position in this vector, so the positions matter as well as
// the texts.
const std::vector<std::string> all_rows = {"11 11 Client P App h1 0", "21 21 Client P App h2 1",
                                           "12 12 none P App h1 2", "13 13 Server P App none 0",
                                           "22 22 Client Q App h2 1"};

TEST_F(GnaCustomSupport, RegistryDiscoveriesFindExactlyTheirManagers) {
    EXPECT_EQ(gna_global_custom_mgr_lptr, nullptr) << "made at the first registration";
    EXPECT_EQ(source_ids("Client"), std::vector<int>{}) << "no registry yet";
    register_managers();
    // Stops the test on a mismatch, since the cases below mean nothing if the registry does not
    // hold these five rows.
    ASSERT_EQ(registry_rows(), all_rows) << "copies of the texts, in registration order";

    // The discoveries run while this array is being initialized, before the first comparison.
    // "Client" gives 11, 21, 22: manager 12 has no source and 13 has "Server".
    const struct {
        const char *what;
        std::vector<int> found;
        std::vector<int> expected;
    } cases[] = {
        {"every manager of the source, every node, registration order", source_ids("Client"), {11, 21, 22}},
        {"the manager without TPAL name by its source", source_ids("Server"), {13}},
        {"no source name", source_ids(nullptr), {}},
        {"names compare exactly", source_ids("client"), {}},
        {"h1, index 0", destination_ids("h1", "P", "App", 0), {11}},
        {"h1, index 2: the other manager of the node", destination_ids("h1", "P", "App", 2), {12}},
        {"h2, index 1, profile P", destination_ids("h2", "P", "App", 1), {21}},
        {"h2, index 1, profile Q", destination_ids("h2", "Q", "App", 1), {22}},
        {"another profile", destination_ids("h1", "Q", "App", 0), {}},
        {"another application", destination_ids("h1", "P", "Other", 0), {}},
        {"another index", destination_ids("h1", "P", "App", 1), {}},
        {"another TPAL name", destination_ids("h3", "P", "App", 0), {}},
        {"no TPAL name never matches the manager registered without one", destination_ids(nullptr, "P", "App", 0), {}},
    };
    for (const auto &c : cases) EXPECT_EQ(c.found, c.expected) << c.what;
    EXPECT_EQ(gna_custom_mgr_source_discover(nullptr, "Client"), nullptr) << "no list, nothing appended";

    // A discovery appends to what the list holds.
    PrgT_List *list = prim_prg_list_create();
    const Prohandle held{1, 0};
    // The element is a heap copy because taken_ids frees what the list holds; the address of the
    // local `held` could not be freed.
    prim_prg_list_insert(list, prim_prg_mem_copy_create(&held, sizeof held), PRGC_LISTPOS_TAIL);
    // The held handle keeps its place at the head and the find follows it, hence 1 before 13.
    EXPECT_EQ(taken_ids(gna_custom_mgr_source_discover(list, "Server")), (std::vector<int>{1, 13}));
}

TEST_F(GnaCustomSupport, RemovalTakesOnlyTheEntryEqualInAllFour) {
    register_managers();
    // The first four cases change one key of entry 11 (module 11, profile P, application App,
    // index 0) and the last gives no profile. A removal that ignored the changed key would take
    // entry 11, and the label names which key it was.
    const struct {
        const char *what;
        Objid module;
        const char *profile, *application;
        int index;
    } unchanged[] = {
        {"another module", 99, "P", "App", 0},       {"another profile", 11, "Q", "App", 0},
        {"another application", 11, "P", "Mail", 0}, {"another index", 11, "P", "App", 1},
        {"no profile", 11, nullptr, "App", 0},
    };
    for (const auto &c : unchanged) {
        gna_custom_mgr_info_remove(c.module, c.profile, c.application, c.index);
        // The whole registry is compared after each call, so a wrong entry taken or a changed
        // order shows up as well as a wrong count.
        EXPECT_EQ(registry_rows(), all_rows) << c.what;
    }
    gna_custom_mgr_info_remove(21, "P", "App", 1);
    gna_custom_mgr_info_remove(13, "P", "App", 0);
    // Rows 0, 2 and 4 are managers 11, 12 and 22. Manager 22 shares application and index with the
    // removed 21 and differs in module and profile.
    EXPECT_EQ(registry_rows(), (std::vector<std::string>{all_rows[0], all_rows[2], all_rows[4]}));
    gna_custom_mgr_info_remove(21, "P", "App", 1);
    EXPECT_EQ(registry_rows().size(), 3u) << "a second removal finds nothing";
}

TEST_F(GnaCustomSupport, InternedTextsAreSharedCopiesUntilTheReset) {
    char buffer[16] = "Server";
    const char *a = gna_custom_text_intern(buffer);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, buffer) << "a copy, not the caller's buffer";
    EXPECT_EQ(gna_custom_text_intern("Server"), a) << "equal texts, one pointer";
    // The buffer keeps its address but holds another text now. The next intern must therefore go
    // by contents; a lookup by address would return the text "Server" again. "Client" has the same
    // length, so it fits.
    std::strcpy(buffer, "Client");
    EXPECT_STREQ(a, "Server") << "the caller's buffer changed, the interned text did not";
    const char *b = gna_custom_text_intern(buffer);
    EXPECT_NE(b, a);
    EXPECT_STREQ(b, "Client");
    EXPECT_EQ(gna_custom_text_intern(nullptr), nullptr);

    // Gives the reset a filled registry to release in addition to the interned texts.
    register_managers();
    // The interned texts end here, so `a` and `b` must not be read after this call. The checks
    // that follow use the registry pointer, the baseline and a newly interned text.
    kt::std_library_reset();
    EXPECT_EQ(gna_global_custom_mgr_lptr, nullptr);
    kt::expect_none_left(before);
    EXPECT_STREQ(gna_custom_text_intern("Server"), "Server") << "a new run interns anew";
}

// Each free releases what its record owns: a whole task description with
// its distributions, a task's runtime records with their lists, a server's
// client list. Shared texts and records (the phase description a phase
// points to, a server name, a resolution's texts, a request's table) stay.
TEST_F(GnaCustomSupport, EachFreeReleasesWhatItsRecordOwns) {
    // The length includes the terminating zero: "Query" copies six bytes. Texts that a record will
    // own are made this way, so that its free has heap memory to release.
    auto text = [](const char *s) { return static_cast<char *>(prim_prg_mem_copy_create(s, std::strlen(s) + 1)); };
    // `v` is a parameter that ends with the call, so the list gets a heap copy of it.
    auto cell = [](int v) { return prim_prg_mem_copy_create(&v, sizeof v); };
    auto list_of = [&](std::initializer_list<int> values) {
        PrgT_List *l = prim_prg_list_create();
        for (int v : values) prim_prg_list_insert(l, cell(v), PRGC_LISTPOS_TAIL);
        return l;
    };
    mt::run_in_hook_module([&] {
        // The first load of a run fetches the kernel's distribution names,
        // which the package keeps until its reset.
        nmu_dist_destroy(nmu_dist_load_from_string("constant (0)"));
        // Everything created from here on must be gone at the final check. A baseline taken before
        // the warm-up load would count the kept distribution names as left over.
        const kt::InUse start = kt::in_use();
        GnaT_Custom_Task_Desc *task = gna_custom_task_desc_create();
        task->task_name = text("Query");
        task->ubo_file_name = text("two_tier");
        task->phase_count = 2;
        // Room for phase_count pointers; the loop below fills both before anything reads the
        // array.
        task->phases = static_cast<GnaT_Custom_Phase_Desc **>(prim_prg_mem_alloc(2 * sizeof(GnaT_Custom_Phase_Desc *)));
        for (int p = 0; p < 2; p++) {
            // Each phase gets texts and distributions of its own. One copy shared by both phases
            // would be released twice when the task description is freed.
            GnaT_Custom_Phase_Desc *phase = gna_custom_phase_desc_create();
            phase->phase_name = text("Ask");
            phase->dependency = text("Independent");
            phase->source = text("Client");
            phase->destination = text("Server");
            phase->req_params = gna_custom_phase_req_params_create();
            phase->resp_params = gna_custom_phase_resp_params_create();
            phase->req_params->request_size = nmu_dist_load_from_string("constant (1000)");
            phase->resp_params->response_size = nmu_dist_load_from_string("constant (1400)");
            phase->resp_params->unused_2 = nmu_dist_load_from_string("constant (1)");
            task->phases[p] = phase;
        }
        // Static storage, not heap memory. The server record and the resolution both point to it,
        // so a free that released it would fail.
        static const char server_name[] = "srv";
        GnaT_Custom_Task_Info *info = gna_custom_task_info_create();
        info->phase_count = 1;
        info->phases = static_cast<GnaT_Custom_Phase_Info **>(prim_prg_mem_alloc(sizeof(GnaT_Custom_Phase_Info *)));
        GnaT_Custom_Phase_Info *phase_info = gna_custom_phase_info_create();
        EXPECT_EQ(phase_info->server_index, 0) << "fields start at zero";
        EXPECT_EQ(phase_info->dependency_list, nullptr);
        // A borrowed pointer: the phase description stays with `task`, which is freed later and
        // must still find it intact.
        phase_info->description = task->phases[0];
        phase_info->dependency_list = list_of({0});
        // The count matches the two weighted servers and the two indexes filled in below.
        phase_info->server_count = 2;
        phase_info->weighted_servers =
            static_cast<GnaT_Custom_Weighted_Server *>(prim_prg_mem_alloc(2 * sizeof(GnaT_Custom_Weighted_Server)));
        // Unlike the server record's name, the names in the weighted servers belong to the phase
        // record, so they are heap copies.
        phase_info->weighted_servers[0] = {text("s1"), 0.25};
        phase_info->weighted_servers[1] = {text("s2"), 0.75};
        phase_info->server_index_list = list_of({0, 1});
        phase_info->request_queue = list_of({3});
        info->phases[0] = phase_info;
        GnaT_Custom_Server_Info *server = gna_custom_server_info_create();
        server->server_name = server_name;
        server->client_list = list_of({7, 8});
        GnaT_Custom_Symbolic_Resolution *resolution = gna_custom_symbolic_resolution_create();
        resolution->symbolic_name = "Server";
        resolution->resolved_name = server_name;
        GnaT_Custom_Request_Params *request = gna_custom_request_params_create();
        static NmuT_Dt_Table table{};
        request->session_table = &table;
        // Borrowed from the first phase's response parameters. If the request's free destroyed it,
        // freeing the task description would destroy it a second time.
        request->response_size_dist = task->phases[0]->resp_params->response_size;
        // Created directly, without going into the registry, so the test itself has to free it.
        GnaT_Custom_Mgr_Entry *entry = gna_custom_mgr_entry_create(1, Prohandle{1, 0}, nullptr, "P", "App", "h1", 0);

        // The runtime records go first and the task description last, because the check in between
        // reads the first phase's name through the description.
        gna_custom_task_info_free(info);
        gna_custom_server_info_free(server);
        gna_custom_symbolic_resolution_free(resolution);
        gna_custom_task_weight_free(gna_custom_task_weight_create());
        gna_custom_request_params_free(request);
        gna_custom_mgr_entry_free(entry);
        EXPECT_STREQ(task->phases[0]->phase_name, "Ask") << "the runtime records leave the description alone";
        gna_custom_task_desc_free(task);
        // The unary plus turns each lambda into a plain function pointer; without it the braced
        // list would have no common element type. These four frees must accept null.
        for (auto free_null :
             {+[] { gna_custom_task_desc_free(nullptr); }, +[] { gna_custom_phase_info_free(nullptr); },
              +[] { gna_custom_server_info_free(nullptr); }, +[] { gna_custom_mgr_entry_free(nullptr); }})
            free_null();
        kt::expect_none_left(start);
    });
}

// ---- the two ICI formats ----

static_assert(same(GnaC_Custom_Mgr_Info_Ici_Format, "gna_custom_mgr_info") &&
              same(GnaC_Custom_Cli_Info_Ici_Format, "gna_custom_cli_info"));
// The numbers are fixed at compile time, so a renumbered constant stops the build before a test
// runs.
static_assert(GnaC_Cmi_Remote_Profile_Code == 0 && GnaC_Cmi_Phase_Command_Code == -8 &&
              GnaC_Cmi_Command_Phase_Completion == 2 && GnaC_Cmi_Command_Begin == 3 &&
              GnaC_Cmi_Command_Source_Register == 4);
static_assert(GnaC_Cci_Responses_Waiting_Code == -5 && GnaC_Cci_Responses_Done_Code == -6 &&
              GnaC_Cci_Connection_Closed_Code == -7 && GnaC_Cci_Request_Served_Code == -10);

constexpr int I = PRIMC_FD_TYPE_INTEGER, D = PRIMC_FD_TYPE_DOUBLE, P = PRIMC_FD_TYPE_POINTER;

// Both formats as the custom application reads them: the constant, the
// attribute's name as written here, its type and defaults, in the
// format's order.
struct Attr {
    // The library's constant stands beside a literal spelling, and definition_of compares the two.
    // A changed constant is thus reported by name.
    const char *constant;
    const char *text;
    // int_default applies to the integer rows; double and pointer rows carry 0 here, and the
    // double default is 0.0 for all rows.
    int type, int_default;
};
// The order of the rows is part of the definition. Indexes default to -1, which keeps an unset
// index apart from index 0, while the phase command defaults to 0.
const Attr custom_mgr_info[] = {
    {GnaC_Cmi_Task_Index, "task index", I, -1},
    {GnaC_Cmi_Phase_Index, "phase index", I, -1},
    {GnaC_Cmi_Prohandle, "prohandle", P, 0},
    {GnaC_Cmi_Phase_Command, "phase command", I, 0},
    {GnaC_Cmi_Symbolic_Name, "Symbolic Name", P, 0},
    {GnaC_Cmi_Real_Name, "Real Name", P, 0},
    {GnaC_Cmi_Source_Name, "Source Name", P, 0},
    {GnaC_Cmi_Total_Think_Time, "total think time", D, 0},
    {GnaC_Cmi_Total_Request_Size, "total request size", D, 0},
    {GnaC_Cmi_Total_Response_Size, "total response size", D, 0},
    {GnaC_Cmi_Profile_Name, "Profile Name", P, 0},
    {GnaC_Cmi_End_Time, "End Time", D, 0},
    {GnaC_Cmi_Application_Repetition_Index, "application repetition index", I, -1},
    {GnaC_Cmi_Profile_Repetition_Index, "profile repetition index", I, -1},
    {GnaC_Cmi_Application_Row_Index, "application row index", I, -1},
};
// Underscores and spaces are mixed in these names and belong to them: "task_index" here and "task
// index" above are different texts.
const Attr custom_cli_info[] = {
    {GnaC_Cci_Server_Index, "server_index", I, -1}, {GnaC_Cci_Session_Key, "session_key", I, -1},
    {GnaC_Cci_Task_Index, "task_index", I, -1},     {GnaC_Cci_Processing_Mode, "processing mode", I, 0},
    {GnaC_Cci_Phase_Index, "phase_index", I, -1},   {GnaC_Cci_Transfer_Size, "transfer size", D, 0},
};

// The array length is deduced, so a row added to a table reaches the definition without a count to
// maintain.
template <size_t N>
std::vector<PrimT_Ici_Attr_Def> definition_of(const Attr (&attrs)[N]) {
    std::vector<PrimT_Ici_Attr_Def> defs;
    for (const Attr &a : attrs) {
        EXPECT_STREQ(a.constant, a.text);
        defs.push_back({a.text, a.type, a.int_default, 0.0});
    }
    return defs;
}

// The library's definitions are exactly these: the kernel accepts a second
// definition of a format only when it is identical (names, order, types
// and defaults), and ends the run otherwise.
TEST_F(GnaCustomSupport, BothFormatsAreDefinedAttributeByAttribute) {
    mt::run_in_hook_module([] {
        // Building both definitions first lets the spelling checks report before the kernel sees
        // them; a definition it rejects would end the run instead of failing an expectation.
        const std::vector<PrimT_Ici_Attr_Def> cmi = definition_of(custom_mgr_info);
        const std::vector<PrimT_Ici_Attr_Def> cci = definition_of(custom_cli_info);
        EXPECT_EQ(prim_ici_format_define(GnaC_Custom_Mgr_Info_Ici_Format, cmi.data(), (int)cmi.size()), -1);
        EXPECT_EQ(prim_ici_format_define(GnaC_Custom_Cli_Info_Ici_Format, cci.data(), (int)cci.size()), -1);
    });
}

// A receiver reads the format's default for what its sender left unset: a
// handed-over profile row carries only the remote-profile attributes, a
// server's report only the two indexes.
TEST_F(GnaCustomSupport, UnsetAttributesReadTheFormatsDefaults) {
    mt::run_in_hook_module([] {
        // Static, so the pointer stored in the ICI stays valid. The check below compares
        // addresses, and a copy with equal text would fail it.
        static const char profile[] = "Office";
        Ici *cmi = prim_ici_create(GnaC_Custom_Mgr_Info_Ici_Format);
        // An ASSERT leaves only the enclosing lambda, not the test function, and needs that lambda
        // to return void.
        ASSERT_NE(cmi, nullptr);
        prim_ici_attr_set(cmi, GnaC_Cmi_Profile_Name, profile);
        prim_ici_attr_set(cmi, GnaC_Cmi_End_Time, 42.5);
        prim_ici_attr_set(cmi, GnaC_Cmi_Application_Repetition_Index, 3);
        prim_ici_attr_set(cmi, GnaC_Cmi_Profile_Repetition_Index, 1);
        prim_ici_attr_set(cmi, GnaC_Cmi_Application_Row_Index, 2);
        const char *read_profile = nullptr;
        double end = 0.0;
        int indexes[3] = {};
        prim_ici_attr_get(cmi, GnaC_Cmi_Profile_Name, &read_profile);
        prim_ici_attr_get(cmi, GnaC_Cmi_End_Time, &end);
        prim_ici_attr_get(cmi, GnaC_Cmi_Application_Repetition_Index, &indexes[0]);
        prim_ici_attr_get(cmi, GnaC_Cmi_Profile_Repetition_Index, &indexes[1]);
        prim_ici_attr_get(cmi, GnaC_Cmi_Application_Row_Index, &indexes[2]);
        EXPECT_EQ(read_profile, profile) << "a text travels by reference";
        EXPECT_EQ(end, 42.5);
        EXPECT_EQ(std::vector<int>(indexes, indexes + 3), (std::vector<int>{3, 1, 2}));
        for (const char *name : {GnaC_Cmi_Task_Index, GnaC_Cmi_Phase_Index, GnaC_Cmi_Phase_Command}) {
            // 99 is neither default, so a read that reports success but writes nothing is caught.
            int v = 99;
            EXPECT_TRUE(prim_ici_attr_get(cmi, name, &v));
            // The std::string makes this a comparison of texts; two const char pointers would
            // compare by address. The phase command expects 0, the two indexes -1.
            EXPECT_EQ(v, std::string(name) == GnaC_Cmi_Phase_Command ? 0 : -1) << name;
        }
        for (const char *name :
             {GnaC_Cmi_Prohandle, GnaC_Cmi_Symbolic_Name, GnaC_Cmi_Real_Name, GnaC_Cmi_Source_Name}) {
            // Starts as a non-null pointer, so the null expected below must have been written by
            // the read.
            void *v = cmi;
            EXPECT_TRUE(prim_ici_attr_get(cmi, name, &v));
            EXPECT_EQ(v, nullptr) << name << " reads as none";
        }
        prim_ici_destroy(cmi);

        Ici *cci = prim_ici_create(GnaC_Custom_Cli_Info_Ici_Format);
        ASSERT_NE(cci, nullptr);
        prim_ici_attr_set(cci, GnaC_Cci_Task_Index, 4);
        prim_ici_attr_set(cci, GnaC_Cci_Phase_Index, 5);
        // The starting values differ from the expected defaults: mode goes from -1 to 0, server
        // and key from 0 to -1, size from -1.0 to 0.0. A read that wrote nothing would fail.
        int mode = -1, server = 0, key = 0;
        double size = -1.0;
        prim_ici_attr_get(cci, GnaC_Cci_Processing_Mode, &mode);
        prim_ici_attr_get(cci, GnaC_Cci_Server_Index, &server);
        prim_ici_attr_get(cci, GnaC_Cci_Session_Key, &key);
        prim_ici_attr_get(cci, GnaC_Cci_Transfer_Size, &size);
        EXPECT_EQ(mode, 0) << "a server's report reads as a client's mode";
        EXPECT_EQ(server, -1);
        EXPECT_EQ(key, -1);
        EXPECT_EQ(size, 0.0);
        prim_ici_destroy(cci);
    });
}

}  // namespace
