// The analyser: decodes the commands of a connection by id and hands each
// decoded command to the callback installed for that id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "framework/cmd_envelope.h"

class CCommandSocket;

// Turns a command body into a command object; null when the body is malformed.
using CmdDecoder = std::unique_ptr<CCmdHead> (*)(PackReader& body);
// Receives a decoded command on the network thread. The command belongs to
// the analyser and is valid only during the call.
using CmdCallback = void (*)(CCommandSocket& connection, CCmdHead& command, void* userValue1, intptr_t userValue2);

// Decoder of the request envelope (id 0x100): null when the body does not
// hold the envelope header (client address, account name, type).
std::unique_ptr<CCmdHead> CCmdKorvexRequest_ProcessSocket(PackReader& body);

class CCmdAnalyserSocket {
 public:
  enum class Outcome {
    Handled,    // decoded and given to its callback
    Ignored,    // no decoder installed for the id
    Malformed,  // the decoder refused the body
  };

  // From now on, commands with this id are decoded by decoder and given to
  // callback with the two user values. False when decoder or callback is
  // null. Not thread safe: install before connections read.
  bool Install(uint16_t commandId, CmdDecoder decoder, CmdCallback callback, void* userValue1, intptr_t userValue2);

  // Decodes one received command of connection and calls its callback.
  // Not thread safe, but in loop.
  Outcome Analyse(CCommandSocket& connection, uint16_t commandId, const uint8_t* body, size_t size) const;

 private:
  struct Entry {
    CmdDecoder decoder;
    CmdCallback callback;
    void* userValue1;
    intptr_t userValue2;
  };
  std::unordered_map<uint16_t, Entry> m_entries;  // constant once connections read
};
