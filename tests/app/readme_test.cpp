// What README.md tells a new user, checked against the program: its MCP client configuration drives
// a running window through zanfold-mcp as the official SDK client runs it, and its key list is the
// binding table, key for key and place for place.
#include "support/app_test_support.h"
#include "support/mcp_sdk_client.h"

#include "actions/key_bindings.h"
#include "actions/shortcut_label.h"
#include "json/json.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <regex>
#include <sstream>

namespace zanfold::app {
namespace {

const std::string kReadme = ZANFOLD_SOURCE_DIR "/README.md";
const std::string kCatalogue = ZANFOLD_SOURCE_DIR "/tests/mcp/fixtures/tool_catalogue.json";

std::vector<std::string> readme_lines() {
    std::istringstream in(testing::read_file(kReadme));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Where a binding applies, in the README's words.
std::string where(const actions::BindingRow& row) {
    const std::pair<std::string_view, const char*> places[] = {
        {"", "everywhere"},
        {actions::kContextWorkspace, "canvas"},
        {actions::kContextPalette, "palette"},
        {actions::kContextCreator, "block creator"},
        {actions::kContextTextInput, "text field"},
        {actions::kContextTextInputMultiline, "multi-line field"},
        {actions::kContextChatComposer, "agent composer"},
        {actions::kContextCommentComposer, "comment editor"},
    };
    for (const auto& [context, words] : places) {
        if (context == row.context) return std::string(words) + (row.canvas_only ? ", not in a field" : "");
    }
    ADD_FAILURE() << "a context the README does not name: " << row.context;
    return "";
}

class Readme : public testing::WorkspaceFixture {};

// The indented rows after the "**Keys**" line: key, place and what it does, two or more blanks apart.
TEST_F(Readme, TheKeyListIsTheBindingTable) {
    const auto lines = readme_lines();
    auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("**Keys**"); });
    ASSERT_NE(at, lines.end()) << "no key list in the README";
    while (at != lines.end() && !at->starts_with("    ")) ++at;
    std::vector<std::string> listed;
    const std::regex columns("    (\\S+) {2,}(\\S.*?) {2,}(\\S.*)");
    for (; at != lines.end() && at->starts_with("    "); ++at) {
        std::smatch row;
        ASSERT_TRUE(std::regex_match(*at, row, columns)) << *at;
        listed.push_back(row[1].str() + " | " + row[2].str());
    }
    std::vector<std::string> bound;
    for (const actions::BindingRow& row : actions::kDefaultBindings)
        bound.push_back(actions::keystroke_label(row.keystroke) + " | " + where(row));
    EXPECT_EQ(listed, bound) << "the README lists the bindings in the table's order";
}

// The client configuration the README gives, run by the official SDK client with the README's command
// found on PATH, against this process's window.
TEST_F(Readme, TheMcpClientConfigurationDrivesARunningWindow) {
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty()) GTEST_SKIP() << "node is not installed, so the MCP SDK client cannot run";
    std::optional<json::Value> config;
    for (const std::string& line : readme_lines()) {
        if (line.find("\"mcpServers\"") == std::string::npos) continue;
        auto parsed = json::parse_value(std::string(text::trim_white_space(line)));
        ASSERT_TRUE(parsed) << line;
        config = std::move(parsed).value();
    }
    ASSERT_TRUE(config) << "no MCP client configuration in the README";
    const json::Value* server = config->find("mcpServers") ? config->find("mcpServers")->find("zanfold") : nullptr;
    ASSERT_TRUE(server && server->find("command") && server->find("command")->is_string());
    const std::string command = server->find("command")->as_string();
    ASSERT_TRUE(server->find("args") && server->find("args")->is_array() && server->find("args")->as_array().empty())
        << "the SDK client starts the command without arguments";

    // The installed program's name on PATH, as an installed tree has it.
    const std::filesystem::path bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(ZANFOLD_MCP_BIN, bin / command);
    testing::write_file(dir_.path() / "scenario.json", R"({"tools": ")" + kCatalogue + R"(", "steps": [
                            {"call": "list_canvas", "expect": {"isError": false, "json": {"blocks": []}}},
                            {"call": "add_code_block", "arguments": {"source": "int main() {}\n", "title": "main.cpp"},
                             "expect": {"isError": false, "json": {"id": "$any", "title": "main.cpp"}}}]})");

    auto ws = open();
    ASSERT_TRUE(ws->control_server);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", QString::fromStdString(bin.string()) + ":" + env.value("PATH"));
    env.insert("ZANFOLD_MCP_BIN", QString::fromStdString(command));
    env.insert("ZANFOLD_MCP_SCENARIO", QString::fromStdString((dir_.path() / "scenario.json").string()));
    env.remove("ZANFOLD_CONTROL_SOCK");  // the window's own socket under HOME, as the README says
    const testing::SdkClientRun client = testing::run_sdk_client(node, env);
    ASSERT_TRUE(client.finished);
    EXPECT_EQ(client.exit_code, 0) << client.out << client.err;
    EXPECT_EQ(client.out.find("FAIL"), std::string::npos) << client.out;
    ASSERT_EQ(ws->canvas().blocks().size(), 1u) << "the client's block reached the window";
    ws.reset();
}

}  // namespace
}  // namespace zanfold::app
