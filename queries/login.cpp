// Tool-user login (type 13): the account and password are compared with the
// tool-user table of the office database; levels 3 and above may use the tool.
#include "db/official_db.h"
#include "db/query/query_skeleton.h"

using zelk::String;

namespace {
constexpr kx::QueryName kQuery{L"CheckLoginMessage", kx::ErrorLine::Bracketed};
}  // namespace

bool OfficialDB::CheckLoginMessage(KX_Login_Request request, KX_Login_Reply& reply, String& error) {
  bool found = false, empty = true;
  String realName, authority;
  auto build = [&] {
    // The whole table is read and compared here: no request value goes into the SQL.
    return std::vector<kx::Statement>{{L"SELECT * FROM backend_MemberManagement_ToolUser ", {}}};
  };
  auto onRow = [&](const kx::Row& row) {
    empty = false;
    const String account = row.trimmed(L"Account");
    const String password = row.trimmed(L"Password");
    // Both comparisons always run, so a wrong account and a wrong password take the same time.
    const bool accountMatches = zelk::ConstantTimeEquals(account, request.m_strAccount);
    const bool passwordMatches = zelk::ConstantTimeEquals(password, request.m_strPassword);
    if (accountMatches && passwordMatches) {
      found = true;
      realName = row.trimmed(L"RealName");
      authority = row.trimmed(L"Authority");
    }
  };
  bool ok = kx::runQuery(*this, kQuery, error, build, onRow, [] {});
  if (!ok) return false;
  if (empty) {
    zelk::Log::message(L"数据库查询数据为空");
    error = L"数据库查询数据为空";
    return false;
  }
  reply.m_bSuccess = found;
  if (!found) error = L"帐号或密码错误！";
  reply.m_strRealName = realName;
  reply.m_strAuthority = authority;
  if (found && zelk::decimalRead(authority) < 3) {
    reply.m_bSuccess = false;
    error = L"权限不足！";
  }
  return true;
}
