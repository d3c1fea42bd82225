// SharedText: an immutable, reference-counted UTF-8 text that is cheap to copy.
//
// Titles, sources and diffs of blocks are shared between the workspace, the
// canvas writer and the party frames. A copy takes another reference (the count
// is atomic, so a copy may be read on another thread); the text itself is never
// changed in place: a changed text is a new SharedText.
#pragma once

#include <compare>
#include <memory>
#include <string>
#include <string_view>

namespace zanfold {

class SharedText {
public:
    // The empty text (allocates nothing).
    SharedText() = default;
    // Takes ownership of `text`.
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(std::string_view text) : SharedText(std::string(text)) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}

    // The text as a view, valid while any copy of this SharedText lives.
    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    // The text as a std::string (a reference to the shared one, or to a static empty text).
    const std::string& str() const { return text_ ? *text_ : empty_text(); }
    operator std::string_view() const { return view(); }
    const char* data() const { return str().data(); }
    std::size_t size() const { return text_ ? text_->size() : 0; }
    bool empty() const { return size() == 0; }

    // True when both hold the very same shared text (not merely equal bytes).
    bool shares_with(const SharedText& other) const { return text_ == other.text_; }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.view() == std::string_view(b); }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) { return a.view() <=> b.view(); }

private:
    static const std::string& empty_text() {
        static const std::string empty;
        return empty;
    }
    std::shared_ptr<const std::string> text_;
};

}  // namespace zanfold
