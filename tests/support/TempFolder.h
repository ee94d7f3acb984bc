// A fresh folder for one test, removed with everything in it at the end,
// and small helpers to put files there and read them back whole.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "runtime/Pellux/PelluxPC/Platform.h"

class TempFolder {
 public:
  TempFolder() {
    // A name nobody holds yet: creating the folder is the claim.
    std::random_device seed;
    std::mt19937_64 names(seed());
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "quillon-%012llx",
                    static_cast<unsigned long long>(names() & 0xFFFFFFFFFFFFull));
      if (std::filesystem::create_directory(base / name, error)) path_ = base / name;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

// The running case's own folder, the same in a death test's child: on
// Windows that child is a new process that repeats the case from its start,
// so the name comes from the environment it inherits, not from a fresh
// random draw. The parent removes it: the child ends without unwinding.
class CaseFolder {
 public:
  CaseFolder() {
    const char* run = platform::Environment("QUILLON_TEST_RUN");
    std::string token = run != nullptr ? run : "";
    if (token.empty()) {
      std::random_device seed;
      token = std::to_string(seed()) + "-" + std::to_string(seed());
      platform::SetEnvironment("QUILLON_TEST_RUN", token.c_str());
    }
    const ::testing::TestInfo* test =
        ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "quillon-" + token;
    if (test != nullptr) {
      name += std::string("-") + test->test_suite_name() + "." + test->name();
    }
    // Parameterised cases have "/" in their names: one folder, not a path.
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') c = '_';
    }
    std::error_code error;
    path_ = std::filesystem::temp_directory_path(error) / name;
    std::filesystem::create_directory(path_, error);
  }
  ~CaseFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  CaseFolder(const CaseFolder&) = delete;
  CaseFolder& operator=(const CaseFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}
