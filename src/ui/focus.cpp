/*
 * Numbers focus handles from an atomic counter that starts at 1; 0 means an empty handle.
 */
#include "ui/focus.h"

#include <atomic>

namespace zanfold::ui {

FocusHandle FocusHandle::create() {
    static std::atomic<std::uint64_t> next{1};
    FocusHandle handle;
    handle.identity_ = std::make_shared<const std::uint64_t>(next.fetch_add(1));
    return handle;
}

}  // namespace zanfold::ui
