// The live agent host against small scripted agents (shell scripts in temporary folders).
#include "live_agent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.h"
#include "node_search.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Lines as the host delivers them, from whichever reader thread.
class Lines {
 public:
  // Returns a callback that reader threads call with each line; it appends under the mutex and
  // wakes every waiter. The callback holds this, so each test declares its Lines before the host
  // that uses it, and the host is destroyed first.
  std::function<void(std::string)> sink() {
    return [this](std::string line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
      changed_.notify_all();
    };
  }
  // Waits until pred(lines) holds or the time is up; returns a copy either way.
  std::vector<std::string> wait(const std::function<bool(const std::vector<std::string>&)>& pred,
                                std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // The predicate is checked again after each notify and after spurious wakeups. On timeout the
    // lines are still returned, so the caller's assertions report what did arrive instead of
    // hanging.
    changed_.wait_for(lock, limit, [&] { return pred(lines_); });
    return lines_;
  }
  // Returns as soon as at least n lines are held, so it may return more. For example, n=3 can
  // return three or four lines.
  std::vector<std::string> wait_count(size_t n, std::chrono::milliseconds limit = 10s) {
    return wait([n](const auto& l) { return l.size() >= n; }, limit);
  }
  // Matches a whole line exactly, not a substring.
  std::vector<std::string> wait_for(const std::string& line, std::chrono::milliseconds limit = 10s) {
    return wait([&](const auto& l) { return std::find(l.begin(), l.end(), line) != l.end(); }, limit);
  }
  // Copies without waiting. Tests call it after a fixed sleep to check that nothing extra arrived.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Counts exact whole-line matches.
long count(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

// The host's own protocol error lines.
nlohmann::json host_error(const std::string& line) {
  // Parses with exceptions off, so agent output that is not JSON becomes a discarded value instead
  // of throwing. The is_object check rejects that value and any non-object JSON. The empty object
  // returned otherwise makes value("code", "") yield "" for every non-error line.
  const auto parsed = nlohmann::json::parse(line, nullptr, false);
  return parsed.is_object() && parsed.value("type", "") == "error" ? parsed : nlohmann::json::object();
}
// Recognises the notice the host sends on its own when an agent ends without a stop.
bool is_stop_notice(const std::string& line) {
  return host_error(line).value("code", "") == "agente-parado";
}
// Takes the vector by value, so a copy returned by wait can be filtered directly.
std::vector<std::string> without_stop_notice(std::vector<std::string> lines) {
  lines.erase(std::remove_if(lines.begin(), lines.end(), is_stop_notice), lines.end());
  return lines;
}
// Reads the whole file. For pid files, std::stoi ignores the trailing newline.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Signal 0 only checks that the process exists. ESRCH comes back only once the process has been
// waited on, so true means the host has reaped it, not merely that it exited.
bool process_gone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;  // a zombie still answers
}

// Records the variable's value when built and restores it, or removes it if it was absent, when
// destroyed. This keeps PATH and HOME changes out of later tests.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  void set(const std::string& value) { setenv(name_, value.c_str(), 1); }
  void unset() { unsetenv(name_); }

 private:
  // The pointer is kept as given, so it must outlive the guard. Every use here passes a string
  // literal.
  const char* name_;
  // Empty means the variable was not set when the guard was built.
  std::optional<std::string> old_;
};

// Gives each test a fresh temporary folder. Its app subfolder stands for the folder beside the
// program, and paths() points the host at it.
class LiveAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the created folder's name.
    char tmpl[] = "/tmp/zunivo-agent-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "app");
  }
  // Also removes pid files, scripts and the install prefix that tests create inside the folder.
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a script file; executable unless told otherwise.
  fs::path script(const fs::path& path, const std::string& body, bool executable = true) {
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, before chmod and
    // before anything can exec the file.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // A 0644 file makes exec fail with a permission error, which one test relies on.
    chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  // The agent executable beside the program.
  void agent(const std::string& body, bool executable = true) {
    // Uses the fixed file name in the app folder, the first place the host looks for an agent.
    script(dir_ / "app" / "zunivo-live-agent", body, executable);
  }
  // The first member is the program's folder and the second the development script under
  // src/bridge, which need not exist.
  zunivo::LiveAgentPaths paths() const {
    return {(dir_ / "app").string(), (dir_ / "src" / "bridge" / "agent.mjs").string()};
  }

  fs::path dir_;
  Lines lines_;
};

