// Command envelopes. Every frame carries one command: a 16-bit id and a
// body. The request and reply envelopes (id 0x100) carry the platform's
// client address and account name (neither read nor set by the server),
// the request type and the packed record of that type.
#pragma once

#include <cstdint>

#include "framework/cmd_packager.h"

class CCmdHead {
 public:
  explicit CCmdHead(uint16_t id) : m_id(id) {}
  virtual ~CCmdHead() = default;
  uint16_t id() const { return m_id; }
  // Body bytes of the command (after the id).
  virtual void Write(CCmdPackager& out) const = 0;
  // Reads the body; false when it is malformed.
  virtual bool Read(PackReader& in) = 0;
  // The bytes Write appends, where known (room made for them at once); 0: unknown.
  virtual size_t bodySizeHint() const { return 0; }

 private:
  uint16_t m_id;
};

class CCmdPlatform : public CCmdHead {
 public:
  using CCmdHead::CCmdHead;
  virtual void setClientAddress(const zelk::Uuid& a) { m_address = a; }
  virtual void setAccountName(const zelk::String& n) { m_account = n; }
  virtual const zelk::Uuid& clientAddress() const { return m_address; }
  virtual const zelk::String& accountName() const { return m_account; }

 protected:
  zelk::Uuid m_address{};
  zelk::String m_account;
};

// Request and reply share the body: address, account, m_type, payload.
class CCmdKorvexEnvelope : public CCmdPlatform {
 public:
  static constexpr uint16_t kId = 0x100;
  CCmdKorvexEnvelope() : CCmdPlatform(kId) {}
  void Write(CCmdPackager& out) const override;
  bool Read(PackReader& in) override;
  size_t bodySizeHint() const override { return 16 + 4 + 2 * m_account.size() + 4 + m_payload.size(); }
  CCmdKorvexEnvelope(const CCmdKorvexEnvelope&) = default;
  // Copies type and payload; the platform fields stay as they are.
  CCmdKorvexEnvelope& operator=(const CCmdKorvexEnvelope& o) {
    m_type = o.m_type;
    m_payload = o.m_payload;
    return *this;
  }

  int32_t m_type = 0;
  CCmdPackager m_payload;

  // The length field of an envelope frame whose payload is payloadSize
  // bytes: command id, client address, the empty account name, m_type, payload.
  static constexpr size_t frameLength(size_t payloadSize) { return 2 + 16 + 4 + 4 + payloadSize; }

 protected:
  // Framework commands that share the envelope's body under their own id.
  explicit CCmdKorvexEnvelope(uint16_t id) : CCmdPlatform(id) {}
};

class CCmdKorvexRequest : public CCmdKorvexEnvelope {
 public:
  CCmdKorvexRequest() = default;

 protected:
  explicit CCmdKorvexRequest(uint16_t id) : CCmdKorvexEnvelope(id) {}
};
class CCmdKorvexReply : public CCmdKorvexEnvelope {};

// Sent to identified peers when another identified peer is lost.
class CCmdServerFadeNotify : public CCmdHead {
 public:
  static constexpr uint16_t kId = 531;
  CCmdServerFadeNotify() : CCmdHead(kId) {}
  void Write(CCmdPackager& out) const override;
  bool Read(PackReader& in) override;

  uint8_t m_kind = 0;
  zelk::Uuid m_uuid{};
  zelk::String m_serverName;
  zelk::String m_version;
  zelk::String m_address;
  uint16_t m_port = 0;
};

// Peer identification (peer to server).
class CCmdPeerIdentify : public CCmdHead {
 public:
  static constexpr uint16_t kId = 114;
  CCmdPeerIdentify() : CCmdHead(kId) {}
  void Write(CCmdPackager& out) const override;
  bool Read(PackReader& in) override;

  uint8_t m_kind = 0;
  zelk::Uuid m_uuid{};
  uint16_t m_port = 0;
  zelk::String m_serverName;
  zelk::String m_address;
  zelk::String m_version;
  zelk::String m_key;
};
