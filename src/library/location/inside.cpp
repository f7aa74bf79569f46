/*
 * Tells whether two folders overlap by splitting each path into components and testing whether
 * either list begins with the other.
 */
#include "library/location/inside.h"

#include <algorithm>
#include <vector>

namespace quarl::library {
namespace {

// The path's components as they will be compared; a trailing separator
// adds none.
std::vector<std::filesystem::path> parts(const std::filesystem::path& path, files::Files& files) {
  auto real = files.canonical(path);
  const std::filesystem::path& p = real ? *real : path;
  std::vector<std::filesystem::path> out;
  for (const auto& part : p) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

bool starts_with(const std::vector<std::filesystem::path>& whole,
                 const std::vector<std::filesystem::path>& head) {
  // The size test comes first because std::equal takes its length from head alone and would read
  // past the end of a shorter whole.
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

}  // namespace

bool is_inside(const std::filesystem::path& a, const std::filesystem::path& b,
               files::Files& files) {
  const auto pa = parts(a, files);
  const auto pb = parts(b, files);
  // "/x/Notes" and "/x/Notes/Old" fail the first test and pass the second; equal paths pass both.
  return starts_with(pa, pb) || starts_with(pb, pa);
}

}  // namespace quarl::library
