/*
 * Builds the server's TLS context step by step: protocol floor and options, suites, then
 * certificate and key. A failed suite, certificate or key step fills error and returns null, so a
 * caller gets a fully configured context or none.
 */
#include "tools/web/tls_profile.h"

#include <openssl/ssl.h>

namespace kx::web {

std::unique_ptr<boost::asio::ssl::context> serverTlsContext(const std::string& certificate, const std::string& key,
                                                           std::string& error) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // This list governs TLS 1.2 only; OpenSSL keeps the TLS 1.3 suites in a separate setting, left
  // at its default here.
  if (SSL_CTX_set_cipher_list(native, kTls12Suites) != 1) {
    error = "the TLS suites cannot be set";
    return nullptr;
  }
  boost::system::error_code ec;
  ctx->use_certificate_chain_file(certificate, ec);
  if (!ec) ctx->use_private_key_file(key, ssl::context::pem, ec);
  if (ec || SSL_CTX_check_private_key(native) != 1) {
    error = "cannot use the certificate " + certificate + " with the key " + key + (ec ? ": " + ec.message() : "");
    return nullptr;
  }
  return ctx;
}

}  // namespace kx::web
