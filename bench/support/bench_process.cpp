/*
 * Runs one child program to its end for its wall time, peak memory and raw wait status, and picks
 * the middle of repeated timings. The parent feeds the child's standard input through a pipe and
 * closes it, so the child sees end of input, and only then reaps it. The clock starts before the
 * fork, so process start counts too.
 */
#include "bench/support/bench_process.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kxbench {

Run runProcess(const std::vector<std::string>& argv, const std::string& stdinText) {
  int in[2];
  if (pipe(in) != 0) return {0, 0, -1};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    FILE* null = fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  // Written in pieces: the shell reads while the text is longer than the pipe holds.
  for (size_t at = 0; at < stdinText.size();) {
    ssize_t n = write(in[1], stdinText.data() + at, stdinText.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(in[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss, status};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // The upper middle for an even count: 1, 2, 3, 4 gives 3. v must not be empty.
  return v[v.size() / 2];
}

}  // namespace kxbench
