// The catalogue as the console's page reads it (GET /api/catalogue), built
// once from proto/: the families in menu order, and every type with its
// readable name, title, family, view, flags and the fields of its request
// and reply records (labels, choices, help values, numeric texts; the
// fields of nested records under "fields").
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kx::web {

// The whole document.
const nlohmann::json& catalogueJson();

// A type's view hint ("bar x=LIST rank=LIST top=N skip=A,B") as
// {"chart","x","rank","top","skip"}; {} for a table-only type.
nlohmann::json viewJson(const std::string& hint);

}  // namespace kx::web
