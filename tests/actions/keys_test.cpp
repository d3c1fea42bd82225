// Keystroke syntax, the keymap's choice between bindings, and the dispatch outcomes the window's
// elements rely on, with the application's 55 default bindings on a tree shaped like the window's:
// the root ("Workspace"), the palette and creator overlays with their fields, the two composers
// with multi-line fields and a plain field.
#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QKeyEvent>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "json/value.h"
#include "actions/key_bindings.h"
#include "ui/element.h"
#include "ui/test_window.h"
#include "ui/window_widget.h"
#include "fake_field.h"
#include "support/ui_test_support.h"

namespace zanfold::ui {
namespace {

using ui_test::FakeField;

// ---- Keystroke syntax ---------------------------------------------------------------------------

TEST(Keystroke, ParsesTheBindingSyntax) {
    // `source` is what a binding is written as and `printed` what it reads as afterwards; they
    // differ where two spellings mean one keystroke.
    struct Case {
        const char* source;
        bool platform, alt, shift;
        const char* key;
        const char* printed;
    };
    // The dash is both separator and key: in "cmd--" the first one ends the modifier and the
    // second is the key. "plus" is the spelling of the "+" key, and it comes back as "plus" when
    // printed.
    const Case cases[] = {
        {"cmd-shift-o", true, false, true, "o", "cmd-shift-o"},
        {"shift-=", false, false, true, "=", "shift-="},
        {"plus", false, false, false, "+", "plus"},
        {"cmd-plus", true, false, false, "+", "cmd-plus"},
        {"cmd--", true, false, false, "-", "cmd--"},
        {"-", false, false, false, "-", "-"},
        {"escape", false, false, false, "escape", "escape"},
        {"alt-backspace", false, true, false, "backspace", "alt-backspace"},
        {"ctrl-p", true, false, false, "p", "cmd-p"},  // "cmd" and "ctrl" are both Ctrl on Linux
        {"cmd-enter", true, false, false, "enter", "cmd-enter"},
    };
    for (const Case& c : cases) {
        auto k = Keystroke::parse(c.source);
        // Stops at a source that does not parse, since the lines below dereference the result.
        ASSERT_TRUE(k) << c.source;
        EXPECT_EQ(k->modifiers.platform, c.platform) << c.source;
        // Compared with `platform` on purpose: "cmd" and "ctrl" each set both flags.
        EXPECT_EQ(k->modifiers.control, c.platform) << c.source;
        EXPECT_EQ(k->modifiers.alt, c.alt) << c.source;
        EXPECT_EQ(k->modifiers.shift, c.shift) << c.source;
        EXPECT_EQ(k->key, c.key) << c.source;
        EXPECT_EQ(k->to_string(), c.printed) << c.source;
    }
    // An unknown modifier makes the whole keystroke fail, where ignoring it would leave a binding
    // on plain "x".
    EXPECT_FALSE(Keystroke::parse("hyper-x"));
    EXPECT_FALSE(Keystroke::parse(""));
}

TEST(Keystroke, QtKeyEventsGiveTheBindingKeys) {
    // One key event as Qt reports it, and whether it should trigger the binding.
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        const char* binding;
        bool matches;
    };
    // The pairs with `false` differ from a matching one in shift alone, so they show that shift
    // counts for letters and Enter, although it is ignored for a typed "+". Qt gives Control
    // combinations here with empty text, so those matches rest on the key code.
    const Case cases[] = {
        {Qt::Key_Plus, Qt::ShiftModifier, "+", "plus", true},  // "+" typed with shift still matches "plus"
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "", "cmd-plus", true},
        {Qt::Key_Equal, Qt::ControlModifier, "", "cmd-=", true},
        {Qt::Key_Minus, Qt::ControlModifier, "", "cmd--", true},
        {Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, "", "cmd-shift-o", true},
        {Qt::Key_O, Qt::ControlModifier, "", "cmd-shift-o", false},
        {Qt::Key_P, Qt::ControlModifier, "", "ctrl-p", true},
        {Qt::Key_Return, Qt::ShiftModifier, "\r", "shift-enter", true},
        {Qt::Key_Return, Qt::NoModifier, "\r", "shift-enter", false},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", "escape", true},
        {Qt::Key_Left, Qt::AltModifier, "", "alt-left", true},
        {Qt::Key_A, Qt::ShiftModifier, "A", "shift-a", true},
        {Qt::Key_A, Qt::NoModifier, "a", "shift-a", false},
    };
    for (const Case& c : cases) {
        // Takes the same three values that a `QKeyEvent` carries, so no widget is needed.
        Keystroke typed = keystroke_from_qt(c.key, c.modifiers, QString::fromLatin1(c.text));
        // The binding is the side that does the matching, with the typed keystroke as its
        // argument. The parse result is dereferenced unchecked, so each `binding` in the table has
        // to be valid syntax.
        EXPECT_EQ(Keystroke::parse(c.binding)->matches(typed), c.matches) << c.binding << " vs " << typed.to_string();
    }
    // `key_char` is what a press types into a field. Return's "\r" is a control character and is
    // left out, so Enter reaches a field as a key and not as text.
    EXPECT_EQ(keystroke_from_qt(Qt::Key_A, Qt::ShiftModifier, "A").key_char, "A");
    EXPECT_EQ(keystroke_from_qt(Qt::Key_Return, Qt::NoModifier, "\r").key_char, "");
}

