#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace tw::test {

// The stand-in cloud service as a child process on 127.0.0.1 with a port of its own choice,
// read from the first line it prints; stopped with SIGTERM when the object goes.
class StandinProcess {
 public:
  StandinProcess();
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  bool running() const { return port_ > 0; }
  const std::string& why() const { return why_; }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Its control interface, synchronously.
  nlohmann::json get(const std::string& path) const;
  nlohmann::json post(const std::string& path, const nlohmann::json& body) const;
  nlohmann::json log() const { return get("/_standin/log")["entries"]; }

  // Points every cloud root of this process (the settings' environment form) at it.
  void exportRoots() const;

 private:
  std::filesystem::path data_;
  pid_t pid_ = -1;
  int stdin_ = -1;  // the write end of its standard input
  int port_ = 0;
  std::string why_;
};

}  // namespace tw::test
