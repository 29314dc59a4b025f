// Named views of each account: the address of a view of the page (its
// form, product type and section), kept in a small SQLite file beside the
// gateway's settings so they outlive sessions and restarts. Names are
// unique per account; an account sees and changes only its own. Thread safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace kx::web {

struct SavedView {
  int64_t m_iId = 0;
  std::string m_strName;
  std::string m_strAddress;
};

class SavedViews {
 public:
  enum class Outcome { kDone, kDuplicate, kNotFound, kBadName, kBadAddress, kFailed };

  SavedViews() = default;
  ~SavedViews();
  SavedViews(const SavedViews&) = delete;
  SavedViews& operator=(const SavedViews&) = delete;

  // Opens (and creates, 0600) the file; false with a reason when it cannot.
  bool open(const std::string& file, std::string& error);
  bool isOpen() const { return m_pDb != nullptr; }

  // The account's views, by name.
  std::vector<SavedView> list(const std::string& account);
  Outcome add(const std::string& account, const std::string& name, const std::string& address, int64_t& id);
  Outcome rename(const std::string& account, int64_t id, const std::string& name);
  Outcome remove(const std::string& account, int64_t id);

  // Why the last kFailed happened (the database's words).
  std::string lastError() const;

  // A name people can read back: 1 to 60 characters after trimming, no control characters.
  static bool goodName(const std::string& name);
  // An address of the page's own views ("#/family/type?..."), at most 2000 bytes.
  static bool goodAddress(const std::string& address);

 private:
  Outcome failed();

  mutable std::mutex m_lock;
  sqlite3* m_pDb = nullptr;
  std::string m_strError;
};

}  // namespace kx::web