TEST(Keymap, NearestContextWinsThenLaterBinding) {
    Keymap keymap;
    // Four bindings for one key, added in an order that differs from the expected result, so that
    // the ranking and not the insertion order decides. `value()` throws if a binding cannot be
    // made.
    keymap.add({KeyBinding::make("up", actions::Quit{}, "Outer").value(),
                KeyBinding::make("up", actions::ZoomIn{}, "Inner").value(),
                KeyBinding::make("up", actions::ZoomOut{}, std::nullopt).value(),
                KeyBinding::make("up", actions::ResetZoom{}, "Inner").value()});
    Keystroke up = Keystroke::parse("up").value();
    // The path runs from the innermost context outwards, so "Inner" is the nearer one.
    std::vector<ContextNode> path{{{"Inner"}}, {{"Outer"}}};
    auto found = keymap.matches(up, path, true);
    // All four match: losing bindings stay in the list behind the winner, in order of precedence.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0]->action->name(), "zanfold::ResetZoom");  // same depth: the later one
    EXPECT_EQ(found[1]->action->name(), "zanfold::ZoomIn");
    EXPECT_EQ(found[2]->action->name(), "zanfold::Quit");
    EXPECT_EQ(found[3]->action->name(), "zanfold::ZoomOut");  // no context: last
    // With neither named context on the path, just the binding without a context is left.
    EXPECT_TRUE(keymap.matches(up, {{{"Elsewhere"}}}, true).size() == 1);
}

// ---- Dispatch outcomes with the default bindings --------------------------------------------

enum class Focus { Canvas, PaletteField, CreatorField, ChatField, CommentField, PlainField, Nothing };

// The application, its log and the focus targets of one test. The handlers capture `this`, so a
// scene must stay where it was made and outlive the window that renders it; the tests declare it
// before the window for that reason.
struct AppScene {
    App app{std::make_unique<MemoryClipboard>(), true};
    std::vector<std::string> log;
    std::map<Focus, FocusHandle> handles;
    std::map<Focus, std::shared_ptr<FakeField>> fields;

    // Quit is handled by the application and by no element, so its log entry shows that an action
    // went past the whole tree.
    AppScene() {
        actions::install_default_key_bindings(app);
        app.on_action<actions::Quit>([this](const actions::Quit&) { log.push_back("app:Quit"); });
        // `Nothing` gets neither a handle nor a field, so it must not be looked up to set the
        // focus. The handles are made once, here, because `render` builds new elements on each
        // call and the focus has to survive that.
        for (Focus f : {Focus::Canvas, Focus::PaletteField, Focus::CreatorField, Focus::ChatField, Focus::CommentField,
                        Focus::PlainField}) {
            handles[f] = FocusHandle::create();
            fields[f] = std::make_shared<FakeField>();
        }
    }

    // Handlers for the named actions that record "<where>:<Action>".
    Element handle(Element e, const std::string& where, std::vector<std::string_view> names) {
        // The lambda below keeps `name` as a view, which works because the names passed in are
        // string literals.
        for (std::string_view name : names) {
            // The action is built just for its type, which turns a list of names into handlers
            // without a template call for each.
            auto action = actions::build_action(std::string("zanfold::") + std::string(name), json::Value());
            e = std::move(e).on_action_erased(action->type(), [this, where, name](const Action&, EventContext&) {
                log.push_back(where + ":" + std::string(name));
            });
        }
        return e;
    }

