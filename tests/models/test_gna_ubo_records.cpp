// The task-replay records and their lives: what the record functions fill,
// which texts are the records' own copies, the holders of a task record
// (the last one frees it with everything it owns and ends a still-valid
// instance), the connection records and the copies that a "gna_ubo_info"
// ICI carries.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "gna_app_records.h"
#include "gna_ubo_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"

namespace {

class GnaUboRecords : public mt::FreshLibrary {};

const std::string scenarios_dir = "\"model_dirs\":[\"" PMSIM_SOURCE_DIR "/scenarios\"]";

int64_t in_use_of(const std::string &counter) {
    for (const auto &[name, n] : kt::in_use())
        if (name == counter) return n;
    ADD_FAILURE() << "no counter " << counter;
    return -1;
}

void run_in_process(std::function<void()> body) { mt::run_in_hook_module(std::move(body), "", scenarios_dir); }

// An instance record of the sample: two tiers, every entry unset until
// placed; a placed entry holds copies of the texts it was given (the
// callers' buffers are overwritten after), the tier's index found by name,
// and its own tier information.
TEST_F(GnaUboRecords, AnInstanceRecordHoldsCopiesOfWhatPlacesItsTiers) {
    run_in_process([] {
        const UbtT_Task task = ubt_task_create("two_tier");
        const Stathandle local = prim_stat_reg("UBO.Task Response Time (sec)", 0, PRIMC_STAT_LOCAL);
        const Stathandle global = prim_stat_reg("UBO.Task Response Time (sec)", 0, PRIMC_STAT_GLOBAL);
        auto *cpu = reinterpret_cast<NmuT_Resource_Handle *>(uintptr_t(0x1234));
        GnaT_Ubo_Task_State *state = gna_ubo_instance_state_create(task, cpu, local, global);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->kind, GnaC_Ubo_Task_Instance);
        EXPECT_EQ(state->task.instance_id, task.instance_id);
        EXPECT_EQ(state->tier_count, 2);
        EXPECT_EQ(state->cpu_resource, cpu);
        EXPECT_EQ(state->start_time, prim_sim_time());
        EXPECT_EQ(state->holder_count, 0);
        ASSERT_NE(state->resp_time_stathandle, nullptr);
        EXPECT_EQ(std::memcmp(state->resp_time_stathandle, &local, sizeof local), 0);
        EXPECT_EQ(std::memcmp(state->global_resp_time_stathandle, &global, sizeof global), 0);
        auto *tiers = static_cast<GnaT_Ubo_Tier_State *>(state->tiers);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(tiers[i].tier_info, nullptr);
            EXPECT_EQ(tiers[i].tier_index, GnaC_Ubo_Unset);
            EXPECT_EQ(tiers[i].task_identifier, GnaC_Ubo_Unset);
        }

        char name[16] = "server", address[16] = "10.0.0.2", protocol[16] = "TCP";
        gna_ubo_instance_tier_set(state, 0, name, 201, 7, 42, address, protocol);
        std::strcpy(name, "client");
        gna_ubo_instance_tier_set(state, 1, name, 200, 7, 43, "10.0.0.1", "UDP");
        /* Placed again: the first placement's copies go. */
        gna_ubo_instance_tier_set(state, 1, name, 200, 7, 44, "10.0.0.1", "UDP");
        gna_ubo_instance_tier_set(state, 2, name, 200, 7, 44, "x", "x"); /* outside: nothing */
        std::strcpy(name, "xxxxxx");
        std::strcpy(address, "xxxxxxxx");
        std::strcpy(protocol, "xxx");
        ASSERT_NE(tiers[0].tier_info, nullptr);
        EXPECT_STREQ(tiers[0].tier_info->tier_name, "server");
        EXPECT_EQ(tiers[0].tier_info->listening_port, 201);
        EXPECT_EQ(tiers[0].tier_index, 1);
        EXPECT_EQ(tiers[0].task_identifier, 7);
        EXPECT_EQ(tiers[0].tpal_module_objid, 42);
        EXPECT_STREQ(tiers[0].tpal_address, "10.0.0.2");
        EXPECT_STREQ(tiers[0].protocol, "TCP");
        EXPECT_STREQ(tiers[1].tier_info->tier_name, "client");
        EXPECT_EQ(tiers[1].tier_index, 0);
        EXPECT_EQ(tiers[1].tpal_module_objid, 44);
        EXPECT_STREQ(tiers[1].protocol, "UDP");

        gna_ubo_task_state_mem_destroy(state); /* no holder: it goes, and ends its instance */
        EXPECT_EQ(ubt_task_valid(task), -1);
    });
}

