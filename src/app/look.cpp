/*
 * Caches the window's settings and rereads them when the file's time or size changes.
 */
#include "app/look.h"

#include <system_error>

namespace zanfold::app {

std::optional<SettingsSnapshot::Stamp> SettingsSnapshot::stamp_now() {
    const auto dir = persist::global_config_dir();
    if (!dir) return std::nullopt;
    const auto file = *dir / "state.json";
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(file, ec);
    if (ec) return std::nullopt;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    return Stamp{modified, size};
}

const persist::GlobalState& SettingsSnapshot::current() const {
    // Stamped before the read, so a write landing between the two leaves an older stamp and causes
    // another read at the next call.
    const std::optional<Stamp> now = stamp_now();
    if (!loaded_ || now != stamp_) {
        state_ = persist::settings_or_defaults();
        stamp_ = now;
        loaded_ = true;
    }
    return state_;
}

}  // namespace zanfold::app