// Prints started once, then echoes each input line prefixed with got:. IFS= and -r keep leading
// whitespace and backslashes, so the test sees exactly the bytes the host wrote.
constexpr const char* kEcho = "echo started\nwhile IFS= read -r l; do echo \"got:$l\"; done";

TEST_F(LiveAgentTest, StartTwiceKeepsOneAgentAndSendWritesTrimmedLine) {
  agent(kEcho);
  zunivo::LiveAgent host(paths(), lines_.sink());
  EXPECT_EQ(host.send("{\"type\":\"ping\"}"),
            "agente da live não está rodando; esperado live_agent_start antes do comando");
  ASSERT_EQ(host.start(), "");
  // Waiting for started makes sure the first agent is running before the second start is tried.
  lines_.wait_for("started");
  ASSERT_EQ(host.start(), "");
  // Leading spaces and a tab plus trailing spaces and a newline are stripped, so exactly one
  // got:{"type":"ping"} line is expected.
  EXPECT_EQ(host.send("  \t{\"type\":\"ping\"}  \n"), "");
  const auto got = lines_.wait_for("got:{\"type\":\"ping\"}");
  EXPECT_EQ(count(got, "got:{\"type\":\"ping\"}"), 1);
  // Gives a wrongly launched second agent time to print its own started line.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count(lines_.snapshot(), "started"), 1) << "a second start must not start a second agent";
}

TEST_F(LiveAgentTest, RefusesBlankAndMultiLineCommands) {
  agent(kEcho);
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  // The rest of the message is the trimmed command, quoted with JSON-style escapes. For example, "
  // {\"a\":1}\n{\"b\":2} " loses its outer spaces, and its inner newline shows as \n.
  const std::string lead = "comando com quebra de linha; esperado uma linha só. Recebido ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "comando vazio; esperado uma linha JSON do protocolo"},
      {" \t\r\n ", "comando vazio; esperado uma linha JSON do protocolo"},
      {" {\"a\":1}\n{\"b\":2} ", lead + "\"{\\\"a\\\":1}\\n{\\\"b\\\":2}\""},
      {"a\rb", lead + "\"a\\rb\""},
      {"x\\y\n\tz", lead + "\"x\\\\y\\n\\tz\""},
  };
  // The carriage-return case shows that a lone \r counts as a line break. The last case shows that
  // a backslash is doubled and a tab shows as \t.
  for (const auto& [command, error] : cases) EXPECT_EQ(host.send(command), error) << command;
  // nothing reached the agent
  ASSERT_EQ(host.send("fim"), "");
  // The echo agent answers its input in order, so getting exactly started then got:fim proves none
  // of the refused commands was written.
  const auto got = lines_.wait_for("got:fim");
  EXPECT_EQ(got, (std::vector<std::string>{"started", "got:fim"}));
}

TEST_F(LiveAgentTest, LinesArriveWithoutLineEndsFromBothStreams) {
  // Standard output carries a\r\n, an empty line, b\r\r\n and an unterminated tail. Standard error
  // carries one diag line.
  agent(
      "printf 'a\\r\\n\\nb\\r\\r\\n'\n"
      "printf 'diag\\n' >&2\n"
      "printf 'sem fim de linha'");
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  // Waits for six lines: five of text plus the stop notice, since the script exits by itself.
  auto got = without_stop_notice(lines_.wait([](const auto& l) { return l.size() >= 6; }));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(count(got, "diag"), 1);
  // The diagnostic stream is read on its own thread, so diag's place among the other lines is not
  // fixed and it is removed before comparing order.
  got.erase(std::find(got.begin(), got.end(), "diag"));
  // Only one \r before the \n is stripped, so b\r\r\n gives b\r. The empty line is kept, and the
  // tail without a line end is delivered when the stream closes.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "", "b\r", "sem fim de linha"}));
}

