#include "single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app_description.h"

namespace zunivo {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kRequest = "present\n";
constexpr std::string_view kAnswer = "ok\n";

sockaddr_un socket_address(const std::string& name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract: no file to leave behind, and the name goes away with the process that holds it.
  const size_t size = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), size);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  return address;
}

// Reads one short line before the deadline.
bool read_line(int fd, std::string_view expected, Clock::time_point deadline) {
  std::string got;
  while (got.size() < expected.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      if (left > 0 && errno == EINTR) continue;
      return false;
    }
    char buffer[16];
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, expected.size() - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got == expected;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The running copy answers with its windows in front; anything else counts as unreachable.
InstanceClaim::Outcome ask_to_present(const sockaddr_un& address, socklen_t length, bool& refused) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return InstanceClaim::Unreachable;
  refused = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 && errno == ECONNREFUSED;
  const bool presented =
      !refused && write_all(fd, kRequest) && read_line(fd, kAnswer, Clock::now() + kPresentTimeout);
  close(fd);
  return presented ? InstanceClaim::Presented : InstanceClaim::Unreachable;
}

}  // namespace

std::string instance_address(const fs::path& config_folder) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(config_folder, ec);
  const std::string path = ec ? config_folder.string() : canonical.string();
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same name from every build of the program
  for (const unsigned char c : path) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%s/%u/%016llx", kAppId, static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(hash));
  return text;
}

InstanceClaim claim_instance(const fs::path& config_folder) {
  socklen_t length = 0;
  const sockaddr_un address = socket_address(instance_address(config_folder), length);
  // A copy that is just closing refuses the connection before it frees the name: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return {InstanceClaim::First, -1};  // nothing to check with: run as the only copy
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      if (listen(fd, 8) == 0) return {InstanceClaim::First, fd};
      close(fd);
      return {InstanceClaim::First, -1};
    }
    const int error = errno;
    close(fd);
    if (error != EADDRINUSE) return {InstanceClaim::First, -1};
    bool refused = false;
    const auto outcome = ask_to_present(address, length, refused);
    if (!refused) return {outcome, -1};
  }
  return {InstanceClaim::Unreachable, -1};
}

bool serve_present_request(int listen_fd, const std::function<void()>& present) {
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // Only a launch by the same user may bring the windows forward.
  ucred peer{};
  socklen_t size = sizeof peer;
  const bool same_user = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
  const bool asked = same_user && read_line(fd, kRequest, Clock::now() + std::chrono::seconds(1));
  if (asked) {
    present();
    write_all(fd, kAnswer);
  }
  close(fd);
  return asked;
}

}  // namespace zunivo
