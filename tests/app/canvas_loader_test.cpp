// The viewport a window shows before its canvas file has been read: the one at the file's head, or
// nothing, never waiting on what is not a regular file.
#include "app/canvas_loader.h"
#include "json/json.h"
#include "model/canvas_file.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace zanfold::testing {
namespace {

TEST(PeekViewport, TheViewportAtTheHeadOfACanvasFileOrNothing) {
    const TempDir dir;
    const blocks::Viewport view{{-120.5f, 48.25f}, 0.75f};
    persist::CanvasFile file;
    file.viewport = view;
    file.blocks.resize(3);
    for (std::size_t i = 0; i < file.blocks.size(); ++i) file.blocks[i].id = i + 1;
    const std::string pretty = persist::canvas_text(view, file.blocks);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<blocks::Viewport> expected;
    };
    const Case cases[] = {
        {"as the application writes it", pretty, view},
        {"compact", json::to_compact(file), view},
        {"its head only (the rest not yet written)", pretty.substr(0, pretty.find("\"blocks\"")), view},
        {"the blocks before the viewport", R"({"version":1,"blocks":[],"viewport":{"pan":{"x":1,"y":2},"zoom":1}})",
         std::nullopt},
        {"a viewport that is not one", R"({"version":1,"viewport":{"pan":7,"zoom":1},"blocks":[]})", std::nullopt},
        {"a viewport cut short", R"({"version":1,"viewport":{"pan":{"x":1)", std::nullopt},
        {"not an object", "[1,2,3]", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / "canvas.zanfold";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(app::canvas_loader::peek_viewport(path), c.expected);
    }
    EXPECT_EQ(app::canvas_loader::peek_viewport(dir.path() / "missing.zanfold"), std::nullopt);
    // A pipe with no writer would block a plain read: it is passed over at once.
    const auto pipe = dir.path() / "pipe.zanfold";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(app::canvas_loader::peek_viewport(pipe), std::nullopt);
}

}  // namespace
}  // namespace zanfold::testing
