#include "platform/files.h"

namespace kestrow {

Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  auto written = write_file_synced(tmp, bytes);
  if (written) written = rename_file(tmp, file);
  if (!written) (void)remove_file(tmp);  // the first failure is the one to report
  return written;
}

}  // namespace kestrow
