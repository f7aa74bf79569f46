#pragma once
// The export's disk for tests: the system's, except that writes to a made
// file can fail with a chosen error once a number of bytes went through,
// and a test can act just before a file is opened for reading or after
// each read (remove the file, move a clock, raise a flag).

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "archive/export/disk.h"
#include "files/error.h"

namespace quarl::testing {

class FaultyDisk final : public export_::Disk {
 public:
  // Writes fail with `code` once `after` bytes were handed on.
  std::optional<int> fail_writes_with;
  std::uint64_t fail_after = 0;
  std::function<void(const std::filesystem::path&)> before_open;
  std::function<void(std::size_t)> after_read;

  export_::Result<files::Kind> kind(const std::filesystem::path& path) override {
    return base().kind(path);
  }
  export_::Result<std::vector<export_::Listed>> list(const std::filesystem::path& folder) override {
    return base().list(folder);
  }
  export_::Result<std::unique_ptr<export_::InFile>> open_read(
      const std::filesystem::path& path) override {
    if (before_open) before_open(path);
    auto in = base().open_read(path);
    if (!in) return in;
    return std::unique_ptr<export_::InFile>(std::make_unique<In>(std::move(*in), this));
  }
  export_::Result<std::unique_ptr<export_::OutFile>> create(
      const std::filesystem::path& path) override {
    auto out = base().create(path);
    if (!out) return out;
    return std::unique_ptr<export_::OutFile>(std::make_unique<Out>(std::move(*out), this));
  }
  void remove_if_same(const std::filesystem::path& path, export_::FileId id) override {
    base().remove_if_same(path, id);
  }

 private:
  static export_::Disk& base() { return export_::system_disk(); }

  class In final : public export_::InFile {
   public:
    In(std::unique_ptr<export_::InFile> inner, FaultyDisk* disk)
        : inner_(std::move(inner)), disk_(disk) {}
    export_::Result<std::size_t> read(std::span<char> buffer) override {
      auto n = inner_->read(buffer);
      if (n && disk_->after_read) disk_->after_read(*n);
      return n;
    }

   private:
    std::unique_ptr<export_::InFile> inner_;
    FaultyDisk* disk_;
  };

  class Out final : public export_::OutFile {
   public:
    Out(std::unique_ptr<export_::OutFile> inner, FaultyDisk* disk)
        : inner_(std::move(inner)), disk_(disk) {}
    export_::Result<void> write(std::string_view bytes) override {
      if (disk_->fail_writes_with && passed_ + bytes.size() > disk_->fail_after) {
        return std::unexpected(files::os_error(*disk_->fail_writes_with));
      }
      passed_ += bytes.size();
      return inner_->write(bytes);
    }
    export_::Result<void> flush() override { return inner_->flush(); }
    export_::FileId id() const override { return inner_->id(); }

   private:
    std::unique_ptr<export_::OutFile> inner_;
    FaultyDisk* disk_;
    std::uint64_t passed_ = 0;
  };
};

}  // namespace quarl::testing
