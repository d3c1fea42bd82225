// Focus handles and the platform input handler of a text-editing element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/geometry.h"

namespace zanfold::ui {

// ---- Focus handles ----------------------------------------------------------------------------

// A handle that one element per frame tracks (`Element::track_focus`); the window keeps at most
// one focused handle. Copies share one identity; the focus is lost when every copy is gone.
class FocusHandle {
public:
    // A new handle with a fresh identity.
    static FocusHandle create();
    // An empty handle (tracks nothing, never focused).
    FocusHandle() = default;
    std::uint64_t id() const { return identity_ ? *identity_ : 0; }
    bool valid() const { return identity_ != nullptr; }
    // A non-owning reference the window keeps while the handle is focused.
    std::weak_ptr<const std::uint64_t> downgrade() const { return identity_; }
    friend bool operator==(const FocusHandle& a, const FocusHandle& b) { return a.id() == b.id(); }

private:
    std::shared_ptr<const std::uint64_t> identity_;
};

// ---- The platform input handler ---------------------------------------------------------------

// A range in UTF-16 code units, start ≤ end.
struct Utf16Range {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

// A selection in UTF-16 units; `reversed` when the cursor is at the start.
struct Utf16Selection {
    Utf16Range range;
    bool reversed = false;
};

// How the operating system's text input (typing, input methods, dead keys) reaches the focused
// text-editing element. Every range is in UTF-16 code units of the element's text; texts are UTF-8.
class InputHandler {
public:
    virtual ~InputHandler() = default;
    // The selected range and its direction.
    virtual std::optional<Utf16Selection> selected_text_range() = 0;
    // The range of text being composed, or nothing.
    virtual std::optional<Utf16Range> marked_text_range() = 0;
    // Forgets the marked range (the text stays).
    virtual void unmark_text() = 0;
    // The text of a range and the range actually used (clamped to the text).
    virtual std::optional<std::pair<std::string, Utf16Range>> text_for_range(Utf16Range range) = 0;
    // Replaces a range (none: the marked text, else the selection) with committed text.
    virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) = 0;
    // Replaces a range (none: the marked text, else the selection) with composed text, marking it;
    // `selected` is the cursor or selection inside the new text.
    virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                                std::optional<Utf16Range> selected) = 0;
    // The window rectangle of a range, given the element's bounds.
    virtual std::optional<Bounds> bounds_for_range(Utf16Range range, Bounds element_bounds) = 0;
    // The UTF-16 index of the character at a window point.
    virtual std::optional<std::size_t> character_index_for_point(Point point) = 0;
};

}  // namespace zanfold::ui
