// The structures of the "gna" fields "voice attributes", "video
// attributes" and "action_handle": their creation values and print lines,
// their copies and destruction inside packets, the once-per-run pool and
// print-procedure registration; the running statistic and the service
// names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_dist_support.h"
#include "run.h"

namespace {

// The shipped task files' directory, for the sample task.
const std::string scenarios_dir = "\"model_dirs\":[\"" PMSIM_SOURCE_DIR "/scenarios\"]";

// The lines a print procedure appends to an empty list.
std::vector<std::string> printed(PrimT_Fd_Print_Proc print, const void *structure) {
    // Calls the print procedure directly, with no packet around the structure, so the lines come
    // without the indentation that a packet printout adds.
    PrgT_List *lines = prim_prg_list_create();
    print(structure, lines);
    return mt::take_lines(lines);
}

// The caller lines of a structure with the creation values.
const std::vector<std::string> new_caller_lines = {
    "      caller_id                      integer     0           ",
    "      caller_app_index               integer     0           ",
    "      caller_duration                double      0.000000    ",
    "      traffic scaling factor         double      1.000000    ",
};

// Voice and video structures end in the same four lines. The argument is taken by value, so the
// caller's own list is not changed.
std::vector<std::string> with_new_caller_lines(std::vector<std::string> lines) {
    lines.insert(lines.end(), new_caller_lines.begin(), new_caller_lines.end());
    return lines;
}

// The structures come from kernel pools and register print procedures, so the test bodies that
// create them go through run_in_process. Each call is a run of its own, which makes the first
// creation in it a first one again.
class GnaFieldStructures : public mt::FreshLibrary {
  protected:
    // Runs body inside a run that finds the shipped task files.
    static void run_in_process(std::function<void()> body,
                               std::function<void(const std::string &)> odb_sink = nullptr) {
        // The sink, when given, receives the lines that the kernel prints during the run; without
        // it the tests look at return values and the journal.
        mt::run_in_hook_module(std::move(body), "", scenarios_dir, std::move(odb_sink));
    }
};

// The print lines, exactly: a new voice and video structure, distribution
// addresses of their full width, the two tiers of the sample task's first
// action, and "Unknown" for the tiers of an action of no task.
TEST_F(GnaFieldStructures, EachStructurePrintsItsLines) {
    // The print function runs inside a simulation run and must free what it creates there; it
    // hands back strings, which outlive the run.
    struct Case {
        const char *what;
        std::function<std::vector<std::string>()> print;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"new voice",
         [] {
             GnaT_Voice_Fdstruct *v = gna_voice_fdstruct_create();
             std::vector<std::string> lines = printed(gna_voice_fields_pkprint, v);
             gna_voice_fdstruct_destroy(v);
             return lines;
         },
         with_new_caller_lines({"      silence_length_dptr integer 0           ",
                                "      talk_spurt_length_dptr integer0           ",
                                "      encoder_name                   string      Unknown     "})},
        {"voice with values",
         [] {
             // The two handles are made-up addresses with nothing behind them. The case works
             // because printing and destroying the structure do not follow them.
             GnaT_Voice_Fdstruct *v = gna_voice_fdstruct_create();
             // Twelve hexadecimal digits fill the 12-character column exactly, while ABCD below is
             // padded with eight blanks. Voice handles print in capitals.
             v->silence_length_dptr = reinterpret_cast<NmuT_Dist_Handle *>(uintptr_t(0x7F12345678ABULL));
             v->talk_spurt_length_dptr = reinterpret_cast<NmuT_Dist_Handle *>(uintptr_t(0xABCDULL));
             std::strcpy(v->encoder_name, "G.729 A");
             v->caller_id = 3;
             // A negative index shows that the field is printed as a signed number.
             v->caller_app_index = -2;
             v->caller_duration = 12.5;
             // This value appears in none of the expected lines: the procedure does not print the
             // field, and the case would fail if it began to.
             v->frames_per_packet = 77;
             v->traffic_scaling_factor = 0.25;
             std::vector<std::string> lines = printed(gna_voice_fields_pkprint, v);
             gna_voice_fdstruct_destroy(v);
             return lines;
         },
         {"      silence_length_dptr integer 7F12345678AB", "      talk_spurt_length_dptr integerABCD        ",
          "      encoder_name                   string      G.729 A     ",
          "      caller_id                      integer     3           ",
          "      caller_app_index               integer     -2          ",
          "      caller_duration                double      12.500000   ",
          "      traffic scaling factor         double      0.250000    "}},
        {"new video",
         [] {
             // A new video structure has no frame rate text, and the line shows twelve blanks in
             // its place.
             GnaT_Video_Fdstruct *v = gna_video_fdstruct_create();
             std::vector<std::string> lines = printed(gna_video_fields_pkprint, v);
             gna_video_fdstruct_destroy(v);
             return lines;
         },
         with_new_caller_lines({"\tFrame Size\tNmuT_Dist_Handle 0           ", "\tFrame Rate\t            "})},
        {"video with values",
         [] {
             GnaT_Video_Fdstruct *v = gna_video_fdstruct_create();
             // The text has 17 characters, more than the 12-character column, and must be printed
             // whole.
             v->frame_rate = "exponential (0.1)";
             // Video handles print in small letters, unlike those of the voice structure.
             v->frame_size_dptr = reinterpret_cast<NmuT_Dist_Handle *>(uintptr_t(0x5A5A5A5A5A5AULL));
             std::vector<std::string> lines = printed(gna_video_fields_pkprint, v);
             gna_video_fdstruct_destroy(v);
             return lines;
         },
         with_new_caller_lines({"\tFrame Size\tNmuT_Dist_Handle 5a5a5a5a5a5a", "\tFrame Rate\texponential (0.1)"})},
        {"first action of the sample task",
         [] {
             // The task is read from the shipped files, which is why the run needs their
             // directory. It stays alive until the lines are made, since the tier names belong to
             // the task, and is released after the structure.
             const UbtT_Task task = ubt_task_create("two_tier");
             GnaT_Ubo_Fdstruct *u = gna_ubo_fdstruct_create();
             u->action = ubt_task_first_action_get(task);
             std::vector<std::string> lines = printed(gna_ubo_fields_pkprint, u);
             gna_ubo_fdstruct_destroy(u);
             ubt_task_release(task);
             return lines;
         },
         {"\tSource Tier:                client      ", "\tDestination Tier:           server      "}},
        {"an all-zero action",
         [] {
             // Nothing is set after creation, so the action is still all zero and must print as
             // "Unknown" for both tiers.
             GnaT_Ubo_Fdstruct *u = gna_ubo_fdstruct_create();
             std::vector<std::string> lines = printed(gna_ubo_fields_pkprint, u);
             gna_ubo_fdstruct_destroy(u);
             return lines;
         },
         {"\tSource Tier:                Unknown     ", "\tDestination Tier:           Unknown     "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        // The body fills lines by reference, and the run is over when the call returns, so the
        // comparison sees the finished list.
        run_in_process([&] { lines = c.print(); });
        EXPECT_EQ(lines, c.lines);
    }
}

// A structure set into its field with its procedures goes with the
// packet's copy: the copy's structure holds the same values and shares the
// description's distributions and texts, which still serve once the first
// packet (and its structure) is destroyed; destroying the copy gives
// every pool object and block back.
TEST_F(GnaFieldStructures, PacketCopiesCarryTheirOwnStructures) {
    run_in_process([] {
        // Constant distributions make the draws below predictable: 0.65 and 0.352 appear in the
        // journal as 0.650000 and 0.352000.
        NmuT_Dist_Handle *silence = nmu_dist_load_from_string("constant (0.65)");
        NmuT_Dist_Handle *talk = nmu_dist_load_from_string("constant (0.352)");
        // A named array has an address of its own, so comparing pointers later tells sharing from
        // a copy with equal text. It has to outlive both packets.
        const char frame_rate[] = "constant (10)";
        const UbtT_Task task = ubt_task_create("two_tier");

        Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
        GnaT_Voice_Fdstruct *voice = gna_voice_fdstruct_create();
        voice->silence_length_dptr = silence;
        voice->talk_spurt_length_dptr = talk;
        std::strcpy(voice->encoder_name, "G.711");
        // The print procedure does not show this field, so the copy is where its value gets
        // checked.
        voice->frames_per_packet = 2;
        voice->caller_duration = 40.0;
        GnaT_Video_Fdstruct *video = gna_video_fdstruct_create();
        video->frame_rate = frame_rate;
        // The same handle already serves the voice structure. Neither structure may destroy it, or
        // it would be freed twice.
        video->frame_size_dptr = talk;
        video->traffic_scaling_factor = 3.0;
        GnaT_Ubo_Fdstruct *ubo = gna_ubo_fdstruct_create();
        ubo->action = ubt_task_first_action_get(task);
        // From here the packet owns the three structures, and the test does not destroy them
        // itself. The results are noted because the journal check expects -1 for each. The fields
        // are independent, so the order in which the calls are evaluated does not matter.
        kt::note("set " +
                 std::to_string(prim_pk_nfd_set(pk, GnaC_Fd_Voice_Attributes, voice, gna_voice_fdstruct_copy,
                                                gna_voice_fdstruct_destroy, sizeof *voice)) +
                 " " +
                 std::to_string(prim_pk_nfd_set(pk, GnaC_Fd_Video_Attributes, video, gna_video_fdstruct_copy,
                                                gna_video_fdstruct_destroy, sizeof *video)) +
                 " " +
                 std::to_string(prim_pk_nfd_set(pk, GnaC_Fd_Action_Handle, ubo, gna_ubo_fdstruct_copy,
                                                gna_ubo_fdstruct_destroy, sizeof *ubo)));

        Packet *copy = prim_pk_copy(pk);
        // Destroying the first packet before looking at the copy exposes anything the copy still
        // borrows from the old structures.
        prim_pk_destroy(pk);
        GnaT_Voice_Fdstruct *cv = nullptr;
        GnaT_Video_Fdstruct *cd = nullptr;
        GnaT_Ubo_Fdstruct *cu = nullptr;
        // Access gives a pointer to the structure inside the packet and leaves it there, so
        // destroying the copy also frees it.
        prim_pk_nfd_access(copy, GnaC_Fd_Voice_Attributes, &cv);
        prim_pk_nfd_access(copy, GnaC_Fd_Video_Attributes, &cd);
        prim_pk_nfd_access(copy, GnaC_Fd_Action_Handle, &cu);
        // A missing structure writes a line that the journal check does not expect, so the test
        // fails with a message and not with a null pointer.
        if (cv == nullptr || cd == nullptr || cu == nullptr) {
            kt::note("a structure is missing from the copy");
        } else {
            // The old pointers are compared as addresses and not followed. The copy was made while
            // the originals still existed, so a different address means a separate structure. The
            // draws that follow show that the shared distributions are still usable.
            kt::note(std::string("voice ") + (cv != voice ? "own" : "the original's") + " " +
                     (cv->silence_length_dptr == silence && cv->talk_spurt_length_dptr == talk ? "shared" : "other") +
                     " " + cv->encoder_name + " " + std::to_string(cv->frames_per_packet) + " " +
                     std::to_string(cv->caller_duration) + " draws " +
                     std::to_string(nmu_dist_outcome(cv->silence_length_dptr)) + " " +
                     std::to_string(nmu_dist_outcome(cv->talk_spurt_length_dptr)));
            kt::note(std::string("video ") + (cd != video ? "own" : "the original's") + " " +
                     (cd->frame_rate == frame_rate && cd->frame_size_dptr == talk ? "shared" : "other") + " " +
                     cd->frame_rate + " " + std::to_string(cd->traffic_scaling_factor));
            // Actions are compared byte by byte, so the copy must be exact throughout and not just
            // in the fields that get printed.
            const UbtT_Action first = ubt_task_first_action_get(task);
            kt::note(std::string("action ") + (cu != ubo ? "own" : "the original's") + " " +
                     (std::memcmp(&cu->action, &first, sizeof first) == 0 ? "the same action" : "another action"));
        }
        // The copy goes first, then the task and distributions it refers to. The distributions are
        // the test's to destroy, and talk is destroyed once although two structures used it.
        prim_pk_destroy(copy);
        ubt_task_release(task);
        nmu_dist_destroy(silence);
        nmu_dist_destroy(talk);
    });
    EXPECT_EQ(kt::joined(tm_journal()),
              "set -1 -1 -1\n"
              "voice own shared G.711 2 40.000000 draws 0.650000 0.352000\n"
              "video own shared constant (10) 3.000000\n"
              "action own the same action\n");
}

// The kernel's printout of a packet shows the voice structure's seven
// lines under its field.
TEST_F(GnaFieldStructures, APacketPrintoutShowsTheVoiceLines) {
    std::vector<std::string> out;
    // No value is set in the structure, so the printout must hold the creation values, three voice
    // lines and four caller lines.
    run_in_process(
        [] {
            Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
            GnaT_Voice_Fdstruct *v = gna_voice_fdstruct_create();
            prim_pk_nfd_set(pk, GnaC_Fd_Voice_Attributes, v, gna_voice_fdstruct_copy, gna_voice_fdstruct_destroy,
                            sizeof *v);
            prim_pk_print(pk);
            prim_pk_destroy(pk);
        },
        [&out](const std::string &line) { out.push_back(line); });
    std::vector<std::string> want = {"    voice attributes (structure): "};
    // The kernel puts eight blanks before each line of the structure, on top of the blanks that
    // the line already has.
    for (const std::string &l : with_new_caller_lines(
             {"      silence_length_dptr integer 0           ", "      talk_spurt_length_dptr integer0           ",
              "      encoder_name                   string      Unknown     "}))
        want.push_back("        " + l);
    // Skips what the kernel prints before the field, which is not under test here.
    size_t at = 0;
    while (at < out.size() && out[at] != want[0]) ++at;
    // Without the heading the loop stops at the end of the list, and the range below would be
    // empty.
    ASSERT_LT(at, out.size()) << kt::joined(out);
    // The comparison runs to the end of the output, so any extra line after the seven also fails
    // the test.
    EXPECT_EQ(std::vector<std::string>(out.begin() + at, out.end()), want);
}

// The first creation of a type in a run registers its print procedure on
// its field; a second creation registers nothing (a procedure put there in
// between stays) and takes its object from the same named pool.
TEST_F(GnaFieldStructures, OnlyTheFirstCreationOfARunRegisters) {
    // Each type brings its field, its pool name and its procedures, so the same body can check all
    // three. The creation functions return void pointers to fit one signature.
    struct Case {
        const char *field;
        const char *pool;
        std::function<void *()> create;
        PrimT_Fd_Copy_Proc copy;
        PrimT_Fd_Free_Proc destroy;
        PrimT_Fd_Print_Proc print;
    };
    const Case cases[] = {
        {GnaC_Fd_Voice_Attributes, "Gna Voice Called Attributes", [] { return (void *)gna_voice_fdstruct_create(); },
         gna_voice_fdstruct_copy, gna_voice_fdstruct_destroy, gna_voice_fields_pkprint},
        {GnaC_Fd_Video_Attributes, "Gna Video In Stream Parameters", [] { return (void *)gna_video_fdstruct_create(); },
         gna_video_fdstruct_copy, gna_video_fdstruct_destroy, gna_video_fields_pkprint},
        {GnaC_Fd_Action_Handle, "UBO Action Handle Field", [] { return (void *)gna_ubo_fdstruct_create(); },
         gna_ubo_fdstruct_copy, gna_ubo_fdstruct_destroy, gna_ubo_fields_pkprint},
    };
    // It captures nothing, so it converts to the plain function pointer that a print procedure is.
    // The block includes the terminating zero because sizeof counts it.
    static const auto stand_in = [](const void *, PrgT_List *lines) {
        const char text[] = "stand-in";
        prim_prg_list_insert(lines, prim_prg_mem_copy_create(text, sizeof text), PRGC_LISTPOS_TAIL);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<std::string> out;
        // Starting at -1 makes the checks fail if the body never ran.
        int first_in_use = -1, second_in_use = -1;
        run_in_process(
            [&] {
                // The first creation puts the type's own print procedure on the field and makes
                // sure that the pool exists for the lookup.
                void *first = c.create();
                Pmohandle pool = prim_prg_pmo_lookup(c.pool);
                first_in_use = prim_prg_pmo_in_use(pool);
                prim_pk_format_print_proc_set(GnaC_Pk_Format, c.field, stand_in);
                void *second = c.create();
                // The growth since the first creation. It is 1 when the second object came from
                // this pool, and 0 if it came from elsewhere.
                second_in_use = prim_prg_pmo_in_use(pool) - first_in_use;
                Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
                prim_pk_nfd_set(pk, c.field, second, c.copy, c.destroy, 16);
                prim_pk_print(pk);
                prim_pk_destroy(pk);
                // The first object never entered a packet and is destroyed by hand; the second
                // went with the packet.
                c.destroy(first);
                // Puts the type's own procedure back, so the field is left as the first creation
                // set it.
                prim_pk_format_print_proc_set(GnaC_Pk_Format, c.field, c.print);
            },
            [&out](const std::string &line) { out.push_back(line); });
        EXPECT_GE(first_in_use, 1) << "the object is not from the named pool";
        EXPECT_EQ(second_in_use, 1) << "the second object is not from the same pool";
        EXPECT_EQ(kt::count_of(kt::joined(out), "        stand-in\n"), 1) << kt::joined(out);
    }
}

// The running statistic's mean and variance, and the variance of equal
// samples that rounding makes negative.
TEST_F(GnaFieldStructures, StatisticMeanAndVariance) {
    // A tolerance of 0.0 asks for the exact value; the others allow for rounding in the division.
    struct Case {
        const char *what;
        std::vector<double> samples;
        double mean, mean_tolerance, variance, variance_tolerance;
    };
    // With no samples both results are this value, so the functions must test for a zero count
    // before they divide.
    const double none = 3.0 * 1e100;
    // The variance divides by the number of samples: for 1, 2, 3 the squares sum to 14, and 14 / 3
    // - 2 * 2 = 2 / 3. Dividing by one less would give 1 and fail.
    const Case cases[] = {
        {"no samples", {}, none, 0.0, none, 0.0},
        {"1, 2, 3", {1.0, 2.0, 3.0}, 2.0, 0.0, 2.0 / 3.0, 1e-15},
        {"one sample", {5.0}, 5.0, 0.0, 0.0, 0.0},
        {"five equal samples",
         {123456.789, 123456.789, 123456.789, 123456.789, 123456.789},
         123456.789,
         1e-9,
         0.0,
         0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The values of 7 are there for the initialization to clear; a field it missed would spoil
        // the count or the results.
        GnaT_Stat_Data stat = {7.0, 7.0, 7.0};
        gna_stat_data_init(&stat);
        for (double x : c.samples) gna_stat_sample_add(&stat, x);
        EXPECT_EQ(stat.count, static_cast<double>(c.samples.size()));
        EXPECT_NEAR(gna_stat_mean_obtain(&stat), c.mean, c.mean_tolerance);
        EXPECT_NEAR(gna_stat_variance_obtain(&stat), c.variance, c.variance_tolerance);
        // Checked for each case, including the one where rounding alone would bring the result
        // below zero.
        EXPECT_GE(gna_stat_variance_obtain(&stat), 0.0);
    }
    // The five equal samples do give a negative difference in double
    // arithmetic, so the case above holds only by the clamp.
    GnaT_Stat_Data stat;
    gna_stat_data_init(&stat);
    // The samples are added one at a time, as in the case above, so the sums carry the same
    // rounding.
    for (int i = 0; i < 5; ++i) gna_stat_sample_add(&stat, 123456.789);
    // The mean and the difference are worked out from the raw sums, because the library function
    // would hide the negative result.
    const double mean = stat.sum / stat.count;
    EXPECT_LT(stat.sum_of_squares / stat.count - mean * mean, 0.0);
}

// The service names, each a new copy at every call.
TEST_F(GnaFieldStructures, ServiceNamesAreNewCopies) {
    struct Case {
        int type;
        const char *name;
    };
    // The application type for tasks, 12 and -1 have no name of their own and share the fallback
    // text, so a caller need not check the type first.
    const Case cases[] = {{GnaC_Service_Custom, "Custom"},
                          {GnaC_Service_Database, "Database"},
                          {GnaC_Service_Email_Receive, "Email Receive"},
                          {GnaC_Service_Ftp_Get, "Ftp Get"},
                          {GnaC_Service_Rlogin, "Remote Login"},
                          {GnaC_Service_Video, "Video Conferencing"},
                          {GnaC_Service_Voice, "Voice"},
                          {GnaC_Service_Ubo, "Unknown Application"},
                          {12, "Unknown Application"},
                          {-1, "Unknown Application"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        char *first = gna_application_name_find(c.type);
        // Stops here on null, since the following lines write into the text and compare it.
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first, c.name);
        // Overwrites the first letter, so a second call that handed out the same or a shared text
        // would show it.
        first[0] = '#';
        // Called while the first text is still allocated, so the two addresses can differ only if
        // the function made a new block.
        char *second = gna_application_name_find(c.type);
        EXPECT_NE(second, first);
        EXPECT_STREQ(second, c.name) << "a changed copy changes the next";
        // Each text belongs to the caller, so both have to be freed.
        prim_prg_mem_free(first);
        prim_prg_mem_free(second);
    }
}

}  // namespace
