// What korvex-web adds to a request: the version check (type 14) sent
// straight to a real KorvexSvr, and the same request as POST
// /api/query/check-version through a gateway in this process, over keep-alive
// HTTP on loopback, one request at a time. The two take turns, a round of
// each at a time, so a load that comes and goes on a shared machine falls on
// both alike; prints the medians over the rounds of each round's percentiles,
// and the difference.
//
//   web_bench [path/to/KorvexSvr]   (default: ../KorvexSvr beside this program)
//
// Loopback only; bounded in count and in time.
#include <signal.h>
#include <sqlite3.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/support/bench_server.h"
#include "tools/web/gateway.h"
#include "tools/web/web_records.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Calls of each kind made before the first round, their times not kept, so that first-use costs
// stay out of the figures.
constexpr int kWarmup = 200;
constexpr int kRounds = 5;
constexpr int kCount = 1000;  // requests a round
// The limit of one timeRequests, looked at between requests, so a single slow request can run past
// it. Five rounds of two kinds thus take about ten minutes at most.
constexpr auto kLimit = std::chrono::seconds(60);

struct Figures {
  double p50 = 0, p90 = 0, p99 = 0;
  int done = 0;
};

Figures figures(std::vector<double> us) {
  Figures f;
  f.done = static_cast<int>(us.size());
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  // With 1000 samples q = 0.99 picks index 990, the 991st smallest; min keeps the index within the
  // samples.
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
  f.p50 = at(0.50);
  f.p90 = at(0.90);
  f.p99 = at(0.99);
  return f;
}

