// The TLS profile of korvex-web's HTTPS: TLS 1.2 with ECDHE key exchange and
// AEAD suites only (AES-GCM, ChaCha20-Poly1305), and TLS 1.3; no
// compression, no renegotiation.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace kx::web {

// A server context with the certificate chain and key of the PEM files;
// null, with a reason, when they cannot be used.
std::unique_ptr<boost::asio::ssl::context> serverTlsContext(const std::string& certificate, const std::string& key,
                                                           std::string& error);

// The suites of TLS 1.2 the profile allows (OpenSSL names).
inline constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace kx::web
