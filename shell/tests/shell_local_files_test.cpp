// The local-file scope on a real disk: only regular files inside the data folder, links followed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "local_files.h"

namespace fs = std::filesystem;

// Builds a temporary tree with a data folder holding two real files, one file outside it, and
// links pointing in and out. It then runs resolve_local_file on each path in the table and checks
// the result. An empty expectation means the path must be refused with a non-empty reason.
// Otherwise the path must resolve to exactly the listed file. Percent escapes decode, and an
// inward link resolves to its target.
TEST(LocalFiles, OnlyFilesInsideTheDataFolderAreServed) {
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array, not a
  // literal.
  char pattern[] = "/tmp/zunivo-local-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  const fs::path data = root / "data";
  fs::create_directories(data / "assets");
  std::ofstream(data / "assets" / "foto 1.png") << "png";
  // The literal percent in this name means only the escape %25 can reach it.
  std::ofstream(data / "assets" / "100%.png") << "cem";
  std::ofstream(root / "fora.png") << "fora";
  fs::create_symlink(root / "fora.png", data / "assets" / "saida.png");
  fs::create_symlink(data / "assets" / "foto 1.png", data / "assets" / "atalho.png");
  fs::create_directory_symlink(root, data / "assets" / "pasta-fora");

  const std::string d = data.string();
  const struct {
    std::string path;
    std::string served;  // empty: refused
  } cases[] = {
      {d + "/assets/foto%201.png", d + "/assets/foto 1.png"},
      {d + "/assets/100%25.png", d + "/assets/100%.png"},
      {d + "/assets/atalho.png", d + "/assets/foto 1.png"},  // a link that stays inside
      {d + "/assets/saida.png", ""},                         // a link that points out
      {d + "/assets/pasta-fora/fora.png", ""},
      {d + "/../fora.png", ""},
      {d + "/%2e%2e/fora.png", ""},
      {d + "/assets/..%2f..%2ffora.png", ""},
      {d + "/assets/%2E%2E/%2E%2E/fora.png", ""},
      {root.string() + "/fora.png", ""},
      {d + "/assets", ""},  // a folder
      {d + "/assets/nada.png", ""},
      {d + "/assets/foto%2.png", ""},  // bad encoding
      {d + "/assets/a%00.png", ""},    // NUL
      {"assets/foto%201.png", ""},     // relative
      {d, ""},
      {d + "x/assets/foto%201.png", ""},  // a sibling whose name starts like the folder
  };
  // The sibling shares the data path as a string prefix and holds a file of the same relative
  // name, so a plain prefix test would wrongly serve it.
  fs::create_directories(root / "datax" / "assets");
  std::ofstream(root / "datax" / "assets" / "foto 1.png") << "vizinho";
  for (const auto& c : cases) {
    std::string why;
    const auto file = zunivo::resolve_local_file(c.path, data, &why);
    if (c.served.empty()) {
      EXPECT_FALSE(file) << c.path << " -> " << (file ? file->string() : "");
      EXPECT_FALSE(why.empty()) << c.path;
    } else {
      ASSERT_TRUE(file) << c.path << ": " << why;
      EXPECT_EQ(*file, fs::path(c.served)) << c.path;
    }
  }
  fs::remove_all(root);
}
