#include "pkg/util/kubectl/child_process.hpp"

#include "base/quote.hpp"
#include "pkg/util/cmd/broken_pipes.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/kubectl/kubectl.hpp"
#include "pkg/util/strings.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace kelp::util::kubectl {
namespace {

constexpr std::string_view kProgram = "kubectl";

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// An owned file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  int Get() const { return m_fd; }
  void Reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

class FileActions {
 public:
  FileActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
  ~FileActions() {
    if (m_ok) ::posix_spawn_file_actions_destroy(&m_actions);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &m_actions; }
  bool Ok() const { return m_ok; }

 private:
  posix_spawn_file_actions_t m_actions{};
  bool m_ok = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { m_ok = ::posix_spawnattr_init(&m_attr) == 0; }
  ~SpawnAttr() {
    if (m_ok) ::posix_spawnattr_destroy(&m_attr);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* Get() { return &m_attr; }
  bool Ok() const { return m_ok; }

 private:
  posix_spawnattr_t m_attr{};
  bool m_ok = false;
};

std::string StartError(const std::string& path, int err) { return SystemErrorText("fork/exec " + path, err); }

// How a child ended, in the words users know from other tools.
std::string WaitStatusText(int status) {
  if (WIFEXITED(status)) {
    return fmt::format("exit status {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    std::string text = "signal: " + LowercaseFirstLetter(
                                        name != nullptr ? name : fmt::format("signal {}", WTERMSIG(status)));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return fmt::format("unexpected wait status {}", status);
}

// Reads `fds` until each reaches its end, appending to `into` (one text per
// descriptor), so that a child filling one pipe never waits for a reader
// busy with the other.
void Drain(std::vector<int> fds, std::vector<std::string*> into) {
  std::vector<pollfd> polls;
  for (const int fd : fds) polls.push_back(pollfd{fd, POLLIN, 0});
  std::size_t open = polls.size();
  char buffer[65536];
  while (open > 0) {
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;  // the exit status tells the rest
    }
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        polls[i].fd = -1;  // end of output, or a read error
        --open;
      }
    }
  }
}

// This process's working directory; nullopt when it cannot be named.
std::optional<std::string> WorkingDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

// A pipe whose ends are kept away from 0-2, so that the dup2 actions of
// the child always create fresh descriptors without the close-on-exec flag.
struct Pipe {
  Fd ReadEnd;
  Fd WriteEnd;
};

Status MakePipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return MakeError(SystemErrorText("pipe", errno));
  pipe.ReadEnd = Fd(::fcntl(fds[0], F_DUPFD_CLOEXEC, 3));
  pipe.WriteEnd = Fd(::fcntl(fds[1], F_DUPFD_CLOEXEC, 3));
  const int err = errno;
  ::close(fds[0]);
  ::close(fds[1]);
  if (pipe.ReadEnd.Get() < 0 || pipe.WriteEnd.Get() < 0) return MakeError(SystemErrorText("pipe", err));
  return {};
}

}  // namespace

Expected<std::string> LookPath(std::string_view file, std::string_view pathList) {
  const std::string name(file);
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return MakeError(fmt::format("exec: {}: executable file not found", Quote(file)));
  }
  for (const std::string_view dir : Split(pathList, ':')) {
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate += name;
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  return MakeError(fmt::format("exec: {}: executable file not found in $PATH", Quote(file)));
}

