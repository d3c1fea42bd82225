// The About dialog: the application's name and the build's version.
#pragma once

#include <array>
#include <string_view>

namespace zanfold::about {

// One entry of what the dialog shows.
struct Option {
    std::string_view key;
    std::string_view value;
};

// The build's version string.
std::string_view version();

// "ApplicationName" → "Zanfold", "ApplicationVersion" → the build's version, "Version" → "release".
std::array<Option, 3> options();

// The dialog's window title.
inline constexpr std::string_view kTitle = "About Zanfold";

// Shows the About dialog (object name "about-zanfold") without waiting for it; returns at once.
void show();

}  // namespace zanfold::about
