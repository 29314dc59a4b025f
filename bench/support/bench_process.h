// Running a program to its end for a benchmark (the sqlite3 shell, the demo
// generator), and the median of repeated timings.
#pragma once

#include <string>
#include <vector>

namespace kxbench {

struct Run {
  double seconds = 0;
  long peakKiB = 0;  // peak resident set of the child
  int status = 0;
};

// Runs argv to its end with stdinText on its standard input and its standard
// output to /dev/null; wall time and peak memory.
Run runProcess(const std::vector<std::string>& argv, const std::string& stdinText = "");

double median(std::vector<double> v);

}  // namespace kxbench
