#pragma once

#include "base/error.hpp"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kelp::sdk::testing {

// Whether a program can be found on the search path.
bool HaveProgram(const std::string& name);

// A port on 127.0.0.1 that was free a moment ago.
int FreePort();

// Runs a program to its end; returns its exit status and (if asked) what it
// wrote on standard output and standard error.
struct RunResult {
  int Status = -1;
  std::string Output;
};
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::optional<std::map<std::string, std::string>>& environment = std::nullopt);

// A child process that is ended (SIGTERM, then waited for) when dropped.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program with its standard output on a pipe.
  Status Start(const std::vector<std::string>& argv);
  // Reads one line of its standard output, waiting at most the given time.
  Expected<std::string> ReadLine(int timeoutMs);
  void Stop();

 private:
  pid_t m_pid = -1;
  int m_stdout = -1;
  std::string m_buffer;
};

// Certificates made with the openssl command: a test authority with a
// server certificate for "*.r1.localhost" (and "location.localhost"), and a
// self-signed one that nobody trusts.
struct TestPki {
  std::string Dir;
  std::string CaFile;
  std::string ServerCert;
  std::string ServerKey;
  std::string UntrustedCert;
  std::string UntrustedKey;
};
Expected<TestPki> MakeTestPki(const std::string& dir);

struct LoggedRequest {
  std::string Method;
  std::string Path;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
};

// The HTTPS stand-in of testing/https_server.py on a free loopback port.
class HttpsServer {
 public:
  Status Start(const std::string& cert, const std::string& key, const std::string& logFile);
  int Port() const { return m_port; }
  // Requests received so far, in order.
  std::vector<LoggedRequest> Requests() const;
  void Stop() { m_process.Stop(); }

 private:
  ChildProcess m_process;
  std::string m_logFile;
  int m_port = 0;
};

// tinyproxy on a free loopback port with basic authentication, in a private
// mount namespace whose /etc/hosts maps the given names to 127.0.0.1.
class ForwardProxy {
 public:
  Status Start(const std::string& dir, const std::string& user, const std::string& password,
               const std::vector<std::string>& hostNames);
  int Port() const { return m_port; }
  // Ends the proxy, so that its directory can be removed.
  void Stop() { m_process.Stop(); }

 private:
  ChildProcess m_process;
  int m_port = 0;
};

}  // namespace kelp::sdk::testing
