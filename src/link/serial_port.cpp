#include "link/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "common/text_fields.h"
#include "link/poll_wait.h"

namespace ermolux {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kEndOfTransmission = 4;
// What poll() reports of a line whose device is gone.
constexpr short kLineLost = POLLHUP | POLLERR | POLLNVAL;

// Number of serial ports that the names "com1" ... "com9" reach.
constexpr int kNamedPorts = 9;

}  // namespace

std::string DevicePathForPort(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  // Blanks after a port name do not count, as on the system the names come from.
  std::string port = name.substr(0, name.find_last_not_of(' ') + 1);
  if (port.size() == 4 && std::tolower(static_cast<unsigned char>(port[0])) == 'c' &&
      std::tolower(static_cast<unsigned char>(port[1])) == 'o' &&
      std::tolower(static_cast<unsigned char>(port[2])) == 'm' && port[3] >= '1' &&
      port[3] < '1' + kNamedPorts) {
    int number = port[3] - '0';
    std::string variable = "ERMOLUX_COM" + std::to_string(number);
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && *value != '\0')
      return value;
    return "/dev/ttyS" + std::to_string(number - 1);
  }
  return {};
}

std::optional<speed_t> SpeedFromBaudText(const std::string& baud) {
  static constexpr std::pair<unsigned long, speed_t> kRates[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  std::string text = Trim(baud, kSpaceAndTab);
  if (text.empty() || text.size() > 8) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned long rate = std::strtoul(text.c_str(), nullptr, 10);
  for (const auto& [value, speed] : kRates)
    if (value == rate) return speed;
  return std::nullopt;
}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& path) {
  Close();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  auto fail = [fd](int err) {
    ::close(fd);
    errno = err;
    return false;
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno);
  // Only a terminal device is a serial port: a plain file named by mistake
  // must never receive the register's commands.
  if (!S_ISCHR(info.st_mode) || !::isatty(fd)) return fail(ENOTTY);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
  // A port opened afresh holds no bytes from before (a real line drops what
  // arrives while no one has it open).
  ::tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  gone_ = false;
  return true;
}

bool SerialPort::SetLine(speed_t speed) {
  if (fd_ < 0) return false;
  termios line{};
  if (::tcgetattr(fd_, &line) != 0) return false;
  line.c_iflag = IGNBRK;
  line.c_oflag = 0;
  line.c_lflag = 0;
  line.c_cflag = CS8 | CREAD | CLOCAL;
  for (auto& c : line.c_cc) c = 0;
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  if (::cfsetispeed(&line, speed) != 0 || ::cfsetospeed(&line, speed) != 0) return false;
  return ::tcsetattr(fd_, TCSANOW, &line) == 0;
}

std::size_t SerialPort::Write(const char* data, std::size_t size, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return 0;
  // The write is tried first; the clock and poll() only when the line's
  // buffer is full, which a command of a few bytes never meets.
  std::optional<Clock::time_point> deadline;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      NoteLineFailure(errno);
      break;
    }
    if (!deadline) deadline = Clock::now() + timeout;
    int revents = WaitForEvents(fd_, POLLOUT, *deadline);
    if (revents > 0 && (revents & kLineLost) != 0) NoteLineFailure(0);
    if (revents <= 0 || (revents & kLineLost) != 0) break;
  }
  return done;
}

std::size_t SerialPort::Read(char* data, std::size_t size, const ReadTimeouts& timeouts) {
  auto start = Clock::now();
  auto total_deadline = start + timeouts.total;
  if (fd_ < 0) {
    std::this_thread::sleep_until(total_deadline);
    return 0;
  }
  std::size_t got = 0;
  Clock::time_point last_byte{};
  bool line_failed = false;
  while (got < size) {
    auto deadline = total_deadline;
    if (got > 0 && last_byte + timeouts.inter_byte_gap < deadline)
      deadline = last_byte + timeouts.inter_byte_gap;
    int revents = WaitForEvents(fd_, POLLIN, deadline);
    if (revents == 0) break;
    // A hang-up may still leave bytes to read; the read below takes them first.
    if (revents > 0 && (revents & kLineLost) != 0) NoteLineFailure(0);
    if (revents < 0 || (revents & (POLLERR | POLLNVAL)) != 0) {
      line_failed = true;
      break;
    }
    ssize_t n = ::read(fd_, data + got, size - got);
    if (n > 0) {
      bool end_of_answer =
          std::memchr(data + got, kEndOfTransmission, static_cast<std::size_t>(n)) != nullptr;
      got += static_cast<std::size_t>(n);
      last_byte = Clock::now();
      if (end_of_answer) break;  // nothing follows it: no need to wait out the gap
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    NoteLineFailure(n == 0 ? 0 : errno);  // end of file on a terminal is a hang-up
    line_failed = true;
    break;
  }
  if (line_failed && got == 0) std::this_thread::sleep_until(total_deadline);
  return got;
}

void SerialPort::Close() {
  gone_ = false;
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);  // a terminal kept open elsewhere must not stay exclusive
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

void SerialPort::NoteLineFailure(int err) {
  if (err == 0 || err == EIO || err == ENXIO || err == ENODEV) gone_ = true;
}

bool SerialPort::DeviceGone() const { return fd_ >= 0 && gone_; }

bool SerialPort::ProbeDeviceGone() const {
  if (fd_ < 0) return false;
  if (gone_) return true;
  // A terminal that was hung up (a device unplugged, the other side of a
  // pseudo-terminal closed) reports it without being asked for an event.
  pollfd line{fd_, 0, 0};
  if (::poll(&line, 1, 0) > 0 && (line.revents & kLineLost) != 0) gone_ = true;
  return gone_;
}

}  // namespace ermolux
