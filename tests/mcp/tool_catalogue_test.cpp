// The tool catalogue is a fixed wire contract: compared byte for byte with the golden file.
#include "bin/zanfold_mcp/tool_catalogue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zanfold::mcp {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ToolCatalogue, MatchesGoldenFileInOrderAndBytes) {
    const std::string golden = read_file(ZANFOLD_SOURCE_DIR "/tests/mcp/fixtures/tool_catalogue.json");
    ASSERT_FALSE(golden.empty());
    // Pretty output keeps member order, so this fixes the order of tools and of every member.
    EXPECT_EQ(tool_specs().dump(2) + "\n", golden);
}

TEST(ToolCatalogue, AcceptsExactlyTheEightNames) {
    const json specs = tool_specs();
    ASSERT_EQ(specs.size(), 8u);
    for (const json& tool : specs) EXPECT_TRUE(is_tool_name(tool["name"].get<std::string>()));
    for (const char* other : {"", "List_canvas", "list_canvas ", "list", "unknown_method", "tools/list"}) {
        EXPECT_FALSE(is_tool_name(other)) << other;
    }
}

}  // namespace
}  // namespace zanfold::mcp
