/*
 * Runs real helper programs for tests: one-shot commands whose output is collected, and background
 * servers that are stopped with their owner. Both go through Spawn, which connects the child to
 * pipes, while ChildProcess keeps the process id and the read end for as long as the server runs.
 * HttpsServer and ForwardProxy build on it and differ in how they learn that the server is ready:
 * one reads a line the child prints, the other polls the port. Certificates are made first, since
 * the HTTPS server is started with their file names.
 */
#include "sdk/testing/test_server.hpp"

#include "sdk/responses/json_reader.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kelp::sdk::testing {

namespace {

// Builds the null-terminated pointer array that the spawn call expects. The pointers lead into the
// given strings, which must stay alive and unchanged until the spawn is done.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// A negative descriptor leaves that stream as inherited. Without an environment the child inherits
// this process's one; a given map replaces it entirely, so an empty map means no variables at all.
Expected<pid_t> Spawn(const std::vector<std::string>& argv, int stdoutFd, int stderrFd,
                      const std::optional<std::map<std::string, std::string>>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so a program that tries to read from the terminal gets end of file
  // instead of hanging the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  std::vector<std::string> args = argv;
  auto argvPointers = Pointers(args);
  std::vector<std::string> envTexts;
  if (environment) {
    for (const auto& [name, value] : *environment) envTexts.push_back(name + "=" + value);
  }
  auto envPointers = Pointers(envTexts);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argvPointers.data(),
                        environment ? envPointers.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself rather than setting errno, so rc goes into the
  // message.
  if (rc != 0) {
    return MakeError(SystemErrorText("spawn " + args[0], rc));
  }
  return pid;
}

Status WaitForPort(int port, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt uses a new socket, and the connection is closed even when it succeeds, as it
    // just proves that something listens.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    close(fd);
    if (rc == 0) return {};
    // Polling a port that a child is about to open; no other way to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return MakeError(fmt::format("nothing listens on port {}", port));
}

}  // namespace

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Binding to port 0 makes the kernel choose a port, and getsockname reads the choice back. The
// socket is closed again so that the server under test can open that port.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Standard output and standard error share one pipe, so Output holds them interleaved. If the
// program cannot be started, Output holds the reason and Status keeps its initial value.
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::optional<std::map<std::string, std::string>>& environment) {
  RunResult result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  auto pid = Spawn(argv, pipeFds[1], pipeFds[1], environment);
  // The parent must give up its copy of the write end, or the read loop below would never see end
  // of file.
  close(pipeFds[1]);
  if (!pid) {
    close(pipeFds[0]);
    result.Output = pid.error().Message();
    return result;
  }
  char buffer[4096];
  ssize_t n;
  // Reading comes before waiting: a child that fills the pipe would block on its write while the
  // parent blocked in waitpid.
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0)
    result.Output.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(*pid, &status, 0);
  // Follows the shell's convention for signals: exit code 3 stays 3, and death by signal 9 gives
  // 137.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ChildProcess::~ChildProcess() { Stop(); }

Status ChildProcess::Start(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return MakeError("pipe failed");
  int devNull = open("/dev/null", O_WRONLY);
  // The child gets SIGTERM when this process ends, also by a crash (a
  // sanitizer report aborts it), so that no server outlives its test.
  std::vector<std::string> command = {"setpriv", "--pdeathsig", "TERM", "--"};
  // setpriv replaces itself with the given command, so the process id kept below is that of the
  // command and Stop signals it directly.
  command.insert(command.end(), argv.begin(), argv.end());
  auto pid = Spawn(command, pipeFds[1], devNull, std::nullopt);
  close(pipeFds[1]);
  close(devNull);
  if (!pid) {
    close(pipeFds[0]);
    return std::unexpected(pid.error());
  }
  m_pid = *pid;
  m_stdout = pipeFds[0];
  return {};
}

// One read may bring several lines or part of one. What follows the newline stays in m_buffer for
// the next call, and an unfinished line waits there for more bytes.
Expected<std::string> ChildProcess::ReadLine(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    auto newline = m_buffer.find('\n');
    if (newline != std::string::npos) {
      std::string line = m_buffer.substr(0, newline);
      m_buffer.erase(0, newline + 1);
      return line;
    }
    // The time left is worked out again on each round, so output arriving in small pieces does not
    // extend the total wait.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return MakeError("timed out waiting for the child's output");
    pollfd fd{m_stdout, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides whether to
    // give up.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[1024];
    ssize_t n = read(m_stdout, buffer, sizeof(buffer));
    if (n <= 0) return MakeError("the child closed its output");
    m_buffer.append(buffer, static_cast<std::size_t>(n));
  }
}

// Waits for the child to exit, so it leaves no zombie and the port it held is closed on return.
// Resetting both fields makes a second call, such as the destructor's, do nothing.
void ChildProcess::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  if (m_stdout >= 0) {
    close(m_stdout);
    m_stdout = -1;
  }
}

