// The 63 actions, their registry, and the 55 default bindings.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "actions/actions.h"
#include "json/value.h"
#include "actions/key_bindings.h"

namespace zanfold::actions {
namespace {

TEST(Actions, SixtyThreeUniqueRegisteredNames) {
    const auto& names = action_names();
    ASSERT_EQ(names.size(), 63u);
    // The set drops duplicates, so an equal size proves that no name occurs twice.
    std::set<std::string_view> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), 63u);
    // The two ends pin the order of the list; a new action placed first or last has to be entered
    // here.
    EXPECT_EQ(names.front(), "zanfold::Quit");
    EXPECT_EQ(names.back(), "zanfold::DeleteComment");
    for (std::string_view name : names) {
        const ui::ActionEntry* entry = ui::ActionRegistry::global().find(name);
        // Stops the test on a null entry, which the checks below would dereference.
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_FALSE(entry->schema()) << name;
        EXPECT_TRUE(entry->deprecated_aliases.empty());
        EXPECT_FALSE(entry->deprecation_message);
        EXPECT_FALSE(entry->documentation);
    }
}

TEST(Actions, CreatedByNameFromAnyJsonValueAsTheSameUnitAction) {
    json::Value object = json::Value::object();
    const json::Value values[] = {json::Value(), json::Value(7), object, json::Value("text"), json::Value::array()};
    // An action without fields has nothing to read from its argument, so null, a number, an
    // object, a string and an array have to build equal actions.
    for (const json::Value& value : values) {
        auto quit = build_action("zanfold::Quit", value);
        ASSERT_TRUE(quit);
        EXPECT_EQ(*quit, Quit{});
        EXPECT_FALSE(*quit == ZoomIn{});
        EXPECT_EQ(quit->name(), "zanfold::Quit");
        // Compares the actions, not the pointers: the clone is a separate object with an equal
        // value.
        EXPECT_EQ(*quit->boxed_clone(), *quit);
    }
    EXPECT_EQ(build_action("zanfold::NoSuchAction", json::Value()), nullptr);
    // The name has to carry its namespace; the bare form is unknown.
    EXPECT_EQ(build_action("Quit", json::Value()), nullptr);
}

TEST(DefaultBindings, FiftyFiveInTableOrderCoveringAllButTheMenuOnlyActions) {
    auto bindings = default_key_bindings();
    ASSERT_EQ(bindings.size(), 55u);
    struct Spot {
        std::size_t index;
        const char* keystroke;
        const char* action;
        const char* context;
    };
    // Samples spread over the table. Since they are found by index, a binding inserted in the
    // middle shifts the later ones and fails here even if the count is corrected.
    const Spot spots[] = {
        {0, "cmd-q", "zanfold::Quit", ""},
        {1, "delete", "zanfold::DeleteBlock", "Workspace"},
        {4, "cmd-plus", "zanfold::ZoomIn", "Workspace"},
        {6, "cmd--", "zanfold::ZoomOut", "Workspace"},
        {19, "escape", "zanfold::HidePalette", ""},
        {22, "cmd-p", "zanfold::PaletteUp", "Palette"},  // "ctrl-p": Ctrl on Linux
        {45, "up", "zanfold::InputUp", "TextInputMultiline"},
        {53, "shift-enter", "zanfold::InsertNewline", "CommentComposer"},
        {54, "delete", "zanfold::InputDelete", "TextInput"},
    };
    for (const Spot& s : spots) {
        const ui::KeyBinding& b = bindings[s.index];
        EXPECT_EQ(b.keystroke.to_string(), s.keystroke) << s.index;
        EXPECT_EQ(b.action->name(), s.action) << s.index;
        // An empty string in the table stands for a binding without a context.
        EXPECT_EQ(b.context.value_or(""), s.context) << s.index;
    }
    std::set<std::string_view> bound;
    std::set<std::size_t> canvas_only;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        bound.insert(bindings[i].action->name());
        if (bindings[i].only_when_context_focused) canvas_only.insert(i);
    }
    // Lower than 55 because several keystrokes share an action; `ZoomIn`, for one, is bound to
    // "cmd-plus" as well as to plain keys.
    EXPECT_EQ(bound.size(), 42u);
    for (const char* menu_only :
         {"zanfold::ShowAbout", "zanfold::CheckForUpdates", "zanfold::HostPartyCustom", "zanfold::LeaveParty"})
        EXPECT_EQ(bound.count(menu_only), 0u) << menu_only;
    // "delete", "plus", "shift-=", "=" and "-" apply only while the canvas itself has the keyboard.
    EXPECT_EQ(canvas_only, (std::set<std::size_t>{1, 8, 9, 10, 11}));
}

}  // namespace
}  // namespace zanfold::actions
