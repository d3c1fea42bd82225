// The settings modal: its card for a window size, its sections and rows, the texts that tell
// where keys come from, the identity and font controls, the masked key field, and that nothing
// it is given reaches the canvas below.
#include "support/render_test_support.h"

#include "app/party_ops.h"
#include "app/render/settings.h"
#include "app/text_fields.h"
#include "chat/chat_client.h"
#include "model/global_state.h"
#include "model/providers.h"
#include "views/fonts.h"

#include <QFontDatabase>
#include <QImage>

#include <fstream>

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

using app::render::SettingsCard;

// The first text element below `root` that reads `text`.
const ui::Element* find_text(const ui::Element& root, std::string_view text) {
    if (root.own_text() == text) return &root;
    for (const ui::Element& child : root.child_elements()) {
        if (const ui::Element* found = find_text(child, text)) return found;
    }
    return nullptr;
}

// Every variable a key can come from, unset for the test.
struct CleanKeyEnv {
    ScopedEnv zanfold{"ZANFOLD_LLM_API_KEY", std::nullopt};
    ScopedEnv openai{"OPENAI_API_KEY", std::nullopt};
    ScopedEnv builtin{persist::kBuiltinProviderKeyEnv, std::nullopt};
    ScopedEnv generic{persist::kGenericKeyEnv, std::nullopt};
    ScopedEnv base_url{"ZANFOLD_LLM_BASE_URL", std::nullopt};
    ScopedEnv model{"ZANFOLD_LLM_MODEL", std::nullopt};
};

class SettingsModal : public RenderFixture {
protected:
    void write_settings(const std::string& json) {
        std::filesystem::create_directories(home_ / ".zanfold");
        std::ofstream(home_ / ".zanfold" / "state.json") << json;
    }
    // Opens a window of `size` with the modal showing both fields.
    void open_modal(ui::Size size = {1400, 900}) {
        open_window(true, size);
        ws->overlays().set_settings_open(true);
        ws->overlays().set_settings_key_input(ws->new_field(app::fields::FieldKind::SettingsKey));
        ws->overlays().set_settings_name_input(ws->new_field(app::fields::FieldKind::SettingsName, "Ada"));
        window->draw(true);
    }
    // Runs a palette command the way a person does: Ctrl+P, its name after ">", Enter.
    void run_palette_command(std::string_view command) {
        ASSERT_TRUE(window->key("cmd-p"));
        ASSERT_TRUE(window->type_text(">" + std::string(command)));
        ASSERT_TRUE(window->key("enter"));
        window->draw(true);
    }
    std::string flash_text() const {
        return ws->overlays().flash_message() ? std::string(ws->overlays().flash_message()->message.view()) : "";
    }
    std::string key_note() {
        const ui::Element* content = window->find("settings-content");
        return content ? content->child_elements()[2].text_content() : std::string();
    }
    const ui::Style& style_of(const ui::ElementId& id) {
        const ui::Element* element = window->find(id);
        EXPECT_NE(element, nullptr) << id.to_string();
        static const ui::Style none;
        return element ? element->style() : none;
    }

    CleanKeyEnv env_;
};

TEST(SettingsCardGeometry, FollowsTheWindowSize) {
    struct Case {
        ui::Size window;
        SettingsCard card;
    };
    const Case cases[] = {
        {{600, 900}, {14, 128, 572, 644, 520}},     // narrow: 28 px less than the window, at left 14
        {{648, 900}, {14, 128, 620, 644, 520}},     // from 648 on the full 620
        {{1400, 900}, {390, 128, 620, 644, 520}},   // centred
        {{1400, 300}, {390, 14, 620, 272, 148}},    // short: the content shrinks to H − 152
        {{1400, 150}, {390, 14, 620, 220, 96}},     // shorter: 96 at least, the card runs past the bottom
        {{1400, 2000}, {390, 678, 620, 644, 520}},  // tall: 520 at most
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::render::settings_card(c.window), c.card) << c.window.width << "x" << c.window.height;
    }
}

