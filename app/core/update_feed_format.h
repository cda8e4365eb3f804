#pragma once

// The names of our update feed's own elements, written by App's loopback relay and read by the
// host's updater. One place, so that writer and reader cannot drift apart.
namespace orvo::update_feed {

inline constexpr char kPrefix[] = "orvo";
inline constexpr char kNamespace[] = "urn:orvo:update-feed:1";
// Local names inside kNamespace.
inline constexpr char kBuildElement[] = "build";
inline constexpr char kVersionElement[] = "version";
inline constexpr char kSignatureAttribute[] = "ed25519";
// The file name of the feed under the relay's nonce.
inline constexpr char kAppcastFileName[] = "appcast.xml";

} // namespace orvo::update_feed
