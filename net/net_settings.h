// What the network system is told at construction: where it listens, how
// many received requests may wait, and the key that identifies peers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/zelk_string.h"

struct NetSettings {
  // Listening address; empty: the host name.
  zelk::String address;
  // Listening port.
  uint16_t port = 8060;
  // Most requests waiting in the received queue, over all connections.
  int32_t maxOfRecvCmdQueue = 500;
  // Most requests one connection may have waiting.
  int32_t maxQueuedPerConnection = 64;
  // Connections with work waiting take turns; false: oldest request first
  // (the single lane of one worker).
  bool roundRobin = true;
  // How long the lane without a database watches for work before it sleeps, µs.
  unsigned spinMicros = 50;
  // The key peers identify themselves with; empty: no peer is accepted.
  zelk::String peerKey;
  // Peer addresses whose logins are not throttled (the console's gateway).
  std::vector<std::string> loginGuardExempt;
  // Most reply bytes one connection may leave unread before it is closed; 0: no limit.
  int32_t maxUnsentBytes = 64 * 1024 * 1024;
};
