#include "platform/files.h"

namespace kestrow {

Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path prefix = file;
  prefix += ".tmp";
  const auto tmp = write_temp_file(prefix, bytes);
  if (!tmp) return fail(tmp.error());
  auto renamed = rename_file(*tmp, file);
  if (!renamed) (void)remove_file(*tmp);  // the rename's failure is the one to report
  return renamed;
}

}  // namespace kestrow