TEST_F(SettingsModal, CardSectionsAndRowsAsLaidOut) {
    write_settings(R"({"recent_projects":[],"active_provider":"work","providers":[
        {"id":"home","provider":"openrouter","model":"m-home"},
        {"id":"work","label":"Work","provider":"openai","model":"gpt-4o"}]})");
    open_modal({600, 300});
    EXPECT_EQ(window->find("settings-modal")->child_elements().size(), 2u);
    const ui::Bounds card = *window->bounds("settings-card");
    EXPECT_EQ(card, (ui::Bounds{{14, 14}, {572, 272}}));
    EXPECT_EQ(window->bounds("settings-content")->size.height, 148.0f);

    const ui::Element* content = window->find("settings-content");
    ASSERT_EQ(content->child_elements().size(), app::render::kSettingsSections.size());
    for (std::size_t i = 0; i < app::render::kSettingsSections.size(); ++i) {
        const std::string text = content->child_elements()[i].text_content();
        EXPECT_EQ(text.rfind(app::render::kSettingsSections[i], 0), 0u) << text;
    }
    // Providers: label or id, the active one marked, then the note.
    const std::string providers = content->child_elements()[1].text_content();
    EXPECT_NE(providers.find("\u25CB home"), std::string::npos) << providers;
    EXPECT_NE(providers.find("openrouter \u00B7 m-home"), std::string::npos);
    EXPECT_NE(providers.find("\u25CF Work"), std::string::npos);
    EXPECT_NE(providers.find(app::render::kProvidersNote), std::string::npos);
    // Value rows show their values (laid out with a height, not squeezed away).
    for (const std::string value : {std::string("gpt-4o"), std::string("0 files"), std::string("Dark")}) {
        const ui::Element* shown = find_text(*content, value);
        ASSERT_NE(shown, nullptr) << value;
        EXPECT_GT(shown->bounds().size.height, 10.0f) << value;
        EXPECT_GT(shown->bounds().size.width, 10.0f) << value;
    }
    const std::string appearance = content->child_elements()[5].text_content();
    EXPECT_NE(appearance.find("Dark"), std::string::npos);
    const std::string project = content->child_elements()[4].text_content();
    EXPECT_NE(project.find("0 files"), std::string::npos);
}

TEST_F(SettingsModal, WithoutProvidersTheBuiltInOneIsListedAndActive) {
    open_modal();
    const std::string providers = window->find("settings-content")->child_elements()[1].text_content();
    EXPECT_NE(providers.find("\u25CF " + std::string(persist::kBuiltinProviderLabel)), std::string::npos) << providers;
    EXPECT_EQ(providers.find("\u25CB "), std::string::npos);
}

TEST_F(SettingsModal, KeyRowTellsTheSourceTheChatClientUses) {
    struct Case {
        const char* name;
        std::optional<std::string> zanfold, openai, builtin;
        std::string settings;
        std::string row;
    };
    const std::string no_providers = R"({"recent_projects":[]})";
    const std::string keyed =
        R"({"recent_projects":[],"providers":[{"id":"mine","provider":"openai","model":"m","api_key":"pk"}]})";
    const Case cases[] = {
        {"first variable", "z", "o", std::nullopt, keyed, "\u2713 from ZANFOLD_LLM_API_KEY"},
        {"empty first variable", "", "o", std::nullopt, keyed, "\u2713 from OPENAI_API_KEY"},
        {"blank first variable is not a key", "   ", std::nullopt, std::nullopt, keyed,
         "\u2713 from provider \u201Cmine\u201D"},
        {"built-in provider's variable", std::nullopt, std::nullopt, "or", no_providers,
         "\u2713 from provider \u201Copenrouter\u201D"},
        {"nothing", std::nullopt, " ", std::nullopt, no_providers, "\u2717 no key configured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv zanfold("ZANFOLD_LLM_API_KEY", c.zanfold);
        ScopedEnv openai("OPENAI_API_KEY", c.openai);
        ScopedEnv builtin(persist::kBuiltinProviderKeyEnv, c.builtin);
        write_settings(c.settings);
        const llm::ResolvedKey key = llm::resolve_api_key();
        EXPECT_EQ(app::render::api_key_row_text(key), c.row);
        EXPECT_EQ(key.key, llm::api_key());  // the row and the requests agree
    }
    // The row as drawn.
    ScopedEnv openai("OPENAI_API_KEY", "o");
    open_modal();
    EXPECT_NE(window->find("settings-content")->child_elements()[0].text_content().find("from OPENAI_API_KEY"),
              std::string::npos);
}

TEST(SettingsTexts, EndpointHidesCredentials) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"https://openrouter.ai/api/v1", "https://openrouter.ai/api/v1"},
        {"https://user:token@host.example/v1", "https://host.example/v1"},
        {"https://token@host.example", "https://host.example"},
        {"http://a@b:pw@host:8080/v1?x=@y", "http://host:8080/v1?x=@y"},  // only the authority's user part
        {"https://host/v1/@me", "https://host/v1/@me"},
        {"not a url @ all", "not a url @ all"},
    };
    for (const Case& c : cases) EXPECT_EQ(app::render::endpoint_without_credentials(c.url), c.shown) << c.url;
}