// A line may be 1 MiB; a longer one, ended or not, is dropped for one error line and reading goes on.
TEST_F(LiveAgentTest, LongLinesAreDroppedForOneErrorAndTheRestFlowsInOrder) {
  const std::string limit = std::to_string(zunivo::kMaxAgentLineBytes);
  // The first line is exactly the limit of x's followed by \r\n, and the \r is not counted. Then
  // comes an ended y line far over the limit, depois, and a z line over the limit that is left
  // open until the host sends go.
  agent(
      "head -c " + limit + " /dev/zero | tr '\\0' x; printf '\\r\\n'\n"
      "head -c 52428800 /dev/zero | tr '\\0' y; echo\n"
      "echo depois\n"
      "head -c 52428800 /dev/zero | tr '\\0' z\n"
      "read go\n"  // the endless line is answered while it has no end yet
      "printf '\\nseq\\n'; seq 1 100000\n"
      "exec sleep 30");
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  const auto is_too_long = [](const std::string& line) { return host_error(line).value("code", "") == "linha-longa"; };
  // The second error must arrive while the z line still has no end, proving the host reports as
  // soon as the limit is passed rather than at the line end.
  auto got = lines_.wait([&](const auto& l) { return std::count_if(l.begin(), l.end(), is_too_long) == 2; }, 60s);
  // Four lines: the whole x line, the y error, depois and the z error.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0] == std::string(zunivo::kMaxAgentLineBytes, 'x')) << "a line of exactly the limit is whole";
  const auto error = host_error(got[1]);
  EXPECT_EQ(error["message"], "linha do agente descartada: recebido mais de " + limit +
                                  " bytes sem fim de linha; esperado no máximo " + limit + " bytes por linha");
  EXPECT_EQ(error["action"], "Se o problema continuar, desconecte e conecte de novo");
  EXPECT_EQ(got[2], "depois");
  // Both drops produce the identical error line.
  EXPECT_EQ(got[3], got[1]);
  ASSERT_EQ(host.send("go"), "");
  // After go, printf ends the z line and prints seq, then seq prints 100000 numbers. That gives 4
  // + 1 + 100000 = 100005 lines.
  got = lines_.wait_count(100005, 60s);
  ASSERT_EQ(got.size(), 100005u);
  // No empty line appears before seq, so the newline that ended the dropped z line was dropped
  // too.
  EXPECT_EQ(got[4], "seq") << "the rest of the endless line is dropped with it";
  // Checks order one by one: got[5] is 1 and got[100004] is 100000.
  for (size_t i = 5; i < got.size(); ++i) ASSERT_EQ(got[i], std::to_string(i - 4));
}

TEST_F(LiveAgentTest, InvalidUtf8OnTheDiagnosticStreamStopsThatStreamOnly) {
  // The sleep gives the diagnostic reader time to finish before saida is printed, so the expected
  // list has a fixed order. cat keeps the agent alive until stop closes its input.
  agent(
      "printf 'antes ção\\n\\377ruim\\ndepois\\n' >&2\n"
      "sleep 0.3\n"
      "echo saida\n"
      "cat > /dev/null");
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  lines_.wait_for("saida");
  ASSERT_EQ(host.stop(), "");
  // Only the valid line before the invalid byte survives from standard error, and stop adds no
  // notice.
  EXPECT_EQ(lines_.snapshot(), (std::vector<std::string>{"antes ção", "saida"}));
}

// An agent that ends without a stop is announced once, after its last line, and reaped at once; an agent
// whose events stream is gone (closed, or not UTF-8) is ended by the host, since nothing it says is heard.
TEST_F(LiveAgentTest, AnAgentThatEndsByItselfIsAnnouncedOnceAndReaped) {
  // Pairs each body with the phrase the notice must use. In the last two cases the process stays
  // alive in sleep after its event stream is closed or corrupted, so the host must kill it.
  const struct {
    const char* body;
    const char* how;
  } cases[] = {
      {"echo ultima\nexit 3", "parou (saiu com o código 3)"},
      {"echo ultima\nkill -9 $$", "parou (encerrado pelo sinal 9)"},
      {"echo ultima\nexec 1>&-\nexec sleep 30", "parou de enviar eventos e foi encerrado"},
      {"echo ultima\nprintf '\\377\\n'\nexec sleep 30", "parou de enviar eventos e foi encerrado"},
  };
  for (const auto& c : cases) {
    Lines lines;
    // Printing $$ on standard error gives the shell's pid, and exec sleep keeps that pid, so
    // process_gone checks the real agent.
    agent(std::string("echo $$ >&2\n") + c.body);
    zunivo::LiveAgent host(paths(), lines.sink());
    ASSERT_EQ(host.start(), "");
    // The pid comes on the diagnostic stream, read by its own thread: no order with the notice to wait for.
    const auto is_pid = [](const std::string& line) {
      // A pid line is non-empty and all digits.
      return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
    };
    // Waits for both the notice and the pid, which travel on different streams.
    const auto got = lines.wait([&](const auto& l) {
      return std::any_of(l.begin(), l.end(), is_stop_notice) && std::any_of(l.begin(), l.end(), is_pid);
    });
    ASSERT_EQ(std::count_if(got.begin(), got.end(), is_stop_notice), 1) << c.body;
    const auto out = std::find(got.begin(), got.end(), "ultima");
    ASSERT_NE(out, got.end()) << c.body;
    // Compares iterator positions: the notice's index must be greater than that of ultima.
    EXPECT_TRUE(std::find_if(got.begin(), got.end(), is_stop_notice) > out) << "the notice comes after the last line";
    const auto notice = host_error(*std::find_if(got.begin(), got.end(), is_stop_notice));
    EXPECT_EQ(notice["message"], std::string("o agente da live ") + c.how + "; os presentes da live não chegam mais")
        << c.body;
    EXPECT_EQ(notice["action"], "Clique em Conectar para iniciar o agente de novo");
    const auto pid_line = std::find_if(got.begin(), got.end(), is_pid);
    ASSERT_NE(pid_line, got.end()) << c.body;
    const pid_t pid = std::stoi(*pid_line);
    // Checked right after the notice arrives, so the host must reap before it announces.
    EXPECT_TRUE(process_gone(pid)) << c.body << ": reaped before the notice, no zombie left";
  }
}

