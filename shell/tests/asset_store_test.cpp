/*
 * Tests asset lookup in three ways. A fixture Brotli-compresses given texts into entries, and a
 * store built from those entries is checked for the fallbacks it applies to request paths. Content
 * types are checked as they are picked from the path's extension. The default store is compared
 * file by file, byte for byte, against the web directory next to the shell sources.
 */
#include "asset_store.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace zunivo;

namespace {

// A small store built the way the generator builds the real one.
class Fixture {
 public:
  // Builds entries like the generator does: each text is compressed and kept together with its
  // uncompressed length.
  explicit Fixture(std::map<std::string, std::string> files) {
    for (auto& [path, text] : files) {
      // The buffer is Brotli's worst-case bound plus slack. On input, size is the buffer's
      // capacity; on output, it is the compressed length that resize then trims to.
      std::string packed(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
      size_t size = packed.size();
      // Quality 9, a window of 2^22 bytes, and generic mode.
      BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const uint8_t*>(text.data()), &size,
                            reinterpret_cast<uint8_t*>(packed.data()));
      packed.resize(size);
      storage_.push_back({path, packed, text.size()});
    }
    // This loop runs only after storage_ has stopped growing, so no later push_back relocates the
    // strings the entries were built from.
    for (const auto& s : storage_) entries_.push_back({s.path, s.packed, s.size});
  }
  // Each call builds a fresh AssetStore over the same entries.
  AssetStore store() const { return AssetStore(entries_); }

 private:
  struct Stored {
    std::string path, packed;
    size_t size;
  };
  std::vector<Stored> storage_;
  std::vector<AssetEntry> entries_;
};

// In the fallback order: the exact path, then with ".html" added, then with "/index.html" added,
// then the root "/index.html". For example, "/desktop" finds "/desktop.html", "/docs/" finds
// "/docs/index.html", and a missing "/js/nada.mjs" still gets the root page.
TEST(AssetStore, ServesThePathOrItsFallbacksInOrder) {
  const Fixture with_root({{"/desktop.html", "palco"},
                           {"/guia.html", "guia"},
                           {"/guia/index.html", "guia pasta"},
                           {"/docs/index.html", "docs"},
                           {"/index.html", "raiz"},
                           {"/js/app.mjs", "export {}"}});
  const struct {
    const char* request;
    const char* served;
    const char* body;
  } cases[] = {
      {"/desktop.html", "/desktop.html", "palco"},
      {"/desktop", "/desktop.html", "palco"},
      {"/guia", "/guia.html", "guia"},  // ".html" comes before "/index.html"
      {"/docs", "/docs/index.html", "docs"},
      {"/docs/", "/docs/index.html", "docs"},
      {"/", "/index.html", "raiz"},
      {"/nada", "/index.html", "raiz"},
      {"/js/nada.mjs", "/index.html", "raiz"},
      {"/js/app.mjs", "/js/app.mjs", "export {}"},
  };
  const AssetStore store = with_root.store();
  for (const auto& c : cases) {
    const auto asset = store.find(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
    // bytes is compared with the original text, so find returns the decompressed body.
    EXPECT_EQ(asset->bytes, c.body) << c.request;
  }
  const Fixture without_root(std::map<std::string, std::string>{{"/desktop.html", "palco"}});
  // With no root "/index.html" to fall back to, an unknown path finds nothing.
  EXPECT_FALSE(without_root.store().find("/nada"));
}

// The extension match ignores case (".JPG" gives image/jpeg). A name with no extension, or only a
// leading dot, gets application/octet-stream.
TEST(AssetStore, ContentTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/desktop.html", "text/html"},
      {"/app.css", "text/css"},
      {"/js/round.mjs", "text/javascript"},
      {"/js/desktopApp.js", "text/javascript"},
      {"/icons/icon-192.png", "image/png"},
      {"/favicon.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/a/FOTO.JPG", "image/jpeg"},
      {"/som.ogg", "audio/ogg"},
      {"/assets/README.md", "text/markdown"},
      {"/sem-extensao", "application/octet-stream"},
      {"/.oculto", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AssetStore, TheEmbeddedStoreHoldsEveryFileOfWebByteForByte) {
  const fs::path web = fs::path(ZUNIVO_SHELL_SOURCE_DIR) / ".." / "web";
  // A default-constructed store is the one expected to hold the embedded web files.
  const AssetStore store;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(web)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Maps a file to its request path, so web/js/app.mjs becomes "/js/app.mjs".
    const std::string path = "/" + fs::relative(entry.path(), web).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const auto asset = store.find(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->path, path);
    // Comparing with == keeps a mismatch from printing whole bodies; only the path is reported.
    EXPECT_TRUE(asset->bytes == bytes) << path;
  }
  // Equal counts mean the store holds no entry beyond the files on disk.
  EXPECT_EQ(embedded_assets().size(), files);
  EXPECT_TRUE(store.find("/desktop.html"));
  EXPECT_TRUE(store.find("/panel.html"));
}

}  // namespace