// once returns false for a failed request, which ends the round early. Its time is not kept, so a
// failure cannot pass as a quick reply, and the returned done stays below kCount.
template <class F>
Figures timeRequests(F&& once) {
  std::vector<double> us;
  const auto deadline = Clock::now() + kLimit;
  for (int i = 0; i < kCount && Clock::now() < deadline; ++i) {
    auto t0 = Clock::now();
    if (!once()) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return figures(std::move(us));
}

// The medians over rounds of each round's figures.
Figures medianOf(const std::vector<Figures>& rounds) {
  Figures f;
  std::vector<double> p50, p90, p99;
  for (const Figures& r : rounds) {
    p50.push_back(r.p50);
    p90.push_back(r.p90);
    p99.push_back(r.p99);
    f.done = std::min(f.done == 0 ? r.done : f.done, r.done);
  }
  // Each percentile gets its own median, the third smallest of five rounds, so the three may come
  // from different rounds.
  f.p50 = kxbench::median(p50);
  f.p90 = kxbench::median(p90);
  f.p99 = kxbench::median(p99);
  return f;
}

// Writes a database with one account, the one main logs in with at the gateway, so the two places
// must change together. CREATE TABLE fails where the table already exists, so path should be a new
// file.
bool writeOffice(const fs::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  int rc = sqlite3_exec(db,
                        "CREATE TABLE backend_MemberManagement_ToolUser (Account TEXT, Password TEXT, RealName TEXT, "
                        "Authority TEXT); INSERT INTO backend_MemberManagement_ToolUser VALUES ('bench', "
                        "'bench-pass', 'bench', '5');",
                        nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // The link gives the program's real place whatever the working directory is:
  // build/bench/web_bench leads to build/KorvexSvr.
  fs::path binary =
      argc > 1 ? fs::path(argv[1]) : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "KorvexSvr";
  if (!fs::exists(binary)) {
    std::fprintf(stderr, "no server program at %s\n", binary.c_str());
    return 2;
  }
  char pattern[] = "/tmp/korvex_web_bench_XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path data = pattern;
  if (!writeOffice(data / "office.db")) {
    std::fprintf(stderr, "cannot write the office database\n");
    return 1;
  }
  const std::string udl = "Provider=SQLite;Data Source=" + (data / "office.db").string() + "\n";
  Figures direct, gatewayed;
  {
    // Both udl files point at office.db in data, so the server has to end before data is removed
    // below. The block sees to that: process is declared first and therefore destroyed last, after
    // the client and the gateway that talk to it.
    kxbench::BenchServer process(
        binary, {{"QueryCurrentVersion.xml",
                  "<QueryCurrentVersion><Version CurrentVersion=\"1.0.0\"/></QueryCurrentVersion>\n"},
                 {"Korvex.udl", udl},
                 {"Korvex_office.udl", udl}});
    if (!process.waitListening(std::chrono::seconds(30))) {
      std::fprintf(stderr, "the server did not start (log: %s)\n", process.logPath().c_str());
      return 1;
    }

    kx::KorvexClient client;
    client.connect("127.0.0.1", process.port());
    KX_CheckVersion_Request version;
    // The same text as CurrentVersion in the file given to the server, so a right answer has
    // m_bIsCurrent true; both ways of asking take that as success.
    version.m_strVersion = L"1.0.0";
    auto directOnce = [&] { return client.call<KX_CheckVersion_Reply>(14, version).m_bIsCurrent; };

    kx::web::WebSettings s;
    s.m_iPort = 0;
    s.m_iServerPort = process.port();
    s.m_strStaticDir = data.string();
    s.m_strChartDir.clear();
    kx::web::Gateway gateway(s);
    std::string error;
    if (!gateway.start(error)) {
      std::fprintf(stderr, "the gateway did not start: %s\n", error.c_str());
      return 1;
    }
    const std::string origin = "http://127.0.0.1:" + std::to_string(gateway.port());
    httplib::Client http("127.0.0.1", gateway.port());
    http.set_keep_alive(true);
    http.set_tcp_nodelay(true);  // as browsers do
    auto login = http.Post("/api/login", httplib::Headers{{"Origin", origin}},
                           R"({"account":"bench","password":"bench-pass"})", "application/json");
    if (!login || login->status != 200) {
      std::fprintf(stderr, "the gateway login failed\n");
      return 1;
    }
    std::string cookie = login->get_header_value("Set-Cookie");
    // A Set-Cookie value such as name=value; Path=/ is cut at the first semicolon, as a Cookie
    // header carries the pair without its attributes. With no semicolon find gives npos and the
    // whole text is kept.
    httplib::Headers h{{"Origin", origin}, {"Cookie", cookie.substr(0, cookie.find(';'))}};
    const std::string body = R"({"request":{"m_strVersion":"1.0.0"}})";
    // The search expects the reply's JSON to have no space after the colon. It is part of the
    // timed call, as decoding the reply is on the direct side.
    auto gatewayOnce = [&] {
      auto r = http.Post("/api/query/check-version", h, body, "application/json");
      return r && r->status == 200 && r->body.find("\"m_bIsCurrent\":true") != std::string::npos;
    };
    for (int i = 0; i < kWarmup; ++i) directOnce(), gatewayOnce();
    std::printf("load average %.1f at start\n", kxbench::loadAverage());
    std::vector<Figures> directRounds, gatewayRounds;
    for (int round = 0; round < kRounds; ++round) {
      directRounds.push_back(timeRequests(directOnce));
      gatewayRounds.push_back(timeRequests(gatewayOnce));
    }
    direct = medianOf(directRounds);
    gatewayed = medianOf(gatewayRounds);
    gateway.stop();
  }
  std::error_code ec;
  fs::remove_all(data, ec);
  if (direct.done < kCount || gatewayed.done < kCount) {
    std::fprintf(stderr, "measuring failed (%d direct, %d through the gateway)\n", direct.done, gatewayed.done);
    return 1;
  }
  std::printf("type 14, %d rounds of %d serial requests each, loopback; load average %.1f at the end\n", kRounds,
              kCount, kxbench::loadAverage());
  std::printf("  KorvexSvr directly     p50 %8.1f us  p90 %8.1f us  p99 %8.1f us\n", direct.p50, direct.p90, direct.p99);
  std::printf("  through korvex-web     p50 %8.1f us  p90 %8.1f us  p99 %8.1f us\n", gatewayed.p50, gatewayed.p90,
              gatewayed.p99);
  // Differences of the medians above, not percentiles of a cost per request: a p99 of 130 us
  // through the gateway and 50 us directly prints as 80 us, though no pair of requests need differ
  // by that much.
  std::printf("  added by the gateway   p50 %8.1f us  p90 %8.1f us  p99 %8.1f us\n", gatewayed.p50 - direct.p50,
              gatewayed.p90 - direct.p90, gatewayed.p99 - direct.p99);
  return 0;
}
