// Actions: named unit commands that key bindings and menus dispatch, and the process-wide registry
// that builds them by name. An action type is declared with `ZANFOLD_UI_ACTION(Type, "ns::Type")`
// (see actions.h for the application's 45); each one registers itself before `main` runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace zanfold::json {
class Value;
}

namespace zanfold::ui {

// ---- Action values ----------------------------------------------------------------------------

// An action value. Actions here carry no data: two actions are equal when they are of one type.
class Action {
public:
    virtual ~Action() = default;
    // The registered name, for example "zanfold::ZoomIn".
    virtual std::string_view name() const = 0;
    // The action's type, the key under which elements register handlers.
    virtual std::type_index type() const = 0;
    // A copy of this action.
    virtual std::unique_ptr<Action> boxed_clone() const = 0;
    friend bool operator==(const Action& a, const Action& b) { return a.type() == b.type(); }
};

// Base of a unit action type `Self` that names itself with `Self::NAME`.
template <typename Self>
class UnitAction : public Action {
public:
    std::string_view name() const override { return Self::NAME; }
    std::type_index type() const override { return typeid(Self); }
    std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<Self>(); }
};

// ---- The registry ----------------------------------------------------------------------------

// One registered action type.
struct ActionEntry {
    std::string name;
    std::type_index type;
    // Builds the action from the JSON value that accompanies its name (unit actions ignore it).
    std::function<std::unique_ptr<Action>(const json::Value&)> build;
    // The JSON schema of the action's data: none for unit actions.
    std::function<std::optional<std::string>()> schema;
    std::vector<std::string> deprecated_aliases;
    std::optional<std::string> deprecation_message;
    std::optional<std::string> documentation;
};

// The process-wide action registry.
class ActionRegistry {
public:
    static ActionRegistry& global();
    // Adds an entry; a second entry with a name already registered is ignored (returns false).
    bool add(ActionEntry entry);
    // The entry of a name, or nothing.
    const ActionEntry* find(std::string_view name) const;
    // Builds the action of a registered name from a JSON value; nothing for an unknown name.
    std::unique_ptr<Action> build(std::string_view name, const json::Value& value) const;
    // Every entry, in registration order.
    const std::vector<ActionEntry>& entries() const { return entries_; }

private:
    std::vector<ActionEntry> entries_;
};

// Registers unit action type `A` (used by the static initialiser of ZANFOLD_UI_ACTION).
template <typename A>
bool register_unit_action() {
    return ActionRegistry::global().add(
        ActionEntry{std::string(A::NAME),
                    typeid(A),
                    [](const json::Value&) -> std::unique_ptr<Action> { return std::make_unique<A>(); },
                    [] { return std::optional<std::string>(); },
                    {},
                    std::nullopt,
                    std::nullopt});
}

}  // namespace zanfold::ui

// Declares unit action type `Type` named `Name` and registers it before `main` runs.
// clang-format off
#define ZANFOLD_UI_ACTION(Type, Name)                                                          \
    struct Type final : ::zanfold::ui::UnitAction<Type> {                                      \
        static constexpr std::string_view NAME = Name;                                         \
    };                                                                                         \
    inline const bool Type##_registered = ::zanfold::ui::register_unit_action<Type>();
// clang-format on