    // A text field wired to the fake handler. Single-line and multi-line fields get the same
    // action handlers and differ in their context alone, so when "up" does nothing in a plain
    // field, the keymap decided it and not a lack of handlers.
    Element field(Focus f, const char* id, bool multiline) {
        // `InputDelete` is left out although "delete" is bound to it in text fields; the key
        // listener below records that key instead, and a handler here would add a second log
        // entry.
        std::vector<std::string_view> actions{"InputBackspace",
                                              "InputLeft",
                                              "InputRight",
                                              "InputUp",
                                              "InputDown",
                                              "InputWordLeft",
                                              "InputWordRight",
                                              "InputDeleteWordLeft",
                                              "InputDeleteToLineStart",
                                              "InputSelectAll",
                                              "InputHome",
                                              "InputEnd",
                                              "InputPaste",
                                              "InputCut",
                                              "InputCopy",
                                              "InsertNewline"};
        // The element takes its handle and its input handler from the maps, so focusing
        // `handles[f]` sends typed text to `fields[f]`.
        Element e = div()
                        .id(id)
                        .h(20)
                        .key_context(multiline ? "TextInput TextInputMultiline" : "TextInput")
                        .track_focus(handles[f])
                        .input_handler(fields[f])
                        .on_key_down([this, id](const KeyDownEvent& k, EventContext&) {
                            // The other keys pass unrecorded, which keeps the log at one entry for
                            // each key that a case expects to be handled.
                            if (k.keystroke.key == "delete") log.push_back(std::string(id) + ":key-delete");
                        });
        return handle(std::move(e), id, actions);
    }

    // Builds the tree anew for each frame. Overlays and composers are present together, so the
    // focus alone decides which contexts a key passes through.
    Element render() {
        // The root handles `HidePalette` as the overlays do, so the prefix in the log tells which
        // of them took an Escape. It has no handler for `Quit` or `ShowAbout`.
        Element root = handle(
            div().id("workspace").size_full().key_context("Workspace").track_focus(handles[Focus::Canvas]), "root",
            {"DeleteBlock", "CopySelection", "ZoomIn", "ZoomOut", "ResetZoom", "ShowPalette", "HidePalette",
             "SaveCanvas", "OpenCanvas", "OpenProject", "StartParty", "HostPartyCustom", "JoinParty", "LeaveParty",
             "RunAgentPrompt", "OpenAgentHistory"});
        // The palette handles its list actions itself and leaves editing to the field inside it,
        // so one focus can log either "palette:" or "palette-field:".
        root.child(handle(div().id("palette").key_context("Palette").occlude(), "palette",
                          {"PaletteUp", "PaletteDown", "PaletteAccept", "HidePalette"})
                       .child(field(Focus::PaletteField, "palette-field", false)));
        root.child(
            handle(div().id("creator").key_context("Creator").occlude(), "creator",
                   {"CreatorUp", "CreatorDown", "CreatorAccept", "CreatorPickFile", "CreatorPickDiff", "HidePalette"})
                .child(field(Focus::CreatorField, "creator-field", false)));
        // The composers have no `HidePalette` handler, so Escape in one of them travels on to the
        // root.
        root.child(handle(div().id("composer").key_context("ChatComposer"), "composer", {"ChatSubmit"})
                       .child(field(Focus::ChatField, "chat-field", true)));
        root.child(handle(div().id("comment-editor").key_context("CommentComposer"), "comment", {"CommentSubmit"})
                       .child(field(Focus::CommentField, "comment-field", true)));
        // Sits directly under the root, so a key that its own context does not bind falls to
        // "Workspace" or to bindings without a context.
        root.child(field(Focus::PlainField, "plain-field", false));
        return root;
    }
};

// One row of the outcome table: press `keystroke` with the focus on `focus`.
struct KeyCase {
    Focus focus;
    const char* keystroke;
    const char* expected;  // the handler that ran, "" for none
};

// Indexed by the enumerator's value, so the names have to stay in the order of `Focus`, and a new
// enumerator needs its name at the same place.
const char* focus_name(Focus focus) {
    static const char* const names[] = {"Canvas",       "PaletteField", "CreatorField", "ChatField",
                                        "CommentField", "PlainField",   "Nothing"};
    return names[int(focus)];
}

// Case names readable in the test list: "<focus> <keystroke>".
void PrintTo(const KeyCase& c, std::ostream* os) { *os << focus_name(c.focus) << " " << c.keystroke; }

// googletest wants names that are unique and made of letters, digits and underscores. The index
// keeps them unique: "cmd-=" and "cmd--" both become "cmd__", giving "4_Canvas_cmd__" and
// "5_Canvas_cmd__".
std::string key_case_name(const ::testing::TestParamInfo<KeyCase>& info) {
    std::string name = std::to_string(info.index) + "_" + focus_name(info.param.focus) + "_";
    // The cast matters because `isalnum` is undefined for a negative `char`.
    for (const char* p = info.param.keystroke; *p; ++p) name += std::isalnum((unsigned char)*p) ? *p : '_';
    return name;
}

class DefaultBindings : public ::testing::TestWithParam<KeyCase> {};