TEST_F(LiveAgentTest, AgentThatExitsFailsSendsUntilStartedAgain) {
  // Prints one line carrying its pid and exits at once.
  agent("echo vivo $$");
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  lines_.wait([](const auto& l) { return std::any_of(l.begin(), l.end(), is_stop_notice); });
  // The host still attempts the write to the exited agent, and the write error is reported instead
  // of the not-running error.
  EXPECT_EQ(host.send("{\"type\":\"ping\"}"), "falha ao enviar o comando: Broken pipe");
  // A new start is accepted after an agent ended by itself.
  ASSERT_EQ(host.start(), "");
  // Waits for two vivo lines plus at least one notice. Notices are removed, leaving one line per
  // agent, and the two lines differ by pid.
  const auto got = without_stop_notice(lines_.wait_count(3));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0], got[1]) << "a new agent process runs";
}

// A stop announces nothing, and once it returns nothing more of that agent arrives: a flooding agent's
// lines all come before the next agent's first.
TEST_F(LiveAgentTest, StopAnnouncesNothingAndEndsTheAgentsLines) {
  // Writes the shell's pid into a file before the body runs. The path is single-quoted for the
  // shell.
  const std::string pid_file = "echo $$ > '" + (dir_ / "pid").string() + "'\n";
  // one that floods, one that ends by itself as soon as its input closes (as the real agent does)
  for (const std::string body : {"while :; do echo x; echo y >&2; done", "while :; do echo x; done &\ncat"}) {
    Lines lines;
    agent(pid_file + body);
    zunivo::LiveAgent host(paths(), lines.sink());
    ASSERT_EQ(host.start(), "");
    // A thousand lines make sure the flood is under way before stop.
    lines.wait_count(1000);
    const pid_t pid = std::stoi(read_text(dir_ / "pid"));
    ASSERT_EQ(host.stop(), "");
    EXPECT_TRUE(process_gone(pid));
    // Replaces the agent file, so the next start runs a different script.
    agent("echo segundo\nexec sleep 30");
    ASSERT_EQ(host.start(), "");
    const auto got = lines.wait_for("segundo");
    // Being last shows that no flood line of the stopped agent arrived after the new agent's first
    // line.
    EXPECT_EQ(got.back(), "segundo") << body;
    EXPECT_EQ(std::count_if(got.begin(), got.end(), is_stop_notice), 0) << body;
  }
}

