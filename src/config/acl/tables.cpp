/*
 * Converts the compiled-in table rows, which are views, into the owning strings and scope values
 * that manifests hold.
 */
#include "config/acl/tables.h"

namespace quarl::acl::tables {

std::vector<std::string> strings(Words words) { return {words.begin(), words.end()}; }

std::optional<std::vector<ScopeValue>> scope_values(std::span<const ScopeValueRow> rows) {
  if (rows.empty()) return std::nullopt;
  std::vector<ScopeValue> values;
  for (const ScopeValueRow& row : rows) {
    ScopeValue value;
    // Fields lie flat as key, value, key, value: four entries give pairs at 0 and 2.
    for (size_t i = 0; i + 1 < row.fields.size(); i += 2) {
      value.fields.emplace_back(std::string(row.fields[i]), std::string(row.fields[i + 1]));
    }
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace quarl::acl::tables
