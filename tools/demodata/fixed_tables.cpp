// The tables that are not monthly logs: the server monitor table and the
// device table of the statistics database, and the three office tables.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "tools/demodata/random.h"
#include "tools/demodata/writers.h"

namespace demodata {

namespace {
// Each of the three writers seeds its own Random from the option seed and one of these constants,
// so an extra draw in one writer leaves the rows of the other two unchanged. Changing a constant
// changes that writer's content for a given seed.
constexpr uint64_t kSystemStream = 0x535953ULL;  // "SYS"
constexpr uint64_t kDeviceStream = 0x444556ULL;  // "DEV"
constexpr uint64_t kCardStream = 0x43415244ULL;  // "CARD"

// Calls rnd once per digit, so a different n shifts what every later draw from the same Random
// returns.
std::string hex(Random& rnd, int n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(kHex[rnd.below(16)]);
  return out;
}

// Pads on the left with zeros and never truncates: padded(42, 6) gives "000042", while a value
// with more digits than width comes back whole. width must not be negative, since it is cast to
// size_t.
std::string padded(uint64_t value, int width) {
  std::string s = std::to_string(value);
  return s.size() >= static_cast<size_t>(width) ? s : std::string(static_cast<size_t>(width) - s.size(), '0') + s;
}
}  // namespace

void writeSystemInfo(Context& ctx) {
  const TableDef& table = systemInfoTable();
  inTransaction(ctx, table.name, [&]() -> int64_t {
    const Columns c(table);
    const int cName = c["ServerName"], cNameCn = c["ServerNameCn"], cInfo = c["SystemInfo"], cTime = c["CreateTime"];
    Inserter ins(ctx.db, table.name, c.names());
    Random rnd(streamKey(ctx.options.seed, kSystemStream));
    // Times are seconds counted from day numbers, so this is 23:00 on the last day with data. The
    // two summary rows fall at 23:00 and 23:30, and the server rows add at most 3540 seconds,
    // which keeps them all inside that day.
    const int64_t last = ctx.lastDay * 86400 + 23 * 3600;
    // The monitor's own summary rows, which the server monitor query leaves out.
    for (int i = 0; i < 2; ++i) {
      ins.text(cName, "System");
      ins.text(cNameCn, "系统");
      ins.text(cInfo, "监控汇总:服务器" + std::to_string(kServerCount) + "台");
      ins.text(cTime, stampText(Stamp{last + i * 1800}));
      ins.insert();
    }
    for (size_t i = 0; i < kServerCount; ++i) {
      const Server& s = kServers[i];
      // The clamp keeps the percentage believable whatever the base load: 95 + 8 would be 103 and
      // becomes 99.
      const int64_t cpu = std::clamp<int64_t>(s.baseLoad + rnd.between(-8, 8), 1, 99);
      const std::string info = "CPU:" + std::to_string(cpu) + "%,内存:" + std::to_string(rnd.between(30, 85)) +
                               "%,磁盘:" + std::to_string(rnd.between(20, 90)) + "%,连接数:" +
                               std::to_string(rnd.between(10, 3000));
      ins.text(cName, s.name);
      ins.text(cNameCn, s.nameCn);
      ins.text(cInfo, info);
      ins.text(cTime, stampText(Stamp{last + static_cast<int64_t>(rnd.between(0, 3540))}));
      ins.insert();
    }
    return ins.rows();
  });
}

void writeDevices(Context& ctx) {
  const TableDef& table = deviceTable();
  inTransaction(ctx, table.name, [&]() -> int64_t {
    const Columns c(table);
    const int cEth = c["Eth0Mac"], cWifi = c["WifiMac"], cDevice = c["DeviceID"], cTime = c["activeTime"],
              cDays = c["activeDays"], cSaving = c["saving"];
    Inserter ins(ctx.db, table.name, c.names());
    Random rnd(streamKey(ctx.options.seed, kDeviceStream));
    // All times are drawn and sorted before any row is written, so rows go in by ascending
    // activeTime. The other columns are drawn afterwards, row by row, in that sorted order.
    std::vector<int64_t> times;
    for (int64_t i = 0; i < ctx.scale.devices; ++i)
      times.push_back(static_cast<int64_t>(rnd.between(ctx.firstDay, ctx.lastDay)) * 86400 + secondOfDay(rnd));
    std::sort(times.begin(), times.end());
    for (int64_t t : times) {
      // Boxes without a wired port report sixteen zeros, as the MAC insert does.
      ins.text(cEth, rnd.percent(40) ? std::string(16, '0') : hex(rnd, 12) + "0000");
      // Twelve random digits and four zeros make sixteen characters, the same length as the
      // all-zero value used for a missing wired port.
      ins.text(cWifi, hex(rnd, 12) + "0000");
      ins.text(cDevice, hex(rnd, 16));
      ins.text(cTime, stampText(Stamp{t}));
      ins.integer(cDays, static_cast<int64_t>(rnd.between(0, 200)));
      ins.integer(cSaving, rnd.percent(20) ? 1 : 0);
      ins.insert();
    }
    return ins.rows();
  });
}

void writeToolUsers(Context& ctx) {
  // The password is a std::string because one account takes it from the options at run time; the
  // other fields point to literals.
  struct ToolUser {
    const char* account;
    std::string password;
    const char* realName;
    const char* authority;
    const char* department;
  };
  // Demo accounts of a demo database; their passwords are documented with
  // the schema. Authority below 3 is refused at login.
  const ToolUser users[] = {
      {"demo", ctx.options.demoPassword, "演示用户", "5", "演示"},
      {"analyst", "korvex-analyst", "数据分析员", "3", "数据部"},
      {"operator", "korvex-operator", "运营专员", "4", "运营部"},
      {"intern", "korvex-intern", "实习生", "2", "运营部"},
  };
  const TableDef& table = toolUserTable();
  inTransaction(ctx, table.name, [&]() -> int64_t {
    const Columns c(table);
    Inserter ins(ctx.db, table.name, c.names());
    // One creation time serves all accounts, 10:00 on the day 30 days before the first data day:
    // 2016-06-01 gives 2016-05-02.
    const std::string created = stampText(Stamp::of(ctx.firstDay - 30, 10 * 3600));
    for (const ToolUser& u : users) {
      ins.text(c["Account"], u.account);
      ins.text(c["Password"], u.password);
      ins.text(c["RealName"], u.realName);
      ins.text(c["Authority"], u.authority);
      ins.text(c["Department"], u.department);
      ins.text(c["CreateTime"], created);
      ins.insert();
    }
    return ins.rows();
  });
}

// Splits the card total among the batches, then writes the batch table and the card table in two
// transactions. Both use the same counts, so a batch's cardCount equals the number of cards the
// batch loop writes for it. The four extra cards at the end are in no count.
void writeCards(Context& ctx) {
  static const char* const kOperators[] = {"admin", "zhangwei", "lina"};
  Random rnd(streamKey(ctx.options.seed, kCardStream));
  // The sum is the divisor below, so at least one batch needs a share above zero.
  unsigned shares = 0;
  for (size_t i = 0; i < kCardBatchCount; ++i) shares += kCardBatches[i].share;
  std::vector<int64_t> counts;
  // Integer division drops the remainder, so the batches can add up to slightly less than the
  // scale's total: 200 cards over shares 1, 1 and 1 give 66 each, 198 in all. A batch with share 0
  // gets no cards but still gets its batch row.
  for (size_t i = 0; i < kCardBatchCount; ++i) counts.push_back(ctx.scale.cards * kCardBatches[i].share / shares);

  const TableDef& batchTable = cardBatchTable();
  inTransaction(ctx, batchTable.name, [&]() -> int64_t {
    const Columns c(batchTable);
    Inserter ins(ctx.db, batchTable.name, c.names());
    for (size_t i = 0; i < kCardBatchCount; ++i) {
      const CardBatch& b = kCardBatches[i];
      ins.text(c["batchName"], b.name);
      ins.text(c["headNum"], b.headNum);
      ins.text(c["cardType"], b.cardType);
      ins.integer(c["cardCount"], counts[i]);
      ins.text(c["createTime"], stampText(Stamp::of(ctx.firstDay - b.createdDaysBeforeStart, 10 * 3600)));
      ins.text(c["operator"], kOperators[i % 3]);
      ins.text(c["remark"], b.share ? "批量制卡" : "补发批次,沿用原卡号段");
      ins.insert();
    }
    return ins.rows();
  });

  const TableDef& table = cardTable();
  inTransaction(ctx, table.name, [&]() -> int64_t {
    const Columns c(table);
    const int cType = c["type"], cNum = c["cardNum"], cAct = c["activation"], cUser = c["activeUserID"],
              cActTime = c["activeTime"], cHead = c["headNum"], cSeq = c["seqId"], cOp = c["operator"],
              cOpTime = c["operatTime"], cExpired = c["expiredTime"];
    Inserter ins(ctx.db, table.name, c.names());
    std::map<std::string, uint64_t> nextSeq;  // per head number: batches sharing one continue its numbering
    std::unordered_set<uint64_t> used;         // card numbers never repeat
    // At least 1, because it is the range passed to rnd.below when a card's user is picked.
    const int64_t known = std::max<int64_t>(1, ctx.people.registeredBy(ctx.lastDay));
    // Writes one card row. Calls share nextSeq, used and rnd, so their order decides both the
    // sequence numbers and the random content.
    auto card = [&](const char* type, const std::string& head, int64_t createdDay, bool emptyNumber) {
      // A head number seen for the first time starts at 0 in the map, so its first card gets 1,
      // written as 000001.
      const uint64_t seq = ++nextSeq[head];
      uint64_t digits;
      // Draws again until the ten digits are new. Uniqueness is checked on the digits alone,
      // across all head numbers, and a card written without its number still uses one up.
      do digits = rnd.below(10000000000ULL); while (!used.insert(digits).second);
      // The same 10:00 as the batch's createTime, so the cards and their batch agree.
      const int64_t created = createdDay * 86400 + 10 * 3600;
      ins.text(cType, type);
      ins.text(cNum, emptyNumber ? "" : head + padded(digits, 10));
      ins.text(cHead, head);
      ins.text(cSeq, padded(seq, 6));
      ins.text(cExpired, stampText(Stamp::of(createdDay + 365, 86399)));
      const unsigned roll = static_cast<unsigned>(rnd.below(100));
      // A moment from one hour after creation up to the last second of the last data day. The
      // inner max keeps the upper bound from falling below the lower one. It is drawn for every
      // card, also for those that end up not using it.
      const int64_t later = created + static_cast<int64_t>(rnd.between(3600, std::max<int64_t>(3600, (ctx.lastDay + 1) * 86400 - created - 1)));
      // Of 100 rolls, 45 give an activated card, 10 give -1 and 45 give 0. Only the first branch
      // sets activeUserID and activeTime, and there operatTime equals the activation time; with 0
      // it stays at the creation time.
      if (roll < 45) {
        ins.integer(cAct, 1);
        ins.text(cUser, ctx.people.user(static_cast<int64_t>(rnd.below(static_cast<uint64_t>(known)))).id);
        ins.text(cActTime, stampText(Stamp{later}));
        ins.text(cOp, "system");
        ins.text(cOpTime, stampText(Stamp{later}));
      } else if (roll < 55) {
        ins.integer(cAct, -1);
        ins.text(cOp, kOperators[rnd.below(3)]);
        ins.text(cOpTime, stampText(Stamp{later}));
      } else {
        ins.integer(cAct, 0);
        ins.text(cOp, kOperators[rnd.below(3)]);
        ins.text(cOpTime, stampText(Stamp{created}));
      }
      ins.insert();
    };
    for (size_t i = 0; i < kCardBatchCount; ++i)
      for (int64_t k = 0; k < counts[i]; ++k)
        card(kCardBatches[i].cardType, kCardBatches[i].headNum, ctx.firstDay - kCardBatches[i].createdDaysBeforeStart,
             false);
    // Cards of a batch that was deleted, and one row from a broken import
    // without a card number (the card query never lists it).
    for (int k = 0; k < 3; ++k) card("VIP月卡", "KX99", ctx.firstDay - 200, false);
    card("钻石卡", "KD01", ctx.firstDay - 120, true);
    return ins.rows();
  });
}

}  // namespace demodata
