// The page-side half of the shell bridge, injected into every page before any page script runs.
#pragma once

#include <string>

namespace zunivo {

// Defines window.__ZUNIVO_SHELL__ (invoke, emit, listen, convertFileSrc, version). Events arrive through its
// hidden __dispatch([[event, payload], ...]), which the shell calls with evaluate_javascript. Every message
// carries `token`, which only this script (injected into the top frame alone) knows.
std::string bridge_script(const std::string& token);

// A script that delivers the given events, in order, to the page's listeners. `batch_json` is a JSON list of
// [event, payload] pairs.
std::string dispatch_script(const std::string& batch_json);

}  // namespace zunivo
