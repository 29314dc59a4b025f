#include "tools/client/field_help.h"

#include <map>

#include "tools/client/client_fields.h"

namespace kx::client {

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

const Values& minusOneStart() {
  static const Values v = {{"-1", "the request is run but not answered (the tool's way of asking for nothing)"}};
  return v;
}

// Meanings that hold for a field name in every type that has it.
const std::map<std::string, FieldHelp>& commonFields() {
  static const std::map<std::string, FieldHelp> fields = {
      {"m_strReserved", {"reserved: not read by the server; send it empty", {}}},
      {"m_strReserved1", {"reserved: not read by the server; send it empty", {}}},
      {"m_strReserved2", {"reserved: not read by the server; send it empty", {}}},
      {"m_strUserId", {"user id; empty = all users", {}}},
      {"m_strStartDate", {"first day, YYYY-MM-DD", {}}},
      {"m_strEndDate", {"last day, YYYY-MM-DD (included)", {}}},
      {"m_strChannel", {"channel; empty = every channel", {}}},
      {"m_iDays", {"number of days from the first day, at most 36600; 0 or less: no day", {}}},
  };
  return fields;
}

// Meanings of one type's fields, where they are the type's own.
const std::map<std::pair<int, std::string>, FieldHelp>& typeFields() {
  static const std::map<std::pair<int, std::string>, FieldHelp> fields = {
      {{1, "m_iProductType"},
       {"product type of this connection's later queries",
        {{"0", "no product filter (the start value of every connection)"},
         {"1", "channels not beginning \"pelvaro-\"; type 2 honours the channel"},
         {"2", "channels beginning \"pelvaro-\", \"v5-\" or \"v6-\"; type 2 honours the channel and the goods labels "
               "100钻石, 500钻石, 1000钻石, 零元购, 内购, KORU篮球"},
         {"3", "versions beginning \"hollin_sports_tv_v2_\""},
         {"4", "versions beginning \"hollin_kiss_\""}}}},
      {{2, "m_strStartDate"}, {"first day, YYYY-MM-DD; empty = no time condition", minusOneStart()}},
      {{2, "m_strChannel"}, {"channel; empty = no channel condition and no product filter; V6 = every \"v6-\" channel", {}}},
      {{2, "m_strGoodsName"}, {"goods label; empty = all goods (labels of product type 2: see type 1)", {}}},
      {{2, "m_iExcludeInternal"},
       {"internal accounts", {{"-1", "left out (the settings' ExcludeUserIds, ExcludePhones)"}, {"other", "kept"}}}},
      {{3, "m_strStartDate"}, {"first day, YYYY-MM-DD", minusOneStart()}},
      {{5, "m_strStartDate"}, {"first day, YYYY-MM-DD", minusOneStart()}},
      {{5, "m_strChannel"}, {"channel; empty = no channel condition", {}}},
      {{5, "m_strGoodsName"}, {"goods label; empty = all goods", {}}},
      {{5, "m_iExcludeInternal"},
       {"internal accounts", {{"-1", "left out (the settings' ExcludeUserIds, ExcludePhones)"}, {"other", "kept"}}}},
      {{7, "m_vecMac"}, {"device MAC addresses to insert (a list: give it with --json)", {}}},
      {{11, "m_strStartDate"}, {"the day, YYYY-MM-DD", {}}},
      {{13, "m_strAccount"}, {"tool-user account", {}}},
      {{13, "m_strPassword"}, {"password: from --password-stdin, KORVEX_PASSWORD or the prompt, never the command line", {}}},
      {{14, "m_strVersion"}, {"the tool's version text, compared exactly with the current one", {}}},
      {{15, "m_strToday"}, {"the day counted as today, YYYY-MM-DD", {}}},
      {{15, "m_strMonthStart"}, {"first day of the current month, YYYY-MM-DD", {}}},
      {{15, "m_iLastMonthDays"}, {"number of days of the previous month", {}}},
      {{15, "m_strBeginDate"}, {"first day of the custom range; empty = no custom range", {}}},
      {{15, "m_strEndDate"}, {"last day of the custom range", {}}},
      {{22, "m_strStartDate"}, {"first day, YYYY-MM-DD", {}}},
      {{26, "m_strStartDate"}, {"first day, YYYY-MM-DD; required", {}}},
      {{26, "m_iGoodsId"}, {"goods id", {{"-1", "any goods"}}}},
      {{27, "m_strBaseDate"}, {"the reference day of today, yesterday, week and month, YYYY-MM-DD", {}}},
      {{27, "m_strStartDate"}, {"first day of the optional range; empty = no range", {}}},
      {{27, "m_strChannel"}, {"channel; empty = every channel beginning \"pelvaro-\"", {}}},
      {{30, "m_iHandleType"},
       {"what to do with the channel list",
        {{"0", "modify: --old-channel becomes --channel"},
         {"1", "delete --channel"},
         {"2", "add --channel"},
         {"3", "save the list unchanged"}}}},
      {{30, "m_strChannel"}, {"the new text (modify), the channel to delete or the channel to add", {}}},
      {{30, "m_strOldChannel"}, {"the channel to modify (modify only)", {}}},
      {{31, "m_strBatchName"}, {"batch name; empty = any", {}}},
      {{31, "m_strActivation"},
       {"card state; empty = any", {{"未使用", "not used"}, {"已激活", "activated"}, {"已弃用", "abandoned"}}}},
      {{31, "m_strActiveUserID"}, {"user id that activated the card; empty = any", {}}},
      {{31, "m_strSeqId"}, {"sequence id of the card; empty = any", {}}},
      {{31, "m_strCardNum"}, {"card number; empty = any", {}}},
      {{32, "m_iBindType"},
       {"events", {{"1", "binding (\"Bind Phone\")"}, {"2", "unbinding (\"Unbind Phone\")"}, {"other", "no event filter"}}}},
      {{32, "m_strPhone"}, {"phone number; empty = any", {}}},
      {{32, "m_strUserId"}, {"user id (the unbinding user for --bind-type 2); empty = any", {}}},
      {{35, "m_strQueryDate"}, {"the day, YYYY-MM-DD", {}}},
  };
  return fields;
}

const std::map<int, std::string>& summaries() {
  static const std::map<int, std::string> s = {
      {1, "sets the product type of this connection (no reply)"},
      {2, "pay behaviour of a date range"},
      {3, "consumption of in-game currency"},
      {5, "gift-card use"},
      {7, "inserts device MAC addresses (no reply)"},
      {10, "online users per day"},
      {11, "online users per hour of one day"},
      {12, "the lists of QueryCondition.xml"},
      {13, "tool-user login"},
      {14, "client version check"},
      {15, "payment overview with the cumulative payers"},
      {16, "MOVRA pay-through"},
      {17, "MOVRA match coins"},
      {18, "MOVRA cumulative scores"},
      {19, "MOVRA player groups"},
      {20, "MOVRA weekly participants"},
      {21, "MOVRA entry funnel"},
      {22, "MOVRA totals per user"},
      {23, "MOVRA server stress"},
      {24, "MOVRA user loss"},
      {26, "zero-price purchases"},
      {27, "payment preferences"},
      {28, "new accounts per day"},
      {29, "the generation-5 channel list"},
      {30, "edits the generation-5 channel list"},
      {31, "cards"},
      {32, "phone binding log"},
      {33, "card batch names"},
      {34, "server monitor"},
      {35, "active accounts of a day"},
  };
  return s;
}

// The fields of the type's request record: (record name, wire type).
std::vector<std::pair<std::string, std::string>> requestFields(int type) {
  std::vector<std::pair<std::string, std::string>> out;
  withCatalogueEntry(type, [&](int, const char*, auto request, auto) {
    out = describeFields<typename decltype(request)::type>();
  });
  return out;
}

std::string valuesText(const Values& values, const std::string& separator) {
  std::string out;
  for (const auto& [value, what] : values) out += (out.empty() ? "" : separator) + value + ": " + what;
  return out;
}

}  // namespace

