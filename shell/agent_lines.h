// Splits the agent's output into lines as it arrives in pieces. A line too long to keep is dropped up to its
// end and said once; a line that is not UTF-8 ends the stream.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace zunivo {

class AgentLineSplitter {
 public:
  // on_line gets each line without its line end (nor a "\r" just before it).
  AgentLineSplitter(std::function<void(std::string line)> on_line, std::function<void()> on_too_long,
                    std::size_t max_line_bytes);

  // false once a line is not UTF-8: nothing more should be fed.
  bool feed(const char* data, std::size_t size);
  // At the end of the stream: the last line counts even without its line end.
  void finish();

 private:
  bool line_end();

  std::function<void(std::string)> on_line_;
  std::function<void()> on_too_long_;
  std::size_t max_;
  std::string pending_;
  bool skipping_ = false;  // inside a line too long to keep: dropped up to its end
};

}  // namespace zunivo
