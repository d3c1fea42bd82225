/*
 * Checks how the monospace family is chosen, how the bundled faces reach Qt's font database, and
 * which families are offered to choose from. The chosen family is state shared by the whole
 * process: set_mono_family trims and stores a name, and mono_family and mono_family_fp read it
 * back. A test that depends on a certain family therefore sets it first, except the one that looks
 * at the initial value and has to run before the others.
 */
#include "views/fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/text.h"
#include "ui/text_system.h"

namespace fonts = zanfold::fonts;
namespace zlog = zanfold::log;

namespace {

class Fonts : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt allows one application object in a process, and its font database needs one, so the
        // suite makes it only when none exists.
        if (QGuiApplication::instance() == nullptr) {
            // QGuiApplication keeps references to argc and argv for as long as it lives, so they
            // are static.
            static int argc = 1;
            static char name[] = "fonts_tests";
            static char* argv[] = {name, nullptr};
            app_ = new QGuiApplication(argc, argv);
        }
    }
    static QGuiApplication* app_;
};

QGuiApplication* Fonts::app_ = nullptr;

// Works out the expected fingerprint from the name alone. The byte 0xFF never occurs in UTF-8, so
// it marks the end of the name without being mistaken for part of it.
std::uint64_t fingerprint_of(const std::string& name) { return zanfold::text::siphash13(name + "\xFF"); }

// Runs first in this program: the family's first value, then every change to it.
TEST_F(Fonts, MonoFamilyStartsAsIoskeleyAndIgnoresBlankNames) {
    EXPECT_EQ(fonts::mono_family(), "Ioskeley Mono");
    struct Case {
        std::string name;
        std::string family_after;
    };
    // The cases run in order and each starts from the family the one before left, so the blank
    // names are seen to keep Lilex. The last name loses a no-break space and an em space at its
    // ends but keeps the plain space inside.
    for (const Case& c : std::vector<Case>{
             {"  Lilex  ", "Lilex"},
             {"", "Lilex"},
             {"   ", "Lilex"},
             {"\xE3\x80\x80\t\n", "Lilex"},                   // only Unicode white space
             {"No Such Family 9000", "No Such Family 9000"},  // not checked against the fonts
             {"\xC2\xA0Ioskeley Mono\xE2\x80\x83", "Ioskeley Mono"},
         }) {
        fonts::set_mono_family(c.name);
        EXPECT_EQ(fonts::mono_family(), c.family_after) << "after \"" << c.name << "\"";
    }
}

TEST_F(Fonts, FingerprintFollowsTheFamilyName) {
    fonts::set_mono_family("Lilex");
    const std::uint64_t first = fonts::mono_family_fp();
    EXPECT_EQ(fonts::mono_family_fp(), first);
    EXPECT_EQ(first, fingerprint_of("Lilex"));
    fonts::set_mono_family("  Lilex ");
    EXPECT_EQ(fonts::mono_family_fp(), first);
    fonts::set_mono_family("Ioskeley Mono");
    EXPECT_NE(fonts::mono_family_fp(), first);
    // The literal does not go through fingerprint_of, so a change in siphash13 that moved both
    // sides of the earlier comparison would still show here.
    EXPECT_EQ(fonts::mono_family_fp(), 0x9f9cf46cb1c1b816ULL);
}

TEST_F(Fonts, BundledFacesReadBackFromTheFontDatabase) {
    const std::vector<fonts::FontFile> files = fonts::bundled_font_files();
    ASSERT_EQ(files.size(), 8u);
    for (const auto& file : files) EXPECT_FALSE(file.data.isEmpty()) << file.name << " is not embedded";
    zlog::ScopedCapture capture;
    fonts::register_fonts(*app_);
    EXPECT_TRUE(capture.with_message("failed to register bundled fonts").empty());
    for (const auto& event : capture.events()) EXPECT_NE(event.level, zlog::Level::Warn) << event.message;

    for (const fonts::BundledFont& font : fonts::kBundledFonts) {
        const QString family = QString::fromUtf8(font.family.data(), font.family.size());
        const QString style = QString::fromUtf8(font.style.data(), font.style.size());
        SCOPED_TRACE(std::string(font.file));
        ASSERT_TRUE(QFontDatabase::families().contains(family));
        EXPECT_TRUE(QFontDatabase::styles(family).contains(style))
            << QFontDatabase::styles(family).join(", ").toStdString();
        EXPECT_EQ(QFontDatabase::weight(family, style), font.weight);
        EXPECT_EQ(QFontDatabase::italic(family, style), font.italic);
        std::printf("registered: %s | %s | weight %d | italic %d\n", family.toUtf8().constData(),
                    style.toUtf8().constData(), QFontDatabase::weight(family, style),
                    QFontDatabase::italic(family, style) ? 1 : 0);
    }
}

