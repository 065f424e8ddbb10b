// One copy per configuration folder, with real processes: the program itself and a stand-in holder.
#include "single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zunivo-instance-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the real program on this configuration (no display needed to get this far); status and output.
  std::pair<int, std::string> launch() {
    const std::string command = "timeout 30 env XDG_CONFIG_HOME='" + (root_ / "config").string() +
                                "' XDG_DATA_HOME='" + (root_ / "data").string() + "' '" + ZUNIVO_TEST_BINARY_DIR +
                                "/zunivo' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string said;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) said += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
  }

  fs::path root_;
};

TEST_F(SingleInstance, ACopyThatCannotBeReachedIsSaidAndTheLaunchEnds) {
  // A holder of the name that never answers (it does not even listen).
  const std::string name = zunivo::instance_address(root_ / "config" / "br.com.zunivo.app");
  const int holder = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
            0);
  const auto [status, said] = launch();
  close(holder);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(said, "A Zunivo já está aberta\n");
}

TEST_F(SingleInstance, TheFirstCopyPresentsItselfToALaterOneOfTheSameUserAndFolder) {
  const fs::path folder = root_ / "config" / "br.com.zunivo.app";
  const auto first = zunivo::claim_instance(folder);
  ASSERT_EQ(first.outcome, zunivo::InstanceClaim::First);
  ASSERT_GE(first.listen_fd, 0);
  EXPECT_EQ(zunivo::claim_instance(root_ / "outra").outcome, zunivo::InstanceClaim::First)
      << "another folder is another copy";

  const pid_t later = fork();
  ASSERT_GE(later, 0);
  if (later == 0) _exit(zunivo::claim_instance(folder).outcome == zunivo::InstanceClaim::Presented ? 0 : 1);
  int presented = 0;
  pollfd p{first.listen_fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_TRUE(zunivo::serve_present_request(first.listen_fd, [&] { ++presented; }));
  int status = 0;
  waitpid(later, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(presented, 1);
  close(first.listen_fd);

  // Once the first copy is gone, the next launch is the first again.
  const auto next = zunivo::claim_instance(folder);
  EXPECT_EQ(next.outcome, zunivo::InstanceClaim::First);
  close(next.listen_fd);
}

}  // namespace
