// A fresh temporary directory as the working directory, for tests of code
// that reads and writes files by name in the working directory.
#pragma once

#include <unistd.h>

#include <string>

#include "tests/support/child.h"

namespace ombrix::test {

// The working directory is the temporary directory for the life of the
// object; the old one comes back at the end.
struct temp_working_dir {
  temp_dir dir;
  std::string old;
  temp_working_dir() {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) old = buf;
    if (chdir(dir.path.c_str()) != 0) ADD_FAILURE_AT(__FILE__, __LINE__) << "chdir " << dir.path;
  }
  ~temp_working_dir() {
    if (!old.empty() && chdir(old.c_str()) != 0) ADD_FAILURE_AT(__FILE__, __LINE__) << "chdir back";
  }
  std::string file(const std::string &name) const { return dir.file(name); }
  // The shipped help texts, where F1 looks for them.
  void add_help_file() const {
    write_file(file("help.omb"), read_file(std::string(OMBRIX_SOURCE_DIR) + "/data/help.omb"));
  }
};

}  // namespace ombrix::test
