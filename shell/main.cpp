#include "app.h"

int main(int argc, char** argv) {
  zunivo::Application app(
      zunivo::AppOptions{std::vector<std::string>(argv, argv + argc), std::nullopt, nullptr});
  return app.run();
}