// Each case gets its own scene, so neither focus nor log carries over. The window comes after the
// scene and is destroyed before it, as its render callback refers to it.
TEST_P(DefaultBindings, ReachTheExpectedHandler) {
    ui_test::qt_app();
    const KeyCase& c = GetParam();
    AppScene scene;
    TestWindow window(scene.app, [&](Window&) { return scene.render(); });
    // The handlers and contexts exist once `render` has run, so a frame is built before the key is
    // sent.
    window.draw();
    if (c.focus != Focus::Nothing) window.window().focus(scene.handles[c.focus]);
    window.key(c.keystroke);
    // An empty log stands for "no handler ran", which the table writes as "".
    std::string ran = scene.log.empty() ? "" : scene.log.back();
    EXPECT_EQ(ran, c.expected);
    // Catches a key that reaches two handlers, say the palette's and then the root's, which a look
    // at the last entry alone would miss.
    EXPECT_LE(scene.log.size(), 1u);
}

// The same key is listed under several focuses to show the nearest context winning. "cmd-p" and
// "ctrl-p" are one keystroke: in the palette it gives `PaletteUp`, while in the plain field, where
// no palette context is on the path, it gives the root's `ShowPalette`. Rows with "" matter as
// much as the others, since they pin keys that have to stay without effect.
const KeyCase kKeyCases[] = {
    // The canvas has the keyboard.
    {Focus::Canvas, "backspace", "root:DeleteBlock"},
    {Focus::Canvas, "delete", "root:DeleteBlock"},
    {Focus::Canvas, "cmd-c", "root:CopySelection"},
    {Focus::Canvas, "cmd-plus", "root:ZoomIn"},
    {Focus::Canvas, "cmd-=", "root:ZoomIn"},
    {Focus::Canvas, "cmd--", "root:ZoomOut"},
    {Focus::Canvas, "cmd-0", "root:ResetZoom"},
    {Focus::Canvas, "plus", "root:ZoomIn"},
    {Focus::Canvas, "shift-=", "root:ZoomIn"},
    {Focus::Canvas, "=", "root:ZoomIn"},
    {Focus::Canvas, "-", "root:ZoomOut"},
    {Focus::Canvas, "cmd-p", "root:ShowPalette"},
    {Focus::Canvas, "cmd-s", "root:SaveCanvas"},
    {Focus::Canvas, "cmd-o", "root:OpenProject"},
    {Focus::Canvas, "cmd-shift-o", "root:OpenCanvas"},
    {Focus::Canvas, "cmd-shift-p", "root:StartParty"},
    {Focus::Canvas, "cmd-shift-j", "root:JoinParty"},
    {Focus::Canvas, "cmd-shift-h", "root:OpenAgentHistory"},
    {Focus::Canvas, "escape", "root:HidePalette"},
    {Focus::Canvas, "cmd-q", "app:Quit"},
    {Focus::Canvas, "up", ""},
    {Focus::Canvas, "enter", ""},
    // The palette's single-line field.
    {Focus::PaletteField, "backspace", "palette-field:InputBackspace"},
    {Focus::PaletteField, "cmd-c", "palette-field:InputCopy"},
    {Focus::PaletteField, "up", "palette:PaletteUp"},
    {Focus::PaletteField, "down", "palette:PaletteDown"},
    {Focus::PaletteField, "ctrl-p", "palette:PaletteUp"},
    {Focus::PaletteField, "ctrl-n", "palette:PaletteDown"},
    {Focus::PaletteField, "enter", "palette:PaletteAccept"},
    {Focus::PaletteField, "cmd-enter", "root:RunAgentPrompt"},
    {Focus::PaletteField, "escape", "palette:HidePalette"},
    {Focus::PaletteField, "cmd-q", "app:Quit"},
    {Focus::PaletteField, "cmd-a", "palette-field:InputSelectAll"},
    {Focus::PaletteField, "cmd-left", "palette-field:InputHome"},
    {Focus::PaletteField, "cmd-right", "palette-field:InputEnd"},
    {Focus::PaletteField, "alt-left", "palette-field:InputWordLeft"},
    {Focus::PaletteField, "alt-right", "palette-field:InputWordRight"},
    {Focus::PaletteField, "alt-backspace", "palette-field:InputDeleteWordLeft"},
    {Focus::PaletteField, "cmd-backspace", "palette-field:InputDeleteToLineStart"},
    {Focus::PaletteField, "cmd-v", "palette-field:InputPaste"},
    {Focus::PaletteField, "cmd-x", "palette-field:InputCut"},
    {Focus::PaletteField, "cmd-o", "root:OpenProject"},
    // The creator's field.
    {Focus::CreatorField, "up", "creator:CreatorUp"},
    {Focus::CreatorField, "ctrl-n", "creator:CreatorDown"},
    {Focus::CreatorField, "enter", "creator:CreatorAccept"},
    {Focus::CreatorField, "cmd-1", "creator:CreatorPickFile"},
    {Focus::CreatorField, "cmd-2", "creator:CreatorPickDiff"},
    {Focus::CreatorField, "escape", "creator:HidePalette"},
    {Focus::CreatorField, "backspace", "creator-field:InputBackspace"},
    // The agent composer's multi-line field.
    {Focus::ChatField, "enter", "composer:ChatSubmit"},
    {Focus::ChatField, "shift-enter", "chat-field:InsertNewline"},
    {Focus::ChatField, "up", "chat-field:InputUp"},
    {Focus::ChatField, "down", "chat-field:InputDown"},
    {Focus::ChatField, "home", "chat-field:InputHome"},
    {Focus::ChatField, "escape", "root:HidePalette"},
    {Focus::ChatField, "cmd-c", "chat-field:InputCopy"},
    // The comment editor.
    {Focus::CommentField, "enter", "comment:CommentSubmit"},
    {Focus::CommentField, "shift-enter", "comment-field:InsertNewline"},
    {Focus::CommentField, "up", "comment-field:InputUp"},
    // A plain single-line field outside any overlay.
    {Focus::PlainField, "shift-enter", ""},
    {Focus::PlainField, "up", ""},
    {Focus::PlainField, "enter", ""},
    {Focus::PlainField, "backspace", "plain-field:InputBackspace"},
    {Focus::PlainField, "cmd-p", "root:ShowPalette"},
    // Nothing focused: the root's bindings still apply, except the canvas-only keys.
    {Focus::Nothing, "cmd-p", "root:ShowPalette"},
    {Focus::Nothing, "backspace", "root:DeleteBlock"},
    {Focus::Nothing, "escape", "root:HidePalette"},
    {Focus::Nothing, "delete", ""},
    {Focus::Nothing, "=", ""},
};

