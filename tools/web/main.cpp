// korvex-web: the staff console. Serves the page and forwards its requests to
// KorvexSvr, one connection per browser session. Settings: korvex-web.ini
// beside the executable, section "Korvex Web". Stops on SIGINT or SIGTERM.
#include <signal.h>

#include <iostream>
#include <thread>

#include "tools/web/gateway.h"

int main() {
  kx::web::WebSettings settings;
  std::string error;
  if (!kx::web::readWebSettings(settings, error)) {
    std::cerr << "korvex-web: " << error << std::endl;
    return 2;
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // every thread started below inherits the mask
  signal(SIGPIPE, SIG_IGN);

  kx::web::Gateway gateway(settings);
  if (!gateway.start(error)) {
    std::cerr << "korvex-web: " << error << std::endl;
    return 1;
  }
  std::cerr << "korvex-web: console on " << (settings.m_strCertificate.empty() ? "http://" : "https://")
            << settings.m_strListen << ":" << gateway.port() << "/, server " << settings.m_strServerHost << ":"
            << settings.m_iServerPort << std::endl;
  int sig = 0;
  sigwait(&stopSignals, &sig);
  std::cerr << "korvex-web: stopping" << std::endl;
  gateway.stop();
  return 0;
}