// The agent's input never blocks the caller: a command that finds no room in time fails, the agent keeps
// its input unless half a command went in (then it is ended), and stop still works at once.
TEST_F(LiveAgentTest, ACommandThatFindsNoRoomFailsInsteadOfBlocking) {
  // Small commands fill the agent's unread input until one finds no room at all, and the agent is
  // kept. A large command is partly written before room runs out, so a half line sits in the input
  // and the agent is ended.
  const struct {
    size_t size;
    bool ended;
  } cases[] = {{4000, false}, {200000, true}};
  for (const auto& c : cases) {
    Lines lines;
    // The first output line is the pid, and exec sleep keeps the pid while never reading input.
    agent("echo $$\nexec sleep 600");  // never reads its input
    zunivo::LiveAgent host(paths(), lines.sink());
    ASSERT_EQ(host.start(), "");
    const pid_t pid = std::stoi(lines.wait_count(1)[0]);
    // Sends from another thread, so a blocking send shows up as a timeout instead of hanging the
    // test. It returns the first error, or nenhuma falha if all 100 sends succeed.
    auto sending = std::async(std::launch::async, [&] {
      const std::string command(c.size, 'c');
      for (int i = 0; i < 100; ++i) {
        if (std::string error = host.send(command); !error.empty()) return error;
      }
      return std::string("nenhuma falha");
    });
    if (sending.wait_for(30s) != std::future_status::ready) {
      kill(pid, SIGKILL);  // unblocks the write, so the test ends
      FAIL() << "send blocked";
    }
    const std::string expected = "falha ao enviar o comando: o agente da live não leu o comando em 1 s";
    EXPECT_EQ(sending.get(), c.ended ? expected + "; o agente foi encerrado" : expected);
    if (c.ended) {
      // In the ended case the host also announces the stop and reaps the agent.
      lines.wait([](const auto& l) { return std::any_of(l.begin(), l.end(), is_stop_notice); });
      EXPECT_TRUE(process_gone(pid));
    } else {
      EXPECT_FALSE(process_gone(pid));
    }
    // stop still returns at once with the input full, and in both cases the process is gone
    // afterwards.
    EXPECT_EQ(host.stop(), "");
    EXPECT_TRUE(process_gone(pid));
  }
}

// The agent sees its three streams and nothing else this process holds open.
TEST_F(LiveAgentTest, TheAgentInheritsOnlyItsThreeStreams) {
  // F_DUPFD returns a copy numbered at least 200 without close-on-exec. It would appear in the
  // listing if the host passed extra descriptors to the agent.
  const int planted = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 200);  // not close-on-exec
  ASSERT_GE(planted, 200);
  // $$ is the shell's pid, so the listing shows the agent's descriptors.
  agent("ls -l /proc/$$/fd\necho fim\nexec sleep 30");  // ls lists the agent's descriptors, not its own
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  const auto got = lines_.wait_for("fim");
  close(planted);
  const std::string script = (dir_ / "app" / "zunivo-live-agent").string();
  int listed = 0;
  for (const auto& line : got) {
    // Only ls -l lines for descriptors contain an arrow. The number is the word just before it.
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    ++listed;
    // For a line ending in 3 -> /path/to/script, rfind finds the space before 3 and stoi reads 3.
    const int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
    // Descriptors 0 to 2 are the three streams. Above them only the script file the shell itself
    // is reading may appear.
    if (fd > 2) {
      EXPECT_EQ(line.substr(arrow + 4), script) << "only the shell's own script may be open: " << line;
    }
  }
  // At least three parsed entries show the listing was read at all.
  EXPECT_GE(listed, 3);
}

TEST_F(LiveAgentTest, StopEndsTheAgentAndTwiceIsFine) {
  agent("echo $$\nexec sleep 30");
  zunivo::LiveAgent host(paths(), lines_.sink());
  // A stop before any start succeeds.
  EXPECT_EQ(host.stop(), "");
  ASSERT_EQ(host.start(), "");
  const auto got = lines_.wait_count(1);
  ASSERT_EQ(got.size(), 1u);
  const pid_t pid = std::stoi(got[0]);
  // Signal 0 succeeding shows the agent is alive before the stop.
  EXPECT_EQ(kill(pid, 0), 0);
  EXPECT_EQ(host.stop(), "");
  EXPECT_NE(kill(pid, 0), 0) << "the agent is gone and reaped";
  EXPECT_EQ(host.stop(), "");
  EXPECT_EQ(host.send("{\"type\":\"ping\"}"),
            "agente da live não está rodando; esperado live_agent_start antes do comando");
}

TEST_F(LiveAgentTest, AgentBesideTheProgramThatCannotStartIsReportedAndScriptNotTried) {
  // The file beside the program exists but cannot be executed. The development script and a node
  // on PATH are present, to show the host does not fall back to them.
  agent("echo nunca", /*executable=*/false);
  script(dir_ / "src" / "bridge" / "agent.mjs", "echo script");
  script(dir_ / "bin" / "node", "exec /bin/sh \"$@\"");
  EnvGuard path("PATH");
  path.set((dir_ / "bin").string());
  zunivo::LiveAgent host(paths(), lines_.sink());
  EXPECT_EQ(host.start(), "falha ao iniciar o agente da live: Permission denied");
  EXPECT_EQ(host.send("x"), "agente da live não está rodando; esperado live_agent_start antes do comando");
  std::this_thread::sleep_for(100ms);
  // Neither nunca nor script ever arrives.
  EXPECT_TRUE(lines_.snapshot().empty());
}

