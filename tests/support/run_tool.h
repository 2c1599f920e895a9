// A command-line tool as a child process: its exit status and what it wrote
// on standard output and standard error.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

struct ToolRun {
  int exit = -1;  // exit status, or -1 when killed after the time limit
  std::string out;
  std::string err;
};

// Runs the program at path with the arguments, with env ("NAME=value")
// added to the environment; kills it after timeoutMs.
inline ToolRun runTool(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                       const std::vector<std::string>& env = {}) {
  ToolRun r;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  // Everything the child needs is made before the fork: the test process
  // has other threads, so the child may only call what is safe after fork.
  std::string path = program;
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  argv.push_back(&path[0]);
  for (std::string& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (std::string& e : envCopy) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool outOpen = true, errOpen = true, killed = false;
  while (outOpen || errOpen) {
    pollfd p[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(p, 2, left) < 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return r;
}
