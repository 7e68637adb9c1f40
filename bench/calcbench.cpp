// calcbench: runs the calculation program on a generated data set and
// reports wall time per sweep, peak memory and the time spent outside the
// sweeps (start-up, loading, initial model and the final save).
//
//   calcbench <quarnel> <data file> <Rank> <MaxIter> [<memory Mb>]
//
// The program's ITER lines are timed as they arrive: the sweeps take the
// time from the first line to the last (plus one sweep's share for sweep 0),
// everything else counts as outside.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <quarnel> <data file> <Rank> <MaxIter> [<memory Mb>]\n", argv[0]);
    return 2;
  }
  std::string mem = argc > 5 ? argv[5] : "1024";
  int out[2];
  if (pipe(out) != 0) return 1;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(argv[1], argv[1], argv[2], argv[3], "0", argv[4], "0", "0", "1", mem.c_str(), "1", "bench-res.dat",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE *in = fdopen(out[0], "r");
  std::vector<double> stamps;
  std::string last;
  char line[4096];
  while (std::fgets(line, sizeof line, in)) {
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (std::strncmp(line, "ITER[", 5) == 0) {
      stamps.push_back(t);
      last = line;
    } else {
      std::fputs(line, stdout);
    }
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || stamps.size() < 2) {
    std::fprintf(stderr, "calcbench: the run failed (status %d, %zu sweeps)\n", status, stamps.size());
    return 1;
  }
  double perSweep = (stamps.back() - stamps.front()) / static_cast<double>(stamps.size() - 1);
  double sweeps = perSweep * static_cast<double>(stamps.size());
  std::printf("sweeps: %zu\n", stamps.size());
  std::printf("wall time per sweep: %.4f s\n", perSweep);
  std::printf("peak memory: %.1f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  std::printf("total wall time: %.3f s\n", total);
  std::printf("outside the sweeps (load, start, saves at the end): %.3f s\n", total - sweeps);
  std::printf("last line: %s", last.c_str());
  return 0;
}