// The holders of one task record: it goes, with its tier array, at the last
// drop and not before, whether its instance ended before (every tier done)
// or not (the last drop ends it); a held record survives its instance.
TEST_F(GnaUboRecords, ATaskRecordGoesWithItsLastHolder) {
    struct Case {
        const char *what;
        int holders;
        bool tiers_done_first;
    };
    const Case cases[] = {
        {"three holders, instance still valid", 3, false},
        {"three holders, every tier done before", 3, true},
        {"one holder, instance still valid", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run_in_process([&] {
            const UbtT_Task task = ubt_task_create("two_tier");
            const int64_t blocks_before = in_use_of("leaked heap blocks");
            GnaT_Ubo_Task_State *state =
                gna_ubo_instance_state_create(task, nullptr, prim_stat_reg("s", 0, PRIMC_STAT_LOCAL),
                                              prim_stat_reg("s", 0, PRIMC_STAT_GLOBAL));
            ASSERT_NE(state, nullptr);
            gna_ubo_instance_tier_set(state, 0, "client", 200, 1, 1, "a", "TCP");
            gna_ubo_instance_tier_set(state, 1, "server", 201, 1, 1, "b", "TCP");
            ASSERT_EQ(ubt_task_state_set(task, state), 0);
            for (int i = 0; i < c.holders; i++) gna_ubo_task_state_hold(state);
            if (c.tiers_done_first) {
                ubt_task_tier_done(task, 0);
                ubt_task_tier_done(task, 1);
                EXPECT_EQ(ubt_task_state_get(task), nullptr);
            }
            const int64_t blocks_held = in_use_of("leaked heap blocks");
            for (int i = 0; i < c.holders - 1; i++) {
                gna_ubo_task_state_mem_destroy(state);
                EXPECT_EQ(in_use_of("leaked heap blocks"), blocks_held) << "after drop " << i + 1;
                EXPECT_EQ(state->holder_count, c.holders - 1 - i);
                EXPECT_EQ(ubt_task_valid(task), c.tiers_done_first ? -1 : 0);
                EXPECT_STREQ(static_cast<GnaT_Ubo_Tier_State *>(state->tiers)[1].tier_info->tier_name, "server");
            }
            gna_ubo_task_state_mem_destroy(state);
            EXPECT_EQ(in_use_of("leaked heap blocks"), blocks_before);
            EXPECT_EQ(ubt_task_valid(task), -1);
            gna_ubo_task_state_mem_destroy(nullptr);
            gna_ubo_task_state_hold(nullptr);
        });
    }
}

// A served tier's record points at the served tier and owns nothing: it
// goes alone, the served tier stays.
TEST_F(GnaUboRecords, AServedTierRecordOwnsNothing) {
    run_in_process([] {
        static GnaT_Tier_Server served{};
        auto *cpu = reinterpret_cast<NmuT_Resource_Handle *>(uintptr_t(0x99));
        const int64_t blocks_before = in_use_of("leaked heap blocks");
        GnaT_Ubo_Task_State *state = gna_ubo_served_tier_state_create(&served, cpu);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->kind, GnaC_Ubo_Task_Served_Tier);
        EXPECT_EQ(state->tiers, &served);
        EXPECT_EQ(state->cpu_resource, cpu);
        EXPECT_EQ(state->task.file_id, 0);
        EXPECT_EQ(state->task.instance_id, 0);
        EXPECT_EQ(state->resp_time_stathandle, nullptr);
        gna_ubo_task_state_hold(state);
        gna_ubo_task_state_mem_destroy(state);
        EXPECT_EQ(in_use_of("leaked heap blocks"), blocks_before);
    });
}