Expected<TestPki> MakeTestPki(const std::string& dir) {
  TestPki pki;
  pki.Dir = dir;
  pki.CaFile = dir + "/ca.pem";
  pki.ServerCert = dir + "/server.pem";
  pki.ServerKey = dir + "/server.key";
  pki.UntrustedCert = dir + "/untrusted.pem";
  pki.UntrustedKey = dir + "/untrusted.key";
  {
    // Signing a request with openssl x509 does not carry over extensions by default, so the host
    // names and usages come from this file. The wildcard covers one label, as in
    // tarn.r1.localhost.
    std::ofstream ext(dir + "/ext.cnf");
    ext << "subjectAltName=DNS:*.r1.localhost,DNS:location.localhost\n"
           "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
  }
  // The order matters: the authority's key and certificate must exist before the third step signs
  // the server's request with them. The last pair signs itself but names the same host, so a
  // client that trusts CaFile refuses it for its issuer and not for its name.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       dir + "/ca.key",
       "-out",
       pki.CaFile,
       "-days",
       "2",
       "-subj",
       "/CN=kelp test authority",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", pki.ServerKey, "-out", dir + "/server.csr", "-subj", "/CN=tarn.r1.localhost"},
      {"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", pki.CaFile, "-CAkey", dir + "/ca.key",
       "-CAcreateserial", "-out", pki.ServerCert, "-days", "2", "-extfile", dir + "/ext.cnf"},
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", pki.UntrustedKey, "-out", pki.UntrustedCert, "-days", "2", "-subj", "/CN=tarn.r1.localhost",
       "-addext", "subjectAltName=DNS:*.r1.localhost"},
  };
  for (const auto& step : steps) {
    RunResult run = RunProgram(step);
    if (run.Status != 0) {
      return MakeError(fmt::format("openssl {} failed: {}", step[1], run.Output));
    }
  }
  return pki;
}

Status HttpsServer::Start(const std::string& cert, const std::string& key, const std::string& logFile) {
  m_logFile = logFile;
  // Creates or empties the log, so Requests works before the first call and does not return lines
  // from an earlier run.
  std::ofstream(logFile).close();
  KELP_TRY(m_process.Start({"python3", std::string(KELP_SDK_TESTING_DIR) + "/https_server.py", "--cert", cert,
                            "--key", key, "--log", logFile}));
  KELP_TRY_ASSIGN(std::string line, m_process.ReadLine(10000));
  if (!line.starts_with("PORT ")) {
    return MakeError("unexpected first line from the server: " + line);
  }
  // The port follows the five characters of the prefix: PORT 8443 gives 8443. Its arrival is also
  // the sign that the server has started.
  m_port = std::atoi(line.c_str() + 5);
  return {};
}

// Reads the log afresh on each call, one JSON object per line. A line that does not parse is
// skipped.
std::vector<LoggedRequest> HttpsServer::Requests() const {
  std::vector<LoggedRequest> out;
  std::ifstream log(m_logFile);
  std::string line;
  while (std::getline(log, line)) {
    auto value = responses::ParseJson(line);
    if (!value) continue;
    LoggedRequest request;
    for (const auto& [name, member] : value->members) {
      if (name == "method") request.Method = member.text;
      if (name == "path") request.Path = member.text;
      if (name == "body") request.Body = member.text;
      if (name == "headers") {
        // Headers are logged as a list of two-item lists, which keeps their order and repeated
        // names.
        for (const auto& pair : member.items) {
          if (pair.items.size() == 2) request.Headers.emplace_back(pair.items[0].text, pair.items[1].text);
        }
      }
    }
    out.push_back(std::move(request));
  }
  return out;
}

Status ForwardProxy::Start(const std::string& dir, const std::string& user, const std::string& password,
                           const std::vector<std::string>& hostNames) {
  // tinyproxy takes its port from the configuration file, so the number has to be chosen before
  // that file is written.
  m_port = FreePort();
  const std::string hosts = dir + "/hosts";
  const std::string config = dir + "/tinyproxy.conf";
  {
    std::ofstream out(hosts);
    out << "127.0.0.1 localhost";
    for (const auto& name : hostNames) out << " " << name;
    out << "\n";
  }
  {
    std::ofstream out(config);
    out << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
        << "BasicAuth " << user << " " << password << "\nLogLevel Critical\n";
  }
  // tinyproxy resolves target names itself; names under .localhost resolve
  // only inside libcurl, so it gets a private /etc/hosts.
  KELP_TRY(m_process.Start(
      {"unshare", "-m", "sh", "-c",
       fmt::format("mount --bind '{}' /etc/hosts && exec tinyproxy -d -c '{}'", hosts, config)}));
  return WaitForPort(m_port, 5000);
}

}  // namespace kelp::sdk::testing
