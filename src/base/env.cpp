#include "env.h"

#include <cstdlib>

#include "text.h"

namespace zanfold::env {

std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string tmp_dir(const std::optional<std::string>& tmpdir) {
    return tmpdir && !tmpdir->empty() ? *tmpdir : std::string("/tmp");
}

std::string tmp_dir() {
    // A path is bytes: unlike get(), a TMPDIR that is not UTF-8 is still used.
    const char* value = std::getenv("TMPDIR");
    return tmp_dir(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace zanfold::env
