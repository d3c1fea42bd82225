#include "theme.h"

#include "model/global_state.h"

namespace zanfold {

namespace {

// One row per slot: the slot's colour in the dark and in the light palette.
struct SlotColours {
    Rgba dark;
    Rgba light;
};

constexpr std::array<SlotColours, kThemeSlotCount> kSlotTable{{
    {rgba_hex("0f1115"), rgba_hex("f5f6f8")},      // 0 canvas background
    {rgba_hex("33384455"), rgba_hex("8a93a722")},  // 1 minor grid lines
    {rgba_hex("16191f"), rgba_hex("ffffff")},      // 2
    {rgba_hex("1a1e26"), rgba_hex("fafbfc")},      // 3 fenced code, inline code, odd table rows
    {rgba_hex("1a1d24"), rgba_hex("eff1f5")},      // 4 code language bar, table header, status pill
    {rgba_hex("131519"), rgba_hex("f6f7f9")},      // 5 code gutter, text field background
    {rgba_hex("22262f"), rgba_hex("dadde3")},      // 6 major grid lines, borders and rules
    {rgba_hex("2c3140"), rgba_hex("c4c9d2")},      // 7 idle agent status dot
    {rgba_hex("4a82d6"), rgba_hex("3068c4")},      // 8
    {rgba_hex("c4ccdb"), rgba_hex("2a3142")},      // 9 default text
    {rgba_hex("e5ecf8"), rgba_hex("111521")},      // 10 strong text
    {rgba_hex("7c8497"), rgba_hex("6a7283")},      // 11 secondary text
    {rgba_hex("565d6e"), rgba_hex("9ba2b1")},      // 12 dim text
    {rgba_hex("434a5b"), rgba_hex("b0b6c2")},      // 13 gutter line numbers
    {rgba_hex("4a82d6"), rgba_hex("3068c4")},      // 14 accent, text field caret
    {rgba_hex("2f5fa4"), rgba_hex("4a82d6")},      // 15 canvas axis lines
    {rgba_hex("36527e"), rgba_hex("c9d8ef")},      // 16
    {rgba_hex("4a82d6"), rgba_hex("3068c4")},      // 17
    {rgba_hex("6cb389"), rgba_hex("3d8a55")},      // 18 connecting status dot
    {rgba_hex("b583d4"), rgba_hex("9555c4")},      // 19
    {rgba_hex("4a82d640"), rgba_hex("3068c428")},  // 20 selection fill, highlighted line range
    {rgba_hex("4a82d690"), rgba_hex("3068c470")},  // 21
    {rgba_hex("6cb38922"), rgba_hex("95d4ad22")},  // 22 added diff line background
    {rgba_hex("95d4ad"), rgba_hex("2c6a3f")},      // 23 added diff line text
    {rgba_hex("d66f7a22"), rgba_hex("d66f7a22")},  // 24 removed diff line background, failure banner
    {rgba_hex("e09099"), rgba_hex("9b3744")},      // 25 removed diff line text, failure text
    {rgba_hex("1d212a"), rgba_hex("e7eaef")},      // 26 hunk header background
    {rgba_hex("6f7990"), rgba_hex("6a7283")},      // 27 hunk header text
    {rgba_hex("1d2333"), rgba_hex("eef3fb")},      // 28
    {rgba_hex("171a22"), rgba_hex("fafbfc")},      // 29
    {rgba_hex("1b1f29"), rgba_hex("f2f4f8")},      // 30
    {rgba_hex("262b38"), rgba_hex("dadde3")},      // 31 text field border
    {rgba_hex("b591d6"), rgba_hex("9555c4")},      // 32 syntax: keyword, label, repeat, include, exception, conditional
    {rgba_hex("5da7e8"), rgba_hex("2f6dc0")},      // 33 syntax: function, constructor
    {rgba_hex("d4b577"), rgba_hex("a37300")},      // 34 syntax: type
    {rgba_hex("91c177"), rgba_hex("357d35")},      // 35 syntax: string
    {rgba_hex("c99a6a"), rgba_hex("a75d00")},      // 36 syntax: number
    {rgba_hex("596275"), rgba_hex("8a93a7")},      // 37 syntax: comment
    {rgba_hex("55a7b2"), rgba_hex("2f8a93")},      // 38 syntax: operator
    {rgba_hex("808a9c"), rgba_hex("6a7283")},      // 39 syntax: punctuation
    {rgba_hex("c4ccdb"), rgba_hex("2a3142")},      // 40 syntax: variable, parameter
    {rgba_hex("c99a6a"), rgba_hex("a75d00")},      // 41 syntax: constant
    {rgba_hex("d47681"), rgba_hex("b04257")},      // 42 syntax: property, field
    {rgba_hex("c99a6a"), rgba_hex("a75d00")},      // 43 syntax: attribute
    {rgba_hex("d47681"), rgba_hex("b04257")},      // 44 syntax: tag
}};

template <typename Pick>
constexpr Theme build(Pick pick) {
    Theme theme;
    for (std::size_t slot = 0; slot < kThemeSlotCount; ++slot) theme.slots[slot] = pick(kSlotTable[slot]);
    return theme;
}

constexpr Theme kDarkTheme = build([](const SlotColours& row) { return row.dark; });
constexpr Theme kLightTheme = build([](const SlotColours& row) { return row.light; });

}  // namespace

Theme Theme::dark() { return kDarkTheme; }

Theme Theme::light() { return kLightTheme; }

Theme theme_for(std::optional<persist::ThemeName> name) {
    return name == persist::ThemeName::Light ? Theme::light() : Theme::dark();
}

}  // namespace zanfold
