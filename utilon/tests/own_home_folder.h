#pragma once
// Gives each test process a home folder of its own, below the one it was
// given (or below the temporary folder), and removes it at the end.
//
// ctest runs every case of a program as a process of its own, several at
// once, all with the same TELVANA_HOME (or none, and then the shared program
// folder would be used); settings files and logs of one case must not be
// seen by another. The folder is chosen before main, ahead of the first call
// that fixes the home folder.
#include "utilon/home_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace telvana::utilon::testing {

class OwnHomeFolder : public ::testing::Environment {
public:
    OwnHomeFolder() {
        const char* given = std::getenv("TELVANA_HOME");
        const std::string parent = given && *given ? std::string(given) : ::testing::TempDir();
        ::setenv("TELVANA_HOME", (parent + "/home-" + std::to_string(::getpid())).c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(homeFolder(), ignored);
    }
};

inline ::testing::Environment* const ownHomeFolder = ::testing::AddGlobalTestEnvironment(new OwnHomeFolder);

} // namespace telvana::utilon::testing