TEST_F(SettingsModal, AgentKeyNoteChain) {
    struct Case {
        const char* name;
        std::optional<std::string> saved, builtin, generic;
        std::string note;
    };
    const Case cases[] = {
        {"saved long key shows its end only", "sk-or-v1-abcdefgh1234", "or", "ai",
         "a key ending \u20261234 is saved in the system keyring; saving replaces it"},
        {"saved short key shows nothing of it", "abcd1234", std::nullopt, std::nullopt,
         "a key is saved in the system keyring; saving replaces it"},
        {"blank saved key counts as none", "  ", "or", std::nullopt, "empty \u2192 falls back to $OPENROUTER_API_KEY"},
        {"the built-in provider's variable", std::nullopt, "or", "ai",
         "empty \u2192 falls back to $OPENROUTER_API_KEY"},
        {"the general variable", std::nullopt, std::nullopt, "ai", "empty \u2192 falls back to $AI_API_KEY"},
        // The agent's key is resolved from the first of the two that is set, even when blank.
        {"a blank first variable leaves no key", std::nullopt, "  ", "ai", std::string(app::render::kNoAgentKeyNote)},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::string(app::render::kNoAgentKeyNote)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv builtin(persist::kBuiltinProviderKeyEnv, c.builtin);
        ScopedEnv generic(persist::kGenericKeyEnv, c.generic);
        EXPECT_EQ(app::render::agent_key_note(c.saved), c.note);
    }
}

TEST(SettingsTexts, WrappedValueLines) {
    const std::string s52(52, 'a');
    const std::string dir40 = "/" + std::string(39, 'd');  // 40 characters
    struct Case {
        const char* name;
        std::string value;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"52 characters are one line", s52, {s52}},
        {"53 break after the last separator that fits",
         dir40 + "/x-y zzzzzzzzzz",  // 40 + "/x-" 3 + "y " 2 + 10 = 55
         {dir40 + "/x-y ", "zzzzzzzzzz"}},
        {"a line may be exactly 52", "/" + std::string(50, 'a') + "/b", {"/" + std::string(50, 'a') + "/", "b"}},
        {"no separator stays one line", std::string(60, 'b'), {std::string(60, 'b')}},
        {"a long piece keeps a line of its own",
         "/ab/" + std::string(60, 'c') + "/d",
         {"/ab/", std::string(60, 'c') + "/", "d"}},
        {"characters, not bytes",
         std::string(26, 'x') +
             [] {
                 std::string e;
                 for (int i = 0; i < 26; ++i) e += "\u00E9";
                 return e;
             }(),
         {std::string(26, 'x') +
          [] {
              std::string e;
              for (int i = 0; i < 26; ++i) e += "\u00E9";
              return e;
          }()}},
    };
    for (const Case& c : cases) EXPECT_EQ(app::render::wrap_value_lines(c.value), c.lines) << c.name;
}

