// The models a provider offers, as `pi --list-models <provider>` lists them.
#pragma once

#include "base/result.h"
#include "rt/channel.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanfold::agent_pi {

// ---- Model listing ----

// Longest a `pi --list-models` may run before it is ended and the listing fails.
inline constexpr std::chrono::milliseconds kListModelsTimeout{30000};

// The model names of "<provider> <model> ..." lines of both outputs, each once, in
// order. Never empty on success.
std::vector<std::string> parse_model_lines(std::string_view provider, std::string_view combined_output);

// The outcome of one listing: the model names, or why there are none.
using ModelList = Result<std::vector<std::string>>;
using ModelListSender = rt::OneShot<ModelList>::Sender;
using ModelListReceiver = rt::OneShot<ModelList>::Receiver;

// Starts `pi --list-models <provider>` on the run time (key in its variable,
// standard input empty); the outcome arrives on the receiver. A child that runs
// past timeout is killed and the listing fails.
ModelListReceiver list_models(std::string_view provider, const std::optional<std::string>& api_key,
                              std::chrono::milliseconds timeout = kListModelsTimeout);

}  // namespace zanfold::agent_pi
