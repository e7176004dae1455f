#pragma once

// Runs an outside program for a test, without a shell: its standard input is a
// pipe the test holds open, its output and errors go to one pipe the test reads.
// The destructor kills a program still running and reaps it, so a failed
// assertion never leaves one behind.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn::proto::test {

class Child {
 public:
  // argv[0] is looked up in PATH unless it holds a '/'. The program is killed
  // when the test process ends, however it ends.
  explicit Child(std::vector<std::string> argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads output until `done(output so far)` holds; false at the deadline or when
  // the program closes its output first.
  bool read_until(const std::function<bool(std::string_view)>& done,
                  std::chrono::milliseconds timeout);
  // Closes its standard input, reads output to the end and reaps it: the exit
  // status, or no value when the deadline passes first.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  const std::string& output() const { return output_; }

 private:
  // One read of whatever is available within `until`; false at EOF or deadline.
  bool read_some(std::chrono::steady_clock::time_point until);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool eof_ = false;
  std::string output_;
};

// Runs a program to its end and returns its exit status and output.
struct RunResult {
  int status = -1;
  std::string output;
};
RunResult run(std::vector<std::string> argv,
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace qn::proto::test
