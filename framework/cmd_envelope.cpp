/*
 * Turns three commands into body bytes and reads them back in the same field order. The fields
 * carry no tags, so each Read must mirror its Write exactly. A Read that fails midway leaves the
 * fields before the bad one already overwritten.
 */
#include "framework/cmd_envelope.h"

void CCmdKorvexEnvelope::Write(CCmdPackager& out) const {
  out.writeUuid(m_address);
  out.writeText(m_account);
  out.writeI32(m_type);
  out.writeBytes(m_payload.buffer().data(), m_payload.size());
}

bool CCmdKorvexEnvelope::Read(PackReader& in) {
  if (!in.readUuid(m_address) || !in.readText(m_account) || !in.readI32(m_type)) return false;
  m_payload.clear();
  std::vector<uint8_t>& b = m_payload.buffer();
  // The payload has no length of its own: it is whatever the frame has left, so it must stay last.
  // With nothing left it is empty and the read still succeeds.
  b.resize(in.remaining());
  return in.readBytes(b.data(), b.size());
}

void CCmdServerFadeNotify::Write(CCmdPackager& out) const {
  out.writeU8(m_kind);
  out.writeUuid(m_uuid);
  out.writeText(m_serverName);
  out.writeText(m_version);
  out.writeText(m_address);
  out.writeU16(m_port);
}

bool CCmdServerFadeNotify::Read(PackReader& in) {
  return in.readU8(m_kind) && in.readUuid(m_uuid) && in.readText(m_serverName) && in.readText(m_version) &&
         in.readText(m_address) && in.readU16(m_port);
}

void CCmdPeerIdentify::Write(CCmdPackager& out) const {
  out.writeU8(m_kind);
  out.writeUuid(m_uuid);
  out.writeU16(m_port);
  out.writeText(m_serverName);
  out.writeText(m_address);
  out.writeText(m_version);
  out.writeText(m_key);
}

bool CCmdPeerIdentify::Read(PackReader& in) {
  return in.readU8(m_kind) && in.readUuid(m_uuid) && in.readU16(m_port) && in.readText(m_serverName) &&
         in.readText(m_address) && in.readText(m_version) && in.readText(m_key);
}