// Registers one test for each row. The row's index is part of its name, so a row added in the
// middle renames the ones after it.
INSTANTIATE_TEST_SUITE_P(Outcomes, DefaultBindings, ::testing::ValuesIn(kKeyCases), key_case_name);

// The plain keys bound on the canvas type into every text field instead, and Delete in a field
// reaches the field itself, never `DeleteBlock`.
TEST(CanvasOnlyKeys, TypeIntoFieldsAndNeverReachTheCanvas) {
    ui_test::qt_app();
    const Focus fields[] = {Focus::PaletteField, Focus::CreatorField, Focus::ChatField, Focus::CommentField,
                            Focus::PlainField};
    // A new scene for each field keeps the content and the log of one field out of the next one's
    // checks.
    for (Focus f : fields) {
        AppScene scene;
        TestWindow window(scene.app, [&](Window&) { return scene.render(); });
        window.draw();
        window.window().focus(scene.handles[f]);
        // These four zoom when the canvas has the keyboard. Had one of them reached the root's
        // zoom handler, its entry would show up in the log count below.
        for (const char* k : {"=", "-", "plus", "shift-="}) window.key(k);
        window.key("delete");
        // The test window types a key's own character ("shift-=" gives "=" here; a real layout may give "+").
        EXPECT_EQ(scene.fields[f]->content, "=-+=") << int(f);
        // One entry in total: the four typed keys logged nothing, and Delete was seen once. It is
        // an ASSERT because the next line reads the first entry.
        ASSERT_EQ(scene.log.size(), 1u) << int(f);
        // Looks for the suffix, as the part before it is the id of the field under test.
        EXPECT_NE(scene.log[0].find(":key-delete"), std::string::npos) << scene.log[0];
    }
}

TEST(KeyDispatch, MenuActionsGoFromTheFocusOutwardsThenTheApplication) {
    ui_test::qt_app();
    AppScene scene;
    TestWindow window(scene.app, [&](Window&) { return scene.render(); });
    window.draw();
    // The focus lies two levels below the root, so the actions have a field and an overlay to pass
    // first.
    window.window().focus(scene.handles[Focus::PaletteField]);
    // The return value tells whether a handler took the action. The palette and its field do not
    // handle `CopySelection`, the field's own copy being `InputCopy`, so it climbs to the root.
    EXPECT_TRUE(window.dispatch_action(actions::CopySelection{}));  // a menu's "Copy" names the root's action
    EXPECT_TRUE(window.dispatch_action(actions::Quit{}));
    EXPECT_FALSE(window.dispatch_action(actions::ShowAbout{}));  // no handler anywhere
    // The action that found no handler leaves no entry, and the other two appear in the order they
    // were sent.
    EXPECT_EQ(scene.log, (std::vector<std::string>{"root:CopySelection", "app:Quit"}));
}

