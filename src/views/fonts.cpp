#include "fonts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QFontDatabase>
#include <QGuiApplication>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/logging.h"
#include "base/text.h"

// The resource initialiser lives in the global namespace; calling it keeps the linker from
// dropping the embedded data out of the static library.
static void init_font_resources() { Q_INIT_RESOURCE(zanfold_fonts); }

namespace zanfold::fonts {

namespace {

constexpr std::string_view kLogTarget = "zanfold::fonts";

// The current monospace family, shared by every thread of the process.
struct MonoFamily {
    std::shared_mutex lock;
    std::string name{kDefaultMonoFamily};
};

MonoFamily& mono() {
    static MonoFamily family;
    return family;
}

bool has_font_database() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// When no installed or bundled face has the family, text set in it is drawn in the system's
// monospace face: without this the font database would fall back to a proportional one.
void substitute_when_missing(const std::string& family) {
    if (!has_font_database()) return;
    const QString name = text::to_qstring(family);
    if (QFontDatabase::families().contains(name)) return;
    const QString fallback = QString::fromStdString(system_mono_family());
    if (fallback.isEmpty() || fallback == name || QFont::substitutes(name).contains(fallback)) return;
    QFont::insertSubstitution(name, fallback);
}

}  // namespace

// ---- Bundled fonts --------------------------------------------------------------------------------

std::vector<FontFile> bundled_font_files() {
    init_font_resources();
    std::vector<FontFile> files;
    for (const BundledFont& font : kBundledFonts) {
        FontFile file{std::string(font.file), {}};
        QFile resource(QStringLiteral(":/fonts/") + QString::fromUtf8(font.file.data(), font.file.size()));
        if (resource.open(QIODevice::ReadOnly)) file.data = resource.readAll();
        files.push_back(std::move(file));
    }
    return files;
}

Result<void> add_fonts(const std::vector<FontFile>& files) {
    std::vector<std::string> missing;
    std::vector<std::string> refused;
    for (const FontFile& file : files) {
        if (file.data.isEmpty()) missing.push_back(file.name);
        else if (QFontDatabase::addApplicationFontFromData(file.data) < 0) refused.push_back(file.name);
    }
    std::vector<std::string> reasons;
    if (!missing.empty()) reasons.push_back(fmt::format("not bundled with this build: {}", fmt::join(missing, ", ")));
    if (!refused.empty()) reasons.push_back(fmt::format("not a usable font: {}", fmt::join(refused, ", ")));
    if (reasons.empty()) return ok();
    return fail(fmt::format("{}", fmt::join(reasons, "; ")));
}

void register_font_files(const std::vector<FontFile>& files) {
    const Result<void> added = add_fonts(files);
    if (!added) log::warn(kLogTarget, "failed to register bundled fonts: {}", added.error());
}

void register_fonts(const QGuiApplication&) {
    register_font_files(bundled_font_files());
    substitute_when_missing(mono_family());
}

std::vector<std::string> offered_families() {
    std::vector<std::string> out;
    for (const BundledFont& font : kBundledFonts) {
        if (std::find(out.begin(), out.end(), font.family) == out.end()) out.emplace_back(font.family);
    }
    if (!has_font_database()) return out;
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isPrivateFamily(family) || !QFontDatabase::isFixedPitch(family)) continue;
        std::string name = family.toStdString();
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
    return out;
}

std::string system_mono_family() {
    if (!has_font_database()) return {};
    // The system font is often a generic alias ("monospace"); the face it resolves to is a family.
    // It is resolved on a font of its own: the platform may keep the system font in a static whose
    // resolved face would then outlive the font machinery at exit.
    QFont probe(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    probe.setStyleHint(QFont::TypeWriter);
    return QFontInfo(probe).family().toStdString();
}

// ---- Monospace family -----------------------------------------------------------------------------

std::string mono_family() {
    std::shared_lock read(mono().lock);
    return mono().name;
}

void set_mono_family(std::string_view name) {
    const std::string_view trimmed = text::trim_white_space(name);
    if (trimmed.empty()) return;
    {
        std::unique_lock write(mono().lock);
        mono().name = std::string(trimmed);
    }
    substitute_when_missing(std::string(trimmed));
}

std::uint64_t mono_family_fp() {
    text::SipHasher13 hasher;
    hasher.write_str(mono_family());
    return hasher.finish();
}

}  // namespace zanfold::fonts
