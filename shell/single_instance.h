// One running copy per configuration folder: two copies would share config.json and run two agents against
// one live. The first copy holds a local socket named after its user and configuration folder; a later
// launch asks that copy to present its windows and leaves. Copies with other folders (tests) run side by side.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace zunivo {

// How long a later launch waits for the running copy to answer.
inline constexpr std::chrono::milliseconds kPresentTimeout{5000};

struct InstanceClaim {
  enum Outcome { First, Presented, Unreachable } outcome = Unreachable;
  int listen_fd = -1;  // First: the socket to serve with serve_present_request (close-on-exec, non-blocking)
};

// The socket's name (an abstract address) for this user and configuration folder.
std::string instance_address(const std::filesystem::path& config_folder);

// Takes the name, or, when a copy holds it, asks that copy to present itself.
InstanceClaim claim_instance(const std::filesystem::path& config_folder);

// Running copy: answers one waiting request of a later launch of the same user, calling `present` first.
// Returns false when nothing valid was waiting.
bool serve_present_request(int listen_fd, const std::function<void()>& present);

}  // namespace zunivo