TEST_F(SettingsModal, SwatchesMarkTheSavedColourAndStoreTheClickedOne) {
    open_modal();
    EXPECT_EQ(app::render::swatch_id(app::party_ops::kIdentityPalette[0]), "color-swatch-e06c75");
    EXPECT_EQ(app::render::swatch_id(0x0000ff), "color-swatch-ff");
    const views::Theme& t = ws->look().theme();
    // No settings: 0x61afef is current.
    for (const std::uint32_t color : app::party_ops::kIdentityPalette) {
        const ui::Style& style = style_of(app::render::swatch_id(color));
        const bool chosen = color == 0x61AFEF;
        EXPECT_EQ(style.border_widths.top, chosen ? 2.0f : 1.0f) << std::hex << color;
        EXPECT_EQ(style.border_color, chosen ? t[views::Slot::SelectedBorder] : t[views::Slot::Border])
            << std::hex << color;
    }
    write_settings(R"({"recent_projects":[],"display_name":"Ada","display_color":1193046})");  // 0x123456
    window->draw(true);
    for (const std::uint32_t color : app::party_ops::kIdentityPalette)
        EXPECT_EQ(style_of(app::render::swatch_id(color)).border_widths.top, 1.0f) << std::hex << color;

    // A blank name keeps the saved one; the swatch's colour is stored.
    ws->overlays().settings_name_input()->set_text("   ");
    ASSERT_TRUE(window->click(ui::ElementId(app::render::swatch_id(0x98C379))));
    auto saved = persist::load_global_state();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved.value().display_color, 0x98C379u);
    EXPECT_EQ(saved.value().display_name, "Ada");
    window->draw(true);
    EXPECT_EQ(style_of(app::render::swatch_id(0x98C379)).border_widths.top, 2.0f);

    // "Save" keeps the current colour and takes the typed name.
    ws->overlays().settings_name_input()->set_text("Grace");
    ASSERT_TRUE(window->click(ui::ElementId("settings-save-name")));
    saved = persist::load_global_state();
    EXPECT_EQ(saved.value().display_color, 0x98C379u);
    EXPECT_EQ(saved.value().display_name, "Grace");
}

TEST_F(SettingsModal, FontButtonsOfferTheFamiliesHereAndStoreTheClickedOne) {
    fonts::register_font_files(fonts::bundled_font_files());
    struct Restore {
        ~Restore() { fonts::set_mono_family(fonts::kDefaultMonoFamily); }
    } restore;
    fonts::set_mono_family("Lilex");
    open_modal();
    const views::Theme& t = ws->look().theme();
    const std::vector<std::string> offered = fonts::offered_families();
    const ui::Element* row = window->find(ui::ElementId("font-Lilex"));
    ASSERT_NE(row, nullptr);
    for (const std::string& family : offered) {
        const ui::ElementId id("font-" + family);
        const ui::Style& style = style_of(id);
        const bool chosen = family == "Lilex";
        EXPECT_EQ(style.border_color, chosen ? t[views::Slot::SelectedBorder] : t[views::Slot::Border]) << family;
        EXPECT_EQ(style.background, chosen ? t[views::Slot::Raised] : t[views::Slot::Canvas]) << family;
        EXPECT_EQ(style.text.color, chosen ? t[views::Slot::TextStrong] : t[views::Slot::TextSecondary]) << family;
        EXPECT_EQ(style.text.family, family);  // drawn in its own face, which is installed here
        EXPECT_EQ(window->text(id), family);
    }
    // Families of other systems that this one lacks are not offered.
    for (const char* absent : {"Menlo", "SF Mono", "Monaco", "Courier New"}) {
        if (!QFontDatabase::families().contains(absent)) {
            EXPECT_EQ(window->find(ui::ElementId("font-" + std::string(absent))), nullptr) << absent;
        }
    }

    window->scroll(window->center("settings-content"), ui::ScrollDelta{true, {0, -100}});  // to the bottom
    window->draw(true);
    ASSERT_TRUE(window->click(ui::ElementId("font-Ioskeley Mono")));
    EXPECT_EQ(fonts::mono_family(), "Ioskeley Mono");
    auto saved = persist::load_global_state();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved.value().font_family, "Ioskeley Mono");
    window->draw(true);
    EXPECT_EQ(style_of("font-Ioskeley Mono").border_color, t[views::Slot::SelectedBorder]);
    EXPECT_EQ(style_of("font-Lilex").border_color, t[views::Slot::Border]);

    fonts::set_mono_family("Fira Code");
    window->draw(true);
    for (const std::string& family : offered)
        EXPECT_EQ(style_of("font-" + family).border_color, t[views::Slot::Border]) << family;
}

