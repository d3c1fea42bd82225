/*
 * Keeps secrets by slot name, in the desktop keyring through libsecret or in a map in memory, with
 * a cache in front of either. Callers get the one SecretCache from process_secrets, whose first
 * call connects to the keyring or falls back to memory. The cache answers repeated reads itself,
 * passes on only the writes that are needed, and remembers which values the store refused. Its
 * mutex guards that bookkeeping and is held across the store calls, so a slow keyring also holds
 * up other threads using the cache.
 */
#include "secret_store.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "base/logging.h"

namespace zanfold::secrets {

namespace {
constexpr const char* kLogTarget = "zanfold::secret_store";
}

// ---- Memory store ----------------------------------------------------------------------------------

SecretRead MemoryStore::read(const std::string& slot) {
    std::lock_guard lock(mutex_);
    // Counted before the failure switch is looked at, so failed reads count too.
    ++reads_;
    if (failing_reads_ && (*failing_reads_ == "*" || *failing_reads_ == slot)) {
        return SecretRead::unreadable("the keyring is locked");
    }
    const auto it = entries_.find(slot);
    if (it == entries_.end()) return SecretRead::not_found();
    return SecretRead::found(it->second);
}

Result<void> MemoryStore::store(const std::string& slot, const std::string& value) {
    std::lock_guard lock(mutex_);
    // Checked before the map is touched, so a refused change leaves the old entry as it was.
    if (failing_writes_) return fail("the keyring refused the change");
    entries_[slot] = value;
    return ok();
}

Result<void> MemoryStore::remove(const std::string& slot) {
    std::lock_guard lock(mutex_);
    if (failing_writes_) return fail("the keyring refused the change");
    entries_.erase(slot);
    return ok();
}

void MemoryStore::fail_reads_of(std::string slot) {
    std::lock_guard lock(mutex_);
    failing_reads_ = std::move(slot);
}

void MemoryStore::fail_writes(bool fail) {
    std::lock_guard lock(mutex_);
    failing_writes_ = fail;
}

std::map<std::string, std::string> MemoryStore::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

int MemoryStore::read_count() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

// ---- Secret Service --------------------------------------------------------------------------------

namespace {

const SecretSchema* schema() {
    // SECRET_SCHEMA_NONE makes the schema name part of each match, so changing the name or the
    // "slot" attribute would leave entries stored earlier unfound. The null attribute name ends
    // the attribute list.
    static const SecretSchema value = {
        "dev.zanfold.Secret",
        SECRET_SCHEMA_NONE,
        {{"slot", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &value;
}

// The error's text, consumed; a GError message carries no secret value.
std::string take_error(GError* error, std::string_view fallback) {
    if (error == nullptr) return std::string(fallback);
    // The text is copied out first because g_error_free releases the message with the error.
    std::string text = error->message != nullptr ? error->message : std::string(fallback);
    g_error_free(error);
    return text;
}

// The attribute table that finds one slot's entry.
struct Attributes {
    GHashTable* table;
    // The table is made without free functions and borrows both strings, so `slot` must outlive
    // this object. Copying is deleted because a copy would drop the same table reference twice.
    explicit Attributes(const std::string& slot) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("slot"), const_cast<char*>(slot.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

class SecretServiceStore : public SecretStore {
public:
    // Takes over the caller's reference to `service`, which the destructor gives back.
    explicit SecretServiceStore(SecretService* service) : service_(service) {}
    ~SecretServiceStore() override { g_object_unref(service_); }

    bool persists() const override { return true; }

    SecretRead read(const std::string& slot) override {
        Attributes attributes(slot);
        GError* error = nullptr;
        // UNLOCK lets the keyring ask the user to unlock it, and LOAD_SECRETS fetches the values
        // with the items; without it the search would return items with no secret loaded.
        const auto flags =
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
        GList* items = secret_service_search_sync(service_, schema(), attributes.table, flags, nullptr, &error);
        if (error != nullptr) return SecretRead::unreadable(take_error(error, "search failed"));
        // No error and an empty list means that nothing matched, the only case reported as not
        // found.
        if (items == nullptr) return SecretRead::not_found();
        SecretRead result = SecretRead::unreadable("the keyring is locked");
        auto* item = static_cast<SecretItem*>(items->data);
        // The item can still be locked after the search, for instance when the user dismisses the
        // prompt. That stays "unreadable", so sync does not take the slot for an empty one.
        if (!secret_item_get_locked(item)) {
            SecretValue* value = secret_item_get_secret(item);
            if (value != nullptr) {
                gsize length = 0;
                const gchar* bytes = secret_value_get(value, &length);
                // The bytes belong to `value`, so they are copied before the unref; the explicit
                // length keeps any zero bytes inside the secret.
                result = SecretRead::found(std::string(bytes, length));
                secret_value_unref(value);
            } else {
                result = SecretRead::unreadable("the entry's secret could not be loaded");
            }
        }
        g_list_free_full(items, g_object_unref);
        return result;
    }

    Result<void> store(const std::string& slot, const std::string& value) override {
        Attributes attributes(slot);
        GError* error = nullptr;
        SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
        const std::string label = fmt::format("Zanfold secret ({})", slot);
        // libsecret updates an item in the collection whose attributes match, so storing a slot
        // again replaces its value instead of adding a second item.
        const gboolean stored = secret_service_store_sync(
            service_, schema(), attributes.table, SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error);
        secret_value_unref(secret);
        if (!stored)
            return fail(fmt::format("could not store {} in the keyring: {}", slot, take_error(error, "refused")));
        return ok();
    }

    Result<void> remove(const std::string& slot) override {
        Attributes attributes(slot);
        GError* error = nullptr;
        // The return value only tells whether something was removed, and false without an error
        // means there was no entry. Failure is therefore judged by `error` alone.
        secret_service_clear_sync(service_, schema(), attributes.table, nullptr, &error);
        if (error != nullptr) {
            return fail(fmt::format("could not remove {} from the keyring: {}", slot, take_error(error, "refused")));
        }
        return ok();
    }

private:
    SecretService* service_;
};

}  // namespace

Result<std::unique_ptr<SecretStore>> connect_secret_service() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) return fail(take_error(error, "no Secret Service"));
    if (error != nullptr) g_error_free(error);
    return std::unique_ptr<SecretStore>(std::make_unique<SecretServiceStore>(service));
}

// ---- Cache -----------------------------------------------------------------------------------------

SecretCache::SecretCache(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}

SecretRead SecretCache::read(const std::string& slot) {
    std::lock_guard lock(mutex_);
    const auto it = known_.find(slot);
    if (it != known_.end()) return it->second;
    SecretRead read = store_->read(slot);
    // Every outcome is kept, also NotFound and Unreadable, so a locked keyring is not asked again
    // at each read. The slot's outcome changes only through sync.
    known_[slot] = read;
    return read;
}

Result<void> SecretCache::sync(const std::string& slot, const std::optional<std::string>& value) {
    // Must come before the lock: read() takes the same mutex, which is not recursive.
    const SecretRead current = read(slot);
    std::lock_guard lock(mutex_);
    // Erasing uses up the request, so one retry() lets one sync through to the store.
    const bool retry = retry_.erase(slot) > 0;
    if (value) {
        // Example: the store refuses "a", which leaves the slot Found with "a" and a reason in
        // refused_. A second sync of "a" ends here with that same reason and no store call; after
        // retry(), or with a new value "b", the store is asked again.
        if (current.status == SecretRead::Status::Found && current.value == *value && !retry) {
            const auto refused = refused_.find(slot);
            if (refused == refused_.end()) return ok();
            return fail(refused->second);
        }
        if (auto stored = store_->store(slot, *value); !stored) {
            // The value stays where it was: in memory for this process, never anywhere in clear.
            known_[slot] = SecretRead::found(*value);
            refused_[slot] = stored.error();
            // insert() reports true only the first time, and warned_ is never cleared, so a slot
            // refused again later is not logged again by this cache.
            if (warned_.insert(slot).second) {
                log::warn(kLogTarget, "the keyring did not store a secret; it is kept in memory for this session",
                          {{"slot", slot}, {"error", stored.error()}});
            }
            return stored;
        }
        known_[slot] = SecretRead::found(*value);
        refused_.erase(slot);
        return ok();
    }
    // An entry that could not be read may still hold the user's secret: never remove it blind.
    if (current.status != SecretRead::Status::Found) return ok();
    // A value held in memory only may still have an older entry in the store under it.
    if (auto removed = store_->remove(slot); !removed) return removed;
    known_[slot] = SecretRead::not_found();
    refused_.erase(slot);
    return ok();
}

void SecretCache::retry(const std::string& slot) {
    std::lock_guard lock(mutex_);
    // A slot without a recorded refusal is ignored.
    if (refused_.contains(slot)) retry_.insert(slot);
}

SecretPlace SecretCache::place(const std::string& slot) {
    const SecretRead current = read(slot);
    std::lock_guard lock(mutex_);
    switch (current.status) {
        case SecretRead::Status::NotFound: return SecretPlace::Nowhere;
        // The store may hold an entry that could not be read, so the slot is not reported as
        // empty.
        case SecretRead::Status::Unreadable: return SecretPlace::Store;
        case SecretRead::Status::Found: break;
    }
    // The `||` binds before the `?`, so either a refusal or a store that does not persist gives
    // Memory.
    return refused_.contains(slot) || !store_->persists() ? SecretPlace::Memory : SecretPlace::Store;
}

// ---- The process's secrets -------------------------------------------------------------------------

namespace {

struct ProcessSecrets {
    std::mutex mutex;
    std::unique_ptr<SecretCache> cache;
};

ProcessSecrets& process() {
    static ProcessSecrets* instance = new ProcessSecrets();  // outlives static destruction
    return *instance;
}

}  // namespace

SecretCache& process_secrets() {
    ProcessSecrets& state = process();
    // Held while connecting, so threads that call at the same time share one connection attempt
    // and one cache.
    std::lock_guard lock(state.mutex);
    if (!state.cache) {
        std::shared_ptr<SecretStore> store;
        if (auto service = connect_secret_service()) {
            store = std::move(service.value());
        } else {
            log::warn(kLogTarget,
                      "no Secret Service answers; new secrets are kept in memory for this session only, "
                      "keys already in the settings file stay there",
                      {{"error", service.error()}});
            store = std::make_shared<MemoryStore>(Lifetime::SessionOnly);
        }
        state.cache = std::make_unique<SecretCache>(std::move(store));
    }
    return *state.cache;
}

void use_process_store(std::shared_ptr<SecretStore> store) {
    ProcessSecrets& state = process();
    std::lock_guard lock(state.mutex);
    // This destroys the previous cache, so references obtained earlier from process_secrets() must
    // no longer be used.
    state.cache = std::make_unique<SecretCache>(std::move(store));
}

}  // namespace zanfold::secrets
