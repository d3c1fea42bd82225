/*
 * Holds both colour palettes side by side in one table and splits them into two whole themes at
 * compile time. A stored choice, which may be absent, comes in through `theme_for` and picks one
 * of the two constants, and the caller receives its own copy. Nothing here changes at run time, so
 * no call has to come before another.
 */
#include "theme.h"

#include "model/global_state.h"

namespace zanfold::views {

namespace {

// One row per slot, in the order of `Slot`: the slot's colour in the dark and in the light palette.
struct SlotColours {
    // The table's rows fill these two fields by position, so swapping their order would swap the
    // palettes without a compile error.
    Rgba dark;
    Rgba light;
};

// A row's position is what ties it to its slot; the numbers in the comments are not checked. A row
// too many fails to compile, but a missing one leaves the last entry value-initialized and shifts
// the rows after the gap. Row 37 also decides `Theme::is_light()`: its red is 0x59 (89/255, about
// 0.35) in dark and 0x8a (138/255, about 0.54) in light, so edits must keep those on either side
// of 0.5.
constexpr std::array<SlotColours, kThemeSlotCount> kSlotTable{{
    {rgba_hex("0f1115"), rgba_hex("f5f6f8")},      // 0 Canvas
    {rgba_hex("33384455"), rgba_hex("8a93a722")},  // 1 GridMinor
    {rgba_hex("16191f"), rgba_hex("ffffff")},      // 2 Surface
    {rgba_hex("1a1e26"), rgba_hex("fafbfc")},      // 3 Raised
    {rgba_hex("1a1d24"), rgba_hex("eff1f5")},      // 4 Bar
    {rgba_hex("131519"), rgba_hex("f6f7f9")},      // 5 Sunken
    {rgba_hex("22262f"), rgba_hex("dadde3")},      // 6 Border
    {rgba_hex("2c3140"), rgba_hex("c4c9d2")},      // 7 Outline
    {rgba_hex("4a82d6"), rgba_hex("3068c4")},      // 8 SelectedBorder
    {rgba_hex("c4ccdb"), rgba_hex("2a3142")},      // 9 Text
    {rgba_hex("e5ecf8"), rgba_hex("111521")},      // 10 TextStrong
    {rgba_hex("7c8497"), rgba_hex("6a7283")},      // 11 TextSecondary
    {rgba_hex("565d6e"), rgba_hex("9ba2b1")},      // 12 TextDim
    {rgba_hex("434a5b"), rgba_hex("b0b6c2")},      // 13 LineNumber
    {rgba_hex("4a82d6"), rgba_hex("3068c4")},      // 14 Accent
    {rgba_hex("2f5fa4"), rgba_hex("4a82d6")},      // 15 Axis
    {rgba_hex("36527e"), rgba_hex("c9d8ef")},      // 16 AccentFill
    {rgba_hex("4a82d6"), rgba_hex("3068c4")},      // 17 CodeAccent
    {rgba_hex("6cb389"), rgba_hex("3d8a55")},      // 18 AccentGreen
    {rgba_hex("b583d4"), rgba_hex("9555c4")},      // 19 AccentViolet
    {rgba_hex("4a82d640"), rgba_hex("3068c428")},  // 20 Selection
    {rgba_hex("4a82d690"), rgba_hex("3068c470")},  // 21 Reserved21
    {rgba_hex("6cb38922"), rgba_hex("95d4ad22")},  // 22 AddedFill
    {rgba_hex("95d4ad"), rgba_hex("2c6a3f")},      // 23 AddedText
    {rgba_hex("d66f7a22"), rgba_hex("d66f7a22")},  // 24 DangerFill
    {rgba_hex("e09099"), rgba_hex("9b3744")},      // 25 DangerText
    {rgba_hex("1d212a"), rgba_hex("e7eaef")},      // 26 HunkFill
    {rgba_hex("6f7990"), rgba_hex("6a7283")},      // 27 HunkText
    {rgba_hex("1d2333"), rgba_hex("eef3fb")},      // 28 Reserved28
    {rgba_hex("171a22"), rgba_hex("fafbfc")},      // 29 Reserved29
    {rgba_hex("1b1f29"), rgba_hex("f2f4f8")},      // 30 Reserved30
    {rgba_hex("262b38"), rgba_hex("dadde3")},      // 31 FieldBorder
    {rgba_hex("b591d6"), rgba_hex("9555c4")},      // 32 SyntaxKeyword
    {rgba_hex("5da7e8"), rgba_hex("2f6dc0")},      // 33 SyntaxFunction
    {rgba_hex("d4b577"), rgba_hex("a37300")},      // 34 SyntaxType
    {rgba_hex("91c177"), rgba_hex("357d35")},      // 35 SyntaxString
    {rgba_hex("c99a6a"), rgba_hex("a75d00")},      // 36 SyntaxNumber
    {rgba_hex("596275"), rgba_hex("8a93a7")},      // 37 SyntaxComment
    {rgba_hex("55a7b2"), rgba_hex("2f8a93")},      // 38 SyntaxOperator
    {rgba_hex("808a9c"), rgba_hex("6a7283")},      // 39 SyntaxPunctuation
    {rgba_hex("c4ccdb"), rgba_hex("2a3142")},      // 40 SyntaxVariable
    {rgba_hex("c99a6a"), rgba_hex("a75d00")},      // 41 SyntaxConstant
    {rgba_hex("d47681"), rgba_hex("b04257")},      // 42 SyntaxProperty
    {rgba_hex("c99a6a"), rgba_hex("a75d00")},      // 43 SyntaxAttribute
    {rgba_hex("d47681"), rgba_hex("b04257")},      // 44 SyntaxTag
}};

// `pick` chooses one column of a row, so both palettes share this loop and cannot differ in slot
// order.
template <typename Pick>
constexpr Theme build(Pick pick) {
    Theme theme;
    for (std::size_t slot = 0; slot < kThemeSlotCount; ++slot) theme.slots[slot] = pick(kSlotTable[slot]);
    return theme;
}

// Being constexpr, both palettes are ready before any dynamic initialization runs, so other static
// objects may ask for them.
constexpr Theme kDarkTheme = build([](const SlotColours& row) { return row.dark; });
constexpr Theme kLightTheme = build([](const SlotColours& row) { return row.light; });

}  // namespace

// Returned by value: writing to a slot of the result leaves the constant as it was.
Theme Theme::dark() { return kDarkTheme; }

Theme Theme::light() { return kLightTheme; }

// An empty optional compares unequal to `Light`, so no stored choice falls through to dark without
// a separate check.
Theme theme_for(std::optional<persist::ThemeName> name) {
    return name == persist::ThemeName::Light ? Theme::light() : Theme::dark();
}

}  // namespace zanfold::views
