/*
 * Pins down the two built-in palettes and the operations on them: parsing hex literals, looking up
 * a colour by slot, telling light from dark, and mapping a stored choice to a palette. Expected
 * colours are mostly spelled as bytes and compared with what the theme returns, so an edited
 * palette entry shows up as a failed slot. Tests that alter a theme work on their own copy, so
 * they share no state and can run in any order.
 */
#include "views/theme.h"

#include "model/global_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using zanfold::Rgba;
using zanfold::views::Slot;
using zanfold::views::Theme;

namespace {

// Dividing by 255.0f keeps the arithmetic in float. Leaving out alpha gives 255 / 255 = 1, fully
// opaque; 0x40 gives 64 / 255, about 0.25.
Rgba bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

TEST(Theme, HexLiteralsDivideEachByteBy255) {
    // Being constexpr, both literals must parse at compile time. The pair also covers lower and
    // upper case digits, and six digits (alpha 1) against eight (last pair is alpha).
    constexpr Rgba opaque = zanfold::rgba_hex("4a82d6");
    constexpr Rgba translucent = zanfold::rgba_hex("4A82D640");
    EXPECT_EQ(opaque, bytes(0x4a, 0x82, 0xd6));
    EXPECT_EQ(opaque.a, 1.0f);
    EXPECT_EQ(translucent, bytes(0x4a, 0x82, 0xd6, 0x40));
}

TEST(Theme, SpotValuesInBothPalettes) {
    struct Case {
        Slot slot;
        Rgba dark;
        Rgba light;
    };
    const Theme dark = Theme::dark();
    const Theme light = Theme::light();
    for (const Case& c : std::vector<Case>{
             {Slot::Canvas, bytes(0x0f, 0x11, 0x15), bytes(0xf5, 0xf6, 0xf8)},
             {Slot::GridMinor, bytes(0x33, 0x38, 0x44, 0x55), bytes(0x8a, 0x93, 0xa7, 0x22)},
             {Slot::Text, bytes(0xc4, 0xcc, 0xdb), bytes(0x2a, 0x31, 0x42)},
             {Slot::Selection, bytes(0x4a, 0x82, 0xd6, 0x40), bytes(0x30, 0x68, 0xc4, 0x28)},
             {Slot::DangerFill, bytes(0xd6, 0x6f, 0x7a, 0x22), bytes(0xd6, 0x6f, 0x7a, 0x22)},
             {Slot::FieldBorder, bytes(0x26, 0x2b, 0x38), bytes(0xda, 0xdd, 0xe3)},
             {Slot::SyntaxComment, bytes(0x59, 0x62, 0x75), bytes(0x8a, 0x93, 0xa7)},
             {Slot::SyntaxTag, bytes(0xd4, 0x76, 0x81), bytes(0xb0, 0x42, 0x57)},
         }) {
        // The message carries the slot's index because the loop shares one line for all cases.
        EXPECT_EQ(dark[c.slot], c.dark) << "slot " << slot_index(c.slot);
        EXPECT_EQ(light[c.slot], c.light) << "slot " << slot_index(c.slot);
    }
}

TEST(Theme, FortyFiveSlotsAndOnlyFiveTranslucent) {
    for (const Theme& theme : {Theme::dark(), Theme::light()}) {
        ASSERT_EQ(theme.slots.size(), 45u);
        std::vector<std::size_t> translucent;
        for (std::size_t slot = 0; slot < theme.slots.size(); ++slot) {
            const Rgba& c = theme.slots[slot];
            for (float component : {c.r, c.g, c.b, c.a}) {
                EXPECT_GE(component, 0.0f);
                EXPECT_LE(component, 1.0f);
            }
            // Collecting indices instead of a count makes a failure show which slot changed. They
            // arrive in ascending order, as the expected list needs.
            if (c.a < 1.0f) translucent.push_back(slot);
        }
        EXPECT_EQ(translucent, (std::vector<std::size_t>{1, 20, 21, 22, 24}));
    }
    EXPECT_NE(Theme::dark(), Theme::light());
    EXPECT_EQ(Theme::dark(), Theme::dark());
}

TEST(Theme, SharedValuesStaySeparateSlots) {
    const Theme dark = Theme::dark();
    EXPECT_EQ(dark[Slot::SelectedBorder], dark[Slot::Accent]);
    EXPECT_EQ(dark[Slot::Accent], dark[Slot::CodeAccent]);
    EXPECT_EQ(dark[Slot::Text], dark[Slot::SyntaxVariable]);
    EXPECT_EQ(dark[Slot::SyntaxNumber], dark[Slot::SyntaxAttribute]);
    Theme changed = dark;
    // The accent equals both neighbours before this write, so a slot that merely aliased it would
    // change too and fail below.
    changed[Slot::Accent] = zanfold::rgba_hex("ffffff");
    EXPECT_EQ(changed[Slot::SelectedBorder], dark[Slot::SelectedBorder]);
    EXPECT_EQ(changed[Slot::CodeAccent], dark[Slot::CodeAccent]);
}

TEST(Theme, LightPaletteToldApartBySlot37Red) {
    EXPECT_FALSE(Theme::dark().is_light());
    EXPECT_TRUE(Theme::light().is_light());
    // The two reds lie on either side of one half: 0x59 is 89 / 255, about 0.35, and 0x8a is 138 /
    // 255, about 0.54.
    EXPECT_LT(Theme::dark()[Slot::SyntaxComment].r, 0.5f);
    EXPECT_GT(Theme::light()[Slot::SyntaxComment].r, 0.5f);
    // Only the comment colour decides: a dark theme with the light canvas colour is still dark.
    Theme mixed = Theme::dark();
    mixed[Slot::Canvas] = Theme::light()[Slot::Canvas];
    EXPECT_FALSE(mixed.is_light());
}

TEST(Theme, StoredChoiceToPalette) {
    using zanfold::persist::ThemeName;
    EXPECT_EQ(zanfold::views::theme_for(ThemeName::Light), Theme::light());
    EXPECT_EQ(zanfold::views::theme_for(ThemeName::Dark), Theme::dark());
    // With no stored choice the result is the dark palette.
    EXPECT_EQ(zanfold::views::theme_for(std::nullopt), Theme::dark());
}

}  // namespace