bool requestFieldHelp(int type, const std::string& field, FieldHelp& help) {
  auto own = typeFields().find({type, field});
  if (own != typeFields().end()) {
    help = own->second;
    return true;
  }
  auto common = commonFields().find(field);
  if (common == commonFields().end()) return false;
  help = common->second;
  return true;
}

std::string typeSummary(int type) {
  auto it = summaries().find(type);
  return it == summaries().end() ? std::string() : it->second;
}

std::string typeHelpText(int type) {
  const char* name = typeName(type);
  if (!name) return "";
  std::string out = std::string(name) + " (type " + std::to_string(type) + "): " + typeSummary(type) + "\n";
  auto fields = requestFields(type);
  if (fields.empty()) {
    out += "  no request fields\n";
    return out;
  }
  out += "Fields (--readable-name or --record_name, VALUE):\n";
  for (const auto& [field, wireType] : fields) {
    FieldHelp help;
    requestFieldHelp(type, field, help);
    const std::string option = fieldOption(field);
    out += "  " + option + (option == "--" + field ? "" : ", --" + field) + "  " + wireType + "\n      " +
           help.m_strMeaning + "\n";
    for (const auto& [value, what] : help.m_vecValues) out += "        " + value + "  " + what + "\n";
  }
  return out;
}

std::string fieldTableMarkdown() {
  std::string out = "| type | field | record name | meaning | values |\n|---|---|---|---|---|\n";
  forEachCatalogueEntry([&](int type, const char* name, auto, auto) {
    for (const auto& [field, wireType] : requestFields(type)) {
      FieldHelp help;
      requestFieldHelp(type, field, help);
      out += "| " + std::to_string(type) + " " + name + " | `" + fieldOption(field) + "` | `" + field + "` " +
             wireType + " | " + help.m_strMeaning + " | " + valuesText(help.m_vecValues, "; ") + " |\n";
    }
  });
  return out;
}

}  // namespace kx::client
