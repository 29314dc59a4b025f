// A database connection whose flags a test can read.
#pragma once

#include "db/ado/ado_database.h"

namespace kxtest {

class InspectableDb : public zelk::AdoDatabase {
 public:
  using AdoDatabase::AdoDatabase;
  bool needsProbe() const { return m_needsProbe; }
  bool broken() const { return m_broken; }
  const zelk::String& connectionString() const { return m_connectionString; }
};

}  // namespace kxtest
