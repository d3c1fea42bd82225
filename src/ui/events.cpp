/*
 * Turns binding text into keystrokes and back, and tests a typed key against a binding. Parsing
 * strips modifiers from the front and normalizes what is left as the key name. Matching compares
 * names exactly, so a typed keystroke must use the same normalized names; `key_char` plays no part
 * in it.
 */
#include "ui/events.h"

#include <array>
#include <cctype>

namespace zanfold::ui {

namespace {

// Keys the binding syntax names by word; every other key is its printable character.
bool is_printable_symbol(std::string_view key) {
    return key.size() == 1 && std::isprint(static_cast<unsigned char>(key[0])) &&
           !std::isalnum(static_cast<unsigned char>(key[0]));
}

// Folds aliases and the case of one-character keys, so "cmd-O" parses like "cmd-o"; longer names
// keep their case.
std::string canonical_key(std::string_view key) {
    if (key == "plus") return "+";
    if (key == "return") return "enter";
    if (key == "esc") return "escape";
    std::string out(key);
    if (out.size() == 1) out[0] = char(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

}  // namespace

Result<Keystroke> Keystroke::parse(std::string_view source) {
    Keystroke keystroke;
    std::string_view rest = source;
    while (true) {
        std::size_t dash = rest.find('-');
        // A dash at the front or the end belongs to the key, not to a modifier: "cmd--" yields
        // cmd, then stops at "-".
        if (dash == std::string_view::npos || dash == 0 || dash + 1 >= rest.size()) break;
        std::string_view word = rest.substr(0, dash);
        Modifiers& m = keystroke.modifiers;
        // "cmd" and "ctrl" are one key on Linux: the Ctrl key.
        if (word == "cmd" || word == "ctrl" || word == "control") m.platform = m.control = true;
        else if (word == "alt") m.alt = true;
        else if (word == "shift") m.shift = true;
        else if (word == "fn") m.function = true;
        else return fail("unknown modifier `" + std::string(word) + "` in keystroke `" + std::string(source) + "`");
        rest = rest.substr(dash + 1);
    }
    if (rest.empty()) return fail("keystroke `" + std::string(source) + "` names no key");
    keystroke.key = canonical_key(rest);
    return keystroke;
}

bool Keystroke::matches(const Keystroke& typed) const {
    if (typed.key != key) return false;
    if (typed.modifiers == modifiers) return true;
    // A symbol typed with shift ("+" on most layouts) also matches a binding written without shift.
    if (typed.modifiers.shift && !modifiers.shift && is_printable_symbol(key)) {
        // Only shift is forgiven; the other modifiers must still agree. Letters and digits are
        // excluded, so shift-a does not fulfil "a".
        Modifiers without_shift = typed.modifiers;
        without_shift.shift = false;
        return without_shift == modifiers;
    }
    return false;
}

std::string Keystroke::to_string() const {
    std::string out;
    // Parsing sets both flags for either word, so "ctrl-a" comes back as "cmd-a".
    if (modifiers.platform) out += "cmd-";
    else if (modifiers.control) out += "ctrl-";
    if (modifiers.alt) out += "alt-";
    if (modifiers.shift) out += "shift-";
    if (modifiers.function) out += "fn-";
    out += key == "+" ? std::string("plus") : key;
    return out;
}

}  // namespace zanfold::ui
