/*
 * Takes chat role names from the JSON schema.
 */
#include "model/agent_transcript.h"

namespace zanfold::blocks {

std::string_view chat_role_name(ChatRole role) {
    // The enumerator's value is the index, so both orders must match.
    return json::kSchemaOf<ChatRole>.names[static_cast<std::size_t>(role)];
}

}  // namespace zanfold::blocks
