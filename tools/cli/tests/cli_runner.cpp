/*
 * Runs the binary named by VESK_CLI_BINARY as a child with three pipes. Standard input gets the
 * given text once and is then closed, and standard output and standard error are collected
 * together with poll until both close or the idle budget runs out. The child starts its own
 * session without a controlling terminal and is killed if its parent dies. status stays -1 unless
 * the child exits normally.
 */
#include "cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// 120000 ms, counted only over polls that saw nothing, so it limits idle time, not the whole run.
constexpr int kRunTimeoutMs = 120000;

}  // namespace

CliRun RunVesk(const std::vector<std::string> &args, const std::map<std::string, std::string> &environment,
               const std::string &input) {
  CliRun run;
  int in[2], out[2], err[2];
  // Every end is O_CLOEXEC; the dup2 copies in the child drop that flag, so only descriptors 0, 1
  // and 2 survive execv. A failed pipe returns the default run with status -1.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  std::vector<std::string> argv = {VESK_CLI_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> pointers;
  // The pointers point into argv's strings, which stay alive until execv replaces the child.
  for (std::string &a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // The child gets SIGKILL when the parent thread that forked it dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setsid();  // no controlling terminal
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // Unset before the loop, so an entry in environment can still set it.
    unsetenv("VESK_SERVER");
    for (const auto &[name, value] : environment) {
      // An empty value unsets the variable, so this function cannot give a variable an empty
      // value.
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    execv(pointers[0], pointers.data());
    // Reached only when execv fails. 127 is the usual shell status for a command that could not
    // run, and _exit skips the atexit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // The parent closes the child's ends, so it sees end of file once the child and its descendants
  // close theirs.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return run;
  }
  // The input is small: it fits the pipe.
  signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, a child that exits without reading makes write fail with EPIPE instead
  // of killing the test. The result of write is deliberately discarded.
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);

  // Both streams are polled together, so a child filling one pipe while the other is being drained
  // cannot deadlock.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&run.out, &run.err};
  int open = 2;
  int waited = 0;
  while (open > 0 && waited < kRunTimeoutMs) {
    const int ready = poll(fds, 2, 100);
    // Only empty 100 ms polls count toward the timeout; a failed poll, such as one hit by EINTR,
    // is retried without counting.
    if (ready == 0) waited += 100;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A finished stream has fd -1, which poll ignores and this loop skips.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Streams still open after the budget mean a stuck child; it is killed so waitpid cannot block
  // forever.
  if (open > 0) kill(pid, SIGKILL);
  for (pollfd &p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  // A child ended by a signal, including the SIGKILL above, leaves status at -1.
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}
