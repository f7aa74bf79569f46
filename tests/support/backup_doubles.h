#pragma once
// Twins for the backup: a target that passes to a real one until told to
// fail an operation with a system error (or to run a hook first), and a
// volume source over folders with the labels, devices and space a test
// chooses.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/backup/target.h"
#include "archive/backup/volumes.h"

namespace quarl::testing {

class FaultyTarget final : public backup::BackupTarget {
 public:
  enum class Op { size, read, write, copy, remove, flush };

  explicit FaultyTarget(backup::BackupTarget& inner) : inner_(inner) {}

  // Fails every later `op` whose path contains `part` with errno `code`.
  void fail(Op op, int code, std::string part = "") { faults_[op] = {code, std::move(part)}; }
  // Runs before every operation, with its path.
  std::function<void(Op, std::string_view)> before;
  // Operations done, as "write Pellow.md/a.md", in order.
  std::vector<std::string> log;

  backup::Result<std::optional<std::uint64_t>> size(std::string_view p) override {
    if (auto e = fault(Op::size, "size", p)) return std::unexpected(*e);
    return inner_.size(p);
  }
  backup::Result<std::optional<std::string>> read(std::string_view p,
                                                  std::uint64_t limit) override {
    if (auto e = fault(Op::read, "read", p)) return std::unexpected(*e);
    return inner_.read(p, limit);
  }
  backup::Result<void> write(std::string_view p, std::string_view bytes) override {
    if (auto e = fault(Op::write, "write", p)) return std::unexpected(*e);
    return inner_.write(p, bytes);
  }
  backup::Result<void> copy(std::string_view p, const backup::File& source) override {
    if (auto e = fault(Op::copy, "copy", p)) return std::unexpected(*e);
    return inner_.copy(p, source);
  }
  backup::Result<void> remove(std::string_view p) override {
    if (auto e = fault(Op::remove, "remove", p)) return std::unexpected(*e);
    return inner_.remove(p);
  }
  std::size_t remove_temporaries(std::string_view folder) override {
    return inner_.remove_temporaries(folder);
  }
  backup::Result<void> flush() override {
    if (auto e = fault(Op::flush, "flush", "")) return std::unexpected(*e);
    return inner_.flush();
  }

 private:
  std::optional<backup::BackupError> fault(Op op, const char* name, std::string_view p) {
    if (before) before(op, p);
    log.push_back(std::string(name) + (p.empty() ? "" : " ") + std::string(p));
    auto f = faults_.find(op);
    if (f == faults_.end() ||
        std::string_view(p).find(f->second.second) == std::string_view::npos) {
      return std::nullopt;
    }
    return backup::os_failure(f->second.first);
  }

  backup::BackupTarget& inner_;
  std::map<Op, std::pair<int, std::string>> faults_;
};

class FakeVolumes final : public backup::VolumeSource {
 public:
  void add(backup::Volume v, std::optional<backup::Space> space = std::nullopt) {
    std::lock_guard lock(mu_);
    if (space) spaces_[v.root] = *space;
    volumes_.push_back(std::move(v));
  }
  void clear() {
    std::lock_guard lock(mu_);
    volumes_.clear();
    spaces_.clear();
  }
  std::vector<backup::Volume> removable_volumes() override {
    std::lock_guard lock(mu_);
    return volumes_;
  }
  std::optional<backup::Space> space(const std::string& root) override {
    std::lock_guard lock(mu_);
    auto found = spaces_.find(root);
    if (found == spaces_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::mutex mu_;
  std::vector<backup::Volume> volumes_;
  std::map<std::string, backup::Space> spaces_;
};

}  // namespace quarl::testing