TEST_F(SettingsModal, KeyFieldStartsEmptyIsMaskedAndNeverGivesItsTextAway) {
    open_modal();
    ws->look().set_agent_api_key("sk-saved-key-1234");
    ASSERT_TRUE(ws->overlays().settings_key_input()->content.empty());  // the saved key is not put into the field
    EXPECT_TRUE(ws->overlays().settings_key_input()->masked);

    ASSERT_TRUE(window->click(ui::ElementId("text-input", 1)));
    window->type_text("sk-new-secret");
    EXPECT_EQ(ws->overlays().settings_key_input()->content, "sk-new-secret");
    app_.clipboard().write_text("before");
    window->key("cmd-a");
    window->key("cmd-c");
    window->key("cmd-x");
    EXPECT_EQ(app_.clipboard().read_text(), "before");
    EXPECT_EQ(ws->overlays().settings_key_input()->content, "sk-new-secret");
    EXPECT_EQ(ws->overlays().settings_key_input()->text_for_range({0, 13}).first, "");
    window->draw(true);
    EXPECT_EQ(window->text(ui::ElementId("text-input", 1))->find("secret"), std::string::npos);
}

TEST_F(SettingsModal, PressesAndWheelTurnsStayInTheModal) {
    open_modal({1400, 300});
    show({code_at(1, {{10, 10}, 300, 200})}, {{0, 0}, 1.0f});
    ws->overlays().set_settings_open(true);
    window->draw(true);
    const blocks::Viewport before = ws->canvas().viewport();
    const ui::Bounds first_before = window->find("settings-content")->child_elements()[1].bounds();
    ASSERT_TRUE(window->scroll(window->center("settings-content"), ui::ScrollDelta{true, {0, -3}}));
    window->draw(true);
    EXPECT_EQ(ws->canvas().viewport(), before);
    EXPECT_LT(window->find("settings-content")->child_elements()[1].bounds().top(), first_before.top());

    window->mouse_down({100, 100});  // on the dim layer over the block
    window->mouse_up({100, 100});
    EXPECT_FALSE(ws->canvas().selected_block().has_value());
    EXPECT_TRUE(ws->overlays().settings_open());

    ASSERT_TRUE(window->click(ui::ElementId("settings-close")));
    EXPECT_FALSE(ws->overlays().settings_open());
    EXPECT_EQ(ws->overlays().settings_key_input(), nullptr);
    EXPECT_EQ(ws->overlays().settings_name_input(), nullptr);
    window->draw(true);
    EXPECT_EQ(window->find("settings-modal"), nullptr);
}

TEST_F(SettingsModal, ImageOverTheDimmedCanvas) {
    fonts::register_font_files(fonts::bundled_font_files());
    open_modal({1000, 800});
    show({code_at(1, {{10, 10}, 300, 200})}, {{0, 0}, 1.0f});
    ws->overlays().set_settings_open(true);
    window->draw(true);
    const QImage image = window->grab();
    const auto dir = std::filesystem::path(ZANFOLD_TEST_IMAGES_DIR);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(image.save(QString::fromStdString((dir / "settings-dark.png").string())));

    const views::Theme& t = ws->look().theme();
    const auto near = [](const QColor& seen, const Rgba& want) {
        const QColor w = ui::to_qcolor(want);
        return std::max({std::abs(seen.red() - w.red()), std::abs(seen.green() - w.green()),
                         std::abs(seen.blue() - w.blue())}) <= 2;
    };
    const float a = float(0x70) / 255.0f;
    const Rgba dimmed{t[views::Slot::Canvas].r * (1 - a), t[views::Slot::Canvas].g * (1 - a),
                      t[views::Slot::Canvas].b * (1 - a), 1};
    const ui::Bounds card = *window->bounds("settings-card");
    EXPECT_TRUE(near(image.pixelColor(int(card.left() - 6), int(card.top() + card.size.height / 2)), dimmed));
    EXPECT_TRUE(
        near(image.pixelColor(int(card.left() + card.size.width - 4), int(card.top() + 30)), t[views::Slot::Surface]));
    const ui::Bounds swatch = *window->bounds(ui::ElementId(app::render::swatch_id(0x61AFEF)));
    if (swatch.top() > card.top() && swatch.bottom() < card.bottom()) {
        EXPECT_TRUE(near(image.pixelColor(int(swatch.left() + 10), int(swatch.top())), t[views::Slot::SelectedBorder]));
        EXPECT_TRUE(near(image.pixelColor(int(swatch.left() + 10), int(swatch.top() + 10)), ui::rgb(0x61AFEF)));
    }
}

