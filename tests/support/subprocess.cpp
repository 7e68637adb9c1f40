/*
 * Runs a function or an external program in a forked child and captures its output. RunInChild and
 * RunProgram both create pipes, fork, and redirect the child's standard streams. Both then pass
 * the parent's pipe ends to Collect, which polls until the output pipes close or the deadline
 * passes, feeds standard input meanwhile, and then reaps the child. TempDir and the file helpers
 * give tests a scratch folder and whole-file input and output.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Collects both pipes until the child closes them or the deadline passes,
// then reaps the child.
ChildResult Collect(pid_t pid, int out_fd, int err_fd, int in_fd, const std::string &input,
                    double timeout_seconds) {
  ChildResult r;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
  size_t written = 0;
  // With no input the child's standard input is closed at once, so it reads end-of-file instead of
  // waiting.
  if (in_fd >= 0 && input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    auto now = std::chrono::steady_clock::now();
    // Once the deadline passes the child is killed and the loop stops; the waitpid below then
    // reaps it, so signal reports SIGKILL.
    if (now >= deadline) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    pollfd fds[3];
    int nf = 0;
    if (out_open) fds[nf++] = {out_fd, POLLIN, 0};
    if (err_open) fds[nf++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[nf++] = {in_fd, POLLOUT, 0};
    int rc = poll(fds, nf, ms);
    // A failed poll, for example after a signal interrupts it, is retried; the deadline check
    // still bounds the loop.
    if (rc < 0) continue;
    for (int i = 0; i < nf; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Standard input closes after a write error or once all input is written, so the child
        // sees end-of-file.
        if (w < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      // A read of 0 (end of file) or a failed read marks that stream closed.
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (fds[i].fd == out_fd ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        (fds[i].fd == out_fd ? out_open : err_open) = false;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_fd);
  close(err_fd);
  int st = 0;
  // Blocks until the child ends; after a timeout this follows the SIGKILL.
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) {
    r.exited = true;
    r.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    r.signal = WTERMSIG(st);
  }
  return r;
}

}  // namespace

ChildResult RunInChild(const std::function<void()> &body, double timeout_seconds) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  // Flushing before the fork keeps buffered parent output from being written a second time by the
  // child.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    body();
    std::fflush(nullptr);
    // _exit skips the copied process's exit handlers and does not flush stdio, hence the fflush
    // just before.
    _exit(0);
  }
  close(out[1]);
  close(err[1]);
  return Collect(pid, out[0], err[0], -1, "", timeout_seconds);
}

ChildResult RunProgram(const std::vector<std::string> &argv, const std::string &workdir,
                       double timeout_seconds, const std::string &input) {
  int out[2], err[2], in[2];
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // Exit status 126 means the chdir failed and 127 means the exec failed, so callers can tell
    // the two apart.
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // With SIGPIPE ignored, writing to a child that has exited fails with an error instead of
  // killing the test process. This setting stays for the whole process.
  signal(SIGPIPE, SIG_IGN);
  return Collect(pid, out[0], err[0], in[1], input, timeout_seconds);
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarnel-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX suffix in place, which works because std::string::data() is
  // writable.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path, ec);
}

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string &path, const std::string &content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}
