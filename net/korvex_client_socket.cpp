/*
 * Closes a connection once, logging the loss of an identified peer.
 */
#include "net/korvex_client_socket.h"

#include "framework/zelk_log.h"

// A virtual call made here stops at this class's close().
Korvex_ClientSocket::~Korvex_ClientSocket() {
  if (socketHandle() != -1) close();
}

void Korvex_ClientSocket::close() {
  if (socketHandle() == -1) return;  // logged once, when it really closes
  if (isIdentified())
    zelk::Log::warning(L"网络连接中断 \"%s\" %s:%d(%s)", GetServerName(), GetIP(), static_cast<int>(GetPort()),
                       getPeerName());
  CFrameworkClientSocket::close();
  notifyClosed();
}
