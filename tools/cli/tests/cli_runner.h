// Running the vesk program from tests: arguments, environment, standard input,
// and what it wrote to standard output and standard error. The program runs
// in a session of its own without a controlling terminal, as in CI, so a
// dialog can never wait for the person running the tests.
#ifndef VESK_CLI_TESTS_CLI_RUNNER_H
#define VESK_CLI_TESTS_CLI_RUNNER_H

#include <map>
#include <string>
#include <vector>

struct CliRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs VESK_CLI_BINARY with `args`. `environment` entries are set (an empty
// value unsets); VESK_SERVER is unset unless given. `input` goes to standard
// input, which is then closed.
CliRun RunVesk(const std::vector<std::string> &args, const std::map<std::string, std::string> &environment,
               const std::string &input = "");

#endif  // VESK_CLI_TESTS_CLI_RUNNER_H
