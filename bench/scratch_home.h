#pragma once
// A benchmark's scratch world: a temporary folder holding a home (HOME points there, so the
// settings and recent projects of the person running it stay untouched) and an empty project
// folder, with secrets kept in memory.

#include "model/secret_store.h"

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace zanfold::bench {

class ScratchHome {
public:
    ScratchHome() : home_(dir_.path().toStdString() + "/home"), project_(dir_.path().toStdString() + "/project") {
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(project_);
        ::setenv("HOME", home_.c_str(), 1);
        secrets::use_process_store(std::make_shared<secrets::MemoryStore>());
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& project() const { return project_; }

private:
    QTemporaryDir dir_;
    std::filesystem::path home_;
    std::filesystem::path project_;
};

}  // namespace zanfold::bench
