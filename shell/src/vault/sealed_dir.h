// A directory in which each sealed item is one file, replaced whole by a rename.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"

namespace kestrow {

// Where the executor stores sealed traces.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // Seals the bytes into <stem>.sealed; returns the name it was given.
  virtual Result<std::string> write_sealed(std::string_view name, std::string_view bytes) = 0;
};

class SealedDir final : public TraceSink {
 public:
  explicit SealedDir(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<std::string> write_sealed(std::string_view name, std::string_view bytes) override;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Creates the directory with its parents; "create sealed dir: {error}" on failure.
Result<std::unique_ptr<SealedDir>> open_sealed_dir(const std::filesystem::path& dir);

// ASCII letters, digits, '-', '.' and '_' pass; every other character becomes one '_'.
std::string file_stem(std::string_view name);

}  // namespace kestrow
