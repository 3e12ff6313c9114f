// A Mosquitto broker of the test's own on loopback: a free port, a
// configuration written into the test's scratch folder (users in a password
// file made by mosquitto_passwd; for TLS a certificate authority, the
// broker's certificate and a client certificate made by openssl), sessions
// kept on disk across a restart, and the broker's log beside them. Ended
// with the object.
//
// The programs are named by ERMOLUX_MOSQUITTO and ERMOLUX_MOSQUITTO_PASSWD,
// which the build defines.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ermolux::testing {

// Checks `condition` every 20 ms until it holds (true) or `limit` has passed.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program started in `dir` with its standard output and error in files;
// killed when the object goes while it still runs.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::filesystem::path& dir,
          const std::string& name) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      const int out = ::open((dir / (name + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((dir / (name + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Program() {
    if (Running()) {
      ::kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(5));
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void Signal(int number) { ::kill(pid_, number); }
  // The exit status (128 + signal), or -1 while it still runs after `limit`.
  int Wait(std::chrono::milliseconds limit) {
    WaitUntil([&] { return !Running(); }, limit);
    return status_;
  }
  bool Running() {
    if (status_ != -1) return false;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

struct BrokerUser {
  std::string name;
  std::string password;
};

struct BrokerSetup {
  std::vector<BrokerUser> users;  // none: anyone may connect
  bool tls = false;               // mqtts:// with client certificates
  std::string acl;                // the access rules (an acl_file); empty: none

  static BrokerSetup Users(std::vector<BrokerUser> users, std::string acl = "") {
    BrokerSetup setup;
    setup.users = std::move(users);
    setup.acl = std::move(acl);
    return setup;
  }
  static BrokerSetup Tls() {
    BrokerSetup setup;
    setup.tls = true;
    return setup;
  }
};

// A port on 127.0.0.1 that nothing listened on a moment ago.
inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// True once something accepts connections on 127.0.0.1:`port`.
inline bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

// Runs a program to its end; true when it ended with status 0.
inline bool RunTool(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
  Program tool(argv, dir, "tool");
  return tool.Wait(std::chrono::seconds(60)) == 0;
}

class MosquittoBroker {
 public:
  MosquittoBroker(std::filesystem::path dir, BrokerSetup setup = {})
      : dir_(std::move(dir)), setup_(std::move(setup)), port_(FreeLoopbackPort()) {
    std::filesystem::create_directories(dir_);
    // As the README sets a chain's broker up: small packets (an outcome, a
    // status) are sent at once, without Nagle's algorithm.
    std::string config = "set_tcp_nodelay true\nlistener " + std::to_string(port_) + " 127.0.0.1\n";
    if (setup_.tls) {
      MakeCertificates();
      config += "cafile " + Path("ca.crt") + "\ncertfile " + Path("broker.crt") + "\nkeyfile " +
                Path("broker.key") +
                "\nrequire_certificate true\nuse_identity_as_username true\nallow_anonymous false\n";
    } else if (!setup_.users.empty()) {
      for (std::size_t i = 0; i < setup_.users.size(); ++i) {
        std::vector<std::string> argv = {ERMOLUX_MOSQUITTO_PASSWD, "-b"};
        if (i == 0) argv.push_back("-c");
        argv.insert(argv.end(), {Path("passwords"), setup_.users[i].name, setup_.users[i].password});
        if (!RunTool(argv, dir_)) throw std::runtime_error("mosquitto_passwd failed");
      }
      std::filesystem::permissions(dir_ / "passwords", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
      config += "password_file " + Path("passwords") + "\nallow_anonymous false\n";
    } else {
      config += "allow_anonymous true\n";
    }
    if (!setup_.acl.empty()) {
      std::ofstream(dir_ / "acl") << setup_.acl;
      config += "acl_file " + Path("acl") + "\n";
    }
    // Sessions and retained messages on disk, written when the broker ends.
    config += "persistence true\npersistence_location " + dir_.string() + "/\n";
    config += "log_dest file " + Path("broker.log") + "\nlog_type all\nlog_timestamp_format %H:%M:%S\n";
    // As root the broker would change to the user "mosquitto", who may not
    // write the test's folder.
    if (::geteuid() == 0) config += "user root\n";
    std::ofstream(dir_ / "mosquitto.conf") << config;
    Start();
  }
  ~MosquittoBroker() { Stop(); }
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  int port() const { return port_; }
  // mqtt://127.0.0.1:PORT, or mqtts://localhost:PORT (the name in the
  // broker's certificate).
  std::string url() const {
    return setup_.tls ? "mqtts://localhost:" + std::to_string(port_)
                      : "mqtt://127.0.0.1:" + std::to_string(port_);
  }
  // Files of the TLS setup: "ca.crt", "client.crt", "client.key", ...
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Log() const { return ReadText(dir_ / "broker.log"); }

  void Start() {
    process_ = std::make_unique<Program>(std::vector<std::string>{ERMOLUX_MOSQUITTO, "-c",
                                                                  Path("mosquitto.conf")},
                                         dir_, "broker");
    if (!WaitUntil([&] { return Accepts(port_) || !process_->Running(); }, std::chrono::seconds(10)) ||
        !process_->Running())
      throw std::runtime_error("the broker did not start: " + ReadText(dir_ / "broker.err") + Log());
  }
  // Ends the broker as a service manager would (it writes its sessions).
  void Stop() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Wait(std::chrono::seconds(10));
    process_.reset();
  }
  void Restart() {
    Stop();
    Start();
  }

 private:
  // A certificate authority, the broker's certificate for localhost and
  // 127.0.0.1, and a client certificate whose name is the user "till-tls".
  void MakeCertificates() {
    auto openssl = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "openssl");
      if (!RunTool(args, dir_))
        throw std::runtime_error("openssl failed: " + ReadText(dir_ / "tool.err"));
    };
    const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes"};
    auto request = [&](const std::string& name, const std::string& subject) {
      std::vector<std::string> args = {"req"};
      args.insert(args.end(), key.begin(), key.end());
      args.insert(args.end(),
                  {"-keyout", Path(name + ".key"), "-out", Path(name + ".csr"), "-subj", subject});
      openssl(args);
    };
    std::vector<std::string> ca = {"req", "-x509"};
    ca.insert(ca.end(), key.begin(), key.end());
    ca.insert(ca.end(), {"-keyout", Path("ca.key"), "-out", Path("ca.crt"), "-days", "2", "-subj",
                         "/CN=Test chain CA"});
    openssl(ca);
    std::ofstream(dir_ / "broker.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    request("broker", "/CN=localhost");
    openssl({"x509", "-req", "-in", Path("broker.csr"), "-CA", Path("ca.crt"), "-CAkey", Path("ca.key"),
             "-CAcreateserial", "-out", Path("broker.crt"), "-days", "2", "-extfile",
             Path("broker.ext")});
    request("client", "/CN=till-tls");
    openssl({"x509", "-req", "-in", Path("client.csr"), "-CA", Path("ca.crt"), "-CAkey", Path("ca.key"),
             "-CAcreateserial", "-out", Path("client.crt"), "-days", "2"});
  }

  std::filesystem::path dir_;
  BrokerSetup setup_;
  int port_;
  std::unique_ptr<Program> process_;
};

}  // namespace ermolux::testing