TEST(KeyDispatch, KeyListenersRunCaptureThenBubbleBeforeBindingsAndSeeAutoRepeat) {
    ui_test::qt_app();
    App app{std::make_unique<MemoryClipboard>(), true};
    actions::install_default_key_bindings(app);
    std::vector<std::string> log;
    FocusHandle canvas = FocusHandle::create();
    // The element has a capture listener, a bubble listener and an action handler at once, so the
    // log shows the order of the three for a single key.
    TestWindow window(app, [&](Window&) {
        return div()
            .id("workspace")
            .size_full()
            .key_context("Workspace")
            .track_focus(canvas)
            .capture_key_down(
                [&](const KeyDownEvent& e, EventContext&) { log.push_back("capture:" + e.keystroke.key); })
            .on_key_down([&](const KeyDownEvent& e, EventContext&) {
                // An auto-repeat arrives as another key-down with `is_held` set, so a listener has
                // to look at the flag to tell it from a new press.
                log.push_back(std::string(e.is_held ? "held:" : "down:") + e.keystroke.key);
            })
            .on_key_up([&](const KeyUpEvent& e, EventContext&) { log.push_back("up:" + e.keystroke.key); })
            .on_action<actions::ZoomIn>([&](const actions::ZoomIn&, EventContext&) { log.push_back("ZoomIn"); });
    });
    window.draw();
    // Needed for the last key: "=" zooms just while the canvas itself has the keyboard.
    window.window().focus(canvas);
    window.key_down("space");
    // The second argument marks the press as a repeat. The capture listener runs again for it.
    window.key_down("space", true);
    window.key_up("space");
    // A full press and release of a bound key: both listeners run and do not stop it, then the
    // binding's action, and the release comes last.
    window.key("=");
    EXPECT_EQ(log, (std::vector<std::string>{"capture:space", "down:space", "capture:space", "held:space", "up:space",
                                             "capture:=", "down:=", "ZoomIn", "up:="}));
}

// ---- The input-method bridge -----------------------------------------------------------------

TEST(InputMethod, QtEventsReachTheFocusedFieldInUtf16Ranges) {
    // Qt needs its application object before a widget can be made.
    ui_test::qt_app();
    App app{std::make_unique<MemoryClipboard>(), true};
    auto field = std::make_shared<FakeField>();
    FocusHandle handle = FocusHandle::create();
    WindowWidget widget(app, [&](Window&) {
        return div().id("root").size_full().child(
            div().id("field").w(100).h(20).track_focus(handle).input_handler(field));
    });
    widget.resize(300, 200);
    // Builds the frame directly, since the widget is not shown and gets no paint event to do it.
    widget.window().build_frame({300, 200});
    // With no field focused the input method has to be off; focusing the field turns it on without
    // a new frame.
    EXPECT_FALSE(widget.inputMethodQuery(Qt::ImEnabled).toBool());
    widget.window().focus(handle);
    EXPECT_TRUE(widget.inputMethodQuery(Qt::ImEnabled).toBool());

    field->content = "a😀b";  // the emoji is 4 bytes, 2 UTF-16 units
    // The caret sits behind the emoji, at byte 1 + 4 = 5, which Qt has to see as 1 + 2 = 3 UTF-16
    // units.
    field->selection_start = field->selection_end = 5;
    EXPECT_EQ(widget.inputMethodQuery(Qt::ImCursorPosition).toLongLong(), 3);
    EXPECT_EQ(widget.inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromUtf8("a😀b"));

    // Composition: preedit text is marked, then the commit replaces it.
    QList<QInputMethodEvent::Attribute> attributes{{QInputMethodEvent::Cursor, 2, 1}};
    // The attribute puts the composition's cursor at 2, after "ni".
    QInputMethodEvent preedit(QStringLiteral("ni"), attributes);
    QApplication::sendEvent(&widget, &preedit);
    EXPECT_EQ(field->content,
              "a😀ni"
              "b");
    // Checked before the next line dereferences the marked range.
    ASSERT_TRUE(field->marked);
    // The marked text starts at byte 5 of the content, which is unit 3.
    EXPECT_EQ(widget.window().focused_input()->first->marked_text_range()->start, 3u);
    // A commit carries an empty preedit and a commit string. It names no range, so it takes the
    // place of the marked "ni".
    QInputMethodEvent commit(QString(), {});
    commit.setCommitString(QString::fromUtf8("你"));
    QApplication::sendEvent(&widget, &commit);
    EXPECT_EQ(field->content, "a😀你b");
    EXPECT_FALSE(field->marked);
    // A cancelled composition removes its preedit text.
    QInputMethodEvent again(QStringLiteral("x"), {});
    // Starts a second composition at the caret, which the commit left at byte 8, behind the three
    // bytes of the new character.
    QApplication::sendEvent(&widget, &again);
    // Neither preedit nor commit string: this is how Qt reports a composition that was given up.
    QInputMethodEvent cancel(QString(), {});
    QApplication::sendEvent(&widget, &cancel);
    EXPECT_EQ(field->content, "a😀你b");
    // Typed keys without modifiers also arrive as text.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
    // The cancelled text left the caret where it was, so "z" goes in before "b".
    QApplication::sendEvent(&widget, &press);
    EXPECT_EQ(field->content, "a😀你zb");
}

