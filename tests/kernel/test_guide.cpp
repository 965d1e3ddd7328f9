// The model-writing guide (docs/writing-a-model.md) shows its example models
// and their tests as the files the suite builds, word for word.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The guide's code block that follows the line naming `file`.
std::string guide_block(const std::string &file) {
    const std::string guide = file_text(PMSIM_SOURCE_DIR "/docs/writing-a-model.md");
    const size_t named = guide.find("`" + file + "`:\n\n```cpp\n");
    if (named == std::string::npos) return "<no block for " + file + ">";
    const size_t start = guide.find("```cpp\n", named) + 7;
    return guide.substr(start, guide.find("```\n", start) - start);
}

TEST(Guide, ItsExamplesAreTheFilesTheSuiteBuilds) {
    for (const char *file :
         {"tests/testmodels/tm_ticker.cpp", "tests/kernel/test_guide_example.cpp", "tests/testmodels/tm_tick_counts.h",
          "tests/testmodels/tm_tick_meter.cpp", "tests/kernel/test_guide_example_meter.cpp",
          "tests/testmodels/tm_neighbour.cpp", "tests/models/test_guide_example_node.cpp",
          "tests/testmodels/tm_tick_watch.cpp", "tests/models/test_guide_example_logs.cpp",
          "tests/testmodels/tm_tick_tally.cpp", "tests/kernel/test_guide_example_blocks.cpp"}) {
        SCOPED_TRACE(file);
        const std::string source = file_text(std::string(PMSIM_SOURCE_DIR "/") + file);
        ASSERT_FALSE(source.empty());
        EXPECT_EQ(guide_block(file), source);
    }
}

}  // namespace
