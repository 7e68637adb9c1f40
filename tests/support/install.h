// Installs the build into a scratch prefix for a test, as a user's
// `cmake --install` does, but leaves the build folder's install manifests
// as they were: install_manifest.txt is the list a user keeps to uninstall
// the real install. Header-only, for the GoogleTest and the QtTest
// programs alike.
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

// The contents of a file, or its absence, put back as they were when the
// scope ends.
struct KeptAsItWas {
  std::string path;
  std::optional<std::string> contents;
  explicit KeptAsItWas(std::string p) : path(std::move(p)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream s;
    s << in.rdbuf();
    contents = s.str();
  }
  ~KeptAsItWas() {
    if (contents)
      std::ofstream(path, std::ios::binary | std::ios::trunc) << *contents;
    else
      std::filesystem::remove(path);
  }
  KeptAsItWas(const KeptAsItWas &) = delete;
  KeptAsItWas &operator=(const KeptAsItWas &) = delete;
};

// Installs the build folder build into prefix with the cmake program
// cmake, and returns cmake's exit status (-1 where it did not run to its
// end), its output and errors in *log. The build's one install component,
// into which every install rule of the project goes, is installed by
// name: cmake then writes the list of what it installed to
// install_manifest_Unspecified.txt, never to install_manifest.txt, and
// that file is put back as it was found. Installs of one build wait for
// each other (a lock on its folder), so that each finds it as it was.
inline int InstallBuild(const std::string &cmake, const std::string &build, const std::string &prefix,
                        std::string *log) {
  log->clear();
  const int folder = open(build.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || flock(folder, LOCK_EX) != 0) {
    if (folder >= 0) close(folder);
    return -1;
  }
  int status = -1;
  {
    const KeptAsItWas manifest(build + "/install_manifest_Unspecified.txt");
    int out[2];
    if (pipe(out) == 0) {
      const pid_t pid = fork();
      if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        execlp(cmake.c_str(), cmake.c_str(), "--install", build.c_str(), "--prefix", prefix.c_str(), "--component",
               "Unspecified", static_cast<char *>(nullptr));
        _exit(127);
      }
      close(out[1]);
      char buf[4096];
      for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) log->append(buf, static_cast<size_t>(n));
      close(out[0]);
      int wstatus = 0;
      if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
    }
  }
  close(folder);  // and with it the lock
  return status;
}