// kubectl gets no HOME, so it looks for its default kubeconfig
// (".kube/config") and keeps its cache (".kube/cache") relative to its
// working directory. Running it where kelpctl was started would let
// whoever owns that directory plant a kubeconfig (with a credential
// command in it) or a discovery cache, so it runs in the user's home,
// where it finds the files it would use with HOME set, or in "/" when the
// home cannot be entered or belongs to someone else. Relative entries of
// the ":"-separated KUBECONFIG list are then made absolute against the
// working directory, so they still name the files the user meant ("~" is
// not expanded: "~/x" becomes "<working directory>/~/x", the same file).
//
// kubectl stays in the working directory when there is no absolute home
// (kelpctl then keeps its own files, the manifests kubectl applies among
// them, relative to the working directory too) and when a relative entry
// cannot be made absolute (a working directory whose name holds ":" would
// split the entry in two).
Placement PlaceChild(const std::string& kubeconfig) {
  const std::string home = homedir::HomeDir();
  if (home.empty() || home.front() != '/') return {"", kubeconfig};

  std::string anchored;
  std::optional<std::string> cwd;
  bool first = true;
  for (const std::string_view entry : Split(kubeconfig, ':')) {
    if (!first) anchored.push_back(':');
    first = false;
    if (!entry.empty() && entry.front() != '/') {
      if (!cwd) cwd = WorkingDirectory();
      if (!cwd || cwd->find(':') != std::string::npos) return {"", kubeconfig};
      anchored += *cwd;
      if (anchored.back() != '/') anchored.push_back('/');
    }
    anchored += entry;
  }

  // Another user's home (root under sudo keeping HOME) is not used either:
  // kubectl would leave its cache there, owned by this process's user.
  struct stat st {};
  const bool usable = ::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                      ::access(home.c_str(), X_OK) == 0;
  return {usable ? home : "/", std::move(anchored)};
}

// Starts `path` in `directory` (empty: this process's) with argv[0] =
// "kubectl", the given arguments and exactly the given environment; stdin
// is /dev/null. Unless `separate`, stdout and stderr share one pipe, so the
// output keeps the order in which the child wrote it.
ChildResult RunChild(const std::string& path, const std::vector<std::string>& args,
                     const std::string& directory, const std::string& environment, bool separate) {
  ChildResult result;
  Pipe out;
  Pipe err;
  if (Status made = MakePipe(out); !made) {
    result.Failure = made.error().Message();
    return result;
  }
  if (Status made = separate ? MakePipe(err) : Status{}; !made) {
    result.Failure = made.error().Message();
    return result;
  }
  Fd& errWriteEnd = separate ? err.WriteEnd : out.WriteEnd;

  FileActions actions;
  SpawnAttr attr;
  if (!actions.Ok() || !attr.Ok()) {
    result.Failure = StartError(path, ENOMEM);
    return result;
  }
  ::posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.Get(), out.WriteEnd.Get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.Get(), errWriteEnd.Get(), 2);
  // Descriptors this process inherited without close-on-exec stay out of
  // kubectl; the pipe ends are on 1 and 2 by now.
  ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);
  if (!directory.empty() && ::posix_spawn_file_actions_addchdir_np(actions.Get(), directory.c_str()) != 0) {
    result.Failure = StartError(path, ENOMEM);
    return result;
  }

  // The child starts with an empty signal mask. Signals this process
  // ignores stay ignored, as across any exec: whoever started kelpctl with
  // nohup, or as a background job that ignores Ctrl-C, meant kubectl too.
  // kelpctl itself ignores only SIGPIPE (SIGCHLD is set to default at
  // start), which kubectl gets back as it was when kelpctl started.
  sigset_t none;
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigmask(attr.Get(), &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (!util::cmd::StartedIgnoringBrokenPipes()) {
    sigset_t pipe;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    ::posix_spawnattr_setsigdefault(attr.Get(), &pipe);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  ::posix_spawnattr_setflags(attr.Get(), flags);

  std::vector<char*> argv;
  std::string argv0(kProgram);
  argv.push_back(argv0.data());
  std::vector<std::string> argsCopy = args;
  for (auto& arg : argsCopy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string envEntry = environment;
  char* envp[] = {envEntry.data(), nullptr};

  pid_t pid = -1;
  const int spawnError = ::posix_spawn(&pid, path.c_str(), actions.Get(), attr.Get(), argv.data(), envp);
  out.WriteEnd.Reset();
  err.WriteEnd.Reset();
  if (spawnError != 0) {
    result.Failure = StartError(path, spawnError);
    return result;
  }

  if (separate) {
    Drain({out.ReadEnd.Get(), err.ReadEnd.Get()}, {&result.Output, &result.Errors});
  } else {
    Drain({out.ReadEnd.Get()}, {&result.Output});
  }
  out.ReadEnd.Reset();
  err.ReadEnd.Reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.Failure = SystemErrorText("wait", errno);
      return result;
    }
  }
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    result.Failure = WaitStatusText(status);
  }
  return result;
}

}  // namespace kelp::util::kubectl