// A typed key changes the field behind the window's back (the handler need not notify): the
// window asks for a frame itself, so the next frame shows the new text.
TEST(InputMethod, TypedKeysRequestAFrame) {
    ui_test::qt_app();
    auto field = std::make_shared<FakeField>();
    FocusHandle handle = FocusHandle::create();
    // The text element is built from `content` in each frame, so a change shows once a new frame
    // is drawn.
    TestWindow window([&](Window&) {
        return div().id("root").size_full().child(
            div().id("field").w(100).h(20).track_focus(handle).input_handler(field).child(text(field->content)));
    });
    window.window().focus(handle);
    window.draw();
    // The baseline: without it, the check after the key could pass on a request left from before.
    EXPECT_FALSE(window.window().needs_frame());
    Keystroke q;
    // `key_char` is the text to insert; with `key` alone the press would be a keystroke that types
    // nothing.
    q.key = q.key_char = "q";
    // Sent to the inner window, because the test window would draw at once and clear the request
    // before it can be checked.
    EXPECT_TRUE(window.window().dispatch_key_down({q, false}));
    EXPECT_EQ(field->content, "q");
    EXPECT_TRUE(window.window().needs_frame());
    window.key("r");  // through the test window, which draws when a frame is due
    // Reads the drawn text and not `content`, so it shows that a frame was built after the second
    // key.
    EXPECT_EQ(*window.text("field"), "qr");
}

}  // namespace
}  // namespace zanfold::ui

#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>

