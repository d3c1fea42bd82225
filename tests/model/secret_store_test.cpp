/*
 * Drives the secret cache over an in-memory store that counts its reads and can be told to refuse
 * reads or writes. The early tests put entries into the store directly, go through the cache, then
 * look at the store again to see what really reached it. Failure switches are flipped in mid-test,
 * so the order of the steps matters. One test runs in a child process, because it needs the
 * process-wide cache in an untouched state. The last one talks to a real Secret Service and is
 * skipped where none was started.
 */
#include "model/secret_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "base/logging.h"
#include "support/scoped_env.h"

namespace zanfold::secrets {
namespace {

using Status = SecretRead::Status;

TEST(SecretCache, ReadsEachSlotOnceAndWritesOnlyChanges) {
    auto store = std::make_shared<MemoryStore>();
    ASSERT_TRUE(store->store("agent_api_key", "k1"));
    SecretCache cache(store);

    EXPECT_EQ(cache.read("agent_api_key").value, "k1");
    EXPECT_EQ(cache.read("agent_api_key").value, "k1");
    EXPECT_EQ(cache.read("party_host_token").status, Status::NotFound);
    EXPECT_EQ(cache.read("party_host_token").status, Status::NotFound);
    // Four reads of two slots cost two store reads. The answer NotFound is remembered just like a
    // value, so an absent slot is not asked for again.
    EXPECT_EQ(store->read_count(), 2);

    // An unchanged value is not written again (a failing store would show it).
    store->fail_writes(true);
    // Both syncs match what the cache already knows, "k1" and no entry, so they succeed although
    // the store would refuse a write.
    EXPECT_TRUE(cache.sync("agent_api_key", std::string("k1")));
    EXPECT_TRUE(cache.sync("party_host_token", std::nullopt));
    store->fail_writes(false);

    ASSERT_TRUE(cache.sync("agent_api_key", std::string("k2")));
    EXPECT_EQ(cache.read("agent_api_key").value, "k2");
    ASSERT_TRUE(cache.sync("party_host_token", std::string("t")));
    ASSERT_TRUE(cache.sync("agent_api_key", std::nullopt));
    EXPECT_EQ(cache.read("agent_api_key").status, Status::NotFound);
    EXPECT_EQ(store->entries(), (std::map<std::string, std::string>{{"party_host_token", "t"}}));
    // Still two: the syncs updated the cache themselves, so the reads after them needed no look at
    // the store.
    EXPECT_EQ(store->read_count(), 2);
}

TEST(SecretCache, UnreadableSlotIsNeverRemoved) {
    auto store = std::make_shared<MemoryStore>();
    ASSERT_TRUE(store->store("agent_api_key", "kept"));
    store->fail_reads_of("agent_api_key");
    SecretCache cache(store);

    const SecretRead read = cache.read("agent_api_key");
    EXPECT_EQ(read.status, Status::Unreadable);
    EXPECT_TRUE(read.value.empty());
    EXPECT_FALSE(read.error.empty());
    // The cache has no value to give for this slot, but that does not mean the store has none. The
    // sync with no value therefore succeeds and leaves the entry alone.
    ASSERT_TRUE(cache.sync("agent_api_key", std::nullopt));
    EXPECT_EQ(store->entries().at("agent_api_key"), "kept");

    // A value given for it replaces the entry and is known from then on.
    ASSERT_TRUE(cache.sync("agent_api_key", std::string("new")));
    EXPECT_EQ(store->entries().at("agent_api_key"), "new");
    EXPECT_EQ(cache.read("agent_api_key").value, "new");
}

// A refused write is returned, and the value stays where it was given: in this process's memory.
// The store keeps what it had; later syncs try it again.
TEST(SecretCache, FailedWriteIsReturnedAndTheValueStaysInMemory) {
    auto store = std::make_shared<MemoryStore>();
    ASSERT_TRUE(store->store("agent_api_key", "old"));
    SecretCache cache(store);
    EXPECT_EQ(cache.place("agent_api_key"), secrets::SecretPlace::Store);
    store->fail_writes(true);
    const auto stored = cache.sync("agent_api_key", std::string("secret-value"));
    ASSERT_FALSE(stored);
    // The error text must not quote the value, since it leaves the cache as an ordinary string.
    EXPECT_EQ(stored.error().find("secret-value"), std::string::npos);
    EXPECT_EQ(cache.read("agent_api_key").value, "secret-value");
    EXPECT_EQ(cache.place("agent_api_key"), secrets::SecretPlace::Memory);
    store->fail_writes(false);
    // The value equals the one in memory, so nothing is offered to the store, yet the result is
    // still a failure because the store does not hold it.
    EXPECT_FALSE(cache.sync("agent_api_key", std::string("secret-value"))) << "still not stored";
    EXPECT_EQ(store->entries().at("agent_api_key"), "old") << "an unchanged value is not offered again";
    EXPECT_EQ(cache.place("agent_api_key"), secrets::SecretPlace::Memory);
    store->fail_writes(true);
    // A refused removal must not make the cache forget the value either, as the read that follows
    // shows.
    EXPECT_FALSE(cache.sync("agent_api_key", std::nullopt)) << "the store's older entry is still there";
    EXPECT_EQ(cache.read("agent_api_key").value, "secret-value");

    store->fail_writes(false);
    // Without this call the next sync would fail like the one above, even though the store accepts
    // writes again.
    cache.retry("agent_api_key");
    ASSERT_TRUE(cache.sync("agent_api_key", std::string("secret-value")));
    EXPECT_EQ(store->entries().at("agent_api_key"), "secret-value");
    EXPECT_EQ(cache.place("agent_api_key"), secrets::SecretPlace::Store);
    ASSERT_TRUE(cache.sync("agent_api_key", std::nullopt));
    EXPECT_EQ(cache.place("agent_api_key"), secrets::SecretPlace::Nowhere);
    EXPECT_TRUE(store->entries().empty());
}

// In a session without a Secret Service, secrets live in memory and one warning says so.
int memory_fallback_in_child() {
    // Both variables are changed before the first use of process_secrets(): the bus address leads
    // nowhere, and without a display D-Bus cannot start a bus of its own through X11.
    const testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zanfold-test-bus");
    const testing::ScopedEnv no_display("DISPLAY", std::nullopt);
    log::ScopedCapture capture;
    SecretCache& first = process_secrets();
    if (first.persists()) return 6;
    if (!first.sync("agent_api_key", std::string("sk-fallback-secret"))) return 2;
    // The value went in through one call of process_secrets() and must come out through another,
    // so both calls have to give the same cache.
    if (process_secrets().read("agent_api_key").value != "sk-fallback-secret") return 3;
    int warnings = 0;
    for (const auto& event : capture.events()) {
        if (event.target != "zanfold::secret_store") continue;
        ++warnings;
        if (event.level != log::Level::Warn) return 4;
        if (event.message.find("sk-fallback") != std::string::npos) return 5;
        for (const auto& field : event.fields) {
            if (field.value.to_text().find("sk-fallback") != std::string::npos) return 5;
        }
    }
    // The exit code tells the parent which check failed: 2 to 6 are the returns above, 10 means no
    // warning came, and 12 means two did.
    return warnings == 1 ? 0 : 10 + warnings;
}

TEST(ProcessSecrets, WithoutSecretServiceKeepsSecretsInMemoryWithOneWarning) {
    // In this style the child starts the test binary afresh, so the process-wide cache was not
    // already set up by an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(memory_fallback_in_child()), ::testing::ExitedWithCode(0), "");
}

// Runs against the private Secret Service that scripts/run-tests starts for the test run; never
// against a user's own keyring.
TEST(SecretService, StoresReadsReplacesAndRemovesEntries) {
    if (std::getenv("ZANFOLD_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "no private Secret Service was started for this run "
                        "(scripts/run-tests starts one when dbus-run-session and gnome-keyring-daemon work)";
    }
    auto connected = connect_secret_service();
    if (!connected) GTEST_SKIP() << "no Secret Service answers: " << connected.error();
    SecretStore& store = *connected.value();
    EXPECT_TRUE(store.persists());

    // The clock's tick count goes into the slot name to keep entries of separate runs apart.
    const std::string slot = "test:" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    EXPECT_EQ(store.read(slot).status, Status::NotFound);
    ASSERT_TRUE(store.store(slot, "sk-first")) << "store failed";
    EXPECT_EQ(store.read(slot).value, "sk-first");
    // The slot already has a value, so this must replace it. The spaces at both ends and inside
    // must come back untrimmed.
    ASSERT_TRUE(store.store(slot, "  sk second  "));
    const SecretRead replaced = store.read(slot);
    EXPECT_EQ(replaced.status, Status::Found);
    EXPECT_EQ(replaced.value, "  sk second  ");
    ASSERT_TRUE(store.remove(slot));
    EXPECT_EQ(store.read(slot).status, Status::NotFound);
    EXPECT_TRUE(store.remove(slot));  // removing a missing entry is no failure
}

}  // namespace
}  // namespace zanfold::secrets
