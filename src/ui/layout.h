// The flex solver: lays a built element tree out in a window of a given size. It covers exactly
// what the window's render uses: direction, wrap, gaps (one for both axes or row and column
// apart), padding, margin, sizes in px / fraction / auto, min and max, grow / shrink / basis,
// align and justify, absolute positions with insets, clipping and scrolling. Automatic minimum
// sizes follow CSS: an item does not shrink below its content unless it clips its overflow.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/element.h"
#include "ui/text_system.h"

namespace zanfold::ui {

// Retained per-element state the layout reads and corrects (the scroll offset, clamped to the range).
using ScrollOffsetOf = std::function<Point&(std::uint64_t global_key)>;

// Lays out `root` in a window of `window_size`: resolves inherited text styles from `base`, shapes
// texts, assigns every element its id path, size and window bounds (scroll offsets applied).
void layout_tree(Element& root, Size window_size, const ResolvedTextStyle& base, TextSystem& text,
                 const ScrollOffsetOf& scroll_offset_of);

}  // namespace zanfold::ui