// Code set in a family that no face here provides is drawn in the system's monospace face, so its
// columns still line up: "iiii" and "MMMM" are as wide as each other.
TEST_F(Fonts, AMissingFamilyFallsBackToTheSystemMonospaceFace) {
    fonts::register_fonts(*app_);
    const std::string system_mono = fonts::system_mono_family();
    ASSERT_FALSE(system_mono.empty());
    ASSERT_TRUE(QFontInfo(QFont(QString::fromStdString(system_mono))).fixedPitch()) << system_mono;
    const auto width_of = [](const std::string& text, const std::string& family) {
        zanfold::ui::ResolvedTextStyle style;
        style.family = family;
        style.size_px = 13;
        return zanfold::ui::ShapedText(text, style, std::nullopt).size().width;
    };
    for (const char* family : {"Menlo", "SF Mono", "Monaco", "No Such Family 9001", "Ioskeley Mono", "Lilex"}) {
        SCOPED_TRACE(family);
        fonts::set_mono_family(family);
        // QFontInfo tells which face was really matched, where QFont would only repeat the
        // requested name.
        const QFontInfo drawn(zanfold::ui::font_for([&] {
            zanfold::ui::ResolvedTextStyle style;
            style.family = fonts::mono_family();
            style.size_px = 13;
            return style;
        }()));
        // Whether Menlo or Monaco is installed depends on the machine, so the fallback is expected
        // only for absent families; the width check below holds for each family.
        if (!QFontDatabase::families().contains(family)) {
            EXPECT_EQ(drawn.family().toStdString(), system_mono);
            EXPECT_TRUE(drawn.fixedPitch()) << drawn.family().toStdString();
        }
        EXPECT_FLOAT_EQ(width_of("iiii", fonts::mono_family()), width_of("MMMM", fonts::mono_family()));
    }
    fonts::set_mono_family(fonts::kDefaultMonoFamily);
}

// The font choices: the bundled families first, then only fixed-pitch families installed here.
TEST_F(Fonts, OfferedFamiliesAreTheBundledAndTheInstalledMonospaceOnes) {
    fonts::register_fonts(*app_);
    const std::vector<std::string> offered = fonts::offered_families();
    ASSERT_GE(offered.size(), 2u);
    EXPECT_EQ(offered[0], "Ioskeley Mono");
    EXPECT_EQ(offered[1], "Lilex");
    const QStringList installed = QFontDatabase::families();
    for (std::size_t i = 0; i < offered.size(); ++i) {
        const QString name = QString::fromStdString(offered[i]);
        EXPECT_TRUE(installed.contains(name)) << offered[i];
        // The bundled faces do not all carry the fixed-pitch flag; every installed one offered does.
        if (i >= 2) {
            EXPECT_TRUE(QFontDatabase::isFixedPitch(name)) << offered[i];
        }
        // Once registered, the bundled families are also in Qt's list, so appending that list
        // unfiltered would offer them twice.
        EXPECT_EQ(std::count(offered.begin(), offered.end(), offered[i]), 1) << offered[i];
    }
    // A proportional family installed here is not offered.
    for (const QString& family : installed) {
        // Bundled families are left out by name because they are offered even without the
        // fixed-pitch flag.
        if (!QFontDatabase::isFixedPitch(family) && !family.startsWith("Ioskeley") && family != "Lilex") {
            EXPECT_EQ(std::count(offered.begin(), offered.end(), family.toStdString()), 0) << family.toStdString();
        }
    }
}

TEST_F(Fonts, RefusedOrMissingFilesAreNamedInOneWarning) {
    zlog::ScopedCapture capture;
    // The two files fail for different reasons, no data and data Qt cannot read, and both must end
    // up in one message, in the order given.
    fonts::register_font_files({{"missing.ttf", QByteArray()}, {"junk.ttf", QByteArray("not a font at all")}});
    const auto warnings = capture.with_message(
        "failed to register bundled fonts: not bundled with this build: missing.ttf; "
        "not a usable font: junk.ttf");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, zlog::Level::Warn);
    EXPECT_EQ(warnings[0].target, "zanfold::fonts");
    // An empty list counts as success, not as a failure to register.
    EXPECT_TRUE(fonts::add_fonts({}).has_value());
}

}  // namespace
