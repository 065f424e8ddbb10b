// The page-side half of the shell bridge, injected into every page before any page script runs.
#pragma once

#include <string>

namespace zunivo {

// Defines window.__ZUNIVO_SHELL__ (invoke, emit, listen, convertFileSrc, version). Events arrive through its
// hidden __dispatch([[event, payload], ...]), which the shell calls through kDispatchFunction. Every message
// carries `token`, which only this script (injected into the top frame alone) knows.
std::string bridge_script(const std::string& token);

// The body of the function that delivers events, in order, to the page's listeners; its one argument,
// `batch`, is the JSON text of a list of [event, payload] pairs. The events travel as an argument, never
// inside the script: a script per event was parsed and compiled anew for every gift of a live, and kept in
// the engine's code cache; one fixed function is compiled once.
inline constexpr const char* kDispatchArgument = "batch";
inline constexpr const char* kDispatchFunction =
    "if (window.__ZUNIVO_SHELL__) window.__ZUNIVO_SHELL__.__dispatch(JSON.parse(batch));";

}  // namespace zunivo