TEST_F(SettingsModal, ImageOfTheAppearanceSectionInTheLightTheme) {
    fonts::register_font_files(fonts::bundled_font_files());
    open_window(true, {900, 600});
    ws->look().use_theme(true);
    ws->overlays().set_settings_open(true);
    window->draw(true);
    window->scroll(window->center("settings-content"), ui::ScrollDelta{true, {0, -100}});
    window->draw(true);
    const QImage image = window->grab();
    const auto dir = std::filesystem::path(ZANFOLD_TEST_IMAGES_DIR);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(image.save(QString::fromStdString((dir / "settings-light-appearance.png").string())));
    const views::Theme& t = ws->look().theme();
    const ui::Bounds chosen = *window->bounds(ui::ElementId("font-Ioskeley Mono"));
    const ui::Bounds other = *window->bounds(ui::ElementId("font-Lilex"));
    const ui::Bounds content = *window->bounds("settings-content");
    ASSERT_TRUE(chosen.bottom() < content.bottom()) << "scrolled into view";
    EXPECT_EQ(image.pixelColor(int(chosen.left() + chosen.size.width / 2), int(chosen.top())),
              ui::to_qcolor(t[views::Slot::SelectedBorder]));
    EXPECT_EQ(image.pixelColor(int(other.left() + other.size.width / 2), int(other.top())),
              ui::to_qcolor(t[views::Slot::Border]));
    EXPECT_NE(find_text(*window->find("settings-content"), "Light"), nullptr);
}

// The key field never shows the saved key, so "Save" on a freshly opened modal must not take the
// empty field for "no key": the key stays saved until "Remove saved key" deletes it.
TEST_F(SettingsModal, AnEmptyKeyFieldKeepsTheSavedKeyAndRemovingDeletesIt) {
    const auto keyring = std::make_shared<secrets::MemoryStore>();
    secrets::use_process_store(keyring);
    open_window(true);
    run_palette_command("Open Settings");
    ASSERT_NE(window->find("settings-modal"), nullptr);
    EXPECT_EQ(window->find("settings-remove-api-key"), nullptr) << "nothing saved to remove yet";

    const std::string key = "sk-kept-across-saves-5678";
    ASSERT_TRUE(window->click(ui::ElementId("text-input", 1)));
    ASSERT_TRUE(window->type_text(key));
    ASSERT_TRUE(window->click(ui::ElementId("settings-save-api-key")));
    EXPECT_EQ(keyring->entries().at(persist::kAgentApiKeySlot), key);
    EXPECT_EQ(flash_text(), "Agent API key saved");
    ASSERT_TRUE(window->click(ui::ElementId("settings-close")));

    // Reopened (both commands that open it), the field is empty; "Save" keeps the key.
    for (const char* command : {"Open Settings", "Set Agent API Key\u2026"}) {
        SCOPED_TRACE(command);
        run_palette_command(command);
        ASSERT_NE(window->find("settings-modal"), nullptr);
        EXPECT_TRUE(ws->overlays().settings_key_input()->content.empty());
        ASSERT_TRUE(window->click(ui::ElementId("settings-save-api-key")));
        EXPECT_EQ(keyring->entries().count(persist::kAgentApiKeySlot), 1u);
        EXPECT_EQ(keyring->entries().at(persist::kAgentApiKeySlot), key);
        EXPECT_EQ(persist::load_global_state().value().agent_api_key, key);
        EXPECT_EQ(ws->look().agent_api_key(), key);
        EXPECT_EQ(flash_text(), "No key entered: the saved agent API key is kept");
        window->draw(true);
        EXPECT_NE(key_note().find("\u20265678 is saved in the system keyring"), std::string::npos) << key_note();
        ASSERT_TRUE(window->click(ui::ElementId("settings-close")));
    }

    run_palette_command("Open Settings");
    ASSERT_TRUE(window->click(ui::ElementId("settings-remove-api-key")));
    EXPECT_EQ(keyring->entries().count(persist::kAgentApiKeySlot), 0u);
    EXPECT_EQ(persist::load_global_state().value().agent_api_key, std::nullopt);
    EXPECT_EQ(ws->look().agent_api_key(), std::nullopt);
    EXPECT_EQ(flash_text(), "Saved agent API key removed");
    window->draw(true);
    EXPECT_EQ(window->find("settings-remove-api-key"), nullptr);
    EXPECT_NE(key_note().find(app::render::kNoAgentKeyNote), std::string::npos) << key_note();
}

