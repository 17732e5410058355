/*
 * Makes the installer's working folder and files on POSIX. make_private_temp_folder builds an
 * absolute template under the temporary folder for mkdtemp, and create_owner_file opens files
 * inside it with owner-only modes.
 */
#include "shell/plugins/updater/posix_install_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "shell/core/base/os_error.h"

namespace shell::updater {

namespace fs = std::filesystem;

namespace {

constexpr mode_t k_program_mode = 0700;
constexpr mode_t k_data_mode = 0600;

}  // namespace

Result<fs::path> make_private_temp_folder(std::string_view prefix) {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) return fail(os_error_text(error.value()));
  temp = fs::absolute(temp, error);
  if (error) return fail(os_error_text(error.value()));
  std::string name = (temp / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp overwrites the six X characters in `name` in place, so afterwards `name` holds the
  // created path; on failure errno supplies the text.
  if (::mkdtemp(name.data()) == nullptr) return fail(os_error_text(errno));
  return fs::path(name);
}

FileResult<Fd> create_owner_file(const fs::path& path, OwnerFile kind) {
  return open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,
                   kind == OwnerFile::program ? k_program_mode : k_data_mode);
}

}  // namespace shell::updater
