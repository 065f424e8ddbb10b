#include <iostream>

#include "app.h"
#include "cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Answered before anything opens a display, so they work in a terminal without one.
  if (const auto answer = zunivo::informational_answer(args)) {
    std::cout << *answer;
    return 0;
  }
  zunivo::Application app(zunivo::AppOptions{std::move(args), std::nullopt, nullptr});
  return app.run();
}
