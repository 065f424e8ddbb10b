/*
 * Tests startup argument parsing: the account handle taken from "--account" in either its attached
 * or separate form, and the help or version text answered before starting. Each case builds a full
 * argument vector with the program path first. The cases pin down the handle rules: leading @
 * signs removed, outer blanks trimmed, only ASCII letters, digits, dots and underscores allowed,
 * and a length from 2 to 24.
 */
#include "cli.h"

#include <gtest/gtest.h>

namespace {

// One scenario: the arguments after the program path, and the expected handle, or nullopt when
// none is accepted.
struct Case {
  const char* name;
  std::vector<std::string> args;  // after the program path
  std::optional<std::string> handle;
};

// A refused value does not stop the walk; a later "--account" can still supply the handle. A
// separate value that itself starts with "--" is read as the next option, so "--account
// --account=ana" yields "ana".
TEST(Cli, AccountHandleFromTheArgumentWalk) {
  const std::string letters24(24, 'a');
  const Case cases[] = {
      {"attached, leading @ twice", {"--account=@@Ana_01"}, "Ana_01"},
      {"separate value trimmed", {"--account", " @ana "}, "ana"},
      {"nothing given", {}, std::nullopt},
      {"--account last", {"--account"}, std::nullopt},
      {"one character, then a later valid one", {"--account", "a", "--account=ana"}, "ana"},
      {"one character alone", {"--account", "a"}, std::nullopt},
      {"the value is itself an option", {"--account", "--account=ana"}, "ana"},
      {"hyphen refused", {"--account=ana-maria"}, std::nullopt},
      {"25 characters refused", {"--account=" + letters24 + "b"}, std::nullopt},
      {"24 characters accepted", {"--account=" + letters24}, letters24},
      {"dots and digits, case kept", {"--account=Ana.Maria_9"}, "Ana.Maria_9"},
      {"only @", {"--account=@@@"}, std::nullopt},
      {"first accepted wins", {"--account=primeira", "--account=segunda"}, "primeira"},
      {"other options ignored", {"--verbose", "account=ana", "--accounts=ana"}, std::nullopt},
      {"non-ASCII letter refused", {"--account=joão"}, std::nullopt},
      {"inner space refused", {"--account=ana maria"}, std::nullopt},
      {"empty attached, later separate", {"--account=", "--account", "bia"}, "bia"},
  };
  for (const auto& c : cases) {
    // The program path is put first, as in a real argv.
    std::vector<std::string> args{"/usr/bin/zunivo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(zunivo::read_startup_request(args).account, c.handle) << c.name;
  }
}

// read_startup_request does not skip index 0, unlike informational_answer.
TEST(Cli, TheProgramPathIsWalkedToo) {
  // The walk starts at the first entry, whatever it is.
  EXPECT_EQ(zunivo::read_startup_request({"--account=ana"}).account, "ana");
}

// The first of "--version", "--help" or "-h" wins. Text inside an attached "--account=" value is
// not an option, and unknown options are ignored.
TEST(Cli, HelpAndVersionAnswerWithoutStarting) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* starts;  // nullptr: the program starts
  } cases[] = {
      {"version", {"--version"}, "Zunivo "},
      {"help", {"--help"}, "Uso: zunivo"},
      {"short help", {"-h"}, "Uso: zunivo"},
      {"the first of them wins", {"--account=ana", "--version", "--help"}, "Zunivo "},
      {"after --account it is still an option", {"--account", "--help"}, "Uso: zunivo"},
      {"inside a value it is not", {"--account=--help"}, nullptr},
      {"unknown options are ignored", {"--verbose", "-v", "--versão"}, nullptr},
      {"nothing", {}, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"/usr/bin/zunivo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto answer = zunivo::informational_answer(args);
    if (!c.starts) {
      EXPECT_FALSE(answer) << c.name;
      continue;
    }
    ASSERT_TRUE(answer) << c.name;
    EXPECT_TRUE(answer->starts_with(c.starts)) << c.name << ": " << *answer;
  }
  // The version answer is exactly "Zunivo ", then the version, then a newline.
  EXPECT_EQ(zunivo::informational_answer({"/usr/bin/zunivo", "--version"}), std::string("Zunivo ") + ZUNIVO_VERSION + "\n");
  // The program path is not an option.
  EXPECT_FALSE(zunivo::informational_answer({"--help"}));
}

}  // namespace
