#pragma once
// The native package: its description `apk.json` as an update source
// publishes it (read only after its signature has been checked), and the
// progress of its download, the payload of "ota://apk-progress".

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace quarl::ota {

struct ApkInfo {
  std::string version;
  std::uint64_t version_code = 0;
  std::uint32_t native = 0;  // the native generation the package provides
  std::string sha256;        // of the package file, 64 hexadecimal digits
  std::uint64_t bytes = 0;
  std::string url;  // where the package file is downloaded from
};

struct ApkProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;  // the `bytes` that `apk.json` publishes
};

}  // namespace quarl::ota

namespace quarl::json {

template <>
struct Record<ota::ApkInfo> {
  using A = ota::ApkInfo;
  static constexpr std::string_view name = "ApkInfo";
  static inline const auto fields = std::tuple{
      required("version", &A::version), required("versionCode", &A::version_code),
      required("native", &A::native),   required("sha256", &A::sha256),
      required("bytes", &A::bytes),     required("url", &A::url),
  };
};

template <>
struct Record<ota::ApkProgress> {
  static inline const auto fields = std::tuple{
      field("received", &ota::ApkProgress::received),
      field("total", &ota::ApkProgress::total),
  };
};

}  // namespace quarl::json
