// A fresh folder for one test, under $TUVREL_TEST_TMP (set by CTest) or gtest's temp folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

// Creates <root>/<Prefix>XXXXXX and returns its path; throws when it cannot be made.
inline std::string MakeTestTempDir(const std::string& Prefix) {
    std::string Root = ::testing::TempDir();
    if (const char* T = std::getenv("TUVREL_TEST_TMP"); T && *T) Root = T;
    std::filesystem::create_directories(Root);
    std::string Pattern = (std::filesystem::path(Root) / (Prefix + "XXXXXX")).string();
    if (!mkdtemp(Pattern.data())) throw std::runtime_error("cannot make a test folder under " + Root);
    return Pattern;
}

namespace test_support {

// A file's bytes, "" when it cannot be read.
inline std::string ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// Writes Text as the whole of the file at Path.
inline void WriteFile(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
}

} // namespace test_support
