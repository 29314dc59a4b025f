// What watches the rows a query reads on behalf of the reply being built:
// the dispatcher gives one to the database connections while an operation
// runs, and the query skeleton tells it of every row read in one pass, so
// the reply's lists can be packed (or no longer kept) as they grow, with no
// query having to know.
#pragma once

namespace kx {

class ReplyBudget {
 public:
  virtual ~ReplyBudget() = default;
  // Called after each row's handling.
  virtual void rowRead() = 0;
};

}  // namespace kx
