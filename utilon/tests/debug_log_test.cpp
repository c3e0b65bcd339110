// Debug logs in the home folder.
#include "utilon/debug_log.h"
#include "utilon/home_folder.h"
#include "utilon/tests/own_home_folder.h"

#include "testsupport/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using telvana::utilon::homeFolder;
namespace fs = std::filesystem;

namespace {

using telvana::testsupport::writeFileText;

using telvana::testsupport::readFileText;

mode_t permissions(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

} // namespace

// One test: what the first call of the process does can be seen only once.
TEST(GlobalDebugLog, StartsFreshEachRunAndAppendsTextsWhole) {
    const std::string log = homeFolder() + "/GLBDBG.TXT";
    writeFileText(log, "left over from an earlier run\n");

    ASSERT_TRUE(GlbOutputDebugString("first"));
    ASSERT_TRUE(GlbOutputDebugString(" second\n"));
    EXPECT_EQ(readFileText(log), "first second\n");
    EXPECT_EQ(permissions(log), 0600u);
    EXPECT_FALSE(GlbOutputDebugString(nullptr));

    // Texts from several threads each arrive whole.
    fs::remove(log);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                GlbOutputDebugString(("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n").c_str());
        });
    for (auto& thread : threads) thread.join();
    std::istringstream lines(readFileText(log));
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) seen.insert(line);
    EXPECT_EQ(seen.size(), 800u);
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(seen.count("thread " + std::to_string(t) + " line 199")) << t;

    // A link planted at the log's name is not followed.
    const std::string victim = homeFolder() + "/victim.txt";
    writeFileText(victim, "precious");
    fs::remove(log);
    fs::create_symlink(victim, log);
    EXPECT_FALSE(GlbOutputDebugString("overwrite?"));
    EXPECT_EQ(readFileText(victim), "precious");
    fs::remove(log);
}

TEST(NamedLogFile, CreatesEmptiesAndAppendsInTheHomeFolder) {
    const std::string path = homeFolder() + "/scan.log";
    writeFileText(path, "old contents");
    ASSERT_TRUE(LogFileCreate("scan.log"));
    EXPECT_EQ(readFileText(path), "");
    ASSERT_TRUE(LogFileAppend("scan.log", "one"));
    ASSERT_TRUE(LogFileAppend("scan.log", "two\n"));
    EXPECT_EQ(readFileText(path), "onetwo\n");

    fs::remove(path);
    ASSERT_TRUE(LogFileAppend("scan.log", "created by append"));
    EXPECT_EQ(readFileText(path), "created by append");
    EXPECT_EQ(permissions(path), 0600u);
}

TEST(NamedLogFile, RefusesNamesThatLeaveTheHomeFolder) {
    for (const char* name : {"../escape.log", "sub/file.log", "/tmp/abs.log", "", ".", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(LogFileCreate(name));
        EXPECT_FALSE(LogFileAppend(name, "text"));
    }
    EXPECT_FALSE(fs::exists(fs::path(homeFolder()).parent_path() / "escape.log"));
    EXPECT_FALSE(LogFileCreate(nullptr));
    EXPECT_FALSE(LogFileAppend("ok.log", nullptr));
    EXPECT_FALSE(LogFileAppend(nullptr, "text"));
}
