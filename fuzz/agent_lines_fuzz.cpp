// The agent's output cut into pieces at places the fuzzer picks, split by the shell's line reader with a small
// bound (and the real one), and checked against a plain reading of the whole text at once.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent_lines.h"
#include "live_agent.h"
#include "text_forms.h"

namespace {

constexpr std::string_view kTooLong = "<too long>";

struct Outcome {
  std::vector<std::string> lines;  // kTooLong marks a dropped line
  bool gave_up = false;
};

// What the reader must deliver: every "\n"-ended line without a "\r" before its end, a line over the bound
// dropped and said, reading stopped at the first line that is not UTF-8, and the last unended line kept when it
// fits and is UTF-8.
Outcome expected(std::string_view text, std::size_t max) {
  Outcome out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      if (text.size() > max + 1) out.lines.emplace_back(kTooLong);
      else if (text.size() <= max && zunivo::is_valid_utf8(text)) out.lines.emplace_back(text);
      return out;
    }
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > max) {
      out.lines.emplace_back(kTooLong);
    } else if (!zunivo::is_valid_utf8(line)) {
      out.gave_up = true;
      return out;
    } else {
      out.lines.emplace_back(line);
    }
  }
  return out;
}

Outcome split(std::string_view text, const std::vector<std::size_t>& cuts, std::size_t max) {
  Outcome out;
  zunivo::AgentLineSplitter splitter([&](std::string line) { out.lines.push_back(std::move(line)); },
                                     [&] { out.lines.emplace_back(kTooLong); }, max);
  std::size_t at = 0;
  for (std::size_t i = 0; i <= cuts.size() && !out.gave_up; ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : text.size();
    if (end <= at) continue;
    out.gave_up = !splitter.feed(text.data() + at, end - at);
    at = end;
  }
  if (!out.gave_up) splitter.finish();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: the bound; second: how many cuts, taken from the next bytes as positions.
  const std::size_t max = data[0] % 32;
  const std::size_t cut_count = data[1] % 8;
  if (size < 2 + cut_count) return 0;
  std::vector<std::size_t> cuts;
  const std::string_view text(reinterpret_cast<const char*>(data + 2 + cut_count), size - 2 - cut_count);
  for (std::size_t i = 0; i < cut_count; ++i) {
    cuts.push_back(text.empty() ? 0 : data[2 + i] * text.size() / 256);
  }
  std::sort(cuts.begin(), cuts.end());

  for (const std::size_t bound : {max, zunivo::kMaxAgentLineBytes}) {
    const Outcome want = expected(text, bound);
    const Outcome got = split(text, cuts, bound);
    if (got.gave_up != want.gave_up || got.lines != want.lines) std::abort();
  }
  return 0;
}