TEST_F(LiveAgentTest, DevelopmentScriptRunsWithNodeFromTheRootFolder) {
  // The fake node runs sh on its arguments, so $0 is the script path node was given.
  script(dir_ / "src" / "bridge" / "agent.mjs", "echo \"cwd=$(pwd)\"\necho \"path=$PATH\"\necho \"arg=$0\"");
  script(dir_ / "bin" / "node", "exec /bin/sh \"$@\"");
  EnvGuard path("PATH"), home("HOME");
  // The first PATH folder holds no node, so node is found in bin.
  path.set((dir_ / "empty").string() + ":" + (dir_ / "bin").string());
  home.set((dir_ / "home").string());
  zunivo::LiveAgent host(paths(), lines_.sink());
  ASSERT_EQ(host.start(), "");
  // Waits for three lines plus the notice, since the script exits.
  const auto got = without_stop_notice(lines_.wait_count(4));
  ASSERT_EQ(got.size(), 3u);
  // The working folder is src, the parent of the bridge folder.
  EXPECT_EQ(got[0], "cwd=" + (dir_ / "src").string());
  // node's folder is put in front of the caller's PATH, giving bin:empty:bin.
  EXPECT_EQ(got[1], "path=" + (dir_ / "bin").string() + ":" + (dir_ / "empty").string() + ":" +
                        (dir_ / "bin").string());
  EXPECT_EQ(got[2], "arg=" + (dir_ / "src" / "bridge" / "agent.mjs").string());
}

TEST_F(LiveAgentTest, MissingNodeOrMissingAgentIsReported) {
  EnvGuard path("PATH"), home("HOME");
  path.set((dir_ / "empty").string());
  home.set((dir_ / "home").string());
  zunivo::LiveAgent host(paths(), lines_.sink());
  // With neither the executable nor the script present, the message names both places searched.
  EXPECT_EQ(host.start(), "agente da live não encontrado: nem zunivo-live-agent ao lado do executável nem " +
                              (dir_ / "src" / "bridge" / "agent.mjs").string());
  script(dir_ / "src" / "bridge" / "agent.mjs", "echo script");
  // A Node installed at a fixed system location would be found whatever PATH and HOME say, so the
  // not-found message cannot be checked.
  if (zunivo::find_node()) GTEST_SKIP() << "a system-wide Node exists outside PATH and HOME";
  EXPECT_EQ(host.start(), "Node 22 não encontrado no PATH, nvm ou Homebrew. Instale o Node 22 e tente de novo.");
}