// A keyring that answers but will not store (no collection to put the entry in): the key stays in
// this session's memory, never in state.json, the modal says so once under the field, and the
// theme, font and recent projects saved around it are all kept.
TEST_F(SettingsModal, AKeyringThatRefusesTheKeyCostsNoOtherSetting) {
    struct Restore {
        ~Restore() { fonts::set_mono_family(fonts::kDefaultMonoFamily); }
    } restore;
    fonts::register_font_files(fonts::bundled_font_files());
    const auto keyring = std::make_shared<secrets::MemoryStore>();
    keyring->fail_writes(true);
    secrets::use_process_store(keyring);
    ASSERT_TRUE(persist::record_project("/work/earlier-project"));
    open_window(true);
    run_palette_command("Open Settings");

    const std::string key = "sk-refused-by-keyring-9999";
    ASSERT_TRUE(window->click(ui::ElementId("text-input", 1)));
    ASSERT_TRUE(window->type_text(key));
    ASSERT_TRUE(window->click(ui::ElementId("settings-save-api-key")));
    EXPECT_EQ(flash_text(), "Agent API key kept for this session only: no keyring stored it");
    window->scroll(window->center("settings-content"), ui::ScrollDelta{true, {0, -100}});  // to the fonts
    window->draw(true);
    ASSERT_TRUE(window->click(ui::ElementId("font-Lilex")));
    EXPECT_EQ(flash_text(), "Font: Lilex");
    window->scroll(window->center("settings-content"), ui::ScrollDelta{true, {0, 100}});  // back to the key
    window->draw(true);
    run_palette_command("Change Theme: Light");
    EXPECT_EQ(flash_text(), "Theme: Light");
    window->draw(true);
    const std::string note = key_note();
    EXPECT_NE(note.find("\u20269999 is kept for this session only"), std::string::npos) << note;
    EXPECT_EQ(note.find("keyring;"), std::string::npos) << note;

    const std::string file = read_file(home_ / ".zanfold" / "state.json");
    EXPECT_EQ(file.find(key), std::string::npos) << file;
    auto saved = persist::load_global_state();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved.value().theme, persist::ThemeName::Light);
    EXPECT_EQ(saved.value().font_family, "Lilex");
    ASSERT_FALSE(saved.value().recent_projects.empty());
    EXPECT_EQ(saved.value().recent_projects.back(), "/work/earlier-project");
    EXPECT_EQ(saved.value().agent_api_key, key) << "this session still has the key";
    EXPECT_TRUE(keyring->entries().empty());

    // Other saves do not offer the key to the keyring again; saving it once more does.
    keyring->fail_writes(false);
    run_palette_command("Change Theme: Dark");
    EXPECT_TRUE(keyring->entries().empty());
    ASSERT_TRUE(window->click(ui::ElementId("text-input", 1)));
    ASSERT_TRUE(window->key("cmd-a"));
    ASSERT_TRUE(window->type_text(key));
    ASSERT_TRUE(window->click(ui::ElementId("settings-save-api-key")));
    EXPECT_EQ(flash_text(), "Agent API key saved");
    EXPECT_EQ(keyring->entries().at(persist::kAgentApiKeySlot), key);
    window->draw(true);
    EXPECT_NE(key_note().find("is saved in the system keyring"), std::string::npos) << key_note();
}

