// What the fields of the records mean to people: the client's help (meaning
// and allowed values), the console's Chinese labels, the choices its forms
// offer and the text lists that hold numbers. A field name means the same
// in every record that has it; a type that means something of its own by a
// field overrides it for that type alone. The catalogue (proto/catalogue.h)
// says what each type is; this says what its fields are.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

using ValueList = std::vector<std::pair<std::string, std::string>>;

struct FieldDoc {
  // One line of meaning for the client's help; empty when there is none.
  std::string m_strMeaning{};
  // (value, what it does) for the help; empty when any text or number goes.
  ValueList m_vecValues{};
  // The console's label (UTF-8); empty when there is none.
  std::string m_strLabel{};
  // (value, label) the console's form offers instead of a free field.
  ValueList m_vecChoices{};
  // A list of texts that hold numbers (sorted and aligned as numbers).
  bool m_bNumericText = false;
  // What the console shows beside a figure: a unit ("元", "人", "次"), or
  // "%" for a fraction of 1 shown as a percentage, or "是否" for 0/1 and
  // true/false shown as 是/否. Empty: a bare number or text.
  std::string m_strUnit{};
  // Rows of the field add up to a meaningful total (money, events, new
  // accounts); not for peaks, averages or head counts that overlap by day.
  bool m_bSummable = false;
};

// The description of a field as type reads it: its own where it has one,
// else the shared one. A type whose "-1" start date goes unanswered gets
// that value in the help of m_strStartDate. False when neither says
// anything of the field.
bool fieldDoc(int type, std::string_view field, FieldDoc& doc);

// The names staff know the product types by (the values of type 1), for
// the console's selector and wherever a product type is shown.
const ValueList& productTypeNames();

// What a type's fields alone do not say, for the client's type list;
// nullptr for most types.
const char* typeNote(int type);

}  // namespace kx