// The launcher beside the program finds Node by the shell's own rules (a home folder with spaces, the nvm
// version order, folders without node skipped), passes over a Node older than 20, and puts Node's folder first
// in PATH.
TEST_F(LiveAgentTest, TheLauncherFindsNodeAsTheShellDoes) {
  // Uses the real built launcher copied beside the program, with an empty, non-executable agent
  // script in app/bridge.
  const fs::path launcher = fs::path(ZUNIVO_TEST_BINARY_DIR) / "zunivo-live-agent";
  ASSERT_TRUE(fs::exists(launcher)) << "the build puts the launcher beside the program";
  fs::copy_file(launcher, dir_ / "app" / "zunivo-live-agent");
  script(dir_ / "app" / "bridge" / "agent.mjs", "", false);
  // The fake answers --version with the given version and otherwise prints its own path, its
  // arguments and PATH.
  const auto fake_node_of = [](const std::string& version) {
    return "if [ \"$1\" = --version ]; then echo " + version + "; exit 0; fi\n"
           "echo \"node=$0\"\necho \"args=$*\"\necho \"path=$PATH\"";
  };
  const std::string fake_node = fake_node_of("v22.3.0");
  const fs::path home = dir_ / "casa com espaço";
  const fs::path nvm = home / ".nvm" / "versions" / "node";
  const fs::path local = dir_ / "só local";
  script(dir_ / "path" / "node", fake_node);
  // Versions are ordered by descending string comparison, so v22.3.0 comes before v22.11.0 and
  // v20.0.0. The v99.0.0 folder has no node and is skipped, so v22.3.0 is chosen.
  for (const char* v : {"v20.0.0", "v22.3.0", "v22.11.0"}) script(nvm / v / "bin" / "node", fake_node);
  fs::create_directories(nvm / "v99.0.0");  // no node inside
  script(local / ".local" / "bin" / "node", fake_node);
  script(dir_ / "antigo" / "node", fake_node_of("v18.19.0"));
  script(dir_ / "mudo" / "node", "exit 1");
  const std::string empty = (dir_ / "vazio").string();
  const std::string old = (dir_ / "antigo").string();
  const std::string mute = (dir_ / "mudo").string();
  const struct {
    std::string path, home, node;
    const char* error = "node-ausente";  // when no node is chosen
    const char* names = "";              // ... and what its message names
  } cases[] = {
      {empty + ":" + (dir_ / "path").string(), home.string(), (dir_ / "path" / "node").string()},
      {empty + ":", home.string(), (nvm / "v22.3.0" / "bin" / "node").string()},
      {empty, local.string(), (local / ".local" / "bin" / "node").string()},
      {empty, (dir_ / "ninguém").string(), ""},
      {old + ":" + (dir_ / "path").string(), home.string(), (dir_ / "path" / "node").string()},
      {old, home.string(), (nvm / "v22.3.0" / "bin" / "node").string()},
      {old + ":" + mute, (dir_ / "ninguém").string(), "", "node-antigo", "Node v18.19.0 é antigo demais"},
      {mute, (dir_ / "ninguém").string(), "", "node-antigo", "Node de versão desconhecida"},
  };
  EnvGuard path("PATH"), home_env("HOME");
  for (const auto& c : cases) {
    path.set(c.path);
    home_env.set(c.home);
    // The shell-side search does not check versions, so where PATH starts with the old or silent
    // node, only the launcher's choice is checked.
    const bool skips_old = c.path.starts_with(old) || c.path.starts_with(mute);  // the shell's search does not
    if (!skips_old) {
      EXPECT_EQ(zunivo::find_node(c.path.c_str(), c.home.c_str()).value_or(""), c.node) << "the shell's own search";
    }
    // A Node at a fixed system location would be found, so the not-found cases are skipped.
    if (c.node.empty() && zunivo::find_node(empty.c_str(), nullptr)) continue;  // a system-wide Node
    Lines lines;
    zunivo::LiveAgent host(paths(), lines.sink());
    ASSERT_EQ(host.start(), "");
    // Every run ends, with the fake node exiting or the launcher failing, so a stop notice always
    // arrives.
    const auto got =
        without_stop_notice(lines.wait([](const auto& l) { return std::any_of(l.begin(), l.end(), is_stop_notice); }));
    if (c.node.empty()) {
      ASSERT_EQ(got.size(), 1u) << c.path;
      EXPECT_EQ(host_error(got[0])["code"], c.error) << c.path;
      EXPECT_NE(host_error(got[0])["message"].get<std::string>().find(c.names), std::string::npos) << got[0];
      continue;
    }
    const std::string script_path = (dir_ / "app" / "bridge" / "agent.mjs").string();
    // node gets --no-warnings before the script, and PATH is prefixed with node's folder. In the
    // first case that gives <dir>/path:<vazio>:<dir>/path.
    EXPECT_EQ(got, (std::vector<std::string>{"node=" + c.node, "args=--no-warnings " + script_path,
                                             "path=" + fs::path(c.node).parent_path().string() + ":" + c.path}))
        << c.path << " / " << c.home;
  }
}

