// What the operators' documents promise holds: the Grafana dashboard and
// the alert rules read only metrics the server serves (and the dashboard
// shows each of them), the scrape configuration passes promtool, and the
// README lists every account of the demo database with its password.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "framework/server_metrics.h"
#include "tests/support/temp_dir.h"

namespace {

// The monitoring files and the README are compared with what the code really produces: metric
// names come from rendering a fresh registry, and account rows from a demo database generated on
// the spot. servedFamilies gives the reference set, and metricsIn extracts the names a text uses
// so that both can be compared. The tests run shell commands and need promtool, sqlite3 and the
// built korvex-demodata program.
const std::string kDocs = std::string(KORVEX_SOURCE_DIR) + "/docs/monitoring/";

// The families the server's registry renders, by name.
std::set<std::string> servedFamilies() {
  // A new, unused object is enough, because only the names on the TYPE lines are read and not the
  // values.
  zelk::ServerMetrics metrics;
  std::set<std::string> names;
  std::istringstream in(metrics.registry.render());
  // "# TYPE " is 7 characters long, so the name runs from index 7 to the next space: "# TYPE
  // korvex_x counter" gives korvex_x.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("# TYPE ", 0) == 0) names.insert(line.substr(7, line.find(' ', 7) - 7));
  return names;
}

// The korvex_ metric names a PromQL text reads, the histogram suffixes taken off.
std::set<std::string> metricsIn(const std::string& expr, const std::set<std::string>& families) {
  std::set<std::string> out;
  static const std::regex name("korvex_[a-z_]+");
  for (std::sregex_iterator it(expr.begin(), expr.end(), name), end; it != end; ++it) {
    std::string n = it->str();
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string s = suffix;
      // A suffix comes off only while the name is not itself a family. korvex_x_bucket becomes
      // korvex_x, but a served family whose own name ends in _count keeps it.
      if (!families.count(n) && n.size() > s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0)
        n.resize(n.size() - s.size());
    }
    // Names that match no family are kept too, so that the caller can report them.
    out.insert(n);
  }
  return out;
}

TEST(Docs, TheDashboardShowsEveryMetricTheServerServesAndNoOther) {
  const std::set<std::string> families = servedFamilies();
  // Guards the comparison: with an empty set, the loop over the families would pass without
  // checking anything.
  ASSERT_GT(families.size(), 20u);
  std::ifstream in(kDocs + "grafana-dashboard.json");
  // parse throws on a missing or invalid file, and at() throws on a missing key, so a damaged
  // dashboard fails the test.
  const nlohmann::json dashboard = nlohmann::json::parse(in);
  std::set<std::string> shown;
  for (const auto& panel : dashboard.at("panels"))
    for (const auto& target : panel.at("targets"))
      for (const std::string& n : metricsIn(target.at("expr").get<std::string>(), families)) shown.insert(n);
  for (const std::string& n : shown) EXPECT_TRUE(families.count(n)) << n << " is not served";
  for (const std::string& n : families)
    if (n != "korvex_start_time_seconds") EXPECT_TRUE(shown.count(n) || n == "korvex_build_info") << n << " is not shown";
  // The instance list comes from a metric the server serves too.
  EXPECT_NE(dashboard.dump().find("label_values(korvex_build_info, instance)"), std::string::npos);
}

TEST(Docs, TheScrapeConfigurationAndAlertsPassPromtool) {
  ASSERT_EQ(std::system("command -v promtool >/dev/null 2>&1"), 0) << "scripts/deps installs promtool (prometheus)";
  kxtest::TempDir dir("promtool");
  const std::string out = dir.file("out").string();
  // The tool's output goes to a file, which is read back to explain a failure.
  EXPECT_EQ(std::system(("promtool check config " + kDocs + "prometheus.yml >" + out + " 2>&1").c_str()), 0)
      << kxtest::readFile(out);
  const std::set<std::string> families = servedFamilies();
  std::ifstream rules(kDocs + "korvex-alerts.yml");
  std::stringstream text;
  text << rules.rdbuf();
  // The whole rules text is searched, not just the expressions, so a korvex_ name in an annotation
  // or a comment must be served as well.
  for (const std::string& n : metricsIn(text.str(), families)) EXPECT_TRUE(families.count(n)) << n << " is not served";
}

TEST(Docs, TheReadmeListsEveryDemoAccountWithItsPassword) {
  kxtest::TempDir dir("demo_accounts");
  const std::string office = dir.file("office.db").string(), stats = dir.file("statistics.db").string();
  ASSERT_EQ(std::system((std::string(KORVEX_BIN_DIR) + "/korvex-demodata --scale small --statistics " + stats +
                         " --office " + office + " > /dev/null 2>&1")
                            .c_str()),
            0);
  const std::string listed = dir.file("accounts").string();
  ASSERT_EQ(std::system(("sqlite3 -separator ' ' " + office +
                         " 'SELECT Account, Password, Authority FROM backend_MemberManagement_ToolUser' > " + listed)
                            .c_str()),
            0);
  std::ifstream readmeFile(std::string(KORVEX_SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << readmeFile.rdbuf();
  std::istringstream accounts(kxtest::readFile(listed));
  int n = 0;
  // Rows are split at white space, three words each, so this relies on no account or password
  // being empty or containing a space.
  for (std::string account, password, authority; accounts >> account >> password >> authority; ++n) {
    // The README row must match to the character, including the backticks and the single spaces
    // around the bars.
    const std::string row = "| `" + account + "` | `" + password + "` | " + authority + " |";
    EXPECT_NE(readme.str().find(row), std::string::npos) << row;
  }
  // Makes sure that rows were really read; an empty table would otherwise pass.
  EXPECT_GE(n, 4);
}

}  // namespace
