// Secret storage: the system keyring (Secret Service through libsecret) behind one interface,
// a memory store for tests and for sessions without a keyring, and the per-process cache.
//
//   auto& secrets = zanfold::secrets::process_secrets();
//   auto read = secrets.read("agent_api_key");
//   if (read.status == SecretRead::Status::Found) use(read.value);
//   secrets.sync("agent_api_key", std::nullopt);   // removes the entry (unless it could not be read)
//
// Secret values never appear in error texts or log events.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/result.h"

namespace zanfold::secrets {

// ---- Reading a slot --------------------------------------------------------------------------------

// What reading one slot gave: its value, "no such entry", or "could not be read" (locked keyring,
// service error); the last is never taken for "no such entry".
struct SecretRead {
    enum class Status { Found, NotFound, Unreadable };
    Status status = Status::NotFound;
    std::string value;  // Found only
    std::string error;  // Unreadable only: why, never the value

    static SecretRead found(std::string value) { return {Status::Found, std::move(value), {}}; }
    static SecretRead not_found() { return {Status::NotFound, {}, {}}; }
    static SecretRead unreadable(std::string error) { return {Status::Unreadable, {}, std::move(error)}; }
};

// Where a slot's value is kept: nowhere, in the store (also when the store holds an entry that could
// not be read), or in this process's memory only (the store does not persist, or refused it).
enum class SecretPlace { Nowhere, Store, Memory };

// ---- Stores ----------------------------------------------------------------------------------------

// Whether a store's entries outlive the process.
enum class Lifetime { Persistent, SessionOnly };

// One entry per slot name; synchronous.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Whether the entries are still there after the process ends (a keyring), or gone (memory).
    virtual bool persists() const = 0;
    // Reads the slot's entry.
    virtual SecretRead read(const std::string& slot) = 0;
    // Creates or replaces the slot's entry.
    virtual Result<void> store(const std::string& slot, const std::string& value) = 0;
    // Removes the slot's entry; a missing entry is no failure.
    virtual Result<void> remove(const std::string& slot) = 0;
};

// Entries in memory, with switches that make reads or writes fail (tests). A persistent one stands
// in for a keyring in tests; the session-only one is the fallback when no keyring answers.
class MemoryStore : public SecretStore {
public:
    explicit MemoryStore(Lifetime lifetime = Lifetime::Persistent) : lifetime_(lifetime) {}
    bool persists() const override { return lifetime_ == Lifetime::Persistent; }
    SecretRead read(const std::string& slot) override;
    Result<void> store(const std::string& slot, const std::string& value) override;
    Result<void> remove(const std::string& slot) override;

    // Makes reads of one slot (or of every slot, with "*") fail as unreadable.
    void fail_reads_of(std::string slot);
    // Makes every store and remove fail.
    void fail_writes(bool fail);
    // The entries now held.
    std::map<std::string, std::string> entries() const;
    // How many reads reached the store.
    int read_count() const;

private:
    const Lifetime lifetime_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;
    std::optional<std::string> failing_reads_;
    bool failing_writes_ = false;
    int reads_ = 0;
};

// The Secret Service of the session bus (one schema for the application, attribute "slot"), or the
// reason no Secret Service answers.
Result<std::unique_ptr<SecretStore>> connect_secret_service();

// ---- The per-process cache -------------------------------------------------------------------------

// A store whose entries are read once and kept; every write updates the copy with the store.
class SecretCache {
public:
    explicit SecretCache(std::shared_ptr<SecretStore> store);
    // The slot's entry, from the store the first time and from memory afterwards.
    SecretRead read(const std::string& slot);
    // Makes the store hold `value` for the slot (nothing = no entry). Unchanged values are not
    // written again, and a slot that could not be read is left untouched when `value` is nothing.
    // A value the store refuses is kept in memory for this process (reads give it) and the refusal
    // is returned; one warning per slot is logged. Later syncs of the same value return the same
    // refusal without asking the store again (a keyring may answer each request with a prompt),
    // until `retry`.
    Result<void> sync(const std::string& slot, const std::optional<std::string>& value);
    // Makes the next sync of the slot ask the store again even for a value it refused.
    void retry(const std::string& slot);
    // Where the slot's value is kept now.
    SecretPlace place(const std::string& slot);
    // Whether the store keeps its entries after the process ends (the settings view says so when not).
    bool persists() const { return store_->persists(); }

private:
    std::mutex mutex_;
    std::shared_ptr<SecretStore> store_;
    std::map<std::string, SecretRead> known_;
    std::map<std::string, std::string> refused_;  // slots whose value the store did not take, and why
    std::set<std::string> warned_;                // slots whose refusal was logged
    std::set<std::string> retry_;                 // refused slots to offer the store again
};

// The process's secrets: the Secret Service when one answers, else memory for this session only
// (one warning is logged then, and `persists()` is false).
SecretCache& process_secrets();

// Replaces the process's store and forgets what was cached (tests).
void use_process_store(std::shared_ptr<SecretStore> store);

}  // namespace zanfold::secrets