// An installed program and its launcher know only the installed agent, never the source tree's script.
TEST_F(LiveAgentTest, AnInstalledProgramNeverRunsTheSourceTreesAgent) {
  const fs::path build = ZUNIVO_TEST_BINARY_DIR;
  const fs::path prefix = dir_ / "prefixo";
  // Installs the build into a prefix inside the test folder, so TearDown removes it.
  const std::string install = "cmake --install '" + build.string() + "' --prefix '" + prefix.string() + "' >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  ASSERT_TRUE(fs::exists(prefix / "bin" / "zunivo"));
  ASSERT_TRUE(fs::exists(prefix / "share" / "zunivo" / "bridge" / "agent.mjs"));
  const std::string source_script =
      (fs::path(ZUNIVO_SHELL_SOURCE_DIR) / ".." / "bridge" / "agent.mjs").lexically_normal().string();

  // An installed bin folder gets no development script, while the build folder resolves to the
  // source tree's bridge script.
  EXPECT_EQ(zunivo::agent_paths_for((prefix / "bin").string()).dev_script, "");
  EXPECT_EQ(zunivo::agent_paths_for(build.string()).dev_script, source_script);

  // Without its share folder the installed launcher has no agent at all, though the source tree still does.
  fs::remove_all(prefix / "share" / "zunivo" / "bridge");
  // Start succeeds because the launcher itself runs; it then reports the missing agent as an error
  // line and ends.
  zunivo::LiveAgent host({(prefix / "bin").string(), ""}, lines_.sink());
  ASSERT_EQ(host.start(), "");
  const auto got =
      without_stop_notice(lines_.wait([](const auto& l) { return std::any_of(l.begin(), l.end(), is_stop_notice); }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(host_error(got[0])["code"], "agente-ausente");
}

// Reuses the fixture's temporary folder and script helper.
class NodeSearchTest : public LiveAgentTest {};

TEST_F(NodeSearchTest, CandidatesInOrder) {
  const std::string home = (dir_ / "home").string();
  for (const char* v : {"v22.11.0", "v20.0.0", "v23.1.0", "v22.9.0"})
    fs::create_directories(dir_ / "home" / ".nvm" / "versions" / "node" / v);
  const std::string nvm = home + "/.nvm/versions/node/";
  // PATH entries come first, with /b/ giving /b/node. nvm versions follow in descending string
  // order, so v22.9.0 precedes v22.11.0. Then come the user-local folders and the two fixed
  // locations.
  EXPECT_EQ(zunivo::node_candidates("/a:/b/", home.c_str()),
            (std::vector<std::string>{"/a/node", "/b/node", nvm + "v23.1.0/bin/node", nvm + "v22.9.0/bin/node",
                                      nvm + "v22.11.0/bin/node", nvm + "v20.0.0/bin/node",
                                      home + "/.local/share/mise/shims/node", home + "/.local/bin/node",
                                      "/opt/homebrew/bin/node", "/usr/local/bin/node"}));
  // With neither PATH nor HOME set, only bare node and the fixed locations remain.
  EXPECT_EQ(zunivo::node_candidates(nullptr, nullptr),
            (std::vector<std::string>{"node", "/opt/homebrew/bin/node", "/usr/local/bin/node"}));
  EXPECT_EQ(zunivo::node_candidates("::", "/nenhum")[1], "node");
  // With no nvm folder under /nenhum, the candidate after /x/node is the mise shim.
  EXPECT_EQ(zunivo::node_candidates("/x", "/nenhum")[1], "/nenhum/.local/share/mise/shims/node")
      << "an unreadable nvm folder gives no candidates";
}

TEST_F(NodeSearchTest, FirstExistingFileWins) {
  const fs::path home = dir_ / "home";
  const fs::path nvm = home / ".nvm" / "versions" / "node";
  script(nvm / "v20.0.0" / "bin" / "node", "");
  script(nvm / "v22.3.0" / "bin" / "node", "");
  script(dir_ / "path" / "node", "");
  // A folder named node is skipped because only existing files count.
  fs::create_directories(dir_ / "dironly" / "node");  // a folder named node is not Node
  const std::string with_path = (dir_ / "dironly").string() + ":" + (dir_ / "path").string();
  EXPECT_EQ(zunivo::find_node(with_path.c_str(), home.c_str()), (dir_ / "path" / "node").string());
  // Without a node file on PATH, the first nvm candidate wins: v22.3.0 sorts above v20.0.0.
  EXPECT_EQ(zunivo::find_node((dir_ / "dironly").c_str(), home.c_str()), (nvm / "v22.3.0" / "bin" / "node").string());
  script(home / ".local" / "bin" / "node", "");
  fs::create_symlink(home / ".local" / "bin" / "node", dir_ / "path" / "link");
  fs::remove(dir_ / "path" / "node");
  // path/node now resolves through two links to the .local file.
  fs::create_symlink(dir_ / "path" / "link", dir_ / "path" / "node");
  // The candidate path is returned as listed, not the link's target.
  EXPECT_EQ(zunivo::find_node(with_path.c_str(), home.c_str()), (dir_ / "path" / "node").string())
      << "links are followed";
  fs::remove_all(nvm);
  // With the nvm folder gone, the .local/bin file is next in order.
  EXPECT_EQ(zunivo::find_node((dir_ / "dironly").c_str(), home.c_str()), (home / ".local" / "bin" / "node").string());
}

}  // namespace
