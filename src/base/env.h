// Reading the process environment, and the one rule for the temporary folder.
#pragma once

#include <optional>
#include <string>

namespace zanfold::env {

// The value of an environment variable, or nothing when it is unset or not valid UTF-8.
std::optional<std::string> get(const char* name);

// ---- Temporary folder ----

// The temporary folder a TMPDIR value names: the value when set and non-empty, else "/tmp".
std::string tmp_dir(const std::optional<std::string>& tmpdir);
// This process's temporary folder: TMPDIR (its bytes as they are) when set and non-empty, else "/tmp".
std::string tmp_dir();

}  // namespace zanfold::env
