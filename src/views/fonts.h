// The bundled monospace fonts and the process-wide monospace family.
//
// Eight TrueType files (Ioskeley Mono and Lilex, four styles each) are compiled into the program
// as Qt resources and registered with the font database at start-up. `mono_family()` names the
// family that all monospace text is set in; the views key their shaped lines on its fingerprint.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>

#include "base/result.h"

class QGuiApplication;

namespace zanfold::fonts {

// ---- Bundled fonts --------------------------------------------------------------------------------

// One bundled font file and the face it holds.
struct BundledFont {
    std::string_view file;  // file name, also its name under the ":/fonts/" resource folder
    std::string_view family;
    std::string_view style;
    int weight;  // 400 regular, 700 bold
    bool italic;
};

// The bundled fonts in the order they are registered.
inline constexpr std::array<BundledFont, 8> kBundledFonts{{
    {"IoskeleyMono-Regular.ttf", "Ioskeley Mono", "Regular", 400, false},
    {"IoskeleyMono-Italic.ttf", "Ioskeley Mono", "Italic", 400, true},
    {"IoskeleyMono-Bold.ttf", "Ioskeley Mono", "Bold", 700, false},
    {"IoskeleyMono-BoldItalic.ttf", "Ioskeley Mono", "Bold Italic", 700, true},
    {"Lilex-Regular.ttf", "Lilex", "Regular", 400, false},
    {"Lilex-Italic.ttf", "Lilex", "Italic", 400, true},
    {"Lilex-Bold.ttf", "Lilex", "Bold", 700, false},
    {"Lilex-BoldItalic.ttf", "Lilex", "Bold Italic", 700, true},
}};

// A font file's name and contents, ready to hand to the font database.
struct FontFile {
    std::string name;
    QByteArray data;
};

// Adds the bundled fonts to the application's font database (call once, after the application
// object exists and before the first window opens). On failure logs the warning
// "failed to register bundled fonts: {}" with the reason, and the program goes on without them
// (the current family then falls back to the system's monospace face).
void register_fonts(const QGuiApplication& app);

// The bundled font files in registration order (empty data for a file the build did not embed).
std::vector<FontFile> bundled_font_files();

// Adds the files to the font database and logs the warning above when that fails.
void register_font_files(const std::vector<FontFile>& files);

// Adds each file to the font database in order; fails naming every file that is empty or that
// the database refused (the others are still added).
Result<void> add_fonts(const std::vector<FontFile>& files);

// The families the user may choose for code: the bundled ones, then the fixed-pitch families
// installed here (no family of another system that this one lacks).
std::vector<std::string> offered_families();
// The face the system resolves its monospace font to ("DejaVu Sans Mono"); empty without an
// application object.
std::string system_mono_family();

// ---- Monospace family -----------------------------------------------------------------------------

// The default monospace family.
inline constexpr std::string_view kDefaultMonoFamily = "Ioskeley Mono";

// A copy of the current monospace family name ("Ioskeley Mono" until changed).
std::string mono_family();
// Makes the name, trimmed of Unicode white space, the current family; a blank name changes
// nothing. The name is not checked against the installed fonts; when no face has it, text in it
// is drawn in `system_mono_family()`, never in a proportional face.
void set_mono_family(std::string_view name);
// Fingerprint of the current family: SipHash-1-3, keys zero, over the name's bytes and 0xFF.
std::uint64_t mono_family_fp();

}  // namespace zanfold::fonts
