// Small helpers that let one test source run on every platform the program is built for: process
// id, environment variables, the temporary folder, the running test's name, reading and writing files.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testing_support {

inline int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// value nullptr: removes the variable.
inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
  SetEnvironmentVariableA(name, value);
#else
  if (value) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

// Points the program's temporary folder at `folder` (TMPDIR; TMP and TEMP on Windows).
inline void SetTempFolder(const std::string& folder) {
  SetEnv("TMPDIR", folder.c_str());
#ifdef _WIN32
  SetEnv("TMP", folder.c_str());
  SetEnv("TEMP", folder.c_str());
#endif
}

// "Suite.Test" of the running test, with the '/' of parameterised names made '_', so that it can name
// a folder or a key.
inline std::string CurrentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

// A path in the form the program writes its own paths: '/' between the parts on every platform.
inline std::string Generic(const std::filesystem::path& p) { return p.generic_string(); }

// A new, empty folder of this test's own under the temporary folder: `prefix` + a unique tail. ""
// when none could be made.
inline std::string MakeTempFolder(const std::string& prefix) {
  static int counter = 0;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + std::to_string(ProcessId()) + "-" + std::to_string(++counter);
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec) && !ec) return Generic(base / name);
  }
  return {};
}


// The bytes of the file at `path` ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `text` to `path` (created or replaced, bytes as given).
inline bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Waits up to `seconds` for a file to exist.
inline bool WaitForFile(const std::string& path, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!std::filesystem::exists(std::filesystem::path(path))) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace testing_support