namespace zanfold::ui {
namespace {

// The widget turns Qt's events into the element layer's: presses and releases (a click), wheel
// notches as lines, dropped local files as paths, key presses as keystrokes.
TEST(WindowWidgetEvents, QtEventsBecomeElementEvents) {
    ui_test::qt_app();
    App app{std::make_unique<MemoryClipboard>(), true};
    // One log for all kinds of event, so the final comparison checks their order as well as their
    // content.
    std::vector<std::string> log;
    FocusHandle canvas = FocusHandle::create();
    WindowWidget widget(app, [&](Window&) {
        return div()
            .id("root")
            .size_full()
            .track_focus(canvas)
            .on_click([&](const ClickEvent&, EventContext&) { log.push_back("click"); })
            .on_mouse_down(
                MouseButton::Right,
                [&](const MouseDownEvent& e, EventContext&) {
                    log.push_back("right@" + std::to_string(int(e.position.x)) + (e.modifiers.shift ? "+shift" : ""));
                })
            .on_scroll_wheel([&](const ScrollWheelEvent& e, EventContext&) {
                // A wheel and a touchpad use the same listener; the flag tells whether the delta
                // counts lines or pixels.
                log.push_back(std::string(e.delta.in_lines ? "lines " : "pixels ") +
                              std::to_string(int(e.delta.delta.y)));
            })
            .on_drop([&](const DropEvent& e, EventContext&) { log.push_back("drop " + e.paths.at(0)); })
            .on_key_down(
                [&](const KeyDownEvent& e, EventContext&) { log.push_back("key " + e.keystroke.to_string()); });
    });
    widget.resize(300, 200);
    // Mouse events are matched against laid-out elements, so the size and a frame come before the
    // first of them.
    widget.window().build_frame({300, 200});
    widget.window().focus(canvas);
    QPointF at(40, 30);
    // Qt reports the buttons still held: the left one during the press and none at the release.
    // The two events at one point make a click.
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QApplication::sendEvent(&widget, &release);
    QMouseEvent right(QEvent::MouseButtonPress, at, at, Qt::RightButton, Qt::RightButton, Qt::ShiftModifier);
    QApplication::sendEvent(&widget, &right);
    // Qt counts a wheel notch as an angle of 120, so 240 is two notches and arrives as 2 lines.
    // There is no pixel delta to use.
    QWheelEvent notch(at, at, QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &notch);
    // Both deltas are set, and the pixel one wins: the log shows -7 pixels and nothing made from
    // the angle of -56.
    QWheelEvent touchpad(at, at, QPoint(0, -7), QPoint(0, -56), Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(&widget, &touchpad);
    QMimeData mime;
    // The space in the path shows that the listener gets a plain path and not the URL's encoded
    // form. The events hold a pointer to `mime`, so it has to outlive them.
    mime.setUrls({QUrl::fromLocalFile("/tmp/some project")});
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &enter);  // a drop goes to the widget that accepted the drag
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &drop);
    // The event has no text, as with Control held, so the keystroke is worked out from the key
    // code and the modifiers.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, QString());
    QApplication::sendEvent(&widget, &key);
    EXPECT_EQ(log, (std::vector<std::string>{"click", "right@40+shift", "lines 2", "pixels -7",
                                             "drop /tmp/some project", "key cmd-shift-o"}));
}

// X11 auto-repeat as release and press pairs that Qt leaves unmarked: the widget holds a release
// back for the auto-repeat delay, so a press of the same key within it makes the pair one repeat.
TEST(WindowWidgetEvents, AnUnmarkedReleaseAndPressPairIsOneAutoRepeat) {
    ui_test::qt_app();
    struct Case {
        const char* name;
        std::vector<std::string> steps;  // "press K", "release K", "repeat-release K", "mouse", "wait MS"
        std::vector<std::string> log;
    };
    // One millisecond short of the delay and exactly the delay, so the cases pin the boundary: a
    // release is still held back at the first and goes out at the second.
    const std::string wait_short = "wait " + std::to_string(kKeyRepeatDelayMs - 1);
    const std::string wait_delay = "wait " + std::to_string(kKeyRepeatDelayMs);
    // In the first case three presses give one "down" and two "held", as each release is taken
    // back by the press after it. In the second, the short wait and "wait 1" add up to the delay,
    // which lets the last release out.
    const Case cases[] = {
        {"unmarked pairs while space is held",
         {"press space", "release space", "press space", "release space", "press space", wait_short},
         {"down:space", "held:space", "held:space"}},
        {"the last release goes out after the delay",
         {"press space", "release space", "press space", "release space", wait_short, "wait 1"},
         {"down:space", "held:space", "up:space"}},
        {"a release with nothing after it", {"press space", "release space", wait_short}, {"down:space"}},
        {"a press after the delay is a new press",
         {"press space", "release space", wait_delay, "press space"},
         {"down:space", "up:space", "down:space"}},
        {"another key's press sends the release first",
         {"press space", "release space", "press z"},
         {"down:space", "up:space", "down:z"}},
        {"a mouse press sends the release first",
         {"press space", "release space", "mouse"},
         {"down:space", "up:space", "mouse"}},
        {"a release Qt marks as a repeat is dropped",
         {"press space", "repeat-release space", "repeat-press space", wait_delay},
         {"down:space", "held:space"}},
    };
    // A new application for each case brings new timers, so a release still held back at the end
    // of one case cannot reach the next.
    for (const Case& c : cases) {
        App app{std::make_unique<MemoryClipboard>(), true};
        std::vector<std::string> log;
        FocusHandle canvas = FocusHandle::create();
        WindowWidget widget(app, [&](Window&) {
            return div()
                .id("root")
                .size_full()
                .track_focus(canvas)
                .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, EventContext&) { log.push_back("mouse"); })
                .on_key_down([&](const KeyDownEvent& e, EventContext&) {
                    // Tells a repeat from a new press, which is the whole difference between the
                    // expected logs.
                    log.push_back(std::string(e.is_held ? "held:" : "down:") + e.keystroke.key);
                })
                .on_key_up([&](const KeyUpEvent& e, EventContext&) { log.push_back("up:" + e.keystroke.key); });
        });
        widget.resize(300, 200);
        widget.window().build_frame({300, 200});
        widget.window().focus(canvas);
        for (const std::string& step : c.steps) {
            const std::string verb = step.substr(0, step.find(' '));
            // For "mouse", which has no space, `find` gives `npos` and `npos + 1` wraps to 0, so
            // `arg` is the whole step; the mouse branch does not use it.
            const std::string arg = step.substr(step.find(' ') + 1);
            // Two keys are enough: anything other than "space" is sent as Z.
            const bool space = arg == "space";
            const int qt_key = space ? Qt::Key_Space : Qt::Key_Z;
            const QString typed = space ? QStringLiteral(" ") : QStringLiteral("z");
            if (verb == "wait") {
                // Moves the application's timers forward by hand, so the test does not sleep and
                // the one-millisecond boundary is exact.
                app.timers().advance(std::stoull(arg));
            } else if (verb == "mouse") {
                QPointF at(40, 30);
                // A press without its release is enough, as the listener records the button going
                // down.
                QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(&widget, &press);
            } else {
                // Searched anywhere in the verb, because "repeat-" may stand in front of it.
                const bool release = verb.find("release") != std::string::npos;
                // The last argument is Qt's auto-repeat flag. It is set for the "repeat-" steps
                // and clear for the plain ones, which imitate the unmarked pairs.
                QKeyEvent key(release ? QEvent::KeyRelease : QEvent::KeyPress, qt_key, Qt::NoModifier, typed,
                              verb.rfind("repeat-", 0) == 0);
                QApplication::sendEvent(&widget, &key);
            }
        }
        // Names the failing case, since all of them run in one test.
        EXPECT_EQ(log, c.log) << c.name;
    }
}

}  // namespace
}  // namespace zanfold::ui
