// tests/test_support.h: small helpers shared by the test programs (paths of the shared
// test data, whole-file reads and writes on real paths).
#pragma once
#include <string>

// Absolute path of a file under the shared test data folder.
std::string test_data_path(const std::string& rel);
// Whole file as bytes; empty when it cannot be read.
std::string test_read_file(const std::string& real_path);
// Writes bytes to a real path; true on success.
bool test_write_file(const std::string& real_path, const std::string& bytes);
// A fresh empty directory below the test's working directory.
std::string test_make_dir(const std::string& name);
