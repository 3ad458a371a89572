#include "vault/sealed_dir.h"

#include "platform/files.h"
#include "utf8.h"
#include "vault/seal.h"

namespace kestrow {

std::string file_stem(std::string_view name) {
  // Invalid bytes count as one replaced character each, so every name still maps to a stem.
  const std::string text = utf8_lossy(name);
  std::string stem;
  stem.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
      stem += keep ? ch : '_';
    } else if (c >= 0xC0) {
      stem += '_';  // lead byte of one non-ASCII character; its continuation bytes add nothing
    }
  }
  return stem;
}

Result<std::unique_ptr<SealedDir>> open_sealed_dir(const std::filesystem::path& dir) {
  if (auto r = create_dirs(dir); !r) return fail("create sealed dir: " + r.error());
  return std::make_unique<SealedDir>(dir);
}

Result<std::string> SealedDir::write_sealed(std::string_view name, std::string_view bytes) {
  auto blob = seal(bytes);
  if (!blob) return fail("DPAPI CryptProtectData failed");
  const std::filesystem::path final_path = dir_ / (file_stem(name) + ".sealed");
  // ".sealed" alone has no extension, so its temporary name is ".sealed.sealed.tmp-...".
  std::filesystem::path tmp_prefix = final_path;
  tmp_prefix.replace_extension("sealed.tmp");
  const auto tmp_path = write_temp_file(tmp_prefix, *blob);
  if (!tmp_path) return fail("write sealed tmp: " + tmp_path.error());
  // Renamed into place so a reader sees the old file or the new one, never a partial one.
  if (auto r = rename_file(*tmp_path, final_path); !r) {
    (void)remove_file(*tmp_path);
    return fail("rename sealed: " + r.error());
  }
  return std::string(name);
}

}  // namespace kestrow