// A connection record: the owner, "UBO Task", the task record, no client
// yet, and its connection information with every index unset and copies of
// the tier names ("Unspecified" for no peer, nothing for no own name).
TEST_F(GnaUboRecords, AConnectionRecordStartsUnsetWithCopiesOfItsNames) {
    struct Case {
        const char *what;
        int kind;
        const char *own, *peer;
        const char *own_kept, *peer_kept;
    };
    const Case cases[] = {
        {"active, both names", GnaC_Ubo_Conn_Active, "client", "server", "client", "server"},
        {"passive, no peer", GnaC_Ubo_Conn_Passive, "server", nullptr, "server", "Unspecified"},
        {"no own name", GnaC_Ubo_Conn_Active, nullptr, nullptr, nullptr, "Unspecified"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run_in_process([&] {
            GnaT_Ubo_Task_State record{};
            std::string own = c.own ? c.own : "", peer = c.peer ? c.peer : "";
            GnaT_App_Session *s = gna_ubo_session_create(c.kind, &record, prim_pro_self(), c.own ? own.c_str() : nullptr,
                                                         c.peer ? peer.c_str() : nullptr);
            own.assign(own.size(), 'x');
            peer.assign(peer.size(), 'x');
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->owner_process.pro_id, prim_pro_id(prim_pro_self()));
            EXPECT_STREQ(s->service_name, "UBO Task");
            EXPECT_EQ(s->ubo_task_state, &record);
            EXPECT_EQ(s->ubo_task_cli.pro_id, 0);
            const GnaT_Ubo_Conn_Info *conn = s->ubo_conn_info;
            ASSERT_NE(conn, nullptr);
            EXPECT_EQ(conn->kind, c.kind);
            EXPECT_EQ(conn->task_identifier, GnaC_Ubo_Unset);
            EXPECT_EQ(conn->own_tier_index, GnaC_Ubo_Unset);
            EXPECT_EQ(conn->peer_tier_index, GnaC_Ubo_Unset);
            EXPECT_EQ(conn->conn_index, GnaC_Ubo_Unset);
            EXPECT_EQ(conn->status, GnaC_Ubo_Conn_Created);
            if (c.own_kept)
                EXPECT_STREQ(conn->own_tier_name, c.own_kept);
            else
                EXPECT_EQ(conn->own_tier_name, nullptr);
            EXPECT_STREQ(conn->peer_tier_name, c.peer_kept);
            gna_ubo_session_free(s);
            gna_ubo_session_free(nullptr);
        });
    }
}

// A "gna_ubo_info" ICI is destroyed with the copies it carries, with or
// without them; the run's leak counters say that nothing stays.
TEST_F(GnaUboRecords, AnInfoIciGoesWithItsCopies) {
    run_in_process([] {
        const int64_t blocks_before = in_use_of("leaked heap blocks");
        const UbtT_Action action{1, 1, 0, 0};
        Ici *full = prim_ici_create(GnaC_Ubo_Info_Ici_Format);
        prim_ici_attr_set(full, GnaC_Ubi_Action_Handle, prim_prg_mem_copy_create(&action, sizeof action));
        prim_ici_attr_set(full, GnaC_Ubi_Next_Tier_Name, prim_prg_mem_copy_create("server", 7));
        gna_ubo_info_ici_destroy(full);
        gna_ubo_info_ici_destroy(prim_ici_create(GnaC_Ubo_Info_Ici_Format));
        gna_ubo_info_ici_destroy(nullptr);
        EXPECT_EQ(in_use_of("leaked heap blocks"), blocks_before);
    });
}

}  // namespace
