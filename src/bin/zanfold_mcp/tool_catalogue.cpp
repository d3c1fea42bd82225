/*
 * Turns constant tables of canvas tools into the JSON that describes them to clients, and checks
 * names against the same tables. Each row of kTools refers to an array of properties and carries a
 * Closing value that decides how its input schema ends. tool_specs walks the rows and has
 * input_schema build each schema. Since is_tool_name searches those rows too, a tool added to
 * kTools is both listed and accepted.
 */
#include "bin/zanfold_mcp/tool_catalogue.h"

#include <algorithm>
#include <array>
#include <span>

namespace zanfold::mcp {
namespace {

// `type` is a JSON Schema type name and is copied into the schema unchanged.
struct Property {
    const char* name;
    const char* type;
    const char* description;  // nullptr: the property carries no description
};

// How an input schema ends after `properties`.
enum class Closing {
    AllRequired,        // `required` lists every property, in order
    AllOptional,        // no closing member
    NoExtraProperties,  // `additionalProperties` = false
};

// `properties` only refers to its array, so that array must outlive the Tool; the ones below are
// namespace constants and last as long as the program.
struct Tool {
    const char* name;
    const char* description;
    std::span<const Property> properties;
    Closing closing;
};

constexpr std::array<Property, 1> kGetBlock{{
    {"id", "integer", "Block id from list_canvas"},
}};
// `path` and `source` are alternatives. The schema leaves all three optional, and the choice
// between them is told only in the description texts.
constexpr std::array<Property, 3> kAddCodeBlock{{
    {"path", "string", "Project-relative file path"},
    {"source", "string", "Raw code text (alternative to path)"},
    {"title", "string", "Title when using `source`"},
}};
constexpr std::array<Property, 3> kAddDiffBlock{{
    {"git_ref", "string", "uncommitted | staged | <sha> | <a>..<b>"},
    {"diff", "string", "Raw unified diff (alternative to git_ref)"},
    {"title", "string", nullptr},
}};
// The order here is also the order of `required`: target, anchor, body.
constexpr std::array<Property, 3> kAddComment{{
    {"target", "string", "Block title to annotate"},
    {"anchor", "string", "Verbatim code snippet, unique within the block"},
    {"body", "string", "Comment text"},
}};
// Coordinates are "number", which admits fractions, while the id is "integer".
constexpr std::array<Property, 3> kMoveBlock{{
    {"id", "integer", nullptr},
    {"x", "number", nullptr},
    {"y", "number", nullptr},
}};
constexpr std::array<Property, 3> kResizeBlock{{
    {"id", "integer", nullptr},
    {"w", "number", nullptr},
    {"h", "number", nullptr},
}};
constexpr std::array<Property, 1> kRemoveBlock{{
    {"id", "integer", nullptr},
}};

// The size must match the rows. One row too many doesn't compile, but one too few leaves a last
// Tool whose name is a null pointer, which the code below would read. Clients see the tools in
// this order.
constexpr std::array<Tool, 8> kTools{{
    {"list_canvas",
     "List all blocks currently on the Zanfold canvas (id, kind, title, position, size, comment count).",
     {},
     Closing::NoExtraProperties},
    {"get_block", "Get the full contents of one block by id: its source/diff text and any comments.", kGetBlock,
     Closing::AllRequired},
    {"add_code_block",
     "Open a code block on the canvas. Provide `path` (relative to project root, read from disk) OR raw "
     "`source` with an optional `title`.",
     kAddCodeBlock, Closing::AllOptional},
    {"add_diff_block",
     "Open a diff block. Provide `git_ref` (uncommitted | staged | <sha> | a..b) OR raw unified `diff` with an "
     "optional `title`.",
     kAddDiffBlock, Closing::AllOptional},
    {"add_comment",
     "Annotate a code anchor in an open block. `target` is the block title (e.g. file path). `anchor` is the "
     "LITERAL snippet to attach to (must appear exactly once in that block). `body` is the comment text.",
     kAddComment, Closing::AllRequired},
    {"move_block", "Move a block to world coordinates (x, y) \u2014 the top-left corner.", kMoveBlock,
     Closing::AllRequired},
    {"resize_block", "Resize a block to width w and height h (clamped to minimums).", kResizeBlock,
     Closing::AllRequired},
    {"remove_block", "Remove a block from the canvas by id.", kRemoveBlock, Closing::AllRequired},
}};

// For get_block this gives type "object", the one property id, and required ["id"]. For
// list_canvas, `properties` is an empty object and additionalProperties is false.
json input_schema(const Tool& tool) {
    json properties = json::object();
    json required = json::array();
    for (const Property& property : tool.properties) {
        json entry = json::object();
        entry["type"] = property.type;
        if (property.description != nullptr) entry["description"] = property.description;
        properties[property.name] = std::move(entry);
        // Collected for each tool, but used only when its closing is AllRequired.
        required.push_back(property.name);
    }
    json schema = json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // Without a default case, a compiler can warn when a new Closing value isn't handled here.
    switch (tool.closing) {
        case Closing::AllRequired: schema["required"] = std::move(required); break;
        case Closing::NoExtraProperties: schema["additionalProperties"] = false; break;
        case Closing::AllOptional: break;
    }
    return schema;
}

}  // namespace

json tool_specs() {
    json tools = json::array();
    for (const Tool& tool : kTools) {
        json entry = json::object();
        // ordered_json keeps keys in the order they are added, so this order is the one in the
        // output.
        entry["name"] = tool.name;
        entry["description"] = tool.description;
        entry["inputSchema"] = input_schema(tool);
        tools.push_back(std::move(entry));
    }
    return tools;
}

// Compares the text exactly, including case: "get_block" matches, "Get_Block" and "" don't.
bool is_tool_name(std::string_view name) {
    return std::any_of(kTools.begin(), kTools.end(), [&](const Tool& tool) { return name == tool.name; });
}

}  // namespace zanfold::mcp
