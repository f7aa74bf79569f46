#pragma once
// The access-control tables the context carries: the permission manifests
// and the resolved capability set of the main window. Left empty here; the
// access-control work fills this record with its tables and the context's
// builder hands them on unchanged.

namespace quarl::config {

struct AccessControlTables {};

}  // namespace quarl::config
