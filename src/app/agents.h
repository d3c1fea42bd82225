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
    // ---- Composers ----

    const std::map<std::uint64_t, std::shared_ptr<views::TextInput>>& agent_inputs() const { return agent_inputs_; }
    // The block's composer (none when it has none).
    views::TextInput* composer_of(std::uint64_t block_id) const {
        const auto found = agent_inputs_.find(block_id);
        return found == agent_inputs_.end() ? nullptr : found->second.get();
    }
    // Gives the block the composer `field`, replacing one it had.
    void set_composer(std::uint64_t block_id, std::shared_ptr<views::TextInput> field) {
        agent_inputs_[block_id] = std::move(field);
    }

    // ---- Running children and waiting prompts ----

    // the running child of each agent block
    const std::map<std::uint64_t, AgentRuntime>& agent_runtimes() const { return agent_runtimes_; }
    // The block's running child, none when it has none.
    AgentRuntime* runtime_of(std::uint64_t block_id) {
        const auto found = agent_runtimes_.find(block_id);
        return found == agent_runtimes_.end() ? nullptr : &found->second;
    }
    const AgentRuntime* runtime_of(std::uint64_t block_id) const {
        const auto found = agent_runtimes_.find(block_id);
        return found == agent_runtimes_.end() ? nullptr : &found->second;
    }
    // Stores the block's child, which must have none; returns it.
    AgentRuntime& add_runtime(std::uint64_t block_id, AgentRuntime runtime) {
        return agent_runtimes_.emplace(block_id, std::move(runtime)).first->second;
    }
    // Ends the block's child (its process goes with it).
    void drop_runtime(std::uint64_t block_id) { agent_runtimes_.erase(block_id); }
    // Takes the block's child out (none when it has none): the caller ends it.
    std::optional<AgentRuntime> take_runtime(std::uint64_t block_id) {
        auto node = agent_runtimes_.extract(block_id);
        if (node.empty()) return std::nullopt;
        return std::move(node.mapped());
    }
    void drop_all_runtimes() { agent_runtimes_.clear(); }
    // blocks whose last prompt taken came from a guest
    const std::set<std::uint64_t>& guest_prompted_blocks() const { return guest_prompted_blocks_; }
    void mark_guest_prompted(std::uint64_t block_id) { guest_prompted_blocks_.insert(block_id); }
    // prompts waiting for an answer's end
    const std::map<std::uint64_t, std::deque<QueuedPrompt>>& agent_queues() const { return agent_queues_; }
    // The block's waiting prompts, none when nothing waits.
    std::deque<QueuedPrompt>* queue_of(std::uint64_t block_id) {
        const auto found = agent_queues_.find(block_id);
        return found == agent_queues_.end() ? nullptr : &found->second;
    }
    const std::deque<QueuedPrompt>* queue_of(std::uint64_t block_id) const {
        const auto found = agent_queues_.find(block_id);
        return found == agent_queues_.end() ? nullptr : &found->second;
    }
    // The block's waiting prompts, an empty queue made when none waits.
    std::deque<QueuedPrompt>& queue_for(std::uint64_t block_id) { return agent_queues_[block_id]; }
    void drop_queue(std::uint64_t block_id) { agent_queues_.erase(block_id); }
    // Forgets the composer, child and waiting prompts of a block that goes.
    void forget_block(std::uint64_t block_id) {
        agent_inputs_.erase(block_id);
        agent_runtimes_.erase(block_id);
        agent_queues_.erase(block_id);
    }
    // Ends the children, and drops the waiting prompts, of the blocks `replaced` names.
    template <typename Pred>
    void drop_runtimes_if(Pred replaced) {
        std::erase_if(agent_runtimes_, [&](const auto& entry) { return replaced(entry.first); });
        std::erase_if(agent_queues_, [&](const auto& entry) { return replaced(entry.first); });
    }

    // ---- Model lists per provider ----

    const std::map<std::string, std::vector<std::string>>& model_cache() const { return model_cache_; }
    const std::map<std::string, std::chrono::steady_clock::time_point>& models_fetched_at() const {
        return models_fetched_at_;
    }
    const std::set<std::string>& models_in_flight() const { return models_in_flight_; }
    const std::set<std::string>& models_failed() const { return models_failed_; }
    // A listing of `provider` started: it is in flight and no longer failed.
    void listing_started(const std::string& provider) {
        models_in_flight_.insert(provider);
        models_failed_.erase(provider);
    }
    // The listing of `provider` ended with `models` fetched at `at`, or failed when none.
    void listing_ended(const std::string& provider, std::optional<std::vector<std::string>> models,
                       std::chrono::steady_clock::time_point at) {
        models_in_flight_.erase(provider);
        if (models) {
            models_fetched_at_[provider] = at;
            model_cache_[provider] = std::move(*models);
        } else {
            models_failed_.insert(provider);
        }
    }
    // Takes `models` as the list of `provider` fetched at `at`.
    void set_models(const std::string& provider, std::vector<std::string> models,
                    std::chrono::steady_clock::time_point at) {
        model_cache_[provider] = std::move(models);
        models_fetched_at_[provider] = at;
    }
    // then a listing fails
    std::chrono::milliseconds model_listing_timeout() const { return model_listing_timeout_; }
    void set_model_listing_timeout(std::chrono::milliseconds timeout) { model_listing_timeout_ = timeout; }

private:
    std::map<std::uint64_t, std::shared_ptr<views::TextInput>> agent_inputs_;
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
