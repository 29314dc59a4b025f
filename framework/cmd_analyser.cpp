/*
 * Looks up a command's id, has the installed decoder build the command from the body and lends it
 * to the callback; the command is destroyed when Analyse returns.
 */
#include "framework/cmd_analyser.h"

std::unique_ptr<CCmdHead> CCmdKorvexRequest_ProcessSocket(PackReader& body) {
  auto request = std::make_unique<CCmdKorvexRequest>();
  if (!request->Read(body)) return nullptr;
  return request;
}

bool CCmdAnalyserSocket::Install(uint16_t commandId, CmdDecoder decoder, CmdCallback callback, void* userValue1,
                                 intptr_t userValue2) {
  if (!decoder || !callback) return false;
  // A later install for the same id replaces the earlier entry.
  m_entries[commandId] = Entry{decoder, callback, userValue1, userValue2};
  return true;
}

CCmdAnalyserSocket::Outcome CCmdAnalyserSocket::Analyse(CCommandSocket& connection, uint16_t commandId,
                                                         const uint8_t* body, size_t size) const {
  auto it = m_entries.find(commandId);
  if (it == m_entries.end()) return Outcome::Ignored;
  PackReader reader(body, size);
  std::unique_ptr<CCmdHead> command = it->second.decoder(reader);
  // The callback takes a reference, so a null command must stop here.
  if (!command) return Outcome::Malformed;
  it->second.callback(connection, *command, it->second.userValue1, it->second.userValue2);
  return Outcome::Handled;
}
