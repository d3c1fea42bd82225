// The About dialog, a Qt message box built from the options table.
#include "about.h"

#include <QMessageBox>

#include <fmt/format.h>

#ifndef ZANFOLD_VERSION
#define ZANFOLD_VERSION "0.0.0"
#endif

namespace zanfold::about {

namespace {
QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Scans the table front to back and returns the first match; an unknown key gives an empty view,
// which would show as blank text. The view outlives the temporary array because the values point
// at string literals.
std::string_view option(std::string_view key) {
    for (const Option& entry : options()) {
        if (entry.key == key) return entry.value;
    }
    return {};
}
}  // namespace

std::string_view version() { return ZANFOLD_VERSION; }

std::array<Option, 3> options() {
    return {{{"ApplicationName", "Zanfold"}, {"ApplicationVersion", version()}, {"Version", "release"}}};
}

void show() {
    auto* box =
        new QMessageBox(QMessageBox::NoIcon, qt_text(kTitle), qt_text(option("ApplicationName")), QMessageBox::Ok);
    box->setObjectName("about-zanfold");
    // Nothing here keeps the pointer once show() returns, so the box has to delete itself when
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(
        QString::fromStdString(fmt::format("Version {} ({})", option("Version"), option("ApplicationVersion"))));
    box->setModal(false);
    box->show();
}

}  // namespace zanfold::about
