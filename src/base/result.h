// Result<T>: the value of an operation that can fail, or the reason it failed.
//
// Every operation of the system that can fail returns a Result instead of throwing:
//
//   zanfold::Result<int> parse_port(std::string_view text) {
//     if (text.empty()) return zanfold::fail("port is empty");
//     return 8080;
//   }
//   auto port = parse_port(text);
//   if (!port) flash(port.error());          // the human-readable message
//   use(port.value());
//
// The error type defaults to std::string (a one-line message shown to a user or a
// peer); modules that need a kind beside the message use their own error record,
// e.g. Result<CanvasFile, persist::IoError>. Result<void> carries no value.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zanfold {

// A failure waiting to become a Result of any value type (see fail()).
template <class E>
struct Failure {
    E error;
};

// Builds a failure from a message: `return zanfold::fail("not found");`.
inline Failure<std::string> fail(std::string message) { return {std::move(message)}; }
inline Failure<std::string> fail(std::string_view message) { return {std::string(message)}; }
inline Failure<std::string> fail(const char* message) { return {std::string(message)}; }
// Builds a failure from an error record of a module's own type.
template <class E>
requires(!std::is_convertible_v<E, std::string_view>) Failure<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}

// A value of T, or an error of E.
template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(const T& value) : data_(std::in_place_index<0>, value) {}
    Result(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, T>) Result(U&& value)
        : data_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class F>
    requires std::is_constructible_v<E, F&&> Result(Failure<F>&& failure)
        : data_(std::in_place_index<1>, std::move(failure.error)) {}
    template <class F>
    requires std::is_constructible_v<E, const F&> Result(const Failure<F>& failure)
        : data_(std::in_place_index<1>, failure.error) {}

    // Builds a failed result from its error.
    static Result failure(E error) { return Result(Failure<E>{std::move(error)}); }

    bool has_value() const { return data_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // The value; only valid when has_value().
    T& value() & {
        assert(has_value());
        return std::get<0>(data_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(data_);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(data_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The error; only valid when !has_value().
    const E& error() const {
        assert(!has_value());
        return std::get<1>(data_);
    }
    E& error() {
        assert(!has_value());
        return std::get<1>(data_);
    }

    // The value, or `fallback` when this is a failure.
    T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }

private:
    std::variant<T, E> data_;
};

// A result without a value: success, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class F>
    requires std::is_constructible_v<E, F&&> Result(Failure<F>&& failure)
        : failed_(true), error_(std::move(failure.error)) {}
    template <class F>
    requires std::is_constructible_v<E, const F&> Result(const Failure<F>& failure)
        : failed_(true), error_(failure.error) {}

    static Result success() { return Result(); }
    static Result failure(E error) { return Result(Failure<E>{std::move(error)}); }

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }
    const E& error() const {
        assert(failed_);
        return error_;
    }
    E& error() {
        assert(failed_);
        return error_;
    }

private:
    bool failed_ = false;
    E error_{};
};

// The success value of a Result<void>: `return zanfold::ok();`.
inline Result<void> ok() { return {}; }

}  // namespace zanfold
