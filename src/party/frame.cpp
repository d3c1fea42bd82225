/*
 * Turns relay payloads into frames and back. Reading runs in two steps: the field tables build the
 * frame, then the check looks inside a catalogue's models, which the tables leave as raw JSON. The
 * same list reader serves that check and callers who want the lists.
 */
#include "party/frame.h"

#include <fmt/format.h>

namespace zanfold::party {

namespace {

// How an unexpected value is named in an error text.
std::string describe(const json::Value& value) {
    using Kind = json::Value::Kind;
    switch (value.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return fmt::format("boolean `{}`", value.as_bool());
        case Kind::Unsigned: return fmt::format("integer `{}`", value.as_unsigned());
        case Kind::Signed: return fmt::format("integer `{}`", value.as_signed());
        case Kind::Float: {
            std::string digits = fmt::format("{}", value.as_float());
            // A whole number such as 3 may print without a point and look like an integer, so it
            // becomes "3.0"; "1e+20", "inf" and "nan" already hold a listed character.
            if (digits.find_first_of(".eEni") == std::string::npos) digits += ".0";
            return fmt::format("floating point `{}`", digits);
        }
        case Kind::String: return fmt::format("string \"{}\"", value.as_string());
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

}  // namespace

Result<Frame> read_frame(const json::Value& payload) {
    auto frame = json::from_value<Frame>(payload);
    if (!frame) return frame;
    auto checked = check_frame(frame.value());
    if (!checked) return fail(checked.error());
    return frame;
}

std::string write_frame(const Frame& frame) { return json::to_compact(frame); }

Result<void> check_frame(const Frame& frame) {
    if (const auto* catalog = std::get_if<Frame::ProviderCatalog>(&frame.value)) {
        // The lists are built only to prove the shape, then discarded; the frame keeps its raw
        // value.
        auto lists = read_model_lists(catalog->models);
        if (!lists) return fail(lists.error());
    }
    return ok();
}

json::Value model_lists_value(const std::vector<ModelList>& lists) {
    json::Value models = json::Value::object();
    for (const ModelList& list : lists) models.set(list.provider_id, json::to_value(list.models));
    return models;
}

Result<std::vector<ModelList>> read_model_lists(const json::Value& models) {
    // An array here gives "invalid type: sequence, expected a map".
    if (!models.is_object()) return fail(fmt::format("invalid type: {}, expected a map", describe(models)));
    std::vector<ModelList> lists;
    for (const auto& [provider_id, names] : models.as_object()) {
        auto read = json::from_value<std::vector<std::string>>(names);
        // The first bad entry fails the whole read, dropping the lists gathered so far.
        if (!read) return fail(read.error());
        lists.push_back({provider_id, std::move(read).value()});
    }
    return lists;
}

}  // namespace zanfold::party
