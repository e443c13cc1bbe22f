/*
 * Starts a server binary as a child process with its stdin, stdout and stderr on pipes, so a test
 * can talk to it line by line. The constructor builds the child's argv and environment, spawns it,
 * keeps only the parent ends of the pipes, and starts a pump thread. The pump reads stdout into a
 * line buffer and stderr into a text, under one mutex, and wakes waiters through one condition
 * variable. send() and send_raw() write to the non-blocking stdin against a deadline, while
 * read_line(), stderr_text_once() and wait_exit() wait on the buffered output. The destructor
 * kills a child that was not yet reaped, then stops and joins the pump before closing the read
 * ends.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "ignore_sigpipe.hpp"
#include "mock_platform.hpp"

extern char** environ;

namespace qeltest {
namespace {

using Clock = std::chrono::steady_clock;

// Total time write_all gives the child to make room in a full stdin pipe before it throws, so a
// child that stops reading cannot hang the test.
constexpr int kWriteTimeoutMs = 10000;

// Settings of the sanitizer runtimes travel into a clean environment, so a
// sanitized server binary behaves as the test run asked.
constexpr std::array kPassedThrough = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "MSAN_OPTIONS"};

// A non-empty environment variable wins over the compile-time default; an empty one falls through
// to the macro, and with neither the call throws.
std::string default_binary() {
  // The benchmarks measure whichever binary the environment names (a
  // release build, or another revision for an A/B run).
  if (const char* named = std::getenv("QELKIT_MCP_BINARY"); named && *named) return named;
#ifdef QELKIT_MCP_BINARY
  return QELKIT_MCP_BINARY;
#else
  throw std::runtime_error("no server binary: set ServerProcess::Options::binary");
#endif
}

// With clean_env, only PATH (with a fallback list when it is unset) and the sanitizer settings
// pass through; otherwise the whole environment is copied. options.env is applied last either way,
// so for_mock's HOME replaces an inherited one.
std::map<std::string, std::string> child_environment(const ServerProcess::Options& options) {
  std::map<std::string, std::string> env;
  if (options.clean_env) {
    const char* path = std::getenv("PATH");
    env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const char* name : kPassedThrough) {
      if (const char* value = std::getenv(name)) env[name] = value;
    }
  } else {
    // Entries without '=' are skipped; for a repeated name the later entry wins, because map
    // assignment overwrites.
    for (char** entry = environ; *entry; ++entry) {
      std::string_view text(*entry);
      auto eq = text.find('=');
      if (eq != std::string_view::npos) {
        env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
      }
    }
  }
  for (const auto& [name, value] : options.env) env[name] = value;
  return env;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2];
  // Close-on-exec keeps every pipe end out of any other child spawned meanwhile; such a child
  // could hold a write end open and keep the pump from ever seeing end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  return {fds[0], fds[1]};
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Follows the shell convention: a child killed by SIGKILL (9) gives 128 + 9 = 137, and a status
// that is neither an exit nor a signal gives -1.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Clamped at 0 once the deadline has passed, because a negative poll() time-out would mean waiting
// forever.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Starts `argv` with its stdio on the three pipes. Signals the test run
// ignores (SIGPIPE above all) are set back to their defaults in the child.
pid_t spawn(const std::string& binary, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const Pipe& in, const Pipe& out, const Pipe& err) {
  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // dup2 onto 0, 1 and 2 yields descriptors without close-on-exec, so the child keeps its stdio
  // while the original pipe descriptors close at exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  // Ignored dispositions survive exec, so without this reset the child would inherit the ignored
  // SIGPIPE set by ignore_sigpipe(); the empty mask likewise unblocks any signals the spawning
  // thread had blocked.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, binary.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp reports failure through its return value, not errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + binary);
  return pid;
}

}  // namespace

// Gives the server a fresh temporary HOME, which the shared_ptr in Options keeps alive, trusts the
// mock's CA, and sets QEL_TOKEN only for a non-empty token.
ServerProcess::Options ServerProcess::for_mock(const MockPlatform& mock, std::string token) {
  Options options;
  options.args = {"--domain", mock.domain()};
  options.home = std::make_shared<TempDir>("qeltest-home");
  options.env["HOME"] = options.home->path();
  options.env["SSL_CERT_FILE"] = mock.ca_file();
  if (!token.empty()) options.env["QEL_TOKEN"] = std::move(token);
  return options;
}

ServerProcess::ServerProcess(Options options) : options_(std::move(options)) {
  ignore_sigpipe();
  std::string binary = options_.binary.empty() ? default_binary() : options_.binary;
  Pipe in = make_pipe(), out, err;
  try {
    out = make_pipe();
    err = make_pipe();
    pid_ = spawn(binary, options_.args, child_environment(options_), in, out, err);
  } catch (...) {
    // close_fd ignores -1, so all six ends can be closed whichever pipe creation or spawn failed.
    for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) {
      close_fd(*fd);
    }
    throw;
  }
  // The parent must drop the child's ends: only then does the child's exit bring end of file on
  // the output pipes, and only then does closing stdin_fd_ bring end of file to the child.
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  stdin_fd_ = in.write;
  stdout_fd_ = out.read;
  stderr_fd_ = err.read;
  // Writes wait in poll() with a deadline instead of blocking for good.
  ::fcntl(stdin_fd_, F_SETFL, ::fcntl(stdin_fd_, F_GETFL) | O_NONBLOCK);
  pump_ = std::thread([this] { pump_output(); });
}

ServerProcess::~ServerProcess() {
  // A child already reaped by wait_exit is not signalled again, since its pid may by now belong to
  // another process.
  if (!exit_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(stdin_fd_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  pump_.join();
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

// Runs on the pump thread until both output pipes are at end of file or
// the object is going away.
void ServerProcess::pump_output() {
  // While stdout is held it is left out of the poll, so output stays in the pipe and the child's
  // writes block once it fills; stderr keeps draining meanwhile.
  bool out_open = true, err_open = true;
  std::array<char, 65536> chunk;
  while (out_open || err_open) {
    bool out_held = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      out_held = stdout_held_;
    }
    pollfd fds[2] = {{out_open && !out_held ? stdout_fd_ : -1, POLLIN, 0}, {err_open ? stderr_fd_ : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, 50);
    // EINTR is treated like a 50 ms time-out, after which stopping_ is checked again.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, chunk.data(), chunk.size());
      // A read of 0 (end of file) or any error other than EINTR or EAGAIN marks that stream closed
      // for good.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        (i == 0 ? stdout_closed_ : stderr_closed_) = true;
      } else {
        (i == 0 ? stdout_buffer_ : stderr_text_).append(chunk.data(), static_cast<size_t>(n));
      }
    }
    output_changed_.notify_all();
  }
  // Marking both streams closed on every exit path, stopping included, lets read_line and
  // stderr_text_once return at once instead of waiting out their time-outs.
  std::lock_guard lock(mutex_);
  stdout_closed_ = true;
  stderr_closed_ = true;
  output_changed_.notify_all();
}

void ServerProcess::write_all(std::string_view bytes) {
  if (stdin_fd_ < 0) throw std::runtime_error("server stdin is closed");
  auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
  while (!bytes.empty()) {
    ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A child that closed its stdin makes this write fail with EPIPE, which turns into an
    // exception because SIGPIPE is ignored.
    if (n < 0 && errno != EAGAIN) {
      throw std::system_error(errno, std::generic_category(), "write to server stdin");
    }
    pollfd fd{stdin_fd_, POLLOUT, 0};
    if (remaining_ms(deadline) == 0 || ::poll(&fd, 1, remaining_ms(deadline)) == 0) {
      throw std::runtime_error("server does not read its stdin");
    }
  }
}

void ServerProcess::send(std::string_view line) {
  std::string framed(line);
  framed += '\n';
  write_all(framed);
}

// Writes the bytes exactly as given, with no newline added, for example to send a partial line.
void ServerProcess::send_raw(std::string_view bytes) {
  write_all(bytes);
}

void ServerProcess::hold_stdout(bool held) {
  std::lock_guard lock(mutex_);
  stdout_held_ = held;
}

void ServerProcess::close_stdin() {
  close_fd(stdin_fd_);
}

// Returns one line without its '\n'. A final fragment with no newline is never returned: from a
// buffer "a\nb", the first call gives "a" and the next gives nullopt, leaving "b" behind.
std::optional<std::string> ServerProcess::read_line(int timeout_ms) {
  std::unique_lock lock(mutex_);
  output_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return stdout_buffer_.find('\n') != std::string::npos || stdout_closed_; });
  auto end = stdout_buffer_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = stdout_buffer_.substr(0, end);
  stdout_buffer_.erase(0, end + 1);
  return line;
}

// Polls waitpid every 2 ms without blocking; the status is cached, so later calls return at once,
// and a time-out of 0 checks just once.
std::optional<int> ServerProcess::wait_exit(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!exit_status_) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = decode_status(status);
      break;
    }
    if (done < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (exit_status_) {
    // Let the pump take in what the child wrote just before it ended, so
    // stderr_text() is complete once wait_exit() has reported the exit.
    std::unique_lock lock(mutex_);
    output_changed_.wait_for(lock, std::chrono::seconds(2), [this] { return stdout_closed_ && stderr_closed_; });
  }
  return exit_status_;
}

// Does nothing once an exit has been recorded, so a reused pid is never signalled.
void ServerProcess::kill(int signal) {
  if (!exit_status_) ::kill(pid_, signal);
}

std::string ServerProcess::stderr_text() const {
  std::lock_guard lock(mutex_);
  return stderr_text_;
}

// Returns all stderr text whether or not `text` appeared before the time-out or end of file; the
// caller has to check.
std::string ServerProcess::stderr_text_once(std::string_view text, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  output_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return stderr_text_.find(text) != std::string::npos || stderr_closed_; });
  return stderr_text_;
}

// An owned temporary home wins over an explicit HOME; the result is empty when neither is set.
std::string ServerProcess::home_dir() const {
  if (options_.home) return options_.home->path();
  auto home = options_.env.find("HOME");
  return home == options_.env.end() ? std::string() : home->second;
}

}  // namespace qeltest
