/*
 * Describes the compiled-in request types as one JSON document. build() lists the families, then
 * visits every catalogue entry and joins its TypeInfo with the fields of its request and reply
 * records, which fieldsJson() gathers by recursing through nested records. viewJson() turns the
 * short view hint of a type into an object on the way. The result is built on the first call of
 * catalogueJson() and shared by the later ones.
 */
#include "tools/web/catalogue_json.h"

#include <sstream>

#include "proto/field_docs.h"
#include "tools/web/web_records.h"

namespace kx::web {

namespace {

using Json = nlohmann::json;

// An array of [value, text] pairs keeps the order of the list; a JSON object would sort its keys.
Json pairs(const ValueList& list) {
  Json a = Json::array();
  for (const auto& [value, text] : list) a.push_back(Json::array({value, text}));
  return a;
}

template <class R>
Json fieldsJson(int type) {
  Json a = Json::array();
  if constexpr (IsRecord<R>::value) {
    // The probe only gives visitFields an object to walk: the field types are taken from it, its
    // values are not read.
    R probe{};
    R::visitFields(probe, [&](const char* name, auto& field) {
      using F = std::remove_cvref_t<decltype(field)>;
      Json f{{"name", name}, {"type", client::fieldTypeName<F>()}};
      FieldDoc doc;
      // Empty texts and false flags are left out, so a reader must take an absent key as "none" or
      // "no".
      if (fieldDoc(type, name, doc)) {
        if (!doc.m_strLabel.empty()) f["label"] = doc.m_strLabel;
        if (!doc.m_strMeaning.empty()) f["help"] = doc.m_strMeaning;
        if (!doc.m_vecValues.empty()) f["values"] = pairs(doc.m_vecValues);
        if (!doc.m_vecChoices.empty()) f["choices"] = pairs(doc.m_vecChoices);
        if (doc.m_bNumericText) f["numeric"] = true;
        if (!doc.m_strUnit.empty()) f["unit"] = doc.m_strUnit;
        if (doc.m_bSummable) f["summable"] = true;
      }
      if constexpr (IsRecord<F>::value) {
        // Nested fields are looked up under the same outer type number, as the field docs are
        // asked by message type and not by record.
        f["fields"] = fieldsJson<F>(type);
      } else if constexpr (kx::detail::IsList<F>::value) {
        if constexpr (IsRecord<typename F::value_type>::value) f["fields"] = fieldsJson<typename F::value_type>(type);
      }
      a.push_back(std::move(f));
    });
  }
  return a;
}

const char* familyId(Family family) {
  for (const FamilyInfo& f : kFamilies)
    if (f.family == family) return f.id;
  return nullptr;
}

Json build() {
  Json families = Json::array();
  for (const FamilyInfo& f : kFamilies) families.push_back(Json{{"id", f.id}, {"title", f.title}});
  Json types = Json::array();
  forEachCatalogueEntry([&](int type, const char* name, auto request, auto reply) {
    using Req = typename decltype(request)::type;
    using Rep = typename decltype(reply)::type;
    const TypeInfo& info = *typeInfo(type);
    const char* family = familyId(info.family);
    types.push_back(Json{{"type", type},
                         {"name", name},
                         {"title", info.title},
                         {"summary", info.summary},
                         {"family", family ? Json(family) : Json(nullptr)},
                         {"view", viewJson(info.view)},
                         {"login", info.needsLogin()},
                         {"answered", info.answered},
                         {"minusOneUnanswered", (info.flags & kMinusOneUnanswered) != 0},
                         {"writes", info.writes()},
                         {"forwardable", !info.setsSessionState() && !info.extension()},
                         {"extension", info.extension()},
                         // The range of a split type, asked a day at a time by the export and the paged table.
                         {"split", info.splitsByDay() ? Json{{"unit", "day"}, {"start", "m_strStartDate"},
                                                             {"end", "m_strEndDate"}}
                                                      : Json(nullptr)},
                         {"request", fieldsJson<Req>(type)},
                         {"reply", fieldsJson<Rep>(type)}});
  });
  return Json{{"families", families}, {"types", types}, {"productTypes", pairs(productTypeNames())}};
}

}  // namespace

Json viewJson(const std::string& hint) {
  Json view = Json::object();
  std::istringstream words(hint);
  std::string word;
  // The first word is the chart, the rest are key=value: "bar x=DAY top=5 skip=A,,B" gives chart
  // "bar", x "DAY", top 5 and skip ["A","B"]. Later words without '=' are passed over.
  if (words >> word) view["chart"] = word;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "top") {
      // std::stoi throws when the value does not start with a number, and that would end the
      // building of the whole catalogue.
      view[key] = std::stoi(value);
    } else if (key == "skip" || key == "funnel") {
      Json list = Json::array();
      std::istringstream items(value);
      for (std::string item; std::getline(items, item, ',');)
        if (!item.empty()) list.push_back(item);
      view[key] = list;
    } else {
      view[key] = value;
    }
  }
  return view;
}

const Json& catalogueJson() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const Json document = build();
  return document;
}

}  // namespace kx::web
