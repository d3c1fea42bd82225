#include "env.h"

#include <cstdlib>

#include "text.h"

namespace zanfold::env {

std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace zanfold::env
