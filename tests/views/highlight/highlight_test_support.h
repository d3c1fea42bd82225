// Helpers for the highlight tests: a theme whose slots all differ, and runs read back as slots.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "views/highlight/highlight.h"

namespace zanfold::highlight::testing {

// A theme in which every slot has its own colour, so a run's colour names its slot.
inline views::Theme numbered_theme() {
    views::Theme theme;
    for (std::size_t slot = 0; slot < views::kThemeSlotCount; ++slot) {
        theme.slots[slot] = Rgba{static_cast<float>(slot) / 64.0f, 0.25f, 0.5f, 1.0f};
    }
    return theme;
}

// The slot of a colour of `numbered_theme()`.
inline std::size_t slot_of(const Rgba& color) { return static_cast<std::size_t>(color.r * 64.0f + 0.5f); }

// The slot of the run holding byte `offset` (SIZE_MAX when no run holds it).
inline std::size_t slot_at(const std::vector<HighlightRun>& runs, std::size_t offset) {
    for (const HighlightRun& run : runs) {
        if (run.start <= offset && offset < run.end) return slot_of(run.color);
    }
    return SIZE_MAX;
}

// Every run as "text:slot", for failure messages.
inline std::string describe(std::string_view text, const std::vector<HighlightRun>& runs) {
    std::string out;
    for (const HighlightRun& run : runs) {
        out += "[" + std::string(text.substr(run.start, run.end - run.start)) +
               "]:" + std::to_string(slot_of(run.color)) + " ";
    }
    return out;
}

}  // namespace zanfold::highlight::testing
