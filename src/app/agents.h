// The agents of a window's blocks: their composers, running children, queued prompts, and the
// model lists fetched per provider.
#pragma once

#include "agent/pi_models.h"
#include "app/agent_runtime.h"
#include "views/text_input.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zanfold::app {

class Agents {
public:
    const std::map<std::uint64_t, std::shared_ptr<TextInput>>& agent_inputs() const { return agent_inputs_; }
    std::map<std::uint64_t, std::shared_ptr<TextInput>>& agent_inputs() { return agent_inputs_; }
    // the running child of each agent block
    const std::map<std::uint64_t, AgentRuntime>& agent_runtimes() const { return agent_runtimes_; }
    std::map<std::uint64_t, AgentRuntime>& agent_runtimes() { return agent_runtimes_; }
    // blocks whose last prompt taken came from a guest
    const std::set<std::uint64_t>& guest_prompted_blocks() const { return guest_prompted_blocks_; }
    std::set<std::uint64_t>& guest_prompted_blocks() { return guest_prompted_blocks_; }
    // prompts waiting for an answer's end
    const std::map<std::uint64_t, std::deque<QueuedPrompt>>& agent_queues() const { return agent_queues_; }
    std::map<std::uint64_t, std::deque<QueuedPrompt>>& agent_queues() { return agent_queues_; }
    const std::map<std::string, std::vector<std::string>>& model_cache() const { return model_cache_; }
    std::map<std::string, std::vector<std::string>>& model_cache() { return model_cache_; }
    const std::map<std::string, std::chrono::steady_clock::time_point>& models_fetched_at() const {
        return models_fetched_at_;
    }
    std::map<std::string, std::chrono::steady_clock::time_point>& models_fetched_at() { return models_fetched_at_; }
    const std::set<std::string>& models_in_flight() const { return models_in_flight_; }
    std::set<std::string>& models_in_flight() { return models_in_flight_; }
    const std::set<std::string>& models_failed() const { return models_failed_; }
    std::set<std::string>& models_failed() { return models_failed_; }
    // then a listing fails
    std::chrono::milliseconds model_listing_timeout() const { return model_listing_timeout_; }
    std::chrono::milliseconds& model_listing_timeout() { return model_listing_timeout_; }

private:
    std::map<std::uint64_t, std::shared_ptr<TextInput>> agent_inputs_;
    std::map<std::uint64_t, AgentRuntime> agent_runtimes_;
    std::set<std::uint64_t> guest_prompted_blocks_;
    std::map<std::uint64_t, std::deque<QueuedPrompt>> agent_queues_;
    std::map<std::string, std::vector<std::string>> model_cache_;
    std::map<std::string, std::chrono::steady_clock::time_point> models_fetched_at_;
    std::set<std::string> models_in_flight_;
    std::set<std::string> models_failed_;
    std::chrono::milliseconds model_listing_timeout_ = agent_pi::kListModelsTimeout;
};

}  // namespace zanfold::app
