// Helpers for tests of code paths that end the process: the code runs in a
// forked child whose standard output and standard error are captured.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct ChildResult {
  bool exited = false;   // ended through exit()
  int status = -1;       // exit status when exited
  int signal = 0;        // terminating signal otherwise
  bool timed_out = false;
  std::string out;       // captured standard output
  std::string err;       // captured standard error
};

// Runs body in a forked child. If body returns, the child exits with 0.
ChildResult RunInChild(const std::function<void()> &body, double timeout_seconds = 30);

// Runs a program with arguments (argv[0] is the path), optionally in a
// working directory and with standard input from a string.
ChildResult RunProgram(const std::vector<std::string> &argv, const std::string &workdir = "",
                       double timeout_seconds = 60, const std::string &input = "");

// A fresh temporary directory, removed by the destructor.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string File(const std::string &name) const { return path + "/" + name; }
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);
