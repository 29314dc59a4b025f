// What each request field means, for korvex-query --help TYPE and the field
// table of the README: one line of meaning and, where a field takes few
// values, each value with what it does.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kx::client {

struct FieldHelp {
  std::string m_strMeaning;
  // (value, what it does); empty when the field takes any text or number.
  std::vector<std::pair<std::string, std::string>> m_vecValues;
};

// The help of a request field of a type; false when there is none.
bool requestFieldHelp(int type, const std::string& field, FieldHelp& help);

// One line: what a type asks, and when it gets no reply.
std::string typeSummary(int type);

// The text of --help TYPE: the type, its fields with readable and record
// names, wire types, meanings and allowed values.
std::string typeHelpText(int type);

// The same for every type as a Markdown table (the README's field table).
std::string fieldTableMarkdown();

}  // namespace kx::client