TEST(SettingsTexts, AgentKeyNoteSaysWhereTheKeyIsKept) {
    const std::string key = "sk-or-v1-abcdefgh1234";
    struct Case {
        persist::SecretPlace place;
        std::string note;
    };
    const Case cases[] = {
        {persist::SecretPlace::Keyring, "a key ending \u20261234 is saved in the system keyring; saving replaces it"},
        {persist::SecretPlace::ThisSession,
         "a key ending \u20261234 is kept for this session only: no keyring stored it"},
        {persist::SecretPlace::Nowhere, "a key ending \u20261234 is kept for this session only: no keyring stored it"},
        {persist::SecretPlace::SettingsFile,
         "a key ending \u20261234 stays in the settings file until a keyring stores it"},
    };
    for (const Case& c : cases) EXPECT_EQ(app::render::agent_key_note(key, c.place), c.note) << int(c.place);
}

// A theme change reaches every text field the window has open, not only the agent composers: the
// comment editor, the settings fields, the party dialog's fields and the palette.
TEST_F(SettingsModal, EveryOpenTextFieldFollowsTheTheme) {
    write_file(project_ / "notes.txt", "first line\nsecond line\nthird line\n");
    open_window(true);
    ASSERT_TRUE(window->key("cmd-p"));
    ASSERT_TRUE(window->type_text("notes.txt"));
    ASSERT_TRUE(window->key("enter"));
    window->draw(true);
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    const std::uint64_t block = ws->canvas().blocks()[0].id;

    // Select the first two lines with the pointer, then "+" in the header adds a comment and opens
    // its editor.
    (void)window->grab();  // the paint records where the rows went
    const views::TextLayout* layout = ws->canvas().layout_cache()->find(block);
    ASSERT_NE(layout, nullptr);
    const auto row_y = [&](int row) {
        return layout->origin.y + layout->top_inset + (row + 0.5f) * layout->line_height - layout->scroll;
    };
    window->mouse_down({layout->text_x + 1, row_y(0)});
    window->mouse_move({layout->text_x + 40, row_y(1)});
    window->mouse_up({layout->text_x + 40, row_y(1)});
    window->draw(true);
    ASSERT_TRUE(window->click(ui::ElementId("add-comment-btn", block)));
    window->draw(true);
    ASSERT_EQ(ws->comment_editors().comment_inputs().size(), 1u);
    const std::uint64_t comment = ws->comment_editors().comment_inputs().begin()->first;

    run_palette_command("Join Party\u2026");
    ASSERT_TRUE(ws->overlays().party_modal().has_value());
    run_palette_command("Open Settings");
    ASSERT_TRUE(ws->overlays().settings_open());
    run_palette_command("Change Theme: Light");
    ASSERT_TRUE(ws->look().is_light());

    const views::Theme light = views::Theme::light();
    const std::vector<std::pair<const char*, std::shared_ptr<views::TextInput>>> fields = {
        {"comment editor", ws->comment_editors().comment_inputs().at(comment)},
        {"settings key", ws->overlays().settings_key_input()},
        {"settings name", ws->overlays().settings_name_input()},
        {"party room", ws->overlays().party_modal()->room},
        {"party relay", ws->overlays().party_modal()->relay},
        {"party name", ws->overlays().party_modal()->name},
    };
    for (const auto& [name, field] : fields) {
        SCOPED_TRACE(name);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->theme, light);
    }
    // As drawn: the editor's box and the settings name field's text take the light colours.
    const ui::Element* editor = window->find(ui::ElementId("text-input", comment));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->style().background, light[views::Slot::Sunken]);
    EXPECT_EQ(editor->style().text.color, light[views::Slot::Text]);
    const ui::Element* name_field = window->find(ui::ElementId("text-input", 2));
    ASSERT_NE(name_field, nullptr);
    EXPECT_EQ(name_field->style().text.color, light[views::Slot::Text]);
}

}  // namespace
}  // namespace zanfold::testing
