// What is fixed when the program is built: names, version, the content-security policy, the schemes.
#pragma once

namespace zunivo {

inline constexpr const char* kProductName = "Zunivo";
inline constexpr const char* kVersion = ZUNIVO_VERSION;
// Names the per-user folders: ~/.config/<id>/config.json and ~/.local/share/<id>/{assets,exports}.
inline constexpr const char* kAppId = "br.com.zunivo.app";

inline constexpr const char* kPageScheme = "zunivo";
inline constexpr const char* kPageOrigin = "zunivo://app";
inline constexpr const char* kLocalFileScheme = "zunivo-file";
inline constexpr const char* kLocalFileOrigin = "zunivo-file://localhost";
// The script-message handler the bridge posts to.
inline constexpr const char* kMessageHandler = "zunivo";

// Sent with every answer of the page scheme. Commands travel over the script-message channel, which
// connect-src does not govern; the zunivo-ipc names keep the command channel's place in the policy.
// connect-src also admits the local-file scheme because WebKitGTK cannot play <audio> from a custom scheme:
// imported sounds are fetched and decoded with Web Audio instead. No frames, plugins, workers, base or form
// targets: nothing but the two top-level pages ever runs with the bridge.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; "
    "img-src 'self' zunivo-file: zunivo-file://localhost data:; "
    "media-src 'self' zunivo-file: zunivo-file://localhost; "
    "connect-src zunivo-ipc: zunivo-ipc://localhost zunivo-file: zunivo-file://localhost; "
    "frame-src 'none'; frame-ancestors 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "worker-src 'none'";

}  // namespace zunivo
