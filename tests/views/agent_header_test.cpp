// The agent block header (status dot, label, pill, running tool) and the failure banner.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "views/agent_header.h"
#include "views/theme.h"

namespace zanfold::views::agent {
namespace {

const Theme kTheme = Theme::dark();

// A title is set so that the header test can check that it is not shown; the label there is a
// fixed text.
blocks::AgentBlock with_status(blocks::AgentStatus status) {
    blocks::AgentBlock block;
    block.title = "ignored title";
    block.status = std::move(status);
    return block;
}

TEST(AgentHeader, EachStatusShowsItsDotPillAndTool) {
    struct Case {
        blocks::AgentStatus status;
        Slot dot_slot;
        const char* pill;
        Slot pill_slot;
        // Without a tool the header has no fourth part at all, not an empty one.
        std::optional<std::string> tool;
    };
    const Case cases[] = {
        {{blocks::AgentStatus::Idle{}}, Slot::Outline, "idle", Slot::TextDim, std::nullopt},
        {{blocks::AgentStatus::Connecting{}}, Slot::AccentGreen, "connecting…", Slot::TextSecondary, std::nullopt},
        {{blocks::AgentStatus::Thinking{}}, Slot::Accent, "thinking…", Slot::TextSecondary, std::nullopt},
        {{blocks::AgentStatus::Streaming{}}, Slot::Accent, "streaming…", Slot::TextStrong, std::nullopt},
        {{blocks::AgentStatus::ToolRunning{"open_file"}},
         Slot::Accent,
         "running tool…",
         Slot::TextStrong,
         "· open_file"},
        {{blocks::AgentStatus::Failed{"boom"}}, Slot::DangerText, "failed", Slot::DangerText, std::nullopt},
    };
    for (const Case& c : cases) {
        ui::Element header = render_header(with_status(c.status), kTheme, 1);
        const auto& parts = header.child_elements();
        // Stops the test on a wrong count, since the parts are then read by index: dot, label,
        // pill and, for ToolRunning, the tool.
        ASSERT_EQ(parts.size(), c.tool ? 4u : 3u) << c.pill;
        EXPECT_EQ(parts[0].style().background, kTheme[c.dot_slot]) << c.pill;
        EXPECT_EQ(parts[1].text_content(), "zo-vuvar");
        EXPECT_EQ(parts[2].text_content(), c.pill);
        EXPECT_EQ(parts[2].style().text.color, kTheme[c.pill_slot]) << c.pill;
        EXPECT_EQ(parts[2].style().background, kTheme[Slot::Bar]);
        if (c.tool) {
            EXPECT_EQ(parts[3].text_content(), *c.tool);
            EXPECT_EQ(parts[3].style().text.color, kTheme[Slot::TextDim]);
        }
        EXPECT_EQ(header.text_content().find("ignored title"), std::string::npos);
    }
}

TEST(AgentHeader, SizesFollowTheScale) {
    // ToolRunning is the status that has all four parts, so parts[3] below exists.
    ui::Element header = render_header(with_status({blocks::AgentStatus::ToolRunning{"x"}}), kTheme, 2);
    const auto& parts = header.child_elements();
    EXPECT_EQ(header.style().gap, 16);
    EXPECT_EQ(header.style().padding.bottom, 12);
    // A width of 1 even at scale 2: a border doubled from 1 would fail here.
    EXPECT_EQ(header.style().border_widths.bottom, 1);
    EXPECT_EQ(parts[0].style().width, ui::px(12));
    EXPECT_EQ(parts[0].style().height, ui::px(12));
    EXPECT_EQ(parts[1].style().text.size_px, 22);
    EXPECT_EQ(parts[2].style().text.size_px, 20);
    EXPECT_EQ(parts[2].style().padding.left, 12);
    EXPECT_EQ(parts[2].style().corner_radius, 8);
    // 21 at scale 2 is 10.5 at scale 1, so the size has to be multiplied before any rounding: 10.5
    // rounded first would give 20 or 22.
    EXPECT_EQ(parts[3].style().text.size_px, 21);
}

TEST(AgentHeader, BannerCutsLongMessagesAt400Characters) {
    const std::string exact(400, 'e');
    // The limit is inclusive: 400 characters pass unchanged, and the 401st is replaced by the
    // ellipsis, which comes on top of the 400 kept.
    EXPECT_EQ(failed_banner_text(exact), exact);
    EXPECT_EQ(failed_banner_text(exact + "f"), exact + "…");
    std::string wide;
    for (int i = 0; i < 401; ++i) wide += "é";  // two bytes each: characters are counted, not bytes
    std::string first400;
    for (int i = 0; i < 400; ++i) first400 += "é";
    // The string holds 401 characters in 802 bytes. A cut at 400 bytes would keep just 200 of
    // them.
    EXPECT_EQ(failed_banner_text(wide), first400 + "…");
    EXPECT_EQ(failed_banner_text(""), "");

    // One character over the limit shows that the banner shortens its message in the same way.
    // Colour and size are set on the text child, fill and padding on the banner itself.
    ui::Element banner = render_failed_banner(exact + "f", kTheme, 1);
    EXPECT_EQ(banner.style().background, kTheme[Slot::DangerFill]);
    EXPECT_EQ(banner.style().width, ui::full());
    EXPECT_EQ(banner.style().padding.left, 14);
    EXPECT_EQ(banner.style().padding.top, 8);
    EXPECT_EQ(banner.child_elements()[0].style().text.color, kTheme[Slot::DangerText]);
    EXPECT_EQ(banner.child_elements()[0].style().text.size_px, 11);
    EXPECT_EQ(banner.text_content(), exact + "…");
}

}  // namespace
}  // namespace zanfold::views::agent
