// Reading the process environment.
#pragma once

#include <optional>
#include <string>

namespace zanfold::env {

// The value of an environment variable, or nothing when it is unset or not valid UTF-8.
std::optional<std::string> get(const char* name);

}  // namespace zanfold::env
