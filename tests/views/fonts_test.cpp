#include "views/fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/text.h"

namespace fonts = zanfold::fonts;
namespace zlog = zanfold::log;

namespace {

class Fonts : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QGuiApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "fonts_tests";
            static char* argv[] = {name, nullptr};
            app_ = new QGuiApplication(argc, argv);
        }
    }
    static QGuiApplication* app_;
};

QGuiApplication* Fonts::app_ = nullptr;

std::uint64_t fingerprint_of(const std::string& name) { return zanfold::text::siphash13(name + "\xFF"); }

// Runs first in this program: the family's first value, then every change to it.
TEST_F(Fonts, MonoFamilyStartsAsIoskeleyAndIgnoresBlankNames) {
    EXPECT_EQ(fonts::mono_family(), "Ioskeley Mono");
    struct Case {
        std::string name;
        std::string family_after;
    };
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
    EXPECT_EQ(fonts::mono_family_fp(), 0x9f9cf46cb1c1b816ULL);
}

TEST_F(Fonts, BundledFacesReadBackFromTheFontDatabase) {
    const std::vector<fonts::FontFile> files = fonts::bundled_font_files();
    ASSERT_EQ(files.size(), 8u);
    zlog::ScopedCapture capture;
    fonts::register_fonts(*app_);
    for (const auto& file : files) {
        if (!file.data.isEmpty()) continue;
        // A build without the fonts folder still runs and says what is missing.
        const auto events = capture.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, zlog::Level::Warn);
        EXPECT_EQ(events[0].message.rfind("failed to register bundled fonts: not bundled with this build: ", 0), 0u)
            << events[0].message;
        GTEST_SKIP() << file.name << " is not embedded in this build (ZANFOLD_FONTS_DIR)";
    }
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

TEST_F(Fonts, RefusedOrMissingFilesAreNamedInOneWarning) {
    zlog::ScopedCapture capture;
    fonts::register_font_files({{"missing.ttf", QByteArray()}, {"junk.ttf", QByteArray("not a font at all")}});
    const auto warnings = capture.with_message(
        "failed to register bundled fonts: not bundled with this build: missing.ttf; "
        "not a usable font: junk.ttf");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, zlog::Level::Warn);
    EXPECT_EQ(warnings[0].target, "zanfold::fonts");
    EXPECT_TRUE(fonts::add_fonts({}).has_value());
}

}  // namespace
